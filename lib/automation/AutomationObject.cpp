/*
 * Implements the automation object base. Derived constructors fill a member table, which is looked
 * up by case-insensitive name or by id and kind. Invoke runs the chosen handler and turns its
 * exceptions into an HRESULT plus error information. Objects are reference counted intrusively and
 * delete themselves at zero. Events go through an optional connection point, so EnableEvents must
 * come before AddEvent, and both Advise and FireEvent need it. Each object is counted process-wide
 * and, when given a server, in that server's shared counter.
 */
#include "AutomationObject.h"

#include <algorithm>

#include "Assert.h"

#include "NoCase.h"

using automation_detail::EqualNoCase;

namespace {

// Rises in each constructor and falls in each destructor; AutomationObjectCount reads it.
std::atomic<long> g_liveObjects{0};


}  // namespace

long AutomationObjectCount() { return g_liveObjects.load(); }

CArgumentError::~CArgumentError() = default;

const char* CArgumentError::what() const noexcept { return "automation argument refused"; }

CAutomationObject::CAutomationObject(std::string progId, std::string interfaceName, CAutomationServer* server)
    : m_progId(std::move(progId)), m_interfaceName(std::move(interfaceName))
{
    // The shared counter is held by this object, so it stays valid for the decrement in the
    // destructor.
    if (server) {
        m_serverCounter = server->Counter();
        ++m_serverCounter->objects;
    }
    ++g_liveObjects;
}

CAutomationObject::~CAutomationObject()
{
    // Sinks are let go before the counts fall, so the counts still include this object while its
    // sinks are released.
    m_connectionPoint.reset();
    if (m_serverCounter) --m_serverCounter->objects;
    --g_liveObjects;
}

unsigned long CAutomationObject::AddRef() { return ++m_refCount; }

unsigned long CAutomationObject::Release()
{
    // The value returned by the atomic decrement is tested, not a re-read of the member, so only
    // one Release sees zero; after delete only the local is used.
    unsigned long left = --m_refCount;
    if (left == 0) delete this;
    return left;
}

void CAutomationObject::AddMember(DISPID id, std::string name, unsigned kind, std::size_t argCount,
                                  MemberHandler handler)
{
    // Because of the &&, the kind check is made and reported only if the first check passes.
    bool valid = SV_ASSERT(handler && !name.empty() && id != DISPID_UNKNOWN, "CAutomationObject", "AddMember") &&
                 SV_ASSERT(kind == DISPATCH_METHOD || kind == DISPATCH_PROPERTYGET || kind == DISPATCH_PROPERTYPUT,
                           "CAutomationObject", "AddMember");
    if (!valid) return;
    // With a get "Value" at id 1, a put "Value" at id 1 is accepted; "value" at id 2, or "Other"
    // at id 1, fails the name/id check; a second get at id 1 fails the kind check.
    for (const SMember& m : m_members) {
        bool sameName = EqualNoCase(m.name, name);
        if (!SV_PASSERT(sameName == (m.id == id), "CAutomationObject", "AddMember", name.c_str())) return;
        if (!SV_PASSERT(!(m.id == id && m.kind == kind), "CAutomationObject", "AddMember", name.c_str())) return;
    }
    m_members.push_back(SMember{id, std::move(name), kind, argCount, std::move(handler)});
}

bool CAutomationObject::CheckShape(unsigned kind, bool hasOut, std::size_t inCount, const std::string& name)
{
    // A get must have an out argument; a put needs its value as at least one in argument and no
    // out; a method may take any shape.
    if (kind == DISPATCH_PROPERTYGET) return SV_PASSERT(hasOut, "CAutomationObject", "AddPropertyGet", name.c_str());
    if (kind == DISPATCH_PROPERTYPUT)
        return SV_PASSERT(!hasOut && inCount >= 1, "CAutomationObject", "AddPropertyPut", name.c_str());
    return true;
}

DISPID CAutomationObject::GetIDsOfNames(std::string_view name)
{
    for (const SMember& m : m_members)
        if (EqualNoCase(m.name, name)) return m.id;
    return DISPID_UNKNOWN;
}

const CAutomationObject::SMember* CAutomationObject::FindMember(DISPID id, unsigned kind, bool& idKnown) const
{
    // idKnown turns true once any member has this id, whatever its kind.
    idKnown = false;
    // A put is asked for alone; a call that may be a method or a get takes the method first.
    for (unsigned wanted : {unsigned(DISPATCH_PROPERTYPUT), unsigned(DISPATCH_METHOD), unsigned(DISPATCH_PROPERTYGET)}) {
        for (const SMember& m : m_members) {
            if (m.id != id) continue;
            idKnown = true;
            if ((kind & wanted) && m.kind == wanted) return &m;
        }
    }
    return nullptr;
}

HRESULT CAutomationObject::Invoke(DISPID id, unsigned kind, const VariantArgs& args, Variant* result,
                                  unsigned* argError)
{
    ClearErrorInfo();  // what a failure leaves is about this call only
    // A null result still gives the handler a target, and the result starts empty before any
    // handler runs.
    Variant local;
    Variant& out = result ? *result : local;
    out = Variant();

    bool idKnown = false;
    const SMember* member = FindMember(id, kind, idKnown);
    if (!member) return DISP_E_MEMBERNOTFOUND;
    // The count must match exactly, and typed members register their in count: a put of Value
    // takes exactly 1.
    if (args.size() != member->argCount) return DISP_E_BADPARAMCOUNT;

    try {
        return member->handler(args, out);
    } catch (const CArgumentError& e) {
        if (argError) *argError = e.Index();
        return e.Code();
    } catch (const CAutomationError& e) {
        return ReportError(e.what(), e.Code());
    } catch (const std::exception& e) {
        return ReportError(e.what(), DISP_E_EXCEPTION);
    } catch (...) {
        return ReportError("unknown exception", DISP_E_EXCEPTION);
    }
}

HRESULT CAutomationObject::ReportError(const std::string& description, HRESULT hr)
{
    std::string source;
    // ErrorSource is virtual and may throw; the ProgID keeps the report going.
    try {
        source = ErrorSource();
    } catch (...) {
        source = m_progId;
    }
    SetErrorInfo(SErrorInfo{std::move(source), description, m_interfaceName});
    return hr;
}

void CAutomationObject::EnableEvents(std::string eventInterfaceName, std::size_t maxSinks)
{
    // A second EnableEvents is refused, which keeps the existing sinks.
    if (!SV_ASSERT(!m_connectionPoint, "CAutomationObject", "EnableEvents")) return;
    m_eventInterfaceName = std::move(eventInterfaceName);
    m_connectionPoint = std::make_unique<CConnectionPoint>(maxSinks);
}

void CAutomationObject::AddEvent(DISPID id, std::string name)
{
    if (!SV_ASSERT(m_connectionPoint != nullptr, "CAutomationObject", "AddEvent")) return;
    m_events.push_back(SEvent{id, std::move(name)});
}

HRESULT CAutomationObject::Advise(IAutomationObject* sink, std::uint32_t& cookie)
{
    // On a failure the cookie stays 0; an object without events answers E_NOTIMPL.
    cookie = 0;
    if (!m_connectionPoint) return E_NOTIMPL;
    return m_connectionPoint->Advise(sink, cookie);
}

HRESULT CAutomationObject::Unadvise(std::uint32_t cookie)
{
    if (!m_connectionPoint) return CONNECT_E_NOCONNECTION;
    return m_connectionPoint->Unadvise(cookie);
}

std::size_t CAutomationObject::SinkCount() const { return m_connectionPoint ? m_connectionPoint->SinkCount() : 0; }

std::size_t CAutomationObject::FireEvent(DISPID id, const VariantArgs& args)
{
    return m_connectionPoint ? m_connectionPoint->Fire(id, args) : 0;
}

std::size_t CAutomationObject::FireEvent(std::string_view name, const VariantArgs& args)
{
    // The first event whose name matches, ignoring case, is fired.
    for (const SEvent& e : m_events)
        if (EqualNoCase(e.name, name)) return FireEvent(e.id, args);
    std::string n(name);
    SV_PASSERT(false, "CAutomationObject", "FireEvent", n.c_str());
    return 0;
}

void CAutomationObject::DisconnectSinks()
{
    if (m_connectionPoint) m_connectionPoint->UnadviseAll();
}

// An empty ProgID and no server, so a sink is counted only process-wide.
CEventSink::CEventSink(Handler handler, std::string interfaceName)
    : CAutomationObject(std::string(), std::move(interfaceName)), m_handler(std::move(handler))
{
}

HRESULT CEventSink::Invoke(DISPID id, unsigned kind, const VariantArgs& args, Variant* result, unsigned*)
{
    if (result) *result = Variant();
    // Any id is taken, but only a method call; an empty handler still answers S_OK.
    if (!(kind & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    try {
        if (m_handler) m_handler(id, args);
    } catch (const std::exception& e) {
        return ReportError(e.what(), DISP_E_EXCEPTION);
    } catch (...) {
        return ReportError("unknown exception", DISP_E_EXCEPTION);
    }
    return S_OK;
}
