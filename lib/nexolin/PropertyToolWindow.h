#pragma once
// A property tool window: a docked host window (the environment's CreateToolWindow) holding named,
// labelled controls in rows, a status line and check items in the host's menus. The controls live here as
// plain records that tests reach without widgets; in a host with windows a thin Qt view shows them and
// hands the user's input back through the User* operations, which run the same paths as in tests.
// GUI thread only.
#include <functional>
#include <string>
#include <vector>

#include "NexolinTypes.h"

class IEnvironmentInterface;
class IMenuItem;
class IToolWindow;
class QWidget;
class CToolWinController;

enum EPropControlKind : int { pckEmpty, pckEdit, pckCheckBox, pckComboBox, pckButton };

// Edit colours (0xBBGGRR as the system writes them).
constexpr unsigned kPropColorWindow = 0xFFFFFF;
constexpr unsigned kPropColorUnconfirmed = 0x99FFFF;

struct SPropControl {
    EPropControlKind kind = pckEmpty;
    std::string name;       // "pEdt0"; empty for an empty place
    std::string labelName;  // "pELbl0"; empty without label
    std::string caption;
    std::string hint;
    // Layout: row top (pixels), margins, label on the left, width (0: the window's), right anchoring.
    int top = 0;
    int left = 2;
    int right = 2;
    int width = 0;
    int height = 22;
    bool labelLeft = true;
    bool anchorRight = false;
    bool enabled = true;
    // Edit.
    double value = 0;
    double increment = 1;
    bool percent = false;
    bool stepChange = true;
    bool readOnly = false;
    bool unitsShown = false;
    std::string units;
    int unitExponent = 0;
    double minimum = 0;
    double maximum = 0;  // minimum == maximum: no limits
    int accuracy = -12;
    std::vector<double> valueList;
    unsigned color = kPropColorWindow;
    // Check box (its value is 1 or 0) and its menu item.
    bool checked = false;
    IMenuItem* menuItem = nullptr;
    std::string shortCut;
    // Combo box.
    std::vector<std::string> items;
    int selected = -1;
    bool dropDownList = false;
    std::string text;
};

class NEXOLIN_API CPropertyToolWindow {
public:
    CPropertyToolWindow();
    virtual ~CPropertyToolWindow();
    CPropertyToolWindow(const CPropertyToolWindow&) = delete;
    CPropertyToolWindow& operator=(const CPropertyToolWindow&) = delete;

    // Makes the host window (through the environment's CreateToolWindow); 0 or the host's error code.
    // With a host that shows windows the view is built into it.
    int CreateToolWin(QWidget* parent, const std::string& windowName, const std::string& dock,
                      const std::string& caption, int row, IEnvironmentInterface* environment = nullptr);
    IToolWindow* GetToolWin() const { return m_toolWin; }
    const std::string& GetWindowName() const { return m_windowName; }
    // The view's widget, when there is one.
    QWidget* GetView() const { return m_view; }

    // ---- controls; each Add returns the new control's index
    int AddEdit(const std::string& name, double value, const std::string& labelName, const std::string& caption,
                const std::string& hint);
    int AddComboBox(const std::string& name, const std::string& hint, const std::string& caption,
                    const std::string& labelName);
    int AddCheckBox(const std::string& name, const std::string& caption);
    int AddButton(const std::string& name, const std::string& caption, int image);
    int AddEmptyControl();
    int GetControlCount() const { return static_cast<int>(m_controls.size()); }
    // -1 when no control has the name.
    int FindControl(const std::string& name) const;
    SPropControl& Control(int i) { return m_controls[static_cast<std::size_t>(i)]; }
    const SPropControl& Control(int i) const { return m_controls[static_cast<std::size_t>(i)]; }
    bool HasControl(int i) const { return i >= 0 && i < GetControlCount() && Control(i).kind != pckEmpty; }

    // Places control i at the row top with left and right margins, its label on the left or above;
    // stretch widens it to the window, alignRight puts it against the right edge.
    void SetControlPos(int i, int top, int left, int right, bool labelLeft, bool stretch, bool alignRight);
    // Values by control name: an edit's number, a check box's 1 or 0, a combo box's selected item.
    void SetValue(const std::string& name, double value);
    double GetValue(const std::string& name) const;
    void SetIncrement(int i, double step);
    void SetPercent(int i, bool percent);
    void EnableControl(int i, bool enable);
    bool IsControlEnabled(int i) const { return i >= 0 && i < GetControlCount() && Control(i).enabled; }
    // A check item for check box i at the menu path of the host (its click toggles the box); its item.
    IMenuItem* SetMenuItem(int i, const std::string& path);
    IMenuItem* GetMenuItem(int i) const;

    void SetStatusText(const std::string& text);
    const std::string& GetStatusText() const { return m_status; }
    int GetClientWidth() const { return m_clientWidth; }
    void SetClientWidth(int w) { m_clientWidth = w; }
    int GetClientHeight() const { return m_clientHeight; }
    void SetClientHeight(int h);

    // ---- the user's input (from the view, or from tests in its place)
    void UserEdit(int i, double value);        // typed or stepped value
    void UserConfirm(int i);                   // Enter in an edit, a button click
    void UserCheck(int i, bool checked);       // a check box or its menu item
    void UserSelect(int i, int item);          // a combo-box item
    // A number typed into an editable combo box (one without style "list"): its value, which may be none
    // of the items' values.
    void UserComboValue(int i, double value);
    void UserSetIncrement(int i, double step);  // the step menu of an edit
    // After a confirmation: the number typed in edit i lay beyond its limits and the nearest limit went.
    void UserLimited(int i, const std::string& notice);

    // ---- behaviour of derived windows
    // A control's value changed (no confirmation yet).
    virtual void InternalOnChange(int sender);
    // The user confirmed a control: the active controllers of the window validate.
    virtual void InternalOnValidate(int sender);
    virtual void InternalOnSetIncrement(int i, double step);
    virtual void InternalOnSetPercent(int i, bool percent);
    // The user is told that a typed number was pulled into the limits: the status line says it.
    virtual void InternalOnLimited(int i, const std::string& notice);
    // A number typed into editable combo box i: the window takes it as the combo box's value.
    virtual void InternalOnComboValue(int, double) {}
    virtual void Arrange() {}
    // Refresh from a controller: the status line from its status.
    virtual void OnUpdate(CToolWinController* controller);

    // Tells the view that the records changed (set by the view).
    void SetChangeListener(std::function<void()> listener) { m_listener = std::move(listener); }
    void Changed();
    // While a batch lives, the changes reach the view once, when the outermost batch ends: the view is
    // refreshed whole for each change, so a window changed control by control would take time quadratic
    // in its controls (minutes for a thousand).
    class CChangeBatch {
    public:
        explicit CChangeBatch(CPropertyToolWindow& window) : m_window(window) { ++m_window.m_batchDepth; }
        ~CChangeBatch()
        {
            if (--m_window.m_batchDepth == 0 && m_window.m_batchChanged) {
                m_window.m_batchChanged = false;
                m_window.Changed();
            }
        }
        CChangeBatch(const CChangeBatch&) = delete;
        CChangeBatch& operator=(const CChangeBatch&) = delete;

    private:
        CPropertyToolWindow& m_window;
    };

protected:
    int Add(SPropControl c);

private:
    IEnvironmentInterface* m_environment = nullptr;
    IToolWindow* m_toolWin = nullptr;
    QWidget* m_view = nullptr;
    std::string m_windowName;
    std::vector<SPropControl> m_controls;
    std::vector<IMenuItem*> m_menuItems;
    std::string m_status;
    int m_clientWidth = 240;
    int m_clientHeight = 0;
    std::function<void()> m_listener;
    int m_batchDepth = 0;
    bool m_batchChanged = false;
};

// The Qt view of a window's records inside its host window (PropertyToolWindowView.cpp).
NEXOLIN_API QWidget* CreatePropertyToolWindowView(CPropertyToolWindow* window);
