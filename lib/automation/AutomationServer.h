#pragma once
// Creatable classes by ProgID and the counting of living objects: what a library that serves automation
// objects offers in place of class factories, registration and its can-unload query.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "IAutomationObject.h"

using AutomationFactory = std::function<AutoPtr<IAutomationObject>()>;

struct SAutomationClass {
    std::string progId;       // "Controller.SchemeManager"
    std::string classId;      // optional: the class id text ("{66377A82-...}"), also usable for creation
    std::string description;  // "Scheme automation interface"
    AutomationFactory factory;
};

namespace automation_detail {
struct SServerCounter {
    std::atomic<long> objects{0};
    std::atomic<long> locks{0};
};
}  // namespace automation_detail

// One per library that serves automation classes; its objects name it when they are made.
class SV_AUTOMATION_API CAutomationServer {
public:
    explicit CAutomationServer(std::string name);
    // Takes its classes off the list; objects still alive keep counting safely.
    ~CAutomationServer();
    CAutomationServer(const CAutomationServer&) = delete;
    CAutomationServer& operator=(const CAutomationServer&) = delete;

    const std::string& Name() const { return m_name; }

    // Puts a class on the process-wide list (a class registered again under the same ProgID replaces the
    // earlier one). E_INVALIDARG without ProgID or factory.
    HRESULT RegisterClass(SAutomationClass cls);
    // Takes every class of this server off the list.
    void UnregisterClasses();

    // A new object of one of this server's classes, by ProgID or class id; CLASS_E_CLASSNOTAVAILABLE and
    // a null object for any other class.
    HRESULT CreateObject(std::string_view progIdOrClassId, AutoPtr<IAutomationObject>& object);

    // A lock keeps the library loaded without any object alive.
    void LockServer(bool lock);
    long ObjectCount() const { return m_counter->objects.load(); }
    // S_OK when no object of the server is alive and no lock is held, S_FALSE otherwise.
    HRESULT CanUnloadNow() const;

    const std::shared_ptr<automation_detail::SServerCounter>& Counter() const { return m_counter; }

private:
    std::string m_name;
    std::shared_ptr<automation_detail::SServerCounter> m_counter;
};

// A new object of any registered class, by ProgID (compared without regard to case) or class id.
// CLASS_E_CLASSNOTAVAILABLE and a null object when no such class is registered; a factory that fails
// gives E_FAIL, or DISP_E_EXCEPTION with error information when it throws.
SV_AUTOMATION_API HRESULT CreateAutomationObject(std::string_view progIdOrClassId,
                                                 AutoPtr<IAutomationObject>& object);
SV_AUTOMATION_API bool IsAutomationClassRegistered(std::string_view progIdOrClassId);

// Automation objects alive in the whole process (event sinks included).
SV_AUTOMATION_API long AutomationObjectCount();
