// The thin Qt view of a parameter module's tool window, offscreen: it shows the window's records and hands
// typed values and clicks back to them. With PRESETOR_SCREENSHOT set it saves a picture of the view there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolTip>

#include <Environment.h>
#include <OltSpinEdit.h>
#include <ToolWinController.h>

#include "CommandConstPropertyToolWindow.h"

// Fontconfig keeps a cache that it never frees; it is not ours to report.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "presetor_view_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

class CController : public CToolWinController {
public:
    std::vector<double> values = {8e8, 401, 1e6, 1.2e9, 1, 1, 0};
    std::string status;
    bool validated = true;
    int validations = 0;
    std::string GetGroupText() override { return "range"; }
    double GetControlIncrement(int) override { return 10; }
    bool GetControlReadOnly(int) override { return false; }
    double GetControlValue(int i) override { return i < int(values.size()) ? values[i] : 0; }
    bool GetControlPercent(int) override { return false; }
    std::string GetStatusString() override { return status; }
    int Validate(int) override { return ++validations, 0; }
    void SetControlIncrement(int, double) override {}
    void SetControlPercent(int, bool) override {}
    bool IsValidated() override { return validated; }
};

const char* kElements = R"(<p>
  <element caption="Начало" units="МГц" base_units="Гц" step="10" min="10" max="8000"/>
  <element caption="Точки" min="2" max="10001"/>
  <element edit="0"/>
  <element caption="Конец" units="МГц" base_units="Гц" step="10" min="10" max="8000"/>
  <element type="checkbox" caption="Выход ВЧ включён" onvalue="1" offvalue="0"/>
  <element type="combobox" caption="Полоса ПЧ" style="list">
    <item text="1 кГц" value="0"/><item text="10 кГц" value="1"/><item text="100 кГц" value="2"/>
  </element>
  <element type="button" caption="Сброс"/>
</p>)";

}  // namespace

TEST(PresetorView, ShowsRecordsAndHandsInputBack)
{
    App();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(kElements));
    TCommandConstPropertyToolWindow w;
    for (pugi::xml_node e : doc.first_child().children("element")) w.CreateControls(e);
    std::unique_ptr<QWidget> view(CreatePropertyToolWindowView(&w));
    CController c;
    RegisterController("ViewTest1", &c, &w);
    ActivateController(&c, true);
    view->resize(300, 260);
    view->show();

    auto* start = view->findChild<TOltSpinEdit*>("pEdt0");
    auto* rf = view->findChild<QCheckBox*>("pChbx3");
    auto* band = view->findChild<QComboBox*>("pCmbx4");
    auto* reset = view->findChild<QPushButton*>("pBut5");
    ASSERT_TRUE(start && rf && band && reset);
    EXPECT_TRUE(start->isEnabled());
    // Shown in MHz; the edit itself holds hertz, so that a prefix typed is read once.
    EXPECT_EQ(start->findChild<QLineEdit*>()->text().toStdString(), "800 МГц");
    EXPECT_DOUBLE_EQ(start->GetValue(), 8e8);
    EXPECT_TRUE(rf->isChecked());
    EXPECT_EQ(band->currentIndex(), 1);

    // Typing 900 and Enter: the window takes 900 MHz, the controller confirms 9e8 Hz.
    auto* text = start->findChild<QLineEdit*>();
    ASSERT_TRUE(text);
    text->selectAll();
    QTest::keyClicks(text, "900");
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(c.validations, 1);
    EXPECT_DOUBLE_EQ(w.GetControlValue(0), 9e8);
    QTest::mouseClick(reset, Qt::LeftButton);
    EXPECT_EQ(c.validations, 2);

    // Unconfirmed values are shown pale yellow; a status disables everything and shows in the status line.
    if (const char* path = std::getenv("PRESETOR_SCREENSHOT")) {
        c.validated = false;
        w.OnUpdate(&c);
        view->grab().save(QString::fromUtf8(path));
        c.validated = true;
    }
    c.status = "не осуществлено подключение к прибору";
    w.OnUpdate(&c);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_FALSE(reset->isEnabled());
    auto* line = view->findChild<QLabel*>("StatusLine");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text().toStdString(), c.status);
    UnRegisterController(&c);
}

namespace {

// The window of kElements in a shown view, its controller active.
struct SShownView {
    TCommandConstPropertyToolWindow w;
    std::unique_ptr<QWidget> view;
    CController c;
    explicit SShownView(const char* name)
    {
        App();
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(kElements));
        for (pugi::xml_node e : doc.first_child().children("element")) w.CreateControls(e);
        view.reset(CreatePropertyToolWindowView(&w));
        RegisterController(name, &c, &w);
        ActivateController(&c, true);
        view->resize(300, 260);
        view->show();
        QApplication::setActiveWindow(view.get());
    }
    ~SShownView() { UnRegisterController(&c); }
    QLineEdit* Text(const char* edit) const
    {
        auto* e = view->findChild<TOltSpinEdit*>(edit);
        return e ? e->findChild<QLineEdit*>() : nullptr;
    }
    void Type(const char* edit, const QString& text, bool enter)
    {
        QLineEdit* t = Text(edit);
        ASSERT_TRUE(t);
        t->setFocus();
        t->selectAll();
        // Key by key, as typed (Cyrillic letters too, which QTest's key names do not have).
        for (QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(t, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(t, &release);
        }
        if (enter) QTest::keyClick(t, Qt::Key_Return);
    }
};

}  // namespace

// A unit prefix typed in a field shown in МГц is read once, on the base unit: every one of these is 1.3 GHz.
TEST(PresetorView, TypedPrefixesAreReadOnTheBaseUnit)
{
    for (const char* typed : {"1,3 Г", "1,3 ГГц", "1.3 G", "1300 М", "1300 МГц", "1300", "1300000 к", "1,3e9 Гц"}) {
        SCOPED_TRACE(typed);
        SShownView v("ViewTestPrefixes");
        v.Type("pEdt2", QString::fromUtf8(typed), true);
        EXPECT_EQ(v.c.validations, 1);
        EXPECT_DOUBLE_EQ(v.w.GetControlValue(3), 1.3e9);
        EXPECT_EQ(v.Text("pEdt2")->text().toStdString(), "1300 МГц");
        EXPECT_TRUE(v.w.GetStatusText().empty()) << v.w.GetStatusText();
    }
}

// A number beyond the limits goes as the nearest limit, and the status line says so.
TEST(PresetorView, ANumberBeyondTheLimitsIsSaidInTheStatusLine)
{
    SShownView v("ViewTestLimits");
    v.Type("pEdt2", "9000", true);
    EXPECT_EQ(v.c.validations, 1);
    EXPECT_DOUBLE_EQ(v.w.GetControlValue(3), 8e9);
    EXPECT_EQ(v.w.GetStatusText(), "«Конец»: 9000 МГц вне пределов, установлено 8000 МГц");
    auto* line = v.view->findChild<QLabel*>("StatusLine");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text().toStdString(), v.w.GetStatusText());
    EXPECT_TRUE(line->isVisible());
}

// A number typed and left for another program was never sent: the field shows the window's value again.
TEST(PresetorView, TypingLeftForAnotherProgramShowsTheWindowsValueAgain)
{
    SShownView v("ViewTestLeave");
    v.Type("pEdt0", "900", false);
    ASSERT_EQ(v.Text("pEdt0")->text().toStdString(), "900");
    QApplication::setActiveWindow(nullptr);  // another program takes the focus
    QCoreApplication::processEvents();
    EXPECT_EQ(v.c.validations, 0);
    EXPECT_EQ(v.Text("pEdt0")->text().toStdString(), "800 МГц");
    EXPECT_DOUBLE_EQ(v.w.GetControlValue(0), 8e8);
}

// A number typed and left for another window of the program (a floating journal, say) was never sent either:
// the field shows the window's value again. A message box that comes up over the typing leaves it alone.
TEST(PresetorView, TypingLeftForAnotherWindowOfTheProgramShowsTheWindowsValueAgain)
{
    SShownView v("ViewTestLeaveWindow");
    QWidget other;
    other.resize(200, 100);
    other.show();
    v.Type("pEdt0", "900", false);
    ASSERT_EQ(v.Text("pEdt0")->text().toStdString(), "900");
    QApplication::setActiveWindow(&other);
    QCoreApplication::processEvents();
    EXPECT_EQ(v.c.validations, 0);
    EXPECT_EQ(v.Text("pEdt0")->text().toStdString(), "800 МГц");
    EXPECT_DOUBLE_EQ(v.w.GetControlValue(0), 8e8);

    QApplication::setActiveWindow(v.view.get());
    v.Type("pEdt0", "900", false);
    QMessageBox box(QMessageBox::Warning, "Ошибка", "прибор отклонил запрос");
    box.setModal(false);
    box.show();
    QApplication::setActiveWindow(&box);
    QCoreApplication::processEvents();
    EXPECT_NE(v.Text("pEdt0")->text().toStdString(), "800 МГц");
    EXPECT_EQ(v.c.validations, 0);
}

namespace {

const char* kTimeAndBox = R"(<p>
  <element caption="Задержка" units="мс" base_units="с" step="0.1" min="0.1" max="1000"/>
  <element type="combobox" caption="Усреднение">
    <item text="1" value="1"/><item text="10" value="10"/><item text="Нет" value="0"/>
  </element>
</p>)";

struct STimeView {
    TCommandConstPropertyToolWindow w;
    std::unique_ptr<QWidget> view;
    CController c;
    explicit STimeView(const char* name)
    {
        App();
        pugi::xml_document doc;
        EXPECT_TRUE(doc.load_string(kTimeAndBox));
        for (pugi::xml_node e : doc.first_child().children("element")) w.CreateControls(e);
        view.reset(CreatePropertyToolWindowView(&w));
        c.values = {0.001, 5};  // the delay in seconds; the box holds 5, none of its items
        RegisterController(name, &c, &w);
        ActivateController(&c, true);
        view->show();
        QApplication::setActiveWindow(view.get());
    }
    ~STimeView() { UnRegisterController(&c); }
    static void Keys(QLineEdit* t, const QString& text)
    {
        t->setFocus();
        t->selectAll();
        for (QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(t, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(t, &release);
        }
        QTest::keyClick(t, Qt::Key_Return);
    }
};

}  // namespace

// A field in ms gets the written decimal exactly (15.7, not 15.699999999999998), and a value typed in µs that
// is the minimum is the minimum, not "out of the limits".
TEST(PresetorView, SubUnitPrefixesReachTheWindowExactly)
{
    const struct {
        const char* typed;
        double window;  // the window's value, in ms
    } cases[] = {{"15,7", 15.7}, {"100 мкс", 0.1}, {"0,1", 0.1}, {"0,5 с", 500}, {"0.3", 0.3}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        STimeView v("ViewTestMs");
        auto* e = v.view->findChild<TOltSpinEdit*>("pEdt0");
        ASSERT_TRUE(e);
        STimeView::Keys(e->findChild<QLineEdit*>(), QString::fromUtf8(k.typed));
        EXPECT_EQ(v.c.validations, 1);
        EXPECT_EQ(v.w.Control(0).value, k.window);  // bit for bit
        EXPECT_TRUE(v.w.GetStatusText().empty()) << v.w.GetStatusText();
    }
}

// A combo box without style "list" is editable: it shows a value that is none of its items and takes a typed
// number (read as every number field reads it) or an item's text.
TEST(PresetorView, AnEditableComboBoxShowsAndTakesValuesBesideItsItems)
{
    STimeView v("ViewTestCombo");
    auto* box = v.view->findChild<QComboBox*>("pCmbx1");
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isEditable());
    EXPECT_EQ(box->currentText().toStdString(), "5");
    EXPECT_EQ(v.w.GetControlValue(1), 5);
    const struct {
        const char* typed;
        double value;
        const char* shown;
    } cases[] = {{"2,5", 2.5, "2.5"}, {"10", 10, "10"}, {"Нет", 0, "Нет"}, {"abc", 0, "Нет"}, {"1e1", 10, "10"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.typed);
        STimeView::Keys(box->lineEdit(), QString::fromUtf8(k.typed));
        EXPECT_EQ(v.w.GetControlValue(1), k.value);
        EXPECT_EQ(box->currentText().toStdString(), k.shown);
    }
    // A text that is neither an item nor a number is refused with the reason every number field gives, and
    // the box shows the value it keeps.
    STimeView::Keys(box->lineEdit(), QString::fromUtf8("1,5 х"));
    EXPECT_EQ(v.w.GetControlValue(1), 10);
    EXPECT_EQ(box->currentText().toStdString(), "10");
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), TOltSpinEdit::RefusalHint());
    // A list box stays a list.
    SShownView list("ViewTestComboList");
    auto* band = list.view->findChild<QComboBox*>("pCmbx4");
    ASSERT_TRUE(band);
    EXPECT_FALSE(band->isEditable());
}

// A check box's hotkey switches it from anywhere in its window and confirms the value, as a click does;
// with a menu item the item carries the key (the item's shortcut), so one key never has two holders. A
// disabled check box (a status stands) ignores the key.
TEST(PresetorView, ACheckBoxHotkeySwitchesItAndIsCarriedByItsMenuItem)
{
    App();
    CHeadlessEnvironment env;
    SetEnvironment(&env);
    for (const char* menu : {"", "Тест\\Вкл"}) {
        SCOPED_TRACE(menu);
        pugi::xml_document doc;
        const std::string xml = std::string(R"(<p><element caption="Число"/><element type="checkbox" caption="Вкл" )") +
                                R"(onvalue="1" offvalue="0" hotkey="Ctrl+K" menuitem=")" + menu + R"("/></p>)";
        ASSERT_TRUE(doc.load_string(xml.c_str()));
        TCommandConstPropertyToolWindow w;
        for (pugi::xml_node e : doc.first_child().children("element")) w.CreateControls(e);
        std::unique_ptr<QWidget> view(CreatePropertyToolWindowView(&w));
        CController c;
        c.values = {5, 0};
        RegisterController("ViewTestHotkey", &c, &w);
        ActivateController(&c, true);
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        auto* box = view->findChild<QCheckBox*>("pChbx1");
        auto* other = view->findChild<TOltSpinEdit*>("pEdt0");
        ASSERT_TRUE(box && other);
        other->setFocus();
        IMenuItem* item = w.GetMenuItem(1);
        EXPECT_EQ(item != nullptr, *menu != 0);
        if (item) {
            EXPECT_EQ(item->GetShortCut(), "Ctrl+K");
            QTest::keyClick(other, Qt::Key_K, Qt::ControlModifier);
            EXPECT_EQ(w.GetControlValue(1), 0);
            EXPECT_EQ(c.validations, 0);
        } else {
            QTest::keyClick(other, Qt::Key_K, Qt::ControlModifier);
            EXPECT_EQ(w.GetControlValue(1), 1);
            EXPECT_EQ(c.validations, 1);
            c.status = "не осуществлено подключение к прибору";
            w.OnUpdate(&c);
            QTest::keyClick(other, Qt::Key_K, Qt::ControlModifier);
            EXPECT_EQ(c.validations, 1);
        }
        UnRegisterController(&c);
    }
    SetEnvironment(nullptr);
}
