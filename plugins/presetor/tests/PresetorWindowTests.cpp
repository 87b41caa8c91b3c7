// The property tool window's model without widgets: controls built from element nodes, conversions,
// enable rules, events and the controller registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <Environment.h>
#include <MessageWindow.h>
#include <ToolWinController.h>

#include "CommandConstPropertyToolWindow.h"

namespace {

// A controller with a table of values, as a module would answer the window.
class CTableController : public CToolWinController {
public:
    std::vector<double> values;
    std::string status;
    int validations = 0;
    std::string GetGroupText() override { return "g"; }
    double GetControlIncrement(int) override { return 1; }
    bool GetControlReadOnly(int) override { return false; }
    double GetControlValue(int i) override { return i >= 0 && i < int(values.size()) ? values[i] : 0; }
    bool GetControlPercent(int) override { return false; }
    std::string GetStatusString() override { return status; }
    int Validate(int) override { return ++validations, 0; }
    void SetControlIncrement(int, double) override {}
    void SetControlPercent(int, bool) override {}
    bool IsValidated() override { return true; }
};

struct Window : ::testing::Test {
    void SetUp() override
    {
        platform::EnsureCoreApplication();
        SetEnvironment(&env);
        w = std::make_unique<TCommandConstPropertyToolWindow>();
        ASSERT_EQ(w->CreateToolWin(nullptr, "Test1", "DockRight", "Параметр прибора", 0), 0);
    }
    void TearDown() override
    {
        UnRegisterController(&c);
        w.reset();
        SetEnvironment(nullptr);
    }
    // Builds one control per element node of the text.
    void Build(const char* xml, bool activate = true)
    {
        ASSERT_TRUE(doc.load_string(xml));
        for (pugi::xml_node e : doc.first_child().children("element")) w->CreateControls(e);
        RegisterController("Test1", &c, w.get());
        if (activate) ActivateController(&c, true);
    }
    void Show()
    {
        c.values.resize(static_cast<std::size_t>(w->GetControlCount()));
        w->OnUpdate(&c);
    }

    CHeadlessEnvironment env;
    CTableController c;
    pugi::xml_document doc;
    std::unique_ptr<TCommandConstPropertyToolWindow> w;
};

}  // namespace

TEST_F(Window, ControlsAndNames)
{
    Build(R"(<p><element type="checkbox" caption="A" menuitem="Меню\Пункт"/><element edit="0" value="7"/>
             <element type="combobox"><item text="x" value="0"/></element><element/><element type="button"/></p>)",
          false);
    ASSERT_EQ(w->GetControlCount(), 5);
    EXPECT_EQ(w->Control(0).name, "pChbx0");
    EXPECT_EQ(w->Control(1).kind, pckEmpty);
    EXPECT_EQ(w->GetControlValue(1), 7);
    EXPECT_EQ(w->Control(2).name, "pCmbx1");
    EXPECT_EQ(w->Control(3).name, "pEdt2");
    EXPECT_EQ(w->Control(4).name, "pBut3");
    EXPECT_NE(env.FindMenuItem("Меню\\Пункт"), nullptr);
    // Every control starts disabled; the first update of the active controller enables them.
    EXPECT_FALSE(w->IsControlEnabled(3));
    ActivateController(&c, true);
    Show();
    EXPECT_TRUE(w->IsControlEnabled(3));
    EXPECT_EQ(w->GetControlValue(1), 0);  // an element without control keeps what the controller gave
    // A button gives 1 while its click is confirmed, 0 otherwise.
    EXPECT_EQ(w->GetControlValue(4), 0);
    w->UserConfirm(4);
    EXPECT_EQ(c.validations, 1);
    // Any status disables everything.
    c.status = "не осуществлено подключение к прибору";
    Show();
    for (int i = 0; i < 5; ++i)
        if (w->HasControl(i)) {
            EXPECT_FALSE(w->IsControlEnabled(i)) << i;
        }
    // An inactive controller leaves the controls disabled.
    c.status.clear();
    ActivateController(&c, false);
    Show();
    EXPECT_FALSE(w->IsControlEnabled(3));
}

// An update of many controls tells the view once: it refreshes all of them each time it is told.
TEST_F(Window, AnUpdateOfManyControlsTellsTheViewOnce)
{
    std::string xml = "<p>";
    for (int i = 0; i < 300; ++i) xml += i % 3 ? R"(<element value="1" units="МГц"/>)" : R"(<element type="checkbox"/>)";
    Build((xml + "</p>").c_str());
    int told = 0;
    w->SetChangeListener([&] { ++told; });
    Show();
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(w->IsControlEnabled(299));
    c.status = "не осуществлено подключение к прибору";
    Show();
    EXPECT_EQ(told, 2);
    EXPECT_FALSE(w->IsControlEnabled(299));
    // A value that fires many events of the scheme is one refresh as well.
    std::string events = R"(<p><element value="1"/><element value="2">)";
    for (int i = 0; i < 200; ++i) events += R"(<event value="5" index="0" array="1 2 3"/>)";
    w = std::make_unique<TCommandConstPropertyToolWindow>();
    ASSERT_EQ(w->CreateToolWin(nullptr, "Test1", "DockRight", "Параметр прибора", 0), 0);
    UnRegisterController(&c);
    c.status.clear();
    Build((events + "</element></p>").c_str());
    Show();
    told = 0;
    w->SetChangeListener([&] { ++told; });
    w->UserEdit(1, 5);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(w->Control(0).valueList, (std::vector<double>{1, 2, 3}));
    w->SetChangeListener(nullptr);
}

TEST_F(Window, ComboBoxCheckBoxAndUnits)
{
    Build(R"(<p><element type="combobox"><item value="0"/><item value="1"/><item value="2"/></element>
             <element type="combobox" block="1"><item value="0"/><item value="1"/></element>
             <element type="checkbox" onvalue="1" offvalue="0" block="1"/>
             <element units="mV" base_units="V"/></p>)");
    Show();
    // A value in no item: nothing selected, and the value comes back as it was.
    w->SetControlValue(0, 5, true, -1);
    EXPECT_EQ(w->Control(0).selected, -1);
    EXPECT_EQ(w->GetControlValue(0), 5);
    w->SetControlValue(0, 2, false, -1);
    EXPECT_EQ(w->Control(0).selected, 2);
    EXPECT_EQ(w->Control(0).color, kPropColorUnconfirmed);
    // With "@block" the combo box and the check box are disabled instead.
    w->SetControlValue(1, 5, true, -1);
    EXPECT_TRUE(w->Record(1).blocked);
    EXPECT_FALSE(w->IsControlEnabled(1));
    w->SetControlValue(2, 2, true, -1);
    EXPECT_TRUE(w->Record(2).blocked);
    EXPECT_FALSE(w->IsControlEnabled(2));
    // The edit shows volts as millivolts and gives typed millivolts back as volts.
    w->SetControlValue(3, 0.5, true, -1);
    EXPECT_DOUBLE_EQ(w->Control(3).value, 500);
    w->UserEdit(3, 250);
    EXPECT_DOUBLE_EQ(w->GetControlValue(3), 0.25);
}

// A check box's menu item switches it each way and confirms the value, as a click on the check box does (the
// item has switched its own mark when it calls).
TEST_F(Window, AMenuItemSwitchesItsCheckBoxEachWay)
{
    Build(R"(<p><element type="checkbox" caption="Вкл" onvalue="5" offvalue="2" menuitem="Меню\Вкл"/></p>)");
    IMenuItem* item = env.FindMenuItem("Меню\\Вкл");
    ASSERT_NE(item, nullptr);
    for (const double device : {2.0, 5.0}) {
        SCOPED_TRACE(device);
        c.values = {device};
        w->OnUpdate(&c);
        const int before = c.validations;
        item->Click();
        const bool on = device == 2.0;
        EXPECT_EQ(w->GetControlValue(0), on ? 5 : 2);
        EXPECT_EQ(c.validations, before + 1);
        EXPECT_EQ(item->GetChecked(), on);
    }
}

TEST_F(Window, MasterRulesEventsAndLockTime)
{
    Build(R"(<p><element type="checkbox" onvalue="1" offvalue="0"/>
             <element master="0"/><element master="0" invmaster="1"/><element/>
             <element master="3" mastervalue="3"/><element master="3" mastervalue="3" invmaster="1"/>
             <element type="checkbox" locktime="2000" onvalue="1"/>
             <element><event value="1" index="8" array="1 2 5"/></element><element/></p>)");
    // Master 0 is a check box (on 1, off 0); master 3 an edit compared with its master value 3. With
    // "@invmaster" a control serves while the master is off.
    struct {
        double master0, master3;
        bool e1, e2, e4, e5;
    } cases[] = {{1, 3, true, false, true, false}, {0, 4, false, true, false, true}};
    for (const auto& k : cases) {
        c.values = {k.master0, 0, 0, k.master3, 0, 0, 0, 0, 0};
        w->OnUpdate(&c);
        EXPECT_EQ(w->IsControlEnabled(1), k.e1) << k.master0;
        EXPECT_EQ(w->IsControlEnabled(2), k.e2) << k.master0;
        EXPECT_EQ(w->IsControlEnabled(4), k.e4) << k.master3;
        EXPECT_EQ(w->IsControlEnabled(5), k.e5) << k.master3;
    }
    // Confirming the lock-time check box holds it disabled until its time is over.
    Show();
    w->UserCheck(6, true);
    EXPECT_FALSE(w->IsControlEnabled(6));
    Show();
    EXPECT_FALSE(w->IsControlEnabled(6));
    w->OnLockTimer(6);
    EXPECT_TRUE(w->IsControlEnabled(6));
    // Edit 7 changing to 1 gives edit 8 the event's list; another value leaves it.
    w->UserEdit(7, 2);
    EXPECT_TRUE(w->Control(8).valueList.empty());
    w->UserEdit(7, 1);
    EXPECT_EQ(w->Control(8).valueList, (std::vector<double>{1, 2, 5}));
}

// A lock time that ends gives the check box back to the rules in force then, not simply enabled: its master
// switched off, the device's status blocking or the module no longer active while it ran keep it disabled.
TEST_F(Window, ALockTimeEndsIntoTheRulesInForce)
{
    Build(R"(<p><element type="checkbox" onvalue="1" offvalue="0"/>
             <element type="checkbox" locktime="2000" onvalue="1" master="0"/></p>)");
    struct {
        const char* meanwhile;
        double master;
        std::string status;
        bool active;
    } cases[] = {{"master off", 0, "", true}, {"status blocks", 1, "нет связи с прибором", true},
                 {"module inactive", 1, "", false}, {"all as before", 1, "", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.meanwhile);
        ActivateController(&c, true);
        c.values = {1, 0};
        c.status.clear();
        w->OnUpdate(&c);
        ASSERT_TRUE(w->IsControlEnabled(1));
        w->UserCheck(1, true);
        ASSERT_FALSE(w->IsControlEnabled(1));
        c.values = {k.master, 1};
        c.status = k.status;
        ActivateController(&c, k.active);
        w->OnUpdate(&c);
        w->OnLockTimer(1);
        EXPECT_EQ(w->IsControlEnabled(1), k.meanwhile == std::string("all as before"));
    }
}

// The value that decides another edit's list may be there before any typing: from the profile or the device
// at start, or after the device refused a change. The list follows the value the window shows, whatever set it.
TEST_F(Window, EventListFollowsTheValueAtStart)
{
    Build(R"(<p><element><event value="1" index="1" array="1 2 5"/><event value="2" index="1" array="10 20"/></element>
             <element values="7 8"/></p>)");
    c.values = {1, 0};
    w->OnUpdate(&c);
    EXPECT_EQ(w->Control(1).valueList, (std::vector<double>{1, 2, 5}));
    c.values = {2, 0};
    w->OnUpdate(&c);
    EXPECT_EQ(w->Control(1).valueList, (std::vector<double>{10, 20}));
    // A value no event names leaves the list as it is.
    c.values = {3, 0};
    w->OnUpdate(&c);
    EXPECT_EQ(w->Control(1).valueList, (std::vector<double>{10, 20}));
}

TEST(ToolWinRegistry, SharedWindowAndLastOneOut)
{
    CTableController a, b;
    CPropertyToolWindow win;
    RegisterController("Shared1", &a, &win);
    EXPECT_TRUE(IsRegistered("Shared1"));
    RegisterController("Shared1", &b, nullptr);
    EXPECT_EQ(GetPropToolWin("Shared1"), &win);
    EXPECT_EQ(GetControllerCount(&win), 2);
    EXPECT_FALSE(IsActiveController(&b));
    ActivateController(&b, true);
    EXPECT_TRUE(IsActiveController(&b));
    EXPECT_FALSE(UnRegisterController(&a));
    EXPECT_TRUE(UnRegisterController(&b));
    EXPECT_FALSE(IsRegistered("Shared1"));
    EXPECT_FALSE(UnRegisterController(&b));
}
