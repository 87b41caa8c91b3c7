// The parameter modules' tool windows in the host's window over examples/presetor_vx3.sms and the simulated
// VX3: what the user types reaches the device only when confirmed, polls never overwrite the typing, and
// refusals and corrections stay readable in the status line.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolTip>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Environment.h>
#include <Log.h>
#include <ModulesFactory.h>
#include <OltSpinEdit.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>
#include <SimInstrumentModule.h>
#include <SvTexts.h>

#include "HostWindowScheme.h"
#include "QtTestApp.h"
#include "SchemeTestSupport.h"

namespace {

// The plug-in folder's classes, with the simulated instrument made here so that the test reads its requests.
class CSimFactory : public IModulesFactory {
public:
    CSimFactory(IEnvironmentInterface* env, IProcessor* processor) : m_plugins(SARVENA_TEST_PLUGIN_DIR, env, processor) {}
    std::string GetInfoString() override { return {}; }
    int Count() override { return 1 + m_plugins.Count(); }
    std::string GetClass(int i) override { return i == 0 ? "TSimInstrument" : m_plugins.GetClass(i - 1); }
    std::string GetFileName(int i) override { return i == 0 ? "test" : m_plugins.GetFileName(i - 1); }
    std::string GetVersion(int i) override { return i == 0 ? "1" : m_plugins.GetVersion(i - 1); }
    std::string GetDescription(int i) override { return i == 0 ? "test" : m_plugins.GetDescription(i - 1); }
    int CreateInstance(IBasePluginInterface*& module, int i, const char* name) override
    {
        if (i > 0) return m_plugins.CreateInstance(module, i - 1, name);
        module = new TSimInstrument();
        module->SetName(name);
        return 0;
    }
    int DestroyInstance(IBasePluginInterface* module) override
    {
        if (dynamic_cast<TSimInstrument*>(module)) {
            delete module;
            return 0;
        }
        return m_plugins.DestroyInstance(module);
    }

private:
    CModulesFactory m_plugins;
};

struct HostPresetor : ::testing::Test {
    void SetUp() override
    {
        std::filesystem::current_path(HOST_PRESETOR_SOURCE_ROOT);
        TestApp();
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
            return std::make_unique<CSimFactory>(e, p);
        });
        logId = SubscribeLog([this](const std::string& t) {
            std::lock_guard<std::mutex> g(logLock);
            log.push_back(t);
        });
        ASSERT_EQ(root->Open("examples/presetor_vx3.sms"), 0);
        IBasePluginInterface* m = nullptr;
        ASSERT_EQ(root->GetPlugin(m, "device"), 0);
        device = dynamic_cast<TSimInstrument*>(m);
        ASSERT_TRUE(device);
        ASSERT_EQ(root->Start(false), 0);
        started = true;
        window->show();
        window->activateWindow();
        ASSERT_TRUE(Pump([&] { return QApplication::activeWindow() == window.get(); }));
    }
    void TearDown() override
    {
        testsupport::EndHostWindow(started, window, env, processor, factory, root);
        platform::SetMessageBoxService(nullptr);
        UnsubscribeLog(logId);
    }
    static bool Pump(const std::function<bool()>& done, int ms = 5000) { return testsupport::PumpUntil(done, ms); }
    QDockWidget* Dock(const char* caption)
    {
        for (QDockWidget* d : window->findChildren<QDockWidget*>())
            if (d->windowTitle() == QString::fromUtf8(caption)) return d;
        return nullptr;
    }
    // The edit of a tool window once the module is connected, the edit enabled and showing the device's value.
    TOltSpinEdit* Edit(const char* caption, const char* name, const char* shown)
    {
        QDockWidget* d = Dock(caption);
        TOltSpinEdit* e = d ? d->findChild<TOltSpinEdit*>(name) : nullptr;
        EXPECT_TRUE(e) << caption << " " << name;
        if (!e) return nullptr;
        QLineEdit* line = e->findChild<QLineEdit*>();
        EXPECT_TRUE(Pump([&] { return e->isEnabled() && line->text() == QString::fromUtf8(shown); }))
            << caption << ": " << line->text().toStdString();
        return e;
    }
    std::string StatusLine(const char* caption)
    {
        QDockWidget* d = Dock(caption);
        QLabel* l = d ? d->findChild<QLabel*>("StatusLine") : nullptr;
        return l && l->isVisible() ? l->text().toStdString() : std::string();
    }
    int Requests(const std::string& prefix)
    {
        int n = 0;
        for (const std::string& t : device->WithInstrument([](sim::CSimInstrument& i) { return i.Transcript(); }))
            n += t.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::string LastRequest(const std::string& prefix)
    {
        std::string last;
        for (const std::string& t : device->WithInstrument([](sim::CSimInstrument& i) { return i.Transcript(); }))
            if (t.compare(0, prefix.size(), prefix) == 0) last = t;
        return last;
    }
    bool Logged(const std::string& part)
    {
        std::lock_guard<std::mutex> g(logLock);
        for (const std::string& l : log)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Puts the cursor at the end of the edit's text and erases it key by key, as a user does.
    static void Erase(TOltSpinEdit* e)
    {
        QLineEdit* line = e->findChild<QLineEdit*>();
        e->setFocus();
        EXPECT_TRUE(Pump([&] { return e->hasFocus(); }));
        line->end(false);
        const int n = static_cast<int>(line->text().size());
        for (int i = 0; i < n; ++i) QTest::keyClick(line, Qt::Key_Backspace);
    }

    // Types the text key by key (Cyrillic prefixes too, which QTest's key names do not have).
    static void Type(QLineEdit* line, const char* text)
    {
        for (QChar ch : QString::fromUtf8(text)) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(line, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(line, &release);
        }
    }

    std::shared_ptr<testsupport::CRecordedBoxes> boxes;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> env;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CSimFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TSimInstrument* device = nullptr;
    bool started = false;
    int logId = 0;
    std::mutex logLock;
    std::vector<std::string> log;
};

}  // namespace

// Text that is no number is refused in the field: the device keeps its sweep and the field its value.
TEST_F(HostPresetor, TextThatIsNoNumberNeverReachesTheDevice)
{
    struct SCase {
        const char* name;  // «Конец», «Точки»
        const char* text;
        const char* shown;
    } cases[] = {{"pEdt2", "xyz", "1200 МГц"}, {"pEdt1", "abc", "401"}};
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.text);
        TOltSpinEdit* e = Edit("Диапазон развёртки", k.name, k.shown);
        ASSERT_TRUE(e);
        QLineEdit* line = e->findChild<QLineEdit*>();
        Erase(e);
        QTest::keyClicks(line, k.text);
        QTest::keyClick(line, Qt::Key_Return);
        EXPECT_EQ(line->text().toStdString(), k.shown);
        EXPECT_EQ(QToolTip::text(), TOltSpinEdit::RefusalHint());
        // The device plug-in sets the range again for every run: always the example's sweep.
        Pump([] { return false; }, 100);
        for (const std::string& t : device->WithInstrument([](sim::CSimInstrument& i) { return i.Transcript(); }))
            if (t.rfind("MI_SET 0 [800000000 ", 0) == 0) EXPECT_EQ(t.rfind("MI_SET 0 [800000000 401 1000000 1200000000", 0), 0u) << t;
    }
}

// A number typed and then left for another field, by Tab or by a click, is not sent, and the field shows the
// device's value again instead of one the device never got.
TEST_F(HostPresetor, LeavingAFieldSendsNothingAndShowsTheDeviceValue)
{
    for (const bool click : {false, true}) {
        SCOPED_TRACE(click ? "click" : "Tab");
        TOltSpinEdit* stop = Edit("Диапазон развёртки", "pEdt2", "1200 МГц");
        TOltSpinEdit* points = Edit("Диапазон развёртки", "pEdt1", "401");
        ASSERT_TRUE(stop && points);
        QLineEdit* line = stop->findChild<QLineEdit*>();
        Erase(stop);
        QTest::keyClicks(line, "900");
        if (click)
            QTest::mouseClick(points->findChild<QLineEdit*>(), Qt::LeftButton);
        else
            QTest::keyClick(line, Qt::Key_Tab);
        ASSERT_TRUE(Pump([&] { return !stop->hasFocus(); }));
        EXPECT_EQ(line->text().toStdString(), "1200 МГц");
        Pump([] { return false; }, 100);
        for (const std::string& t : device->WithInstrument([](sim::CSimInstrument& i) { return i.Transcript(); }))
            EXPECT_EQ(t.find(" 900000000"), std::string::npos) << t;
    }
}

// A number typed and then left for another program was never sent: the field shows the device's value again.
TEST_F(HostPresetor, TypingLeftForAnotherProgramSendsNothingAndShowsTheDeviceValue)
{
    TOltSpinEdit* stop = Edit("Диапазон развёртки", "pEdt2", "1200 МГц");
    ASSERT_TRUE(stop);
    QLineEdit* line = stop->findChild<QLineEdit*>();
    Erase(stop);
    QTest::keyClicks(line, "900");
    QApplication::setActiveWindow(nullptr);  // another program takes the focus
    EXPECT_TRUE(Pump([&] { return line->text() == QString::fromUtf8("1200 МГц"); })) << line->text().toStdString();
    Pump([] { return false; }, 100);
    for (const std::string& t : device->WithInstrument([](sim::CSimInstrument& i) { return i.Transcript(); }))
        EXPECT_EQ(t.find(" 900000000"), std::string::npos) << t;
}

// In «Конец» (МГц) a unit prefix typed is read once, on hertz: the device gets the frequency typed. A number
// beyond the field's limits goes as the limit, and the status line says so.
TEST_F(HostPresetor, TypedPrefixesReachTheDeviceAsTypedAndALimitIsSaid)
{
    const struct {
        const char* text;
        const char* sent;
        const char* shown;
        const char* notice;
    } cases[] = {
        {"1,3 Г", "1300000000", "1300 МГц", ""},
        {"1,5 ГГц", "1500000000", "1500 МГц", ""},
        {"1400 М", "1400000000", "1400 МГц", ""},
        {"1100", "1100000000", "1100 МГц", ""},
        {"9000", "8000000000", "8000 МГц", "«Конец»: 9000 МГц вне пределов, установлено 8000 МГц"},
    };
    const char* before = "1200 МГц";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TOltSpinEdit* stop = Edit("Диапазон развёртки", "pEdt2", before);
        ASSERT_TRUE(stop);
        QLineEdit* line = stop->findChild<QLineEdit*>();
        Erase(stop);
        Type(line, c.text);
        QTest::keyClick(line, Qt::Key_Return);
        const std::string sent = std::string(" ") + c.sent + "]";  // the stop ends the sweep's values
        EXPECT_TRUE(Pump([&] { return LastRequest("MI_SET 0 [").find(sent) != std::string::npos; }))
            << LastRequest("MI_SET 0 [");
        EXPECT_TRUE(Pump([&] { return line->text() == QString::fromUtf8(c.shown); })) << line->text().toStdString();
        EXPECT_EQ(StatusLine("Диапазон развёртки"), c.notice);
        before = c.shown;
    }
}

// The level typed while "level_read" polls the same parameter every 500 ms is what reaches the device; a
// correction's notice outlives the polls and goes with the next edit.
TEST_F(HostPresetor, PollsWaitForTheTypingAndTheCorrectionNoticeStays)
{
    TOltSpinEdit* e = Edit("Мощность", "pEdt0", "-5 дБм");
    ASSERT_TRUE(e);
    QLineEdit* line = e->findChild<QLineEdit*>();
    auto typeSlowly = [&](const char* text) {
        Erase(e);
        for (const char* c = text; *c; ++c) {
            QTest::keyClicks(line, QString(QChar(*c)));
            const int reads = Requests("MI_GET 88 ");
            ASSERT_TRUE(Pump([&] { return Requests("MI_GET 88 ") >= reads + 2; }));  // one answer handled
        }
        EXPECT_EQ(line->text().toStdString(), text);
        QTest::keyClick(line, Qt::Key_Return);
    };
    typeSlowly("-7");
    ASSERT_TRUE(Pump([&] { return LastRequest("MI_SET 88 ").rfind("MI_SET 88 [-7]", 0) == 0; })) << LastRequest("MI_SET 88 ");

    // 50 dBm is beyond the device's 10: corrected, and the notice stays through two polls.
    const std::string corrected = GetErrorString(1);
    typeSlowly("50");
    ASSERT_TRUE(Pump([&] { return StatusLine("Мощность") == corrected; })) << StatusLine("Мощность");
    const int reads = Requests("MI_GET 88 ");
    ASSERT_TRUE(Pump([&] { return Requests("MI_GET 88 ") >= reads + 2; }));
    EXPECT_EQ(StatusLine("Мощность"), corrected);
    EXPECT_EQ(line->text().toStdString(), "10 дБм");
    typeSlowly("3");
    ASSERT_TRUE(Pump([&] { return StatusLine("Мощность").empty(); })) << StatusLine("Мощность");

    // The example's log names the module of each line and writes no empty status.
    EXPECT_TRUE(Logged("log: level_read: "));
    EXPECT_TRUE(Logged("log: level: "));
    std::lock_guard<std::mutex> g(logLock);
    for (const std::string& l : log) EXPECT_NE(l.substr(l.size() >= 2 ? l.size() - 2 : 0), ": ") << l;
}

// A stop equal to the start is refused by the device plug-in: the log says why, the window shows the device's
// sweep again, confirmed, and the reason in its status line.
TEST_F(HostPresetor, RefusedSweepShowsTheDeviceValuesAndTheReason)
{
    TOltSpinEdit* stop = Edit("Диапазон развёртки", "pEdt2", "1200 МГц");
    ASSERT_TRUE(stop);
    QLineEdit* line = stop->findChild<QLineEdit*>();
    Erase(stop);
    QTest::keyClicks(line, "800");
    QTest::keyClick(line, Qt::Key_Return);
    ASSERT_TRUE(Pump([&] { return StatusLine("Диапазон развёртки") == "Развёртка отклонена: её начало равно концу"; }))
        << StatusLine("Диапазон развёртки");
    EXPECT_EQ(line->text().toStdString(), "1200 МГц");
    // They are the device's values, so no field is marked as waiting for the device.
    for (TOltSpinEdit* e : Dock("Диапазон развёртки")->findChildren<TOltSpinEdit*>())
        EXPECT_TRUE(Pump([&] { return e->styleSheet().isEmpty(); })) << e->objectName().toStdString();
    EXPECT_TRUE(Logged("её начало равно концу"));
    EXPECT_FALSE(Logged("обе её границы вне диапазона"));
}
