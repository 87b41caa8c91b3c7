/*
 * Reads a file's version information into a name-to-value block of five fixed fields and answers
 * lookups by field name. Each open empties the block first, and lookups return an empty string
 * while no open has succeeded.
 */
#include "ProgramInfo.h"

#include "VersionInfo.h"

CProgramInfo::CProgramInfo() : m_sLanguage("041904E3") {}

CProgramInfo::~CProgramInfo() = default;

bool CProgramInfo::OpenInfo(const char* fileName)
{
    // Clearing first means a failed open leaves no values from an earlier file.
    Close();
    platform::SVersionInfo info;
    if (!fileName || !platform::ReadFileVersionInfo(fileName, info)) return false;
    m_Block["FileVersion"] = info.version;
    m_Block["FileDescription"] = info.description;
    m_Block["LegalCopyright"] = info.copyright;
    m_Block["ProductName"] = info.productName;
    m_Block["ProductVersion"] = info.productVersion;
    m_nBlockSize = 0;
    // Each value counts its length plus one, so "1.0" adds 4.
    for (const auto& [name, value] : m_Block) m_nBlockSize += static_cast<unsigned>(value.size() + 1);
    return true;
}

std::string CProgramInfo::GetValue(const char* name) const
{
    // A zero size means nothing is open, since a successful open adds at least one per field.
    if (!name || m_nBlockSize == 0) return {};
    auto it = m_Block.find(name);
    return it == m_Block.end() ? std::string() : it->second;
}

void CProgramInfo::Close()
{
    m_Block.clear();
    m_nBlockSize = 0;
}
