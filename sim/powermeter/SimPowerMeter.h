#pragma once
// The simulated power meter behind the calibration plug-in's power meter link: "pm_connect" 1.0 connects
// (answered on "pm_error": "" or the set error text), 0.0 releases; on "pm" each command line gets at most
// one answer line, without a line end. It reads the level that the simulated instrument puts out of the
// meter's port (SimLevels.h).
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <BasePlugin.h>

namespace sim {

struct SPowerMeterConfig {
    std::string identification = "Oltera,SimPM-1,000001,1.0";
    std::string connectError;                  // answered on "pm_error" instead of "" (stays disconnected)
    std::string systemError = "+0,\"No error\"";  // answer to ":SYSTem:ERRor?"
    int port = 0;                              // 1 or 2; 0: the port the instrument drives
    // Faults of the answers to `faultCommand`: silence (no answer), nan, text (not a number), huge,
    // blanks (the number between blanks, CR and LF), late (held back and sent before the next answer).
    std::string fault;
    std::string faultCommand = ":FETCh?";
    unsigned faultAfter = 0;                   // matching answers let through first
    int faultCount = -1;                       // answers that get the fault (-1: every one)
    double delay = 0;                          // seconds before each answer
    double noiseFloor = -70;                   // what the meter reads without a signal, dBm
    // Standard deviation of a reading's noise (dB), as a real sensor has: no two readings agree to the last
    // digit. The sequence is the same in every run.
    double noise = 0.001;

    static bool FromXml(pugi::xml_node node, SPowerMeterConfig& config, std::string* error);
};

class CSimPowerMeter {
public:
    // levels: dBm that port 0 or 1 puts out at f; false when nothing is known.
    using Levels = std::function<bool(int port, double f, double& dBm)>;
    CSimPowerMeter(SPowerMeterConfig config, Levels levels);

    // The answers to one command line (its line end is ignored), in the order to send them.
    std::vector<std::string> Handle(const std::string& line);
    // The command lines received, oldest first.
    const std::vector<std::string>& Received() const { return m_received; }
    double Frequency() const { return m_frequency; }
    const SPowerMeterConfig& Config() const { return m_config; }
    SPowerMeterConfig& MutableConfig() { return m_config; }
    // The level the meter reads now (dBm), without its noise.
    double Reading() const;

private:
    std::string Answer(const std::string& command, bool& answers);

    SPowerMeterConfig m_config;
    Levels m_levels;
    std::vector<std::string> m_received;
    double m_frequency = 50e6;
    unsigned m_matches = 0;
    std::mt19937 m_noise{1};
    std::vector<std::string> m_heldBack;
};

}  // namespace sim

// The plug-in: inputs "pm_connect" (CDoublePacket) and "pm" (command texts), outputs "pm_error" and "pm".
class TSimPowerMeter : public CExBasePlugin {
public:
    TSimPowerMeter();
    ~TSimPowerMeter() override;

    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Finalize() override;

    // The command lines received so far (tests).
    std::vector<std::string> Received() const;

private:
    void Offer(CBasePacket* packet, COutLinkPoint* output);
    void Flush();

    mutable std::mutex m_lock;
    std::unique_ptr<sim::CSimPowerMeter> m_meter;
    std::deque<std::pair<CBasePacket*, COutLinkPoint*>> m_pending;  // answers the queue did not take yet
    CInLinkPoint *m_pConnect = nullptr, *m_pIn = nullptr;
    COutLinkPoint *m_pError = nullptr, *m_pOut = nullptr;
    bool m_connected = false;
};
