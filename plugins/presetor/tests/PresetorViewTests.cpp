// The thin Qt view of a parameter module's tool window, offscreen: it shows the window's records and hands
// typed values and clicks back to them. With PRESETOR_SCREENSHOT set it saves a picture of the view there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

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
    EXPECT_DOUBLE_EQ(start->GetValue(), 800);  // shown in MHz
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
