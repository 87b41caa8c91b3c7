/*
 * Keeps a plug-in's property panel as a list of control records (edit, combo box, check box,
 * button, empty), with values, layout, enablement and an optional menu item for each. Program-side
 * Add and Set methods change the records and call Changed, which calls the listener unless a batch
 * is open. User-side methods check a control's kind and enablement, update its record and then go
 * through InternalOnChange and InternalOnValidate to the active controllers. CreateToolWin makes
 * the hosted tool window and its view. The destructor destroys the menu items and the tool window
 * through the same environment.
 */
#include "PropertyToolWindow.h"

#include <XmlHelpers.h>

#include <cmath>

#include "Environment.h"
#include "ToolWinController.h"

CPropertyToolWindow::CPropertyToolWindow() = default;

CPropertyToolWindow::~CPropertyToolWindow()
{
    // The listener is cleared first, so a Changed call during teardown reaches no one.
    m_listener = nullptr;
    // Falls back to the global environment when CreateToolWin never stored one.
    IEnvironmentInterface* env = m_environment ? m_environment : GetEnvironment();
    if (!env) return;
    // Every item made by SetMenuItem is kept in m_menuItems and destroyed here, including one
    // later replaced on its control.
    for (IMenuItem* item : m_menuItems) env->DestroyMenuItem(item);
    // The view goes with the host window that owns it.
    if (m_toolWin) env->DestroyToolWindow(m_toolWin);
}

int CPropertyToolWindow::CreateToolWin(QWidget* parent, const std::string& windowName, const std::string& dock,
                                       const std::string& caption, int row, IEnvironmentInterface* environment)
{
    m_environment = environment ? environment : GetEnvironment();
    // The window name is kept even when no environment is found and creation fails.
    m_windowName = windowName;
    if (!m_environment) return SVA_ERROR;
    (void)row;  // hosts here keep one column of docks per side; the row only orders them
    IToolWindow* w = nullptr;
    const int r = m_environment->CreateToolWindow(&w, parent, dock.c_str(), caption.c_str(), 0, true, "");
    // A success code with no window is still a failure and is reported as SVA_ERROR; any other
    // failure code is passed on.
    if (r != SVA_OK || !w) return r != SVA_OK ? r : SVA_ERROR;
    m_toolWin = w;
    // A view is made and set as content only when the tool window has a widget.
    if (w->GetWidget()) {
        m_view = CreatePropertyToolWindowView(this);
        w->SetContent(m_view);
    }
    return SVA_OK;
}

int CPropertyToolWindow::Add(SPropControl c)
{
    m_controls.push_back(std::move(c));
    Changed();
    // The result is the new control's index: the third control added gets 2. Controls are only
    // appended, so indices stay stable.
    return GetControlCount() - 1;
}

int CPropertyToolWindow::AddEdit(const std::string& name, double value, const std::string& labelName,
                                 const std::string& caption, const std::string& hint)
{
    SPropControl c;
    c.kind = pckEdit;
    c.name = name;
    c.value = value;
    c.labelName = labelName;
    c.caption = caption;
    c.hint = hint;
    return Add(std::move(c));
}

int CPropertyToolWindow::AddComboBox(const std::string& name, const std::string& hint, const std::string& caption,
                                     const std::string& labelName)
{
    SPropControl c;
    c.kind = pckComboBox;
    c.name = name;
    c.hint = hint;
    c.caption = caption;
    c.labelName = labelName;
    return Add(std::move(c));
}

int CPropertyToolWindow::AddCheckBox(const std::string& name, const std::string& caption)
{
    SPropControl c;
    c.kind = pckCheckBox;
    c.name = name;
    c.caption = caption;
    return Add(std::move(c));
}

int CPropertyToolWindow::AddButton(const std::string& name, const std::string& caption, int)
{
    SPropControl c;
    c.kind = pckButton;
    c.name = name;
    c.caption = caption;
    return Add(std::move(c));
}

int CPropertyToolWindow::AddEmptyControl()
{
    SPropControl c;
    c.kind = pckEmpty;
    c.height = 0;
    return Add(std::move(c));
}

int CPropertyToolWindow::FindControl(const std::string& name) const
{
    // An empty name never matches, so unnamed controls such as empty ones cannot be found by name.
    // With duplicate names, the first one wins.
    if (name.empty()) return -1;
    for (int i = 0; i < GetControlCount(); ++i)
        if (Control(i).name == name) return i;
    return -1;
}

void CPropertyToolWindow::SetControlPos(int i, int top, int left, int right, bool labelLeft, bool stretch,
                                        bool alignRight)
{
    if (i < 0 || i >= GetControlCount()) return;
    SPropControl& c = Control(i);
    c.top = top;
    c.left = left;
    c.right = right;
    c.labelLeft = labelLeft;
    // Stretching derives the width from the client width: 200 wide with margins 10 and 5 gives
    // 185. Without stretch the width is left as it was.
    if (stretch) c.width = m_clientWidth - left - right;
    // alignRight can only switch right anchoring on; false keeps an earlier setting.
    c.anchorRight = alignRight || c.anchorRight;
    Changed();
}

void CPropertyToolWindow::SetValue(const std::string& name, double value)
{
    const int i = FindControl(name);
    if (i < 0) return;
    SPropControl& c = Control(i);
    switch (c.kind) {
    case pckCheckBox:
        // A check box stores any nonzero value as checked, with value 1, and mirrors the state to
        // its menu item.
        c.checked = value != 0;
        c.value = c.checked ? 1 : 0;
        if (c.menuItem) c.menuItem->SetChecked(c.checked);
        break;
    case pckComboBox:
        // The selection is set only for a finite index inside the item list. With 3 items, 1.7
        // selects 1, while 3 or NaN gives -1. The raw value is stored either way.
        c.selected = std::isfinite(value) && value >= 0 && value < static_cast<double>(c.items.size())
                         ? static_cast<int>(value)
                         : -1;
        c.value = value;
        break;
    default: c.value = value; break;
    }
    Changed();
}

double CPropertyToolWindow::GetValue(const std::string& name) const
{
    const int i = FindControl(name);
    if (i < 0) return 0;
    const SPropControl& c = Control(i);
    // Check boxes read back 0 or 1 and combo boxes their selected index, not the stored value:
    // after SetValue(2.5) on a one-item combo, GetValue gives -1.
    if (c.kind == pckCheckBox) return c.checked ? 1 : 0;
    if (c.kind == pckComboBox) return c.selected;
    return c.value;
}

void CPropertyToolWindow::SetIncrement(int i, double step)
{
    // The negated test also rejects NaN as well as zero and negative steps.
    if (i < 0 || i >= GetControlCount() || !(step > 0)) return;
    Control(i).increment = step;
    Changed();
}

void CPropertyToolWindow::SetPercent(int i, bool percent)
{
    if (i < 0 || i >= GetControlCount()) return;
    Control(i).percent = percent;
    Changed();
}

void CPropertyToolWindow::EnableControl(int i, bool enable)
{
    if (i < 0 || i >= GetControlCount()) return;
    SPropControl& c = Control(i);
    // An unchanged state skips the menu update and the change notice.
    if (c.enabled == enable) return;
    c.enabled = enable;
    if (c.menuItem) c.menuItem->SetEnabled(enable);
    Changed();
}

IMenuItem* CPropertyToolWindow::SetMenuItem(int i, const std::string& path)
{
    if (i < 0 || i >= GetControlCount() || path.empty()) return nullptr;
    IEnvironmentInterface* env = m_environment ? m_environment : GetEnvironment();
    if (!env) return nullptr;
    IMenuItem* item = env->CreateMenuItem(nullptr, path.c_str(), true);
    if (!item) return nullptr;
    // Recorded for the destructor; the control's record holds the same pointer but does not own
    // it.
    m_menuItems.push_back(item);
    SPropControl& c = Control(i);
    c.menuItem = item;
    // The new item starts from the control's current enablement and check state.
    item->SetEnabled(c.enabled);
    item->SetChecked(c.checked);
    if (!c.shortCut.empty()) item->SetShortCut(c.shortCut);
    // A checkable item has switched its own mark before it calls: the mark is the state asked for. One the
    // check box could not take (disabled meanwhile) shows the check box's state again.
    item->SetOnClick([this, i](IMenuItem* it) {
        UserCheck(i, it->GetChecked());
        if (HasControl(i) && it->GetChecked() != Control(i).checked) it->SetChecked(Control(i).checked);
    });
    return item;
}

IMenuItem* CPropertyToolWindow::GetMenuItem(int i) const
{
    return i >= 0 && i < GetControlCount() ? Control(i).menuItem : nullptr;
}

void CPropertyToolWindow::SetStatusText(const std::string& text)
{
    // An identical text fires no change notice.
    if (text == m_status) return;
    m_status = text;
    Changed();
}

void CPropertyToolWindow::SetClientHeight(int h)
{
    m_clientHeight = h;
    Changed();
}

void CPropertyToolWindow::UserEdit(int i, double value)
{
    // Disabled controls ignore user input. The value is stored before the controllers are told, so
    // ControlChanged already sees it; validation waits for UserConfirm.
    if (!HasControl(i) || !Control(i).enabled) return;
    Control(i).value = value;
    InternalOnChange(i);
}

void CPropertyToolWindow::UserConfirm(int i)
{
    if (!HasControl(i) || !Control(i).enabled) return;
    InternalOnValidate(i);
}

void CPropertyToolWindow::UserLimited(int i, const std::string& notice)
{
    // Only edits report limits, and this runs even while the control is disabled.
    if (!HasControl(i) || Control(i).kind != pckEdit) return;
    InternalOnLimited(i, notice);
}

void CPropertyToolWindow::InternalOnLimited(int, const std::string& notice)
{
    SetStatusText(notice);
}

void CPropertyToolWindow::UserCheck(int i, bool checked)
{
    // A click both changes and validates; the menu item is kept in step before the controllers
    // hear of it.
    if (!HasControl(i) || Control(i).kind != pckCheckBox || !Control(i).enabled) return;
    SPropControl& c = Control(i);
    c.checked = checked;
    c.value = checked ? 1 : 0;
    if (c.menuItem) c.menuItem->SetChecked(checked);
    InternalOnChange(i);
    InternalOnValidate(i);
}

void CPropertyToolWindow::UserSelect(int i, int item)
{
    if (!HasControl(i) || Control(i).kind != pckComboBox || !Control(i).enabled) return;
    SPropControl& c = Control(i);
    // An index outside the item list clears the selection to -1.
    c.selected = item >= 0 && item < static_cast<int>(c.items.size()) ? item : -1;
    InternalOnChange(i);
    InternalOnValidate(i);
}

void CPropertyToolWindow::UserComboValue(int i, double value)
{
    // Only editable combo boxes take a typed value, not drop-down lists. The selection is cleared,
    // so GetValue then gives -1 while value and text hold the number.
    if (!HasControl(i) || Control(i).kind != pckComboBox || Control(i).dropDownList || !Control(i).enabled) return;
    SPropControl& c = Control(i);
    c.selected = -1;
    c.value = value;
    c.text = DoubleToText(value);
    InternalOnComboValue(i, value);
    InternalOnChange(i);
    InternalOnValidate(i);
}

void CPropertyToolWindow::UserSetIncrement(int i, double step)
{
    // Rejects the same steps as SetIncrement, and stores the step before the controllers are told.
    if (!HasControl(i) || !(step > 0)) return;
    InternalOnSetIncrement(i, step);
}

void CPropertyToolWindow::InternalOnChange(int sender)
{
    // The controller count is read again on each pass, and inactive controllers are skipped.
    for (int k = 0; k < GetControllerCount(this); ++k) {
        CToolWinController* c = GetController(this, k);
        if (c && IsActiveController(c)) c->ControlChanged(sender);
    }
    Changed();
}

void CPropertyToolWindow::InternalOnValidate(int sender)
{
    // Active controllers are gathered first, so a Validate that changes the controller list or
    // activity does not change who is validated this time.
    std::vector<CToolWinController*> active;
    for (int k = 0; k < GetControllerCount(this); ++k) {
        CToolWinController* c = GetController(this, k);
        if (c && IsActiveController(c)) active.push_back(c);
    }
    for (CToolWinController* c : active) c->Validate(sender);
}

void CPropertyToolWindow::InternalOnSetIncrement(int i, double step)
{
    SetIncrement(i, step);
    for (int k = 0; k < GetControllerCount(this); ++k) {
        CToolWinController* c = GetController(this, k);
        if (c && IsActiveController(c)) c->SetControlIncrement(i, step);
    }
}

void CPropertyToolWindow::InternalOnSetPercent(int i, bool percent)
{
    SetPercent(i, percent);
    for (int k = 0; k < GetControllerCount(this); ++k) {
        CToolWinController* c = GetController(this, k);
        if (c && IsActiveController(c)) c->SetControlPercent(i, percent);
    }
}

void CPropertyToolWindow::OnUpdate(CToolWinController* controller)
{
    // Only an active controller's status is shown; Changed fires even when the status text is
    // unchanged.
    if (controller && IsActiveController(controller)) SetStatusText(controller->GetStatusString());
    Changed();
}

void CPropertyToolWindow::Changed()
{
    // Inside a batch the listener is not called; m_batchChanged only records that something
    // changed.
    if (m_batchDepth > 0) {
        m_batchChanged = true;
        return;
    }
    if (m_listener) m_listener();
}
