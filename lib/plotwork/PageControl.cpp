/*
 * Holds the state of page controls and menu items without widgets. Most setters store a value and
 * then call Refresh; SetGeometry only stores. The User* methods stand for user actions: they store
 * the value and call the matching onClick, onChange, onAccept or onKeyDown callback, and do
 * nothing while the control is disabled. CPageControlSet owns its controls and finds them by name.
 * CPageMenuItem owns a tree of items, each linked to its parent so a radio item can clear its
 * siblings.
 */
#include "PageControl.h"

CPageControl::CPageControl(EPageControlKind kind, std::string name, std::string caption)
    : m_kind(kind), m_name(std::move(name)), m_caption(std::move(caption))
{
}

void CPageControl::SetCaption(const std::string& caption)
{
    m_caption = caption;
    Refresh();
}

void CPageControl::SetHint(const std::string& hint)
{
    m_hint = hint;
    Refresh();
}

void CPageControl::SetEnabled(bool enabled)
{
    m_enabled = enabled;
    Refresh();
}

void CPageControl::SetState(int state)
{
    // States outside 0..2 become 0; SetState(5) stores 0.
    m_state = state < 0 || state > 2 ? 0 : state;
    Refresh();
}

void CPageControl::SetValue(double value)
{
    m_value = value;
    Refresh();
}

void CPageControl::SetText(const std::string& text)
{
    m_text = text;
    Refresh();
}

void CPageControl::SetUnits(const std::string& units)
{
    m_units = units;
    Refresh();
}

void CPageControl::SetLimits(double minimum, double maximum)
{
    m_min = minimum;
    m_max = maximum;
    Refresh();
}

void CPageControl::SetIncrement(double increment)
{
    m_increment = increment;
    Refresh();
}

void CPageControl::SetDisplayExponent(int exponent)
{
    m_exponent = exponent;
    Refresh();
}

void CPageControl::SetDigits(int digits)
{
    m_digits = digits;
    Refresh();
}

void CPageControl::SetAllowStep(bool allow)
{
    m_allowStep = allow;
    Refresh();
}

void CPageControl::SetItems(std::vector<std::string> items)
{
    m_items = std::move(items);
    Refresh();
}

void CPageControl::SetItemIndex(int index)
{
    // An out-of-range index stores -1; with three items, SetItemIndex(3) gives -1.
    m_itemIndex = index >= 0 && index < static_cast<int>(m_items.size()) ? index : -1;
    Refresh();
}

void CPageControl::SetBold(bool bold)
{
    m_bold = bold;
    Refresh();
}

void CPageControl::SetGeometry(int left, int top, int width, int height)
{
    m_left = left;
    m_top = top;
    m_width = width;
    m_height = height;
}

void CPageControl::UserClick()
{
    if (!m_enabled) return;
    // The state toggles before onClick, so the callback sees the new state; a state of 2 becomes
    // 1.
    if (m_kind == pcCheckBox || m_kind == pcButton) m_state = m_state == 1 ? 0 : 1;
    if (onClick) onClick(this);
}

void CPageControl::UserSetValue(double value)
{
    if (!m_enabled) return;
    // No check against m_min or m_max is made, and Refresh is not called.
    m_value = value;
    if (onChange) onChange(this);
}

void CPageControl::UserAccept()
{
    if (!m_enabled) return;
    if (onAccept) onAccept(this);
}

void CPageControl::UserSelectItem(int index)
{
    // An out-of-range index is ignored and no callback fires.
    if (!m_enabled || index < 0 || index >= static_cast<int>(m_items.size())) return;
    m_itemIndex = index;
    if (onClick) onClick(this);
}

void CPageControl::UserSetText(const std::string& text)
{
    // The text is stored with no callback and no Refresh.
    if (m_enabled) m_text = text;
}

void CPageControl::UserKeyDown(int key)
{
    if (!m_enabled) return;
    if (onKeyDown) onKeyDown(this, key);
}

CPageControl* CPageControlSet::Add(EPageControlKind kind, const std::string& name, const std::string& caption)
{
    // Duplicate names are allowed; Find returns the first one added.
    m_controls.push_back(std::make_unique<CPageControl>(kind, name, caption));
    return m_controls.back().get();
}

CPageControl* CPageControlSet::Find(const std::string& name) const
{
    for (const auto& c : m_controls)
        if (c->Name() == name) return c.get();
    return nullptr;
}

CPageMenuItem::CPageMenuItem(EKind k, std::string c) : kind(k), caption(std::move(c)) {}

CPageMenuItem* CPageMenuItem::AddItem(const std::string& c)
{
    m_items.push_back(std::make_unique<CPageMenuItem>(miItem, c));
    // The parent link lets Click reach radio siblings.
    m_items.back()->parent = this;
    return m_items.back().get();
}

CPageMenuItem* CPageMenuItem::AddSubmenu(const std::string& c)
{
    // AddItem builds a plain item with its parent set; only the kind is changed afterwards.
    CPageMenuItem* item = AddItem(c);
    item->kind = miSubmenu;
    return item;
}

CPageMenuItem* CPageMenuItem::AddSeparator()
{
    CPageMenuItem* item = AddItem({});
    item->kind = miSeparator;
    return item;
}

CPageMenuItem* CPageMenuItem::AddEdit(const std::string& c)
{
    CPageMenuItem* item = AddItem(c);
    item->kind = miEdit;
    return item;
}

CPageMenuItem* CPageMenuItem::Find(const std::string& c)
{
    // Depth-first: a match nested under an earlier child wins over a later direct child.
    for (auto& item : m_items) {
        if (item->caption == c) return item.get();
        if (CPageMenuItem* inner = item->Find(c)) return inner;
    }
    return nullptr;
}

void CPageMenuItem::Click()
{
    // Submenus, separators, edits and disabled items ignore clicks.
    if (!enabled || kind != miItem) return;
    if (autoCheck) {
        if (radio) {
            // Every radio sibling, this one included, is cleared before this one is checked; a
            // radio item without a parent just becomes checked.
            if (parent)
                for (auto& sibling : parent->m_items)
                    if (sibling->radio) sibling->checked = false;
            checked = true;
        } else {
            checked = !checked;
        }
    }
    if (onClick) onClick(this);
}

bool CPageMenuItem::AcceptText(const std::string& t)
{
    if (!enabled || kind != miEdit) return false;
    bool accept = true;
    // An old refusal is cleared first; on acceptance it is cleared again, so a reason the handler
    // wrote while still accepting is dropped.
    refusal.clear();
    if (onAcceptText) onAcceptText(this, t, accept);
    if (accept) {
        text = t;
        refusal.clear();
    }
    return accept;
}
