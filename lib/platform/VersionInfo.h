#pragma once
#include <string>

// Version and description of a library or program, stored in its file at build time. Put the macro once at
// namespace scope in one source file of the library or program:
//     SARVENA_VERSION_INFO("1.0.0.1", "Модуль калибровки")
// Both arguments are string literals (UTF-8). The block lies in the file's read-only data behind a marker,
// so ReadFileVersionInfo finds it without loading the file.
// Copyright, product name and product version may follow, all three or none:
//     SARVENA_VERSION_INFO("1.0.0.1", "Модуль калибровки", "© ...", "Продукт", "1.0")
#define SARVENA_VERSION_INFO(version, description, ...)                                          \
    [[gnu::used]] static const char sarvena_version_info_block[] = "\x01SARVENA-VERSION-INFO\x02" \
        version "\0" description __VA_OPT__("\0\x03" SARVENA_VERSION_INFO_PRODUCT(__VA_ARGS__))
#define SARVENA_VERSION_INFO_PRODUCT(copyright, product, productVersion) copyright "\0" product "\0" productVersion

namespace platform {

// Reads the version and the description stored by SARVENA_VERSION_INFO from the file without loading it.
// False for a missing, unreadable or non-regular file, or one without the block; the texts are then empty.
bool ReadFileVersionInfo(const std::string& path, std::string& version, std::string& description);

// All the texts of the block; those the file does not store are empty.
struct SVersionInfo {
    std::string version, description, copyright, productName, productVersion;
};
bool ReadFileVersionInfo(const std::string& path, SVersionInfo& info);

}  // namespace platform
