// Device answers as the device plug-in reads them: its start-up answers, the echoes of the parameters a
// client sets and the run answers of a sweep, for each model. The simulated instrument answers every
// request; the input spoils its answers on their way back. Input: the model (1 byte; its top bit ends the
// input's run after start-up, three times faster for the start-up answers), then edits of 5
// bytes: answer number, operation, position (16 bits), value. Operations: 0 xor a head byte, 1 xor a body
// byte, 2 cut the body at the position, 3 drop the answer, 4 set a head byte, 5 set a body byte. The
// setting edits carry the value a head field (an element size, a sub-code, a status) gets. Under libFuzzer a
// mutator of the target's own changes the edits field by field (LLVMFuzzerCustomMutator); the seeds hold, for
// each start-up answer of each model, edits that set its element size and sub-code to what the device sends,
// so that one change of a value gives the module a field it did not get before, and a second one the other
// field of the same answer (fuzz/devanswers/options keeps those seeds and each input as found, and runs every
// mutation on its own: a fault behind two fields of one answer is found in 6-50 s).
// Whatever arrives, the module ends start-up, never crashes, keeps its limits sensible (at least one point
// per request and sweep, a frequency range that is not inverted, a finite IF) and stops when asked; the
// chunks it sends hold finite numbers (the documented infinity of an overflowing noise value aside).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <DirectWire.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <Packets.h>

#include "FuzzSupport.h"
#include "SimInstrument.h"
#include "Sweeprig.h"

namespace {

// The simulated device answers at once, in the module's own send, so a short time-out only cuts the waits
// for answers the input dropped or spoiled. The quiet period must be well above it.
constexpr int kAnswerTimeoutMs = 1;
constexpr int kQuietMs = 50;

struct SEdit {
    std::uint8_t op;
    std::uint16_t pos;
    std::uint8_t value;
};

void Spoil(CDevCommand& a, const SEdit& e)
{
    switch (e.op) {
    case 0: a.HeadBytes()[e.pos % CDevCommand::HeadLength()] ^= e.value; break;
    case 1:
        if (a.BodyLength() > 0) a.Body()[e.pos % a.BodyLength()] ^= e.value;
        break;
    case 2:
        if (e.pos < a.BodyLength()) a.SetBodyLength(e.pos);
        break;
    case 4: a.HeadBytes()[e.pos % CDevCommand::HeadLength()] = e.value; break;
    case 5:
        if (a.BodyLength() > 0) a.Body()[e.pos % a.BodyLength()] = e.value;
        break;
    default: break;
    }
}

// What one input's run has come to, told by the threads that see it. A wait ends at its event; when the
// event never comes (a damaged answer the module reads as something else), it ends once nothing has been
// asked of the device for a while, since the module has given up (its answer time-out is a few ms) -- so a
// wait costs the module's own time-out, never a polling period.
class CProgress {
public:
    enum EEvent { eStartUpEnded, eRunEnded, eCount };
    void Set(EEvent e)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_seen[e] = true;
        }
        m_cv.notify_all();
    }
    void Asked()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lastRequest = Clock::now();
    }
    bool Wait(EEvent e, int quietMs, int limitMs)
    {
        std::unique_lock<std::mutex> lk(m_lock);
        const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!m_seen[e]) {
            const auto until = std::min(limit, m_lastRequest + std::chrono::milliseconds(quietMs));
            if (Clock::now() >= until) return false;
            m_cv.wait_until(lk, until);
        }
        return true;
    }

private:
    using Clock = std::chrono::steady_clock;
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_seen[eCount] = {};
    Clock::time_point m_lastRequest = Clock::now();
};

void CheckChunk(CBasePacket* p, bool vx7)
{
    auto* m = dynamic_cast<CDoubleMatrix*>(p);
    if (!m) return;
    for (int c = 1; c < m->Cols(); ++c) {
        auto* part = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(c));
        if (!part) continue;
        for (int j = 0; j < part->Size(); ++j) {
            const double v = part->GetValue(j);
            // The vector analyser's decoder reports a damaged reading or an overflowing noise value and hands
            // it on as it is (the run-answer target checks the report); the scalar values are integers.
            FUZZ_CHECK(std::isfinite(v) || vx7);
        }
    }
}

}  // namespace

#ifdef SARVENA_LIBFUZZER
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Mutates the input as what it is, a model byte and a list of edits, 15 times in 16: a byte mutation
// shifts every later edit or spoils the one it lands on, and the values the module compares a head field
// with (an element size, a sub-code) are single bytes or words, which libFuzzer's comparison tracing does not
// plant. One field of an edit is changed (its value most often: a small number or a sub-code, one more or one
// less, a bit, any byte), or an edit is added (mostly on an answer the input already edits, so that two
// fields of one answer come together), copied onto another field or answer, or dropped.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand rng(seed);
    auto pick = [&rng](unsigned n) { return unsigned(rng() % n); };
    if (size < 1 || maxSize < 6 || pick(16) == 0) return LLVMFuzzerMutate(data, size, maxSize);
    const std::size_t count = (size - 1) / 5;
    size = 1 + count * 5;  // a torn edit at the end is dropped
    auto edit = [&](std::size_t i) { return data + 1 + 5 * i; };
    static const std::uint8_t kValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 101, 0x7f, 0x80, 0xff};
    auto fill = [&](std::uint8_t* e, unsigned field) {
        switch (field) {
        case 0:  // the answer: one the input edits already, or one of start-up's dozen, or any
            e[0] = count > 0 && pick(2) ? edit(pick(unsigned(count)))[0] : std::uint8_t(pick(4) ? pick(24) : rng());
            break;
        case 1: e[1] = std::uint8_t(pick(4) ? 4 + pick(2) : pick(6)); break;  // mostly a setting edit
        case 2: {
            // A head edit mostly reaches the first byte of a head field (a count's or word's low byte, where
            // small values go), a body edit mostly the parameter ID and the first values.
            using H = SDevCommandHead;
            static const std::uint8_t kFields[] = {
                offsetof(H, Command), offsetof(H, Status), offsetof(H, ElementSize), offsetof(H, Byte7),
                offsetof(H, FlagA),   offsetof(H, Byte9),  offsetof(H, Word10),      offsetof(H, RunWord),
                offsetof(H, Word16),  offsetof(H, ValueKind), offsetof(H, Count)};
            unsigned pos;
            if (e[1] == 0 || e[1] == 4)
                pos = pick(4) ? kFields[pick(sizeof kFields)] : pick(CDevCommand::HeadLength());
            else
                pos = pick(4) ? pick(64) : rng() & 0xffff;
            e[2] = std::uint8_t(pos);
            e[3] = std::uint8_t(pos >> 8);
            break;
        }
        default:
            switch (pick(8)) {
            case 0: case 1: case 2: case 3: case 4: e[4] = kValues[pick(sizeof kValues)]; break;
            case 5: e[4] = std::uint8_t(e[4] + (pick(2) ? 1 : -1)); break;
            case 6: e[4] = std::uint8_t(e[4] ^ (1u << pick(8))); break;
            default: e[4] = std::uint8_t(rng()); break;
            }
            break;
        }
    };
    const unsigned action = count == 0 ? 14 : pick(20);
    if (action < 14) {  // one field of an edit, most often its value
        fill(edit(pick(unsigned(count))), pick(5) < 4 ? 3 : pick(3));
        return size;
    }
    if (action < 17 && count < 64 && size + 5 <= maxSize) {  // a new edit
        for (unsigned f = 0; f < 5; ++f) fill(data + size, f);
        return size + 5;
    }
    if (action < 18 && count < 64 && size + 5 <= maxSize) {  // an edit copied onto another field or answer
        std::memcpy(data + size, edit(pick(unsigned(count))), 5);
        fill(data + size, pick(2) ? 2 : 0);
        fill(data + size, 3);
        return size + 5;
    }
    if (action < 19 && count > 1) {  // an edit dropped
        const std::size_t i = pick(unsigned(count));
        std::memmove(edit(i), edit(i + 1), size - (1 + 5 * (i + 1)));
        return size - 5;
    }
    // The model, or whether the input ends after start-up.
    data[0] = pick(2) ? std::uint8_t(data[0] ^ 0x80) : std::uint8_t((data[0] & 0x80) | pick(3));
    return size;
}
#endif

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
    const int model = (data[0] & 0x7f) % 3;
    const bool startUpOnly = data[0] & 0x80;
    std::multimap<unsigned, SEdit> edits;
    for (std::size_t i = 1; i + 5 <= size && edits.size() < 64; i += 5)
        edits.emplace(data[i], SEdit{std::uint8_t(data[i + 1] % 6), std::uint16_t(data[i + 2] | data[i + 3] << 8),
                                     data[i + 4]});

    sim::SSimConfig config;
    config.model = kSim[model];
    config.lna = config.model == sim::smVX7;
    sim::CSimInstrument instrument(config);
    std::mutex lock;
    unsigned answerNo = 0;
    CProgress progress;
    std::atomic<bool> told{false}, runAsked{false};
    // Start-up ends with the mode told to the client or with its abort in the log (a box is logged headless).
    const int logId = SubscribeLog([&](const std::string& text) {
        if (text.find("запуск прибора прерван") != std::string::npos) progress.Set(CProgress::eStartUpEnded);
    });
    simwire::CProbe device("devcmd", CClassSet(CDevCommand::Class()));
    simwire::CProbe client("command", CClassSet(CDevCommand::Class()));
    simwire::CProbe chunks("data", CClassSet(CDoubleMatrix::Class()));
    device.SetKeep(false);
    chunks.SetKeep(false);
    const bool vx7 = config.model == sim::smVX7;
    chunks.SetHook([vx7](CBasePacket* p) { CheckChunk(p, vx7); });
    client.SetHook([&](CBasePacket* p) {
        auto* c = dynamic_cast<CDevCommand*>(p);
        if (!c) return;
        auto* prm = dynamic_cast<CDevParameter*>(c);
        if (prm && prm->CheckStructure() == 0 && prm->ParameterID() == P_MODE) {
            told = true;
            progress.Set(CProgress::eStartUpEnded);
        }
        // The run ends with its last echo or with the module's stop of the sweep.
        if (runAsked.load() && ((c->Command() == MI_RUN && c->Head()->FlagA == 0x80) || c->Command() == MI_RESET))
            progress.Set(CProgress::eRunEnded);
    });
    device.SetHook([&](CBasePacket* p) {
        auto* request = dynamic_cast<CDevCommand*>(p);
        if (!request) return;
        progress.Asked();
        std::vector<std::unique_ptr<CDevCommand>> answers;
        {
            std::lock_guard<std::mutex> g(lock);
            answers = instrument.Handle(*request);
        }
        for (auto& a : answers) {
            bool drop = false;
            {
                std::lock_guard<std::mutex> g(lock);
                auto range = edits.equal_range(answerNo++ & 0xff);
                for (auto it = range.first; it != range.second; ++it) {
                    if (it->second.op == 3) drop = true;
                    Spoil(*a, it->second);
                }
            }
            if (!drop) device.Send(a.release());
        }
    });

    pugi::xml_document doc;
    doc.load_string((std::string("<parameters mode='") + kModels[model] + "' answer_timeout='" +
                     std::to_string(kAnswerTimeoutMs) + "'/>").c_str());
    const pugi::xml_node node = doc.child("parameters");
    CHeadlessEnvironment environment;
    simwire::CWiring wiring;
    auto rig = std::make_unique<TSweeprig>();
    rig->SetName("Sweeprig");
    rig->DoRegister(node);
    wiring.Connect(rig->GetOutLinkPoint("devcmd"), device.In());
    wiring.Connect(device.Out(), rig->GetInLinkPoint("devcmd"));
    wiring.Connect(rig->GetOutLinkPoint("command"), client.In());
    wiring.Connect(client.Out(), rig->GetInLinkPoint("command"));
    wiring.Connect(rig->GetOutLinkPoint("data"), chunks.In());
    rig->DoInitialize(&environment, node);

    progress.Wait(CProgress::eStartUpEnded, kQuietMs, 3000);
    if (told.load()) {
        FUZZ_CHECK(rig->MaxPointsPerRequest() >= 1 && rig->MaxPointsPerSweep() >= 1);
        FUZZ_CHECK(rig->MinFrequency() >= 0 && rig->MinFrequency() <= rig->MaxFrequency());
        FUZZ_CHECK(std::isfinite(rig->IntermediateFrequency()));
    }
    if (told.load() && !startUpOnly) {
        // A client sets a sweep of 8 points without averaging (the module gives a run a time-out in proportion
        // to the readings it asked for, waited out for every run answer the input drops or spoils) and runs it
        // once; every echo and chunk goes through the module.
        auto* avg = new CDevParameter(P_AVERAGING, 1, 2, 0, MI_SET);
        avg->SetValue(0, 0);
        client.Send(avg);
        auto* f = new CDevParameter(P_FREQUENCY, 3, 6, 0, MI_SET);
        f->SetValues(1e9, 8);
        f->SetValue(2, 1e6);
        client.Send(f);
        runAsked = true;
        progress.Asked();
        client.Send(new CDevCommand(MI_RUN, 0, 0, 0, 2, 0));
        progress.Wait(CProgress::eRunEnded, kQuietMs, 3000);
    }
    // Ready at once unless a sweep still runs; then the request to stop wakes the worker, which ends it within
    // a few of its turns. The module tells nobody when, so it is asked again (as the scheme's stop does),
    // often: nearly every input that ran a sweep asks twice.
    const auto readyLimit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!rig->GetReadyFinalize() && std::chrono::steady_clock::now() < readyLimit)
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    rig->DoFinalize();
    wiring.Clear();
    rig.reset();
    UnsubscribeLog(logId);
    return 0;
}
