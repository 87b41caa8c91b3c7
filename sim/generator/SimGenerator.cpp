/*
 * Simulates a signal generator for the device plug-in, all within the calling thread of Process.
 * Commands on "gen_cmd" and "gen" are answered with status 0 and echoed, and "gen_connect" is
 * answered on "gen_error" with the configured error text. Every output goes through Offer into
 * m_pending and leaves only in Flush, in order; a packet that a full output refuses stays queued
 * until the next Process. m_lock guards the queue and the state that the accessors read.
 */
#include "SimGenerator.h"

#include <cstdio>
#include <memory>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <Log.h>
#include <Packets.h>
#include <XmlHelpers.h>

namespace {
// Builds the text kept in the received log. A parameter gives "P<id>=" and its values in %.10g, so
// values 1e9 and 0.5 give "1000000000,0.5". Any other command gives "C<command>", followed by
// ":<RunWord in hex>" when RunWord is nonzero, so 255 gives ":FF".
std::string Describe(const CDevCommand& cmd)
{
    char number[32];
    if (auto* prm = dynamic_cast<const CDevParameter*>(&cmd)) {
        std::string text = "P" + std::to_string(prm->ParameterID()) + "=";
        for (int i = 0; i < prm->ValuesCount(); ++i) {
            std::snprintf(number, sizeof number, "%.10g", prm->Value(i));
            text += (i ? "," : "") + std::string(number);
        }
        return text;
    }
    std::string text = "C" + std::to_string(cmd.Command());
    if (cmd.Head()->RunWord != 0) {
        std::snprintf(number, sizeof number, ":%X", unsigned(cmd.Head()->RunWord));
        text += number;
    }
    return text;
}
}  // namespace

TSimGenerator::TSimGenerator() = default;

TSimGenerator::~TSimGenerator()
{
    // Packets still queued are owned here.
    for (auto& p : m_pending) delete p.second;
}

int TSimGenerator::Register(pugi::xml_node)
{
    RegisterInLinkPoint("gen_cmd", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("gen_cmd", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    m_pConnectIn = RegisterInLinkPoint("gen_connect", CClassSet(CDoublePacket::Class()), LP_DEFAULT);
    m_pGenIn = RegisterInLinkPoint("gen", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    m_pErrorOut = RegisterOutLinkPoint("gen_error", CClassSet(CStringPacket::Class()), LP_DEFAULT);
    m_pGenOut = RegisterOutLinkPoint("gen", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    return SVA_OK;
}

int TSimGenerator::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    // The gen_cmd points are registered without being kept, so they are looked up by name.
    m_pIn = GetInLinkPoint("gen_cmd");
    m_pOut = GetOutLinkPoint("gen_cmd");
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_errorText = GetNodeStringValue(parameters, "@error", "");
        m_silent = GetNodeBoolValue(parameters, "@silent", false);
        m_connected = false;
        m_received.clear();
    }
    // The device plug-in takes a stop command as the generator's announcement.
    Offer(m_pOut, new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    // Sent at once if the output can take it, otherwise at the first Process.
    Flush();
    return SVA_OK;
}

int TSimGenerator::Finalize()
{
    // This stop carries 0xFFFFFFFF in its fifth argument, unlike the one from Initialize; whatever
    // Flush cannot send afterwards is deleted.
    Offer(m_pOut, new CDevCommand(MI_RESET, 0, 0, 0, 0xFFFFFFFFu, 0));
    Flush();
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& p : m_pending) delete p.second;
    m_pending.clear();
    return SVA_OK;
}

// Takes the packet; only Flush sends it.
void TSimGenerator::Offer(COutLinkPoint* out, CBasePacket* packet)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_pending.emplace_back(out, packet);
}

// Holds m_lock through every send. A packet for a missing or unlinked output is deleted, and the
// first refused one stays at the front, which keeps the order.
void TSimGenerator::Flush()
{
    std::lock_guard<std::mutex> g(m_lock);
    while (!m_pending.empty()) {
        auto [out, packet] = m_pending.front();
        if (!out || !out->IsLinked()) {
            delete packet;
        } else if (TrySend(packet, out) != SVA_OK) {
            return;  // full: again at the next Process
        }
        m_pending.pop_front();
    }
}

void TSimGenerator::HandleConnect()
{
    while (m_pConnectIn && m_pConnectIn->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_pConnectIn->GetPacketCopyAndRelease());
        auto* d = dynamic_cast<CDoublePacket*>(p.get());
        if (!d) {
            LogEvent(FormatArgs("%0: \"gen_connect\" ждёт число, пакет отброшен", Name()));
            continue;
        }
        std::string answer;
        {
            std::lock_guard<std::mutex> g(m_lock);
            const bool connect = d->Value() != 0;
            m_received.push_back(connect ? "connect=1" : "connect=0");
            // Disconnecting is logged but not answered.
            if (!connect) {
                m_connected = false;
                continue;
            }
            m_connected = m_errorText.empty();
            answer = m_errorText;
        }
        Offer(m_pErrorOut, new CStringPacket(answer));
    }
}

void TSimGenerator::HandleCommands()
{
    while (m_pGenIn && m_pGenIn->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_pGenIn->GetPacketCopyAndRelease());
        auto* cmd = dynamic_cast<CDevCommand*>(p.get());
        if (!cmd) {
            LogEvent(FormatArgs("%0: \"gen\" ждёт команду прибора, пакет отброшен", Name()));
            continue;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Every command is logged, even one that gets no answer.
            m_received.push_back(Describe(*cmd));
            // Without a generator there is no one to answer; a silent one never answers.
            if (!m_connected || m_silent) continue;
            if (auto* prm = dynamic_cast<CDevParameter*>(cmd)) {
                // The frequency is taken only from commands that are answered.
                if (prm->ParameterID() == P_FREQUENCY && prm->ValuesCount() >= 1) m_frequency = prm->Value(0);
            }
        }
        cmd->SetStatus(0);
        Offer(m_pGenOut, p.release());
    }
}

int TSimGenerator::Process()
{
    while (m_pIn && m_pIn->GetPacketReady()) {
        // Non-command packets are deleted; commands get status 0 and are echoed on "gen_cmd".
        CBasePacket* p = m_pIn->GetPacketCopyAndRelease();
        auto* cmd = dynamic_cast<CDevCommand*>(p);
        if (!cmd) {
            delete p;
            continue;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (auto* prm = dynamic_cast<CDevParameter*>(cmd)) {
                // Any nonzero first value turns the RF output on; MI_RUN commands are counted.
                if (prm->ParameterID() == P_RF_OUTPUT) m_rfOn = prm->Value(0) != 0;
                if (prm->ParameterID() == P_FREQUENCY) m_frequency = prm->Value(0);
            } else if (cmd->Command() == MI_RUN) {
                ++m_runs;
            }
        }
        cmd->SetStatus(0);
        Offer(m_pOut, cmd);
    }
    // Commands before connection requests: a release's last commands and its "gen_connect" 0 can arrive
    // together, and the commands were sent first.
    HandleCommands();
    HandleConnect();
    Flush();
    return SVA_OK;
}

bool TSimGenerator::RFOn() const
{
    // Read under m_lock because Process writes these fields.
    std::lock_guard<std::mutex> g(m_lock);
    return m_rfOn;
}

double TSimGenerator::Frequency() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_frequency;
}

unsigned long TSimGenerator::Runs() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_runs;
}

bool TSimGenerator::Connected() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_connected;
}

std::vector<std::string> TSimGenerator::Received() const
{
    // Returns a copy, so the caller reads it without holding the lock.
    std::lock_guard<std::mutex> g(m_lock);
    return m_received;
}

void TSimGenerator::ClearReceived()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_received.clear();
}

void TSimGenerator::SetErrorText(const std::string& text)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_errorText = text;
}
