// The host program: runs one measurement scheme from start to stop, headless or in a window.
#include <iostream>
#include <string>
#include <vector>

#include "HeapPolicy.h"
#include "Host.h"

// Fontconfig's cache and D-Bus's message buffer, which the window system's libraries keep to the end, are not
// this program's to report when it is built with the leak checker.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}

int main(int argc, char** argv)
{
    platform::KeepFreedMemory();
    std::vector<std::string> args(argv + 1, argv + argc);
    SHostOptions options;
    std::string error;
    if (!ParseHostOptions(args, options, error)) {
        std::cerr << "SarvenaHost: " << error << "\n\n" << HostUsage();
        return HOST_USAGE;
    }
    if (options.help) {
        std::cout << HostUsage();
        return HOST_OK;
    }
    if (options.version) {
        std::cout << "SarvenaHost " << SARVENA_VERSION << "\n";
        return HOST_OK;
    }
    return RunHost(options, std::cout);
}
