#include "VX7Calibrator_COM.h"

#include <exception>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#include <QString>

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalKitList.h"
#include "CalLibrary.h"
#include "Calibration2Port.h"
#include "CorrectionNetwork.h"
#include "Correctix.h"
#include "NetworkModels.h"

namespace {

CAutomationServer& Server()
{
    // Goes with the library; objects that scripts still hold keep counting against its counter safely.
    static CAutomationServer server("Correctix");
    return server;
}

SAutomationClass CalibratorClass()
{
    using namespace correctix_automation;
    return SAutomationClass{kProgID, kCLSID_VX7Calibrator_COM, kClassDescription,
                            [] { return AutoPtr<IAutomationObject>(MakeAuto<TVX7Calibrator_COMImpl>()); }};
}

// The class is offered while the library is loaded: a library unloaded must not leave its factory behind.
struct SClassRegistration {
    SClassRegistration() { Server().RegisterClass(CalibratorClass()); }
    ~SClassRegistration() { Server().UnregisterClasses(); }
} g_registration;

constexpr const char* kSource = "automation\\VX7Calibrator_COMImpl";

bool ValidPort(std::int32_t port) { return port == 0 || port == 1; }

std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items) {
        if (!out.empty()) out += ",";
        out += s;
    }
    return out;
}

std::vector<SKit> Kits(ICalKitList& list)
{
    std::vector<SKit> kits;
    const int n = list.GetKitCount();
    for (int i = 0; i < n; ++i) kits.push_back(list.GetKit(i));
    return kits;
}

}  // namespace

TVX7Calibrator_COMImpl::TVX7Calibrator_COMImpl()
    : CAutomationObject(correctix_automation::kProgID, "IVX7Calibrator_COM", &Server())
{
    using T = TVX7Calibrator_COMImpl;
    AddMethod(1, "LoadCalibrationFromFile", &T::LoadCalibrationFromFile);
    AddMethod(2, "SaveCalibrationToFile", &T::SaveCalibrationToFile);
    AddPropertyGet(3, "Correction", &T::get_Correction);
    AddPropertyPut(3, "Correction", &T::put_Correction);
    AddMethod(4, "SetNetworkEnabled", &T::SetNetworkEnabled);
    AddMethod(5, "SetNetworkType", &T::SetNetworkType);
    AddMethod(6, "LoadNetworkData", &T::LoadNetworkData);
    AddPropertyGet(7, "CalKitCount", &T::get_CalKitCount);
    AddMethod(8, "RunCalibration", &T::RunCalibration);
    AddMethod(9, "SetCalKit", &T::SetCalKit);
    AddMethod(10, "SetConnector", &T::SetConnector);
    AddMethod(11, "UpdateKitList", &T::UpdateKitList);
    AddMethod(12, "SetCalMethod", &T::SetCalMethod);
    AddMethod(13, "CalNextStep", &T::CalNextStep);
    AddMethod(14, "AbortCalibration", &T::AbortCalibration);
    AddPropertyGet(15, "CalStepCount", &T::get_CalStepCount);
    AddPropertyGet(16, "CalThruMethod", &T::get_CalThruMethod);
    AddPropertyPut(16, "CalThruMethod", &T::put_CalThruMethod);
    AddPropertyGet(17, "CalIsolation", &T::get_CalIsolation);
    AddPropertyPut(17, "CalIsolation", &T::put_CalIsolation);
    AddMethod(19, "RemoveCalKit", &T::RemoveCalKit);
    AddMethod(20, "AddCalKit", &T::AddCalKit);
    AddPropertyGet(18, "CalKitList", &T::get_CalKitList);
    AddPropertyGet(21, "CalKitListByPort", &T::get_CalKitListByPort);
    AddPropertyGet(22, "OptionList", &T::get_OptionList);
    AddPropertyGet(23, "ConnectorList", &T::get_ConnectorList);
    AddPropertyGet(24, "CalStepDesc", &T::get_CalStepDesc);
    AddPropertyGet(25, "CalTwoPortCorrection", &T::get_CalTwoPortCorrection);
    AddPropertyPut(25, "CalTwoPortCorrection", &T::put_CalTwoPortCorrection);
    EnableEvents("IVX7Calibrator_COMEvents", correctix_automation::kMaxSinks);
    AddEvent(correctix_automation::DISPID_StepEndedEvent, "StepEndedEvent");
}

TVX7Calibrator_COMImpl::~TVX7Calibrator_COMImpl() = default;

void TVX7Calibrator_COMImpl::FireStepEndedEvent()
{
    // The connection point calls a copy of its sinks without holding its lock: a sink may call back in.
    FireEvent(correctix_automation::DISPID_StepEndedEvent);
}

template <class Fn>
HRESULT TVX7Calibrator_COMImpl::Guard(Fn&& body)
{
    TCorrectix* plugin = m_pPlugin.load();
    if (!plugin) return E_POINTER;
    try {
        return body(*plugin);
    } catch (const std::exception& e) {
        return ReportError(e.what(), DISP_E_EXCEPTION);
    }
}

HRESULT TVX7Calibrator_COMImpl::LoadCalibrationFromFile(const std::string& fileName)
{
    return Guard([&](TCorrectix& p) { return p.LoadCalibrationFromFile(fileName, true) == 0 ? S_OK : E_INVALIDARG; });
}

HRESULT TVX7Calibrator_COMImpl::SaveCalibrationToFile(const std::string& fileName)
{
    // A failure is a failure to the script (S_FALSE would pass as success), with the reason as error
    // information.
    return Guard([&](TCorrectix& p) {
        std::string reason;
        if (p.SaveCalibrationToFile(fileName, &reason) == 0) return S_OK;
        std::string text = FormatArgs(TrSarvena("Не удалось сохранить калибровочные данные в файл \"%0\""), fileName.c_str());
        if (!reason.empty()) text += ": " + reason;
        return ReportError(text);
    });
}

HRESULT TVX7Calibrator_COMImpl::get_Correction(VARIANT_BOOL* value)
{
    if (!value) return E_POINTER;
    *value = VARIANT_FALSE;
    return Guard([&](TCorrectix& p) {
        *value = p.GetCorrectionEnabled() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::put_Correction(VARIANT_BOOL value)
{
    return Guard([&](TCorrectix& p) {
        const bool on = value != 0;
        if (!p.DeferWhileExclusive([&p, on] { p.SetCorrectionEnabled(on); })) p.SetCorrectionEnabled(on);
        return S_OK;
    });
}

namespace {

// Whether the correction has a network that can give values: a data network needs its loaded data.
bool NetworkHasData(const CNetworkCorrection* n)
{
    const CNetwork* network = n->GetNetwork();
    if (!network) return false;
    const auto* data = dynamic_cast<const CDataNetwork*>(network);
    return !data || (data->GetData() && data->GetData()->Rows() > 0);
}

// The choices a script sets in the record before it starts a calibration, put back as they were when the start
// is refused: the wizard's pages write their own (the page's fallback method and variant, the connectors and
// kits they resolved) into the record as they go, and the script's next start would run with those instead
// of what it named. Put back however the start ends (a library error may throw to the script's guard) unless
// kept.
class CScriptChoices {
public:
    explicit CScriptChoices(SCalParams& record) : m_record(record), m_saved(record) {}
    CScriptChoices(const CScriptChoices&) = delete;
    CScriptChoices& operator=(const CScriptChoices&) = delete;
    void Keep() { m_bKept = true; }
    ~CScriptChoices()
    {
        if (m_bKept) return;
        for (int port = 0; port < 2; ++port) {
            m_record.Connectors[port] = m_saved.Connectors[port];
            m_record.KitFileName[port] = m_saved.KitFileName[port];
        }
        m_record.Mode = m_saved.Mode;
        m_record.Label = m_saved.Label;
        m_record.Family = m_saved.Family;
        m_record.Type = m_saved.Type;
        m_record.NoiseSourceFile = m_saved.NoiseSourceFile;
        m_record.UseECalDescription = m_saved.UseECalDescription;
        m_record.Integrated = m_saved.Integrated;
        m_record.Port = m_saved.Port;
        m_record.Ports = m_saved.Ports;
    }

private:
    SCalParams& m_record;
    const SCalParams m_saved;
    bool m_bKept = false;
};

}  // namespace

CNetworkCorrection* TVX7Calibrator_COMImpl::FindNetCorrection(TCorrectix& plugin, int port, int corrType)
{
    {
        CSafeLock lock(plugin.DataLock());
        for (CNetworkCorrection* n : plugin.NetCorrections())
            if (n->GetPort() == port && n->GetCorrectionType() == corrType) return n;
    }
    auto n = std::make_unique<CNetworkCorrection>();
    n->SetPort(port);
    n->SetCorrectionType(std::uint8_t(corrType));
    n->SetNetworkType(0);
    n->SetEnabled(false);
    CNetworkCorrection* raw = n.release();
    plugin.AddNetCorrection(raw);
    return raw;
}

HRESULT TVX7Calibrator_COMImpl::SetNetworkEnabled(std::int32_t port, std::int32_t corrType, VARIANT_BOOL state)
{
    return Guard([&](TCorrectix& p) {
        if (!ValidPort(port) || corrType < 0 || corrType > 1) return E_INVALIDARG;
        CNetworkCorrection* n = FindNetCorrection(p, port, corrType);
        {
            CSafeLock lock(p.DataLock());
            // A network without its data would correct nothing and report every row of every sweep: it is
            // not switched on (LoadNetworkData first).
            if (state != 0 && !NetworkHasData(n)) {
                LogEvent(FormatArgs(TrSarvena("%0: цепь \"%1\" порта %2 не включена: не загружены данные цепи"),
                                    p.Name(), n->GetParameter("notation").c_str(), std::to_string(port + 1).c_str()));
                return E_FAIL;
            }
            n->SetEnabled(state != 0);
        }
        // An enabled network needs both ports' data: the mask follows at once.
        p.UpdateMask();
        p.UpdateCalibStatus();
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::SetNetworkType(std::int32_t port, std::int32_t corrType, std::int32_t type)
{
    return Guard([&](TCorrectix& p) {
        if (!ValidPort(port) || corrType < 0 || corrType > 1) return E_INVALIDARG;
        CNetworkCorrection* n = FindNetCorrection(p, port, corrType);
        // The library's one network type (3) is the data network; the correction's own codes 0..2 pass as
        // they are. Anything else would leave the correction without a model: refused.
        const int code = type == correctix_automation::data ? 0 : type;
        if (code < 0 || code > 2) return E_INVALIDARG;
        std::unique_ptr<CNetwork> old;
        {
            CSafeLock lock(p.DataLock());
            if (!n->GetNetwork() || n->GetNetwork()->m_nType != code) old = n->ReplaceNetwork(CreateNetwork(std::uint8_t(code)));
            // As SetNetworkEnabled: no network is on without its data (it would correct nothing and report every
            // row of every sweep). The new type takes effect switched off until its data is loaded.
            if (n->IsEnabled() && !NetworkHasData(n)) {
                n->SetEnabled(false);
                LogEvent(FormatArgs(TrSarvena("%0: цепь \"%1\" порта %2 выключена: не загружены данные цепи"),
                                    p.Name(), n->GetParameter("notation").c_str(), std::to_string(port + 1).c_str()));
            }
        }
        p.UpdateMask();
        p.UpdateCalibStatus();
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::LoadNetworkData(std::int32_t port, std::int32_t corrType, const std::string& fileName)
{
    return Guard([&](TCorrectix& p) {
        if (!ValidPort(port) || corrType < 0 || corrType > 1) return E_INVALIDARG;
        // Loaded apart: the processing thread keeps using the old network until the swap, and a file that
        // cannot be read leaves it in place.
        auto net = std::make_unique<CDataNetwork>();
        if (net->LoadFromFile(fileName) != 0) return E_INVALIDARG;
        CNetworkCorrection* n = FindNetCorrection(p, port, corrType);
        std::unique_ptr<CNetwork> old;
        {
            CSafeLock lock(p.DataLock());
            old = n->ReplaceNetwork(std::move(net));
        }
        p.UpdateMask();
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_CalKitCount(std::uint32_t* value)
{
    if (!value) return E_POINTER;
    *value = 0;
    return Guard([&](TCorrectix& p) {
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        *value = std::uint32_t(std::max(0, list->GetKitCount()));
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::RunCalibration(std::int32_t mode)
{
    return Guard([&](TCorrectix& p) {
        if (mode != correctix_automation::guided) return E_NOTIMPL;
        CScriptChoices choices(*p.GetCalibrationParams());
        const HRESULT hr = StartCalibration(p);
        if (hr == S_OK) choices.Keep();
        return hr;
    });
}

// RunCalibration's start: S_OK with the calibration the script named under way, or the wizard cancelled.
HRESULT TVX7Calibrator_COMImpl::StartCalibration(TCorrectix& p)
{
    const std::string type = p.GetCalibrationParams()->Type;
    // Isolation the script asked for: taken now, before the calibration page sets the option up.
    bool* isolation = nullptr;
    const bool isolationWanted = SUCCEEDED(CalOption("Измерение на изоляцию", isolation)) && *isolation;
    if (!p.RunWizard(CALMODE_GUIDED)) return E_FAIL;
    // The calibration page falls back to the first method it offers; a script gets the one it named or
    // a failure.
    CCustomCalibration* c = p.GetCalibrationParams()->Calibration;
    if (!type.empty() && (!c || c->GetParameter("id") != type)) {
        p.CancelWizard();
        return E_FAIL;
    }
    // Nor is isolation dropped silently: a calibration that will not measure it (the kit has no isolation
    // standard for each port) is refused, and the option reads back false.
    if (isolationWanted && c && c->GetOptionList()) {
        SOption* o = c->GetOptionList()->GetOption(CalText("Измерение на изоляцию"));
        if (!o || !o->visible || !o->Value) {
            if (o) o->Value = false;
            p.CancelWizard();
            LogEvent(FormatArgs(TrSarvena("%0: калибровка %1 не может измерить изоляцию с выбранным набором; "
                                          "калибровка не начата"),
                                p.Name(), type.c_str()));
            return E_FAIL;
        }
    }
    return S_OK;
}

HRESULT TVX7Calibrator_COMImpl::SetCalKit(std::int32_t port, const std::string& kit)
{
    return Guard([&](TCorrectix& p) {
        if (!ValidPort(port)) return E_INVALIDARG;
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        for (const SKit& k : Kits(*list)) {
            if (k.DisplayName() != kit) continue;
            p.GetCalibrationParams()->KitFileName[port] = k.fileName;
            return S_OK;
        }
        return E_INVALIDARG;
    });
}

HRESULT TVX7Calibrator_COMImpl::SetConnector(std::int32_t port, const std::string& connector)
{
    return Guard([&](TCorrectix& p) {
        if (!ValidPort(port)) return E_INVALIDARG;
        SEConnector& c = p.GetCalibrationParams()->Connectors[port];
        const unsigned n = GetFieldCount(connector, ' ');
        c.type = GetField(connector, ' ', 0);
        c.gender = 2;
        if (n > 1) {
            const std::string g = QString::fromUtf8(GetField(connector, ' ', 1)).toLower().toStdString();
            if (g == "female" || g == "розетка")
                c.gender = 0;
            else if (g == "male" || g == "вилка")
                c.gender = 1;
        }
        c.media = n > 2 ? GetField(connector, ' ', 2) : "coaxial";
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::UpdateKitList()
{
    return Guard([&](TCorrectix& p) {
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        list->UpdateKitList();
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::SetCalMethod(std::int32_t method)
{
    return Guard([&](TCorrectix& p) {
        using namespace correctix_automation;
        struct SRow {
            const char* family;
            const char* type;
            int port;
        };
        SRow row{"SOLT", "TP12", 0};
        switch (method) {
        case EnhResp1: row = {"SOLT", "ER1", 0}; break;
        case EnhResp2: row = {"SOLT", "ER2", 0}; break;
        case THRU1: row = {"Response", "RT1", 0}; break;
        case THRU2: row = {"Response", "RT2", 0}; break;
        case QSOLT1: row = {"SOLT", "SP1", 1}; break;
        case QSOLT2: row = {"SOLT", "SP2", 2}; break;
        case RESP1: row = {"Response", "RR1", 1}; break;
        case RESP2: row = {"Response", "RR2", 2}; break;
        case TRL: row = {"TRL", "TRL", 0}; break;
        default: break;
        }
        SCalParams* prm = p.GetCalibrationParams();
        prm->Label.clear();
        prm->Family = row.family;
        prm->Type = row.type;
        prm->Port = row.port;
        prm->Ports = row.port;  // the ports the wizard's calibration page offers methods for
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::CalNextStep()
{
    return Guard([&](TCorrectix& p) {
        if (!p.GetCalibrationParams()->Calibration) return E_FAIL;
        return p.Wizard().NextStep() ? S_OK : E_FAIL;
    });
}

HRESULT TVX7Calibrator_COMImpl::AbortCalibration()
{
    return Guard([&](TCorrectix& p) {
        p.CancelWizard();
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_CalStepCount(std::int32_t* value)
{
    if (!value) return E_POINTER;
    *value = 0;
    return Guard([&](TCorrectix& p) {
        CCustomCalibration* cal = p.GetCalibrationParams()->Calibration;
        if (!cal) return E_FAIL;
        *value = std::int32_t(cal->GetStepCount());
        return S_OK;
    });
}

namespace {

// A wizard run measures the steps its calibration planned from the options at its start, while the thru way is
// read again when the terms are solved: an option written during the run would solve the measurements another
// way than they were taken (an unknown thru solved as the kit's thru gives a correction that is wrong, with
// every call answered S_OK). Refused until the run has ended, and the option stays as the run took it.
HRESULT RefusedWhileRunning(TCorrectix& p, const char* option)
{
    if (!p.Wizard().Active()) return S_OK;
    LogEvent(FormatArgs(TrSarvena("%0: опция \"%1\" не изменена: идёт калибровка"), p.Name(), CalText(option).c_str()));
    return E_FAIL;
}

}  // namespace

// The option of the chosen calibration type (E_FAIL when the calibration or the option is missing).
HRESULT TVX7Calibrator_COMImpl::CalOption(const char* option, bool*& value)
{
    TCorrectix* p = m_pPlugin.load();
    if (!p) return E_POINTER;
    CCustomCalibration* cal = p->GetCalibration(p->GetCalibrationParams()->Type.c_str());
    if (!cal || !cal->GetOptionList()) return E_FAIL;
    SOption* opt = cal->GetOptionList()->GetOption(CalText(option));
    if (!opt) return E_FAIL;
    value = &opt->Value;
    return S_OK;
}

HRESULT TVX7Calibrator_COMImpl::get_CalThruMethod(std::int32_t* value)
{
    if (!value) return E_POINTER;
    *value = correctix_automation::defined;
    return Guard([&](TCorrectix&) {
        bool* v = nullptr;
        const HRESULT hr = CalOption("Неизвестный адаптер", v);
        if (FAILED(hr)) return hr;
        *value = *v ? correctix_automation::unknown : correctix_automation::defined;
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::put_CalThruMethod(std::int32_t value)
{
    return Guard([&](TCorrectix& p) {
        if (const HRESULT hr = RefusedWhileRunning(p, "Неизвестный адаптер"); FAILED(hr)) return hr;
        bool* v = nullptr;
        const HRESULT hr = CalOption("Неизвестный адаптер", v);
        if (FAILED(hr)) return hr;
        *v = value == correctix_automation::unknown;
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_CalIsolation(VARIANT_BOOL* value)
{
    if (!value) return E_POINTER;
    *value = VARIANT_FALSE;
    return Guard([&](TCorrectix&) {
        bool* v = nullptr;
        const HRESULT hr = CalOption("Измерение на изоляцию", v);
        if (FAILED(hr)) return hr;
        *value = *v ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::put_CalIsolation(VARIANT_BOOL value)
{
    return Guard([&](TCorrectix& p) {
        if (const HRESULT hr = RefusedWhileRunning(p, "Измерение на изоляцию"); FAILED(hr)) return hr;
        bool* v = nullptr;
        const HRESULT hr = CalOption("Измерение на изоляцию", v);
        if (FAILED(hr)) return hr;
        *v = value != 0;
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::RemoveCalKit(const std::string& kit)
{
    return Guard([&](TCorrectix& p) {
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        const std::vector<SKit> kits = Kits(*list);
        for (std::size_t i = 0; i < kits.size(); ++i)
            if (kits[i].DisplayName() == kit) return list->RemoveKit(int(i)) ? S_OK : E_FAIL;
        return E_INVALIDARG;
    });
}

HRESULT TVX7Calibrator_COMImpl::AddCalKit(const std::string& fileName)
{
    return Guard([&](TCorrectix& p) {
        std::error_code ec;
        if (fileName.empty() || !std::filesystem::is_regular_file(std::filesystem::u8path(fileName), ec))
            return E_INVALIDARG;
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        if (list->AddKit(fileName, true)) return S_OK;
        // The caller hears why (a full disk, a damaged kit), not only that it failed.
        CalKitList* folder = dynamic_cast<CalKitList*>(list);
        const std::string why = folder && !folder->LastError().empty() ? folder->LastError() : std::string("-");
        return ReportError(FormatArgs(TrSarvena("Набор \"%0\" не добавлен: %1"), fileName.c_str(), why.c_str()), E_FAIL);
    });
}

HRESULT TVX7Calibrator_COMImpl::get_CalKitList(std::string* value)
{
    if (!value) return E_POINTER;
    value->clear();
    return Guard([&](TCorrectix& p) {
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        std::vector<std::string> names;
        for (const SKit& k : Kits(*list)) names.push_back(k.DisplayName());
        *value = Join(names);
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_CalKitListByPort(std::int32_t port, std::string* value)
{
    if (!value) return E_POINTER;
    value->clear();
    return Guard([&](TCorrectix& p) {
        if (!ValidPort(port)) return E_INVALIDARG;
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        const SEConnector& want = p.GetCalibrationParams()->Connectors[port];
        std::vector<std::string> names;
        for (const SKit& k : Kits(*list)) {
            for (const SEConnector& c : k.connectors) {
                if (!IsSameConnector(c, want)) continue;
                names.push_back(k.DisplayName());
                break;
            }
        }
        *value = Join(names);
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_OptionList(std::string* value)
{
    if (!value) return E_POINTER;
    value->clear();
    return Guard([&](TCorrectix& p) {
        struct SItem {
            const char* calibration;
            const char* option;
            const char* text;
            const char* expression;
        };
        const SItem items[] = {
            {"MIXER", "SPA", "Vector Mixer/Converter", "pCalib->GetOptionList()->GetOption(\"SPA\") != NULL"},
            {"NF", "LNA", "Noise Figure Cold Source", "pCalib->GetOptionList()->GetOption(\"LNA\") != NULL"},
        };
        std::vector<std::string> names;
        // The device's echoes set these options in the data path, under its lock.
        CSafeLock lock(p.DataLock());
        for (const SItem& it : items) {
            CCustomCalibration* cal = p.GetCalibration(it.calibration);
            // A missing calibration or option is reported and answered, not used.
            if (!CAL_ASSERT_TEXT(cal != nullptr, "pCalib != NULL", kSource, "TVX7Calibrator_COMImpl", "get_OptionList"))
                return E_FAIL;
            SOption* opt = cal->GetOptionList() ? cal->GetOptionList()->GetOption(it.option) : nullptr;
            if (!CAL_ASSERT_TEXT(opt != nullptr, it.expression, kSource, "TVX7Calibrator_COMImpl", "get_OptionList"))
                return E_FAIL;
            if (opt->Value) names.push_back(it.text);
        }
        *value = Join(names);
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_ConnectorList(std::string* value)
{
    if (!value) return E_POINTER;
    value->clear();
    return Guard([&](TCorrectix& p) {
        ICalKitList* list = p.GetKitList();
        if (!list) return E_FAIL;
        std::string out;
        // Each name once, compared whole: "SMA розетка" is not "3,5/SMA розетка", nor "N" a part of "TNC".
        std::unordered_set<std::string> listed;
        for (const SKit& k : Kits(*list)) {
            for (const SEConnector& c : k.connectors) {
                std::string text = c.type;
                if (c.gender == 0)
                    text += " " + CalText("розетка");
                else if (c.gender == 1)
                    text += " " + CalText("вилка");
                if (!listed.insert(text).second) continue;
                if (!out.empty()) out += ",";
                out += text;
            }
        }
        *value = out;
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_CalStepDesc(std::string* value)
{
    if (!value) return E_POINTER;
    value->clear();
    return Guard([&](TCorrectix& p) {
        if (!p.GetCalibrationParams()->Calibration) return E_FAIL;
        *value = p.GetStepDescription();
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::get_CalTwoPortCorrection(std::int32_t* value)
{
    if (!value) return E_POINTER;
    *value = correctix_automation::full;
    return Guard([&](TCorrectix& p) {
        auto* cal = dynamic_cast<CTwoPortCalibration*>(p.GetCalibration("TP12"));
        if (!CAL_ASSERT_TEXT(cal != nullptr, "pCalib != NULL", kSource, "TVX7Calibrator_COMImpl",
                             "get_CalTwoPortCorrection"))
            return E_FAIL;
        *value = cal->GetCorrType();
        return S_OK;
    });
}

HRESULT TVX7Calibrator_COMImpl::put_CalTwoPortCorrection(std::int32_t value)
{
    return Guard([&](TCorrectix& p) {
        if (value < correctix_automation::full || value > correctix_automation::port2) return E_INVALIDARG;
        auto* cal = dynamic_cast<CTwoPortCalibration*>(p.GetCalibration("TP12"));
        if (!CAL_ASSERT_TEXT(cal != nullptr, "pCalib != NULL", kSource, "TVX7Calibrator_COMImpl",
                             "set_CalTwoPortCorrection"))
            return E_FAIL;
        CSafeLock lock(p.DataLock());
        cal->SetCorrType(std::int8_t(value));
        return S_OK;
    });
}

HRESULT CorrectixGetClassObject(const char* classId, AutoPtr<IAutomationObject>* object)
{
    if (!object) return E_POINTER;
    object->Reset();
    const std::string id = classId ? classId : "";
    if (id.empty()) return CLASS_E_CLASSNOTAVAILABLE;
    return Server().CreateObject(id, *object);
}

HRESULT CorrectixCanUnloadNow()
{
    return Server().CanUnloadNow();
}

HRESULT CorrectixRegisterServer()
{
    return Server().RegisterClass(CalibratorClass());
}

HRESULT CorrectixUnregisterServer()
{
    Server().UnregisterClasses();
    return S_OK;
}
