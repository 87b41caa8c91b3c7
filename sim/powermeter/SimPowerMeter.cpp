/*
 * Simulates a power meter that answers text command lines, behind a scheme plug-in.
 * CSimPowerMeter::Handle records each line and lets Answer produce a reply or take a new
 * frequency. The configured faults then alter, drop or hold back replies. Readings come from a
 * Levels callback that the plug-in wires to PublishedOutputLevel, where the simulated instrument
 * publishes its outputs. TSimPowerMeter drains its two inputs in Process under m_lock and sends
 * through a pending queue that Flush empties in order. Commands that arrive while it is
 * disconnected are dropped unanswered.
 */
#include "SimPowerMeter.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <Log.h>
#include <Packets.h>
#include <DevCommand.h>
#include <XmlHelpers.h>

#include "SimLevels.h"

namespace sim {

namespace {
// Only ASCII letters change, so commands compare case-insensitively byte by byte.
std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}
// Ten significant digits with trailing zeros dropped: -12.3456789012 becomes "-12.3456789".
std::string Number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}
}  // namespace

// Only attributes present override c's current values, except fault_after, fault_count and delay,
// which fall back to 0, -1 and 0. A negative fault_after becomes 0, and the negated noise test
// also rejects NaN.
bool SPowerMeterConfig::FromXml(pugi::xml_node node, SPowerMeterConfig& c, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    c.identification = GetNodeStringValue(node, "@idn", c.identification);
    c.connectError = GetNodeStringValue(node, "@error", c.connectError);
    c.systemError = GetNodeStringValue(node, "@system_error", c.systemError);
    c.port = GetNodeIntValue(node, "@port", c.port);
    if (c.port < 0 || c.port > 2) return fail("port: 0, 1 or 2");
    c.fault = GetNodeStringValue(node, "@fault", c.fault);
    if (!c.fault.empty() && c.fault != "silence" && c.fault != "nan" && c.fault != "text" && c.fault != "huge" &&
        c.fault != "blanks" && c.fault != "late")
        return fail("fault: " + c.fault);
    c.faultCommand = GetNodeStringValue(node, "@fault_command", c.faultCommand);
    c.faultAfter = unsigned(std::max(0, GetNodeIntValue(node, "@fault_after", 0)));
    c.faultCount = GetNodeIntValue(node, "@fault_count", -1);
    c.noise = GetNodeDoubleValue(node, "@noise", c.noise);
    if (!(c.noise >= 0) || c.noise > 10) return fail("noise: 0 to 10 dB");
    c.delay = GetNodeDoubleValue(node, "@delay", 0.0);
    if (!(c.delay >= 0) || c.delay > 60) return fail("delay");
    return true;
}

CSimPowerMeter::CSimPowerMeter(SPowerMeterConfig config, Levels levels)
    : m_config(std::move(config)), m_levels(std::move(levels))
{
}

// Starts at the noise floor and keeps the highest finite level above it. Port 0 takes both
// callback ports, 1 takes port 0 and 2 takes port 1. With port 2, levels of -10 and -80 dBm and a
// floor of -70, it reads -70.
double CSimPowerMeter::Reading() const
{
    double best = m_config.noiseFloor;
    for (int p = 0; p < 2; ++p) {
        if (m_config.port != 0 && m_config.port != p + 1) continue;
        double v = 0;
        if (m_levels && m_levels(p, m_frequency, v) && std::isfinite(v) && v > best) best = v;
    }
    return best;
}

// Queries must match whole after uppercasing, so ":fetc?" answers but ":FETCH? " does not. The
// frequency prefix is matched uppercased while the value comes from the original text, with an
// "Hz" suffix dropped in any case. Unparsable, infinite or non-positive values leave the frequency
// unchanged.
std::string CSimPowerMeter::Answer(const std::string& command, bool& answers)
{
    answers = true;
    const std::string u = Upper(command);
    if (u == "*IDN?") return m_config.identification;
    if (u == ":SYSTEM:ERROR?" || u == ":SYST:ERR?") return m_config.systemError;
    if (u == "*OPC?") return "1";
    if (u == ":FETCH?" || u == ":FETC?") {
        double reading = Reading();
        // m_noise is seeded with 1, so each new meter repeats the same noise sequence.
        if (m_config.noise > 0) reading += std::normal_distribution<double>(0.0, m_config.noise)(m_noise);
        return Number(reading);
    }
    answers = false;
    const std::string freq = ":SENSE:FREQUENCY ";
    if (u.rfind(freq, 0) == 0) {
        std::string v = command.substr(freq.size());
        if (v.size() > 2 && Upper(v.substr(v.size() - 2)) == "HZ") v.resize(v.size() - 2);
        double f = 0;
        if (std::sscanf(v.c_str(), "%lf", &f) == 1 && std::isfinite(f) && f > 0) m_frequency = f;
    }
    return {};
}

// m_matches counts only answered commands equal to faultCommand. With faultAfter 2 and faultCount
// 1, matches 0 and 1 pass, match 2 gets the fault and later ones pass again.
std::vector<std::string> CSimPowerMeter::Handle(const std::string& line)
{
    std::string command = line;
    while (!command.empty() && (command.back() == '\n' || command.back() == '\r')) command.pop_back();
    m_received.push_back(command);
    bool answers = false;
    std::string answer = Answer(command, answers);
    std::vector<std::string> out;
    if (!answers) return out;
    bool faulty = false;
    if (!m_config.fault.empty() && Upper(command) == Upper(m_config.faultCommand)) {
        const unsigned k = m_matches++;
        faulty = k >= m_config.faultAfter &&
                 (m_config.faultCount < 0 || k < m_config.faultAfter + unsigned(m_config.faultCount));
    }
    if (faulty) {
        const std::string& f = m_config.fault;
        // A silenced answer is lost, but answers held back earlier stay queued until some later
        // command is answered.
        if (f == "silence") answers = false;
        else if (f == "nan") answer = "NaN";
        else if (f == "text") answer = "overload";
        else if (f == "huge") answer = "1e308";
        else if (f == "blanks") answer = " \t" + answer + "\r\n";
        else if (f == "late") {
            m_heldBack.push_back(answer);
            answers = false;
        }
    }
    if (!answers) return out;
    // Answers held back come first: they are late for a query that has been given up.
    for (std::string& h : m_heldBack) out.push_back(std::move(h));
    m_heldBack.clear();
    out.push_back(answer);
    return out;
}

}  // namespace sim

// ---- the plug-in

TSimPowerMeter::TSimPowerMeter() = default;
// Frees the answers no link ever took.
TSimPowerMeter::~TSimPowerMeter()
{
    for (auto& p : m_pending) delete p.first;
}

int TSimPowerMeter::Register(pugi::xml_node)
{
    RegisterInLinkPoint("pm_connect", CClassSet(CDoublePacket::Class()), LP_DEFAULT);
    RegisterInLinkPoint("pm", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("pm_error", CClassSet(CStringPacket::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("pm", CClassSet(CDevCommand::Class()), LP_DEFAULT);
    return SVA_OK;
}

int TSimPowerMeter::Initialize(IEnvironmentInterface*, pugi::xml_node parameters)
{
    sim::SPowerMeterConfig config;
    std::string error;
    // Without a parameters node the defaults apply, and a bad node is logged and fails before any
    // meter is built.
    if (parameters && !sim::SPowerMeterConfig::FromXml(parameters, config, &error)) {
        LogEvent(std::string(Name()) + ": " + error);
        return SVA_ERROR;
    }
    std::lock_guard<std::mutex> g(m_lock);
    m_meter = std::make_unique<sim::CSimPowerMeter>(
        config, [](int port, double f, double& dBm) { return sim::PublishedOutputLevel(port, f, dBm); });
    m_pConnect = GetInLinkPoint("pm_connect");
    m_pIn = GetInLinkPoint("pm");
    m_pError = GetOutLinkPoint("pm_error");
    m_pOut = GetOutLinkPoint("pm");
    m_connected = false;
    return SVA_OK;
}

int TSimPowerMeter::Finalize()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_connected = false;
    return SVA_OK;
}

int TSimPowerMeter::Process()
{
    while (m_pConnect && m_pConnect->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_pConnect->GetPacketCopyAndRelease());
        auto* v = dynamic_cast<CDoublePacket*>(p.get());
        if (!v) continue;
        std::string report;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // 0.0 releases silently. Any other value connects unless connectError is set, and the
            // report goes to "pm_error" either way.
            if (v->Value() == 0) {
                m_connected = false;
                continue;
            }
            report = m_meter->Config().connectError;
            m_connected = report.empty();
        }
        Offer(new CStringPacket(report), m_pError);
    }
    while (m_pIn && m_pIn->GetPacketReady()) {
        std::unique_ptr<CBasePacket> p(m_pIn->GetPacketCopyAndRelease());
        auto* text = dynamic_cast<CStringPacket*>(p.get());
        if (!text) continue;
        std::vector<std::string> answers;
        double delay = 0;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!m_connected) continue;
            answers = m_meter->Handle(text->GetString());
            delay = m_meter->Config().delay;
        }
        // The delay sleeps the scheme thread once for each command that has answers, outside the
        // lock.
        if (!answers.empty() && delay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        for (const std::string& a : answers) Offer(new CStringPacket(a), m_pOut);
    }
    // Retries answers left pending from earlier cycles even when no new packet came.
    Flush();
    return SVA_OK;
}

// Without a link the packet is freed. Otherwise it queues behind earlier pending packets, so
// answers never overtake each other.
void TSimPowerMeter::Offer(CBasePacket* packet, COutLinkPoint* output)
{
    if (!output) {
        delete packet;
        return;
    }
    m_pending.emplace_back(packet, output);
    Flush();
}

void TSimPowerMeter::Flush()
{
    // A full queue keeps the order: the rest waits for the next Process.
    while (!m_pending.empty()) {
        // A refused packet stays at the front and blocks everything behind it until a later Flush.
        if (TrySend(m_pending.front().first, m_pending.front().second) != SVA_OK) return;
        m_pending.pop_front();
    }
}

std::vector<std::string> TSimPowerMeter::Received() const
{
    // Returns a copy taken under the lock, so a test can read it while Process runs.
    std::lock_guard<std::mutex> g(m_lock);
    return m_meter ? m_meter->Received() : std::vector<std::string>{};
}
