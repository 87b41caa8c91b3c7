#pragma once
#include <string>

namespace platform {

// A shared object opened by absolute path (never searched for), with its symbols bound immediately and
// kept local to it. Closed by Close or the destructor.
class CDynamicLibrary {
public:
    CDynamicLibrary() = default;
    ~CDynamicLibrary();
    CDynamicLibrary(const CDynamicLibrary&) = delete;
    CDynamicLibrary& operator=(const CDynamicLibrary&) = delete;

    // Closes the library held before; false (with LastError) for a relative path or a load failure.
    bool Open(const std::string& absolutePath);
    // The address of an exported symbol; null (with LastError) when missing or nothing is open.
    void* Symbol(const char* name);
    template <class F>
    F Function(const char* name)
    {
        return reinterpret_cast<F>(Symbol(name));
    }
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }
    const std::string& LastError() const { return m_error; }

private:
    void* m_handle = nullptr;
    std::string m_path;
    std::string m_error;
};

}  // namespace platform
