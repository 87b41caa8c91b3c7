#pragma once
#include <cstddef>
#include <string>

namespace platform {

// Writes the bytes to a temporary file in the same folder, flushes it to the disk and renames it into
// place, so the old file stays whole when anything fails. An existing file keeps its permissions unless
// mode is given (0600 for a file only its owner may read: the file never exists with other permissions).
// On failure errno holds the reason.
bool WriteFileAtomic(const std::string& path, const std::string& bytes, std::string* error = nullptr, int mode = -1);

// Removes what writes of the file killed before their rename left beside it ("<name>.tmpXXXXXX"): unlocked
// temporaries some seconds old. Every WriteFileAtomic of the file does it first; a writer that may not
// write its file again soon calls it at its start.
void RemoveStaleTemporaries(const std::string& path);

// An existing file without its owner's write permission (whoever runs the program, root included).
bool IsReadOnlyFile(const std::string& path);

// Reads a regular file whole; false when it is missing, unreadable or larger than maxBytes.
bool ReadFile(const std::string& path, std::string& bytes, size_t maxBytes, std::string* error = nullptr);

}  // namespace platform
