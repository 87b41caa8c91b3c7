/*
 * The phase-delay page shows and edits the last phase-delay filter of each selected trace through
 * a box, a delay field and a length label, plus a toolbar switch and delay field once ToolBar has
 * made them. Update reads the filters into the controls with m_updating set, so the events those
 * writes raise are ignored; mixed values show as state 2 or a NaN delay. The handlers only record
 * a pending change and call SetOnChange. Apply writes the flagged changes to every selected
 * filter, clears the flags and calls Update. DiagramUpdate compares a byte snapshot of the filters
 * with the one Update took, so a delay being typed survives a refresh.
 */
#include "LaglineSheet.h"

#include <Assert.h>
#include <Catalogue.h>
#include <NumberFormat.h>

#include <cmath>
#include <limits>

namespace {
// GetLength(NaN) gives the length of the filter's own delay: a delay of 2 ns gives 0.599584916 m.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
}

CLaglineSheet::CLaglineSheet() : m_dataModule(std::make_unique<TPhaseDelayDataModule>())
{
    SetPageHeight(68);
    const int width = Frame()->Width();
    m_enableBox = MakeCheckBox("CBEnabled", TrDiagram("Включена"), 3, 3);
    m_delayLabel = MakeLabel("LDelay", TrDiagram("Задержка, нс:"), 3, 26);
    m_delayEdit = MakeSpinEdit("SEDelay", 5.0, width - 111, 23, 110);
    m_delayEdit->SetIncrement(0.01);
    m_delayEdit->SetAllowStep(true);
    m_lengthCaption = MakeLabel("LLengthCaption", TrDiagram("Электрическая длина:"), 3, 49);
    m_lengthValue = MakeLabel("LLength", TrDiagram("1 км"), width - 86, 49);
    m_lengthValue->SetBold(true);
    m_enableBox->onClick = [this](CPageControl* c) { OnStateChanged(c); };
    m_delayEdit->onChange = [this](CPageControl* c) { OnDelayChange(c); };
    m_delayEdit->onAccept = [this](CPageControl* c) { OnDelayAccept(c); };
    // Everything stays inactive until Update finds a filter in the selection.
    SetActive(false, gaAll);
}

CLaglineSheet::~CLaglineSheet()
{
    m_dataModule.reset();
}

std::string CLaglineSheet::GetHint()
{
    return TrDiagram("Фазовая задержка");
}

CLagline* CLaglineSheet::FindFilter(CTrace* trace)
{
    CLagline* f = LastFilterOf<CLagline>(trace);
    if (!f) {
        ReportFilterNotFound("CLaglineSheet");
        return nullptr;
    }
    // Remembered only when a filter is found; a trace without one leaves the previous current
    // filter.
    m_currentFilter = f;
    return f;
}

CLagline* CLaglineSheet::FirstFilter()
{
    for (CTrace* t : GetSelection())
        if (CLagline* f = LastFilterOf<CLagline>(t)) {
            m_currentFilter = f;
            return f;
        }
    return nullptr;
}

void CLaglineSheet::SetActive(bool on, EActiveControls group)
{
    if (group == gaAll || group == gaDelay) {
        m_delayEdit->SetEnabled(on);
        m_lengthValue->SetEnabled(on);
        if (m_toolDelay) m_toolDelay->SetEnabled(on);
    }
    if (group == gaAll || group == gaState) {
        m_enableBox->SetEnabled(on);
        if (m_toolButton) m_toolButton->SetEnabled(on);
    }
    if (group == gaAll) {
        m_delayLabel->SetEnabled(on);
        m_lengthCaption->SetEnabled(on);
    }
}

void CLaglineSheet::ResetParamsFlags()
{
    m_enabledChanged = m_delayChanged = false;
    ClearChanges();
}

CPageControlSet* CLaglineSheet::ToolBar(void*, void*)
{
    // The toolbar is made once; later calls return the same set.
    if (GetToolBar()) return GetToolBar();
    CPageControlSet* bar = MakeToolBar(GetTitle(false));
    m_toolButton = bar->Add(pcButton, "TBPhaseDelay", TrDiagram("ФЗ"));
    m_toolButton->SetItems(m_dataModule->ImageList());  // image 0 of the data module's list
    m_toolButton->onClick = [this](CPageControl* c) { OnStateChanged(c); };
    m_toolDelay = bar->Add(pcSpinEdit, "TBDelay", TrDiagram("Фазовая задержка, нс"));
    m_toolDelay->SetValue(5.0);
    m_toolDelay->SetGeometry(0, 0, 100);
    m_toolDelay->SetIncrement(0.01);
    m_toolDelay->onChange = [this](CPageControl* c) { OnDelayChange(c); };
    m_toolDelay->onAccept = [this](CPageControl* c) { OnDelayAccept(c); };
    // A toolbar made after Update takes the active state that the page's box and field already
    // have.
    SetActive(m_enableBox->Enabled(), gaState);
    SetActive(m_delayEdit->Enabled(), gaDelay);
    return bar;
}

std::string CLaglineSheet::LengthText(CLagline* f, double delay) const
{
    const double length = f->GetLength(delay);
    if (std::isnan(length)) return "---";
    // Rounded to three decimals before formatting: 3 ns gives 0.8994 m, shown as "899 мм".
    return CalcOptimalValueString(round_to(length, -3, drmHalfAwayFromZero), TrDiagram("м"));
}

// ---------------------------------------------------------------------------------------------------------
// Events

void CLaglineSheet::OnStateChanged(CPageControl* sender)
{
    if (m_updating) return;
    m_enabledChanged = true;
    // A null sender or an unchecked control records 0 (off).
    m_enabledState = sender && sender->Checked() ? 1 : 0;
    SetOnChange();
}

void CLaglineSheet::OnMenuStateChanged(CPageMenuItem* sender)
{
    if (m_updating) return;
    m_enabledChanged = true;
    m_enabledState = sender && sender->checked ? 1 : 0;
    SetOnChange();
}

void CLaglineSheet::OnDelayAccept(CPageControl* sender)
{
    if (m_updating || !sender) return;
    // Only a finite delay is taken: NaN (an emptied field) or infinity would reach every selected filter.
    if (!std::isfinite(sender->Value())) return;
    m_delay = sender->Value();
    m_delayChanged = true;
    SetOnChange();
}

void CLaglineSheet::OnDelayChange(CPageControl* sender)
{
    // m_updating is set so that writing the mirror field below does not start this handler again.
    if (m_updating || !sender || GetSelection().empty()) return;
    m_updating = true;
    CLagline* f = FirstFilter();
    if (!f) {
        m_lengthValue->SetText("---");
        m_updating = false;
        return;
    }
    // Without a usable value from the sender, the length follows m_delay, the last accepted or
    // shown delay.
    double value = m_delay;
    // The toolbar value is mirrored only when finite; a page value is mirrored unless it is NaN.
    if (sender == m_toolDelay) {
        if (std::isfinite(sender->Value())) {
            value = sender->Value();
            m_delayEdit->SetValue(value);
        }
    } else if (!std::isnan(sender->Value())) {
        value = sender->Value();
        if (m_toolDelay) m_toolDelay->SetValue(value);
    }
    m_lengthValue->SetText(LengthText(f, value));
    m_updating = false;
}

// ---------------------------------------------------------------------------------------------------------
// Update, Apply, menu

std::string CLaglineSheet::FiltersState()
{
    std::string state;
    // Raw bytes of each double: a trace without a filter adds one -1, a trace with one adds three
    // values (24 bytes).
    auto put = [&state](double v) { state.append(reinterpret_cast<const char*>(&v), sizeof v); };
    for (CTrace* t : GetSelection()) {
        CLagline* f = LastFilterOf<CLagline>(t);
        if (!f) {
            put(-1);
            continue;
        }
        for (double v : {double(f->IsNotApplicable()), double(f->GetEnabled()), f->GetDelay()}) put(v);
    }
    return state;
}

void CLaglineSheet::DiagramUpdate()
{
    // Skipped while this page itself is applying or updating, and when the filters still match
    // what was last shown.
    if (m_applying || m_updating || FiltersState() == m_shownState) return;
    Update();
}

void CLaglineSheet::Update()
{
    if (m_applying) return;
    // Taken before the controls are written, so it describes the filters, not the page.
    m_shownState = FiltersState();
    m_updating = true;
    CPropPageTrace::Update();
    m_notApplicable = false;
    CLagline* first = GetSelection().empty() ? nullptr : FirstFilter();
    if (!first) {
        SetActive(false, gaAll);
        m_lengthValue->SetText("---");
        m_updating = false;
        return;
    }
    SetActive(true, gaState);
    SetActive(true, gaAll);
    const bool enabled = first->GetEnabled();
    double delay = first->GetDelay();
    const double length = first->GetLength(kNaN);
    bool enabledMixed = false, delayMixed = false;
    for (CTrace* t : GetSelection()) {
        CLagline* f = FindFilter(t);
        if (!f) continue;
        // Any filter that is not applicable deactivates everything and returns before the controls
        // are filled; PrepareMenu then adds nothing.
        if (f->IsNotApplicable()) {
            m_notApplicable = true;
            SetActive(false, gaAll);
            m_updating = false;
            return;
        }
        if (f->GetEnabled() != enabled) enabledMixed = true;
        // Exact comparison: delays 1.0 and 2.0 make the field show NaN and the length "---".
        if (f->GetDelay() != delay) delayMixed = true;
    }
    m_currentFilter = first;
    // 2 marks a mixed box; the delay controls are active only when every filter is on.
    m_enabledState = enabledMixed ? 2 : enabled ? 1 : 0;
    SetActive(m_enabledState == 1, gaDelay);
    m_delay = delayMixed ? kNaN : delay;
    m_enableBox->SetState(m_enabledState);
    m_delayEdit->SetValue(m_delay);
    m_lengthValue->SetText(std::isnan(m_delay)
                               ? std::string("---")
                               : CalcOptimalValueString(round_to(length, -3, drmHalfAwayFromZero), TrDiagram("м")));
    if (m_toolButton) m_toolButton->SetChecked(m_enabledState == 1);
    if (m_toolDelay) m_toolDelay->SetValue(m_delay);
    m_updating = false;
}

void CLaglineSheet::Apply()
{
    // Keeps Update and DiagramUpdate from reading the filters while they are being written.
    m_applying = true;
    for (CTrace* t : GetSelection()) {
        CLagline* f = FindFilter(t);
        if (!f) continue;
        if (m_enabledChanged) f->SetEnabled(m_enabledState == 1, false);
        // Only flagged changes are written, so switching the box alone keeps delays of 1.0 and 2.0
        // as they were.
        if (m_delayChanged && std::isfinite(m_delay)) f->SetDelay(m_delay);
        f->UpdateFilter();
    }
    m_applying = false;
    // The flags are cleared before Update rereads the filters, so the next Apply writes only new
    // edits.
    ResetParamsFlags();
    Update();
}

void CLaglineSheet::PrepareMenu(CPageMenuItem* menu)
{
    // With no filter applicable the trace's menu gets no submenu.
    if (!menu || m_notApplicable) return;
    CPageMenuItem* sub = menu->AddSubmenu(GetTitle(false));
    sub->imageIndex = 0;
    sub->stretch = true;
    CPageMenuItem* state = sub->AddItem(TrDiagram("Включена"));
    state->autoCheck = true;
    state->checked = m_enabledState == 1;
    state->onClick = [this](CPageMenuItem* i) { OnMenuStateChanged(i); };
}
