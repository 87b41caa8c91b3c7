/*
 * Builds the choices of the calibration set-up from a kit and a SCalParams record, then writes the
 * chosen one back. SetParameters lists the kit's calibration variants, generating them when the
 * kit has none, and preselects the one the record names. SelectVariant offers every calibration
 * that accepts the variant, and ShowOptions mirrors the chosen calibration's visible options into
 * fixed boxes that OptionClicked writes back. The record passed to SetParameters is kept by
 * pointer and used by the later calls. Calls into calibrations go through the shared CSafeObject
 * lock, apart from PrepareCalibration.
 */
#include "CalibrationSetup.h"

#include <filesystem>

#include <Assert.h>
#include <Catalogue.h>
#include <MessageBox.h>
#include <SafeObject.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Calibration.h"
#include "Etalonbank.h"

namespace {

std::string FamilyName(const std::string& family)
{
    if (family == "SOLT") return TrSarvena("Векторная калибровка SOLT");
    if (family == "TRL") return TrSarvena("Векторная калибровка TRL");
    if (family == "Response") return TrSarvena("Калибровка частотной неравномерности");
    return TrSarvena("Unknown calibration family");
}

void Refuse(const char* text)
{
    platform::MessageBox(TrSarvena(text), TrSarvena("Ошибка установки параметров"),
                         platform::MB_OK | platform::MB_ICONWARNING);
}

}  // namespace

CCalibrationSetup::CCalibrationSetup(std::function<std::vector<CCustomCalibration*>()> calibrations, CSafeObject& lock)
    : m_calibrations(std::move(calibrations)), m_lock(lock)
{
}

int CCalibrationSetup::SetParameters(SCalParams& params)
{
    // The noise-source path is kept apart so that ApplyParams can check it and write it back.
    EnrFile = params.NoiseSourceFile;
    m_pParams = &params;
    // The calibrations offered are those of the ports chosen on the kit page (a method of one port checks
    // the record's port against its own).
    params.Port = params.Ports;
    m_sWarning.clear();
    m_vVariants.clear();
    // Nothing of the last entry stays offered, even when the kit has no calibration.
    m_vTypes.clear();
    // With both indices at -1, this ShowOptions call builds its boxes for an empty choice.
    m_nVariant = m_nType = -1;
    ShowOptions();
    int n = params.KitHandle ? EbkGetCalibrationCount(params.KitHandle) : 0;
    if (params.KitHandle && n == 0) {
        CheckKitResult(EbkGenerateCalibrations(params.KitHandle, int(params.Mode)));
        n = EbkGetCalibrationCount(params.KitHandle);
    }
    // No calibration, even after generating: the set-up stops with 0 and nothing offered.
    if (n < 1) {
        PAssertFunction(__DATE__, "FrameCalSetup", "TFrameCalibrationSetup", "SetParameters", "0", __LINE__,
                        "SETPARAM CAL");
        return 0;
    }
    int byFamily = -1;
    for (int i = 0; i < n; ++i) {
        EbkHandle h = 0;
        // A calibration the kit cannot return is skipped, so variant indices need not match the
        // kit's indices.
        if (CheckKitResult(EbkGetCalibration(params.KitHandle, i, &h)) != 0) continue;
        SVariant v;
        v.handle = h;
        v.label = GetKitParameter(h, "label");
        v.family = GetKitParameter(h, "family");
        // With label "X" and family "TRL", the text is "X (" followed by the translated TRL name
        // and ")"; a variant without a label shows only the family name.
        v.text = v.label.empty() ? FamilyName(v.family) : v.label + " (" + FamilyName(v.family) + ")";
        if (v.label == params.Label && v.family == params.Family) m_nVariant = int(m_vVariants.size());
        if (byFamily < 0 && v.family == params.Family) byFamily = int(m_vVariants.size());
        m_vVariants.push_back(v);
    }
    // A record that names only the family (a script) takes that family's first variant.
    if (m_nVariant < 0) m_nVariant = byFamily >= 0 && params.Label.empty() ? byFamily : 0;
    SelectVariant(m_nVariant);
    return 1;
}

void CCalibrationSetup::SelectVariant(int index)
{
    m_vTypes.clear();
    m_nType = -1;
    // An index out of range leaves no variant and no types offered.
    m_nVariant = index >= 0 && index < int(m_vVariants.size()) ? index : -1;
    if (m_nVariant < 0 || !m_pParams) return;
    const int kitCal = m_vVariants[std::size_t(m_nVariant)].handle;
    for (CCustomCalibration* c : m_calibrations()) {
        int r = 0;
        {
            CSafeLock lock(m_lock);
            // Each calibration is tried with the last argument true, whereas ApplyParams passes
            // false when it builds the chosen one.
            r = c->SetCalibration(m_pParams, kitCal, true);
        }
        if (r == APPLY_OK) {
            if (c->GetParameter("id") == m_pParams->Type) m_nType = int(m_vTypes.size());
            m_vTypes.push_back(c);
        } else if (r == APPLY_MISSING_POINT) {
            // Which warning is set depends on whether an earlier calibration in this pass was
            // accepted; results other than OK and missing point neither offer nor warn.
            m_sWarning = TrSarvena(m_vTypes.empty()
                                       ? "Внимание! Невозможно выполнить калибровку для выбранного калибровочного "
                                         "набора в текущем диапазоне частот!"
                                       : "Внимание! Некоторые типы калибровок недоступны для выбранного "
                                         "калибровочного набора в текущем диапазоне частот!");
        }
    }
    // The type the record names wins; otherwise the first one offered.
    if (m_nType < 0 && !m_vTypes.empty()) m_nType = 0;
    ShowOptions();
}

void CCalibrationSetup::SelectCalibration(int index)
{
    m_nType = index >= 0 && index < int(m_vTypes.size()) ? index : -1;
    ShowOptions();
}

void CCalibrationSetup::OptionClicked(std::size_t k, bool checked)
{
    CCustomCalibration* c = SelectedCalibration();
    CCalibrationOptionList* list = c ? c->GetOptionList() : nullptr;
    // k must be a box that was shown: boxes use the list's own indices, so hidden options leave
    // empty slots.
    if (!list || k >= MAX_OPTIONS_CNT || !m_options[k].visible) return;
    m_options[k].checked = checked;
    {
        CSafeLock lock(m_lock);
        // All visible boxes are copied back, not only k, before the calibration is told which
        // option changed.
        for (std::size_t i = 0; i < MAX_OPTIONS_CNT && i < list->Count(); ++i)
            if (SOption* o = list->GetItem(unsigned(i)); o && o->visible) o->Value = m_options[i].checked;
        if (SOption* o = list->GetItem(unsigned(k))) c->OptionChanged(o);
    }
    // The calibration may have changed other options in response, so the boxes are read again.
    ShowOptions();
}

void CCalibrationSetup::ShowOptions()
{
    CCustomCalibration* c = SelectedCalibration();
    m_bNoise = c && c->GetParameter("id") == "NF";
    m_options.fill(SOptionBox{});
    CCalibrationOptionList* list = c ? c->GetOptionList() : nullptr;
    const unsigned count = list ? list->Count() : 0;
    for (unsigned i = 0; i < count; ++i) {
        // Each option past the last box raises its own assertion and is not shown.
        if (i >= MAX_OPTIONS_CNT) {
            PAssertFunction(__DATE__, "FrameCalSetup", "TFrameCalibrationSetup", "OnCalibrationSelect",
                            "i < MAX_OPTIONS_CNT", __LINE__, TrSarvena("Невозможно отобразить все опции управления"));
            continue;
        }
        const SOption* o = list->GetItem(i);
        if (!o || !o->visible) continue;
        m_options[i] = SOptionBox{o->name, o->hint, o->Value, !o->disabled, true};
    }
}

int CCalibrationSetup::ApplyParams(SCalParams& params)
{
    if (m_nType < 0) {
        Refuse("Не выбрана калибровка");
        return -1;
    }
    CCustomCalibration* cal = m_vTypes[std::size_t(m_nType)];
    std::error_code error;
    // The error_code overload does not throw; a missing path or one that is not a regular file is
    // refused.
    if (cal->GetParameter("id") == "NF" && !std::filesystem::is_regular_file(EnrFile, error)) {
        Refuse("Не выбран файл описания генератора шума");
        return -1;
    }
    if (m_nVariant < 0 || !m_vVariants[std::size_t(m_nVariant)].handle) {
        AssertFunction(__DATE__, "FrameCalSetup", "TFrameCalibrationSetup", "ApplyParams", "hCal", __LINE__);
        return -1;
    }
    const SVariant& v = m_vVariants[std::size_t(m_nVariant)];
    params.Label = v.label;
    params.Family = v.family;
    params.Type = cal->GetParameter("id");
    params.NoiseSourceFile = EnrFile;
    // A method's own dialog is answered first: the data path waits on the lock, never on the user.
    int r = cal->PrepareCalibration(&params);
    if (r != 0) {
        params.Calibration = nullptr;
        return r;
    }
    {
        CSafeLock lock(m_lock);
        // IFBandwidth replaces the sweep's IF filter only when it is positive and a sweep exists.
        if (IFBandwidth > 0 && params.Sweep) params.Sweep->dIFFilter = IFBandwidth;
        // Built for the ports it was offered for: a one-port method's own port, 0 for the methods of both
        // ports (enhanced response and response thru drive one port but measure both).
        params.Port = params.Ports;
        r = cal->SetCalibration(&params, v.handle, false);
        // A calibration with no steps counts as failed.
        if (r == 0 && cal->GetStepCount() == 0) r = -1;
        params.Calibration = r == 0 ? cal : nullptr;
    }
    return r;
}
