#pragma once
#include <string>

// What the About box shows: the version line and the mail link, from the version block of the program file.
struct SAboutInfo {
    std::string versionText;  // "Версия 1.0.0"
    std::string mailTarget;   // mailto link; its subject names the product and its version
};

// False when the program file has no version block: the About box is then not shown.
bool ReadAboutInfo(const std::string& programPath, const std::string& mailbox, SAboutInfo& info);
