#include "ProgramInfo.h"

#include "VersionInfo.h"

CProgramInfo::CProgramInfo() : m_sLanguage("041904E3") {}

CProgramInfo::~CProgramInfo() = default;

bool CProgramInfo::OpenInfo(const char* fileName)
{
    Close();
    std::string version, description;
    if (!fileName || !platform::ReadFileVersionInfo(fileName, version, description)) return false;
    m_Block["FileVersion"] = version;
    m_Block["FileDescription"] = description;
    m_nBlockSize = static_cast<unsigned>(version.size() + description.size() + 2);
    return true;
}

std::string CProgramInfo::GetValue(const char* name) const
{
    if (!name || m_nBlockSize == 0) return {};
    auto it = m_Block.find(name);
    return it == m_Block.end() ? std::string() : it->second;
}

void CProgramInfo::Close()
{
    m_Block.clear();
    m_nBlockSize = 0;
}
