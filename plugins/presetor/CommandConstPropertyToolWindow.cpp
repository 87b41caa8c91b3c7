/*
 * Builds one control record per element node and keeps it beside the framework control at the same
 * index; each CreateControls call adds exactly one of each, so index i means the same element in
 * m_records and in Control(i). GetControlValue and SetControlValue move values between the
 * controls and the controller, converting between the shown units and the element's base units
 * with m_impedance. OnUpdate pulls every value, increment, percent and read-only flag from the one
 * active controller, then SetAllControlsEnabled runs ControlServes on each control. Edit values
 * that match an event refill a target edit's value list, and a lock timer keeps a used check box
 * disabled until it fires.
 */
#include "CommandConstPropertyToolWindow.h"

#include <cmath>

#include <QCoreApplication>
#include <QTimer>

#include <Catalogue.h>
#include <Environment.h>
#include <SvTexts.h>
#include <ToolWinController.h>
#include <UnitConvert.h>
#include <XmlHelpers.h>

#include "Presetor.h"

#include "PresetorElements.h"

namespace {

// Repeated separators give empty pieces, which flush skips, and a piece is kept only if
// StrToDouble gives a finite number: "1;;2 5" gives {1, 2, 5}. A comma always separates, so "0,5"
// gives {0, 5}.
std::vector<double> ParseValueList(const std::string& text)
{
    // "1 2 5", "1;2;5" or "1,2,5"; anything that is not a number is skipped.
    std::vector<double> out;
    std::string cur;
    auto flush = [&] {
        if (cur.empty()) return;
        const double v = StrToDouble(cur);
        if (std::isfinite(v)) out.push_back(v);
        cur.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == ';' || c == ',' || c == '\t')
            flush();
        else
            cur += c;
    }
    // Picks up the last piece, which has no separator after it.
    flush();
    return out;
}

std::string Num(double v)
{
    return DoubleToText(v);
}

}  // namespace

TCommandConstPropertyToolWindow::TCommandConstPropertyToolWindow() = default;

TCommandConstPropertyToolWindow::~TCommandConstPropertyToolWindow()
{
    // Each record owns its timer, if it has one; deleting it here also ends the timeout connection
    // that captures this.
    for (SControl& r : m_records) delete r.lockTimer;
}

void TCommandConstPropertyToolWindow::CreateControls(pugi::xml_node node)
{
    using presetor::TruncToInt32;
    SControl r;
    const std::string hotkey = GetNodeStringValue(node, "@hotkey", "");
    const std::string caption = TrSarvena(GetNodeStringValue(node, "@caption", ""));
    const int width = TruncToInt32(GetNodeDoubleValue(node, "@width", 0));
    const bool edit = GetNodeBoolValue(node, "@edit", true);
    const std::string type = GetNodeStringValue(node, "@type", "");
    const std::string style = GetNodeStringValue(node, "@style", "edit");
    r.onValue = GetNodeDoubleValue(node, "@onvalue", 0);
    r.offValue = GetNodeDoubleValue(node, "@offvalue", 0);
    const std::string hintRaw = GetNodeStringValue(node, "@hint", "");
    const std::string hint = hintRaw.empty() ? std::string() : TrSarvena(hintRaw);
    const std::string menuRaw = GetNodeStringValue(node, "@menuitem", "");
    const std::string menu = menuRaw.empty() ? std::string() : TrSarvena(menuRaw);
    const bool allowStep = GetNodeBoolValue(node, "@allowstepchange", true);
    r.block = GetNodeBoolValue(node, "@block", false);
    const std::string unitsRaw = GetNodeStringValue(node, "@units", "");
    const std::string units = unitsRaw.empty() ? std::string() : TrSarvena(unitsRaw);
    const std::string baseRaw = GetNodeStringValue(node, "@base_units", "");
    r.baseUnits = baseRaw.empty() ? std::string() : TrSarvena(baseRaw);
    const std::string values = GetNodeStringValue(node, "@values", "");
    // The exponent is clamped to [-30, 30], so the pow(10, fsm) step below stays within range.
    const int fsm = std::clamp(TruncToInt32(GetNodeDoubleValue(node, "@fsm", 0)), -30, 30);
    // The step is @step, else @increment, else a default of 1 without units or 10^fsm with units
    // (fsm 3 gives 1000). A NaN fails every step >= 0 test and so falls through to the default.
    double step = GetNodeDoubleValue(node, "@step", -1);
    if (!(step >= 0)) step = GetNodeDoubleValue(node, "@increment", -1);
    if (!(step >= 0) || !std::isfinite(step)) step = units.empty() ? 1.0 : std::pow(10.0, fsm);
    r.master = TruncToInt32(GetNodeDoubleValue(node, "@master", -1));
    r.masterValue = TruncToInt32(GetNodeDoubleValue(node, "@mastervalue", -1));
    r.inverseMaster = GetNodeBoolValue(node, "@invmaster", false);
    const int accuracy = std::clamp(TruncToInt32(GetNodeDoubleValue(node, "@accuracy", -12)), -30, 30);
    const int lockTime = GetNodeIntValue(node, "@locktime", 0);
    const double value = GetNodeDoubleValue(node, "@value", 0);
    const double minimum = GetNodeDoubleValue(node, "@min", 0);
    const double maximum = GetNodeDoubleValue(node, "@max", 0);

    // m_counter only advances for edit elements, so the names stay unique among created widgets;
    // non-edit records take an empty control and no name.
    const std::string n = std::to_string(m_counter);
    int index = -1;
    if (edit) {
        if (type == "checkbox") {
            r.kind = pckCheckBox;
            index = AddCheckBox("pChbx" + n, caption);
            SPropControl& c = Control(index);
            c.hint = hint;
            c.shortCut = hotkey;
            // Controls start disabled; SetAllControlsEnabled enables them once a controller
            // refresh allows it.
            c.enabled = false;
            if (!menu.empty()) {
                IMenuItem* item = SetMenuItem(index, menu);
                if (item && !caption.empty()) item->SetCaption(caption);
            }
        } else if (type == "combobox") {
            r.kind = pckComboBox;
            index = AddComboBox("pCmbx" + n, hint, caption, "pCBLbl" + n);
            SPropControl& c = Control(index);
            c.width = width;
            c.anchorRight = true;
            c.enabled = false;
            for (pugi::xml_node item : node.children("item")) {
                const std::string text = GetNodeStringValue(item, "@text", "");
                c.items.push_back(text.empty() ? text : TrSarvena(text));
                r.itemValues.push_back(GetNodeDoubleValue(item, "@value", 0));
            }
            // Style "list" is a fixed drop-down list; any other style is an editable box that
            // starts showing @value as text.
            c.dropDownList = style == "list";
            if (!c.dropDownList) c.text = Num(value);
        } else if (type == "button") {
            r.kind = pckButton;
            index = AddButton("pBut" + n, caption, -1);
            SPropControl& c = Control(index);
            c.width = width;
            c.hint = hint;
        } else {
            r.kind = pckEdit;
            index = AddEdit("pEdt" + n, 0, "pELbl" + n, caption, hint);
            SPropControl& c = Control(index);
            c.stepChange = allowStep;
            c.width = width;
            c.anchorRight = true;
            c.increment = step;
            c.minimum = minimum;
            c.maximum = maximum;
            c.accuracy = accuracy;
            c.enabled = false;
            if (!units.empty()) {
                c.unitsShown = true;
                c.units = units;
                c.unitExponent = fsm;
                // Base units equal to the shown units are cleared, so reads and writes skip
                // PlainConvert.
                if (r.baseUnits == units) r.baseUnits.clear();
            }
            if (!values.empty()) c.valueList = ParseValueList(values);
            // A label is an edit that the user cannot change or step.
            if (type == "label") {
                c.stepChange = false;
                c.readOnly = true;
                c.enabled = false;
            }
        }
        ++m_counter;
    } else {
        // With edit off, the element has no widget, and its value lives only in storedValue.
        index = AddEmptyControl();
        r.storedValue = value;
    }
    for (pugi::xml_node e : node.children("event")) {
        CControlEvent ev;
        ev.array = GetNodeStringValue(e, "@array", "");
        ev.index = TruncToInt32(GetNodeDoubleValue(e, "@index", 0));
        ev.value = GetNodeDoubleValue(e, "@value", 0);
        r.events.push_back(ev);
    }
    // Without a running application no timer is made, yet lockTimeMs is still set. A validated
    // check box then stays locked until OnLockTimer is called directly.
    if (lockTime > 0) {
        r.lockTimeMs = lockTime;
        if (QCoreApplication::instance()) {
            r.lockTimer = new QTimer();
            r.lockTimer->setSingleShot(true);
            r.lockTimer->setInterval(lockTime);
            // The lambda captures the control's index; the timer lives no longer than the window,
            // because the destructor deletes it.
            QObject::connect(r.lockTimer, &QTimer::timeout, [this, index] { OnLockTimer(index); });
        }
    }
    (void)index;
    r.blocked = false;
    m_records.push_back(std::move(r));
    // The layout is redone after every added control.
    Arrange();
}

std::string TCommandConstPropertyToolWindow::CurrentUnits(int i) const
{
    return HasControl(i) ? Control(i).units : std::string();
}

// Stacks the non-empty controls, adding a one-unit gap before each and its height after it; empty
// controls take no space. Two edits of height 20 get tops 1 and 22, and the client height becomes
// 42.
void TCommandConstPropertyToolWindow::Arrange()
{
    int y = 0;
    for (int i = 0; i < GetControlCount(); ++i) {
        SPropControl& c = Control(i);
        const bool exists = c.kind != pckEmpty;
        if (exists) y += 1;
        if (c.kind == pckCheckBox) {
            // A check box spans the client width less 4 and starts 2 in from the left.
            c.width = GetClientWidth() - 4;
            c.labelLeft = true;
            c.left = GetClientWidth() - c.width - 2;
            c.top = y;
        } else if (c.kind == pckComboBox || c.kind == pckEdit) {
            SetControlPos(i, y, 2, 2, true, true, false);
        } else if (c.kind == pckButton) {
            SetControlPos(i, y, 2, 2, true, true, true);
        }
        if (exists) y += c.height;
    }
    SetClientHeight(y);
}

// Out of range gives 0, and a control without a widget gives storedValue. An edit converts its
// shown value back to base units. A combo box with no valid selection gives onValue, which holds a
// typed or set value that matches none of its items. A button reads 1 only while
// InternalOnValidate has it marked as pressed.
double TCommandConstPropertyToolWindow::GetControlValue(int i)
{
    if (i < 0 || i >= ControlRecordCount()) return 0;
    const SControl& r = m_records[static_cast<std::size_t>(i)];
    if (!HasControl(i)) return r.storedValue;
    const SPropControl& c = Control(i);
    switch (c.kind) {
    case pckEdit: {
        double v = c.value;
        if (!r.baseUnits.empty() && r.baseUnits != c.units) v = PlainConvert(c.units, r.baseUnits, v, m_impedance);
        return v;
    }
    case pckCheckBox: return c.checked ? r.onValue : r.offValue;
    case pckComboBox:
        if (c.selected < 0 || c.selected >= static_cast<int>(r.itemValues.size())) return r.onValue;
        return r.itemValues[static_cast<std::size_t>(c.selected)];
    default: return m_pressedButton >= 0 ? 1 : 0;
    }
}

void TCommandConstPropertyToolWindow::SetControlValue(int i, double value, bool validated, int sender)
{
    if (i < 0 || i >= ControlRecordCount()) return;
    SControl& r = m_records[static_cast<std::size_t>(i)];
    if (!HasControl(i)) {
        r.storedValue = value;
        return;
    }
    SPropControl& c = Control(i);
    switch (c.kind) {
    case pckEdit: {
        // Skipping the control that reported the value keeps it from being overwritten while it is
        // being edited.
        if (sender == i) return;
        // An unvalidated value is coloured as unconfirmed.
        c.color = validated ? kPropColorWindow : kPropColorUnconfirmed;
        double shown = value;
        if (!r.baseUnits.empty() && r.baseUnits != c.units) shown = PlainConvert(r.baseUnits, c.units, value, m_impedance);
        SetValue(c.name, shown);
        // The lists that hang on this value follow it from wherever it came (the profile or the device at
        // start, a refusal's restored value), not only from the user's typing.
        CheckEvents(i);
        break;
    }
    case pckCheckBox: {
        if (sender == i) return;
        // The box is checked only for the exact on value. With @block set, a value that is neither
        // on nor off (2 with on 1 and off 0) blocks the control and disables it.
        SetValue(c.name, value == r.onValue ? 1 : 0);
        if (r.block && value != r.onValue && value != r.offValue) {
            r.blocked = true;
            EnableControl(i, false);
        } else {
            r.blocked = false;
        }
        break;
    }
    case pckComboBox: {
        if (sender == i) return;
        c.color = validated ? kPropColorWindow : kPropColorUnconfirmed;
        // Only an exact match selects an item. With no match, a blocking box is disabled;
        // otherwise the selection is cleared and the value is kept in onValue and shown as text.
        int found = -1;
        for (std::size_t k = 0; k < r.itemValues.size(); ++k)
            if (r.itemValues[k] == value) {
                found = static_cast<int>(k);
                break;
            }
        if (found >= 0) {
            r.blocked = false;
            if (c.selected != found) c.selected = found;
        } else if (r.block) {
            r.blocked = true;
            EnableControl(i, false);
        } else {
            c.selected = -1;
            r.onValue = value;
            c.text = Num(value);  // an editable box shows the value that is none of its items
        }
        Changed();
        break;
    }
    // A button or empty control only stores the value.
    default: r.storedValue = value; break;
    }
}

void TCommandConstPropertyToolWindow::InternalOnComboValue(int i, double value)
{
    if (i < 0 || i >= ControlRecordCount() || !HasControl(i)) return;
    SControl& r = m_records[static_cast<std::size_t>(i)];
    SPropControl& c = Control(i);
    // A typed value that is an item's selects the item; any other is the box's value of its own.
    for (std::size_t k = 0; k < r.itemValues.size(); ++k)
        if (r.itemValues[k] == value) {
            c.selected = static_cast<int>(k);
            return;
        }
    // Kept in onValue, which GetControlValue returns while no item is selected.
    r.onValue = value;
}

void TCommandConstPropertyToolWindow::SetControlReadOnly(int i, bool readOnly)
{
    if (i >= 0 && i < ControlRecordCount()) m_records[static_cast<std::size_t>(i)].readOnly = readOnly;
}

// Only lockTimeMs > 0 with a running lock counts as locked. A master index out of range means the
// control has no master, so only the other conditions decide.
bool TCommandConstPropertyToolWindow::ControlServes(int i)
{
    const SControl& r = m_records[static_cast<std::size_t>(i)];
    const bool locked = r.lockTimeMs > 0 && r.lockRunning;
    if (!m_bControllerActive || r.readOnly || !m_bReady || r.blocked || locked) return false;
    if (r.master < 0 || r.master >= ControlRecordCount()) return true;
    const double m = GetControlValue(r.master);
    const SControl& mr = m_records[static_cast<std::size_t>(r.master)];
    // A master value >= 0 compares the master's value with that number, and inverseMaster turns
    // the test around.
    if (r.masterValue >= 0) return r.inverseMaster ? m != r.masterValue : m == r.masterValue;
    // Inverse: the control serves while the master is off (a check box's off value).
    return r.inverseMaster ? m == mr.offValue : m == mr.onValue;
}

void TCommandConstPropertyToolWindow::SetAllControlsEnabled(bool enable)
{
    const CChangeBatch batch(*this);
    m_bControllerActive = enable;
    // The loop is bounded by both counts, so a record without a framework control, or the reverse,
    // is skipped.
    for (int i = 0; i < ControlRecordCount() && i < GetControlCount(); ++i)
        if (HasControl(i)) EnableControl(i, ControlServes(i));
}

void TCommandConstPropertyToolWindow::OnUpdate(CToolWinController* controller)
{
    const CChangeBatch batch(*this);
    int count = 0;
    // The status text decides readiness until an active controller replaces it below.
    m_bReady = GetStatusText().empty();
    for (int k = 0; k < GetControllerCount(this); ++k) {
        CToolWinController* c = GetController(this, k);
        // Only the refreshing controller counts, and only while it is active, so count reaches 1
        // only in that case.
        if (c != controller || !IsActiveController(c)) continue;
        ++count;
        // The status first: the enable rules read it. A notice of the module (a corrected value) is shown
        // but keeps the controls enabled.
        SetStatusText(c->GetStatusString());
        auto* module = dynamic_cast<TPresetor*>(c);
        // A TPresetor decides by StatusBlocks, so a notice it shows does not disable the controls;
        // any other controller is ready only with an empty status.
        m_bReady = module ? !module->StatusBlocks() : GetStatusText().empty();
        const bool validated = c->IsValidated();
        for (int i = 0; i < GetControlCount(); ++i) {
            // Sender -1 lets every control take the value, including the one the user is editing.
            SetControlValue(i, c->GetControlValue(i), validated, -1);
            const double step = c->GetControlIncrement(i);
            // Only a positive increment from the controller replaces the step.
            if (step > 0) SetIncrement(i, step);
            SetPercent(i, c->GetControlPercent(i));
            SetControlReadOnly(i, c->GetControlReadOnly(i));
        }
    }
    SetAllControlsEnabled(count == 1);
    Changed();
}

void TCommandConstPropertyToolWindow::InternalOnChange(int sender)
{
    const CChangeBatch batch(*this);
    // Event lists are refreshed before the base handler passes the change on.
    CheckEvents(sender);
    CPropertyToolWindow::InternalOnChange(sender);
}

void TCommandConstPropertyToolWindow::CheckEvents(int sender)
{
    // Only edits fire events, each fires on an exact value match, and only an edit can be a
    // target.
    if (sender < 0 || sender >= ControlRecordCount() || !HasControl(sender) || Control(sender).kind != pckEdit) return;
    const double v = Control(sender).value;
    const CChangeBatch batch(*this);
    for (const CControlEvent& ev : m_records[static_cast<std::size_t>(sender)].events) {
        if (ev.value != v) continue;
        if (ev.index >= 0 && ev.index < GetControlCount() && HasControl(ev.index) && Control(ev.index).kind == pckEdit) {
            Control(ev.index).valueList = ParseValueList(ev.array);
            Changed();
        }
    }
}

void TCommandConstPropertyToolWindow::InternalOnValidate(int sender)
{
    // The pressed button is marked only while the base validation runs, so GetControlValue reads
    // it as 1 just then.
    m_pressedButton = HasControl(sender) && Control(sender).kind == pckButton ? sender : -1;
    CPropertyToolWindow::InternalOnValidate(sender);
    m_pressedButton = -1;
    if (sender < 0 || sender >= ControlRecordCount()) return;
    SControl& r = m_records[static_cast<std::size_t>(sender)];
    // Only a check box that is still enabled starts a lock; it is disabled until OnLockTimer runs.
    if (r.lockTimeMs > 0 && r.kind == pckCheckBox && IsControlEnabled(sender)) {
        r.lockRunning = true;
        EnableControl(sender, false);
        if (r.lockTimer) r.lockTimer->start();
    }
}

void TCommandConstPropertyToolWindow::InternalOnLimited(int i, const std::string& notice)
{
    // The status line is the controller's: the notice goes to it, so that its next refresh keeps it.
    bool told = false;
    for (int k = 0; k < GetControllerCount(this); ++k) {
        CToolWinController* c = GetController(this, k);
        if (!IsActiveController(c)) continue;
        if (auto* module = dynamic_cast<TPresetor*>(c)) {
            module->SetNotice(notice);
            told = true;
        }
    }
    // Without an active TPresetor, the base class shows the notice.
    if (!told) CPropertyToolWindow::InternalOnLimited(i, notice);
}

void TCommandConstPropertyToolWindow::OnLockTimer(int i)
{
    if (i < 0 || i >= ControlRecordCount()) return;
    SControl& r = m_records[static_cast<std::size_t>(i)];
    r.lockRunning = false;
    // Stopping also covers a direct call made while the timer is still pending.
    if (r.lockTimer) r.lockTimer->stop();
    // What changed while it ran (the master, the device's status, the module's gate) still counts.
    if (HasControl(i)) EnableControl(i, ControlServes(i));
}
