#pragma once
#include <cstddef>
#include <string>

#include "TextHelpers.h"  // Trim, GetField, GetFieldCount, stdex::itos, Utf8ToWide, WideToUtf8

// Small text, path and file helpers of the calibration code.

// Equal but for the case of ASCII letters; false when either is missing.
bool EqualNoCase(const char* a, const char* b);

std::string GetFileTitle(const std::string& path);      // name without folder and extension
std::string GetFileExtension(const std::string& path);  // extension without its dot; "" when none
std::string GetFileNameOnly(const std::string& path);   // title + "." + extension

// 0 for a kit-library result of 0 or more; for a negative one shows the library's description in an error
// box (caption "Ошибка") and returns -1.
int CheckKitResult(int code);

// A new temporary file holding exactly the bytes given; its full name, or "" when it could not be made
// (reported). The caller deletes it.
std::string CreateTmpFile(const char* buffer, std::size_t size, const char* prefix);
