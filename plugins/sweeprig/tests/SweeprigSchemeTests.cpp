// The device plug-in in real schemes run by the scheme controller: the simulated instrument and the
// device plug-in come from their plug-in libraries, a client module of the test asks for a sweep and
// collects what arrives.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <BasePlugin.h>
#include <DevCommand.h>
#include <DeviceIDs.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <ModulesFactory.h>
#include <Packets.h>
#include <Processor.h>
#include <RootSchemeManager.h>
#include <XmlHelpers.h>

#include "SchemeTestFactory.h"
#include <SchemeTestSupport.h>
#include "SimInstrument.h"

namespace {

using testsupport::PumpUntil;

// A client of the device plug-in: once the device's mode is announced it sets the frequency and starts
// the run given by its parameters, then keeps what comes back.
class TTestClient : public CExBasePlugin {
public:
    // Registers one command output and four inputs, and reads the run parameters from the module's
    // attributes: start, points and step fall back to 1e9, 11 and 1e8, and run falls back to 2. A
    // bandwidth of 0 means no bandwidth command is queued.
    int Register(pugi::xml_node p) override
    {
        m_out = RegisterOutLinkPoint("command", CClassSet(CDevCommand::Class()));
        m_answers = RegisterInLinkPoint("answers", CClassSet(CDevCommand::Class()));
        m_data = RegisterInLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        m_reset = RegisterInLinkPoint("reset", CClassSet(CDoublePacket::Class()));
        m_switch = RegisterInLinkPoint("switch", CClassSet(CDoublePacket::Class()));
        m_start = GetNodeDoubleValue(p, "@start", 1e9);
        m_points = GetNodeDoubleValue(p, "@points", 11);
        m_step = GetNodeDoubleValue(p, "@step", 1e8);
        m_run = static_cast<std::uint32_t>(GetNodeIntValue(p, "@run", 2));
        m_bandwidth = GetNodeDoubleValue(p, "@bandwidth", 0);
        return 0;
    }
    // Drains every input under the same lock that Read takes, so the test thread never sees
    // counters half updated. Commands queued here are sent at the end, in queue order.
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        while (m_answers->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_answers->GetPacketCopyAndRelease());
            auto* cmd = dynamic_cast<CDevCommand*>(p.get());
            if (!cmd) continue;
            auto* prm = dynamic_cast<CDevParameter*>(cmd);
            // Only the first mode announcement starts a run; m_started makes later ones count as
            // plain answers. The queue order is bandwidth (if set), then frequency, then run.
            if (prm && prm->ParameterID() == P_MODE && !m_started) {
                m_started = true;
                if (m_bandwidth > 0) {
                    auto* bw = new CDevParameter(66, 1, 4, 0, MI_SET);
                    bw->SetValue(0, m_bandwidth);
                    m_pending.push_back(bw);
                }
                auto* f = new CDevParameter(P_FREQUENCY, 3, 6, 0, MI_SET);
                f->SetValues(m_start, m_points);
                f->SetValue(2, m_step);
                m_pending.push_back(f);
                m_pending.push_back(new CDevCommand(MI_RUN, 0, 0, 0, m_run, 0));
            }
            // An MI_RUN answer with FlagA 0x80 counts as an end notice, and every MI_RESET answer
            // counts as a stop notice; every command, whatever it is, adds to answers.
            if (cmd->Command() == MI_RUN && cmd->Head()->FlagA == 0x80) ++endNotices;
            if (cmd->Command() == MI_RESET) ++stopNotices;
            ++answers;
        }
        while (m_data->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_data->GetPacketCopyAndRelease());
            if (auto* m = dynamic_cast<CDoubleMatrix*>(p.get())) {
                // points adds up rows over every matrix, including those past the 64 kept copies,
                // so the total stays exact in a continuous run while memory stays bounded.
                points += m->Rows();
                if (matrices.size() < 64) matrices.emplace_back(m->Copy());
            }
        }
        while (m_reset->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_reset->GetPacketCopyAndRelease());
            if (auto* d = dynamic_cast<CDoublePacket*>(p.get())) resets.push_back(d->Value());
        }
        while (m_switch->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_switch->GetPacketCopyAndRelease());
            if (auto* d = dynamic_cast<CDoublePacket*>(p.get())) steps.push_back(d->Value());
        }
        while (!m_pending.empty()) {
            // Stopping at a refused head means a later command is never sent ahead of an earlier
            // one, and the deque keeps ownership until TrySend takes the packet.
            if (TrySend(m_pending.front(), m_out) != 0) break;  // again at the next call
            m_pending.pop_front();
        }
        return 0;
    }
    // Deletes the commands that were never sent, because the deque owns them until they are taken,
    // and drops the kept matrices.
    int Finalize() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (CDevCommand* c : m_pending) delete c;
        m_pending.clear();
        matrices.clear();
        return 0;
    }
    // Runs f with the client's lock held and returns its result, so the test thread can read or
    // check the public fields while Process may be running on another thread.
    template <class F>
    auto Read(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(*this);
    }

    // Written only by Process; read them through Read.
    int answers = 0, endNotices = 0, stopNotices = 0;
    long points = 0;
    std::vector<std::unique_ptr<CDoubleMatrix>> matrices;
    std::vector<double> resets, steps;

private:
    std::mutex m_lock;
    COutLinkPoint* m_out = nullptr;
    CInLinkPoint *m_answers = nullptr, *m_data = nullptr, *m_reset = nullptr, *m_switch = nullptr;
    double m_start = 0, m_points = 0, m_step = 0, m_bandwidth = 0;
    std::uint32_t m_run = 0;
    bool m_started = false;
    std::deque<CDevCommand*> m_pending;
};

using CTestFactory = CFolderAndClientFactory<TTestClient>;

// Each test builds its own processor, factory and root scheme manager, and replaces the
// message-box service with a recorder so the test can check which messages the scheme showed.
struct SchemeRun : ::testing::Test {
    void SetUp() override
    {
        // Profiles written by the scheme's stop stay in the build tree.
        if (!std::getenv("SARVENA_ROOT")) setenv("SARVENA_ROOT", SWEEPRIG_TEST_ROOT, 1);
        platform::EnsureCoreApplication();
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        processor = std::make_unique<CProcessor>();
        processor->SetWaitTimeout(20);
        factory = std::make_unique<CTestFactory>(&env, processor.get(), "TTestClient");
        root = std::make_unique<CRootSchemeManager>(factory.get(), &env, processor.get());
        // These time-outs are 5000 ms, above the 2000 ms each test allows for Stop, so a stop that
        // only ends by a time-out fails the check.
        root->SetReadyFinalizeTimeout(5000);
        root->SetCloseTimeout(5000);
        root->SetStopTimeout(5000);
    }
    void TearDown() override
    {
        // The root goes first, while the processor and factory it was built from still exist. The
        // processor thread is stopped before the factory is freed.
        root.reset();
        processor->ThreadStop(5000);
        factory.reset();
        platform::SetMessageBoxService(nullptr);
    }
    // Opens the named scheme from the test scheme folder, takes the module named client as the
    // test client, and starts the scheme. A failed ASSERT only returns from this helper, which is
    // why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Open(const char* file)
    {
        ASSERT_EQ(root->Open((std::string(SWEEPRIG_TEST_SCHEMES) + "/" + file).c_str()), 0);
        IBasePluginInterface* m = nullptr;
        ASSERT_EQ(root->GetPlugin(m, "client"), 0);
        client = dynamic_cast<TTestClient*>(m);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(root->Start(false), 0);
    }
    // The scheme's stop, timed.
    long long Stop()
    {
        const auto t0 = std::chrono::steady_clock::now();
        root->Stop();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    }

    CHeadlessEnvironment env;
    std::shared_ptr<testsupport::CRecordedBoxes> boxes;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CTestFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    // Points into the scheme, so it is valid only while root holds it.
    TTestClient* client = nullptr;
};

}  // namespace

// Waits for exactly one end notice, then expects 201 points in a single four-column matrix, one
// reset packet of value 1 and no stop notice. Stop must then finish within 2000 ms with no message
// box shown.
TEST_F(SchemeRun, ScalarAnalyserSingleSweep)
{
    ASSERT_NO_FATAL_FAILURE(Open("sweep_vx3.sms"));
    ASSERT_TRUE(PumpUntil([&] { return client->Read([](TTestClient& c) { return c.endNotices; }) == 1; }, 5000));
    client->Read([](TTestClient& c) {
        EXPECT_EQ(c.points, 201);
        EXPECT_EQ(c.resets, std::vector<double>{1});
        EXPECT_EQ(c.stopNotices, 0);
        ASSERT_EQ(c.matrices.size(), 1u);
        CDoubleMatrix& m = *c.matrices[0];
        EXPECT_EQ(m.Cols(), 4);
        EXPECT_EQ(m.GetValue(0, 200), 2e9);
        // The transmission of the filter peaks at its centre (1.5 GHz, point 100).
        EXPECT_NEAR(m.GetValue(1, 100), 1e7, 1);
        EXPECT_LT(m.GetValue(1, 0), 0.2e7);
    });
    EXPECT_LT(Stop(), 2000);
    EXPECT_TRUE(boxes->Texts().empty());
}

TEST_F(SchemeRun, VectorAnalyserSwitchesPassByPass)
{
    ASSERT_NO_FATAL_FAILURE(Open("sweep_vx7_switch.sms"));
    // Continuous: forward and reverse passes of three chunks each, over and over.
    ASSERT_TRUE(PumpUntil([&] { return client->Read([](TTestClient& c) { return c.steps.size() >= 12; }); }, 5000));
    client->Read([](TTestClient& c) {
        // The first twelve steps span two forward and two reverse passes; later ones are ignored
        // because the run keeps going.
        const std::vector<double> first(c.steps.begin(), c.steps.begin() + 12);
        EXPECT_EQ(first, (std::vector<double>{0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1}));
        EXPECT_EQ(c.resets[0], 1);
        EXPECT_EQ(c.resets[3], 1);  // the first pass of the reverse step starts it too
        EXPECT_EQ(c.resets[6], 0);  // later passes do not
        ASSERT_GE(c.matrices.size(), 4u);
        EXPECT_EQ(c.matrices[0]->Cols(), 9);
        EXPECT_EQ(c.matrices[0]->Rows(), 534);
    });
    // The stop of a running continuous sweep does not wait for the sweep.
    EXPECT_LT(Stop(), 2000);
    EXPECT_TRUE(boxes->Texts().empty());
}

// The simulated device never answers. The test waits up to 5000 ms for the scheme's message box
// about it, expects the client to have received no answers, and still requires Stop to finish
// within 2000 ms.
TEST_F(SchemeRun, SilentDeviceStopsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(Open("silent_device.sms"));
    ASSERT_TRUE(PumpUntil([&] { return boxes->Has("Прибор не отвечает"); }, 5000));
    EXPECT_EQ(client->Read([](TTestClient& c) { return c.answers; }), 0);
    EXPECT_LT(Stop(), 2000);
}

TEST_F(SchemeRun, RunErrorAbortsTheSweepNotTheScheme)
{
    ASSERT_NO_FATAL_FAILURE(Open("run_error.sms"));
    // The run error ends the sweep with one reset answer and a message box, while the scheme
    // itself keeps running until Stop.
    ASSERT_TRUE(PumpUntil([&] { return client->Read([](TTestClient& c) { return c.stopNotices; }) == 1; }, 5000));
    EXPECT_TRUE(boxes->Has("Ошибка при сканировании"));
    EXPECT_EQ(client->Read([](TTestClient& c) { return c.points; }), 11);  // the first run's data only
    EXPECT_LT(Stop(), 2000);
}
