// Client command sequences into the device plug-in, with the simulated instrument answering every request
// as it should: runs of every word (modes, head bits, a new run, counts), stops, state queries, linear sweeps of
// one point up (steps of both signs and zero), fixed frequencies, averaging and the RF switch, sent at once
// or with short pauses between them, so that they come between, during and after sweeps. Input: the model
// (1 byte), then steps of 3 bytes: operation, two arguments.
// Whatever comes: no crash; every piece lies within its sweep and (scalar models) holds finite numbers; every
// piece belongs to a run whose echo the client has had, and none to a run a stop has named; the module is
// ready to stop within its bound.
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <DirectWire.h>
#include <Environment.h>
#include <Packets.h>

#include "FuzzSupport.h"
#include "SimInstrument.h"
#include "Sweeprig.h"

namespace {

constexpr int kAnswerTimeoutMs = 50;
constexpr std::size_t kMaxSteps = 24;
constexpr int kMaxPauseMs = 8;

CDevParameter* Parameter(int id, std::initializer_list<double> values, int flagA = 0)
{
    auto* p = new CDevParameter(id, int(values.size()), id == P_FREQUENCY ? 6 : 2, 0, MI_SET);
    int i = 0;
    for (double v : values) p->SetValue(i++, v);
    p->Head()->FlagA = std::uint8_t(flagA);
    return p;
}

// What the client has seen, in the order the module sent it (the probes hear it in the module's thread).
struct SSeen {
    std::mutex lock;
    std::set<std::uint16_t> echoed;   // runs whose echo came
    std::set<std::uint16_t> stopped;  // runs a stop's echo named
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::ScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    static const char* const kModels[] = {"VX3", "VX7", "SQ5"};
    static const sim::ESimModel kSim[] = {sim::smVX3, sim::smVX7, sim::smSQ5};
    const int model = data[0] % 3;
    sim::SSimConfig config;
    config.model = kSim[model];
    config.lna = config.model == sim::smVX7;
    config.maxPointsRequest = 16;  // sweeps of a few dozen points come in several pieces
    sim::CSimInstrument instrument(config);
    std::mutex deviceLock;
    std::atomic<bool> told{false};
    SSeen seen;
    const bool vx7 = config.model == sim::smVX7;

    simwire::CProbe device("devcmd", CClassSet(CDevCommand::Class()));
    simwire::CProbe client("command", CClassSet(CDevCommand::Class()));
    simwire::CProbe chunks("data", CClassSet(CDoubleMatrix::Class()));
    simwire::CProbe runs("data_run", CClassSet(CDoublePacket::Class()));
    for (simwire::CProbe* p : {&device, &client, &chunks, &runs}) p->SetKeep(false);
    device.SetHook([&](CBasePacket* p) {
        auto* request = dynamic_cast<CDevCommand*>(p);
        if (!request) return;
        std::vector<std::unique_ptr<CDevCommand>> answers;
        {
            std::lock_guard<std::mutex> g(deviceLock);
            answers = instrument.Handle(*request);
        }
        for (auto& a : answers) device.Send(a.release());
    });
    client.SetHook([&](CBasePacket* p) {
        auto* c = dynamic_cast<CDevCommand*>(p);
        if (!c) return;
        if (auto* prm = dynamic_cast<CDevParameter*>(c); prm && prm->CheckStructure() == 0 && prm->ParameterID() == P_MODE)
            told = true;
        std::lock_guard<std::mutex> g(seen.lock);
        if (c->Command() == MI_RUN && c->Head()->FlagA != 0x80 && c->Head()->Reserved != 0)
            seen.echoed.insert(c->Head()->Reserved);
        if (c->Command() == MI_RESET && c->Head()->Reserved != 0) seen.stopped.insert(c->Head()->Reserved);
    });
    chunks.SetHook([vx7](CBasePacket* p) {
        auto* m = dynamic_cast<CDoubleMatrix*>(p);
        if (!m) return;
        for (int c = 0; c < m->Cols(); ++c) {
            auto* part = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(c));
            if (!part) continue;
            FUZZ_CHECK(part->Offset() >= 0 && part->Size() >= 1 && part->Offset() + part->Size() <= part->FullSize());
            if (c == 0 || vx7) continue;
            for (int j = 0; j < part->Size(); ++j) FUZZ_CHECK(std::isfinite(part->GetValue(j)));
        }
    });
    runs.SetHook([&](CBasePacket* p) {
        auto* d = dynamic_cast<CDoublePacket*>(p);
        if (!d) return;
        const auto run = static_cast<std::uint16_t>(static_cast<std::uint32_t>(d->GetValue()));
        std::lock_guard<std::mutex> g(seen.lock);
        FUZZ_CHECK(seen.echoed.count(run) == 1);
        FUZZ_CHECK(seen.stopped.count(run) == 0);
    });

    pugi::xml_document doc;
    doc.load_string((std::string("<parameters mode='") + kModels[model] + "' answer_timeout='" +
                     std::to_string(kAnswerTimeoutMs) + "' switch='" + std::to_string(data[0] / 3 % 2) + "'/>")
                        .c_str());
    const pugi::xml_node node = doc.child("parameters");
    CHeadlessEnvironment environment;
    simwire::CWiring wiring;
    auto rig = std::make_unique<TSweeprig>();
    rig->SetName("Sweeprig");
    rig->DoRegister(node);
    wiring.Connect(rig->GetOutLinkPoint("devcmd"), device.In());
    wiring.Connect(device.Out(), rig->GetInLinkPoint("devcmd"));
    wiring.Connect(rig->GetOutLinkPoint("command"), client.In());
    wiring.Connect(client.Out(), rig->GetInLinkPoint("command"), 64);
    wiring.Connect(rig->GetOutLinkPoint("data"), chunks.In());
    wiring.Connect(rig->GetOutLinkPoint("data_run"), runs.In());
    rig->DoInitialize(&environment, node);

    const auto startLimit = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!told.load() && std::chrono::steady_clock::now() < startLimit)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    FUZZ_CHECK(told.load());
    for (std::size_t i = 1, n = 0; i + 3 <= size && n < kMaxSteps; i += 3, ++n) {
        const std::uint8_t op = data[i] % 8, a = data[i + 1], b = data[i + 2];
        switch (op) {
        case 0: {
            // Mode bits and head bits from a; the new-run bit and a count of 0 to 7 from b.
            const std::uint32_t word = a | (b & 1u ? std::uint32_t(RUN_NEW) : 0u) | std::uint32_t((b >> 1) & 7) << 10;
            client.Send(new CDevCommand(MI_RUN, 0, 0, 0, word, 0));
            break;
        }
        case 1: client.Send(new CDevCommand(MI_RESET)); break;
        case 2: client.Send(new CDevCommand(MI_STATE)); break;
        case 3: client.Send(Parameter(P_FREQUENCY, {1e9, double(1 + a % 48), (double(b) - 128) * 1e5})); break;
        case 4: client.Send(Parameter(P_FREQUENCY, {1e9 + a * 1e6})); break;
        case 5: client.Send(Parameter(P_AVERAGING, {double(a % 4)})); break;
        case 6: client.Send(Parameter(12, {double(a & 1)}, 1)); break;
        default: std::this_thread::sleep_for(std::chrono::milliseconds(a % (kMaxPauseMs + 1))); break;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The scheme's stop: the module must be ready within its bound whatever it was doing.
    const auto readyLimit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!rig->GetReadyFinalize() && std::chrono::steady_clock::now() < readyLimit)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    FUZZ_CHECK(rig->GetReadyFinalize());
    rig->DoFinalize();
    wiring.Clear();
    rig.reset();
    return 0;
}
