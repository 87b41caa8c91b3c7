#pragma once
// The automation face of one scheme: class "Controller.SchemeManager" with the interface ISchemeManager.
// Scripts read the scheme's description and version and reach the automation object of any module of the
// scheme by the module's name.
#include <atomic>
#include <cstdint>
#include <string>

#include "AutomationObject.h"
#include "ControllerApi.h"

class CSchemeManager;

// Identities of the library, its interfaces and its class, as scripts and tools know them.
namespace scheme_automation {
inline constexpr const char* kLibId = "{BE5EAFBE-9D4C-4C4E-B66E-47EC8337A822}";
inline constexpr const char* kLibHelp = "Oltera Sarvena Controller Library";
inline constexpr const char* kIID_ISchemeManager = "{55BA95E9-27BF-4E53-9BFE-3E716674D148}";
inline constexpr const char* kIID_ISchemeManagerEvents = "{9B2A5F2E-75C1-4E35-8054-AEA71A36AF25}";
inline constexpr const char* kCLSID_SchemeManager = "{66377A82-8B66-4441-ABAE-8D42F5C2EAB4}";
inline constexpr const char* kProgID = "Controller.SchemeManager";
inline constexpr const char* kClassDescription = "Scheme automation interface";

inline constexpr DISPID DISPID_Description = 1;
inline constexpr DISPID DISPID_Plugin = 2;
inline constexpr DISPID DISPID_Version = 3;
}  // namespace scheme_automation

class CONTROLLER_API TSchemeManagerImpl : public CAutomationObject {
public:
    // Without a scheme (made by a script through the class): an empty description, version 0, no modules.
    TSchemeManagerImpl();
    ~TSchemeManagerImpl() override;

    // Set by the scheme that hands the object out; cleared by it before it goes, so that clients still
    // holding the object get the answers of an object without scheme instead of a destroyed scheme.
    void SetScheme(CSchemeManager* scheme) { m_pScheme.store(scheme); }
    CSchemeManager* GetScheme() const { return m_pScheme.load(); }

    HRESULT get_Description(std::string* result);
    // The automation object of the module of that name: E_POINTER without scheme, E_INVALIDARG when no
    // module bears the name, E_NOTIMPL (and null) when the module offers none.
    HRESULT get_Plugin(const std::string& name, AutoPtr<IAutomationObject>* result);
    HRESULT get_Version(std::int32_t* result);

private:
    std::atomic<CSchemeManager*> m_pScheme{nullptr};
};

// The server side of the library: the class is registered when the library loads. The forms of the
// system's class-factory entry points follow.
// A new object of the class (by ProgID or class id); CLASS_E_CLASSNOTAVAILABLE and null for any other;
// E_POINTER without an out pointer.
CONTROLLER_API HRESULT ControllerGetClassObject(const char* classId, AutoPtr<IAutomationObject>* object);
// S_OK when no scheme automation object is alive and no lock is held, S_FALSE otherwise.
CONTROLLER_API HRESULT ControllerCanUnloadNow();
CONTROLLER_API HRESULT ControllerRegisterServer();
CONTROLLER_API HRESULT ControllerUnregisterServer();
CONTROLLER_API void ControllerLockServer(bool lock);
