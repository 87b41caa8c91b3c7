#pragma once
#include <cstddef>
#include <string>

#include "Etalonbank.h"
#include "InputLimits.h"
#include "KitData.h"

// The .okf kit file: UTF-8 XML, root element "calkit" with the attribute "version". Reading checks the head
// before the rest, then every size, index and number, and refuses a damaged file; memory grows with the
// file's contents (its tags and attributes within the document limit), never with the sizes a file claims.
// Writing goes through the common atomic writer (a temporary file in the same folder, renamed into place).

constexpr int KIT_FILE_VERSION = 1;
// Larger files are refused before they are read (EBK_ERROR_FILE_TOO_LARGE), and larger kits are not written.
constexpr long long KIT_FILE_MAX_BYTES = EBK_MAX_FILE_BYTES;
// The head of a file read first: its root element must begin within it (after a byte order mark, the XML
// declaration and comments), or the file is no kit and is not read further.
constexpr size_t KIT_HEAD_BYTES = 64 * 1024;

// Whether the text begins as a kit file does (within its first KIT_HEAD_BYTES).
bool HasKitHeader(const char* data, size_t size);

// EBK_OK, or EBK_ERROR_FILE_OPEN, EBK_ERROR_FILE_READ, EBK_ERROR_FILE_TOO_LARGE, EBK_ERROR_BAD_FILE,
// EBK_ERROR_UNSUPPORTED_VERSION; detail gets the reason of a refusal for the log, or, on success, what
// reading changed (a text longer than EBK_MAX_TEXT_LENGTH characters is cut to it: one Russian line each),
// empty when nothing. Only the kept part of a long text is ever copied.
// reason (when given) gets the system's reason of a file that could not be opened or read, in Russian.
// Reading stops with EBK_ERROR_CANCELLED soon after *cancel (when given) becomes non-zero.
int ReadKitFile(const std::string& path, SKitData& kit, std::string& detail, std::string* reason = nullptr,
                int* cancel = nullptr);
int ParseKitText(const char* data, size_t size, SKitData& kit, std::string& detail);

// EBK_OK, or EBK_ERROR_KIT_TOO_LARGE (a kit that ReadKitFile would refuse: nothing is written) or
// EBK_ERROR_FILE_WRITE; the file at path is then as it was, and detail says why in Russian.
int WriteKitFile(const std::string& path, const SKitData& kit, std::string& detail);
std::string KitToText(const SKitData& kit);
