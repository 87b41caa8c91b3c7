#pragma once
// The property tool window of a parameter module: one control per element, built from the element's
// node, moving values between the controls and the controller with unit conversion, and enabling the
// controls by status, master control, block and lock time. The behaviour lives here and is tested without
// widgets; the framework's thin view shows it. GUI thread only.
#include <chrono>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <PropertyToolWindow.h>

class QTimer;

struct CControlEvent {
    std::string array;  // the value list given to the target edit
    int index = 0;      // the target control
    double value = 0;   // the value of the sender that fires the event
};

class TCommandConstPropertyToolWindow : public CPropertyToolWindow {
public:
    struct SControl {
        // Lock timer: interval in ms (0: none) and whether it runs.
        int lockTimeMs = 0;
        bool lockRunning = false;
        QTimer* lockTimer = nullptr;
        double onValue = 0;
        double offValue = 0;
        double storedValue = 0;
        int master = -1;
        int masterValue = -1;
        bool inverseMaster = false;
        std::vector<CControlEvent> events;
        std::vector<double> itemValues;  // combo box: the value of each item
        bool block = false;
        bool blocked = false;
        bool readOnly = false;
        std::string baseUnits;
        EPropControlKind kind = pckEmpty;
    };

    TCommandConstPropertyToolWindow();
    ~TCommandConstPropertyToolWindow() override;

    // Builds the control of one element from its node.
    void CreateControls(pugi::xml_node node);
    // The value of control i in element units.
    double GetControlValue(int i);
    // Shows a value; sender is the control that reported it (-1: none).
    void SetControlValue(int i, double value, bool validated, int sender);
    void SetControlReadOnly(int i, bool readOnly);
    // Enables each control as the rules say, enable telling whether one active module serves the window.
    void SetAllControlsEnabled(bool enable);
    void SetImpedance(double value) { m_impedance = value; }
    double GetImpedance() const { return m_impedance; }
    int ControlRecordCount() const { return static_cast<int>(m_records.size()); }
    const SControl& Record(int i) const { return m_records[static_cast<std::size_t>(i)]; }
    // The units the edit of control i shows.
    std::string CurrentUnits(int i) const;

    void Arrange() override;
    void OnUpdate(CToolWinController* controller) override;
    void InternalOnChange(int sender) override;
    void InternalOnValidate(int sender) override;
    void InternalOnLimited(int i, const std::string& notice) override;
    void InternalOnComboValue(int i, double value) override;
    void CheckEvents(int sender);
    // The lock time of control i is over.
    void OnLockTimer(int i);

private:
    // Control i may be used now: one active module, its status lets it, not read-only, blocked or locked,
    // and its master (if any) in the state that lets it serve.
    bool ControlServes(int i);

    int m_counter = 0;
    double m_impedance = 50;
    int m_pressedButton = -1;
    bool m_bReady = true;  // the controller's status lets the controls be used
    bool m_bControllerActive = false;  // one active module serves the window (the last refresh's word)
    std::vector<SControl> m_records;
};
