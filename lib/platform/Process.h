#pragma once
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace platform {

// A child program started with an argument list (never through a shell). Use it from one thread.
class CProcess {
public:
    CProcess();
    // A child still running is killed.
    ~CProcess();
    CProcess(const CProcess&) = delete;
    CProcess& operator=(const CProcess&) = delete;

    // Starts the program (a path, or a name looked up in PATH) in the given working folder (empty: ours).
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& workingFolder = std::string());
    // Waits up to timeoutMs for the child to end; true when it has ended.
    bool Wait(unsigned timeoutMs);
    bool IsRunning() const;
    // The exit code of a child that ended normally; -1 while it runs, after a crash or a kill.
    int ExitCode() const;
    void Kill();
    // A child still running goes on after this object, and after this program, ends: it is never killed here.
    void Detach();
    const std::string& LastError() const { return m_error; }

private:
    std::unique_ptr<QProcess> m_process;
    std::string m_error;
};

// Runs the program to its end: true with its exit code when it ended normally within the time-out;
// otherwise the child is killed and the result is false.
bool RunProcess(const std::string& program, const std::vector<std::string>& args, unsigned timeoutMs,
                int& exitCode, std::string* error = nullptr);

}  // namespace platform
