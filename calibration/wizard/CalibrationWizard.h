#pragma once
// The calibration wizard's page logic: page flow and finish, the measurement pages with their settling and
// start, the window hook that ends a measured step and the automation entry. It reaches the wizard window,
// its step tree, its frames and the calibration plug-in's core only through the interfaces below, so the
// same code runs behind the Qt views, behind a headless host and against fakes in the tests.
//
// Everything here runs in the GUI thread. The plug-in's data path reads some of what a page sets (the
// measurement-control fields); those writes go through IWizardCore under its data lock, and that lock is
// never held over a message box or a send to the device.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CalRecords.h"
#include "WizardTree.h"

class CCalibrationMeasurement;
class CConversionZ;
class CSafeObject;
class CSweepParameters;
struct CCalibrationStep;

// Messages to the wizard window.
constexpr unsigned WM_HAVE_DATA_NOTIFY = 1579;  // wParam: number of the finished measurement (0: progress only)
constexpr unsigned WM_SHOW_MODAL = 1580;
// Pages before the first calibration step.
constexpr unsigned SETUP_STEPS = 3;
// Help context of the setup pages.
constexpr int WIZARD_HELP_ID = 22;

// A measurement of a thru-type name (a connection of two ports rather than a load on one).
bool IsThruMeasurement(const std::string& name);
// A measurement of the noise source's hot or cold state (measured on the noise stream, port 3).
bool IsNoiseMeasurement(const CCalibrationMeasurement* m);
// The run word that measures m (the wizard's start and the data path's next measurement): the noise
// sweep for the noise source; both ports when the port mask in force holds both, except with the
// electronic calibrator, which is switched port by port; else the measurement's own port.
std::uint16_t MeasurementRunWord(const CCalibrationMeasurement& m, int portMask, bool ecal);

// The step tree as the wizard drives it (TStepView, or a headless one).
class IWizardStepView : public IStepTree {
public:
    virtual void SelectStep(int step) = 0;  // -1: none
    virtual void SetStepMarked(int step, bool marked) = 0;
    virtual void AllowStepSelect(bool allow) = 0;
};

enum class EWizardFrame { None, Method, KitSetup, CalibrationSetup, UserCalibration };

// The wizard window (TCustomWizard, or the headless window of a host without a screen).
class IWizardWindow {
public:
    virtual ~IWizardWindow() = default;
    virtual void SetFrame(EWizardFrame frame) = 0;  // None: the page text is shown
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual void SetWindowText(const std::string& text) = 0;
    virtual void SetCheckBox(bool checked) = 0;
    virtual void VisibleCheckBox(bool visible) = 0;
    virtual void SetErrorState(bool error) = 0;
    virtual void AllowBack(bool allow) = 0;
    virtual void AllowForward(bool allow) = 0;
    virtual void LastStep(bool last) = 0;
    virtual void VisibleProgress(bool visible) = 0;
    virtual void VisibleProgressAbort(bool visible) = 0;
    virtual void SetProgress(double progress) = 0;  // 0..1; -1 resets
    virtual void SetTreeVisible(bool visible) = 0;
    virtual void SetTreeWidth(int width) = 0;
    virtual void SetHelpID(int id) = 0;
    virtual void SetTweak(bool enabled) = 0;  // Ctrl+S fires OnTweak
    // The control the wizard disables for a check run that cannot be finished (Next).
    virtual void DisableForward(bool disabled) = 0;
    virtual void SetEnabled(bool enabled) = 0;
    // Shows the wizard modally. A window of a screen returns when it has closed; a headless one marks itself
    // shown and returns at once (a script drives it).
    virtual void ShowModal() = 0;
    virtual bool Showing() const = 0;
    // Finish: closes with the modal result 1; no Cancel event.
    virtual void Close() = 0;
    // Modal result 2 closes the window as its Cancel does (no Cancel event from here either).
    virtual void SetModalResult(int result) = 0;
    // Asked by every door the user may leave by (Cancel, Escape, the window's close): false keeps the window
    // open and reports no Cancel. A window without such doors (headless) ignores it.
    virtual void SetCloseQuery(std::function<bool()> query) { (void)query; }
    virtual IWizardStepView& StepTree() = 0;
};

// The method page (choice of the wizard's mode). It keeps the record it was given: a choice takes effect
// in it at once.
class IMethodFrame {
public:
    virtual ~IMethodFrame() = default;
    virtual void SetParams(SCalParams* params) = 0;
    // The page is always accepted (0).
    virtual int ApplyParams(SCalParams& params) = 0;
};

// The kit and port page. It may own a kit of its own while the user looks at it; ApplyParams hands the kit
// to the record (the frame keeps no handle then), so one kit has one owner.
class IKitSetupFrame {
public:
    virtual ~IKitSetupFrame() = default;
    // The record's choices are shown (a kit the record still holds is released, the page opens it anew);
    // null: the frame releases a kit of its own.
    virtual void SetParams(SCalParams* params) = 0;
    // 0 with the kit handed to params.KitHandle; -1 (the frame has said why, nothing leaked) otherwise.
    virtual int ApplyParams(SCalParams& params) = 0;
    // A script's run: the record as the script wrote it (ports, kit files, connectors) is taken in place of
    // what the page's boxes show, each port's connector resolved against its kit or refused, saying why. A
    // page with boxes would otherwise put a connector the list lacks on its first entry, and that entry's kit.
    virtual int ApplyRecordChoices(SCalParams& params) { return ApplyParams(params); }
    virtual void SetECalConnected(bool connected) = 0;
    // Loads the file as the frame's electronic calibrator kit; 0 when loaded.
    virtual int LoadECalKit(const std::string& fileName) = 0;
    // The user is asked for a kit description file.
    virtual void OnLoadKitClick() = 0;
};

// The calibration type and options page.
class ICalibrationFrame {
public:
    virtual ~ICalibrationFrame() = default;
    virtual void SetParameters(SCalParams& params) = 0;
    // 0 with params.Calibration built for the current sweep and params.Type/Family/Label set; else -1.
    virtual int ApplyParams(SCalParams& params) = 0;
};

// The custom-order page, made for a run in custom order and destroyed with it.
class IUserCalibrationFrame {
public:
    virtual ~IUserCalibrationFrame() = default;
    // Shows the standards that can serve the step's first measurement; 0.
    virtual int SetStep(CCalibrationStep* step) = 0;
    virtual void SetStatus(const std::string& text) = 0;
    virtual std::string Status() const = 0;
};

class IWizardFrames {
public:
    virtual ~IWizardFrames() = default;
    virtual IMethodFrame& Method() = 0;
    virtual IKitSetupFrame& KitSetup() = 0;
    virtual ICalibrationFrame& CalibrationSetup() = 0;
    // onMeasure is the frame's measure button (OnUnguidedMeasure).
    virtual IUserCalibrationFrame* CreateUserFrame(CCustomCalibration* calibration, SCalParams& params,
                                                   std::function<void()> onMeasure) = 0;
    virtual void DestroyUserFrame(IUserCalibrationFrame* frame) = 0;
};

// How the data path times a measurement's progress.
enum ETimingMode : std::uint8_t {
    tmSweeps = 0,    // by the sweeps taken
    tmSettling = 1,  // the settling time runs: no data are taken, the points are counted for the estimate
    tmSettled = 2,   // settled: by the time the counted points took
};

// What a measuring page hands to the data path (set under the data lock).
struct SMeasureStart {
    unsigned run = 0;           // number of this measurement, never 0; the data path posts it back at its end
    bool startPending = false;  // the data path starts measuring at the device's next run echo
    ETimingMode settleState = tmSweeps;  // tmSettling: a settling time comes first
    long long settleStart = 0;     // ms
    long long settleTime = 0;      // ms
    std::array<int, 5> ecalStates{{-1, -1, -1, -1, -1}};
    std::array<int, 5> switchDelays{};  // ms
};

// The calibration plug-in's core as the wizard uses it.
class IWizardCore {
public:
    virtual ~IWizardCore() = default;
    // Lock 1: the calibrations and what the data path reads.
    virtual CSafeObject& DataLock() = 0;
    virtual SCalParams& Params() = 0;
    // ---- measurement control; called with DataLock held
    // A page change: page index, wait for the calibrator's switch, step changed, ECal codes and delays reset.
    virtual void PageChanged(unsigned page, bool ecalSwitching) = 0;
    // A measuring page starts: current measurement 0, points 0, measuring.
    virtual void MeasureStarted(const SMeasureStart& start) = 0;
    virtual void MeasureStopped() = 0;
    virtual void SetStartPending() = 0;
    virtual void SetECalSwitching(bool on) = 0;
    // The calibrations in list order (the reference-impedance conversion among them).
    virtual std::vector<CCustomCalibration*> CalibrationList() = 0;
    virtual CCustomCalibration* MixerCalibration() = 0;
    // The calibration is the mixer's with a controlled local oscillator that has not answered (its steps
    // were measured without one).
    virtual bool LocalOscillatorMissing(CCustomCalibration*) { return false; }
    virtual CConversionZ* ConversionZ() = 0;
    virtual CSweepParameters& Sweep() = 0;
    // ---- device and calibrator; never called with DataLock held
    virtual int CancelRun() = 0;
    virtual int Run(std::uint16_t flags) = 0;
    virtual int RunByMask(std::uint16_t flags) = 0;
    virtual void SendPreMeasurementCommands(CCalibrationMeasurement* measurement) = 0;
    virtual int SwitchECal(int code) = 0;
    virtual void SendParametersToDevice(CCustomCalibration* calibration) = 0;
    virtual void ClearRunMode() = 0;
    virtual void SetFromAutomation(bool on) = 0;
    virtual bool DeviceWasRunning() = 0;
    // The repeat bits (for RunByMask) that run again the kind of run the device runs now: one sweep or
    // continuous.
    virtual std::uint16_t RunKindFlags() = 0;
    virtual int PortMask() = 0;
    virtual bool IsECalConnected() = 0;
    virtual void SetECalConnection(bool on) = 0;
    virtual std::string& ECalTempFileName() = 0;
    virtual void SetCorrectionEnabled(bool on) = 0;
    virtual void UpdateCalibStatus() = 0;
    virtual void NotifyStepEnded() = 0;
    // The kit folder rescanned (rescan) and counted.
    virtual int KitCount(bool rescan) = 0;
    virtual void ShowKitList() = 0;
    virtual bool PostToWizard(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
    virtual bool ParentShowing() = 0;
    virtual long long TickCount() = 0;  // ms
};

class CCalibrationWizard {
public:
    CCalibrationWizard(IWizardCore& core, IWizardWindow& window, IWizardFrames& frames);
    ~CCalibrationWizard();
    CCalibrationWizard(const CCalibrationWizard&) = delete;
    CCalibrationWizard& operator=(const CCalibrationWizard&) = delete;

    // ---- navigation (the window's events and the host menu)
    void OnStart();
    void SetStep(unsigned page, bool measure);
    bool Next(bool fromAutomation, bool userAction);
    bool Back();
    void OnSetStep(int step);
    void OnUnguidedMeasure();
    void OnAbortMeasure();
    void OnTweak();
    void OnCancel();
    // The user leaves the wizard (Cancel, Escape, the window's close): when that would lose measured steps or
    // a finished result, the user is asked first (No, the default, stays). True when the wizard may close.
    bool QueryCancel();
    // Leaving now would lose something: a step holds a measurement, or the final page holds the result.
    bool HoldsWork();

    // ---- window hook and automation entry
    void WindowProc(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    // The window's previous handler; messages other than the wizard's go there.
    std::function<void(unsigned, std::uintptr_t, std::intptr_t)> OldWindowProc;
    bool RunWizard(ECalMode mode);
    void CancelWizard();
    CCalibrationStep* GetCalibrationStep(unsigned page);
    std::string GetStepDescription() const;
    // Next as the automation's CalNextStep calls it: false when no run is under way, the page measures or
    // the page refuses.
    bool NextStep();
    // The measurement under way cannot go on (the calibrator did not answer): the page says so and shows
    // its prompt buttons; Next measures again.
    void MeasurementFailed(const std::string& text);
    // The scheme stops: an open wizard is closed (as Cancel) before the plug-in goes.
    void CloseForStop();

    // ---- state
    unsigned Page() const { return m_nStep; }
    bool Measuring() const { return m_bMeasuring; }
    bool Active() const { return m_bActive; }
    unsigned CurrentRun() const { return m_nRun; }
    bool RestoreRun() const { return m_bRestoreRun; }
    // Settling time of a guided or custom-order step (ms; the instrument's standard 5000).
    void SetSettleTime(long long ms) { m_nGuidedSettleMs = ms < 0 ? 0 : ms; }
    IUserCalibrationFrame* UserFrame() const { return m_pUserFrame; }

    // A standard's switch time (s) as whole ms; false for a negative, non-finite or unreasonably long time.
    static bool SwitchTimeMs(double seconds, int& ms);

private:
    void FinalPage(CCustomCalibration* cal);
    bool Finish(CCustomCalibration* cal);
    void MeasurementPage(unsigned page, bool measure, CCustomCalibration* cal);
    void StartMeasurement(unsigned page, CCustomCalibration* cal);
    std::string PromptText(CCalibrationStep* step, CCustomCalibration* cal);
    bool MeasuringText(CCalibrationStep* step, CCustomCalibration* cal, SMeasureStart& start, std::string& text);
    void DropUserFrame();
    // A step of the calibration under way holds a complete measurement.
    bool AnyStepMeasured();
    void EndRun();
    void Fail(const std::string& text);
    void Assert(const char* method, const char* expression, int line);

    IWizardCore& m_core;
    IWizardWindow& m_window;
    IWizardFrames& m_frames;
    IUserCalibrationFrame* m_pUserFrame = nullptr;
    unsigned m_nStep = 0;
    bool m_bMeasuring = false;
    bool m_bRestoreRun = false;
    bool m_bScriptStart = false;  // RunWizard walks the setup pages with the record's choices
    std::uint16_t m_nRestoreFlags = 0;  // the kind of run restored (set at each start): what the device ran
    // The sweep ran before a mixer run, which never restarts it: the user is told it stays stopped.
    bool m_bSweepLeftStopped = false;
    bool m_bActive = false;
    // The final page's check run: Next may finish only when it allows.
    bool m_bFinishAllowed = false;
    bool m_bAllMeasured = false;
    unsigned m_nRun = 0;      // the measurement now running; 0 none
    unsigned m_nLastRun = 0;  // numbers handed out so far
    long long m_nGuidedSettleMs = 5000;
    std::string m_sStepDescription;
};
