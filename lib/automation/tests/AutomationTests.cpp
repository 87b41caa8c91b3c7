/*
 * Unit tests for the automation layer: reference counting, dispatch by name and id, argument
 * conversion, error information, event connections, class registration and creation, and a class
 * served from a library loaded at run time. TProbeImpl is the shared test object; most tests
 * create their own probe and drive it through the IAutomationObject interface. SHeard and Recorder
 * capture what a sink hears. g_probesDestroyed and AutomationObjectCount are process-wide, so
 * tests take a baseline first and compare only differences.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Assert.h"
#include "AutomationObject.h"

namespace {

// Bumped by every TProbeImpl destructor in the process, including probes made by other tests, so
// tests compare against a value read at their start.
std::atomic<int> g_probesDestroyed{0};

// Argument values for RunCalibration: only ModeGuided succeeds, and ModeUnguided is the initial
// m_mode, so a test can tell whether the member ran at all.
enum EMode : std::int32_t { ModeGuided = 0, ModeUnguided = 1, ModeEcal = 2 };

// An object shaped like the system's automation objects: indexed properties, [out, retval] results,
// texts, objects, an enumeration, members that fail, events.
class TProbeImpl : public CAutomationObject {
public:
    // The class-creation test passes its server here and then expects that server's ObjectCount to
    // include the probes; the other tests leave it null.
    explicit TProbeImpl(CAutomationServer* server = nullptr) : CAutomationObject("Test.Probe", "IProbe", server)
    {
        // Get and put share id 1, so the dispatch kind picks the handler; the index comes first
        // and the put's new value last.
        AddPropertyGet(1, "Value", &TProbeImpl::get_Value);
        AddPropertyPut(1, "Value", &TProbeImpl::put_Value);
        // No test sets m_validated, so dispatch tests expect 1460 back as the [out, retval]
        // result.
        AddMethod(2, "Validate", [this](std::int32_t* result) {
            *result = m_validated ? 0 : 1460;
            return S_OK;
        });
        AddPropertyGet(3, "Description", [this](std::string* text) {
            *text = m_description;
            return S_OK;
        });
        AddPropertyGet(4, "Enabled", [](VARIANT_BOOL* on) {
            *on = VARIANT_BOOL(1);  // 1, not VARIANT_TRUE, as the gating object answers
            return S_OK;
        });
        // Plugin takes a name argument; the test expects an object-kind result holding null when
        // this returns E_NOTIMPL.
        AddPropertyGet(5, "Plugin", &TProbeImpl::get_Plugin);
        // m_mode is stored before the check, so a refused mode is still recorded; the test checks
        // ModeEcal after E_NOTIMPL.
        AddMethod(6, "RunCalibration", [this](EMode mode) -> HRESULT {
            m_mode = mode;
            return mode == ModeGuided ? S_OK : E_NOTIMPL;
        });
        // Throws a standard exception carrying the caller's text; the test expects
        // DISP_E_EXCEPTION and that text as the error description.
        AddMethod(7, "Fail", [](const std::string& message) -> HRESULT { throw std::runtime_error(message); });
        // CAutomationError carries its own HRESULT, which the test expects to come back in place
        // of DISP_E_EXCEPTION.
        AddMethod(8, "Refuse", []() -> HRESULT { throw CAutomationError(E_INVALIDARG, "kit not found"); });
        // Unsigned result; the test expects it to compare equal to Variant(3), an Int.
        AddPropertyGet(9, "CalKitCount", [](unsigned int* n) {
            *n = 3;
            return S_OK;
        });
        // The raw form: arguments and result as Variants, with 2 as the argument count that is
        // checked before the call. ArgAs<double> converts each one, so {"1.5", 2} gives 3.5 and
        // {1, "x"} is refused with argument index 1.
        AddMember(10, "Sum", DISPATCH_METHOD, 2, [](const VariantArgs& args, Variant& result) {
            result = ArgAs<double>(args, 0) + ArgAs<double>(args, 1);
            return S_OK;
        });
        // Throws an int, not a std::exception; it is still expected to become DISP_E_EXCEPTION
        // with the ProgID as source.
        AddMethod(11, "Throw", []() -> HRESULT { throw 42; });
        // Fires by name; the dispatch test expects sinks to receive this as event id 1 with no
        // arguments.
        AddMethod(12, "Step", [this]() {
            FireEvent("StepEndedEvent");
            return S_OK;
        });
        // The 5 is the connection limit: the sixth Advise on one probe is expected to get
        // CONNECT_E_ADVISELIMIT.
        EnableEvents("IProbeEvents", 5);
        // Event ids are separate from member ids: id 1 here does not clash with Value, and
        // GetIDsOfNames does not find event names.
        AddEvent(1, "StepEndedEvent");
        AddEvent(2, "Progress");
    }
    ~TProbeImpl() override { ++g_probesDestroyed; }

    using CAutomationObject::FireEvent;

    // Three elements, so get_Value and put_Value accept indexes 0 to 2 only.
    double m_values[3] = {1.5, 2.5, 3.5};
    bool m_validated = false;
    // Non-ASCII UTF-8 text, checked to come back through dispatch unchanged.
    std::string m_description = "Схема измерения";
    EMode m_mode = ModeUnguided;
    // Null until a test sets it; get_Plugin hands out this reference.
    AutoPtr<IAutomationObject> m_child;

private:
    // Returns E_INVALIDARG before writing *value; the test still expects a Double 0 result for
    // such a call.
    HRESULT get_Value(std::int32_t index, double* value) const
    {
        if (index < 0 || index >= 3) return E_INVALIDARG;
        *value = m_values[index];
        return S_OK;
    }
    // Writes only after the range check, so a bad index leaves m_values untouched, as the
    // conversion table verifies.
    HRESULT put_Value(std::int32_t index, double value)
    {
        if (index < 0 || index >= 3) return E_INVALIDARG;
        m_values[index] = value;
        return S_OK;
    }
    // The name comparison is exact; a null child gives E_NOTIMPL, otherwise the caller gets a
    // reference to the same child object.
    HRESULT get_Plugin(const std::string& name, AutoPtr<IAutomationObject>* object)
    {
        if (name != "gain") return E_INVALIDARG;
        if (!m_child) return E_NOTIMPL;
        *object = m_child;
        return S_OK;
    }
};

// A sink that records what it hears and may act on its source meanwhile.
struct SHeard {
    // Each event's id and its arguments, in arrival order.
    std::vector<std::pair<DISPID, VariantArgs>> events;
};

// The sink keeps a reference to heard, so heard must outlive it; the tests declare the SHeard
// before the sink for that reason.
AutoPtr<CEventSink> Recorder(SHeard& heard)
{
    return MakeAuto<CEventSink>([&heard](DISPID id, const VariantArgs& args) { heard.events.emplace_back(id, args); });
}

// ---------------------------------------------------------------------------------------------------------

TEST(AutomationRefCount, ObjectIsFreedExactlyOnceWhenTheLastReferenceGoes)
{
    int destroyedBefore = g_probesDestroyed;
    // Baselines, since probes from earlier tests in the process also moved these counters.
    long liveBefore = AutomationObjectCount();
    {
        AutoPtr<TProbeImpl> a = MakeAuto<TProbeImpl>();
        EXPECT_EQ(AutomationObjectCount(), liveBefore + 1);
        AutoPtr<IAutomationObject> b = a;                  // conversion takes its own reference
        AutoPtr<IAutomationObject> c = std::move(b);       // a move takes none
        EXPECT_FALSE(b);
        IAutomationObject* raw = c.Get();
        // a and c each hold one reference, so this third one makes the count 3.
        EXPECT_EQ(raw->AddRef(), 3u);
        // Adopt takes over the count added above without adding another, so the balance stays
        // exact.
        AutoPtr<IAutomationObject> adopted = AutoPtr<IAutomationObject>::Adopt(raw);  // owns the AddRef above
        a.Reset();
        c = nullptr;
        // adopted still holds a reference after a and c let go.
        EXPECT_EQ(g_probesDestroyed, destroyedBefore);
        // Detach gives up ownership without releasing, so the raw pointer now carries the last
        // reference.
        IAutomationObject* detached = adopted.Detach();
        EXPECT_EQ(g_probesDestroyed, destroyedBefore);
        // Dropping that last reference returns 0 and destroys the probe exactly once.
        EXPECT_EQ(detached->Release(), 0u);
        EXPECT_EQ(g_probesDestroyed, destroyedBefore + 1);
    }
    // adopted is empty after Detach, so leaving the scope destroys nothing more.
    EXPECT_EQ(g_probesDestroyed, destroyedBefore + 1);
    EXPECT_EQ(AutomationObjectCount(), liveBefore);
}

TEST(AutomationRefCount, ConcurrentAddRefReleaseFreesOnce)
{
    int destroyedBefore = g_probesDestroyed;
    {
        AutoPtr<TProbeImpl> p = MakeAuto<TProbeImpl>();
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([obj = p] {
                for (int i = 0; i < 20000; ++i) AutoPtr<TProbeImpl> copy = obj;
            });
        for (auto& t : threads) t.join();
        // p still holds a reference after the joins, so nothing is destroyed yet.
        EXPECT_EQ(g_probesDestroyed, destroyedBefore);
    }
    EXPECT_EQ(g_probesDestroyed, destroyedBefore + 1);
}

// ---------------------------------------------------------------------------------------------------------

class AutomationDispatch : public ::testing::Test {
protected:
    // Error information is kept per thread, and an earlier test on this thread may have left some.
    void SetUp() override { ClearErrorInfo(); }
    AutoPtr<TProbeImpl> probe = MakeAuto<TProbeImpl>();
    // Calls go through the base interface so dispatch, not the class's own members, is under test.
    IAutomationObject& obj() { return *probe; }
};

TEST_F(AutomationDispatch, NamesResolveWithoutRegardToCaseAndUnknownNamesAreRefused)
{
    EXPECT_EQ(obj().GetIDsOfNames("Value"), 1);
    EXPECT_EQ(obj().GetIDsOfNames("vALUE"), 1);
    EXPECT_EQ(obj().GetIDsOfNames("CALKITCOUNT"), 9);
    EXPECT_EQ(obj().GetIDsOfNames("Valu"), DISPID_UNKNOWN);
    EXPECT_EQ(obj().GetIDsOfNames(""), DISPID_UNKNOWN);
    // Events share no names with members even though Step fires this one.
    EXPECT_EQ(obj().GetIDsOfNames("StepEndedEvent"), DISPID_UNKNOWN);  // events belong to the sinks

    // r starts non-empty so the test can see that an unknown name clears the result.
    Variant r = 7;
    EXPECT_EQ(obj().InvokeByName("NoSuchMember", DISPATCH_METHOD, {}, &r), DISP_E_UNKNOWNNAME);
    EXPECT_TRUE(r.IsEmpty());
    // An unknown id gives DISP_E_MEMBERNOTFOUND, where an unknown name gives DISP_E_UNKNOWNNAME.
    EXPECT_EQ(obj().Invoke(99, DISPATCH_METHOD, {}, &r, nullptr), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(obj().GetTypeName(), "IProbe");
    EXPECT_EQ(obj().GetProgID(), "Test.Probe");
}

TEST_F(AutomationDispatch, PropertiesAndMethodsByNameAndById)
{
    Variant r;
    // {1} is the index, so this reads m_values[1], which is 2.5.
    ASSERT_EQ(obj().Invoke(1, DISPATCH_PROPERTYGET, {1}, &r, nullptr), S_OK);
    EXPECT_EQ(r, Variant(2.5));
    // Lowercase name, index 2, new value 9.25.
    ASSERT_EQ(obj().PutProperty("value", {2}, 9.25), S_OK);
    EXPECT_EQ(probe->m_values[2], 9.25);
    ASSERT_EQ(obj().GetProperty("Value", {2}, r), S_OK);
    EXPECT_EQ(r, Variant(9.25));

    ASSERT_EQ(obj().GetProperty("Description", r), S_OK);
    EXPECT_EQ(r, Variant("Схема измерения"));

    // [out, retval] of a method, called the way scripts call (method or get).
    ASSERT_EQ(obj().CallMethod("Validate", {}, &r), S_OK);
    EXPECT_EQ(r, Variant(1460));

    // The raw boolean value survives: 1 is not VARIANT_TRUE.
    ASSERT_EQ(obj().GetProperty("Enabled", r), S_OK);
    ASSERT_EQ(r.Type(), EVariantType::Bool);
    VARIANT_BOOL raw = VARIANT_FALSE;
    ASSERT_EQ(r.ToVariantBool(raw), S_OK);
    EXPECT_EQ(raw, 1);
    // Equality compares the stored raw value, 1 against VARIANT_TRUE, yet AsBool still reads 1 as
    // true.
    EXPECT_NE(r, Variant(true));
    EXPECT_TRUE(r.AsBool());

    ASSERT_EQ(obj().GetProperty("CalKitCount", r), S_OK);
    EXPECT_EQ(r, Variant(3));

    // The Int 0 converts to EMode, giving ModeGuided.
    ASSERT_EQ(obj().CallMethod("RunCalibration", {0}, &r), S_OK);
    EXPECT_EQ(probe->m_mode, ModeGuided);
    EXPECT_EQ(obj().CallMethod("RunCalibration", {2}), E_NOTIMPL);  // the member's own code comes back
    EXPECT_EQ(probe->m_mode, ModeEcal);

    // The text "1.5" converts to a number: 1.5 plus 2 is 3.5.
    ASSERT_EQ(obj().CallMethod("Sum", {"1.5", 2}, &r), S_OK);
    EXPECT_EQ(r, Variant(3.5));
}

TEST_F(AutomationDispatch, ObjectResultsAndFailuresStillGiveTheirResult)
{
    Variant r;
    // A failing get leaves its result as the member set it (0 for a bad index).
    EXPECT_EQ(obj().GetProperty("Value", {3}, r), E_INVALIDARG);
    EXPECT_EQ(r, Variant(0.0));
    // A negative index is refused the same way as one past the end.
    EXPECT_EQ(obj().GetProperty("Value", {-1}, r), E_INVALIDARG);

    // Any name other than "gain" is refused before the child is looked at.
    EXPECT_EQ(obj().GetProperty("Plugin", {"none"}, r), E_INVALIDARG);
    EXPECT_EQ(obj().GetProperty("Plugin", {"gain"}, r), E_NOTIMPL);
    ASSERT_EQ(r.Type(), EVariantType::Object);
    EXPECT_FALSE(r.AsObject());

    // With a child set the same call succeeds.
    probe->m_child = MakeAuto<TProbeImpl>();
    ASSERT_EQ(obj().GetProperty("Plugin", {"gain"}, r), S_OK);
    AutoPtr<IAutomationObject> child = r.AsObject();
    ASSERT_TRUE(child);
    // The result refers to the probe's own child, not a copy.
    EXPECT_EQ(child.Get(), static_cast<IAutomationObject*>(probe->m_child.Get()));
    Variant d;
    ASSERT_EQ(child->GetProperty("Description", d), S_OK);
    EXPECT_EQ(d, Variant("Схема измерения"));
}

TEST_F(AutomationDispatch, WrongKindOrArgumentCountIsRefusedWithoutCallingTheMember)
{
    struct SCase {
        const char* name;
        unsigned kind;
        VariantArgs args;
        HRESULT expected;
    };
    // Value's get takes one argument (the index) and its put two, so each short or long list is
    // refused by count; a property is not callable as a method, and Description has no put.
    const SCase cases[] = {
        {"Value", DISPATCH_PROPERTYGET, {}, DISP_E_BADPARAMCOUNT},
        {"Value", DISPATCH_PROPERTYGET, {1, 2}, DISP_E_BADPARAMCOUNT},
        {"Value", DISPATCH_PROPERTYPUT, {1}, DISP_E_BADPARAMCOUNT},
        {"Value", DISPATCH_METHOD, {1}, DISP_E_MEMBERNOTFOUND},  // a property is no method
        {"Description", DISPATCH_PROPERTYPUT, {"x"}, DISP_E_MEMBERNOTFOUND},  // read-only
        {"Validate", DISPATCH_METHOD, {1}, DISP_E_BADPARAMCOUNT},
        {"Sum", DISPATCH_METHOD, {1}, DISP_E_BADPARAMCOUNT},
        {"RunCalibration", DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(obj().InvokeByName(c.name, c.kind, c.args, nullptr), c.expected);
    }
    // Every refused call left the probe's state as it was.
    EXPECT_EQ(probe->m_values[1], 2.5);
    EXPECT_EQ(probe->m_mode, ModeUnguided);
}

TEST_F(AutomationDispatch, ArgumentsConvertOrAreRefusedWithTheirIndex)
{
    struct SCase {
        Variant index;
        HRESULT expected;
        int element;  // that takes the value, -1 for none
    };
    // Index arguments for a put of 7: doubles round half to even (0.5 to 0, 1.5 to 2), true
    // becomes -1 which converts but is out of range, and 1e12 does not fit 32 bits.
    const SCase cases[] = {
        {Variant(1), S_OK, 1},
        {Variant(1.4), S_OK, 1},
        {Variant(0.5), S_OK, 0},  // rounded half to even
        {Variant(1.5), S_OK, 2},
        {Variant(" 1 "), S_OK, 1},  // text numbers convert, independent of the locale
        {Variant(true), E_INVALIDARG, -1},  // VARIANT_TRUE is -1
        {Variant("1,0"), DISP_E_TYPEMISMATCH, -1},
        {Variant("one"), DISP_E_TYPEMISMATCH, -1},
        {Variant(1e12), DISP_E_OVERFLOW, -1},
        {Variant(std::nan("")), DISP_E_TYPEMISMATCH, -1},
        {Variant(static_cast<IAutomationObject*>(nullptr)), DISP_E_TYPEMISMATCH, -1},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(DescribeVariant(c.index));
        const double before[3] = {1.5, 2.5, 3.5};
        // Restored for each case so an earlier successful put cannot affect the next check.
        std::copy(before, before + 3, probe->m_values);
        // 99 is a marker, so the test can see the index being written.
        unsigned argError = 99;
        EXPECT_EQ(obj().InvokeByName("Value", DISPATCH_PROPERTYPUT, {c.index, 7}, nullptr, &argError), c.expected);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(probe->m_values[i], i == c.element ? 7 : before[i]);
        // The argument index is checked only for conversion failures; the index argument is
        // position 0.
        if (c.expected == DISP_E_TYPEMISMATCH || c.expected == DISP_E_OVERFLOW) {
            EXPECT_EQ(argError, 0u);
        }
    }
    unsigned argError = 99;
    // Here the value argument, position 1, fails to convert.
    EXPECT_EQ(obj().InvokeByName("Value", DISPATCH_PROPERTYPUT, {1, "abc"}, nullptr, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 1u);
    argError = 99;
    EXPECT_EQ(obj().InvokeByName("Sum", DISPATCH_METHOD, {1, "x"}, nullptr, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 1u);
}

TEST_F(AutomationDispatch, ExceptionsBecomeErrorInformation)
{
    SErrorInfo info;
    EXPECT_EQ(obj().CallMethod("Fail", {"нет связи с прибором"}), DISP_E_EXCEPTION);
    ASSERT_EQ(GetErrorInfo(info), S_OK);
    EXPECT_EQ(info.source, "Test.Probe");
    EXPECT_EQ(info.description, "нет связи с прибором");
    EXPECT_EQ(info.interfaceName, "IProbe");
    // GetErrorInfo takes the information once; the second call gives S_FALSE and empties the
    // description.
    EXPECT_EQ(GetErrorInfo(info), S_FALSE);  // taken once
    EXPECT_EQ(info.description, "");

    // An error that carries its own code returns that code.
    EXPECT_EQ(obj().CallMethod("Refuse", {}), E_INVALIDARG);
    // PeekErrorInfo reads without taking, so the information is still there for the next check.
    ASSERT_TRUE(PeekErrorInfo(info));
    EXPECT_EQ(info.description, "kit not found");

    // A call that succeeds leaves no stale information behind.
    EXPECT_EQ(obj().CallMethod("Validate", {}), S_OK);
    EXPECT_FALSE(PeekErrorInfo(info));

    EXPECT_EQ(obj().CallMethod("Throw", {}), DISP_E_EXCEPTION);
    ASSERT_TRUE(PeekErrorInfo(info));
    EXPECT_EQ(info.source, "Test.Probe");

    // Error information is per thread.
    std::thread([] {
        SErrorInfo other;
        EXPECT_FALSE(PeekErrorInfo(other));
    }).join();
}

TEST(AutomationErrors, ObjectsMayNameAnotherErrorSource)
{
    struct TFilterImpl : CAutomationObject {
        TFilterImpl() : CAutomationObject("Tempora.Tempora_COM", "ITempora_COM")
        {
            AddPropertyGet(2, "Center", [](double*) -> HRESULT { throw CAutomationError(E_FAIL, "no trace"); });
        }
        // Replaces the error source while the interface name still comes from the type name.
        std::string ErrorSource() override { return "{F4BA056C-C717-435D-9B59-6A47CBE648B1}"; }
    };
    AutoPtr<TFilterImpl> f = MakeAuto<TFilterImpl>();
    Variant r;
    EXPECT_EQ(f->GetProperty("Center", r), E_FAIL);
    SErrorInfo info;
    ASSERT_EQ(GetErrorInfo(info), S_OK);
    EXPECT_EQ(info.source, "{F4BA056C-C717-435D-9B59-6A47CBE648B1}");
    EXPECT_EQ(info.interfaceName, "ITempora_COM");
}

TEST(AutomationMembers, BadRegistrationsAreReportedAndRefused)
{
    // Four bad registrations, each expected to make one assert report.
    struct TBadImpl : CAutomationObject {
        TBadImpl() : CAutomationObject("Test.Bad", "IBad")
        {
            AddPropertyGet(1, "Level", [](double* v) {
                *v = 1;
                return S_OK;
            });
            AddPropertyGet(1, "Level", [](double* v) {  // the same member twice
                *v = 2;
                return S_OK;
            });
            AddMethod(2, "level", []() { return S_OK; });          // a name on two ids
            AddPropertyGet(3, "NoResult", []() { return S_OK; });  // a get without result
            AddPropertyPut(4, "NoValue", []() { return S_OK; });   // a put without value
        }
    };
    unsigned long reports = AssertReportCount();
    AutoPtr<TBadImpl> b = MakeAuto<TBadImpl>();
    EXPECT_EQ(AssertReportCount(), reports + 4);
    Variant r;
    // The duplicate is ignored: the first Level, giving 1, stays.
    EXPECT_EQ(b->GetProperty("Level", r), S_OK);
    EXPECT_EQ(r, Variant(1.0));
    // A get without a result and a put without a value are not registered at all.
    EXPECT_EQ(b->GetIDsOfNames("NoResult"), DISPID_UNKNOWN);
    EXPECT_EQ(b->GetIDsOfNames("NoValue"), DISPID_UNKNOWN);
}

TEST(AutomationVariant, ConversionsBetweenKinds)
{
    std::string text;
    EXPECT_EQ(Variant(0.1).ToText(text), S_OK);
    EXPECT_EQ(text, "0.1");  // shortest form that reads back, never a locale's comma
    EXPECT_EQ(Variant(-7).AsText(), "-7");
    // Booleans become the text "true" or "false"; text booleans are read without regard to case.
    EXPECT_EQ(Variant(true).AsText(), "true");
    EXPECT_EQ(Variant("TRUE").AsBool(), true);
    EXPECT_EQ(Variant("0").AsBool(), false);
    EXPECT_EQ(Variant(true).AsInt(), -1);  // VARIANT_TRUE
    EXPECT_EQ(Variant("2.5e3").AsDouble(), 2500.0);
    // Half to even: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2.
    EXPECT_EQ(Variant(2.5).AsInt(), 2);
    EXPECT_EQ(Variant(3.5).AsInt(), 4);
    EXPECT_EQ(Variant(-2.5).AsInt(), -2);
    EXPECT_EQ(Variant().AsText(), "");
    bool b = true;
    EXPECT_EQ(Variant("maybe").ToBool(b), DISP_E_TYPEMISMATCH);
    double d = 0;
    // Text beyond the range of double overflows; trailing characters make it a type mismatch.
    EXPECT_EQ(Variant("1e999").ToDouble(d), DISP_E_OVERFLOW);
    EXPECT_EQ(Variant("12abc").ToDouble(d), DISP_E_TYPEMISMATCH);
    AutoPtr<IAutomationObject> o;
    EXPECT_EQ(Variant(5).ToObject(o), DISP_E_TYPEMISMATCH);
    // Empty converts to a null object without error.
    EXPECT_EQ(Variant().ToObject(o), S_OK);
    EXPECT_FALSE(o);
}

// ---------------------------------------------------------------------------------------------------------

TEST(AutomationEvents, EveryConnectedSinkHearsEventsByIdAndName)
{
    AutoPtr<TProbeImpl> probe = MakeAuto<TProbeImpl>();
    SHeard h1, h2, h3;
    AutoPtr<CEventSink> s1 = Recorder(h1), s2 = Recorder(h2), s3 = Recorder(h3);
    std::uint32_t c1 = 0, c2 = 0, c3 = 0;
    ASSERT_EQ(probe->Advise(s1.Get(), c1), S_OK);
    ASSERT_EQ(probe->Advise(s2.Get(), c2), S_OK);
    ASSERT_EQ(probe->Advise(s3.Get(), c3), S_OK);
    // Cookies are nonzero and distinct per connection.
    EXPECT_NE(c1, 0u);
    EXPECT_NE(c1, c2);

    // FireEvent returns the number of sinks it called, here all three.
    EXPECT_EQ(probe->FireEvent(2, {Variant(0.5)}), 3u);
    EXPECT_EQ(probe->CallMethod("Step", {}), S_OK);  // fires "StepEndedEvent" by name
    ASSERT_EQ(probe->Unadvise(c2), S_OK);
    // Event names match without regard to case; only two sinks remain after Unadvise.
    EXPECT_EQ(probe->FireEvent("stependedevent"), 2u);

    ASSERT_EQ(h1.events.size(), 3u);
    EXPECT_EQ(h1.events[0].first, 2);
    EXPECT_EQ(h1.events[0].second, VariantArgs{Variant(0.5)});
    EXPECT_EQ(h1.events[1].first, 1);
    EXPECT_TRUE(h1.events[1].second.empty());
    // h2 missed the last event, fired after its disconnection.
    EXPECT_EQ(h2.events.size(), 2u);
    EXPECT_EQ(h3.events.size(), 3u);

    unsigned long reports = AssertReportCount();
    // An unknown event name reaches no sink and makes one assert report.
    EXPECT_EQ(probe->FireEvent("NoSuchEvent"), 0u);
    EXPECT_EQ(AssertReportCount(), reports + 1);
}

TEST(AutomationEvents, ConnectionLimitsAndBadCookies)
{
    AutoPtr<TProbeImpl> probe = MakeAuto<TProbeImpl>();
    SHeard heard;
    AutoPtr<CEventSink> sink = Recorder(heard);
    std::vector<std::uint32_t> cookies;
    // The same sink may connect five times; the limit counts connections, not distinct sinks.
    for (int i = 0; i < 5; ++i) {
        std::uint32_t c = 0;
        ASSERT_EQ(probe->Advise(sink.Get(), c), S_OK);
        cookies.push_back(c);
    }
    std::uint32_t c = 77;
    EXPECT_EQ(probe->Advise(sink.Get(), c), CONNECT_E_ADVISELIMIT);  // at most five sinks
    // A refused Advise zeroes the cookie.
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(probe->Advise(nullptr, c), E_POINTER);
    // Cookie 0 never names a connection, and a cookie works only once.
    EXPECT_EQ(probe->Unadvise(0), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(probe->Unadvise(cookies[0]), S_OK);
    EXPECT_EQ(probe->Unadvise(cookies[0]), CONNECT_E_NOCONNECTION);
    // The freed slot lets a new connection in under the limit.
    EXPECT_EQ(probe->Advise(sink.Get(), c), S_OK);

    // An object without an event interface takes no sinks.
    AutoPtr<CEventSink> plain = Recorder(heard);
    EXPECT_EQ(plain->Advise(sink.Get(), c), E_NOTIMPL);

    // Connected sinks are released with the object.
    long live = AutomationObjectCount();
    probe.Reset();
    EXPECT_EQ(AutomationObjectCount(), live - 1);
    sink.Reset();
    plain.Reset();
    EXPECT_EQ(AutomationObjectCount(), live - 3);
}

TEST(AutomationEvents, SinksMayDisconnectDuringAFire)
{
    AutoPtr<TProbeImpl> probe = MakeAuto<TProbeImpl>();
    std::uint32_t selfCookie = 0, victimCookie = 0, lateCookie = 0;
    SHeard victimHeard, lateHeard;
    int selfCalls = 0;

    // The first sink disconnects itself and the third sink, connects a new one, and drops the last outside
    // reference to itself: it must live until its call returns.
    AutoPtr<CEventSink> self = MakeAuto<CEventSink>([&](DISPID, const VariantArgs&) {
        ++selfCalls;
        EXPECT_EQ(probe->Unadvise(selfCookie), S_OK);
        EXPECT_EQ(probe->Unadvise(victimCookie), S_OK);
        AutoPtr<CEventSink> late = Recorder(lateHeard);
        EXPECT_EQ(probe->Advise(late.Get(), lateCookie), S_OK);
    });
    SHeard middleHeard;
    AutoPtr<CEventSink> middle = Recorder(middleHeard);
    AutoPtr<CEventSink> victim = Recorder(victimHeard);
    std::uint32_t middleCookie = 0;
    ASSERT_EQ(probe->Advise(self.Get(), selfCookie), S_OK);
    ASSERT_EQ(probe->Advise(middle.Get(), middleCookie), S_OK);
    ASSERT_EQ(probe->Advise(victim.Get(), victimCookie), S_OK);
    // The callback must outlive its own release by Unadvise, as the fire is still inside it.
    self.Reset();  // the probe's connection holds the only reference now

    // The victim is removed before its turn and the new sink is not called during this fire.
    EXPECT_EQ(probe->FireEvent(1), 2u);  // the first sink and the middle one
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(middleHeard.events.size(), 1u);
    EXPECT_TRUE(victimHeard.events.empty());
    EXPECT_TRUE(lateHeard.events.empty());  // connected during the fire: hears the next one

    // The second fire reaches middle and the late sink; self disconnected itself.
    EXPECT_EQ(probe->FireEvent(1), 2u);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(lateHeard.events.size(), 1u);
    EXPECT_EQ(probe->SinkCount(), 2u);
}

// A sink written without the base class that fails and throws: the others still hear the event.
class TRudeSink : public IAutomationObject {
public:
    // The count starts at 0, so the AutoPtr built from the new object in the test below supplies
    // the first reference.
    unsigned long AddRef() override { return ++m_refs; }
    unsigned long Release() override
    {
        unsigned long left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    DISPID GetIDsOfNames(std::string_view) override { return DISPID_UNKNOWN; }
    // Every call, events included, throws.
    HRESULT Invoke(DISPID, unsigned, const VariantArgs&, Variant*, unsigned*) override
    {
        throw std::runtime_error("rude");
    }
    std::string GetTypeName() override { return "IRude"; }
    std::string GetProgID() override { return ""; }
    HRESULT Advise(IAutomationObject*, std::uint32_t&) override { return E_NOTIMPL; }
    HRESULT Unadvise(std::uint32_t) override { return E_NOTIMPL; }

private:
    std::atomic<unsigned long> m_refs{0};
};

TEST(AutomationEvents, AThrowingSinkDoesNotStopTheOthers)
{
    AutoPtr<TProbeImpl> probe = MakeAuto<TProbeImpl>();
    AutoPtr<TRudeSink> rude(new TRudeSink);
    SHeard heard;
    AutoPtr<CEventSink> polite = Recorder(heard);
    std::uint32_t c = 0;
    ASSERT_EQ(probe->Advise(rude.Get(), c), S_OK);
    ASSERT_EQ(probe->Advise(polite.Get(), c), S_OK);
    // The throwing sink still counts as called, and the polite one after it still hears the event.
    EXPECT_EQ(probe->FireEvent(1), 2u);
    EXPECT_EQ(heard.events.size(), 1u);
}

TEST(AutomationEvents, FiringWhileOtherThreadsConnectAndDisconnect)
{
    AutoPtr<TProbeImpl> probe = MakeAuto<TProbeImpl>();
    std::atomic<long> heard{0};
    std::atomic<bool> done{false};
    AutoPtr<CEventSink> steady = MakeAuto<CEventSink>([&](DISPID, const VariantArgs&) { ++heard; });
    std::uint32_t steadyCookie = 0;
    ASSERT_EQ(probe->Advise(steady.Get(), steadyCookie), S_OK);

    std::vector<std::thread> churn;
    for (int t = 0; t < 3; ++t)
        churn.emplace_back([&] {
            while (!done) {
                AutoPtr<CEventSink> s = MakeAuto<CEventSink>([](DISPID, const VariantArgs&) {});
                std::uint32_t c = 0;
                if (SUCCEEDED(probe->Advise(s.Get(), c))) {
                    EXPECT_EQ(probe->Unadvise(c), S_OK);
                }
            }
        });
    const int fires = 3000;
    // 3000 fires, each with its loop index as argument.
    for (int i = 0; i < fires; ++i) probe->FireEvent(2, {i});
    done = true;
    for (auto& t : churn) t.join();
    EXPECT_EQ(heard, fires);  // the steady sink heard every event
    // Every churn connection was undone, leaving only the steady sink.
    EXPECT_EQ(probe->SinkCount(), 1u);
}

// ---------------------------------------------------------------------------------------------------------

TEST(AutomationClasses, CreationByProgIdAndTheLiveObjectCounter)
{
    // Held by unique_ptr so it can be destroyed before the test ends.
    auto server = std::make_unique<CAutomationServer>("Probe");
    CAutomationServer other("Other");
    ASSERT_EQ(server->RegisterClass({"Test.Probe", "{11111111-2222-3333-4444-555555555555}", "Probe object",
                                     [s = server.get()] { return AutoPtr<IAutomationObject>(MakeAuto<TProbeImpl>(s)); }}),
              S_OK);
    // Registration needs a ProgID and a factory.
    EXPECT_EQ(server->RegisterClass({"", "", "", [] { return AutoPtr<IAutomationObject>(); }}), E_INVALIDARG);
    EXPECT_EQ(server->RegisterClass({"Test.NoFactory", "", "", nullptr}), E_INVALIDARG);
    // Lookups ignore case, and a class can be found by its ProgID or its class id string.
    EXPECT_TRUE(IsAutomationClassRegistered("test.probe"));
    EXPECT_EQ(server->CanUnloadNow(), S_OK);

    AutoPtr<IAutomationObject> a, b, c;
    ASSERT_EQ(CreateAutomationObject("TEST.PROBE", a), S_OK);
    ASSERT_EQ(CreateAutomationObject("{11111111-2222-3333-4444-555555555555}", b), S_OK);
    ASSERT_EQ(server->CreateObject("Test.Probe", c), S_OK);
    EXPECT_NE(a.Get(), b.Get());
    EXPECT_EQ(a->GetProgID(), "Test.Probe");
    EXPECT_EQ(server->ObjectCount(), 3);
    EXPECT_EQ(server->CanUnloadNow(), S_FALSE);

    // Classes of another server, or none at all: refused with a null object.
    AutoPtr<IAutomationObject> none = a;
    // The class belongs to server, not to other.
    EXPECT_EQ(other.CreateObject("Test.Probe", none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(none);
    EXPECT_EQ(CreateAutomationObject("Test.Nothing", none), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(CreateAutomationObject("", none), CLASS_E_CLASSNOTAVAILABLE);

    a.Reset();
    b.Reset();
    // c is still alive, so the server cannot unload.
    EXPECT_EQ(server->CanUnloadNow(), S_FALSE);
    c.Reset();
    EXPECT_EQ(server->ObjectCount(), 0);
    EXPECT_EQ(server->CanUnloadNow(), S_OK);
    server->LockServer(true);
    EXPECT_EQ(server->CanUnloadNow(), S_FALSE);
    server->LockServer(false);
    // Extra unlocks stop at zero, so the server can unload again.
    server->LockServer(false);  // one unlock too many does not go below zero
    EXPECT_EQ(server->CanUnloadNow(), S_OK);

    // An object that outlives its server still counts down safely; the server's classes are gone.
    AutoPtr<IAutomationObject> survivor;
    ASSERT_EQ(CreateAutomationObject("Test.Probe", survivor), S_OK);
    // Destroying the server removes its classes while survivor still lives.
    server.reset();
    EXPECT_FALSE(IsAutomationClassRegistered("Test.Probe"));
    survivor.Reset();
}

TEST(AutomationClasses, FailingFactories)
{
    CAutomationServer server("Failing");
    // A throwing factory is reported as DISP_E_EXCEPTION with the ProgID as source; a null result
    // gives E_FAIL.
    server.RegisterClass({"Test.Throws", "", "", []() -> AutoPtr<IAutomationObject> {
                              throw std::runtime_error("no device");
                          }});
    server.RegisterClass({"Test.Null", "", "", [] { return AutoPtr<IAutomationObject>(); }});
    AutoPtr<IAutomationObject> o;
    EXPECT_EQ(CreateAutomationObject("Test.Throws", o), DISP_E_EXCEPTION);
    SErrorInfo info;
    ASSERT_EQ(GetErrorInfo(info), S_OK);
    EXPECT_EQ(info.source, "Test.Throws");
    EXPECT_EQ(info.description, "no device");
    EXPECT_EQ(CreateAutomationObject("Test.Null", o), E_FAIL);
    EXPECT_FALSE(o);
}

TEST(AutomationClasses, AClassServedByALibraryBuiltLikeAPlugin)
{
    // RTLD_LOCAL keeps the library's symbols out of the global scope, so its entry points are
    // found through dlsym.
    void* lib = dlopen(AUTOMATION_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "TestServerRegister"));
    auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "TestServerCanUnloadNow"));
    ASSERT_TRUE(reg && canUnload);
    // Registers the library's classes where CreateAutomationObject looks them up.
    ASSERT_EQ(reg(), S_OK);
    {
        AutoPtr<IAutomationObject> counter;
        ASSERT_EQ(CreateAutomationObject("testserver.counter", counter), S_OK);
        // A live object from the library keeps it from unloading.
        EXPECT_EQ(canUnload(), S_FALSE);

        SHeard heard;
        AutoPtr<CEventSink> sink = Recorder(heard);
        std::uint32_t cookie = 0;
        ASSERT_EQ(counter->Advise(sink.Get(), cookie), S_OK);
        // Add fires an event carrying the amount added.
        ASSERT_EQ(counter->CallMethod("Add", {5}), S_OK);
        Variant r;
        ASSERT_EQ(counter->GetProperty("Count", r), S_OK);
        EXPECT_EQ(r, Variant(5));
        ASSERT_EQ(heard.events.size(), 1u);
        EXPECT_EQ(heard.events[0].second, VariantArgs{Variant(5)});

        // Errors thrown inside the library keep their type and code here.
        SErrorInfo info;
        // An error thrown inside the library keeps its own code across the library boundary.
        EXPECT_EQ(counter->CallMethod("Refuse", {"locked"}), E_ACCESSDENIED);
        ASSERT_EQ(GetErrorInfo(info), S_OK);
        EXPECT_EQ(info.description, "locked");
        EXPECT_EQ(info.source, "TestServer.Counter");
        EXPECT_EQ(counter->CallMethod("Crash", {}), DISP_E_EXCEPTION);
        ASSERT_EQ(GetErrorInfo(info), S_OK);
        EXPECT_EQ(info.description, "broken");
        EXPECT_EQ(counter->CallMethod("Add", {"five"}), DISP_E_TYPEMISMATCH);
        EXPECT_EQ(counter->Unadvise(cookie), S_OK);
    }
    // All of the library's objects were released at the end of the scope above.
    EXPECT_EQ(canUnload(), S_OK);
    auto unreg = reinterpret_cast<void (*)()>(dlsym(lib, "TestServerUnregister"));
    ASSERT_TRUE(unreg);
    // Unregistered before dlclose so the registry no longer lists the library's class when its
    // code is unloaded.
    unreg();
    EXPECT_FALSE(IsAutomationClassRegistered("TestServer.Counter"));
    dlclose(lib);
}

}  // namespace
