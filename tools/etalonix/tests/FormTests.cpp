#include "EtalonixTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "CloseOnSignals.h"
#include "ElidedTexts.h"
#include "EtalonixForms.h"
#include "GuiMessageBox.h"
#include "KitEditorForm.h"
#include "OltSpinEdit.h"
#include "QtTestApp.h"
#include "UiScript.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QUrl>

#include <FileDialogs.h>

#include "Watchdog.h"
#include <csignal>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// With ETALONIX_SCREENSHOTS set to a folder, the widget is saved there as a PNG.
void Shot(QWidget* w, const char* name)
{
    const char* folder = std::getenv("ETALONIX_SCREENSHOTS");
    if (!folder || !*folder)
        return;
    if (!w->inherits("QMainWindow"))
        w->adjustSize();
    w->show();
    QApplication::processEvents();
    w->grab().save(QString("%1/%2.png").arg(folder, name));
}

// Every row's text in the column fits the column's width (the item's focus frame taken off).
void ExpectColumnReadWhole(QTreeWidget* view, int column)
{
    const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QString text = view->topLevelItem(i)->text(column);
        EXPECT_LE(view->fontMetrics().horizontalAdvance(text) + margin, view->columnWidth(column))
            << text.toStdString();
    }
}

// The kit editor's file dialogs when Qt's settings, shared by every Qt program of the user, name /proc as the
// last folder: «Открыть» and «Сохранить как» open at once in an ordinary folder (a dialog that hangs ends the
// test program through the watchdog, saying so).
TEST(KitEditorFileDialogs, ARememberedProcFolderIsNotOpened)
{
    TestApp();
    {
        QSettings s(QSettings::UserScope, "QtProject");
        s.clear();
        s.setValue("FileDialog/lastVisited", QUrl::fromLocalFile("/proc").toString());
    }
    KitEditorForm form({}, "Etalonix/file_dialogs.ini");
    form.show();
    for (QAction* action : {form.openKitAction, form.saveAsAction}) {
        SCOPED_TRACE(action->text().toStdString());
        testsupport::CWatchdog watchdog("a file dialog of the kit editor");
        QString shownIn = "(no dialog)";
        QTimer::singleShot(0, &form, [&] {
            QFileDialog* dialog = nullptr;
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr; },
                5000));
            if (!dialog) return;
            shownIn = dialog->directory().absolutePath();
            dialog->grab();
            dialog->reject();
        });
        action->trigger();
        EXPECT_TRUE(platform::IsOrdinaryFolder(shownIn)) << shownIn.toStdString();
    }
    QSettings s(QSettings::UserScope, "QtProject");
    EXPECT_NE(s.value("FileDialog/lastVisited").toString(), QUrl::fromLocalFile("/proc").toString());
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        platform::SetMessageBoxService(boxes);
        dir = TestDir(std::string("forms-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        kitPath = dir / "kit.okf";
        BuildKit(kitPath);
    }
    void TearDown() override { platform::SetMessageBoxService(nullptr); }
    std::shared_ptr<CRecordingBoxes> boxes = std::make_shared<CRecordingBoxes>();
    fs::path dir, kitPath;
};

TEST_F(FormTest, MainWindowShowsTheKitStartedAsTheKitListDoes)
{
    KitEditorForm form({"-g", "-f", kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    EXPECT_EQ(form.windowTitle(), "Редактор наборов калибровочных мер");
    ASSERT_EQ(form.standardView->topLevelItemCount(), 4);
    EXPECT_EQ(form.standardView->topLevelItem(3)->text(3), "N (розетка)");
    EXPECT_EQ(form.standardView->columnCount(), 5);
    EXPECT_FALSE(form.newKitAction->isVisible());
    EXPECT_FALSE(form.openKitAction->isVisible());
    EXPECT_FALSE(form.saveKitAction->isEnabled());
    EXPECT_EQ(form.labelEdit->text(), "Тестовый набор");
    Shot(&form, "etalonix-main");
    // The ECal box adds the port column; a typed name enables Save.
    form.ecalCheckBox->click();
    EXPECT_EQ(form.standardView->columnCount(), 6);
    EXPECT_EQ(form.standardView->topLevelItem(0)->text(5), "1");
    QTest::keyClicks(form.labelEdit, "!");
    EXPECT_EQ(form.Logic().Label(), "Тестовый набор!");
    EXPECT_TRUE(form.saveKitAction->isEnabled());
    // Selection drives the buttons; Delete asks first.
    form.standardView->setCurrentItem(form.standardView->topLevelItem(3));
    EXPECT_EQ(form.Logic().Selected(), 3);
    EXPECT_TRUE(form.upButton->isEnabled());
    boxes->answers = {platform::IDYES};
    form.deleteButton->click();
    EXPECT_EQ(form.standardView->topLevelItemCount(), 3);
    EXPECT_TRUE(boxes->Saw("Вы уверены что хотите удалить эту меру?"));
    // By keyboard: Enter presses the focused button, as Space does.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        const int before = form.standardView->topLevelItemCount();
        boxes->answers = {platform::IDYES};
        form.deleteButton->setFocus();
        QTest::keyClick(form.deleteButton, key);
        EXPECT_EQ(form.standardView->topLevelItemCount(), before - 1);
    }
}

TEST_F(FormTest, MainWindowWithTheExampleKit)
{
    KitEditorForm form({ETALONIX_EXAMPLE_KIT}, "Etalonix/forms.ini");
    form.RunCommandLine();
    EXPECT_EQ(form.windowTitle(), "coax-n-example.okf  -  Редактор наборов калибровочных мер");
    EXPECT_EQ(form.standardView->topLevelItemCount(), 4);
    EXPECT_TRUE(form.newKitAction->isVisible());
    // Every standard's type is read whole in its column.
    ExpectColumnReadWhole(form.standardView, 2);
    Shot(&form, "etalonix-main-example");
}

TEST_F(FormTest, MainWindowAsksBeforeClosingAndOpensDroppedKits)
{
    const fs::path other = dir / "other.okf";
    BuildKit(other);
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    form.show();
    QTest::keyClicks(form.labelEdit, "?");
    boxes->answers = {platform::IDCANCEL};
    EXPECT_FALSE(form.close());
    EXPECT_EQ(form.Logic().Label(), "Тестовый набор?");
    // A dropped kit: the changes are asked about first (No), then the kit opens.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other.string()))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&form, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    boxes->answers = {platform::IDNO};
    QApplication::sendEvent(&form, &drop);
    QApplication::processEvents();
    EXPECT_EQ(form.Logic().FileName(), other.string());
    EXPECT_EQ(form.windowTitle(), "other.okf  -  Редактор наборов калибровочных мер");
    EXPECT_TRUE(form.close());
}

TEST_F(FormTest, StandardEditorFollowsTheType)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    StandardEditorForm form;
    CEStandard thru = editor.Model().standards[3];
    form.Prepare(editor.Model(), thru, true, editor.Kit());
    EXPECT_FALSE(form.polynomialGroup->isEnabled());
    EXPECT_TRUE(form.connector2Group->isEnabled());
    EXPECT_FALSE(form.portEdit->isEnabled());
    EXPECT_EQ(form.connector2Combo->currentText(), "7/16 (розетка)");
    EXPECT_EQ(form.z0Edit->GetValue(), 50);
    Shot(&form, "etalonix-standard");
    form.standardType->button(1)->click();
    EXPECT_TRUE(form.polynomialGroup->isEnabled());
    EXPECT_FALSE(form.connector2Group->isEnabled());
    EXPECT_EQ(form.coefName[0]->text(), "L0");
    EXPECT_EQ(form.coefUnit[1]->text(), "(1e-24)Гн/Гц");
    form.standardType->button(2)->click();
    EXPECT_FALSE(form.tableGroup->findChild<QCheckBox*>()->isEnabled());
    // OK through the dialog: the delay shown in picoseconds is stored in picoseconds.
    QTimer::singleShot(0, [&form] {
        form.standardType->button(2)->click();
        form.delayEdit->SetValue(25e-12);
        form.labelEdit->setText("Нагрузка 2");
        form.accept();
    });
    ASSERT_TRUE(form.EditStandard(editor.Model(), thru, true, editor.Kit()));
    EXPECT_EQ(thru.record.type, STANDARD_LOAD);
    EXPECT_DOUBLE_EQ(thru.record.delay, 25.0);
    EXPECT_EQ(thru.label, "Нагрузка 2");
    EXPECT_EQ(thru.state, osChanged);
}

// OK without an edit leaves every value of the standard as it was, to the bit: a type-0 standard stays
// type 0, the ECal code and port of a standard without them stay -1, values that the dialog shows in
// other units (delay, loss) or with fewer digits come back unchanged, and so do connectors the kit does not
// hold (shown as none).
TEST_F(FormTest, OkWithoutAnEditKeepsEveryValue)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    std::vector<CEStandard> standards = editor.Model().standards;
    CEStandard odd = standards[0];
    odd.record.type = STANDARD_NONE;
    odd.record.delay = 29.24;
    odd.record.loss = 2.2;
    odd.record.C1 = -310.123456789012345;
    odd.record.fmax = 26.5e9 + 0.1;
    odd.record.Z0 = 50.000000000001;
    odd.record.reflection = 0.1;
    odd.record.switchTime = 1e-3 / 3;
    odd.record.ecalCode = -1;
    odd.record.ecalPort = -1;
    odd.record.connector1 = 7;
    odd.record.connector2 = -2;
    standards.push_back(odd);
    odd.record.delay = 1.0 / 3;
    odd.record.loss = 0.7;
    odd.record.type = 7;
    standards.push_back(odd);
    // A 1 mm kit's standard to 110 GHz with a loss beyond what the edits take: shown within their limits,
    // kept as they are.
    odd.record.fmax = 110e9;
    odd.record.loss = 150;
    odd.record.Z0 = 0.5;
    standards.push_back(odd);
    for (const bool ecal : {false, true})
        for (const CEStandard& original : standards) {
            SCOPED_TRACE(original.label + (ecal ? ", ECal" : "") + ", type " + std::to_string(original.record.type));
            CEStandard edited = original;
            StandardEditorForm form;
            QTimer::singleShot(0, &form, [&form] { form.accept(); });
            ASSERT_TRUE(form.EditStandard(editor.Model(), edited, ecal, editor.Kit()));
            // In ECal mode a standard without a code takes the 0 the dialog shows.
            StandardRecord expected = original.record;
            if (ecal && expected.ecalCode < 0)
                expected.ecalCode = 0;
            EXPECT_EQ(std::memcmp(&edited.record, &expected, sizeof expected), 0)
                << "type " << edited.record.type << ", delay " << edited.record.delay << ", loss "
                << edited.record.loss << ", ECal " << edited.record.ecalCode << "/" << edited.record.ecalPort;
            EXPECT_EQ(edited.label, original.label);
            EXPECT_EQ(edited.sn, original.sn);
        }
    // A new standard (its draft names connector 0) in a kit without connectors names none.
    KitModel noConnectors = editor.Model();
    noConnectors.connectors.clear();
    CEStandard draft = standards[0];
    draft.state = osNew;
    draft.record.connector1 = draft.record.connector2 = 0;
    StandardEditorForm form;
    QTimer::singleShot(0, &form, [&form] { form.accept(); });
    ASSERT_TRUE(form.EditStandard(noConnectors, draft, false, editor.Kit()));
    EXPECT_EQ(draft.record.connector1, -1);
    EXPECT_EQ(draft.record.connector2, -1);
}

// A value beyond an edit's limits is shown at the limit; a number the user types is taken as typed, also the
// limit itself (100000 МГц), while Enter in an edit left alone (OK by keyboard) keeps the stored value.
TEST_F(FormTest, ANumberTypedOverAValueShownAtTheLimitIsTaken)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    CEStandard standard = editor.Model().standards[0];
    standard.record.fmax = 110e9;  // shown as 100 GHz
    standard.record.Z0 = 0.5;      // shown as 1 Ω
    standard.record.loss = 150;    // shown as 100 GΩ/s
    StandardEditorForm form;
    QTimer::singleShot(0, &form, [&form] {
        for (const auto& [edit, typed] : {std::pair{form.f2Edit, "100000"}, std::pair{form.z0Edit, "1"}}) {
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, QString::fromUtf8(typed));
        }
        form.lossEdit->setFocus();
        QTest::keyClick(form.lossEdit, Qt::Key_Return);
    });
    ASSERT_TRUE(form.EditStandard(editor.Model(), standard, false, editor.Kit()));
    EXPECT_EQ(standard.record.fmax, 100e9);
    EXPECT_EQ(standard.record.Z0, 1);
    EXPECT_EQ(standard.record.loss, 150);
}

// The calibrator's state code and port are whole numbers: a fraction typed into either is refused with the
// reason and the value before the typing stays, never rounded into another state or port.
TEST_F(FormTest, AFractionTypedAsTheCalibratorsCodeOrPortIsRefused)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    struct SCase {
        const char* typed;
        bool intoCode;
        bool refused;
        int code, port;  // stored after OK
    } cases[] = {
        {"7,5", true, true, 7, 0},  {"7.5", true, true, 7, 0},   {"12", true, false, 12, 0},
        {"1,5", false, true, 7, 0}, {"2", false, false, 7, 1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.typed);
        CEStandard standard = editor.Model().standards[0];
        standard.record.ecalCode = 7;
        standard.record.ecalPort = 0;  // shown as port 1
        StandardEditorForm form;
        TOltSpinEdit* edit = c.intoCode ? form.ecalCodeEdit : form.portEdit;
        QSignalSpy refused(edit, &TOltSpinEdit::Refused);
        QTimer::singleShot(0, &form, [&] {
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, QString::fromUtf8(c.typed));
            QTest::keyClick(edit, Qt::Key_Return);
            if (form.isVisible()) form.accept();
        });
        ASSERT_TRUE(form.EditStandard(editor.Model(), standard, true, editor.Kit()));
        EXPECT_EQ(refused.count(), c.refused ? 1 : 0);
        if (c.refused && !refused.isEmpty()) {
            EXPECT_EQ(refused.last().at(0).toString().toStdString(),
                      "Введите целое число; прежнее значение восстановлено");
        }
        EXPECT_EQ(standard.record.ecalCode, c.code);
        EXPECT_EQ(standard.record.ecalPort, c.port);
    }
}

// A kit may hold a measured load (written by another program): the dialog offers no table for a load, yet
// OK without an edit keeps the one it has, and the saved kit still models the load by it.
TEST_F(FormTest, OkWithoutAnEditKeepsTheTableOfALoad)
{
    {
        EbkHandle kit = 0, load = 0;
        ASSERT_EQ(EbkCreateKit(&kit, kitPath.wstring().c_str()), 0);
        ASSERT_EQ(EbkGetStandard(kit, 2, &load), 0);
        ASSERT_EQ(EbkSetDataSize(load, 3, 2), 0);
        const double cells[3][2] = {{1e9, 2e9}, {0.01, 0.02}, {-0.01, 0.03}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(EbkSetDataValue(load, r, c, cells[r][c]), 0);
        ASSERT_EQ(EbkSaveKitToFile(kit, L""), 0);
        EbkUnloadKit(kit);
    }
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    CEStandard& load = editor.Model().standards[2];
    ASSERT_EQ(load.record.type, STANDARD_LOAD);
    ASSERT_TRUE(load.hasTable);
    StandardEditorForm form;
    QTimer::singleShot(0, &form, [&form] { form.accept(); });
    ASSERT_TRUE(form.EditStandard(editor.Model(), load, false, editor.Kit()));
    EXPECT_TRUE(load.hasTable);
    ASSERT_TRUE(editor.Save());
    SReadBack back(kitPath);
    const CEStandard& saved = back.Standard("Load");
    EXPECT_TRUE(saved.hasTable);
    EXPECT_EQ(saved.points, 2);
    EXPECT_EQ(saved.lastFrequency, 2e9);
}

// Texts hold 255 characters, counted as the kit counts them: characters beyond the basic plane are neither
// halved nor counted twice, in the main window, the standard dialog and the saved kit.
TEST_F(FormTest, TextsAreCutByCharacters)
{
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    for (const int count : {200, 300}) {
        form.labelEdit->selectAll();
        form.labelEdit->insert(emoji.repeated(count));  // as a paste does
        const QString kept = emoji.repeated(std::min(count, 255));
        EXPECT_EQ(form.labelEdit->text(), kept) << count;
        EXPECT_EQ(form.Logic().Label(), S(kept)) << count;
    }
    CEStandard standard = form.Logic().Model().standards[0];
    StandardEditorForm editor;
    QTimer::singleShot(0, &editor, [&] {
        editor.labelEdit->setText(emoji.repeated(200));
        editor.snEdit->setText(QString("Ж") + emoji.repeated(300));
        editor.accept();
    });
    ASSERT_TRUE(editor.EditStandard(form.Logic().Model(), standard, false, form.Logic().Kit()));
    EXPECT_EQ(standard.label, S(emoji.repeated(200)));
    EXPECT_EQ(standard.sn, S(QString("Ж") + emoji.repeated(254)));
    form.Logic().Model().standards[0] = standard;
    ASSERT_TRUE(form.Logic().Save());
    SReadBack back(kitPath);
    EXPECT_EQ(back.editor.Label(), S(emoji.repeated(255)));
    EXPECT_EQ(back.Model().standards[0].label, S(emoji.repeated(200)));
}

// A kit with many texts cut on opening: the window that tells of them stays within the screen, and its list
// holds every cut and scrolls.
TEST_F(FormTest, ManyCutTextsScrollWithinTheScreen)
{
    const std::string longLabel(300, 'L');
    std::string text = "<calkit version=\"1\" label=\"Набор\"><standards>";
    for (int i = 0; i < 120; ++i)
        text += "<standard label=\"" + std::to_string(i) + longLabel +
                R"(" type="1" c0="0" c1="0" c2="0" c3="0" fmin="0" fmax="1e10" delay="0" loss="0" z0="50" )"
                R"(reflection="0" switch_time="0" connector1="-1" connector2="-1" ecal_code="-1" ecal_port="-1" )"
                R"(reserved="00000000"/>)";
    text += "</standards></calkit>";
    const fs::path many = kitPath.parent_path() / "many-cuts.okf";
    std::ofstream(many, std::ios::binary) << text;
    KitEditorForm form({}, "Etalonix/forms.ini");
    form.show();
    // The window reads its (empty) command line on the loop's first turn; let it, or the new kit it makes
    // would replace the opened one inside the box's loop.
    QCoreApplication::processEvents();
    int shownHeight = 0, screenHeight = 0, lines = 0, scrollRange = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* list = box ? box->findChild<QPlainTextEdit*>() : nullptr;
        if (!list || !box->isVisible())
            return;
        shownHeight = box->frameGeometry().height();
        screenHeight = box->screen()->availableGeometry().height();
        lines = list->document()->blockCount();
        scrollRange = list->verticalScrollBar()->maximum();
        box->accept();
    });
    poll.start(10);
    ASSERT_TRUE(form.Logic().OpenKitFile(many.string()));
    poll.stop();
    EXPECT_EQ(lines, 120);
    EXPECT_GT(shownHeight, 0);
    EXPECT_LE(shownHeight, screenHeight);
    EXPECT_GT(scrollRange, 0);
    EXPECT_TRUE(form.Logic().Modified());
}

// The standard and connector dialogs keep their size whatever the connector names: a type of 255
// characters (the most the connector editor takes) is shown elided, whole in the tooltip.
TEST_F(FormTest, LongConnectorNamesKeepTheDialogsSize)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    CEStandard thru = editor.Model().standards[3];
    StandardEditorForm shortNames;
    shortNames.Prepare(editor.Model(), thru, false, editor.Kit());
    CConnectorEditor shortLogic(editor.Model(), {});
    shortLogic.Begin(editor.Model().connectors[0]);
    ConnectorEditorForm shortConnector(shortLogic);

    const std::string longType(255, 'W');
    editor.Model().connectors[0].type = longType;
    editor.Model().connectors[1].type = longType;
    editor.Model().connectorTypeCatalogue.push_back(longType);  // as the connector list rebuilds it
    StandardEditorForm longNames;
    longNames.Prepare(editor.Model(), thru, false, editor.Kit());
    CConnectorEditor longLogic(editor.Model(), {});
    longLogic.Begin(editor.Model().connectors[0]);
    ConnectorEditorForm longConnector(longLogic);

    struct Case {
        const char* dialog;
        QDialog& plain;
        QDialog& withLongNames;
        QComboBox* combo;
    } cases[] = {
        {"Параметры меры", shortNames, longNames, longNames.connector1Combo},
        {"Параметры соединителя", shortConnector, longConnector, longConnector.templateComboBox},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        c.plain.show();
        c.withLongNames.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&c.withLongNames));
        EXPECT_EQ(c.withLongNames.size(), c.plain.size());
        EXPECT_TRUE(c.combo->toolTip().startsWith(QString::fromStdString(longType))) << c.combo->toolTip().size();
        c.plain.hide();
        c.withLongNames.hide();
    }
    EXPECT_EQ(longConnector.templateComboBox->currentText(), QString::fromStdString(longType));
    // Two connectors of one long type read apart by their gender, which the elision leaves whole.
    for (QComboBox* combo : {longNames.connector1Combo, longNames.connector2Combo}) {
        EXPECT_TRUE(combo->itemText(0).endsWith(" (розетка)")) << combo->itemText(0).toStdString();
        EXPECT_TRUE(combo->itemText(1).endsWith(" (вилка)")) << combo->itemText(1).toStdString();
        EXPECT_TRUE(combo->itemText(0).contains(QChar(0x2026)));
        EXPECT_LT(combo->fontMetrics().horizontalAdvance(combo->itemText(1)),
                  combo->fontMetrics().averageCharWidth() * 25);
    }
    Shot(&longNames, "etalonix-standard-long-connector");
}

TEST_F(FormTest, ConnectorDialogs)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    CountConnectorUsage(editor.Model());
    ConnectorManagerForm manager(editor.Model());
    ASSERT_EQ(manager.view->topLevelItemCount(), 3);
    EXPECT_EQ(manager.view->topLevelItem(1)->text(2), "Вилка");
    Shot(&manager, "etalonix-connectors");
    CConnectorEditor logic(editor.Model(), {});
    logic.Begin(editor.Model().connectors[0]);
    ConnectorEditorForm form(logic);
    EXPECT_EQ(form.templateComboBox->currentText(), "N");
    EXPECT_FALSE(form.mseWidth->isEnabled());
    Shot(&form, "etalonix-connector");
    form.rbWaveguide->click();
    EXPECT_TRUE(form.mseWidth->isEnabled());
    EXPECT_FALSE(form.templateComboBox->isEnabled());
    form.rbCoax->click();
    form.templateComboBox->setCurrentText(" ");
    form.accept();
    EXPECT_TRUE(boxes->Saw("Необходимо ввести тип соединителя."));
    EXPECT_EQ(form.result(), 0);
}

// OK without an edit leaves a connector as it was, also a waveguide smaller than its edits' lower limit (WR-3,
// WR-1.5: fractions of a millimetre), whether OK is clicked or Enter pressed where the focus stands at opening:
// a type the list also holds in other letters (another connector of the kit) keeps its own spelling.
TEST_F(FormTest, ConnectorOkWithoutAnEditKeepsEveryValue)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    // Another connector of the kit spelled "n": the list offers it before the library's "N".
    editor.Model().connectorTypeCatalogue.insert(editor.Model().connectorTypeCatalogue.begin(), "n");
    CEConnector wr3 = editor.Model().connectors[0];
    wr3.media = "waveguide";
    wr3.type.clear();
    wr3.record.width = 0.000864;
    wr3.record.height = 0.000432;
    wr3.record.radius = 0.0000127;
    CEConnector wr15 = wr3;
    wr15.record.width = 0.000381;
    wr15.record.height = 0.0001905;
    CEConnector wide = wr3;
    wide.record.width = 1.2;
    wide.record.height = 0.0229 / 3;
    CEConnector oddGender = editor.Model().connectors[0];  // a gender no button shows
    oddGender.record.gender = 7;
    CEConnector capitals = wr3;  // as another program may store a waveguide
    capitals.media = "Waveguide";
    capitals.type = "WR-3";
    const CEConnector n = editor.Model().connectors[0];
    CEConnector stripline = oddGender;  // a media no button shows, without a type: the list's first is shown
    stripline.media = "Stripline";
    stripline.type.clear();
    for (const bool enter : {false, true})
    for (const CEConnector& original : {wr3, wr15, wide, oddGender, capitals, n, stripline}) {
        SCOPED_TRACE(original.type + " " + std::to_string(original.record.width) + (enter ? ", Enter" : ", OK"));
        CConnectorEditor logic(editor.Model(), {});
        logic.Begin(original);
        ConnectorEditorForm form(logic);
        if (enter) {
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
            ASSERT_TRUE(QApplication::focusWidget());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        } else {
            form.accept();
        }
        ASSERT_EQ(form.result(), QDialog::Accepted);
        CEConnector edited = original;
        logic.Apply(edited);
        EXPECT_EQ(std::memcmp(&edited.record, &original.record, sizeof original.record), 0)
            << edited.record.width << " x " << edited.record.height << ", " << edited.record.radius;
        EXPECT_EQ(edited.media, original.media);
        EXPECT_EQ(edited.type, original.type);
    }
}

// A signal to end the editor (the terminal closed, the session ending) asks about unsaved edits as the title
// bar does: «Отмена» keeps the window and the edit, a closed terminal's repeated hang-up does not end it, and
// the next signal asks again; an open dialog is never closed under its work.
TEST_F(FormTest, ASignalToEndAsksAboutUnsavedEdits)
{
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    form.show();
    ASSERT_TRUE(form.Logic().Loaded());
    form.Logic().SetLabel("правка");
    ASSERT_TRUE(form.Logic().Modified());
    platform::CCloseOnSignals stopSignals(&form);
    const auto asked = [&] { return boxes->Saw("Набор был изменен. Сохранить изменения?"); };
    for (const int signal : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(signal);
        boxes->shown.clear();
        boxes->answers = {platform::IDCANCEL};
        ASSERT_EQ(::raise(signal), 0);
        if (signal == SIGHUP) {
            ASSERT_EQ(::raise(SIGHUP), 0);  // the shell hangs up again
        }
        EXPECT_TRUE(QTest::qWaitFor(asked, 5000));
        EXPECT_EQ(boxes->shown.size(), 1u);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.Logic().Label(), "правка");
    }
    // Under an open dialog (the standard being edited) the question waits for the dialog to close.
    boxes->shown.clear();
    boxes->answers = {platform::IDCANCEL};
    QDialog dialog(&form);
    bool askedUnderTheDialog = true;
    QTimer::singleShot(0, &dialog, [&] {
        ASSERT_EQ(::raise(SIGHUP), 0);
        askedUnderTheDialog = QTest::qWaitFor(asked, 300);
        dialog.accept();
    });
    dialog.exec();
    EXPECT_FALSE(askedUnderTheDialog);
    EXPECT_TRUE(QTest::qWaitFor(asked, 5000));
    EXPECT_TRUE(form.isVisible());
    boxes->shown.clear();
    boxes->answers = {platform::IDNO};
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
    EXPECT_TRUE(asked());
}

// A wish to end that comes while a kit is read or written (a signal, the window closed before the busy window
// shows) is served once that work is over: the question about unsaved edits never runs inside the work, where
// the busy window would cover it and «Да» would take the editor's own save for another program's.
TEST_F(FormTest, AWishToEndDuringLongWorkIsServedAfterIt)
{
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    form.show();
    ASSERT_TRUE(form.Logic().Loaded());
    form.Logic().SetLabel("правка");
    platform::CCloseOnSignals stopSignals(&form);
    // Set on the main thread when the close reaches the window; the work lasts until then.
    std::atomic<bool> closeCame{false};
    struct SCloseSeen : QObject {
        std::atomic<bool>& seen;
        explicit SCloseSeen(std::atomic<bool>& s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Close)
                seen = true;
            return false;
        }
    } filter(closeCame);
    form.installEventFilter(&filter);
    for (const bool bySignal : {true, false}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "close");
        closeCame = false;
        boxes->shown.clear();
        boxes->answers = {platform::IDCANCEL};
        if (!bySignal)
            QTimer::singleShot(0, &form, [&] { form.close(); });
        bool closeSeenByWork = false;
        form.RunLong("Сохранение набора kit.okf...", [&] {
            if (bySignal)
                ::raise(SIGTERM);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!closeCame && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            closeSeenByWork = closeCame;
        });
        EXPECT_TRUE(closeSeenByWork);
        EXPECT_TRUE(boxes->shown.empty());
        EXPECT_TRUE(form.isVisible());
        // Then the window asks as it always does; «Отмена» keeps it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return boxes->Saw("Набор был изменен. Сохранить изменения?"); }, 5000));
        EXPECT_EQ(boxes->shown.size(), 1u);
        EXPECT_TRUE(form.isVisible());
    }
    form.removeEventFilter(&filter);
}

// Output piped into a program that has quit (SIGPIPE) or a file-size limit reached while saving (SIGXFSZ) does not
// end the editor with the user's edits: the window stays, and a save that meets the limit says it failed.
TEST_F(FormTest, AClosedOutputOrAFileSizeLimitKeepsTheEdits)
{
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    form.show();
    ASSERT_TRUE(form.Logic().Loaded());
    form.Logic().SetLabel("правка");
    platform::CCloseOnSignals stopSignals(&form);
    for (const int signal : {SIGPIPE, SIGXFSZ})
        ASSERT_EQ(::raise(signal), 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(boxes->shown.empty());
    const std::string before = ReadText(kitPath);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    const bool saved = form.Logic().Save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(boxes->Saw("Не удалось сохранить набор в файл"));
    EXPECT_TRUE(form.Logic().Modified());
    EXPECT_EQ(form.Logic().Label(), "правка");
    EXPECT_EQ(ReadText(kitPath), before);
}

TEST_F(FormTest, CalibrationDialogs)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    CalibrationManagerForm manager(editor.Model());
    ASSERT_EQ(manager.view->topLevelItemCount(), 1);
    EXPECT_EQ(manager.view->topLevelItem(0)->text(2), "SOLT");
    CCalibrationEditor logic(editor.Model());
    logic.Begin(editor.Model().calibrations[0]);
    CalibrationEditorForm form(logic);
    EXPECT_EQ(form.classComboBox->count(), 6);
    EXPECT_EQ(form.allStandardList->count(), 2);
    Shot(&form, "etalonix-calibration");
    form.allStandardList->setCurrentRow(0);
    form.addStdButton->click();
    EXPECT_EQ(form.classStandardList->count(), 2);
    EXPECT_EQ(form.classStandardList->currentRow(), 1);
    form.classComboBox->setCurrentIndex(5);
    EXPECT_EQ(form.classStandardList->item(0)->text(), "Thru");
    form.remAllStdButton->click();
    EXPECT_EQ(form.classStandardList->count(), 0);
    EXPECT_EQ(form.allStandardList->count(), 1);
}

TEST_F(FormTest, SelectorAndAbout)
{
    SelectorForm selector;
    QTimer::singleShot(0, [&selector] {
        selector.s22->click();
        selector.accept();
    });
    EXPECT_EQ(selector.SelectReflection(), 1);
    QTimer::singleShot(0, [&selector] {
        EXPECT_TRUE(selector.s22->isChecked());  // the last choice stays
        selector.reject();
    });
    EXPECT_EQ(selector.SelectReflection(), -1);
    std::vector<std::string> opened;
    SetOpenDocumentHandler([&opened](const std::string& t) {
        opened.push_back(t);
        return true;
    });
    AboutForm about("Версия 1.0.0", "mailto:support@example.org?subject=Etalonix%201.0.0", "https://example.org/");
    auto* mail = about.findChild<QLabel*>("LabelMail");
    ASSERT_TRUE(mail);
    emit mail->linkActivated("mailto:support@example.org?subject=Etalonix%201.0.0");
    EXPECT_EQ(opened, std::vector<std::string>{"mailto:support@example.org?subject=Etalonix%201.0.0"});
    Shot(&about, "etalonix-about");
    SetOpenDocumentHandler(nullptr);
}

// With nothing on the machine to open a link, the site entry of the Help menu and the About box's links say
// so in a box that names the address.
TEST_F(FormTest, LinksThatCannotBeOpenedNameTheirAddress)
{
    SetOpenDocumentHandler([](const std::string&) { return false; });
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    AboutForm about("Версия 1.0.0", "mailto:support@example.org?subject=Etalonix%201.0.0", "https://example.org/");
    struct Case {
        const char* what;
        std::function<void()> click;
        std::string named;
    } cases[] = {
        {"site", [&] { form.webAction->trigger(); }, "Адрес: " + form.Logic().WebSite()},
        {"mail", [&] { emit about.findChild<QLabel*>("LabelMail")->linkActivated(
                           "mailto:support@example.org?subject=Etalonix%201.0.0"); },
         "Адрес службы поддержки: support@example.org"},
        {"web", [&] { emit about.findChild<QLabel*>("LabelURL")->linkActivated("https://example.org/"); },
         "Адрес: https://example.org/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes->shown.clear();
        c.click();
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_NE(boxes->shown[0].text.find(c.named), std::string::npos) << boxes->shown[0].text;
    }
    SetOpenDocumentHandler(nullptr);
}

// At their first size the lists read whole: every column title, and in the main window of an ECal kit (its
// port column shown) the standards' names, the longest name a new standard gets among them.
// The connector and calibration lists of a kit with a hundred thousand of them (a file of a few
// megabytes) show at once, and again after a row is deleted: rows are not found by walking the list for each.
TEST_F(FormTest, ListsOfAHugeKitShowAtOnce)
{
    constexpr int kRows = 100000;
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    KitModel& model = editor.Model();
    model.connectors.assign(kRows, model.connectors[0]);
    model.calibrations.assign(kRows, model.calibrations[0]);
    testsupport::CWatchdog watchdog("the connector and calibration lists of a huge kit");
    ConnectorManagerForm connectors(model);
    CalibrationManagerForm calibrations(model);
    for (ListDialogForm* list : std::initializer_list<ListDialogForm*>{&connectors, &calibrations}) {
        ASSERT_EQ(list->view->topLevelItemCount(), kRows);
        list->view->setCurrentItem(list->view->topLevelItem(kRows - 2));
        QTest::keyClick(list->view, Qt::Key_Delete);
        ASSERT_EQ(list->view->topLevelItemCount(), kRows - 1);
        EXPECT_EQ(list->view->topLevelItem(kRows - 2)->text(0), QString::number(kRows - 1));
    }
}

TEST_F(FormTest, ListsReadWholeAtTheirFirstSize)
{
    BuildKit(kitPath, true);
    {
        EbkHandle kit = 0, load = 0;
        ASSERT_EQ(EbkCreateKit(&kit, kitPath.wstring().c_str()), 0);
        ASSERT_EQ(EbkGetStandard(kit, 2, &load), 0);
        ASSERT_EQ(EbkSetParameter(load, L"label", L"Рассогласованная"), 0);
        ASSERT_EQ(EbkSaveKitToFile(kit, kitPath.wstring().c_str()), 0);
        EbkUnloadKit(kit);
    }
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    ASSERT_TRUE(form.Logic().ECal());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(ElidedTexts(form), std::vector<std::string>{});
    ExpectColumnReadWhole(form.standardView, 1);
    Shot(&form, "etalonix-main-ecal");

    KitModel model = form.Logic().Model();
    CountConnectorUsage(model);
    ConnectorManagerForm connectors(model, &form);
    CalibrationManagerForm calibrations(model, &form);
    for (QDialog* d : std::initializer_list<QDialog*>{&connectors, &calibrations}) {
        d->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(ElidedTexts(*d), std::vector<std::string>{}) << d->windowTitle().toStdString();
    }
    if (const char* folder = std::getenv("ETALONIX_SCREENSHOTS")) {
        connectors.grab().save(QString("%1/etalonix-connectors-first-size.png").arg(folder));
        calibrations.grab().save(QString("%1/etalonix-calibrations-first-size.png").arg(folder));
    }
}

// The button of the dialog on top whose text is given.
QPushButton* DialogButton(const QString& text)
{
    QWidget* top = QApplication::activeModalWidget();
    if (!top)
        return nullptr;
    for (QPushButton* b : top->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

void DoubleClickRow(QTreeWidget* view, int row)
{
    const QPoint at = view->visualItemRect(view->topLevelItem(row)).center();
    // As the window system delivers a double click: press, release, then the second press as a double click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

TEST_F(FormTest, DoubleClickOnARowNotYetSelectedOpensTheEditor)
{
    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    form.show();
    ASSERT_EQ(form.Logic().Selected(), 0);
    std::string edited;
    QTimer::singleShot(0, [&] {
        if (auto* editor = qobject_cast<StandardEditorForm*>(QApplication::activeModalWidget())) {
            edited = editor->labelEdit->text().toStdString();
            editor->reject();
        }
    });
    DoubleClickRow(form.standardView, 2);
    QApplication::processEvents();
    EXPECT_EQ(form.Logic().Selected(), 2);
    EXPECT_EQ(edited, "Load");
}

// What the modal dialog that `act` opens shows (read by `read`, then the dialog is cancelled); empty when
// none opened.
std::string ModalOpenedBy(const std::function<void()>& act, const std::function<std::string(QWidget*)>& read)
{
    std::string seen;
    QTimer::singleShot(0, [&] {
        if (QWidget* top = QApplication::activeModalWidget()) {
            seen = read(top);
            if (auto* d = qobject_cast<QDialog*>(top))
                d->reject();
        }
    });
    act();
    QApplication::processEvents();
    return seen;
}

void DoubleClickBelowTheRows(QTreeWidget* view)
{
    const QPoint at(view->viewport()->width() / 2, view->viewport()->height() - 4);
    ASSERT_EQ(view->itemAt(at), nullptr) << "the list is too short to leave room below its rows";
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

// A double click below the rows runs New; Enter with no row selected edits the last row (its Edit button is
// off then, yet the key still edits); in the standards list Enter acts as a double click.
TEST_F(FormTest, ListsRunNewOnADoubleClickBelowTheRowsAndEnterWithNoSelection)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    CountConnectorUsage(editor.Model());
    const std::string lastConnector = editor.Model().connectors.back().type;
    const std::string lastCalibration = editor.Model().calibrations.back().label;
    ConnectorManagerForm connectors(editor.Model());
    CalibrationManagerForm calibrations(editor.Model());
    auto connectorType = [](QWidget* w) {
        auto* f = qobject_cast<ConnectorEditorForm*>(w);
        return f ? "connector " + f->templateComboBox->currentText().toStdString() : std::string("?");
    };
    auto calibrationLabel = [](QWidget* w) {
        auto* f = qobject_cast<CalibrationEditorForm*>(w);
        return f ? "calibration " + f->labelEdit->text().toStdString() + "|" + f->familyComboBox->currentText().toStdString()
                 : std::string("?");
    };
    struct Case {
        const char* what;
        ListDialogForm* form;
        std::function<std::string(QWidget*)> read;
        std::string onNew, onEnter;
    } cases[] = {
        {"connectors", &connectors, connectorType, "connector 3,5/SMA", "connector " + lastConnector},
        {"calibrations", &calibrations, calibrationLabel, "calibration |SOLT", "calibration " + lastCalibration + "|SOLT"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(c.form));
        QTreeWidget* view = c.form->view;
        EXPECT_EQ(ModalOpenedBy([&] { DoubleClickBelowTheRows(view); }, c.read), c.onNew);
        view->clearSelection();
        ASSERT_FALSE(c.form->editButton->isEnabled());
        view->setFocus();
        EXPECT_EQ(ModalOpenedBy([&] { QTest::keyClick(view, Qt::Key_Return); }, c.read), c.onEnter);
        c.form->hide();
    }

    KitEditorForm form({kitPath.string()}, "Etalonix/forms.ini");
    form.RunCommandLine();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto standardLabel = [](QWidget* w) {
        auto* f = qobject_cast<StandardEditorForm*>(w);
        return f ? f->labelEdit->text().toStdString() : std::string("?");
    };
    // A new standard is an open, named by its type.
    form.standardView->clearSelection();
    ASSERT_EQ(form.Logic().Selected(), -1);
    EXPECT_EQ(ModalOpenedBy([&] { DoubleClickBelowTheRows(form.standardView); }, standardLabel), "ХХ");
    form.standardView->clearSelection();
    form.standardView->setFocus();
    EXPECT_EQ(ModalOpenedBy([&] { QTest::keyClick(form.standardView, Qt::Key_Return); }, standardLabel), "ХХ");
}

TEST_F(FormTest, ReflectionChoiceOutlivesTheEditorThatAskedFirst)
{
    auto ask = [](int pick, int expectShown) {
        StandardEditorForm editor;
        int shown = -1;
        QTimer::singleShot(0, [&] {
            auto* selector = qobject_cast<SelectorForm*>(QApplication::activeModalWidget());
            ASSERT_TRUE(selector);
            shown = selector->s22->isChecked() ? 1 : 0;
            (pick == 1 ? selector->s22 : selector->s11)->click();
            QTest::mouseClick(DialogButton("ОК"), Qt::LeftButton);
        });
        EXPECT_EQ(editor.SelectReflection(), pick);
        EXPECT_EQ(shown, expectShown);
    };
    ask(1, 0);  // the first editor's question, then that editor is gone
    ask(0, 1);  // a later editor asks again and shows the last choice
}

TEST_F(FormTest, CalibrationEditorFocusReadiesTheLists)
{
    CFakeHost host;
    CKitEditor editor(host, "Etalonix/forms.ini");
    ASSERT_TRUE(editor.OpenKitFile(kitPath.string()));
    CCalibrationEditor logic(editor.Model());
    logic.Begin(editor.Model().calibrations[0]);
    CalibrationEditorForm form(logic);
    ASSERT_EQ(form.allStandardList->count(), 2);
    // Nothing chosen among the candidates: the focus chooses the first, so "→" has something to add.
    form.allStandardList->setCurrentRow(-1);
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(form.allStandardList, &in);
    EXPECT_EQ(form.allStandardList->currentRow(), 0);
    QTest::mouseClick(form.addStdButton, Qt::LeftButton);
    EXPECT_EQ(form.classStandardList->count(), 2);
    // Back on the class list: its class is shown afresh, both lists at their first item.
    form.classStandardList->setCurrentRow(1);
    QFocusEvent back(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(form.classComboBox, &back);
    EXPECT_EQ(form.classStandardList->currentRow(), 0);
    EXPECT_EQ(form.allStandardList->currentRow(), 0);
}

TEST_F(FormTest, LongKitWorkShowsTheBusyWindow)
{
    KitEditorForm form({}, "Etalonix/forms.ini");
    form.show();
    std::mutex m;
    std::condition_variable cv;
    bool seen = false;
    QString shownText;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* busy = qobject_cast<QProgressDialog*>(w); busy && busy->isVisible()) {
                shownText = busy->labelText();
                std::lock_guard<std::mutex> g(m);
                seen = true;
                cv.notify_all();
            }
    });
    poll.start(10);
    bool workSaw = false;
    form.RunLong("Открытие набора big.okf...", [&] {
        // The work ends once the busy window is up (or after a generous bound, and the test fails).
        std::unique_lock<std::mutex> g(m);
        workSaw = cv.wait_for(g, std::chrono::seconds(10), [&] { return seen; });
    });
    EXPECT_TRUE(workSaw);
    EXPECT_EQ(shownText, "Открытие набора big.okf...");
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible());
}

// Work that can be cancelled shows «Отмена» in its busy window; a click on it or Escape sets the flag, the
// window says it is cancelling and closes when the work has ended.
TEST_F(FormTest, LongWorkCanBeCancelledFromItsBusyWindow)
{
    KitEditorForm form({}, "Etalonix/forms.ini");
    form.show();
    for (const bool byKey : {false, true}) {
        int cancel = 0;
        QString cancelling;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* busy = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            if (!busy || !busy->isVisible())
                return;
            QPushButton* button = busy->findChild<QPushButton*>();
            if (std::atomic_ref<int>(cancel).load() != 0) {
                cancelling = busy->labelText();
                return;
            }
            ASSERT_TRUE(button);
            EXPECT_EQ(button->text(), "Отмена");
            if (byKey) {
                // A user's key reaches the busy window once the window system has made it the active window;
                // a key handed to it before that goes past its Escape shortcut and merely hides it.
                if (QApplication::activeWindow() != busy)
                    return;
                QTest::keyClick(busy, Qt::Key_Escape);
            } else
                QTest::mouseClick(button, Qt::LeftButton);
        });
        poll.start(10);
        bool workSaw = false;
        form.RunLong(
            "Открытие набора big.okf...",
            [&] {
                // The work runs until it is cancelled (or a generous bound passes, and the test fails), then
                // takes a moment to end, as the library does.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!workSaw && std::chrono::steady_clock::now() < end) {
                    workSaw = std::atomic_ref<int>(cancel).load() != 0;
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            },
            &cancel);
        poll.stop();
        EXPECT_TRUE(workSaw) << (byKey ? "Escape" : "click");
        EXPECT_EQ(cancelling, "Отмена...");
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible());
    }
}

// The program as a user runs it: its window in its own event loop, real message boxes answered with the
// mouse, the editor opened by a double click; then the saved file is opened again.
TEST_F(FormTest, SessionEditsSavesAndEndsWhenClosed)
{
    using namespace testsupport;
    platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    auto form = std::make_unique<KitEditorForm>(std::vector<std::string>{kitPath.string()}, "Etalonix/session.ini");
    form->show();
    CUiScript script;
    auto idle = [&] { return !QApplication::activeModalWidget() && form->isVisible(); };
    auto box = [] { return ActiveBox() != nullptr; };
    script.Add("kit shown", [&] { return idle() && form->standardView->topLevelItemCount() == 4; }, [&] {
        form->labelEdit->setFocus();
        QTest::keyClick(form->labelEdit, Qt::Key_End);
        QTest::keyClicks(form->labelEdit, " 2");
        form->exitAction->trigger();
    });
    script.Add("keep editing", box, [] { Answer(QMessageBox::Cancel); });
    script.Add("open the load", idle, [&] { DoubleClickRow(form->standardView, 2); });
    script.Add("rename it", [] { return qobject_cast<StandardEditorForm*>(QApplication::activeModalWidget()); },
               [] {
                   auto* editor = static_cast<StandardEditorForm*>(QApplication::activeModalWidget());
                   editor->labelEdit->selectAll();
                   TypeText(editor->labelEdit, "Нагрузка");
                   QTest::mouseClick(DialogButton("ОК"), Qt::LeftButton);
               });
    script.Add("delete the short", idle, [&] {
        EXPECT_EQ(form->standardView->topLevelItem(2)->text(1), "Нагрузка");
        form->standardView->setFocus();
        form->standardView->setCurrentItem(form->standardView->topLevelItem(1));
        QTest::keyClick(form->standardView, Qt::Key_Delete);
    });
    script.Add("not yet", box, [] { Answer(QMessageBox::No); });
    script.Add("delete again", idle, [&] {
        EXPECT_EQ(form->standardView->topLevelItemCount(), 4);
        QTest::keyClick(form->standardView, Qt::Key_Delete);
    });
    script.Add("now", box, [] { Answer(QMessageBox::Yes); });
    script.Add("save", idle, [&] {
        EXPECT_EQ(form->standardView->topLevelItemCount(), 3);
        form->saveKitAction->trigger();
    });
    script.Add("edit after the save, then quit", [&] { return idle() && !form->saveKitAction->isEnabled(); }, [&] {
        QTest::keyClicks(form->snEdit, "0");
        form->exitAction->trigger();
    });
    script.Add("drop the last edit", box, [] { Answer(QMessageBox::No); });
    script.Start();
    const int code = QApplication::exec();
    platform::SetMessageBoxService(boxes);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(script.Finished()) << "ended while waiting for: " << script.Waiting();
    EXPECT_FALSE(form->isVisible());
    form.reset();
    KitEditorForm again({kitPath.string()}, "Etalonix/session.ini");
    again.RunCommandLine();
    EXPECT_EQ(again.labelEdit->text(), "Тестовый набор 2");
    EXPECT_EQ(again.snEdit->text(), "42");
    ASSERT_EQ(again.standardView->topLevelItemCount(), 3);
    EXPECT_EQ(again.standardView->topLevelItem(1)->text(1), "Нагрузка");
    EXPECT_EQ(again.standardView->topLevelItem(2)->text(1), "Thru");
}

}  // namespace
