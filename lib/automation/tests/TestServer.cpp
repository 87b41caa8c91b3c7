// A library built as plug-ins are (hidden visibility) that serves one automation class: shows that objects,
// errors and counts cross the library border intact.
#include <stdexcept>

#include "AutomationObject.h"

// Exported entry points get default visibility so they stay findable although the rest is hidden,
// and extern "C" keeps their names unmangled for lookup by name.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each counter is constructed with a pointer to this one server object, and the three exported
// functions below all act through it.
CAutomationServer g_server("AutomationTestServer");

class TCounterImpl : public CAutomationObject {
public:
    TCounterImpl() : CAutomationObject("TestServer.Counter", "ICounter", &g_server)
    {
        // Count is read-only: only a property getter is added for it, so callers change it through
        // Add alone.
        AddPropertyGet(1, "Count", &TCounterImpl::get_Count);
        AddMethod(2, "Add", &TCounterImpl::Add);
        // Refuse and Crash end in throws of two kinds: a CAutomationError carrying E_ACCESSDENIED
        // and the caller's text, and a plain std::logic_error that is no automation error at all.
        AddMethod(3, "Refuse", [](const std::string& why) -> HRESULT { throw CAutomationError(E_ACCESSDENIED, why); });
        AddMethod(4, "Crash", []() -> HRESULT { throw std::logic_error("broken"); });
        EnableEvents("ICounterEvents", 2);
        AddEvent(1, "Changed");
    }

private:
    HRESULT get_Count(std::int32_t* count)
    {
        *count = m_count;
        return S_OK;
    }
    HRESULT Add(std::int32_t n)
    {
        m_count += n;
        // The event is fired after the count is updated, so a handler sees the new total; Add(3)
        // on a fresh counter fires Changed with 3.
        FireEvent("Changed", {m_count});
        return S_OK;
    }

    std::int32_t m_count = 0;
};

}  // namespace

TEST_EXPORT HRESULT TestServerRegister()
{
    // The factory builds a new TCounterImpl for each request, so every object has its own count
    // starting at 0.
    return g_server.RegisterClass({"TestServer.Counter", "{0A0B0C0D-0000-0000-0000-000000000001}", "Counter",
                                   [] { return AutoPtr<IAutomationObject>(MakeAuto<TCounterImpl>()); }});
}

TEST_EXPORT HRESULT TestServerCanUnloadNow() { return g_server.CanUnloadNow(); }

TEST_EXPORT void TestServerUnregister() { g_server.UnregisterClasses(); }
