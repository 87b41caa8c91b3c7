/*
 * Edits the time-domain gating filters (CTempora) on the selected traces, including the Kaiser
 * shape parameter beta, through a property page and its context menu. Control and menu handlers
 * set one flag per parameter and cache some values, but only while m_updating is false. Apply
 * writes just the flagged parameters to each selected trace's filter, clears the flags and calls
 * Update. Update reads the filters back and merges differing values into NaN, -1 or a mixed state
 * of 2, filling the controls under m_updating. DiagramUpdate compares a raw snapshot of filter
 * state so a refresh happens only when the filters really changed.
 */
#include "TemporaSheet.h"

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <MessageBox.h>
#include <NumberFormat.h>
#include <XmlHelpers.h>

#include <cmath>
#include <limits>

namespace {
// Marks a value that differs between the selected filters: the spin edits show it as such, and
// Apply skips writing any NaN value.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kEnter = 13;
}  // namespace

// Builds every control at fixed positions and wires the handlers, then leaves the whole page
// disabled until Update finds a filter to show.
CTemporaSheet::CTemporaSheet()
{
    // The frame TGatingFrame: 241 wide; taller than its 161 so that the choices of the window function fit
    // with the platform's control heights.
    Frame()->SetSize(241, 186);
    CBState = MakeCheckBox("CBState", TrDiagram("Включена"), 6, 2);
    LCenter = MakeLabel("LCenter", TrDiagram("Центр:"), 6, 28);
    MSECenter = MakeSpinEdit("MSECenter", 1.0, 66, 24, 169);
    LBand = MakeLabel("LBand", TrDiagram("Полоса:"), 6, 54);
    MSEBand = MakeSpinEdit("MSEBand", 2.0, 66, 50, 169);
    CBDist = MakeCheckBox("CBDist", TrDiagram("Расстояние"), 6, 78);
    LEps = MakeLabel("LEps", "ε", 140, 80);
    MSEEpsilon = MakeSpinEdit("MSEEpsilon", 1.0, 154, 76, 81);
    LBeta = MakeLabel("LBeta", "β", 6, 104);
    MSEBeta = MakeSpinEdit("MSEBeta", 6.0, 20, 100, 60);
    CBExtrap = MakeCheckBox("CBExtrap", TrDiagram("Экстраполяция ЧХ"), 90, 102);
    RGType = MakeRadioGroup("RGType", TrDiagram("Функция окна"), {TrDiagram("Выделение"), TrDiagram("Подавление")}, 4,
                            124, 118, 60);
    GBZero = MakeGroupBox("GBZero", TrDiagram("ЧХ [0 Гц]"), 126, 124, 111, 60);
    EZero = MakeEdit("EZero", "0", 132, 150, 46);
    CBAutoZero = MakeCheckBox("CBAutoZero", TrDiagram("Авто"), 184, 152);
    EZero->SetParentName("GBZero");
    CBAutoZero->SetParentName("GBZero");

    // The 1e-9 step and 12 digits match the time settings; SetLabelsStimulusType swaps increment
    // and limits once Update knows the stimulus type.
    MSECenter->SetIncrement(1e-9);
    MSECenter->SetDigits(12);
    MSECenter->SetUnitsShown(true);
    MSEBand->SetIncrement(1e-9);
    MSEBand->SetLimits(MSEBand->Minimum(), 1e9);
    MSEBand->SetDigits(12);
    MSEBand->SetUnitsShown(true);
    CBDist->SetHint(std::string(TrDiagram("Отображать диапазон в метрах")) + "\n" +
                    TrDiagram("(рассчитывается с учетом диэлектрической проницаемости линии)"));
    MSEEpsilon->SetLimits(1, 100);
    MSEEpsilon->SetIncrement(0.1);
    MSEEpsilon->SetAllowStep(false);
    MSEEpsilon->SetHint(TrDiagram("Диэлектрическая проницаемость линии"));
    MSEBeta->SetLimits(1, 13);
    MSEBeta->SetIncrement(1);
    MSEBeta->SetAllowStep(false);
    MSEBeta->SetHint(TrDiagram("Параметр формы окна Кайзера (бета)"));
    RGType->SetHint(TrDiagram("Подавление/выделение сигнала в области окна"));
    EZero->SetHint(TrDiagram("Произвольное значение постоянной составляющей ЧХ"));
    CBAutoZero->SetHint(TrDiagram("Автоматическое определение постоянной составляющей ЧХ"));
    // Starts checked; Update overwrites it only when exactly one trace is selected.
    CBAutoZero->SetChecked(true);

    // onChange handlers only raise flags, while onAccept and clicks go through OnValidate, which
    // also caches values; EZero is committed separately, on Enter.
    auto validate = [this](CPageControl* c) { OnValidate(c); };
    auto range = [this](CPageControl* c) { OnRangeChange(c); };
    CBState->onClick = [this](CPageControl* c) { OnStateChanged(c); };
    MSECenter->onChange = range;
    MSECenter->onAccept = validate;
    MSEBand->onChange = range;
    MSEBand->onAccept = validate;
    CBDist->onClick = validate;
    MSEEpsilon->onChange = range;
    MSEEpsilon->onAccept = validate;
    MSEBeta->onChange = range;
    MSEBeta->onAccept = validate;
    RGType->onClick = validate;
    CBAutoZero->onClick = validate;
    CBExtrap->onClick = validate;
    EZero->onKeyDown = [this](CPageControl* c, int key) { OnAcceptZeroValue(c, key); };

    SetActive(false, gaAll);
}

CTemporaSheet::~CTemporaSheet() = default;

std::string CTemporaSheet::GetHint()
{
    return TrDiagram("Фильтрация во временной области взвешиванием параметрическим окном Кайзера");
}

// Returns null for a trace without the filter after reporting it, so every caller skips such
// traces instead of failing.
CTempora* CTemporaSheet::FindFilter(CTrace* trace)
{
    CTempora* f = LastFilterOf<CTempora>(trace);
    if (!f) {
        ReportFilterNotFound("CTemporaSheet");
    }
    return f;
}

// The groups nest: gaSettings covers the settings, range and zero controls, and gaAll adds
// CBState. For example, SetActive(false, gaSettings) greys out everything except CBState.
void CTemporaSheet::SetActive(bool on, EActiveControls group)
{
    auto set = [on](std::initializer_list<CPageControl*> controls) {
        for (CPageControl* c : controls) c->SetEnabled(on);
    };
    const bool range = group == gaAll || group == gaSettings || group == gaRange;
    const bool zero = group == gaAll || group == gaSettings || group == gaZero;
    if (group == gaAll || group == gaSettings) set({CBDist, LBeta, MSEBeta, RGType, CBExtrap});
    if (range) set({LCenter, MSECenter, LBand, MSEBand, MSEEpsilon, LEps});
    if (zero) set({GBZero, CBAutoZero, EZero});
    if (group == gaAll || group == gaState) set({CBState});
}

// Only stTime and stDistance reconfigure the fields; any other value, such as the -1 passed for a
// mixed selection, leaves units and limits as they were.
void CTemporaSheet::SetLabelsStimulusType(int type)
{
    std::string units;
    double limit = 0, increment = 0;
    int exponent = 0;
    if (type == stTime) {
        units = TrDiagram("с");
        limit = 1;
        increment = 1e-9;
        exponent = -9;
    } else if (type == stDistance) {
        units = TrDiagram("м");
        limit = 100000;
        increment = 0.01;
        exponent = 0;
    } else {
        return;
    }
    for (CPageControl* c : {MSECenter, MSEBand}) {
        const bool unitsChanged = c->Units() != units;
        c->SetUnits(units);
        c->SetLimits(-limit, limit);
        // The step is reset only on a real unit change, so repeated Updates with the same unit
        // keep whatever increment the field already has.
        if (unitsChanged) c->SetIncrement(increment);
        c->SetDisplayExponent(exponent);
    }
}

// Runs after a write so the next Apply touches nothing until something is edited again;
// ClearChanges also clears the page's own change marker.
void CTemporaSheet::ResetParamsFlags()
{
    m_enabledChanged = m_stimulusChanged = m_centreChanged = m_bandChanged = m_permittivityChanged =
        m_actionChanged = m_betaChanged = m_zeroChanged = m_extrapolationChanged = m_autoZeroChanged = false;
    ClearChanges();
}

// ---------------------------------------------------------------------------------------------------------
// Events

void CTemporaSheet::OnStateChanged(CPageControl* sender)
{
    // Update assigns control values, which fire these handlers; without this guard a programmatic
    // fill would count as an edit.
    if (m_updating) return;
    m_enabledChanged = true;
    m_enabledState = sender && sender->Checked() ? 1 : 0;
    SetOnChange();
}

void CTemporaSheet::OnMenuStateChanged(CPageMenuItem* sender)
{
    if (m_updating) return;
    m_enabledChanged = true;
    m_enabledState = sender && sender->checked ? 1 : 0;
    SetOnChange();
}

void CTemporaSheet::OnRangeChange(CPageControl* sender)
{
    if (m_updating) return;
    // Centre and band only get flagged here; their values are copied in OnValidate or at Apply.
    // Epsilon is never cached and Apply reads it straight from its field.
    if (sender == MSECenter) m_centreChanged = true;
    if (sender == MSEBand) m_bandChanged = true;
    if (sender == MSEEpsilon) m_permittivityChanged = true;
    if (sender == MSEBeta) {
        m_betaChanged = true;
        m_beta = MSEBeta->Value();
    }
    // Apply writes what the fields show, so a value typed and left without Enter (by Tab, a click) is an edit
    // the page holds: offered for applying, and kept when the diagram would read its filters back.
    if (sender == MSECenter || sender == MSEBand || sender == MSEEpsilon || sender == MSEBeta) SetOnChange();
}

void CTemporaSheet::OnValidate(CPageControl* sender)
{
    if (m_updating) return;
    if (sender == CBDist) {
        m_stimulusChanged = true;
        m_distanceState = CBDist->Checked() ? 1 : 0;
    } else if (sender == CBExtrap) {
        m_extrapolationChanged = true;
    } else if (sender == MSECenter || sender == MSEBand) {
        // Only a flagged field is copied, so accepting an untouched field that shows a mixed value
        // does not overwrite the cached NaN.
        if (m_centreChanged) m_centre = MSECenter->Value();
        if (m_bandChanged) m_band = MSEBand->Value();
    } else if (sender == MSEEpsilon) {
        m_permittivityChanged = true;
    } else if (sender == MSEBeta) {
        m_betaChanged = true;
        m_beta = MSEBeta->Value();
    } else if (sender == RGType) {
        m_actionChanged = true;
        // ItemIndex is -1 when the filters disagree; Apply ignores every value other than 0 and 1.
        m_action = RGType->ItemIndex();
    } else if (sender == CBAutoZero) {
        // Written only when the person clicked it: with several traces it shows none of theirs.
        m_autoZeroChanged = true;
    }
    SetOnChange();
}

void CTemporaSheet::OnMenuValidate(CPageMenuItem* sender)
{
    if (m_updating || !sender) return;
    // Only the two action items carry tags 0 and 1; the state item uses -1 and never reaches this
    // branch.
    if (sender->tag == 0 || sender->tag == 1) {
        m_actionChanged = true;
        m_action = sender->tag;
        // Choosing an action also switches the filter on. The flag is raised only when the state
        // was not already 1, which includes the mixed state 2.
        if (m_enabledState != 1) {
            m_enabledState = 1;
            m_enabledChanged = true;
        }
    }
    SetOnChange();
}

void CTemporaSheet::OnAcceptZeroValue(CPageControl*, int key)
{
    // Only Enter commits the typed zero value, and it is applied at once; Apply still ignores it
    // while auto zero is checked.
    if (m_updating || key != kEnter) return;
    m_zeroChanged = true;
    Apply();
}

void CTemporaSheet::AcceptText(CPageMenuItem* sender, const std::string& text, bool& accept)
{
    if (m_updating) return;
    // The field edits the Kaiser shape within the page's own limits: anything else would spoil the gate.
    double value = 0;
    // Text that fails to parse, or falls outside MSEBeta's limits (1 to 13 from the constructor),
    // is refused. For example, "0.5" fails the lower bound, and the refusal text quotes both
    // limits.
    if (!StrToDouble(text, value) || value < MSEBeta->Minimum() || value > MSEBeta->Maximum()) {
        accept = false;
        if (sender)
            sender->refusal = FormatArgs(TrDiagram("Допустимые значения: от %0 до %1"),
                                         DoubleToText(MSEBeta->Minimum()).c_str(),
                                         DoubleToText(MSEBeta->Maximum()).c_str());
        return;
    }
    m_beta = value;
    m_betaChanged = true;
    SetOnChange();
}

// ---------------------------------------------------------------------------------------------------------
// Update, Apply, menu

std::string CTemporaSheet::FiltersState()
{
    // Builds a byte string of raw doubles: the single-point flag, then for each selected trace
    // either -1 or twelve filter values. Comparing strings compares exact bit patterns, so a NaN
    // that stayed the same still matches, unlike a comparison with ==.
    std::string state;
    auto put = [&state](double v) { state.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(SinglePointSelected());
    for (CTrace* t : GetSelection()) {
        CTempora* f = LastFilterOf<CTempora>(t);
        if (!f) {
            // The -1 keeps each trace's place in the snapshot, so a trace gaining or losing its
            // filter changes the string.
            put(-1);
            continue;
        }
        for (double v : {double(f->IsNotApplicable()), double(f->GetEnabled()), f->GetCenter(), f->GetBand(),
                         double(f->GetStimulusType()), f->GetPermittivity(), f->GetBetaKaiser(),
                         double(f->GetActionType()), double(f->IsBlockedLowPass()), double(f->IsAutoZeroMode()),
                         f->GetResponseZeroValue(), double(f->GetExtrapolMode())})
            put(v);
    }
    return state;
}

void CTemporaSheet::DiagramUpdate()
{
    // Skipped during Apply or Update, and when nothing differs from what was last shown; this
    // keeps diagram notifications from wiping fields the person is still editing.
    if (m_applying || m_updating || FiltersState() == m_shownState) return;
    Update();
}

void CTemporaSheet::Update()
{
    if (m_applying) return;
    // The snapshot is taken before the controls are filled, so DiagramUpdate compares against the
    // state that was shown.
    m_shownState = FiltersState();
    m_updating = true;
    CPropPageTrace::Update();
    m_notApplicable = false;
    const auto& traces = GetSelection();
    if (traces.empty() || SinglePointSelected()) {
        SetActive(false, gaAll);
        m_updating = false;
        return;
    }
    SetActive(true, gaState);
    bool first = true, enabledMixed = false, stimulusMixed = false;
    bool enabled = false, lowPassBlocked = false, autoZero = true, extrapolation = false;
    int stimulus = 0;
    double centre = kNaN, band = kNaN, eps = kNaN, beta = kNaN, zero = 0;
    int action = -1;
    for (CTrace* t : traces) {
        CTempora* f = FindFilter(t);
        if (!f) continue;  // a trace without a gating filter has nothing to show
        // A single filter that cannot be applied disables the whole page; m_notApplicable also
        // disables the context submenu.
        if (f->IsNotApplicable()) {
            m_notApplicable = true;
            CBState->SetChecked(false);
            SetActive(false, gaAll);
            m_updating = false;
            return;
        }
        // The first filter seeds every value. Later filters are compared only on centre, band,
        // epsilon, beta, action, enabled and stimulus, so low-pass blocking, auto zero, the zero
        // value and extrapolation come from the first filter alone.
        if (first) {
            first = false;
            enabled = f->GetEnabled();
            centre = f->GetCenter();
            band = f->GetBand();
            stimulus = f->GetStimulusType();
            eps = f->GetPermittivity();
            beta = f->GetBetaKaiser();
            action = f->GetActionType();
            lowPassBlocked = f->IsBlockedLowPass();
            autoZero = f->IsAutoZeroMode();
            zero = f->GetResponseZeroValue();
            extrapolation = f->GetExtrapolMode();
            continue;
        }
        // Once a value is NaN it stays NaN, because NaN compares unequal to every value.
        if (f->GetCenter() != centre) centre = kNaN;
        if (f->GetBand() != band) band = kNaN;
        if (f->GetPermittivity() != eps) eps = kNaN;
        if (f->GetBetaKaiser() != beta) beta = kNaN;
        if (f->GetActionType() != action) action = -1;
        if (f->GetEnabled() != enabled) enabledMixed = true;
        if (f->GetStimulusType() != stimulus) stimulusMixed = true;
    }
    if (first) {  // no selected trace carries a gating filter
        SetActive(false, gaAll);
        m_updating = false;
        return;
    }
    // State 2 is handed to CBState->SetState as the mixed state, and the settings stay disabled
    // because they would apply to filters in different states.
    if (enabledMixed) {
        m_enabledState = 2;
        SetActive(false, gaSettings);
    } else {
        m_enabledState = enabled ? 1 : 0;
        SetActive(m_enabledState == 1, gaSettings);
    }
    if (stimulusMixed) {
        SetLabelsStimulusType(-1);
        m_distanceState = 2;
        // With mixed units the numbers cannot share one scale, so centre, band and epsilon are
        // blanked and their controls disabled.
        centre = band = eps = kNaN;
        SetActive(false, gaRange);
    } else {
        SetLabelsStimulusType(stimulus);
        m_distanceState = stimulus;
        const int digits = stimulus == stTime ? -12 : -3;
        centre = round_to(centre, digits, drmHalfAwayFromZero);
        band = round_to(band, digits, drmHalfAwayFromZero);
    }
    // The rounded values are cached as well, so an Apply without edits to these fields writes
    // nothing back.
    m_centre = centre;
    m_band = band;
    m_beta = beta;
    m_action = action;
    CBState->SetState(m_enabledState);
    CBDist->SetState(m_distanceState);
    CBExtrap->SetChecked(extrapolation);
    MSECenter->SetValue(centre);
    MSEBand->SetValue(band);
    MSEEpsilon->SetValue(eps);
    MSEBeta->SetValue(beta);
    RGType->SetItemIndex(action);
    // Epsilon stays disabled unless CBDist is checked.
    if (!CBDist->Checked()) {
        LEps->SetEnabled(false);
        MSEEpsilon->SetEnabled(false);
    }
    // A blocked low pass disables the whole zero group; otherwise auto zero disables only the text
    // field.
    if (lowPassBlocked) {
        SetActive(false, gaZero);
    } else if (autoZero) {
        EZero->SetEnabled(false);
    }
    if (traces.size() > 1) {
        // With several traces there is no single zero value to show, so the field is emptied and
        // the group disabled.
        SetActive(false, gaZero);
        EZero->SetText("");
    } else {
        EZero->SetText(DoubleToText(zero));
        CBAutoZero->SetChecked(autoZero);
    }
    m_updating = false;
}

void CTemporaSheet::Apply()
{
    if (m_updating) return;
    // m_applying makes Update and DiagramUpdate return early while the filters are written; Update
    // then runs once at the end.
    m_applying = true;
    // What the fields show is what gets written: a centre or band typed and left without Enter (the person went
    // on to another control, then to «Применить») counts as well as one confirmed with Enter.
    if (m_centreChanged) m_centre = MSECenter->Value();
    if (m_bandChanged) m_band = MSEBand->Value();
    for (CTrace* t : GetSelection()) {
        CTempora* f = FindFilter(t);
        if (!f) continue;
        if (m_enabledChanged) f->SetEnabled(m_enabledState == 1, false);
        // A unit switch drops any centre, band or epsilon edits made in the same Apply.
        if (m_stimulusChanged) {
            // The shown unit changes: the values on the page belong to the old one.
            f->SetStimulusType(m_distanceState == 1 ? stDistance : stTime);
        } else {
            if (m_centreChanged && !std::isnan(m_centre)) f->SetCenter(m_centre);
            if (m_bandChanged) {
                // The !(m_band > 0) test also rejects zero and negative values. The warning comes
                // once for each selected trace that has the filter, for example three warnings for
                // three traces.
                if (std::isnan(m_band) || !(m_band > 0))
                    platform::MessageBoxAsync(TrDiagram("Ширина диапазона фильтрации должна иметь положительное значение"),
                                         TrDiagram("Некорректный диапазон"), platform::MB_OK | platform::MB_ICONWARNING);
                else
                    f->SetBand(m_band);
            }
            if (m_permittivityChanged && !std::isnan(MSEEpsilon->Value())) f->SetPermittivity(MSEEpsilon->Value());
        }
        if (m_betaChanged && !std::isnan(m_beta)) f->SetBetaKaiser(m_beta);
        // Skips -1, which stands for mixed actions or no selection.
        if (m_actionChanged && (m_action == 0 || m_action == 1))
            f->SetActionType(static_cast<EWindowActionType>(m_action));
        if (m_autoZeroChanged) f->SetAutoZeroMode(CBAutoZero->Checked());
        if (m_extrapolationChanged) f->SetExtrapolMode(CBExtrap->Checked());
        if (m_zeroChanged && !CBAutoZero->Checked()) {
            double zero = 0;
            // Text that does not parse leaves the filter's zero value as it was.
            if (StrToDouble(EZero->Text(), zero)) f->SetResponseZeroValue(zero);
        }
        // Runs for every filter found, even when no flag was set.
        f->UpdateFilter();
    }
    m_applying = false;
    // Clears the flags only after every trace is written, then re-reads the filters so the fields
    // show the stored, rounded values.
    ResetParamsFlags();
    Update();
}

void CTemporaSheet::PrepareMenu(CPageMenuItem* menu)
{
    if (!menu) return;
    CPageMenuItem* sub = menu->AddSubmenu(GetTitle(false));
    // The submenu stays visible but disabled whenever the page itself cannot edit the selection.
    if (GetSelection().empty() || SelectionHasMathTrace() || SinglePointSelected() || m_notApplicable) {
        sub->enabled = false;
        return;
    }
    CPageMenuItem* state = sub->AddItem(TrDiagram("Включена"));
    state->autoCheck = true;
    state->checked = m_enabledState == 1;
    state->tag = -1;
    state->onClick = [this](CPageMenuItem* i) { OnMenuStateChanged(i); };
    // A multi-trace selection gets only the on/off item, since action and beta may differ between
    // its filters.
    if (GetSelection().size() > 1) return;
    sub->AddSeparator();
    const char* actions[] = {"Выделение", "Подавление"};
    for (int tag = 0; tag < 2; ++tag) {
        CPageMenuItem* item = sub->AddItem(TrDiagram(actions[tag]));
        item->autoCheck = true;
        item->radio = true;
        item->tag = tag;
        // When the action is -1, neither radio item is checked.
        item->checked = m_action == tag;
        item->onClick = [this](CPageMenuItem* i) { OnMenuValidate(i); };
    }
    sub->AddSeparator();
    if (m_enabledState == 1) {
        CPageMenuItem* beta = sub->AddEdit(TrDiagram("Форм-фактор:"));
        // A mixed beta shows as an empty field rather than as "nan".
        beta->text = std::isnan(m_beta) ? std::string() : DoubleToText(m_beta);
        beta->editWidth = 30;
        beta->onAcceptText = [this](CPageMenuItem* i, const std::string& text, bool& accept) {
            AcceptText(i, text, accept);
        };
    }
}
