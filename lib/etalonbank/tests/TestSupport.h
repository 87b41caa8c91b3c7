/*
 * Helpers for the etalonbank tests. CKit owns a kit handle from EbkCreateKit and unloads it when
 * the test ends. TestFolder hands out an emptied directory under SARVENA_ROOT, or under the system
 * temp folder. WriteFile and ReadFile move raw bytes, and Text reads a named parameter as a wide
 * string.
 */
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Etalonbank.h"

// A kit handle released at the end of a test.
class CKit {
public:
    // rc keeps EbkCreateKit's result unchecked, so a test that depends on a loaded kit should
    // check rc itself.
    explicit CKit(const std::wstring& path = L"") { rc = EbkCreateKit(&h, path.c_str()); }
    // Copying is deleted, so one handle is never unloaded twice, and a zero handle is skipped.
    ~CKit() { if (h) EbkUnloadKit(h); }
    CKit(const CKit&) = delete;
    CKit& operator=(const CKit&) = delete;
    EbkHandle h = 0;
    int rc = 0;
};

// A fresh folder under the test root.
inline std::filesystem::path TestFolder(const std::string& name)
{
    const char* root = std::getenv("SARVENA_ROOT");
    std::filesystem::path dir = root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    dir /= "etalonbank";
    dir /= name;
    // Wiping the folder first means leftovers from an earlier run never reach a test.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::wstring Text(EbkHandle h, const wchar_t* name)
{
    // The buffer starts as "?", so a call that writes nothing still yields a readable string.
    wchar_t buf[256] = L"?";
    int rc = EbkGetParameter(h, name, buf, 256);
    EXPECT_EQ(rc, EBK_OK) << "parameter";
    return buf;
}
