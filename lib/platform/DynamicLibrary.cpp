/*
 * Loads a shared object by absolute path, but only after its ELF headers show a file of this
 * machine whose headers and segments lie inside it, so a damaged file yields an error text rather
 * than a crash inside dlopen. Open runs the path test, then CheckSharedObject, then dlopen. Symbol
 * and Close report through the same m_error, which Open clears at its start. Open closes any
 * library held before, so one object holds at most one handle.
 */
#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {
namespace {

#if defined(__x86_64__)
constexpr unsigned kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kMachine = EM_AARCH64;
#else
#error "set the ELF machine of this build"
#endif

// Loops because pread may return fewer bytes than asked; EINTR retries, and end of file before
// size counts as failure, so a truncated file fails here.
bool ReadAt(int fd, void* to, size_t size, off_t at)
{
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, static_cast<char*>(to) + done, size - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Written as a subtraction after checking offset, so neither side can wrap: offset 100, size 50,
// file 120 gives 50 <= 20, false.
bool Inside(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

// The loader maps a library's segments straight from the file: a truncated or damaged one kills the
// process (SIGBUS) before dlopen can say anything. So before dlopen the file must be a shared object of
// this machine whose headers and segments lie inside it. Empty when it is; else what is wrong.
std::string CheckSharedObject(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string("cannot open: ") + std::strerror(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return "not a regular file";
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    Elf64_Ehdr eh{};
    if (!ReadAt(fd, &eh, sizeof eh, 0) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != kMachine)
        return "an ELF file of another machine";
    if (eh.e_type != ET_DYN) return "not a shared object";
    // The count is widened before multiplying, so even 65535 entries cannot overflow the product.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0 ||
        !Inside(eh.e_phoff, uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr), size))
        return "damaged ELF file: program headers outside the file";
    // A file with no section headers passes; the loader does not map them.
    if (eh.e_shnum != 0 && (eh.e_shentsize != sizeof(Elf64_Shdr) ||
                            !Inside(eh.e_shoff, uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr), size)))
        return "damaged ELF file: section headers outside the file (truncated?)";
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!ReadAt(fd, ph.data(), ph.size() * sizeof(Elf64_Phdr), static_cast<off_t>(eh.e_phoff)))
        return "damaged ELF file: program headers unreadable";
    // PT_NULL entries are unused slots and are skipped.
    for (const Elf64_Phdr& p : ph)
        if (p.p_type != PT_NULL && !Inside(p.p_offset, p.p_filesz, size))
            return "damaged ELF file: a segment lies outside the file (truncated?)";
    return std::string();
}

}  // namespace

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
    const std::string damage = CheckSharedObject(absolutePath);
    if (!damage.empty()) {
        m_error = "\"" + absolutePath + "\": " + damage;
        return false;
    }
    // RTLD_NOW makes an unresolved symbol fail this call instead of a later call into the library.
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
    // Clears any earlier error so that the dlerror below belongs to this lookup only.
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
        // The handle is dropped even when dlclose fails; only the message is kept.
        if (dlclose(m_handle) != 0) {
            const char* e = dlerror();
            m_error = e ? e : "dlclose failed";
        }
        m_handle = nullptr;
    }
    m_path.clear();
}

}  // namespace platform
