// The module's settings, link points and profile state without a scheme.
#include <gtest/gtest.h>

#include <Assert.h>
#include <Environment.h>
#include <MessageWindow.h>
#include <Options.h>
#include <XmlHelpers.h>
#include <Log.h>
#include <AutomationObject.h>
#include <Variant.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "Presetor.h"

namespace {

struct SModule {
    pugi::xml_document doc;
    TPresetor m;
    explicit SModule(const char* xml)
    {
        platform::EnsureCoreApplication();
        EXPECT_TRUE(doc.load_string(xml));
        m.SetName("scheme.p");
        m.DoRegister(doc.first_child());
        m.DoInitialize(nullptr, doc.first_child());
    }
    ~SModule() { m.DoFinalize(); }
    std::vector<std::string> Inputs()
    {
        std::vector<std::string> n;
        for (int i = 0; i < m.GetInLinkPointCount(); ++i) n.push_back(m.GetInLinkPoint(i)->Name());
        return n;
    }
    std::vector<std::string> Outputs()
    {
        std::vector<std::string> n;
        for (int i = 0; i < m.GetOutLinkPointCount(); ++i) n.push_back(m.GetOutLinkPoint(i)->Name());
        return n;
    }
};

using Names = std::vector<std::string>;

}  // namespace

TEST(PresetorModule, LinkPointsAndCounts)
{
    {
        SModule s(R"(<p parameter="88" command="MI_GET" hide_ports="1"><element/></p>)");
        EXPECT_EQ(s.Inputs(), (Names{"command", "update", "active", "interval"}));
        EXPECT_EQ(s.Outputs(), (Names{"command", "status"}));
    }
    {
        SModule s(R"(<p><element/><element/><element/></p>)");
        EXPECT_EQ(s.Outputs(), (Names{"command", "status", "value1", "value2", "value3"}));
        EXPECT_EQ(s.Inputs(), (Names{"command", "update", "active", "value1"}));
    }
    // Counts out of range are bounded and said in one plain line each, as mistakes of the scheme.
    std::mutex lock;
    std::vector<std::string> lines;
    const int id = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(t);
    });
    const unsigned long before = AssertReportCount();
    SModule s(R"(<p count="-4" ocount="5000" get_count="nan"><element/></p>)");
    UnsubscribeLog(id);
    EXPECT_EQ(s.m.InputCount(), 0);
    EXPECT_EQ(s.m.OutputCount(), 999);
    EXPECT_EQ(AssertReportCount(), before);
    const Names expected = {"scheme.p: неверное число get_count (\"nan\"); берётся 0",
                            "scheme.p: неверное число count (\"-4\"); берётся 0",
                            "scheme.p: неверное число ocount (\"5000\"); берётся 999"};
    for (const std::string& e : expected) EXPECT_EQ(std::count(lines.begin(), lines.end(), e), 1) << e;
}

TEST(PresetorModule, ElementsAndBadSettings)
{
    std::mutex lock;
    std::vector<std::string> lines;
    const int id = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(lock);
        lines.push_back(t);
    });
    const unsigned long before = AssertReportCount();
    SModule s(R"(<p parameter="88" flaga="300" base="nan">
      <element value="1" mask="0xf0" multiplier="0"/><element element="-1"/><element element="2" fsm="2"/>
      <element element="999"/><element element="1e300"/></p>)");
    const auto e = s.m.Elements();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0].mask, 240);
    EXPECT_EQ(e[0].multiplier, 1);  // 0 would divide the decoding by zero
    EXPECT_EQ(e[1].element, -1);    // refused: it would write before the values
    EXPECT_EQ(e[2].step, 100);
    EXPECT_EQ(e[3].element, -1);  // refused: the packet would hold a value for every index below it
    EXPECT_EQ(e[4].element, -1);
    EXPECT_EQ(s.m.FlagA(), 300 & 255);
    EXPECT_EQ(s.m.PID(), 88);
    UnsubscribeLog(id);
    // Mistakes of the scheme's elements are plain lines, one for each kind, not contract reports.
    EXPECT_EQ(AssertReportCount(), before);
    auto has = [&](const std::string& part) {
        int n = 0;
        for (const std::string& l : lines) n += l.find(part) != std::string::npos;
        return n;
    };
    EXPECT_EQ(has("номер element вне пределов 0…998 у 3 элементов (первый: элемент 2, \"-1\")"), 1);
    EXPECT_EQ(has("множитель равен 0 или не число у 1 элементов (первый: элемент 1, \"0\")"), 1);
    // Outside the table the controller face refuses.
    EXPECT_EQ(s.m.GetControlIncrement(5), -1);
    EXPECT_FALSE(s.m.SetControlValue(5, 1));
    EXPECT_FALSE(s.m.SetControlValue(-1, 1));
}

TEST(PresetorModule, ProfileState)
{
    SModule s(R"(<p><element value="1"/><element value="2" store="0"/><element value="3"/></p>)");
    ASSERT_TRUE(s.m.SetControlValue(0, 10));
    ASSERT_TRUE(s.m.SetControlValue(1, 20));
    pugi::xml_document out;
    pugi::xml_node params = out.append_child("params");
    s.m.DoSerialize(params, "params");
    EXPECT_EQ(GetNodeStringValue(params, "element[1]/@value"), "10");
    EXPECT_TRUE(GetNodeStringValue(params, "element[2]/@value").empty());
    // A profile with fewer children leaves the rest; an element not stored goes back to its setting;
    // a damaged value is not taken.
    pugi::xml_document in;
    ASSERT_TRUE(in.load_string(R"(<params><element value="nan"/><element value="5"/></params>)"));
    ASSERT_TRUE(s.m.SetControlValue(2, 30));
    s.m.DoDeserialize(in.first_child(), "params");
    const auto e = s.m.Elements();
    EXPECT_EQ(e[0].value, 10);
    EXPECT_EQ(e[1].value, 2);
    EXPECT_EQ(e[2].value, 30);
    EXPECT_TRUE(s.m.IsValidated());
}

// A profile value that is no number (a damaged or hand-edited profile) is not taken as 0, which the device would
// then be sent: the element keeps its value. A value left out is 0, as ever.
TEST(PresetorModule, AProfileValueThatIsNoNumberIsNotTakenAsZero)
{
    struct {
        const char* value;
        double expected;
    } cases[] = {{"abc", 7}, {"1,5", 7}, {"12 dB", 7}, {"1e999", 7}, {"inf", 7}, {"2.5", 2.5}, {"", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        SModule s(R"(<p><element value="7"/></p>)");
        pugi::xml_document in;
        pugi::xml_node n = in.append_child("params").append_child("element");
        if (c.value) n.append_attribute("value") = c.value;
        s.m.DoDeserialize(in.first_child(), "params");
        EXPECT_EQ(s.m.Elements()[0].value, c.expected) << (c.value ? c.value : "(none)");
    }
}

TEST(PresetorModule, OptionSettledAtStart)
{
    SetOption("PRESETOR_UNIT_X", true);
    {
        SModule s(R"(<p option="!PRESETOR_UNIT_X"><element/></p>)");
        EXPECT_FALSE(s.m.OptionOn());
    }
    SetOption("PRESETOR_UNIT_X", false);
    {
        SModule s(R"(<p option="PRESETOR_UNIT_X"><element/></p>)");
        EXPECT_FALSE(s.m.OptionOn());
        // A change made in this (the GUI) thread is taken at once.
        SetOption("PRESETOR_UNIT_X", true);
        EXPECT_TRUE(s.m.OptionOn());
    }
    SetOption("PRESETOR_UNIT_X", false);
}

// A scheme that is closed before its modules were started deletes them without Finalize; a script that took
// a module's automation object meanwhile must then get "no module", not reach the deleted one.
TEST(PresetorModule, AutomationOutlivesModuleDeletedWithoutFinalize)
{
    platform::EnsureCoreApplication();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<p><element value="5"/></p>)"));
    auto* m = new TPresetor;
    m->SetName("scheme.p");
    m->DoRegister(doc.first_child());
    AutoPtr<IAutomationObject> a = AutoPtr<IAutomationObject>::Adopt(m->GetAutomationObject());
    ASSERT_TRUE(a);
    delete m;
    Variant r;
    EXPECT_EQ(a->GetProperty("Value", VariantArgs{Variant(std::int32_t(0))}, r), E_POINTER);
}
