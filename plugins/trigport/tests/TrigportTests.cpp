#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QStatusBar>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include <DevCommand.h>
#include <OltSpinEdit.h>
#include <SvTexts.h>
#include <DeviceIDs.h>
#include <Log.h>
#include <SimInstrument.h>

#include "FormSyncConfiguration.h"
#include "QtTestApp.h"
#include "UiScript.h"
#include "QueueRig.h"
#include "SyncTable.h"
#include "Trigport.h"

using namespace trigport;

namespace {

QApplication* App()
{
    return TestApp();
}

// A parameter 8 answer: stride as FlagA, the values as doubles.
std::unique_ptr<CDevParameter> Answer(std::vector<double> values, int stride = 3, int status = 0,
                                      int command = MI_GET, int id = 8)
{
    auto p = std::make_unique<CDevParameter>(id, static_cast<int>(values.size()), 8, 2, command);
    for (std::size_t i = 0; i < values.size(); ++i) p->SetValue(static_cast<int>(i), values[i]);
    p->SetStatus(status);
    p->Head()->FlagA = static_cast<std::uint8_t>(stride);
    return p;
}

std::vector<double> Values(const CDevParameter& p)
{
    std::vector<double> v;
    for (int i = 0; i < p.ValuesCount(); ++i) v.push_back(p.Value(i));
    return v;
}

struct LogLines {
    LogLines() : id(SubscribeLog([this](const std::string& t) { lines.push_back(t); })) {}
    ~LogLines() { UnsubscribeLog(id); }
    int Count(const std::string& part) const
    {
        int n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
    int id;
};

}  // namespace

TEST(SyncModes, ListIndexAndDeviceCode)
{
    const std::pair<int, int> both[] = {{0, 0}, {1, 1}, {5, 5}, {6, 11}};
    for (auto [index, code] : both) {
        EXPECT_EQ(SyncModeToDeviceCode(index), code);
        EXPECT_EQ(DeviceCodeToSyncMode(code), index);
    }
    for (double unknown : {6.0, 7.0, 10.0, 12.0, -1.0, 2.5, std::nan("")})
        EXPECT_EQ(DeviceCodeToSyncMode(unknown), -1) << unknown;
}

TEST(SyncTable, OnlyWellFormedAnswersOfStatusZeroOrOneReplaceTheTable)
{
    CSyncTable table;
    const std::vector<double> good = {1, 0, 5, 2, 1, 10, 11, 0, 20};
    ASSERT_EQ(table.Store(Answer(good).get()), EAnswer::Stored);
    struct Case {
        const char* what;
        std::unique_ptr<CDevParameter> packet;
        EAnswer expected;
    };
    auto shortBody = Answer(good);
    shortBody->SetBodyLength(10);
    Case cases[] = {
        {"error status", Answer(std::vector<double>(9, 4), 3, -32765), EAnswer::Refused},
        {"status above 20000", Answer(std::vector<double>(9, 4), 3, 20506), EAnswer::Refused},
        {"status 2", Answer(std::vector<double>(9, 4), 3, 2), EAnswer::Refused},
        {"stride 2", Answer(std::vector<double>(9, 4), 2), EAnswer::Malformed},
        {"stride 0", Answer(std::vector<double>(9, 4), 0), EAnswer::Malformed},
        {"8 values for stride 3", Answer(std::vector<double>(8, 4)), EAnswer::Malformed},
        {"10 values for stride 4", Answer(std::vector<double>(10, 4), 4), EAnswer::Malformed},
        {"damaged body", std::move(shortBody), EAnswer::Malformed},
        {"another parameter", Answer(std::vector<double>(9, 4), 3, 0, MI_GET, 9), EAnswer::Ignored},
        {"a run answer", Answer(std::vector<double>(9, 4), 3, 0, MI_RUN), EAnswer::Ignored},
    };
    for (auto& c : cases) {
        std::string why;
        EXPECT_EQ(table.Store(c.packet.get(), &why), c.expected) << c.what;
        EXPECT_EQ(why.empty(), c.expected == EAnswer::Ignored) << c.what;
        EXPECT_EQ(Values(*table.Stored()), good) << c.what;
    }
    CDevCommand notParameter(MI_GET);
    EXPECT_EQ(table.Store(&notParameter), EAnswer::Ignored);
    EXPECT_EQ(table.Store(nullptr), EAnswer::Ignored);
    // Status 1 (corrected), a longer stride with room for it, an MI_SET echo: all taken.
    EXPECT_EQ(table.Store(Answer(std::vector<double>(9, 1), 3, 1).get()), EAnswer::Stored);
    EXPECT_EQ(table.Store(Answer(std::vector<double>(11, 2), 4).get()), EAnswer::Stored);
    EXPECT_EQ(table.Store(Answer(std::vector<double>(9, 3), 3, 0, MI_SET).get()), EAnswer::Stored);
    EXPECT_EQ(Values(*table.Stored()), std::vector<double>(9, 3));
}

TEST(SyncTable, EditingWritesOnlyRealChangesAndAppliesAsMiSet)
{
    CSyncTable table;
    EXPECT_FALSE(table.BeginEdit());
    // Stride 4: a fourth value per output that the dialog never touches; output 1 with an unknown code
    // and a duration the spin edit cannot show.
    const std::vector<double> values = {1, 0, 5, 99, 7, 1, 0, 98, 11, 0, 300};
    ASSERT_EQ(table.Store(Answer(values, 4).get()), EAnswer::Stored);
    ASSERT_TRUE(table.BeginEdit());
    EXPECT_EQ(table.Stride(), 4);
    EXPECT_EQ(table.Output(0).modeIndex, 1);
    EXPECT_EQ(table.Output(1).modeIndex, -1);
    EXPECT_TRUE(table.Output(1).inverted);
    EXPECT_EQ(table.Output(1).duration, 0);
    EXPECT_EQ(table.Output(2).modeIndex, 6);
    EXPECT_EQ(table.Output(2).duration, 300);
    EXPECT_TRUE(table.OutputActive(1));

    // Same values and rejected ones change nothing.
    table.SetMode(0, 1);
    table.SetInverted(0, false);
    table.SetDuration(0, 5);
    table.SetMode(1, -1);
    table.SetMode(1, 7);
    table.SetDuration(1, 0);
    table.SetDuration(1, 256);
    table.SetMode(3, 2);
    EXPECT_FALSE(table.ApplyEnabled());

    table.SetMode(2, 0);
    EXPECT_TRUE(table.ApplyEnabled());
    EXPECT_FALSE(table.OutputActive(2));
    table.SetDuration(0, 255);
    table.SetInverted(1, false);
    auto apply = table.MakeApply();
    ASSERT_TRUE(apply);
    EXPECT_EQ(apply->ParameterID(), 8);
    EXPECT_EQ(apply->Command(), MI_SET);  // the stored answer was a read
    EXPECT_EQ(static_cast<std::uint16_t>(apply->Status()), 0x8000);
    EXPECT_EQ(apply->Head()->FlagA, 4);
    EXPECT_EQ(Values(*apply), (std::vector<double>{1, 0, 255, 99, 7, 0, 0, 98, 0, 0, 300}));
    EXPECT_EQ(Values(*table.Stored()), values);  // the stored answer waits for the device's echo

    table.Applied(false);
    EXPECT_TRUE(table.ApplyEnabled());
    table.Applied(true);
    EXPECT_FALSE(table.ApplyEnabled());
}

namespace {

// The module on real packet queues; the dialog is driven by the test in place of the user.
struct TrigportRig {
    explicit TrigportRig(int queueSize = 10)
    {
        App();
        module = new TTrigport();
        rig = std::make_unique<CQueueRig>(module, pugi::xml_node(), queueSize);
    }
    void Answer(const CDevParameter& p)
    {
        bool handled = false;
        CInLinkPoint* in = module->GetInLinkPoint("incmd");
        std::unique_ptr<CDevParameter> copy(p.Copy());
        module->InputCommand(in->GetSubscription(0), copy.get(), handled);
    }
    void Show(TTrigport::DialogRunner runner)
    {
        module->SetDialogRunner(std::move(runner));
        bool handled = false;
        CDoublePacket packet(1);
        module->ShowSyncForm(module->GetInLinkPoint("show")->GetSubscription(0), &packet, handled);
    }
    TTrigport* module = nullptr;
    std::unique_ptr<CQueueRig> rig;
};

}  // namespace

TEST(Trigport, DialogShowsTheTableAndSendsTheEditedOne)
{
    TrigportRig t;
    bool shown = false;
    t.Show([&](TFormSyncConfiguration&) { return shown = true, 1; });
    EXPECT_FALSE(shown);  // nothing to show without an answer

    t.Answer(*Answer({0, 0, 1, 7, 1, 0, 11, 0, 20}));
    std::vector<std::vector<double>> sent;
    t.Show([&](TFormSyncConfiguration& f) {
        shown = true;
        EXPECT_FALSE(f.ButtonApply->isEnabled());
        EXPECT_EQ(f.CBChannel->currentIndex(), 0);
        EXPECT_EQ(f.CBoxSyncMode->currentIndex(), 0);
        EXPECT_EQ(f.Duration(), 1);
        EXPECT_FALSE(f.PanelActive(0));
        EXPECT_TRUE(f.PanelActive(1));
        EXPECT_TRUE(f.PanelActive(2));
        // Output 2: unknown code 7, duration 0 — shown as no selection and 1, written back as neither.
        f.CBChannel->setCurrentIndex(1);
        EXPECT_EQ(f.CBoxSyncMode->currentIndex(), -1);
        EXPECT_TRUE(f.CheckBoxInvertion->isChecked());
        EXPECT_EQ(f.Duration(), 1);
        f.CBChannel->setCurrentIndex(2);
        EXPECT_EQ(f.CBoxSyncMode->currentIndex(), 6);
        EXPECT_EQ(f.Duration(), 20);
        // TRIGPORT_SCREENSHOT=<folder> (under xvfb-run with QT_QPA_PLATFORM=xcb) keeps a picture of the dialog.
        if (const char* dir = std::getenv("TRIGPORT_SCREENSHOT")) {
            f.show();
            QCoreApplication::processEvents();
            f.grab().save(QString::fromUtf8(dir) + "/trigport_dialog.png");
        }
        EXPECT_FALSE(f.ButtonApply->isEnabled());
        // The user: output 3 on "след. точка", 40 µs; Apply.
        f.CBoxSyncMode->setCurrentIndex(2);
        f.SetDuration(40);
        EXPECT_TRUE(f.ButtonApply->isEnabled());
        f.ButtonApply->click();
        EXPECT_FALSE(f.ButtonApply->isEnabled());
        // Output 1 on, inverted; OK sends once more.
        f.CBChannel->setCurrentIndex(0);
        f.CBoxSyncMode->setCurrentIndex(1);
        EXPECT_TRUE(f.PanelActive(0));
        f.CheckBoxInvertion->click();
        return 1;
    });
    EXPECT_TRUE(shown);
    for (auto& p : t.rig->Take("outcmd")) {
        auto* prm = dynamic_cast<CDevParameter*>(p.get());
        ASSERT_TRUE(prm);
        EXPECT_EQ(prm->Command(), MI_SET);
        EXPECT_EQ(prm->Status(), kApplyStatus);
        sent.push_back(Values(*prm));
    }
    EXPECT_EQ(sent, (std::vector<std::vector<double>>{{0, 0, 1, 7, 1, 0, 2, 0, 40}, {1, 1, 1, 7, 1, 0, 2, 0, 40}}));

    // Cancel sends nothing.
    t.Show([](TFormSyncConfiguration& f) {
        f.CBoxSyncMode->setCurrentIndex(3);
        return 0;
    });
    EXPECT_EQ(t.rig->Sent("outcmd"), 0);
}

TEST(Trigport, AFailedSendIsReportedAndKeepsApplyEnabled)
{
    TrigportRig t;
    t.Answer(*Answer({1, 0, 1, 1, 0, 1, 1, 0, 1}));
    LogLines log;
    COutLinkPoint* out = t.module->GetOutLinkPoint("outcmd");
    IDispatcher* queue = out->GetDispatcher();
    t.Show([&](TFormSyncConfiguration& f) {
        f.SetDuration(2);
        f.ButtonApply->click();  // the queue takes it
        EXPECT_FALSE(f.ButtonApply->isEnabled());
        f.SetDuration(3);
        out->SetDispatcher(nullptr);
        f.ButtonApply->click();  // the wire is gone
        EXPECT_TRUE(f.ButtonApply->isEnabled());
        out->SetDispatcher(queue);
        f.ButtonApply->click();  // tried again
        EXPECT_FALSE(f.ButtonApply->isEnabled());
        return 2;
    });
    EXPECT_EQ(log.Count("Не удалось отправить таблицу синхровыходов прибору (код -3)"), 1);  // and a message box
    EXPECT_EQ(t.rig->Sent("outcmd"), 2);
}

TEST(Trigport, BadAnswersAreReportedAndKeepTheTable)
{
    TrigportRig t;
    LogLines log;
    t.Answer(*Answer({1, 0, 1, 1, 0, 1, 1, 0, 1}));
    t.Answer(*Answer({2, 0, 1, 2, 0, 1, 2, 0, 1}, 3, -32765));
    t.Answer(*Answer({2, 0, 1, 2, 0, 1, 2, 0}, 3));
    t.Answer(*Answer({2, 0, 1, 2, 0, 1, 2, 0, 1}, 3, 0, MI_GET, 88));
    // One Russian line each, the reason in the user's words.
    EXPECT_EQ(log.Count("прибор отклонил таблицу синхровыходов (" + GetErrorString(-32765) + "; код -32765)"), 1);
    EXPECT_EQ(log.Count("повреждённая таблица синхровыходов не принята (шаг 3, значений 8)"), 1);
    // A status without words of its own names its code once.
    t.Answer(*Answer({2, 0, 1, 2, 0, 1, 2, 0, 1}, 3, -5));
    EXPECT_EQ(log.Count("прибор отклонил таблицу синхровыходов (" + GetErrorString(-5) + ")"), 1);
    EXPECT_EQ(log.Count("код -5; код -5"), 0);
    for (const char* english : {"status", "stride", "values"}) EXPECT_EQ(log.Count(english), 0) << english;
    EXPECT_EQ(Values(*t.module->Table().Stored()), std::vector<double>({1, 0, 1, 1, 0, 1, 1, 0, 1}));
}

TEST(Trigport, AgainstTheSimulatedInstrument)
{
    pugi::xml_document doc;
    doc.load_string(R"(<parameters mode="VX7"/>)");
    sim::SSimConfig config;
    std::string error;
    ASSERT_TRUE(sim::SSimConfig::FromXml(doc.child("parameters"), config, &error)) << error;
    sim::CSimInstrument device(config);
    auto ask = [&](const CDevCommand& request) {
        auto answers = device.Handle(request);
        EXPECT_EQ(answers.size(), 1u);
        return std::unique_ptr<CDevParameter>(dynamic_cast<CDevParameter*>(answers.at(0).release()));
    };
    CDevParameter read(8, 0, 8, 2, MI_GET);
    auto first = ask(read);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Head()->FlagA, 3);
    EXPECT_EQ(Values(*first), (std::vector<double>{0, 0, 1, 0, 0, 1, 0, 0, 1}));

    TrigportRig t;
    t.Answer(*first);
    t.Show([](TFormSyncConfiguration& f) {
        f.CBChannel->setCurrentIndex(2);
        f.CBoxSyncMode->setCurrentIndex(6);
        f.SetDuration(12);
        return 1;
    });
    auto sent = t.rig->Take("outcmd");
    ASSERT_EQ(sent.size(), 1u);
    auto echo = ask(*dynamic_cast<CDevCommand*>(sent[0].get()));
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->Status(), 0);
    t.Answer(*echo);
    EXPECT_EQ(Values(*t.module->Table().Stored()), (std::vector<double>{0, 0, 1, 0, 0, 1, 11, 0, 12}));
    EXPECT_EQ(Values(*ask(read)), (std::vector<double>{0, 0, 1, 0, 0, 1, 11, 0, 12}));
    EXPECT_EQ(ask(read)->Head()->FlagA, 3);
}

// The dialog as the user meets it: modal, clicked with the mouse. Clicks on the check box, into the duration
// field and on its arrows edit the table and never close the dialog; only OK does. No minimise or maximise
// button can hide it while it blocks the program.
TEST(Trigport, DialogTakesMouseClicksAndClosesOnlyOnItsButtons)
{
    App();
    TFormSyncConfiguration f;
    const Qt::WindowFlags flags = f.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));  // else the window manager adds its own buttons
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
    // Fixed size, so window managers offer no maximise; stretched all the same, the status bar stays one
    // line high.
    f.show();
    EXPECT_EQ(f.minimumSize(), f.maximumSize());
    f.showMaximized();
    QApplication::processEvents();
    EXPECT_EQ(f.StatusBarSync->height(), f.StatusBarSync->sizeHint().height());
    f.hide();
    int changes = 0;
    f.OnValueChange = [&](QObject*) { ++changes; };
    using namespace testsupport;
    CUiScript script;
    auto open = [&] { return QApplication::activeModalWidget() == &f; };
    bool stayedOpen = true;
    script.Add("check box", open, [&] { QTest::mouseClick(f.CheckBoxInvertion, Qt::LeftButton); });
    script.Add("duration field", open, [&] {
        stayedOpen &= f.isVisible();
        QTest::mouseClick(f.OltSpinEditDuration, Qt::LeftButton, {}, QPoint(10, f.OltSpinEditDuration->height() / 2));
    });
    script.Add("type a duration", open, [&] {
        stayedOpen &= f.isVisible();
        QTest::keyClick(f.OltSpinEditDuration, Qt::Key_Up);
        QTest::keyClick(f.OltSpinEditDuration, Qt::Key_Up);
    });
    script.Add("OK", open, [&] {
        stayedOpen &= f.isVisible();
        QTest::mouseClick(f.ButtonOK, Qt::LeftButton);
    });
    script.Start();
    EXPECT_EQ(f.exec(), QDialog::Accepted);
    EXPECT_TRUE(script.Finished()) << script.Waiting();
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(f.CheckBoxInvertion->isChecked());
    EXPECT_EQ(f.Duration(), 3);
    EXPECT_EQ(changes, 3);
}

// The duration is typed as every number field of the program is read: in µs by default, with a decimal comma
// or point and a prefix of its own, whole microseconds within 1 ... 255. A fraction of a microsecond is refused
// (the value before the typing kept), and a duration beyond the range is said as the limit is kept.
TEST(Trigport, TheDurationIsTypedInMicrosecondsWithPrefixes)
{
    TestApp();
    TFormSyncConfiguration f;
    f.show();  // the notices are tooltips of the shown field
    QLineEdit* line = f.OltSpinEditDuration->findChild<QLineEdit*>();
    ASSERT_TRUE(line);
    const struct {
        const char* typed;
        int microseconds;
        const char* shown;
        const char* notice;  // the tooltip after Return
    } cases[] = {{"15", 15, "15 мкс", ""},
                 {"0,1 мс", 100, "100 мкс", ""},
                 {"2.4", 1, "1 мкс", "Введите целое число мкс; прежнее значение восстановлено"},
                 {"7e1", 70, "70 мкс", ""},
                 {"300", 255, "255 мкс", "«Длительность импульса»: 300 мкс вне пределов, установлено 255 мкс"},
                 {"0", 1, "1 мкс", "«Длительность импульса»: 0 мкс вне пределов, установлено 1 мкс"},
                 {"abc", 1, "1 мкс", nullptr},
                 {"4 u", 4, "4 мкс", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        f.SetDuration(1);
        QToolTip::hideText();
        QSignalSpy refused(f.OltSpinEditDuration, &TOltSpinEdit::Refused);
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        for (QChar ch : QString::fromUtf8(c.typed))
            QTest::sendKeyEvent(QTest::Click, line, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::keyClick(line, Qt::Key_Return);
        EXPECT_EQ(f.Duration(), c.microseconds);
        EXPECT_EQ(line->text().toStdString(), c.shown);
        if (!c.notice) continue;  // no number at all: refused as in every field
        if (!refused.isEmpty())
            EXPECT_EQ(refused.last().at(0).toString().toStdString(), c.notice);
        else if (*c.notice)
            EXPECT_EQ(QToolTip::text().toStdString(), c.notice);
        else
            EXPECT_TRUE(refused.isEmpty());
    }
}

// Return on a duration beyond the range keeps the dialog open with the limit said, so that the user sees what
// will go to the device; the next Return takes it. A duration within the range closes the dialog at once.
TEST(Trigport, ADurationLimitedByReturnIsSaidBeforeTheDialogCloses)
{
    TestApp();
    const struct {
        const char* typed;
        int returnsToClose;
        int microseconds;
    } cases[] = {{"300", 2, 255}, {"15", 1, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TFormSyncConfiguration f;
        f.SetDuration(1);
        f.show();
        QApplication::setActiveWindow(&f);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
        QLineEdit* line = f.OltSpinEditDuration->findChild<QLineEdit*>();
        ASSERT_TRUE(line);
        f.OltSpinEditDuration->setFocus();
        line->selectAll();
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, QString::fromUtf8(c.typed));
        for (int k = 1; k <= c.returnsToClose && f.isVisible(); ++k) {
            QTest::keyClick(f.OltSpinEditDuration, Qt::Key_Return);
            EXPECT_EQ(f.isVisible(), k < c.returnsToClose) << k;
        }
        EXPECT_EQ(f.result(), QDialog::Accepted);
        EXPECT_EQ(f.Duration(), c.microseconds);
    }
}

// Leaving the field for OK or Apply with the mouse after a duration beyond the range: the limit is said at the
// field and that click does nothing, as after Return; the next click goes on with the limit the user has seen.
// A duration within the range goes with the first click.
TEST(Trigport, ADurationLimitedAsTheMouseLeavesForAButtonIsSaidBeforeTheClickActs)
{
    TestApp();
    const struct {
        const char* typed;
        bool apply;  // Apply, else OK
        int clicksToAct;
        int microseconds;
    } cases[] = {{"300", false, 2, 255}, {"300", true, 2, 255}, {"0", false, 2, 1}, {"15", false, 1, 15}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.typed << (c.apply ? " Apply" : " OK"));
        TFormSyncConfiguration f;
        f.SetDuration(7);
        QSignalSpy limited(f.OltSpinEditDuration, &TOltSpinEdit::Limited);
        int applied = 0, durationAtApply = 0, clicks = 0;
        f.OnApply = [&](QObject*) { ++applied, durationAtApply = f.Duration(); };
        QPushButton* button = c.apply ? f.ButtonApply : f.ButtonOK;
        using namespace testsupport;
        CUiScript script;
        auto open = [&] { return QApplication::activeModalWidget() == &f; };
        auto acted = [&] { return c.apply ? applied > 0 : !f.isVisible(); };
        script.Add("type", open, [&] {
            QLineEdit* line = f.OltSpinEditDuration->findChild<QLineEdit*>();
            f.OltSpinEditDuration->setFocus(Qt::TabFocusReason);
            line->selectAll();
            QTest::keyClick(line, Qt::Key_Delete);
            QTest::keyClicks(line, QString::fromUtf8(c.typed));
        });
        // Each click is a step of its own: a user's next click comes through the event loop.
        auto click = [&](int k) {
            ++clicks;
            QTest::mouseClick(button, Qt::LeftButton);
            EXPECT_EQ(acted(), k >= c.clicksToAct) << "click " << k;
            EXPECT_EQ(limited.count(), c.clicksToAct > 1 ? 1 : 0) << "click " << k;
            if (c.apply && acted()) f.done(QDialog::Rejected);
        };
        script.Add("click 1", open, [&] { click(1); });
        script.Add("click 2", [&] { return open() && !acted(); }, [&] { click(2); });
        script.Start();
        f.exec();
        EXPECT_EQ(clicks, c.clicksToAct);
        EXPECT_EQ(f.Duration(), c.microseconds);
        if (c.apply) EXPECT_EQ(durationAtApply, c.microseconds);
    }
}
