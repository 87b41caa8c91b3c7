#pragma once
// Parameter modules in real schemes: the scheme controller, the device plug-in Sweeprig from the plug-in
// folder, and the simulated instrument; the parameter module, the instrument and a probe are made in this
// process so that the tests can look into them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include <BasePlugin.h>
#include <DevCommand.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <ModulesFactory.h>
#include <Packets.h>
#include <Processor.h>
#include <RootSchemeManager.h>
#include <SchemeTestSupport.h>
#include <SimInstrumentModule.h>

#include "Presetor.h"

// Listens to a parameter module's outputs and feeds its inputs.
class TProbe : public CExBasePlugin {
public:
    int Register(pugi::xml_node) override
    {
        m_status = RegisterInLinkPoint("status", CClassSet(CStringPacket::Class()).Add(CDoublePacket::Class()));
        m_value1 = RegisterInLinkPoint("value1", CClassSet(CDoublePacket::Class()));
        m_answers = RegisterInLinkPoint("answers", CClassSet(CDevCommand::Class()));
        m_update = RegisterOutLinkPoint("update", CClassSet(CDoublePacket::Class()));
        m_interval = RegisterOutLinkPoint("interval", CClassSet(CDoublePacket::Class()));
        m_command = RegisterOutLinkPoint("command", CClassSet(CDevCommand::Class()));
        m_v1 = RegisterOutLinkPoint("v1", CClassSet(CDoublePacket::Class()));
        RegisterOutLinkPoint("v2", CClassSet(CDoublePacket::Class()));
        // As an output of a processing module: numbers, and vectors too (a wire needs one class in common).
        RegisterOutLinkPoint("mixed", CClassSet(CDoublePacket::Class()).Add(CDoubleVector::Class()).Add(CStringPacket::Class()));
        return 0;
    }
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        while (!holdStatus && m_status->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_status->GetPacketCopyAndRelease());
            if (auto* s = dynamic_cast<CStringPacket*>(p.get())) statusTexts.push_back(s->GetString());
            if (auto* d = dynamic_cast<CDoublePacket*>(p.get())) statusNumbers.push_back(d->Value());
        }
        while (m_value1->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_value1->GetPacketCopyAndRelease());
            if (auto* d = dynamic_cast<CDoublePacket*>(p.get())) values1.push_back(d->Value());
        }
        while (m_answers->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_answers->GetPacketCopyAndRelease());
            if (auto* c = dynamic_cast<CDevCommand*>(p.get())) answerCommands.push_back(c->Command());
        }
        return 0;
    }
    // Sent from the test's thread, as another module would.
    int Send(const char* output, CBasePacket* p)
    {
        COutLinkPoint* o = GetOutLinkPoint(output);
        const int r = o ? o->Send(p) : -1;
        if (r != 0) delete p;
        return r;
    }
    template <class F>
    auto Read(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(*this);
    }

    std::vector<std::string> statusTexts;
    std::vector<double> statusNumbers;
    std::vector<double> values1;
    std::vector<int> answerCommands;
    // A reader of "status" that stopped reading: its queue fills.
    std::atomic<bool> holdStatus{false};

private:
    std::mutex m_lock;
    CInLinkPoint *m_status = nullptr, *m_value1 = nullptr, *m_answers = nullptr;
    COutLinkPoint *m_update = nullptr, *m_interval = nullptr, *m_command = nullptr, *m_v1 = nullptr;
};

// The plug-in folder's classes behind the test's own: TPresetor, TSimInstrument and TProbe.
class CPresetorTestFactory : public IModulesFactory {
public:
    CPresetorTestFactory(IEnvironmentInterface* env, IProcessor* processor)
        : m_plugins(std::getenv("SARVENA_PLUGIN_DIR") ? std::getenv("SARVENA_PLUGIN_DIR") : PRESETOR_PLUGIN_DIR, env,
                    processor)
    {
    }
    std::string GetInfoString() override { return {}; }
    int Count() override { return kOwn + m_plugins.Count(); }
    std::string GetClass(int i) override
    {
        static const char* names[kOwn] = {"TPresetor", "TSimInstrument", "TProbe"};
        return i < kOwn ? names[i] : m_plugins.GetClass(i - kOwn);
    }
    std::string GetFileName(int i) override { return i < kOwn ? "test" : m_plugins.GetFileName(i - kOwn); }
    std::string GetVersion(int i) override { return i < kOwn ? "1" : m_plugins.GetVersion(i - kOwn); }
    std::string GetDescription(int i) override { return i < kOwn ? "test" : m_plugins.GetDescription(i - kOwn); }
    int CreateInstance(IBasePluginInterface*& module, int i, const char* name) override
    {
        if (i >= kOwn) return m_plugins.CreateInstance(module, i - kOwn, name);
        if (i == 0) module = new TPresetor();
        if (i == 1) module = new TSimInstrument();
        if (i == 2) module = new TProbe();
        module->SetName(name);
        return 0;
    }
    int DestroyInstance(IBasePluginInterface* module) override
    {
        if (dynamic_cast<TPresetor*>(module) || dynamic_cast<TSimInstrument*>(module) ||
            dynamic_cast<TProbe*>(module)) {
            delete module;
            return 0;
        }
        return m_plugins.DestroyInstance(module);
    }

private:
    static constexpr int kOwn = 3;
    CModulesFactory m_plugins;
};

using testsupport::CRecordedBoxes;

// Runs the GUI thread's event loop until the condition holds or the time is out.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 3000)
{
    return testsupport::PumpUntil(done, ms);
}

// The scheme: instrument, Sweeprig, one parameter module "p" and the probe.
struct SSchemeText {
    std::string simAttributes;     // extra attributes of the instrument
    std::string simParams;         // "param" children of the instrument
    std::string moduleAttributes;  // attributes of the parameter module
    std::string elements;          // its "element" children
    std::string moduleOutputs;     // extra outputs of the module
    std::string probeOutputs;      // outputs of the probe
    bool withoutLayout = false;    // the module without its packet layout ("base", "fract")
    std::string moduleName = "p";  // the parameter module's name
};

// The event log's ordinary lines while it lives.
class SchemeLog {
public:
    SchemeLog()
    {
        m_id = SubscribeLog([this](const std::string& t) {
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(t);
        });
    }
    ~SchemeLog() { UnsubscribeLog(m_id); }
    int Count(const std::string& part) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        int n = 0;
        for (const auto& l : m_lines) n += l.find(part) != std::string::npos;
        return n;
    }
    std::string All() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        std::string a;
        for (const auto& l : m_lines) a += l + "\n";
        return a;
    }

private:
    int m_id = 0;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

struct PresetorScheme : ::testing::Test {
    void SetUp() override
    {
        if (!std::getenv("SARVENA_ROOT")) setenv("SARVENA_ROOT", PRESETOR_TEST_ROOT, 1);
        platform::EnsureCoreApplication();
        boxes = std::make_shared<CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        SetEnvironment(&env);
        processor = std::make_unique<CProcessor>();
        processor->SetWaitTimeout(20);
        factory = std::make_unique<CPresetorTestFactory>(&env, processor.get());
        root = std::make_unique<CRootSchemeManager>(factory.get(), &env, processor.get());
        root->SetReadyFinalizeTimeout(5000);
        root->SetCloseTimeout(5000);
        root->SetStopTimeout(5000);
    }
    void TearDown() override
    {
        root.reset();
        processor->ThreadStop(5000);
        factory.reset();
        SetEnvironment(nullptr);
        platform::SetMessageBoxService(nullptr);
    }
    // Opens and starts the scheme; false with a failure recorded when it cannot.
    bool Start(const SSchemeText& s)
    {
        const std::string dir = std::string(PRESETOR_TEST_ROOT) + "/schemes";
        std::filesystem::create_directories(dir);
        const std::string path = dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                                 std::to_string(getpid()) + ".sms";
        std::ofstream(path) << R"(<?xml version="1.0" encoding="UTF-8"?>
<scheme name="Presetor" version="1">
  <node name="device" class="TSimInstrument">
    <parameters mode="VX3" )" << s.simAttributes << ">" << s.simParams << R"(</parameters>
    <output name="devcmd"><link node="sweeprig" linkpoint="devcmd"/></output>
  </node>
  <node name="sweeprig" class="TSweeprig">
    <parameters mode="VX3" answer_timeout="300"/>
    <output name="devcmd"><link node="device" linkpoint="devcmd"/></output>
    <output name="command"><link node=")" << s.moduleName << R"(" linkpoint="command"/><link node="probe" linkpoint="answers"/></output>
  </node>
  <node name=")" << s.moduleName << R"(" class="TPresetor">
    <parameters )" << (s.withoutLayout ? "" : R"(base="8" fract="2" )") << s.moduleAttributes << ">" << s.elements << R"(</parameters>
    <output name="command"><link node="sweeprig" linkpoint="command"/></output>
    <output name="status"><link node="probe" linkpoint="status"/></output>
    <output name="value1"><link node="probe" linkpoint="value1"/></output>)"
                            << s.moduleOutputs << R"(
  </node>
  <node name="probe" class="TProbe">)"
                            << s.probeOutputs << R"(
    <output name="command"><link node="sweeprig" linkpoint="command"/></output>
  </node>
</scheme>
)";
        EXPECT_EQ(root->Open(path.c_str()), 0);
        IBasePluginInterface* m = nullptr;
        if (root->GetPlugin(m, s.moduleName.c_str()) != 0) return false;
        module = dynamic_cast<TPresetor*>(m);
        if (root->GetPlugin(m, "probe") != 0) return false;
        probe = dynamic_cast<TProbe*>(m);
        if (root->GetPlugin(m, "device") != 0) return false;
        device = dynamic_cast<TSimInstrument*>(m);
        if (!module || !probe || !device) return false;
        EXPECT_EQ(root->Start(false), 0);
        // Sweeprig tells its clients the device mode once the instrument is up: the module is connected.
        return PumpUntil([&] { return module->Connected(); });
    }
    std::vector<std::string> Transcript()
    {
        return device->WithInstrument([](sim::CSimInstrument& i) { return i.Transcript(); });
    }
    int CountRequests(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& t : Transcript())
            if (t.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }

    CHeadlessEnvironment env;
    std::shared_ptr<CRecordedBoxes> boxes;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CPresetorTestFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TPresetor* module = nullptr;
    TProbe* probe = nullptr;
    TSimInstrument* device = nullptr;
};
