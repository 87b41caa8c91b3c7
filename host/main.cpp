// The host program: runs one measurement scheme from start to stop, headless or in a window.
#include <iostream>
#include <string>
#include <vector>

#include "HeapPolicy.h"
#include "Host.h"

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
