#pragma once
#include <map>
#include <string>

#include "ControllerApi.h"

// Text values of the version information stored in a library or program file, read without loading it.
class CONTROLLER_API CProgramInfo {
public:
    CProgramInfo();
    ~CProgramInfo();
    CProgramInfo(const CProgramInfo&) = delete;
    CProgramInfo& operator=(const CProgramInfo&) = delete;

    // Replaces the block held before; false when the file carries no version information.
    bool OpenInfo(const char* fileName);
    // "FileVersion", "FileDescription", ...; the empty text when there is no block or no such value.
    std::string GetValue(const char* name) const;
    std::string GetDescription() const { return GetValue("FileDescription"); }
    std::string GetVersion() const { return GetValue("FileVersion"); }
    std::string GetCopyright() const { return GetValue("LegalCopyright"); }
    std::string GetProductName() const { return GetValue("ProductName"); }
    std::string GetProductVersion() const { return GetValue("ProductVersion"); }
    void Close();

    const std::string& Language() const { return m_sLanguage; }

private:
    unsigned m_nBlockSize = 0;
    std::map<std::string, std::string> m_Block;
    const std::string m_sLanguage;
};
