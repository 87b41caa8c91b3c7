#pragma once
// The automation object of a parameter module (class "Presetor.CommandConst_COM"): scripts read and write
// the element values and send them, waiting for the device's confirmation.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <AutomationObject.h>

class TPresetor;

namespace presetor_automation {
inline constexpr const char* kLibId = "{72EFAFD0-6409-419D-B333-40EAAF108DC2}";
inline constexpr const char* kLibHelp = "Oltera Sarvena CommandConst Library";
inline constexpr const char* kIID_ICommandConst_COM = "{12191367-6DA3-4CE8-97E6-E2A7AD47F62D}";
inline constexpr const char* kIID_ICommandConst_COMEvents = "{25522CDF-9D14-4EBB-B570-09162BBAA95C}";
inline constexpr const char* kCLSID_CommandConst_COM = "{F2B40E7F-7C40-4E24-9ACE-B45F774F8156}";
inline constexpr const char* kProgID = "Presetor.CommandConst_COM";
inline constexpr const char* kClassDescription = "CommandConst_COM Object";
inline constexpr DISPID DISPID_Value = 1;
inline constexpr DISPID DISPID_Validate = 2;
}  // namespace presetor_automation

class TCommandConst_COMImpl : public CAutomationObject {
public:
    TCommandConst_COMImpl();
    ~TCommandConst_COMImpl() override;

    // Set by the module that hands the object out, cleared by its Finalize; clearing waits (boundedly)
    // for members still running in other threads, so that none touches a module being destroyed.
    void SetModule(TPresetor* module);

    HRESULT get_Value(std::int32_t index, double* result);
    HRESULT put_Value(std::int32_t index, double value);
    HRESULT Validate(std::int32_t* result);

private:
    // Holds the module for one member call; null when there is none.
    class CCall {
    public:
        explicit CCall(TCommandConst_COMImpl& o);
        ~CCall();
        TPresetor* Module() const { return m_module; }

    private:
        TCommandConst_COMImpl& m_o;
        TPresetor* m_module;
    };

    std::mutex m_callLock;
    std::condition_variable m_callsDone;
    int m_calls = 0;
    TPresetor* m_pModule = nullptr;
};

// Server entry points of the library, in the forms of the controller's.
HRESULT PresetorGetClassObject(const char* classId, AutoPtr<IAutomationObject>* object);
HRESULT PresetorCanUnloadNow();
HRESULT PresetorRegisterServer();
HRESULT PresetorUnregisterServer();
void PresetorLockServer(bool lock);
