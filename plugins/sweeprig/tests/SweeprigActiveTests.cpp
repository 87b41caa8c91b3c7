// The device plug-in's "active" input in a real scheme: its packets are handed to the module in the GUI
// thread, so the instrument stays untouched until the test's own thread (the GUI thread) runs its event
// loop, and a delivery still posted when the scheme stops is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <BasePlugin.h>
#include <DevCommand.h>
#include <DeviceIDs.h>
#include <Environment.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <ModulesFactory.h>
#include <Packets.h>
#include <Processor.h>
#include <RootSchemeManager.h>

#include "SchemeTestFactory.h"
#include <SchemeTestSupport.h>

namespace {

using testsupport::PumpUntil;

// A client that starts a single sweep once the device's mode is announced, and offers the test an
// output wired to the device plug-in's "active" input.
class TActiveClient : public CExBasePlugin {
public:
    int Register(pugi::xml_node) override
    {
        m_out = RegisterOutLinkPoint("command", CClassSet(CDevCommand::Class()));
        m_active = RegisterOutLinkPoint("active", CClassSet(CDoublePacket::Class()));
        m_answers = RegisterInLinkPoint("answers", CClassSet(CDevCommand::Class()));
        m_data = RegisterInLinkPoint("data", CClassSet(CDoubleMatrix::Class()));
        return 0;
    }
    int Process() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        while (m_answers->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_answers->GetPacketCopyAndRelease());
            auto* cmd = dynamic_cast<CDevCommand*>(p.get());
            if (!cmd) continue;
            auto* prm = dynamic_cast<CDevParameter*>(cmd);
            if (prm && prm->ParameterID() == P_MODE && !m_started) {
                m_started = true;
                auto* f = new CDevParameter(P_FREQUENCY, 3, 6, 0, MI_SET);
                f->SetValues(1e9, 11);
                f->SetValue(2, 1e8);
                m_pending.push_back(f);
                m_pending.push_back(new CDevCommand(MI_RUN, 0, 0, 0, 2, 0));
            }
            if (cmd->Command() == MI_RUN && cmd->Head()->FlagA == 0x80) ++endNotices;
            ++answers;
        }
        while (m_data->GetPacketReady()) {
            std::unique_ptr<CBasePacket> p(m_data->GetPacketCopyAndRelease());
            if (auto* m = dynamic_cast<CDoubleMatrix*>(p.get())) matrices.emplace_back(m->Copy());
        }
        while (!m_pending.empty()) {
            if (TrySend(m_pending.front(), m_out) != 0) break;  // again at the next call
            m_pending.pop_front();
        }
        return 0;
    }
    int Finalize() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (CDevCommand* c : m_pending) delete c;
        m_pending.clear();
        matrices.clear();
        return 0;
    }
    // Sent from the test's thread, as a control of the GUI would.
    int SendActive(double value)
    {
        auto* p = new CDoublePacket(value);
        const int r = m_active->Send(p);
        if (r != 0) delete p;
        return r;
    }
    template <class F>
    auto Read(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(*this);
    }

    int answers = 0, endNotices = 0;
    std::vector<std::unique_ptr<CDoubleMatrix>> matrices;

private:
    std::mutex m_lock;
    COutLinkPoint *m_out = nullptr, *m_active = nullptr;
    CInLinkPoint *m_answers = nullptr, *m_data = nullptr;
    bool m_started = false;
    std::deque<CDevCommand*> m_pending;
};

using CActiveFactory = CFolderAndClientFactory<TActiveClient>;

// The scheme's processor, watched: which thread posts a delivery to the GUI thread, and how often the GUI
// thread, having handed a delivery to the module, asks for the module's processing (the other requests
// for it come from the threads that free its queues).
class CWatchedProcessor : public CProcessor {
public:
    explicit CWatchedProcessor(std::thread::id gui) : m_gui(gui) {}
    void AddNotification(ISubscriber* subscriber) override { CProcessor::AddNotification(subscriber); }
    void AddNotification(IBasePluginInterface* module) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (module == watched && std::this_thread::get_id() == m_gui) ++servedInGui;
        }
        CProcessor::AddNotification(module);
    }
    // Waits for the n-th post to the GUI thread; false on time-out.
    bool WaitPosts(std::size_t n, int ms)
    {
        std::unique_lock<std::mutex> l(m_lock);
        return m_posted.wait_for(l, std::chrono::milliseconds(ms), [&] { return postedFrom.size() >= n; });
    }
    template <class F>
    auto Read(F f)
    {
        std::lock_guard<std::mutex> g(m_lock);
        return f(*this);
    }

    IBasePluginInterface* watched = nullptr;
    std::vector<std::thread::id> postedFrom;
    int servedInGui = 0;

protected:
    bool PostToGui(unsigned message, uintptr_t wParam, intptr_t lParam) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            postedFrom.push_back(std::this_thread::get_id());
        }
        m_posted.notify_all();
        return CProcessor::PostToGui(message, wParam, lParam);
    }

private:
    const std::thread::id m_gui;
    std::mutex m_lock;
    std::condition_variable m_posted;
};

struct ActiveScheme : ::testing::Test {
    void SetUp() override
    {
        if (!std::getenv("SARVENA_ROOT")) setenv("SARVENA_ROOT", SWEEPRIG_TEST_ROOT, 1);
        platform::EnsureCoreApplication();
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        processor = std::make_unique<CWatchedProcessor>(std::this_thread::get_id());
        processor->SetWaitTimeout(20);
        factory = std::make_unique<CActiveFactory>(&env, processor.get(), "TActiveClient");
        root = std::make_unique<CRootSchemeManager>(factory.get(), &env, processor.get());
        root->SetReadyFinalizeTimeout(5000);
        root->SetCloseTimeout(5000);
        root->SetStopTimeout(5000);
        ASSERT_EQ(root->Open((std::string(SWEEPRIG_TEST_SCHEMES) + "/active_gate.sms").c_str()), 0);
        IBasePluginInterface* m = nullptr;
        ASSERT_EQ(root->GetPlugin(m, "client"), 0);
        client = dynamic_cast<TActiveClient*>(m);
        ASSERT_NE(client, nullptr);
        ASSERT_EQ(root->GetPlugin(m, "sweeprig"), 0);
        processor->watched = m;
        ASSERT_EQ(root->Start(false), 0);
        // The start asks for every module's processing once; only the deliveries count from here on.
        processor->Read([](CWatchedProcessor& p) { p.servedInGui = 0; });
    }
    void TearDown() override
    {
        root.reset();
        processor->ThreadStop(5000);
        factory.reset();
        platform::SetMessageBoxService(nullptr);
    }
    long long Stop()
    {
        const auto t0 = std::chrono::steady_clock::now();
        root->Stop();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    }
    int Answers() { return client->Read([](TActiveClient& c) { return c.answers; }); }

    CHeadlessEnvironment env;
    std::shared_ptr<testsupport::CRecordedBoxes> boxes;
    std::unique_ptr<CWatchedProcessor> processor;
    std::unique_ptr<CActiveFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TActiveClient* client = nullptr;
};

}  // namespace

TEST_F(ActiveScheme, DeviceWaitsForTheGuiThreadToActivateIt)
{
    const auto gui = std::this_thread::get_id();

    // 0 keeps the module inactive: delivered in the GUI thread, and the instrument still not started
    // after more than one of the module's 50 ms looks at its state.
    ASSERT_EQ(client->SendActive(0), 0);
    ASSERT_TRUE(processor->WaitPosts(1, 2000));
    ASSERT_TRUE(PumpUntil([&] { return processor->GuiPendingCount() == 0; }, 2000));
    EXPECT_FALSE(PumpUntil([&] { return Answers() > 0; }, 120));

    // 1 is posted by the processing thread; while the GUI thread does not run its loop the handler does
    // not run, and nothing reaches the instrument.
    ASSERT_EQ(client->SendActive(1), 0);
    ASSERT_TRUE(processor->WaitPosts(2, 2000));
    EXPECT_EQ(processor->GuiPendingCount(), 1u);
    EXPECT_EQ(processor->Read([](CWatchedProcessor& p) { return p.servedInGui; }), 1);
    EXPECT_EQ(Answers(), 0);

    // Once it does, the instrument starts up, the client's single sweep runs and its data arrive.
    ASSERT_TRUE(PumpUntil([&] { return client->Read([](TActiveClient& c) { return c.endNotices; }) == 1; }, 3000));
    processor->Read([&](CWatchedProcessor& p) {
        ASSERT_EQ(p.postedFrom.size(), 2u);
        for (auto id : p.postedFrom) EXPECT_NE(id, gui);
        EXPECT_EQ(p.servedInGui, 2);
    });
    client->Read([](TActiveClient& c) {
        ASSERT_EQ(c.matrices.size(), 1u);
        const CDoubleMatrix& m = *c.matrices[0];
        ASSERT_EQ(m.Rows(), 11);
        EXPECT_EQ(m.GetValue(0, 0), 1e9);
        EXPECT_EQ(m.GetValue(0, 10), 2e9);
        // A 6 dB attenuator: a tenth of a power ratio of 10^-0.6, in units of 1e-7.
        for (int j = 0; j < 11; ++j) EXPECT_NEAR(m.GetValue(1, j), std::round(1e7 * std::pow(10.0, -0.6)), 1.0);
    });
    EXPECT_LT(Stop(), 2000);
    EXPECT_TRUE(boxes->Texts().empty());
}

TEST_F(ActiveScheme, DeliveryStillPostedWhenTheSchemeStops)
{
    ASSERT_EQ(client->SendActive(1), 0);
    ASSERT_TRUE(processor->WaitPosts(1, 2000));
    // The stop discards the delivery; the module, never activated, is ready at once.
    EXPECT_LT(Stop(), 2000);
    EXPECT_EQ(processor->GuiPendingCount(), 0u);
    EXPECT_EQ(processor->Read([](CWatchedProcessor& p) { return p.servedInGui; }), 0);
    // The message still queued in the GUI thread finds nothing to hand over.
    PumpUntil([] { return false; }, 30);
    EXPECT_EQ(Answers(), 0);
    EXPECT_TRUE(boxes->Texts().empty());
}
