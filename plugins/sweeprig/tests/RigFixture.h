/*
 * Wires a TSweeprig plug-in directly to a simulated instrument, and optionally a simulated
 * generator, with probes on every client link, so tests can send client commands and wait for what
 * comes back. CRig's constructor installs a recording message-box service, builds the plug-in's
 * parameters node, registers the modules and connects their links. It then initializes the device
 * and generator before the rig. Stop finalizes each module once, and the destructor also removes
 * the box service. CBoxRecorder and CLogRecorder guard their records with their own mutexes,
 * because lines and boxes can arrive from another thread while a test reads them.
 */
#pragma once
// The device plug-in wired straight to the simulated instrument and to probes that stand in for its
// clients, with message boxes and the log recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <DevCommand.h>
#include <DeviceIDs.h>
#include <DirectWire.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <Packets.h>

#include "SimGenerator.h"
#include "SimInstrumentModule.h"
#include "Sweeprig.h"

namespace rigtest {

struct SBox {
    std::string text, caption;
    unsigned flags;
};

// Records every box instead of showing it. Show always returns the default-button answer; only
// ShowAsyncAnswered lets a set answer override it.
class CBoxRecorder : public platform::IMessageBoxService {
public:
    int Show(const std::string& text, const std::string& caption, unsigned flags) override
    {
        Add(text, caption, flags);
        return platform::DefaultMessageBoxAnswer(flags);
    }
    void ShowAsync(const std::string& text, const std::string& caption, unsigned flags) override
    {
        Add(text, caption, flags);
    }
    void ShowAsyncAnswered(const std::string& text, const std::string& caption, unsigned flags,
                           std::function<void(int)> answered) override
    {
        Add(text, caption, flags);
        // The callback runs inside this call, before ShowAsyncAnswered returns, and gets the
        // answer only when answer is non-zero.
        if (answered) answered(answer ? answer : platform::DefaultMessageBoxAnswer(flags));
    }
    // Read without the lock, so it should be set before the service is installed, as CRig's
    // constructor does.
    int answer = 0;  // the user's answer to questions; 0: the default button
    std::vector<SBox> Boxes() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Returns a copy, so callers can iterate while other threads keep adding boxes.
        return m_boxes;
    }
    bool Has(const std::string& part) const
    {
        // A match in either the text or the caption counts.
        for (const auto& b : Boxes())
            if (b.text.find(part) != std::string::npos || b.caption.find(part) != std::string::npos) return true;
        return false;
    }

private:
    void Add(const std::string& text, const std::string& caption, unsigned flags)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_boxes.push_back({text, caption, flags});
    }
    mutable std::mutex m_lock;
    std::vector<SBox> m_boxes;
};

// Collects log lines only between construction and destruction, so it must outlive the code whose
// log the test checks.
class CLogRecorder {
public:
    CLogRecorder()
    {
        // The subscriber may be called from the module's thread, hence the lock.
        m_id = SubscribeLog([this](const std::string& t) {
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(t);
        });
    }
    ~CLogRecorder() { UnsubscribeLog(m_id); }
    bool Has(const std::string& part) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& l : m_lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    int Count(const std::string& part) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        int n = 0;
        // Counts lines rather than occurrences: a line that holds part twice adds one.
        for (const auto& l : m_lines) n += l.find(part) != std::string::npos;
        return n;
    }

private:
    int m_id = 0;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Polls every millisecond. The condition is checked before the deadline, so even a zero timeout
// reports true for a condition that already holds.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Builds a parameter holding values.size() values, taking the same constructor arguments that
// StartUp uses, e.g. Prm(P_FREQUENCY, {a, b, c}) gives a three-value MI_SET parameter.
inline CDevParameter* Prm(int id, std::vector<double> values, int command = MI_SET, int base = 6, int kind = 0)
{
    auto* p = new CDevParameter(id, static_cast<int>(values.size()), base, kind, command);
    for (std::size_t i = 0; i < values.size(); ++i) p->SetValue(static_cast<int>(i), values[i]);
    return p;
}

inline CDevCommand* RunCmd(std::uint32_t word)
{
    return new CDevCommand(MI_RUN, 0, 0, 0, word, 0);
}

struct SRigOptions {
    std::string rigAttributes;  // extra attributes of the device plug-in's node
    // Only when true is the "active" probe connected to the rig's "active" input; otherwise that
    // input is left unconnected.
    bool wireActive = false;
    bool generator = false;
    // Copied into the box recorder before the recorder is installed.
    int boxAnswer = 0;  // the user's answer to questions; 0: the default button
};

class CRig {
public:
    CRig(const std::string& model, sim::SSimConfig config, SRigOptions options = {})
        : client("client", CClassSet(CDevCommand::Class())),
          data("data", CClassSet(CDoubleMatrix::Class())),
          dataReset("data_reset", CClassSet(CDoublePacket::Class())),
          stepSwitch("switch", CClassSet(CDoublePacket::Class())),
          dataRun("data_run", CClassSet(CDoublePacket::Class())),
          comCmd("com_cmd", CClassSet(CDevCommand::Class())),
          resetIn("reset", CClassSet(CDoublePacket::Class())),
          active("active", CClassSet(CDoublePacket::Class()))
    {
        m_boxes = std::make_shared<CBoxRecorder>();
        m_boxes->answer = options.boxAnswer;
        platform::SetMessageBoxService(m_boxes);
        // rigAttributes is pasted raw inside the tag, so it must be well-formed attribute text,
        // e.g. " extra='1'".
        const std::string xml = "<parameters mode='" + model + "' answer_timeout='300' " + options.rigAttributes + "/>";
        m_doc.load_string(xml.c_str());
        rig = std::make_unique<TSweeprig>();
        dev = std::make_unique<TSimInstrument>();
        rig->SetName("Sweeprig");
        dev->SetName("Device");
        pugi::xml_node node = m_doc.child("parameters");
        rig->DoRegister(node);
        dev->DoRegister(pugi::xml_node());
        dev->SetConfig(config);
        // The devcmd link runs both ways, so the rig's requests and the instrument's answers
        // travel over the direct wiring.
        wiring.Connect(rig->GetOutLinkPoint("devcmd"), dev->GetInLinkPoint("devcmd"));
        wiring.Connect(dev->GetOutLinkPoint("devcmd"), rig->GetInLinkPoint("devcmd"));
        wiring.Connect(rig->GetOutLinkPoint("command"), client.In());
        wiring.Connect(client.Out(), rig->GetInLinkPoint("command"));
        wiring.Connect(rig->GetOutLinkPoint("data"), data.In());
        wiring.Connect(rig->GetOutLinkPoint("data_reset"), dataReset.In());
        wiring.Connect(rig->GetOutLinkPoint("switch"), stepSwitch.In());
        wiring.Connect(rig->GetOutLinkPoint("data_run"), dataRun.In());
        wiring.Connect(comCmd.Out(), rig->GetInLinkPoint("com_cmd"));
        wiring.Connect(resetIn.Out(), rig->GetInLinkPoint("reset"));
        if (options.wireActive) wiring.Connect(active.Out(), rig->GetInLinkPoint("active"));
        if (options.generator) {
            gen = std::make_unique<TSimGenerator>();
            gen->SetName("Generator");
            gen->DoRegister(pugi::xml_node());
            wiring.Connect(rig->GetOutLinkPoint("gen_cmd"), gen->GetInLinkPoint("gen_cmd"));
            wiring.Connect(gen->GetOutLinkPoint("gen_cmd"), rig->GetInLinkPoint("gen_cmd"));
        }
        // The device and generator are initialized before the rig, whose initialization receives
        // the parameters node.
        dev->DoInitialize(&m_env, pugi::xml_node());
        if (gen) gen->DoInitialize(&m_env, pugi::xml_node());
        rig->DoInitialize(&m_env, node);
    }
    ~CRig()
    {
        Stop();
        platform::SetMessageBoxService(nullptr);
    }
    // As the scheme's stop does: wait for the module to be ready, then finalise. Returns the time taken.
    std::chrono::milliseconds Stop()
    {
        const auto t0 = std::chrono::steady_clock::now();
        // m_stopped makes Stop run once, so calling Stop and then the destructor finalizes only
        // once.
        if (!m_stopped) {
            m_stopped = true;
            // The result is ignored: finalization goes ahead even if the rig never reports ready
            // within 5 s.
            WaitUntil([&] { return rig->GetReadyFinalize(); }, 5000);
            rig->DoFinalize();
            if (gen) gen->DoFinalize();
            dev->DoFinalize();
            wiring.Clear();
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    }

    // The scheme's stop and a new start of the device plug-in alone (the instrument keeps running).
    void RestartRig()
    {
        // Only the rig is finalized and re-initialized, with the same parameters node; the
        // instrument and wiring stay as they are.
        WaitUntil([&] { return rig->GetReadyFinalize(); }, 5000);
        rig->DoFinalize();
        rig->DoInitialize(&m_env, m_doc.child("parameters"));
    }
    void Send(CDevCommand* cmd) { client.Send(cmd); }
    // The client's copy of every packet that came back on "command".
    std::vector<CDevCommand*> ClientPackets() const { return client.PacketsOf<CDevCommand>(); }
    bool WaitClient(const std::function<bool(CDevCommand*)>& pred, unsigned ms = 3000)
    {
        // Packets that are not CDevCommand never match.
        return client.WaitFor([&](CBasePacket* p) {
            auto* c = dynamic_cast<CDevCommand*>(p);
            return c && pred(c);
        },
                              ms);
    }
    // Start-up is over when the clients are told the mode.
    bool WaitStartUp(unsigned ms = 3000)
    {
        // StartUp sends P_MODE only as its last step, after every earlier step succeeded, so this
        // times out when start-up fails.
        return WaitClient([](CDevCommand* c) {
            auto* p = dynamic_cast<CDevParameter*>(c);
            return p && p->ParameterID() == P_MODE;
        },
                          ms);
    }
    bool WaitEndOfSweep(unsigned ms = 3000)
    {
        return WaitClient([](CDevCommand* c) { return c->Command() == MI_RUN && c->Head()->FlagA == 0x80; }, ms);
    }
    bool WaitStopNotice(unsigned ms = 3000)
    {
        return WaitClient([](CDevCommand* c) { return c->Command() == MI_RESET && c->Head()->RunWord == 0; }, ms);
    }
    std::vector<std::string> Transcript()
    {
        // Reads the simulated instrument's transcript through WithInstrument rather than directly.
        return dev->WithInstrument([](sim::CSimInstrument& i) { return i.Transcript(); });
    }
    std::vector<CDoubleMatrix*> Matrices() const { return data.PacketsOf<CDoubleMatrix>(); }
    std::vector<double> Values(const simwire::CProbe& probe) const
    {
        std::vector<double> v;
        for (auto* p : probe.PacketsOf<CDoublePacket>()) v.push_back(p->Value());
        return v;
    }
    // (offset, size) of every data chunk received.
    std::vector<std::pair<int, int>> Chunks() const
    {
        std::vector<std::pair<int, int>> c;
        for (CDoubleMatrix* m : Matrices()) {
            // A matrix whose first column is not a vector part is reported as (-1, -1).
            auto* part = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(0));
            c.emplace_back(part ? part->Offset() : -1, part ? part->Size() : -1);
        }
        return c;
    }
    CBoxRecorder& Boxes() { return *m_boxes; }

    simwire::CProbe client, data, dataReset, stepSwitch, dataRun, comCmd, resetIn, active;
    std::unique_ptr<TSweeprig> rig;
    std::unique_ptr<TSimInstrument> dev;
    std::unique_ptr<TSimGenerator> gen;
    simwire::CWiring wiring;

private:
    pugi::xml_document m_doc;
    CHeadlessEnvironment m_env;
    std::shared_ptr<CBoxRecorder> m_boxes;
    bool m_stopped = false;
};

inline sim::SSimConfig Config(sim::ESimModel model)
{
    sim::SSimConfig c;
    c.model = model;
    // The LNA option is enabled only for the smVX7 model.
    c.lna = model == sim::smVX7;
    return c;
}

}  // namespace rigtest
