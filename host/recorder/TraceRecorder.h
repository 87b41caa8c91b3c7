#pragma once
// The trace recorder: the host's stand-in for a diagram. It takes the measured data of a device plug-in on
// its input "data" (matrices of chunks, or vectors), puts each sweep together and writes it as a text trace
// file, so that a person sees the sweep.
//
// Settings (attributes of the scheme node's parameters):
//   file            the trace file; folder macros allowed ("[traces]/vx3.csv"); a relative path is taken
//                   from the working folder. Default: "[traces]/<module name>.csv". Each sweep replaces it.
//   columns         comma-separated column names for the header line (positions first)
//   position_scale  factor for the positions (1e6 turns MHz into Hz)
//   scale           factor for the values (1e-7 turns the scalar analyser's units into power ratios)
//
// The optional input "port" takes the calibration plug-in's port of each matrix (it comes before the
// matrix): wired, the sweep is put together from every port's pass (see CTraceAssembler::AddOfPort).
//
// The file is written from a thread of the recorder's own, never in Process: a slow disk does not pause the
// scheme. Process only keeps the packets of a sweep (no copy of its numbers); the writer puts the sweep
// together, formats and writes it. Only the newest sweep waits for the writer: one that comes while a write
// runs replaces the one still waiting. The sweep waiting at the stop is written before the writer ends.
//
// Log: the first write of a file, and every change after it (another file, a failure, a write again after
// a failure), are ordinary events; each further write is a data event (kind 1), which an event-log window
// does not take by default, so that a continuous sweep does not bury the other events.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <BasePlugin.h>
#include <Log.h>

#include "TraceAssembler.h"
#include "TraceFile.h"

class TTraceRecorder : public CExBasePlugin {
public:
    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;
    ~TTraceRecorder() override;

    // The trace file as expanded at initialisation ("" when its folder macro is unknown).
    std::string FilePath() const;
    int SweepsWritten() const;
    int PacketsRefused() const;
    // Sweeps replaced by a newer one before the writer got to them.
    int SweepsReplaced() const;
    // Waits until no sweep waits for the writer and no write runs; false when the time ran out.
    bool WaitWritten(unsigned timeoutMs) const;
    // Called by the writer before each write with the file's path (tests make a write slow with it).
    void SetWriteHook(std::function<void(const std::string&)> hook);

    // Refusals logged one by one; past this, only counted (a broken sender must not flood the log).
    static constexpr int kLoggedRefusals = 10;
    // Writes of the file are at least this far apart (20 a second at most).
    static constexpr unsigned kMinWriteIntervalMs = 50;

private:
    void Take(std::shared_ptr<const CBasePacket> packet, int port);
    // The writer thread: takes the waiting sweep, writes it without the lock, tells the outcome.
    void WriterLoop();
    void StopWriter();
    void Write(const STraceParts& parts, const STraceFormat& format, const std::string& path, const std::string& file);
    void Refuse(const std::string& why);
    // Lines made under m_lock are logged after it is released: a log subscriber may call back in.
    void Note(std::string line, int kind = kLogEventNormal) { m_log.push_back({kind, std::move(line)}); }
    // A write's outcome: an ordinary event when it differs from the last one told, else a data event.
    void NoteOutcome(std::string outcome, std::string line);
    void FlushLog();

    struct SLine {
        int kind;
        std::string text;
    };
    mutable std::mutex m_lock;
    std::vector<SLine> m_log;
    std::string m_lastOutcome;  // what the last ordinary write event said: the file, or the failure
    CInLinkPoint* m_data = nullptr;
    CInLinkPoint* m_port = nullptr;
    std::deque<int> m_ports;  // ports received on "port" whose matrices have not come yet
    CTraceAssembler m_assembler;
    STraceFormat m_format;
    std::string m_file;  // as the scheme gives it
    std::string m_path;  // expanded
    int m_written = 0;
    int m_refused = 0;
    int m_replaced = 0;

    // The writer: m_lock guards what it shares with Process.
    std::thread m_writer;
    mutable std::condition_variable m_wake;  // a sweep waits, or the writer is to end
    mutable std::condition_variable m_idle;  // nothing waits and no write runs
    STraceParts m_pending;  // empty: none waits
    bool m_writing = false;
    bool m_stopWriter = false;
    std::function<void(const std::string&)> m_writeHook;
};
