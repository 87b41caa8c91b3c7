#include "DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

CDynamicLibrary::~CDynamicLibrary()
{
    Close();
}

bool CDynamicLibrary::Open(const std::string& absolutePath)
{
    Close();
    m_error.clear();
    if (absolutePath.empty() || absolutePath[0] != '/') {
        m_error = "not an absolute path: \"" + absolutePath + "\"";
        return false;
    }
    m_handle = dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = dlerror();
        m_error = e ? e : "dlopen failed";
        return false;
    }
    m_path = absolutePath;
    return true;
}

void* CDynamicLibrary::Symbol(const char* name)
{
    if (!m_handle) {
        m_error = "no library is open";
        return nullptr;
    }
    dlerror();
    void* p = dlsym(m_handle, name);
    if (!p) {
        const char* e = dlerror();
        m_error = e ? e : std::string("symbol not found: ") + name;
    }
    return p;
}

void CDynamicLibrary::Close()
{
    if (m_handle) {
        if (dlclose(m_handle) != 0) {
            const char* e = dlerror();
            m_error = e ? e : "dlclose failed";
        }
        m_handle = nullptr;
    }
    m_path.clear();
}

}  // namespace platform
