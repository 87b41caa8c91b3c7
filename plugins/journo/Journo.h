#pragma once
// The event-log window: shows, as time-stamped lines, every event of the process's event log (kinds 0 and
// -1) and every packet arriving on the input "event", and appends each to a log file when one is
// configured. Events reach the module through a log subscription that only queues them (in the module's
// own queue, freed at Finalize); the module's worker takes them in batches, posts each batch to the
// window in the GUI thread (never waiting for it) and writes it to the file.
//
// Settings (attributes of the node's parameters): "@dock" ("DockBottom"), "@filename" (folder macros
// allowed; empty: no log file), "@caption" ("Журнал событий"), "@shortcut", "@visible" (false),
// "@filesize" (0: no limit; otherwise the file moves to "<file>.1" before it would pass the size).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QPointer>

#include <BasePlugin.h>
#include <LogFile.h>

#include "FrameLogger.h"
#include "JournoQueue.h"

class IToolWindow;

class TJourno : public CBasePlugin {
public:
    TJourno();
    ~TJourno() override;

    void ThreadCycle() override;
    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Finalize() override;
    bool GetReadyFinalize() override;

    // The "event" handler (GUI thread).
    void StringEvent(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    // Copies the log file to the target (under the file's lock, through a temporary file); a failure is
    // reported in the log and a message box. Nothing happens without a log file.
    void OnExportLog(const std::string& target);

    // For tests and the host.
    TFrameLogger* Frame() const { return m_frame.data(); }
    CLogFile* LogFile() const { return m_log.get(); }
    const std::string& FileName() const { return m_fileName; }
    IToolWindow* ToolWindow() const { return m_toolWindow; }
    // The text a packet on "event" gives: a string as it is, a number with up to 15 digits and a point,
    // anything else the framework's text of the packet.
    static std::string PacketText(const CBasePacket* packet);
    // Events the worker has not taken yet.
    std::size_t Queued() const { return m_queue ? m_queue->Size() : 0; }

private:
    bool FinalisationRequested();
    void Deliver(std::vector<std::string> batch);

    // Lines on their way to the window: the worker adds to them and posts one call, which takes all there are.
    // While the window's thread is busy they wait here, no more than the window keeps and each cut to what it
    // shows, instead of a posted call per batch holding every event whole.
    struct SWindowLines {
        std::mutex lock;
        std::vector<std::string> lines;
        bool posted = false;
    };

    std::unique_ptr<CLogFile> m_log;
    std::string m_fileName;
    QPointer<TFrameLogger> m_frame;
    IToolWindow* m_toolWindow = nullptr;
    std::shared_ptr<CJournoQueue> m_queue;
    int m_subscription = 0;
    CInLinkPoint* m_event = nullptr;
    std::mutex m_lock;  // guards the stop state
    int m_stopState = 0;  // 0 running, 1 finalisation requested, 2 the worker has finished
    // Read by posted batches in the GUI thread; shared so that a batch outliving the module reads safely.
    std::shared_ptr<std::atomic<bool>> m_showing = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SWindowLines> m_toWindow = std::make_shared<SWindowLines>();
};
