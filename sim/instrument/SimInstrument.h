#pragma once
// The simulated instrument behind the device plug-in's driver link: it answers every request with exactly
// one answer, in order, as the analyser or the generator would, and measures a device under test through
// an error model. Faults can be injected per request.
#include "ReflectionsDut.h"
#include <complex>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "SimConnection.h"
#include "SimParameterTable.h"

class CDevCommand;
class CDevParameter;

namespace sim {

using cplx = std::complex<double>;

enum ESimModel { smVX3, smVX7, smSQ5 };

// What a fault does to the answer of the request it matches.
enum EFaultKind {
    fkStatus,             // the answer carries `status`
    fkTrailer,            // a run answer ends with the trailer `status`
    fkShortBody,          // the body is cut to half its length
    fkEmptyBody,          // the body is empty
    fkSilence,            // no answer at all
    fkUnsolicitedBefore,  // a device message comes before the answer
    fkUnsolicitedAfter,   // a device message comes after the answer
    fkHugeExponent,       // noise values with an exponent beyond 10^300
    fkCommand,            // the answer comes back with the command code `status`
};

struct SFaultRule {
    int command = -1;    // request command code to match; -1 any
    int parameter = -1;  // parameter ID to match; -1 any
    unsigned after = 0;  // matching requests let through before the fault applies
    int count = 1;       // requests that get the fault; -1 every one
    EFaultKind kind = fkStatus;
    int status = 0;
};

// The two-port device under test, S-parameters as a function of frequency.
struct SDeviceUnderTest {
    std::string kind = "filter";  // thru, open, short, load, filter, attenuator, file, reflections
    double f0 = 1e9;              // filter: centre frequency, Hz
    double q = 5;                 // filter: loaded quality factor
    double lossDb = 6;            // attenuator
    double noiseFigureDb = 3;     // noise figure shown by the noise step
    std::string file;             // Touchstone file for "file"
    std::vector<SReflection> reflections;  // "reflections" (ReflectionsDut.h)
    // Rows: frequency in Hz, then S11, S21, S12, S22 as (re, im) pairs (1-port files fill S11 only).
    std::vector<std::vector<double>> table;

    // S11, S21, S12, S22 at f.
    void SParameters(double f, cplx s[4]) const;
    // Loads the Touchstone file into the table; false with a message on failure.
    bool Load(std::string* error);
};

// Error terms of each port of the simulated analyser (the same for both ports).
struct SErrorModel {
    cplx ed{0, 0};  // directivity
    cplx es{0, 0};  // source match
    cplx er{1, 0};  // reflection tracking
    cplx et{1, 0};  // transmission tracking
    cplx el{0, 0};  // load match
    // Measured S11m, S21m (forward) and S22m, S12m (reverse) of the device under test.
    void Measure(const cplx s[4], cplx& s11m, cplx& s21m, cplx& s12m, cplx& s22m) const;
};

struct SSimConfig {
    ESimModel model = smVX3;
    std::int64_t fmin = 10000000;
    std::int64_t fmax = 8000000000LL;
    std::uint32_t maxPointsRequest = 5001;
    std::uint32_t maxPointsSweep = 100001;
    double intermediateFrequency = 1e6;
    bool lna = true;
    bool powerList = true;
    bool refuseProbe = false;        // the frequency answer sent back with -32768 is refused
    int refuseMode = 0;              // 0 none, 1 the first P_MODE value (-32765), 2 every P_MODE value
    int runElementSize = 4;          // bytes of a scalar value of VX3
    int noiseElementSize = 12;       // bytes of a noise value of VX7
    double timePerPoint = 0;         // seconds per measured point
    cplx ifAmplifierGain{1.05, 0.02};  // error of the IF amplifier, measured by parameter 75
    double ifAmplifierThreshold = 0.1;  // readings below it pass the IF amplifier when it is on
    SDeviceUnderTest dut;
    SErrorModel errors;
    // Error terms of port 2 (its directivity, source match and reflection tracking, and the transmission
    // tracking and load match of the reverse direction); without them port 2 has the terms of port 1.
    SErrorModel errorsPort2;
    bool port2Errors = false;
    // Kit whose standards can be connected instead of the device under test (input "connect").
    std::string kit;
    std::vector<SFaultRule> faults;
    // Parameters kept with limits (the "param" children); 102, the reference impedance, is always there.
    std::vector<SSimParameter> parameters;
    double impedance = 50;
    // VX7 absolute levels. Each port's output is the level it is set to (parameters 79 and 76) plus a known
    // flatness error of amplitude flatness[port] dB (see FlatnessError). With absoluteReceivers the receiver
    // readings are wave amplitudes (sqrt(mW)) of that output, each with its gain error (dB, A1 B1 A2 B2).
    double flatness[2] = {0.8, 0.5};
    bool absoluteReceivers = false;
    double receiverGainDb[4] = {0.5, -0.7, 0.3, -0.4};

    // Reads the attributes of a scheme node's parameters (see the README of sim/); false with a message
    // for a value that cannot be used.
    static bool FromXml(pugi::xml_node node, SSimConfig& config, std::string* error);
};

class CSimInstrument {
public:
    explicit CSimInstrument(SSimConfig config);
    ~CSimInstrument();

    // The answers to one request, in the order the device sends them.
    std::vector<std::unique_ptr<CDevCommand>> Handle(const CDevCommand& request);
    // How long the device works on the request before it answers (seconds).
    double AnswerDelay(const CDevCommand& request) const;

    // The recent requests as lines of text, oldest first: at least the last kTranscriptWindow of them, so that
    // a scheme sweeping for hours does not grow without bound.
    static constexpr std::size_t kTranscriptWindow = 4096;
    const std::vector<std::string>& Transcript() const { return m_transcript; }
    void ClearTranscript() { m_transcript.clear(); }
    static std::string Describe(const CDevCommand& cmd);

    const SSimConfig& Config() const { return m_config; }
    SSimConfig& MutableConfig() { return m_config; }
    int Mode() const { return m_mode; }
    bool IFAmplifiersOn() const { return m_ifAmplifiers; }
    // Points the next run answers with, and the frequency of point j of it.
    std::uint32_t RunPoints() const;
    double RunFrequency(std::uint32_t j) const;
    // The readings of the vector analyser at f for the current path: A1, B1, A2, B2.
    void Receivers(double f, bool reverse, cplx out[4]) const;
    // The scalar analyser's values at f: transmission, reflection, reference (power ratios).
    void Scalars(double f, double out[3]) const;

    // The level (dBm) port 0 or 1 puts out at f as the device is set now: the set power minus the port's
    // level value, plus the flatness error, while the RF output is on and the port drives (in P_MODE 16 the
    // port named by parameter 70); kNoOutput otherwise.
    // whenDriving: what the port puts out whenever it drives, whichever port drives now.
    static constexpr double kNoOutput = -150;
    double OutputLevel(int port, double f, bool whenDriving = false) const;
    // The output error the device adds at f (dB).
    double FlatnessError(int port, double f) const;

    // What is connected to the ports (see SimConnection.h); false with a message.
    bool Connect(const std::string& text, std::string* error);
    const CSimConnection& Connection() const { return *m_connection; }

    // A device message that nobody asked for.
    static std::unique_ptr<CDevCommand> MakeDeviceMessage();

private:
    std::unique_ptr<CDevCommand> Answer(const CDevCommand& request);
    std::unique_ptr<CDevCommand> AnswerParameter(const CDevParameter& request);
    std::unique_ptr<CDevCommand> AnswerRun(const CDevCommand& request, bool hugeExponent);
    const SFaultRule* MatchFault(const CDevCommand& request);

    SSimConfig m_config;
    std::unique_ptr<CSimConnection> m_connection;
    std::vector<std::string> m_transcript;
    std::vector<unsigned> m_faultHits;
    std::map<int, std::vector<double>> m_stored;  // last values set per parameter
    CSimParameterTable m_table;
    int m_mode = 0;
    int m_path = 1;
    bool m_ifAmplifiers = false;
    bool m_modeRefused = false;
    // The chunk the next run measures.
    bool m_list = false;
    std::vector<double> m_frequencies;  // list chunk
    double m_start = 0, m_step = 0, m_last = 0;
    std::uint32_t m_points = 1;
    // RF output as set by parameter 79 (power and level value per port) and the power lists of 76.
    bool m_rfOn = false;
    double m_power[2] = {0, 0};
    double m_level[2] = {0, 0};
    std::vector<double> m_powerList[2];
    // Level of the port that drives point j of the next run (the list's value when there is one).
    double PointLevel(int port, std::uint32_t j) const;
};

}  // namespace sim
