/*
 * Checks the automation object of a scheme manager. An object created through its class
 * identifiers has no scheme behind it. One taken from an open scheme answers Description, Version
 * and the Plugin lookup from that scheme. Text and Plugin wrap GetProperty so each case reads as
 * one call. The tests also cover when the server may unload after the scheme is gone, the error
 * information raised by a module whose object fails, and a prefixed scheme whose lookups take
 * names without their prefix.
 */
#include <gtest/gtest.h>

#include "AutomationServer.h"
#include "ErrorInfo.h"
#include "RootSchemeFixture.h"
#include "SchemeAutomation.h"
#include "Variant.h"

using namespace ctltest;
using namespace scheme_automation;

namespace {

// A scheme whose module names carry a prefix, as the inner scheme of a nested module named "sub" does.
class CPrefixedScheme : public CSchemeManager {
public:
    using CSchemeManager::CSchemeManager;
    // Prefixes every name with "sub." and treats a null name as empty, so null gives just "sub.".
    std::string MangleName(const char* name) override { return std::string("sub.") + (name ? name : ""); }
    std::string UnMangleName(const char* name) override
    {
        std::string n = name ? name : "";
        // Keeps only the text after the last dot, so "sub.gain" gives "gain" and "a.b.c" gives
        // "c"; a name without a dot comes back unchanged.
        const auto dot = n.rfind('.');
        return dot == std::string::npos ? n : n.substr(dot + 1);
    }
};

// A failing GetProperty is recorded as a test failure, but the helper still returns the text of
// whatever the variant holds, so the test goes on.
std::string Text(IAutomationObject* o, const char* property)
{
    Variant v;
    EXPECT_EQ(o->GetProperty(property, v), S_OK);
    std::string s;
    v.ToText(s);
    return s;
}

HRESULT Plugin(IAutomationObject* o, const char* name, AutoPtr<IAutomationObject>& result)
{
    Variant v;
    // Plugin is an indexed property: the module name travels as its single argument.
    const HRESULT hr = o->GetProperty("Plugin", {Variant(std::string(name))}, v);
    // Cleared first so that an object left over from an earlier call, as in the nested-scheme test
    // that reuses one pointer, cannot pass for this call's answer.
    result.Reset();
    v.ToObject(result);
    return hr;
}

const char* kSchemeBody = R"(<scheme name="Схема усиления" version="7">
  <node name="gain" class="TState"><parameters automation="1"/></node>
  <node name="plain" class="TState"/>
  <node name="broken" class="TState"><parameters throwautomation="1"/></node></scheme>)";

}  // namespace

TEST_F(RootFixture, AnObjectMadeByItsClassHasNoSchemeAndAnswersAccordingly)
{
    // The program id, the class id and the lowercase program id must all create an object of the
    // same type.
    for (const char* id : {kProgID, kCLSID_SchemeManager, "controller.schememanager"}) {
        SCOPED_TRACE(id);
        AutoPtr<IAutomationObject> object;
        ASSERT_EQ(CreateAutomationObject(id, object), S_OK);
        EXPECT_EQ(object->GetTypeName(), "ISchemeManager");
        EXPECT_EQ(Text(object.Get(), "Description"), "");
        Variant version;
        EXPECT_EQ(object->GetProperty("Version", version), S_OK);
        std::int32_t v = -1;
        version.ToInt(v);
        EXPECT_EQ(v, 0);
        AutoPtr<IAutomationObject> module;
        // Without a scheme there is nothing to search, so the lookup answers E_POINTER rather than
        // E_INVALIDARG.
        EXPECT_EQ(Plugin(object.Get(), "gain", module), E_POINTER);
        EXPECT_FALSE(module);
    }
    AutoPtr<IAutomationObject> object;
    EXPECT_EQ(ControllerGetClassObject(kCLSID_SchemeManager, &object), S_OK);
    EXPECT_TRUE(object);
    // An unknown class id yields CLASS_E_CLASSNOTAVAILABLE and also clears the out pointer.
    EXPECT_EQ(ControllerGetClassObject("{00000000-0000-0000-0000-000000000000}", &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_FALSE(object);
    EXPECT_EQ(ControllerGetClassObject(kProgID, nullptr), E_POINTER);
    // The event interface accepts sinks although it never fires.
    ASSERT_EQ(ControllerGetClassObject(kProgID, &object), S_OK);
    std::uint32_t cookie = 0;
    // The sink fails the test if it is ever called, so reaching the end shows that no event fired
    // between Advise and Unadvise.
    auto sink = MakeAuto<CEventSink>([](DISPID, const VariantArgs&) { FAIL() << "fired"; });
    EXPECT_EQ(object->Advise(sink.Get(), cookie), S_OK);
    EXPECT_EQ(object->Unadvise(cookie), S_OK);
}

TEST_F(RootFixture, TheSchemeObjectGivesDescriptionVersionAndTheModulesObjectsByName)
{
    ASSERT_EQ(root->Open(Write("gain.sms", kSchemeBody).c_str()), 0);
    AutoPtr<IAutomationObject> object = root->GetAutomationInterface();
    ASSERT_TRUE(object);
    EXPECT_EQ(root->GetAutomationInterface().Get(), object.Get());  // one object per scheme
    EXPECT_EQ(object->GetProgID(), kProgID);
    EXPECT_EQ(Text(object.Get(), "Description"), "Схема усиления");
    EXPECT_EQ(object->GetIDsOfNames("version"), DISPID_Version);

    struct SCase {
        const char* name;
        HRESULT hr;
        bool object;
    };
    // Four outcomes: a module with an object, a module without one (E_NOTIMPL), an unknown name
    // and an empty name (both E_INVALIDARG).
    for (const SCase& c : {SCase{"gain", S_OK, true}, SCase{"plain", E_NOTIMPL, false},
                           SCase{"missing", E_INVALIDARG, false}, SCase{"", E_INVALIDARG, false}}) {
        SCOPED_TRACE(c.name);
        AutoPtr<IAutomationObject> module;
        EXPECT_EQ(Plugin(object.Get(), c.name, module), c.hr);
        EXPECT_EQ(static_cast<bool>(module), c.object);
        if (module) {
            EXPECT_EQ(Text(module.Get(), "Name"), c.name);
        }
    }

    // A module whose object fails: the exception becomes error information of the scheme object.
    AutoPtr<IAutomationObject> module;
    EXPECT_EQ(Plugin(object.Get(), "broken", module), DISP_E_EXCEPTION);
    SErrorInfo info;
    // Read right after the failing call: the source is the scheme object's program id and
    // interface, not the module's.
    ASSERT_EQ(GetErrorInfo(info), S_OK);
    EXPECT_EQ(info.source, kProgID);
    EXPECT_EQ(info.interfaceName, "ISchemeManager");
    EXPECT_EQ(info.description, "automation broken");

    Variant version;
    EXPECT_EQ(object->GetProperty("Version", version), S_OK);
    std::int32_t v = 0;
    version.ToInt(v);
    // The version comes from the scheme element's version attribute, here 7.
    EXPECT_EQ(v, 7);
}

TEST_F(RootFixture, AnObjectOutlivingItsSchemeAnswersAsOneWithoutScheme)
{
    ASSERT_EQ(root->Open(Write("gain.sms", kSchemeBody).c_str()), 0);
    AutoPtr<IAutomationObject> object = root->GetAutomationInterface();
    // While an object is alive the server must stay loaded. Once both the scheme and the object
    // are released it may unload, and a server lock keeps it loaded until the lock is released.
    EXPECT_EQ(ControllerCanUnloadNow(), S_FALSE);
    // Destroying the scheme leaves the object alive but detached, so it answers like one made by
    // its class.
    root.reset();
    EXPECT_EQ(Text(object.Get(), "Description"), "");
    AutoPtr<IAutomationObject> module;
    EXPECT_EQ(Plugin(object.Get(), "gain", module), E_POINTER);
    object.Reset();
    EXPECT_EQ(ControllerCanUnloadNow(), S_OK);
    ControllerLockServer(true);
    EXPECT_EQ(ControllerCanUnloadNow(), S_FALSE);
    ControllerLockServer(false);
}

TEST_F(RootFixture, ANestedSchemesObjectIsAskedWithInnerNamesWithoutPrefix)
{
    CPrefixedScheme inner(&factory, &env, &processor);
    ASSERT_EQ(inner.Open(Write("inner.sms", kSchemeBody).c_str()), 0);
    IBasePluginInterface* m = nullptr;
    // Inside the scheme the module is stored under its prefixed name.
    ASSERT_EQ(inner.GetPlugin(m, "sub.gain"), 0);
    AutoPtr<IAutomationObject> module;
    // The automation lookup takes the name without the prefix; asking with the already prefixed
    // name fails with E_INVALIDARG below.
    EXPECT_EQ(Plugin(inner.GetAutomationInterface().Get(), "gain", module), S_OK);
    ASSERT_TRUE(module);
    // The module itself reports its full stored name, prefix included.
    EXPECT_EQ(Text(module.Get(), "Name"), "sub.gain");
    EXPECT_EQ(Plugin(inner.GetAutomationInterface().Get(), "sub.gain", module), E_INVALIDARG);
}
