#pragma once
// Controls of property pages, their toolbars and menus as plain objects: the page logic reads and sets
// them, a view (Qt widgets, or a test) mirrors them. A view calls the User* operations when the person
// acts; they change the value and call the page's handler, as the widget's own event would.
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "PlotworkApi.h"

enum EPageControlKind {
    pcCheckBox,
    pcLabel,
    pcSpinEdit,    // a number with units; NaN shows an empty field
    pcEdit,        // a line of text
    pcRadioGroup,  // a titled group of choices; item index -1: none
    pcGroupBox,
    pcButton,      // a toolbar button, checkable
};

class PLOTWORK_API CPageControl {
public:
    using Handler = std::function<void(CPageControl* sender)>;

    CPageControl(EPageControlKind kind, std::string name, std::string caption);

    EPageControlKind Kind() const { return m_kind; }
    const std::string& Name() const { return m_name; }

    // Set by the page (each tells the view).
    void SetCaption(const std::string& caption);
    void SetHint(const std::string& hint);
    void SetEnabled(bool enabled);
    // Check boxes and buttons: 0 unchecked, 1 checked, 2 greyed (mixed).
    void SetState(int state);
    void SetChecked(bool checked) { SetState(checked ? 1 : 0); }
    void SetValue(double value);
    void SetText(const std::string& text);
    void SetUnits(const std::string& units);
    void SetLimits(double minimum, double maximum);
    void SetIncrement(double increment);
    void SetDisplayExponent(int exponent);
    void SetDigits(int digits);
    void SetAllowStep(bool allow);
    void SetItems(std::vector<std::string> items);
    void SetItemIndex(int index);
    void SetBold(bool bold);
    void SetGeometry(int left, int top, int width = 0, int height = 0);
    void SetParentName(const std::string& parent) { m_parent = parent; }
    void SetUnitsShown(bool shown) { m_unitsShown = shown; }

    const std::string& Caption() const { return m_caption; }
    const std::string& Hint() const { return m_hint; }
    bool Enabled() const { return m_enabled; }
    int State() const { return m_state; }
    bool Checked() const { return m_state == 1; }
    double Value() const { return m_value; }
    const std::string& Text() const { return m_text; }
    const std::string& Units() const { return m_units; }
    double Minimum() const { return m_min; }
    double Maximum() const { return m_max; }
    double Increment() const { return m_increment; }
    int DisplayExponent() const { return m_exponent; }
    int Digits() const { return m_digits; }
    bool AllowStep() const { return m_allowStep; }
    const std::vector<std::string>& Items() const { return m_items; }
    int ItemIndex() const { return m_itemIndex; }
    bool Bold() const { return m_bold; }
    int Left() const { return m_left; }
    int Top() const { return m_top; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::string& ParentName() const { return m_parent; }
    bool UnitsShown() const { return m_unitsShown; }

    // The person's actions.
    void UserClick();                   // check box / button: toggles (greyed -> checked), then onClick
    void UserSetValue(double value);    // spin edit: value changes while typing or stepping, then onChange
    void UserAccept();                  // spin edit: Enter or leaving the field, then onAccept
    void UserSelectItem(int index);     // radio group, then onClick
    void UserSetText(const std::string& text);  // edit: the text changes (no handler)
    void UserKeyDown(int key);          // edit: a key, then onKeyDown

    Handler onClick, onChange, onAccept;
    std::function<void(CPageControl* sender, int key)> onKeyDown;
    // The view's hook: called after each change made by the page.
    std::function<void(CPageControl*)> onRefresh;

private:
    void Refresh()
    {
        if (onRefresh) onRefresh(this);
    }

    EPageControlKind m_kind;
    std::string m_name, m_caption, m_hint, m_text, m_units, m_parent;
    bool m_enabled = true;
    int m_state = 0;
    double m_value = 0.0;
    double m_min = -std::numeric_limits<double>::infinity();
    double m_max = std::numeric_limits<double>::infinity();
    double m_increment = 1.0;
    int m_exponent = 0;
    int m_digits = 6;
    bool m_allowStep = true;
    bool m_unitsShown = false;
    std::vector<std::string> m_items;
    int m_itemIndex = -1;
    bool m_bold = false;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0;
};

// A set of controls: a page's frame or a page's toolbar.
class PLOTWORK_API CPageControlSet {
public:
    CPageControlSet() = default;
    CPageControlSet(const CPageControlSet&) = delete;
    CPageControlSet& operator=(const CPageControlSet&) = delete;

    CPageControl* Add(EPageControlKind kind, const std::string& name, const std::string& caption);
    CPageControl* Find(const std::string& name) const;
    const std::vector<std::unique_ptr<CPageControl>>& Controls() const { return m_controls; }

    const std::string& Title() const { return m_title; }
    void SetTitle(const std::string& title) { m_title = title; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void SetSize(int width, int height)
    {
        m_width = width;
        m_height = height;
    }

private:
    std::vector<std::unique_ptr<CPageControl>> m_controls;
    std::string m_title;
    int m_width = 241, m_height = 161;
};

// A menu item, a submenu, a separator or an edit field of a menu.
class PLOTWORK_API CPageMenuItem {
public:
    enum EKind { miItem, miSubmenu, miSeparator, miEdit };
    using Handler = std::function<void(CPageMenuItem* sender)>;
    // accept: false keeps the field open with the text refused.
    using TextHandler = std::function<void(CPageMenuItem* sender, const std::string& text, bool& accept)>;

    explicit CPageMenuItem(EKind kind = miSubmenu, std::string caption = {});

    CPageMenuItem* AddItem(const std::string& caption);
    CPageMenuItem* AddSubmenu(const std::string& caption);
    CPageMenuItem* AddSeparator();
    CPageMenuItem* AddEdit(const std::string& caption);
    const std::vector<std::unique_ptr<CPageMenuItem>>& Items() const { return m_items; }
    // The first item (at any depth) with that caption; null when none.
    CPageMenuItem* Find(const std::string& caption);

    // The person clicks: an auto-check item toggles (a radio item becomes checked, its group unchecked),
    // then onClick.
    void Click();
    // The person confirms an edit field's text: onAcceptText decides; true when it was accepted. A handler
    // that refuses puts the reason (the values it takes) into `refusal`, which the field then shows.
    bool AcceptText(const std::string& text);

    EKind kind;
    std::string caption;
    bool enabled = true;
    bool checked = false;
    bool autoCheck = false;
    bool radio = false;
    int tag = 0;
    int imageIndex = -1;
    bool stretch = false;
    std::string text;   // edit field
    int editWidth = 0;  // edit field, in characters
    std::string refusal;  // edit field: why its last text was refused; empty after an accepted one
    Handler onClick;
    TextHandler onAcceptText;
    CPageMenuItem* parent = nullptr;

private:
    std::vector<std::unique_ptr<CPageMenuItem>> m_items;
};
