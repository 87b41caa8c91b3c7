// Parameter modules through the scheme controller, Sweeprig and the simulated instrument.
#include <chrono>
#include <cmath>

#include <Assert.h>
#include <AutomationObject.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <Options.h>
#include <SvTexts.h>
#include <Variant.h>

#include "CommandConstPropertyToolWindow.h"
#include "PresetorSchemeFixture.h"

namespace {

const char* kElement = R"(<element value="0" signed="1"/>)";

// The module's automation object, as a script gets it.
AutoPtr<IAutomationObject> Automation(TPresetor* m)
{
    return AutoPtr<IAutomationObject>::Adopt(m->GetAutomationObject());
}

HRESULT PutValue(IAutomationObject* o, int index, double v)
{
    return o->PutProperty("Value", VariantArgs{Variant(std::int32_t(index))}, Variant(v));
}

double GetValue(IAutomationObject* o, int index, HRESULT* hr = nullptr)
{
    Variant r;
    const HRESULT h = o->GetProperty("Value", VariantArgs{Variant(std::int32_t(index))}, r);
    if (hr) *hr = h;
    double d = -1;
    r.ToDouble(d);
    return d;
}

int Validate(IAutomationObject* o)
{
    Variant r;
    EXPECT_EQ(o->CallMethod("Validate", {}, &r), S_OK);
    std::int32_t i = -1;
    r.ToInt(i);
    return i;
}

// A module reading parameter 88 (value 2) with MI_GET, polled through the probe's "interval" output.
SSchemeText PollingScheme(const std::string& simAttributes)
{
    SSchemeText s;
    s.simAttributes = simAttributes;
    s.simParams = R"(<param id="88" values="2"/>)";
    s.moduleAttributes = R"(parameter="88" command="MI_GET" get_count="1")";
    s.elements = kElement;
    s.probeOutputs = R"(<output name="interval"><link node="p" linkpoint="interval"/></output>)";
    return s;
}

// A module writing parameter 88 with a 3 s validation, with a window (control "1") or without one ("0").
SSchemeText WriteScheme(const char* control, const std::string& simParams, const std::string& simAttributes = {})
{
    SSchemeText s;
    s.simAttributes = simAttributes;
    s.simParams = simParams;
    s.moduleAttributes = std::string(R"(parameter="88" validate_timeout="3000" control=")") + control + "\"";
    s.elements = kElement;
    return s;
}

}  // namespace

// Writes within and outside the limits, answered by the device: both paths of the answers (the processing
// cycle without a window, the GUI-thread handler with one).
TEST_F(PresetorScheme, WriteValidatedAndCorrected)
{
    for (const char* control : {"0", "1"}) {
        SCOPED_TRACE(control);
        ASSERT_TRUE(Start(WriteScheme(control, R"(<param id="88" values="0" min="-20" max="10"/>)")));
        // The start-up write is answered before the script's value.
        ASSERT_TRUE(PumpUntil([&] { return module->IsValidated() && module->WritesInFlight() == 0; }));
        auto a = Automation(module);
        ASSERT_EQ(PutValue(a.Get(), 0, 5), S_OK);
        EXPECT_FALSE(module->IsValidated());
        EXPECT_EQ(Validate(a.Get()), 0);
        EXPECT_TRUE(module->IsValidated());
        EXPECT_EQ(GetValue(a.Get(), 0), 5);
        // Beyond the limit: the device clamps it and says so (status 1), the module takes its value and
        // Validate tells the script that the value was corrected.
        ASSERT_EQ(PutValue(a.Get(), 0, 50), S_OK);
        EXPECT_EQ(Validate(a.Get()), DEV_STATUS_CORRECTED);
        EXPECT_EQ(GetValue(a.Get(), 0), 10);
        EXPECT_EQ(module->WritesInFlight(), 0);
        ASSERT_TRUE(PumpUntil([&] {
            return probe->Read([](TProbe& p) { return !p.values1.empty() && p.values1.back() == 10; });
        }));
        probe->Read([](TProbe& p) {
            ASSERT_FALSE(p.statusTexts.empty());
            EXPECT_EQ(p.statusTexts.back(), "");
        });
        HRESULT hr = S_OK;
        EXPECT_EQ(GetValue(a.Get(), 1, &hr), 0);
        EXPECT_EQ(hr, E_INVALIDARG);
        EXPECT_EQ(PutValue(a.Get(), -1, 1), E_INVALIDARG);
        // No number is refused as the window and the value inputs refuse it, not sent as 0.
        for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            EXPECT_EQ(PutValue(a.Get(), 0, v), E_INVALIDARG) << v;
            EXPECT_EQ(GetValue(a.Get(), 0), 10) << v;
        }
        EXPECT_TRUE(module->IsValidated());
        if (std::string(control) == "1") {
            TCommandConstPropertyToolWindow* w = module->ToolWindow();
            ASSERT_NE(w, nullptr);
            // The window says the value was corrected, and its controls stay usable.
            const std::string corrected = GetErrorString(DEV_STATUS_CORRECTED);
            ASSERT_TRUE(PumpUntil([&] {
                return w->Control(0).value == 10 && w->IsControlEnabled(0) && w->GetStatusText() == corrected;
            }));
            // The user types 7 and confirms it in the window: the device gets it, and the notice goes.
            w->UserEdit(0, 7);
            w->UserConfirm(0);
            ASSERT_TRUE(PumpUntil([&] { return module->IsValidated() && GetValue(a.Get(), 0) == 7; }));
            ASSERT_TRUE(PumpUntil([&] { return w->GetStatusText().empty(); }));
        }
        EXPECT_EQ(root->Stop(), 0);
        EXPECT_EQ(root->Close(), 0);
        // After the module is finalised the object answers E_POINTER.
        EXPECT_EQ(PutValue(a.Get(), 0, 1), E_POINTER);
        Variant r;
        EXPECT_EQ(a->CallMethod("Validate", {}, &r), E_POINTER);
    }
}

// A value a script puts is kept until its Validate, whatever answers come before: here the answer to another
// client's write of the same parameter, which the module takes for the device's values when nothing is put.
TEST_F(PresetorScheme, PutValueOutlivesAnEarlierAnswer)
{
    SSchemeText s;
    s.simParams = R"(<param id="88" values="0" min="-20" max="10"/>)";
    s.moduleAttributes = R"(parameter="88" validate_timeout="3000" control="0")";
    s.elements = kElement;
    ASSERT_TRUE(Start(s));
    // The start-up write is answered first.
    ASSERT_TRUE(PumpUntil([&] { return module->IsValidated() && module->WritesInFlight() == 0; }));
    auto a = Automation(module);
    auto otherWrite = [&](double v) {
        auto* w = new CDevParameter(88, 1, 8, 2, MI_SET);
        w->SetValue(0, v);
        w->Head()->FlagA = 1;
        ASSERT_EQ(probe->Send("command", w), 0);
        // The module's value output follows every answer it takes in.
        ASSERT_TRUE(PumpUntil([&] {
            return probe->Read([&](TProbe& p) { return !p.values1.empty() && p.values1.back() == v; });
        }));
    };
    // Nothing put: the answer is the device's value.
    otherWrite(-3);
    EXPECT_EQ(GetValue(a.Get(), 0), -3);
    EXPECT_TRUE(module->IsValidated());
    // Put, then an answer before the Validate: the put value stays and is what the Validate writes.
    ASSERT_EQ(PutValue(a.Get(), 0, 5), S_OK);
    otherWrite(-4);
    EXPECT_EQ(GetValue(a.Get(), 0), 5);
    EXPECT_FALSE(module->IsValidated());
    EXPECT_EQ(Validate(a.Get()), 0);
    EXPECT_EQ(GetValue(a.Get(), 0), 5);
    EXPECT_TRUE(module->IsValidated());
    EXPECT_EQ(root->Close(), 0);
}

// A refused write is reported as refused; -32765 puts the device's last good values back, -32766 shows
// the error and puts the error text (or the status number) on "status".
TEST_F(PresetorScheme, RefusedWrites)
{
    struct {
        int refuse;
        const char* mode;
        const char* control;
    } cases[] = {{-32765, "string", "1"}, {-32766, "string", "0"}, {-32766, "number", "1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refuse);
        SSchemeText s;
        s.simParams = "<param id=\"88\" values=\"3\" refuse=\"" + std::to_string(c.refuse) + "\"/>";
        s.moduleAttributes = std::string("parameter=\"88\" validate_timeout=\"3000\" status_mode=\"") + c.mode +
                             "\" control=\"" + c.control + "\"";
        s.elements = kElement;
        s.probeOutputs = R"(<output name="update"><link node="p" linkpoint="update"/></output>)";
        ASSERT_TRUE(Start(s));
        auto a = Automation(module);
        // A read first gives the module the device's good values (3).
        ASSERT_EQ(probe->Send("update", new CDoublePacket(1)), 0);
        ASSERT_TRUE(PumpUntil([&] { return GetValue(a.Get(), 0) == 3 && module->IsValidated(); }));
        ASSERT_EQ(PutValue(a.Get(), 0, 7), S_OK);
        EXPECT_EQ(Validate(a.Get()), c.refuse);
        // Either way the elements hold the device's values again, and those are confirmed ones.
        EXPECT_TRUE(module->IsValidated());
        EXPECT_EQ(GetValue(a.Get(), 0), 3);
        const std::string error = GetErrorString(c.refuse);
        if (c.refuse == -32765) {
            ASSERT_TRUE(PumpUntil([&] { return !boxes->Texts().empty(); }));
            EXPECT_NE(boxes->Texts().back().find(error), std::string::npos);
        } else {
            EXPECT_EQ(module->GetStatusString(), std::string(TrSarvena("прибор вернул ошибку:\n")) + error);
        }
        ASSERT_TRUE(PumpUntil([&] {
            return probe->Read([&](TProbe& p) {
                return std::string(c.mode) == "string" ? !p.statusTexts.empty() && p.statusTexts.back() == error
                                                       : !p.statusNumbers.empty() && p.statusNumbers.back() == c.refuse;
            });
        }));
        // The refused value never reached the value output.
        probe->Read([](TProbe& p) {
            for (double v : p.values1) EXPECT_EQ(v, 3);
        });
        EXPECT_EQ(root->Close(), 0);
    }
}

// No answer: Validate ends with 1460 after its (shortened) limit, and the module waits for no write.
TEST_F(PresetorScheme, ValidateTimesOut)
{
    SSchemeText s;
    s.simAttributes = R"(fault="silence" fault_command="MI_SET" fault_parameter="88" fault_count="-1")";
    s.simParams = R"(<param id="88" values="0"/>)";
    s.moduleAttributes = R"(parameter="88" validate_timeout="150")";
    s.elements = kElement;
    ASSERT_TRUE(Start(s));
    auto a = Automation(module);
    ASSERT_EQ(PutValue(a.Get(), 0, 4), S_OK);
    // Sweeprig gives up on the device after its own time-out and answers with its no-answer status; the
    // module's shorter limit ends first.
    EXPECT_EQ(Validate(a.Get()), PRESETOR_VALIDATE_TIMEOUT);
    EXPECT_EQ(root->Close(), 0);
}

// A Validate with nothing put since the device's last values gives 0 at once, even when the device has since
// fallen silent; statuses above 20000 other than the three ignored ones are answers like any other.
TEST_F(PresetorScheme, ValidateWithoutAPutAndHighStatuses)
{
    {
        SSchemeText s;
        s.simAttributes = R"(fault="silence" fault_command="MI_SET" fault_parameter="88" fault_after="1" fault_count="-1")";
        s.simParams = R"(<param id="88" values="0"/>)";
        s.moduleAttributes = R"(parameter="88" validate_timeout="3000")";
        s.elements = kElement;
        ASSERT_TRUE(Start(s));
        ASSERT_TRUE(PumpUntil([&] { return module->IsValidated() && module->WritesInFlight() == 0; }));
        auto a = Automation(module);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(Validate(a.Get()), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
        EXPECT_EQ(root->Close(), 0);
    }
    for (const char* control : {"0", "1"}) {
        SCOPED_TRACE(control);
        ASSERT_TRUE(Start(WriteScheme(control, R"(<param id="88" values="0"/>)",
                                      R"(fault="status" fault_status="20100" fault_command="MI_SET" fault_parameter="88" fault_after="1")")));
        ASSERT_TRUE(PumpUntil([&] { return module->IsValidated() && module->WritesInFlight() == 0; }));
        auto a = Automation(module);
        ASSERT_EQ(PutValue(a.Get(), 0, 7), S_OK);
        EXPECT_EQ(Validate(a.Get()), 0);
        EXPECT_TRUE(module->IsValidated());
        EXPECT_EQ(GetValue(a.Get(), 0), 7);
        EXPECT_TRUE(module->GetStatusString().empty()) << module->GetStatusString();
        EXPECT_EQ(root->Close(), 0);
    }
}

// Without a window a damaged read answer is no answer of the module: polling goes on and no status stays.
TEST_F(PresetorScheme, DamagedReadAnswerWithoutAWindowLetsPollingGoOn)
{
    ASSERT_TRUE(Start(PollingScheme(R"(fault="short" fault_command="MI_GET" fault_parameter="88" fault_after="1" fault_count="2")")));
    ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RESET)), 0);
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(10)), 0);
    EXPECT_TRUE(PumpUntil([&] { return CountRequests("MI_GET 88") >= 6; }));
    EXPECT_TRUE(module->GetStatusString().empty()) << module->GetStatusString();
    EXPECT_EQ(module->Elements()[0].value, 2);
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(0)), 0);
    EXPECT_EQ(root->Close(), 0);
}

// Without a window an error answer to a read does not stop polling: the next reads follow at the interval.
TEST_F(PresetorScheme, ErrorReadAnswerWithoutAWindowLetsPollingGoOn)
{
    for (const int refuse : {-32765, -32767}) {
        SCOPED_TRACE(refuse);
        ASSERT_TRUE(Start(PollingScheme(R"(fault="status" fault_status=")" + std::to_string(refuse) +
                                        R"(" fault_command="MI_GET" fault_parameter="88" fault_after="1" fault_count="2")")));
        ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RESET)), 0);
        ASSERT_EQ(probe->Send("interval", new CDoublePacket(10)), 0);
        EXPECT_TRUE(PumpUntil([&] { return CountRequests("MI_GET 88") >= 6; })) << CountRequests("MI_GET 88");
        EXPECT_TRUE(module->GetStatusString().empty()) << module->GetStatusString();
        EXPECT_EQ(module->Elements()[0].value, 2);
        EXPECT_TRUE(boxes->Texts().empty());
        ASSERT_EQ(probe->Send("interval", new CDoublePacket(0)), 0);
        EXPECT_EQ(root->Close(), 0);
    }
}

// Polling with MI_GET: the interval starts it, 20506 stops it until a command 1 (MI_RESET) answer.
TEST_F(PresetorScheme, PollingStopsOn20506UntilCommand1)
{
    ASSERT_TRUE(Start(PollingScheme(R"(fault="status" fault_status="20506" fault_command="MI_GET" fault_parameter="88" fault_after="1")")));
    // Not ready until a command 1 answer.
    ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RESET)), 0);
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(10)), 0);
    // The first read is answered, the second gets 20506: polling stops there.
    ASSERT_TRUE(PumpUntil([&] { return CountRequests("MI_GET 88") >= 2; }));
    PumpUntil([] { return false; }, 100);
    EXPECT_EQ(CountRequests("MI_GET 88"), 2);
    EXPECT_EQ(module->Elements()[0].value, 2);
    // A command 1 answer makes it ready again.
    ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RESET)), 0);
    ASSERT_TRUE(PumpUntil([&] { return CountRequests("MI_GET 88") >= 4; }));
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(0)), 0);
    EXPECT_EQ(root->Close(), 0);
}

// After a write the dependent parameters are read, one per cycle; an answer with head word 101 asks
// for them again.
TEST_F(PresetorScheme, DependentReads)
{
    SSchemeText s;
    s.simParams = R"(<param id="88" values="0" restart="1"/><param id="90" values="1"/><param id="91" values="2"/>)";
    s.moduleAttributes = R"(parameter="88" depended="90 91" control="1" validate_timeout="3000")";
    s.elements = kElement;
    ASSERT_TRUE(Start(s));
    // Quiet: every write answered (its restart answer handled), every dependent read sent and seen by the
    // device, so the reads of one write cannot mix with those of the next.
    auto quiet = [&] {
        return CountRequests("MI_SET 88 ") >= 1 && module->WritesInFlight() == 0 && module->DependentReadsLeft() == 0 &&
               CountRequests("MI_GET 90 ") + CountRequests("MI_GET 91 ") == module->DependentReadsSent();
    };
    ASSERT_TRUE(PumpUntil(quiet));
    ASSERT_EQ(CountRequests("MI_SET 88 "), 1);
    auto a = Automation(module);
    ASSERT_EQ(PutValue(a.Get(), 0, 1), S_OK);
    EXPECT_EQ(Validate(a.Get()), 0);
    ASSERT_TRUE(PumpUntil([&] { return CountRequests("MI_SET 88 ") == 2 && quiet(); }));
    const auto t = Transcript();
    std::vector<std::string> reads;
    bool afterWrite = false;
    for (const auto& line : t) {
        if (line.rfind("MI_SET 88 ", 0) == 0) {
            afterWrite = true;
            reads.clear();
        } else if (afterWrite && (line.rfind("MI_GET 90 ", 0) == 0 || line.rfind("MI_GET 91 ", 0) == 0)) {
            reads.push_back(line.substr(0, 9));
        }
    }
    // The write starts the reads from the first dependant; its answer (a restart answer) starts them again,
    // cutting short whatever of the first pass had not left yet. So a part of one pass, then one whole pass.
    using V = std::vector<std::string>;
    const V pass{"MI_GET 90", "MI_GET 91"};
    ASSERT_GE(reads.size(), 2u);
    EXPECT_EQ(V(reads.end() - 2, reads.end()), pass) << ::testing::PrintToString(reads);
    const V head(reads.begin(), reads.end() - 2);
    EXPECT_TRUE(head.size() <= 2 && std::equal(head.begin(), head.end(), pass.begin()))
        << ::testing::PrintToString(reads);
    EXPECT_EQ(root->Close(), 0);
}

// "@lockonrun": a run seen on "command" in shows the measuring status and disables the controls until a
// command 1 clears it; the option gate keeps the status while the option is off.
TEST_F(PresetorScheme, LockOnRunAndOptionGate)
{
    SetOption("PRESETOR_TEST_X", false);
    SSchemeText s;
    s.simParams = R"(<param id="88" values="0"/>)";
    s.moduleAttributes = R"(parameter="88" control="1" lockonrun="1" option="PRESETOR_TEST_X")";
    s.elements = kElement;
    ASSERT_TRUE(Start(s));
    TCommandConstPropertyToolWindow* w = module->ToolWindow();
    ASSERT_NE(w, nullptr);
    const std::string noOption = std::string(TrSarvena("отсутствует поддержка опции")) + " \"PRESETOR_TEST_X\"";
    ASSERT_TRUE(PumpUntil([&] { return w->GetStatusText() == noOption; }));
    EXPECT_FALSE(w->IsControlEnabled(0));
    // The option is set from another thread (as a processing cycle would): the window follows in the GUI thread.
    std::thread([] { SetOption("PRESETOR_TEST_X", true); }).join();
    ASSERT_TRUE(PumpUntil([&] { return w->GetStatusText().empty() && w->IsControlEnabled(0); }));

    ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RUN, 0, 0, 0, 2, 0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return w->GetStatusText() == TrSarvena("производится измерение"); }));
    EXPECT_FALSE(w->IsControlEnabled(0));
    ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RESET)), 0);
    ASSERT_TRUE(PumpUntil([&] { return w->GetStatusText().empty() && w->IsControlEnabled(0); }));
    EXPECT_EQ(root->Close(), 0);
    SetOption("PRESETOR_TEST_X", false);
}

// Constant mode: Validate answers 0 at once and the value outputs carry the values; the value inputs set
// the elements.
TEST_F(PresetorScheme, ConstantMode)
{
    SSchemeText s;
    s.moduleAttributes = R"(count="1")";
    s.elements = R"(<element value="2.5"/>)";
    s.probeOutputs = R"(<output name="v1"><link node="p" linkpoint="value1"/></output>)";
    ASSERT_TRUE(Start(s));
    ASSERT_TRUE(PumpUntil([&] { return probe->Read([](TProbe& p) { return !p.values1.empty(); }); }));
    EXPECT_EQ(probe->Read([](TProbe& p) { return p.values1.front(); }), 2.5);
    auto a = Automation(module);
    ASSERT_EQ(PutValue(a.Get(), 0, 4), S_OK);
    EXPECT_EQ(Validate(a.Get()), 0);
    ASSERT_TRUE(PumpUntil([&] { return probe->Read([](TProbe& p) { return p.values1.back() == 4; }); }));
    ASSERT_EQ(probe->Send("v1", new CDoublePacket(6)), 0);
    ASSERT_TRUE(PumpUntil([&] { return probe->Read([](TProbe& p) { return p.values1.back() == 6; }); }));
    EXPECT_EQ(root->Close(), 0);
}

// An input beyond the table has no element to set: its packets are let go through the queue's contract (no
// report), and the inputs of the table still set theirs.
TEST_F(PresetorScheme, InputsBeyondTheTableAreLetGo)
{
    SSchemeText s;
    s.moduleAttributes = R"(count="2")";
    s.elements = R"(<element value="2.5"/>)";
    s.probeOutputs = R"(<output name="v1"><link node="p" linkpoint="value1"/></output>)"
                     R"(<output name="v2"><link node="p" linkpoint="value2"/></output>)";
    ASSERT_TRUE(Start(s));
    const unsigned long before = AssertReportCount();
    for (double v : {7, 8, 9}) ASSERT_EQ(probe->Send("v2", new CDoublePacket(v)), 0);  // some queued together
    ASSERT_EQ(probe->Send("v1", new CDoublePacket(6)), 0);
    ASSERT_TRUE(PumpUntil([&] { return probe->Read([](TProbe& p) { return !p.values1.empty() && p.values1.back() == 6; }); }));
    EXPECT_EQ(AssertReportCount(), before);
    EXPECT_EQ(root->Close(), 0);
}

// A wire needs only one class in common, so an output that also sends vectors or texts may feed a value
// input. Such a packet sets nothing, is let go with one line, and starts no writes or outputs of its own: the
// numbers after it still set the element, in both modes.
void NonNumbersOnAValueInputAreLetGo(PresetorScheme& t, bool device)
{
    SchemeLog log;
    SSchemeText s;
    s.simParams = R"(<param id="88" values="0"/>)";
    s.moduleAttributes = device ? R"(parameter="88" count="1")" : R"(count="1")";
    s.elements = R"(<element value="2.5"/>)";
    s.probeOutputs = R"(<output name="mixed"><link node="p" linkpoint="value1"/></output>)";
    ASSERT_TRUE(t.Start(s));
    TProbe* probe = t.probe;
    // The start's own write (or output) first.
    if (device)
        ASSERT_TRUE(PumpUntil([&] { return t.CountRequests("MI_SET 88") > 0 && t.module->WritesInFlight() == 0; }));
    else
        ASSERT_TRUE(PumpUntil([&] { return probe->Read([](TProbe& p) { return !p.values1.empty(); }); }));
    const auto outputs = [&] { return probe->Read([](TProbe& p) { return p.values1.size(); }); };
    const std::size_t outputsBefore = outputs();
    const int writesBefore = t.CountRequests("MI_SET 88");
    ASSERT_EQ(probe->Send("mixed", new CDoubleVector(3)), 0);
    ASSERT_EQ(probe->Send("mixed", new CStringPacket("7")), 0);
    ASSERT_EQ(probe->Send("mixed", new CDoublePacket(6)), 0);
    EXPECT_TRUE(PumpUntil([&] { return t.module->Elements()[0].value == 6; })) << t.module->Elements()[0].value;
    // Time to run away: one write (or output) for the number, none for the others.
    PumpUntil([] { return false; }, 300);
    if (device)
        EXPECT_LE(t.CountRequests("MI_SET 88") - writesBefore, 1);
    else
        EXPECT_LE(outputs() - outputsBefore, 1u);
    EXPECT_EQ(log.Count("p: на вход \"value1\" пришло не число (CDoubleVector)"), 1) << log.All();
    EXPECT_EQ(log.Count("на вход \"value1\" пришло не число"), 1) << log.All();
    EXPECT_EQ(t.root->Close(), 0);
}

TEST_F(PresetorScheme, NonNumbersOnAValueInputAreLetGoInConstantMode)
{
    NonNumbersOnAValueInputAreLetGo(*this, false);
}

TEST_F(PresetorScheme, NonNumbersOnAValueInputAreLetGoInDeviceMode)
{
    NonNumbersOnAValueInputAreLetGo(*this, true);
}

// A damaged answer (short body) shows the structure status, is never taken as data and ends Validate with an
// error; no read is queued while the status stands.
TEST_F(PresetorScheme, DamagedAnswer)
{
    SSchemeText s;
    s.simAttributes = R"(fault="short" fault_command="MI_SET" fault_parameter="88" fault_count="-1")";
    s.simParams = R"(<param id="88" values="0"/>)";
    s.moduleAttributes = R"(parameter="88" control="1" validate_timeout="3000")";
    s.elements = kElement;
    ASSERT_TRUE(Start(s));
    auto a = Automation(module);
    ASSERT_EQ(PutValue(a.Get(), 0, 4), S_OK);
    EXPECT_LT(Validate(a.Get()), 0);
    EXPECT_FALSE(module->IsValidated());
    EXPECT_EQ(module->GetStatusString(), TrSarvena("прибор вернул пакет c неверной структурой"));
    TCommandConstPropertyToolWindow* w = module->ToolWindow();
    ASSERT_TRUE(PumpUntil([&] { return !w->GetStatusText().empty() && !w->IsControlEnabled(0); }));
    EXPECT_EQ(module->WritesInFlight(), 0);
    EXPECT_EQ(root->Close(), 0);
}

// The option gate belongs to the window: a module without one has no status, and its reads go on while the
// option is off.
TEST_F(PresetorScheme, PollingWithoutAWindowGoesOnWhileTheOptionIsOff)
{
    SetOption("PRESETOR_TEST_Y", false);
    SSchemeText s;
    s.simParams = R"(<param id="88" values="3"/>)";
    s.moduleAttributes = R"(parameter="88" command="MI_GET" get_count="1" option="PRESETOR_TEST_Y")";
    s.elements = kElement;
    s.probeOutputs = R"(<output name="interval"><link node="p" linkpoint="interval"/></output>)";
    ASSERT_TRUE(Start(s));
    ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RESET)), 0);  // ready to poll
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(10)), 0);
    EXPECT_TRUE(PumpUntil([&] { return CountRequests("MI_GET 88") >= 5; })) << CountRequests("MI_GET 88");
    EXPECT_EQ(module->GetStatusString(), "");
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(0)), 0);
    EXPECT_EQ(root->Close(), 0);
}

// Settings that cannot work and values that are no numbers are said once each, naming the module.
TEST_F(PresetorScheme, MissingPacketLayoutAndNonNumbersAreReportedOnce)
{
    SchemeLog log;
    SSchemeText s;
    s.simParams = R"(<param id="88" values="0" min="-20" max="10"/>)";
    s.moduleAttributes = R"(parameter="88" control="0")";
    s.elements = R"(<element value="nan" signed="1"/>)";
    s.probeOutputs = R"(<output name="v1"><link node="p" linkpoint="value1"/></output>)";
    s.withoutLayout = true;
    ASSERT_TRUE(Start(s));
    EXPECT_EQ(log.Count("p: не заданы настройки base, fract (берётся 0)"), 1) << log.All();
    EXPECT_EQ(log.Count("p: значение элемента 1 (\"nan\") не число; берётся 0"), 1) << log.All();
    for (double v : {std::nan(""), 2.0, std::nan("")}) ASSERT_EQ(probe->Send("v1", new CDoublePacket(v)), 0);
    ASSERT_TRUE(PumpUntil([&] { return module->Elements()[0].value == 2; }));
    PumpUntil([&] { return log.Count("на вход \"value1\" пришло не число") > 1; }, 200);
    EXPECT_EQ(log.Count("p: на вход \"value1\" пришло не число (nan)"), 1) << log.All();
    EXPECT_EQ(root->Close(), 0);
}

// A long list of dependent parameters opens at once (it is read in one pass), is said in one line for its
// unknown names and one for what it holds beyond the module's limit, and a write reads no more than that limit.
TEST_F(PresetorScheme, LongDependentListIsBoundedAndSaidOnce)
{
    SchemeLog log;
    SSchemeText s;
    s.simParams = R"(<param id="88" values="0"/><param id="90" values="1"/><param id="91" values="2"/>)";
    std::string list;
    for (int i = 0; i < 2000; ++i) list += "90 91 ";
    list += "P_NONE";
    for (int i = 0; i < 1000; ++i) list += " P_NONE";
    // A generous validation time: the reads are slow on a loaded machine, and the wait ends on the answer.
    s.moduleAttributes = "parameter=\"88\" depended=\"" + list + "\" control=\"1\" validate_timeout=\"20000\"";
    s.elements = kElement;
    ASSERT_TRUE(Start(s));
    EXPECT_EQ(log.Count("p: неизвестных зависимых параметров: 1001 (первый: \"P_NONE\"); они не читаются"), 1)
        << log.All().substr(0, 2000);
    EXPECT_EQ(log.Count("p: больше 999 зависимых параметров, остальные (3001) не читаются"), 1)
        << log.All().substr(0, 2000);
    EXPECT_EQ(log.Count("Неизвестный зависимый параметр"), 0);
    // The reads after the start's write, then those after the script's: no more than the limit each. (Looked
    // at once all have gone: while they go, a look may come before the first or after the last.)
    const auto readsDone = [&] { return module->WritesInFlight() == 0 && module->DependentReadsLeft() == 0; };
    ASSERT_TRUE(PumpUntil([&] { return CountRequests("MI_SET 88 ") >= 1 && readsDone(); }, 20000));
    const int before = module->DependentReadsSent();
    auto a = Automation(module);
    ASSERT_EQ(PutValue(a.Get(), 0, 1), S_OK);
    EXPECT_EQ(Validate(a.Get()), 0);
    ASSERT_TRUE(PumpUntil([&] { return module->DependentReadsSent() > before && readsDone(); }, 20000));
    EXPECT_LE(module->DependentReadsSent() - before, 999);
    EXPECT_EQ(root->Close(), 0);
}

// A module of thousands of elements opens its window with rows for the first 999 (each row is widgets of
// its own), and says so once; the elements themselves are all read.
TEST_F(PresetorScheme, AWindowOfThousandsOfElementsShowsTheFirst999)
{
    SchemeLog log;
    SSchemeText s;
    s.simParams = R"(<param id="88" values="0"/>)";
    s.moduleAttributes = R"(parameter="88" control="1")";
    for (int i = 0; i < 3000; ++i) s.elements += R"(<element value="1" element="0"/>)";
    ASSERT_TRUE(Start(s));
    ASSERT_NE(module->ToolWindow(), nullptr);
    EXPECT_EQ(module->ToolWindow()->GetControlCount(), 999);
    EXPECT_EQ(module->Elements().size(), 3000u);
    EXPECT_EQ(log.Count("p: больше 999 элементов, окно показывает первые 999"), 1) << log.All().substr(0, 2000);
    EXPECT_EQ(root->Close(), 0);
}

// A dock name of many "%name%" tags in a module of a long name would multiply into gigabytes (50,000 tags and a
// 20,000-character name: a 344 kB scheme held 4 GB and the host ended on a failed allocation): beyond the bound
// the dock name stays as the scheme wrote it, and the log says so once.
TEST_F(PresetorScheme, ADockNameOfManyTagsAndALongModuleNameStaysAsWritten)
{
    SchemeLog log;
    SSchemeText s;
    s.moduleName = "q" + std::string(20'000, 'L');
    std::string dock;
    for (int i = 0; i < 50'000; ++i) dock += "%name%";
    s.simParams = R"(<param id="88" values="0"/>)";
    s.moduleAttributes = R"(parameter="88" control="1" dock=")" + dock + "\"";
    s.elements = kElement;
    ASSERT_TRUE(Start(s));
    ASSERT_NE(module->ToolWindow(), nullptr);
    ASSERT_NE(module->ToolWindow()->GetToolWin(), nullptr);
    const std::string shown = module->ToolWindow()->GetToolWin()->GetDockName();
    EXPECT_EQ(shown.size(), dock.size());  // sizes only: a failure would print gigabytes
    EXPECT_TRUE(shown == dock);
    EXPECT_EQ(log.Count("имя панели с подстановками длиннее"), 1);
    EXPECT_EQ(root->Close(), 0);
}

// Mistakes in many elements of a scheme are one plain line for each kind, with the count and the first one:
// no contract report, and never one line per element.
TEST_F(PresetorScheme, MistakesInManyElementsAreOnePlainLineEach)
{
    SchemeLog log;
    SSchemeText s;
    s.moduleAttributes = R"(parameter="88" control="0")";
    for (int i = 0; i < 2000; ++i)
        s.elements += "<element value=\"" + std::string(i % 2 ? "nan" : "v" + std::to_string(i)) + "\" element=\"" + std::to_string(1000 + i) +
                      "\" multiplier=\"0\"/>";
    ASSERT_TRUE(Start(s));
    EXPECT_EQ(log.Count("Узел \"p\": значение \"v0\" атрибута \"value\" не является допустимым числом"), 1) << log.All();
    EXPECT_EQ(log.Count("p: номер element вне пределов 0…998 у 2000 элементов (первый: элемент 1, \"1000\")"), 1)
        << log.All();
    EXPECT_EQ(log.Count("p: множитель равен 0 или не число у 2000 элементов (первый: элемент 1, \"0\")"), 1)
        << log.All();
    EXPECT_EQ(log.Count("p: значения 1000 элементов не числа (первый: элемент 2, \"nan\"); берётся 0"), 1) << log.All();
    EXPECT_EQ(log.Count("Assertion"), 0) << log.All();
    EXPECT_LT(log.Count("p"), 20) << log.All();
    EXPECT_EQ(root->Close(), 0);
}

// The sweep a user sets field by field in the parameter window is the sweep the device runs: each edit of the
// start, the points or the stop gives an even grid from the start that ends on the stop.
TEST_F(PresetorScheme, SweepEditsGiveEvenGridsEndingOnTheStop)
{
    SSchemeText s;
    s.moduleAttributes = R"(parameter="P_FREQUENCY" validate_timeout="3000" control="0")";
    s.elements = R"(<element value="800000000"/><element value="401"/><element value="1000000" edit="0"/>)"
                 R"(<element value="1200000000"/>)";
    ASSERT_TRUE(Start(s));
    ASSERT_TRUE(PumpUntil([&] { return module->IsValidated() && module->WritesInFlight() == 0; }));
    auto a = Automation(module);
    const struct {
        int element;
        double value;
        double start, points, step, stop;
        int validate;
    } edits[] = {
        {0, 900e6, 900e6, 401, 750e3, 1200e6, 0},    // start
        {1, 201, 900e6, 201, 1.5e6, 1200e6, 0},      // points
        {3, 1100e6, 900e6, 201, 1e6, 1100e6, 0},     // stop
        // A start beyond the instrument's 8 GHz is held there and the module says it was corrected.
        {0, 9000e6, 8000e6, 201, -34.5e6, 1100e6, DEV_STATUS_CORRECTED},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.element);
        ASSERT_EQ(PutValue(a.Get(), e.element, e.value), S_OK);
        EXPECT_EQ(Validate(a.Get()), e.validate);
        EXPECT_EQ(GetValue(a.Get(), 0), e.start);
        EXPECT_EQ(GetValue(a.Get(), 1), e.points);
        EXPECT_EQ(GetValue(a.Get(), 2), e.step);
        EXPECT_EQ(GetValue(a.Get(), 3), e.stop);
    }
    // Both ends beyond the range would put every point on one frequency: refused, the sweep stays.
    ASSERT_EQ(PutValue(a.Get(), 3, 9500e6), S_OK);
    EXPECT_EQ(Validate(a.Get()), DEV_STATUS_OUT_OF_RANGE);
    EXPECT_EQ(root->Close(), 0);
}

// A reader of "status" that stops reading holds nothing up: its statuses are dropped and counted, and the
// module goes on reading the answers and polling (the answer wire of the device plug-in is shared).
TEST_F(PresetorScheme, AStatusNobodyReadsIsDroppedNeverWaitedFor)
{
    SchemeLog log;
    ASSERT_TRUE(Start(PollingScheme("")));
    probe->holdStatus = true;
    ASSERT_EQ(probe->Send("command", new CDevCommand(MI_RESET)), 0);
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(5)), 0);
    // Far more reads than the status queue holds.
    EXPECT_TRUE(PumpUntil([&] { return CountRequests("MI_GET 88") >= 40; }, 10000)) << CountRequests("MI_GET 88");
    EXPECT_GT(module->StatusDropped(), 0u);
    EXPECT_EQ(log.Count("p: выход \"status\" не читается"), 1) << log.All();
    ASSERT_EQ(probe->Send("interval", new CDoublePacket(0)), 0);
    EXPECT_EQ(root->Close(), 0);
}

// A blocked control (a combo box without an item for the device's value) sends the device's own value back
// when another control of the module is confirmed: never a value the user neither saw nor chose.
TEST_F(PresetorScheme, ABlockedControlSendsTheDevicesOwnValue)
{
    const struct {
        const char* name;
        const char* element;
    } cases[] = {
        {"combo box", R"(<element element="1" type="combobox" block="1"><item text="0" value="0"/><item text="1" value="1"/><item text="2" value="2"/></element>)"},
        {"check box", R"(<element element="1" type="checkbox" block="1" onvalue="1" offvalue="0"/>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SSchemeText s;
        s.simParams = R"(<param id="88" values="1 5"/>)";
        s.moduleAttributes = R"(parameter="88" control="1")";
        s.elements = std::string(R"(<element value="1"/>)") + c.element;
        ASSERT_TRUE(Start(s));
        ASSERT_TRUE(PumpUntil([&] { return module->IsValidated() && module->WritesInFlight() == 0; }));
        // Another client sets B to 5, a value the control has no place for.
        auto* other = new CDevParameter(88, 2, 8, 2, MI_SET);
        other->SetValue(0, 1);
        other->SetValue(1, 5);
        other->Head()->FlagA = module->FlagA();
        ASSERT_EQ(probe->Send("command", other), 0);
        TCommandConstPropertyToolWindow* w = module->ToolWindow();
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return module->Elements()[1].value == 5 && w->Record(1).blocked; }));
        EXPECT_FALSE(w->IsControlEnabled(1));
        // The user types 4 in the first field and presses Return.
        const int before = CountRequests("MI_SET 88");
        w->UserEdit(0, 4);
        w->UserConfirm(0);
        ASSERT_TRUE(PumpUntil([&] { return CountRequests("MI_SET 88") > before && module->IsValidated(); }));
        std::string written;
        for (const std::string& t : Transcript())
            if (t.rfind("MI_SET 88", 0) == 0) written = t;
        EXPECT_EQ(written.rfind("MI_SET 88 [4 5]", 0), 0u) << written;
        EXPECT_EQ(module->Elements()[1].value, 5);
        EXPECT_EQ(root->Close(), 0);
    }
}

// Without a window nobody is there to close a box: a refused write shows none, and each distinct refusal is
// one line of the log however often it comes.
TEST_F(PresetorScheme, AWindowlessWriterShowsNoBoxAndLogsEachRefusalOnce)
{
    SchemeLog log;
    SSchemeText s = WriteScheme("0", R"(<param id="88" values="3" refuse="-32765"/>)");
    s.probeOutputs = R"(<output name="update"><link node="p" linkpoint="update"/></output>)";
    ASSERT_TRUE(Start(s));
    auto a = Automation(module);
    ASSERT_EQ(probe->Send("update", new CDoublePacket(1)), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetValue(a.Get(), 0) == 3 && module->IsValidated(); }));
    for (int k = 0; k < 4; ++k) {
        ASSERT_EQ(PutValue(a.Get(), 0, 7 + k), S_OK);
        EXPECT_EQ(Validate(a.Get()), -32765);
    }
    PumpUntil([] { return false; }, 50);
    EXPECT_TRUE(boxes->Texts().empty());
    EXPECT_EQ(log.Count("p: прибор отклонил запрос: " + GetErrorString(-32765)), 1) << log.All();
    EXPECT_EQ(root->Close(), 0);
}

// With a window a refusal that repeats (values that come from a wire, a script in a loop) shows one box per
// distinct reason; the repeats go to the log, and the window stays usable.
TEST_F(PresetorScheme, AWindowShowsOneBoxPerReasonAndLogsTheRepeats)
{
    SchemeLog log;
    SSchemeText s = WriteScheme("1", R"(<param id="88" values="3" refuse="-32765"/>)");
    s.probeOutputs = R"(<output name="update"><link node="p" linkpoint="update"/></output>)";
    ASSERT_TRUE(Start(s));
    auto a = Automation(module);
    ASSERT_EQ(probe->Send("update", new CDoublePacket(1)), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetValue(a.Get(), 0) == 3 && module->IsValidated(); }));
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(PutValue(a.Get(), 0, 7 + k), S_OK);
        EXPECT_EQ(Validate(a.Get()), -32765);
    }
    PumpUntil([] { return false; }, 50);
    ASSERT_EQ(boxes->Texts().size(), 1u);
    EXPECT_NE(boxes->Texts().front().find(GetErrorString(-32765)), std::string::npos);
    EXPECT_GE(log.Count("p: прибор отклонил запрос: " + GetErrorString(-32765)), 1) << log.All();
    EXPECT_EQ(GetValue(a.Get(), 0), 3);
    EXPECT_EQ(root->Close(), 0);
}

// A refusal whose reason has no words of its own names its status code once, not twice.
TEST_F(PresetorScheme, ARefusalLineNamesTheCodeOnce)
{
    for (const int refuse : {-5, -32765}) {
        SCOPED_TRACE(refuse);
        SchemeLog log;
        SSchemeText s = WriteScheme("0", R"(<param id="88" values="3" refuse=")" + std::to_string(refuse) + R"("/>)");
        ASSERT_TRUE(Start(s));
        auto a = Automation(module);
        ASSERT_EQ(PutValue(a.Get(), 0, 7), S_OK);
        EXPECT_EQ(Validate(a.Get()), refuse);
        PumpUntil([] { return false; }, 50);
        const std::string code = "код " + std::to_string(refuse);
        ASSERT_EQ(log.Count("p: прибор отклонил запрос"), 1) << log.All();
        for (const std::string& line : {log.All()}) {
            const std::size_t first = line.find(code);
            EXPECT_NE(first, std::string::npos) << line;
            EXPECT_EQ(line.find(code, first + 1), std::string::npos) << line;
        }
        EXPECT_EQ(root->Close(), 0);
    }
}
