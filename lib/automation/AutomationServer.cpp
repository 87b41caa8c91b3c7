/*
 * Keeps one process-wide list of creatable classes and makes objects from it by ProgID or class
 * id. Each entry is tagged with the address of the counter of the server that registered it. A
 * server adds classes with RegisterClass, creates only its own through CreateObject, and removes
 * all of them in UnregisterClasses, which its destructor calls; CreateAutomationObject and
 * IsAutomationClassRegistered search the classes of every server. Searching, copying a class out
 * and changing the list all happen under one mutex, while factories run outside it. The same
 * counter holds the lock count that LockServer and CanUnloadNow use.
 */
#include "AutomationServer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "ErrorInfo.h"

#include "NoCase.h"

using automation_detail::EqualNoCase;

namespace {


struct SEntry {
    SAutomationClass cls;
    const void* owner;  // the server's counter: stays unique while the server lives
};

struct SRegistry {
    std::mutex lock;
    std::vector<SEntry> entries;
};

// Never destroyed: libraries unloaded at exit may still unregister after this library's statics are gone.
SRegistry& Registry()
{
    static SRegistry* registry = new SRegistry;
    return *registry;
}

// An empty name matches nothing and an empty classId never takes part; callers take the first
// matching entry in list order.
bool Matches(const SAutomationClass& cls, std::string_view name)
{
    return !name.empty() && (EqualNoCase(cls.progId, name) || (!cls.classId.empty() && EqualNoCase(cls.classId, name)));
}

// owner null: any server's class.
HRESULT Create(std::string_view name, const void* owner, AutoPtr<IAutomationObject>& object)
{
    // Nulled first so that every failure path leaves the object null.
    object.Reset();
    SAutomationClass cls;
    {
        SRegistry& r = Registry();
        std::lock_guard<std::mutex> lock(r.lock);
        auto it = std::find_if(r.entries.begin(), r.entries.end(), [&](const SEntry& e) {
            return (!owner || e.owner == owner) && Matches(e.cls, name);
        });
        if (it == r.entries.end()) return CLASS_E_CLASSNOTAVAILABLE;
        cls = it->cls;
    }
    // The factory runs without the list's lock: it may create or register other classes.
    ClearErrorInfo();
    // Error information was cleared just before, so after a failure it holds only what this
    // factory left. A CAutomationError keeps its own code, any other exception becomes
    // DISP_E_EXCEPTION, and a factory that returns null gives E_FAIL.
    try {
        object = cls.factory();
    } catch (const CAutomationError& e) {
        SetErrorInfo(SErrorInfo{cls.progId, e.what(), std::string()});
        return e.Code();
    } catch (const std::exception& e) {
        SetErrorInfo(SErrorInfo{cls.progId, e.what(), std::string()});
        return DISP_E_EXCEPTION;
    } catch (...) {
        SetErrorInfo(SErrorInfo{cls.progId, "unknown exception", std::string()});
        return DISP_E_EXCEPTION;
    }
    return object ? S_OK : E_FAIL;
}

}  // namespace

CAutomationServer::CAutomationServer(std::string name)
    : m_name(std::move(name)), m_counter(std::make_shared<automation_detail::SServerCounter>())
{
}

CAutomationServer::~CAutomationServer() { UnregisterClasses(); }

HRESULT CAutomationServer::RegisterClass(SAutomationClass cls)
{
    if (cls.progId.empty() || !cls.factory) return E_INVALIDARG;
    SRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    // ProgIDs are compared without case across the entries of every server, so registering "a.b"
    // removes another server's "A.B".
    std::erase_if(r.entries, [&](const SEntry& e) { return EqualNoCase(e.cls.progId, cls.progId); });
    r.entries.push_back(SEntry{std::move(cls), m_counter.get()});
    return S_OK;
}

void CAutomationServer::UnregisterClasses()
{
    SRegistry& r = Registry();
    std::vector<SEntry> removed;  // factories may hold objects; free them after the lock
    std::lock_guard<std::mutex> lock(r.lock);
    auto it = std::stable_partition(r.entries.begin(), r.entries.end(),
                                    [&](const SEntry& e) { return e.owner != m_counter.get(); });
    std::move(it, r.entries.end(), std::back_inserter(removed));
    r.entries.erase(it, r.entries.end());
}

HRESULT CAutomationServer::CreateObject(std::string_view progIdOrClassId, AutoPtr<IAutomationObject>& object)
{
    return Create(progIdOrClassId, m_counter.get(), object);
}

void CAutomationServer::LockServer(bool lock)
{
    if (lock) {
        ++m_counter->locks;
        return;
    }
    long locks = m_counter->locks.load();
    // compare_exchange_weak reloads locks when it fails, so the loop retries until it decrements
    // or sees zero; an unlock without a matching lock leaves the count at zero rather than making
    // it negative.
    while (locks > 0 && !m_counter->locks.compare_exchange_weak(locks, locks - 1)) {
    }
}

HRESULT CAutomationServer::CanUnloadNow() const
{
    return m_counter->objects.load() == 0 && m_counter->locks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT CreateAutomationObject(std::string_view progIdOrClassId, AutoPtr<IAutomationObject>& object)
{
    return Create(progIdOrClassId, nullptr, object);
}

bool IsAutomationClassRegistered(std::string_view progIdOrClassId)
{
    SRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.lock);
    return std::any_of(r.entries.begin(), r.entries.end(),
                       [&](const SEntry& e) { return Matches(e.cls, progIdOrClassId); });
}
