#pragma once
#include <string>

namespace platform {

// Per-user folders. SARVENA_ROOT moves all of them under one root (tests use it):
// config = $SARVENA_ROOT/config, data = $SARVENA_ROOT/data. Otherwise the XDG folders.
std::string ConfigHome();
std::string DataHome();
// Folder of the running program (SARVENA_PROGRAM_DIR overrides it).
std::string ProgramFolder();
// Creates the folder and its parents; true when it exists afterwards.
bool MakePath(const std::string& path);

}  // namespace platform
