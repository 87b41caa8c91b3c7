#pragma once
// Tests that compare a result with an independent model written with numpy run that model in a Python that has
// numpy (scripts/install-deps.sh installs it for /usr/bin/python3; a python3 first on PATH may lack it).
#include <cstdio>
#include <cstdlib>
#include <string>

namespace testsupport {

// A Python command that imports numpy, or "" when there is none (the test then skips).
inline std::string PythonWithNumpy()
{
    for (const char* candidate : {"python3", "/usr/bin/python3"}) {
        const std::string probe = std::string("timeout 20 ") + candidate + " -c 'import numpy' >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) return candidate;
    }
    return {};
}

// Runs a model's command line (bounded by its own `timeout`) and gathers what it prints; the command's status as
// `pclose` gives it, 0 when it ran and succeeded, -1 when it could not be started.
inline int RunModel(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    return ::pclose(pipe);
}

}  // namespace testsupport
