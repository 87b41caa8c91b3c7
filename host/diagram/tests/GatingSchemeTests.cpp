// The gating example run in this process on a single sweep, with the diagram's properties dock in a main
// window: once the sweep is over nothing new comes, so what the gated trace shows after a change of the
// filter (by the page or by a script) is the last sweep processed again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <AutoPtr.h>
#include <AutomationObject.h>
#include <Environment.h>
#include <IAutomationObject.h>
#include <ModulesFactory.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>
#include <Tempora.h>

#include "HostWindowScheme.h"
#include "QtTestApp.h"
#include "TraceDiagram.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The example with its traces in `dir`, on a harmonic grid (so the 0 Hz value takes part) and with the
// 0 Hz value typed rather than found.
std::string SingleSweepCopy(const fs::path& dir)
{
    std::string s = ReadAll(fs::path(SARVENA_EXAMPLES) / "gating_vx7.sms");
    auto swap = [&s](const std::string& from, const std::string& to) {
        const std::size_t at = s.find(from);
        if (at == std::string::npos) return false;
        s.replace(at, from.size(), to);
        return true;
    };
    const bool ok = s.find("run=\"2\"") != std::string::npos && swap("start=\"1000000000\" step=\"2500000\" points=\"1601\"",
                         "start=\"10000000\" step=\"10000000\" points=\"401\"") &&
                    swap("auto_zero=\"1\"", "auto_zero=\"0\"") &&
                    swap("[traces]/gating_vx7.csv", (dir / "gated.csv").string()) &&
                    swap("[traces]/gating_vx7_raw.csv", (dir / "raw.csv").string());
    EXPECT_TRUE(ok) << "the example changed: this copy no longer fits it";
    const fs::path copy = dir / "gating_single.sms";
    std::ofstream(copy) << s;
    return copy.string();
}

class GatingScheme : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        dir = fs::path(std::getenv("SARVENA_ROOT")) / "diagram_scheme" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
        testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
            return std::make_unique<CModulesFactory>(SARVENA_TEST_PLUGIN_DIR, e, p);
        });
        ASSERT_EQ(root->Open(SingleSweepCopy(dir).c_str()), 0);
        IBasePluginInterface* m = nullptr;
        root->GetPlugin(m, "diagram");
        diagram = dynamic_cast<TTraceDiagram*>(m);
        ASSERT_NE(diagram, nullptr);
        ASSERT_EQ(root->Start(false), 0);
        started = true;
        window->show();
        // The single sweep, gated once.
        ASSERT_TRUE(QTest::qWaitFor([this] { return Written() == 1; }, 20000));
    }
    void TearDown() override
    {
        testsupport::EndHostWindow(started, window, env, processor, factory, root);
    }
    int Written()
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        return diagram->SweepsWritten();
    }
    // The gated trace is written again within a second, different from `before`.
    void ExpectFollows(const std::string& before, int written)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Written() > written; }, 1000)) << "the gated trace stayed stale";
        EXPECT_TRUE(ReadAll(dir / "gated.csv") != before) << "the trace was written unchanged";
    }
    // The dock's 0 Hz field, shown and ready for typing.
    QLineEdit* ZeroField()
    {
        const auto docks = env->ToolWindows();
        if (docks.size() != 1u) return nullptr;
        docks[0]->SetVisible(true);
        QWidget* content = docks[0]->GetContent();
        if (!content || !QTest::qWaitForWindowExposed(window.get())) return nullptr;
        for (QLineEdit* e : content->findChildren<QLineEdit*>())
            if (e->toolTip() == "Произвольное значение постоянной составляющей ЧХ") return e;
        return nullptr;
    }
    CTempora* Gate()
    {
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        return dynamic_cast<CTempora*>(diagram->Trace().Filters().at(0));
    }

    fs::path dir;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> env;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CModulesFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TTraceDiagram* diagram = nullptr;
    bool started = false;
};

}  // namespace

TEST_F(GatingScheme, TheGatedTraceFollowsThePageAndTheScriptOnAStoppedSweep)
{
    QLineEdit* zero = ZeroField();
    ASSERT_NE(zero, nullptr);
    ASSERT_TRUE(zero->isEnabled()) << "the 0 Hz group is off on a harmonic grid with the value typed";

    // The 0 Hz value, typed and accepted with Enter.
    std::string before = ReadAll(dir / "gated.csv");
    int written = Written();
    zero->setFocus();
    zero->selectAll();
    QTest::keyClicks(zero, "1");
    QTest::keyClick(zero, Qt::Key_Return);
    EXPECT_EQ(Gate()->GetResponseZeroValue(), 1);
    ExpectFollows(before, written);
    if (const char* shot = std::getenv("SARVENA_GRAB_WINDOW")) window->grab().save(shot);

    // The centre, put by a script through the filter's automation object.
    before = ReadAll(dir / "gated.csv");
    written = Written();
    AutoPtr<IAutomationObject> a = AutoPtr<IAutomationObject>::Adopt(Gate()->GetAutomationInterface());
    ASSERT_TRUE(a.Get());
    ASSERT_EQ(a->Invoke(a->GetIDsOfNames("Center"), DISPATCH_PROPERTYPUT, {Variant(0.3)}, nullptr, nullptr), S_OK);
    ExpectFollows(before, written);
}

// While the processing thread runs the filters it holds the diagram's lock; a change from the page (Enter in
// the 0 Hz field applies at once) or from a script waits for it instead of changing the filter mid-sweep.
TEST_F(GatingScheme, ChangesWaitWhileTheFiltersRun)
{
    QLineEdit* zero = ZeroField();
    ASSERT_NE(zero, nullptr);
    ASSERT_TRUE(zero->isEnabled());
    CTempora* gate = Gate();
    AutoPtr<IAutomationObject> a = AutoPtr<IAutomationObject>::Adopt(gate->GetAutomationInterface());
    ASSERT_TRUE(a.Get());
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<double()> read;
        double after;
    } cases[] = {
        {"Enter in the 0 Hz field",
         [&] {
             zero->setFocus();
             zero->selectAll();
             QTest::keyClicks(zero, "-1");
             QTest::keyClick(zero, Qt::Key_Return);
         },
         [&] { return gate->GetResponseZeroValue(); }, -1},
        {"a script's Center",
         [&] { a->Invoke(a->GetIDsOfNames("Center"), DISPATCH_PROPERTYPUT, {Variant(0.7)}, nullptr, nullptr); },
         [&] { return gate->GetCenter(); }, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::promise<void> held;
        std::atomic<bool> changedWhileHeld{false};
        std::thread sweep([&] {
            std::lock_guard<std::recursive_mutex> g(diagram->Lock());
            const double before = c.read();
            held.set_value();
            // As long as a sweep may take to process.
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
            while (std::chrono::steady_clock::now() < end && !changedWhileHeld)
                if (c.read() != before) changedWhileHeld = true;
        });
        held.get_future().wait();
        c.change();
        sweep.join();
        EXPECT_FALSE(changedWhileHeld) << "the filter changed under the running sweep";
        std::lock_guard<std::recursive_mutex> g(diagram->Lock());
        EXPECT_EQ(c.read(), c.after);
    }
}
