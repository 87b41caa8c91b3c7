#pragma once
// The calibration plug-in's automation object (class "Correctix.VX7Calibrator_COM"): scripts load and save
// calibrations, switch correction, manage network corrections and kits, and run a guided calibration step
// by step; StepEndedEvent tells them a step's measurement has ended.
#include <atomic>
#include <cstdint>
#include <string>

#include <AutomationObject.h>

class TCorrectix;
class CNetworkCorrection;

namespace correctix_automation {
inline constexpr const char* kLibId = "{BA580319-CB73-4B1B-8E83-D041F706EC0F}";
inline constexpr const char* kLibHelp = "Correctix Library";
inline constexpr const char* kIID_IVX7Calibrator_COM = "{C975D68B-EC40-4A1B-97C5-A1FCC38F34A6}";
inline constexpr const char* kIID_IVX7Calibrator_COMEvents = "{5E42D183-A875-44EB-8BFB-786F45D71BA5}";
inline constexpr const char* kCLSID_VX7Calibrator_COM = "{CFFA7C09-E8F8-4EEC-9BDF-C06F27930C85}";
inline constexpr const char* kProgID = "Correctix.VX7Calibrator_COM";
inline constexpr const char* kClassDescription = "Correctix automation object";
inline constexpr DISPID DISPID_StepEndedEvent = 1;
inline constexpr std::size_t kMaxSinks = 5;

enum NetworkCorrectionType : std::int32_t { deembedding = 0, embedding = 1 };
enum NetworkType : std::int32_t { data = 3 };
enum CalMode : std::int32_t { guided = 0, unguided = 1, ecal = 2 };
enum CalMethod : std::int32_t {
    SOLT = 0, EnhResp1 = 1, EnhResp2 = 2, THRU1 = 3, THRU2 = 4, QSOLT1 = 5, QSOLT2 = 6, RESP1 = 7, RESP2 = 8, TRL = 9
};
enum ThruMethod : std::int32_t { defined = 0, unknown = 1 };
enum TwoPortCalCorrType : std::int32_t { full = 0, port1 = 1, port2 = 2 };
}  // namespace correctix_automation

class TVX7Calibrator_COMImpl : public CAutomationObject {
public:
    TVX7Calibrator_COMImpl();
    ~TVX7Calibrator_COMImpl() override;

    // Set by the plug-in that hands the object out; cleared by its Finalize (every member then answers
    // E_POINTER).
    void SetPlugin(TCorrectix* plugin) { m_pPlugin.store(plugin); }
    // Fires StepEndedEvent to every connected sink (from a copy of the sinks, no lock held while they run).
    void FireStepEndedEvent();

    HRESULT LoadCalibrationFromFile(const std::string& fileName);
    HRESULT SaveCalibrationToFile(const std::string& fileName);
    HRESULT get_Correction(VARIANT_BOOL* value);
    HRESULT put_Correction(VARIANT_BOOL value);
    HRESULT SetNetworkEnabled(std::int32_t port, std::int32_t corrType, VARIANT_BOOL state);
    HRESULT SetNetworkType(std::int32_t port, std::int32_t corrType, std::int32_t type);
    HRESULT LoadNetworkData(std::int32_t port, std::int32_t corrType, const std::string& fileName);
    HRESULT get_CalKitCount(std::uint32_t* value);
    HRESULT RunCalibration(std::int32_t mode);
    HRESULT SetCalKit(std::int32_t port, const std::string& kit);
    HRESULT SetConnector(std::int32_t port, const std::string& connector);
    HRESULT UpdateKitList();
    HRESULT SetCalMethod(std::int32_t method);
    HRESULT CalNextStep();
    HRESULT AbortCalibration();
    HRESULT get_CalStepCount(std::int32_t* value);
    HRESULT get_CalThruMethod(std::int32_t* value);
    HRESULT put_CalThruMethod(std::int32_t value);
    HRESULT get_CalIsolation(VARIANT_BOOL* value);
    HRESULT put_CalIsolation(VARIANT_BOOL value);
    HRESULT RemoveCalKit(const std::string& kit);
    HRESULT AddCalKit(const std::string& fileName);
    HRESULT get_CalKitList(std::string* value);
    HRESULT get_CalKitListByPort(std::int32_t port, std::string* value);
    HRESULT get_OptionList(std::string* value);
    HRESULT get_ConnectorList(std::string* value);
    HRESULT get_CalStepDesc(std::string* value);
    HRESULT get_CalTwoPortCorrection(std::int32_t* value);
    HRESULT put_CalTwoPortCorrection(std::int32_t value);

private:
    // The common frame of every member: E_POINTER without plug-in, exceptions turned into error information.
    template <class Fn>
    HRESULT Guard(Fn&& body);
    HRESULT CalOption(const char* option, bool*& value);
    HRESULT StartCalibration(TCorrectix& plugin);
    // The network correction of the port and type, made (disabled, data network) when there is none.
    CNetworkCorrection* FindNetCorrection(TCorrectix& plugin, int port, int corrType);

    std::atomic<TCorrectix*> m_pPlugin{nullptr};
};

// Server entry points of the library, in the forms of the controller's.
HRESULT CorrectixGetClassObject(const char* classId, AutoPtr<IAutomationObject>* object);
HRESULT CorrectixCanUnloadNow();
HRESULT CorrectixRegisterServer();
HRESULT CorrectixUnregisterServer();
