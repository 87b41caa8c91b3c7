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
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <BasePlugin.h>

#include "TraceAssembler.h"
#include "TraceFile.h"

class TTraceRecorder : public CExBasePlugin {
public:
    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;

    // The trace file as expanded at initialisation ("" when its folder macro is unknown).
    std::string FilePath() const;
    int SweepsWritten() const;
    int PacketsRefused() const;

    // Refusals logged one by one; past this, only counted (a broken sender must not flood the log).
    static constexpr int kLoggedRefusals = 10;

private:
    void Take(CBasePacket* packet, int port);
    void Write(const STrace& trace);
    void Refuse(const std::string& why);
    // Lines made under m_lock are logged after it is released: a log subscriber may call back in.
    void Note(std::string line) { m_log.push_back(std::move(line)); }
    void FlushLog();

    mutable std::mutex m_lock;
    std::vector<std::string> m_log;
    CInLinkPoint* m_data = nullptr;
    CInLinkPoint* m_port = nullptr;
    std::deque<int> m_ports;  // ports received on "port" whose matrices have not come yet
    CTraceAssembler m_assembler;
    STraceFormat m_format;
    std::string m_file;  // as the scheme gives it
    std::string m_path;  // expanded
    int m_written = 0;
    int m_refused = 0;
};
