/*
 * Wraps a QProcess whose output goes to this program's own streams. Start kills any earlier child
 * before replacing it. Wait, ExitCode and Kill query or end the current child. Detach parks a
 * running child in a process-wide list that is never freed, so its QProcess is never destroyed.
 * RunProcess chains Start, Wait and ExitCode, and kills the child on time-out.
 */
#include "Process.h"

#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

namespace platform {

CProcess::CProcess() = default;

CProcess::~CProcess()
{
    Kill();
}

bool CProcess::Start(const std::string& program, const std::vector<std::string>& args,
                     const std::string& workingFolder)
{
    // Kill first, so a reused object never leaves an earlier child running when m_process is
    // replaced.
    Kill();
    m_error.clear();
    m_process = std::make_unique<QProcess>();
    QStringList list;
    for (const auto& a : args) list << QString::fromStdString(a);
    if (!workingFolder.empty()) m_process->setWorkingDirectory(QString::fromStdString(workingFolder));
    m_process->setProcessChannelMode(QProcess::ForwardedChannels);
    m_process->start(QString::fromStdString(program), list);
    // Waits up to 30 s for the launch; on failure the QProcess is dropped, so IsRunning is false
    // and Wait returns true.
    if (!m_process->waitForStarted(30000)) {
        m_error = "cannot start \"" + program + "\": " + m_process->errorString().toStdString();
        m_process.reset();
        return false;
    }
    m_process->closeWriteChannel();  // a child that reads its input sees the end at once
    return true;
}

bool CProcess::Wait(unsigned timeoutMs)
{
    if (!m_process) return true;
    if (m_process->state() == QProcess::NotRunning) return true;
    // waitForFinished takes an int, so the unsigned time-out is capped at 0x7fffffff; 0xFFFFFFFF,
    // for example, becomes 0x7fffffff ms.
    return m_process->waitForFinished(static_cast<int>(std::min<unsigned>(timeoutMs, 0x7fffffff)));
}

bool CProcess::IsRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

int CProcess::ExitCode() const
{
    // A crash gives exitStatus CrashExit, which maps to -1 here, as a running or absent child
    // does.
    if (!m_process || m_process->state() != QProcess::NotRunning || m_process->exitStatus() != QProcess::NormalExit)
        return -1;
    return m_process->exitCode();
}

void CProcess::Kill()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void CProcess::Detach()
{
    // Only the object's end would kill the child: it is kept (a few bytes) for the rest of the run, where the
    // leak checker sees it held.
    static auto* const kept = new std::vector<std::unique_ptr<QProcess>>;
    if (m_process && m_process->state() != QProcess::NotRunning) kept->push_back(std::move(m_process));
    m_process.reset();
}

bool RunProcess(const std::string& program, const std::vector<std::string>& args, unsigned timeoutMs,
                int& exitCode, std::string* error)
{
    exitCode = -1;
    CProcess p;
    if (!p.Start(program, args)) {
        if (error) *error = p.LastError();
        return false;
    }
    if (!p.Wait(timeoutMs)) {
        p.Kill();
        if (error) *error = "\"" + program + "\" did not end within " + std::to_string(timeoutMs) + " ms";
        return false;
    }
    exitCode = p.ExitCode();
    if (exitCode == -1) {
        if (error) *error = "\"" + program + "\" crashed or was killed";
        return false;
    }
    return true;
}

}  // namespace platform
