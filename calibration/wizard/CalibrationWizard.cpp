/*
 * Drives a calibration run page by page: the method page, the kit page and the calibration
 * parameters page come first, then one page per calibration step from SETUP_STEPS on, then a final
 * page past the last step. SetStep is the one place the current page changes; it resets the
 * window's controls, tells the core of the change under the data lock and hands off to the setup
 * frames, MeasurementPage, FinalPage or Finish. A measurement gets a nonzero run number passed to
 * the core; WindowProc matches the data path's notices against that number and calls Next when a
 * run ends. OnCancel and Finish both end a run: they restore or cancel the device run, unload the
 * kit, disconnect the electronic calibrator, delete its temp file and call EndRun. Finish also
 * stores the result, recomputes the impedance conversion and resets the calibrations the new one
 * replaces. Calibration and sweep data are read and written only under the core's DataLock.
 */
#include "CalibrationWizard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>
#include <SafeObject.h>
#include <SvFolders.h>
#include <XmlHelpers.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Calibration.h"
#include "CalibrationMeasurement.h"
#include "ConversionZ.h"
#include "Etalonbank.h"
#include "SweepParameters.h"

namespace {

// Source and class names passed to every AssertFunction and PAssertFunction report from this file.
const char* const kSource = "Correctix";
const char* const kClass = "TCorrectix";

// Translated anew on each call; every message box and the window title of page 0 use it.
std::string WizardCaption()
{
    return TrSarvena("Мастер калибровки VX7");
}

// A question whose answer loses the user's data: No is the default, and only Yes goes on.
bool ConfirmLoss(const std::string& question)
{
    // MB_DEFBUTTON2 makes No the default, so Enter or a stray keypress keeps the data.
    const unsigned ask = platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2;
    return platform::MessageBox(question, WizardCaption(), ask) == platform::IDYES;
}

// A named text of a standard; empty when it has none or cannot be read (nothing shown: the prompt goes on).
std::string StandardText(int standard, const wchar_t* name)
{
    wchar_t buffer[EBK_MAX_TEXT_LENGTH + 1] = {};
    // A zero handle counts as no standard and is not queried; a negative library result counts as
    // unreadable.
    if (!standard || EbkGetParameter(standard, name, buffer, EBK_MAX_TEXT_LENGTH + 1) < 0) return {};
    return WideToUtf8(buffer);
}

// The reference impedance the kit's standards are modelled against (the library's "z0"): the impedance at which a
// calibration made with the kit gives its data. False when the kit names none that is an impedance.
bool KitReferenceImpedance(int kit, double& ohms)
{
    wchar_t buffer[EBK_MAX_TEXT_LENGTH + 1] = {};
    if (!kit || EbkGetParameter(kit, L"z0", buffer, EBK_MAX_TEXT_LENGTH + 1) < 0) return false;
    // Text that is not a number, is infinite or NaN, or is zero or negative is refused. For
    // example "50" gives 50 Ω and true; "-50" and "abc" give false.
    return TextToDouble(WideToUtf8(buffer), ohms) && std::isfinite(ohms) && ohms > 0;
}

// Strips only CR and LF at the two ends and keeps inner breaks: "\r\nText\r\n" gives "Text"; a
// text made only of line breaks gives an empty string.
std::string TrimLineBreaks(const std::string& text)
{
    const auto first = text.find_first_not_of("\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of("\r\n");
    return text.substr(first, last - first + 1);
}

std::string ModeTitle(ECalMode mode)
{
    const char* names[] = {"&Управляемая (по сценарию)", "Поль&зовательская (в произвольном порядке)",
                           "&Автоматическая (с электронным калибратором)"};
    // The mode is clamped to 0..2, so a value outside the enum gets the nearest title; the '&'
    // accelerator markers are then removed because the text is used as a window title.
    std::string title = TrSarvena(names[std::clamp(int(mode), 0, 2)]);
    title.erase(std::remove(title.begin(), title.end(), '&'), title.end());
    return title;
}

std::string Num(long long v)
{
    return std::to_string(v);
}

// The data path writes the sweep (the device's echoes) under the data lock.
bool FrequencySweep(IWizardCore& core)
{
    // Only frequency and frequency-list sweeps can be calibrated; any other sweep type makes both
    // OnStart and RunWizard refuse.
    CSafeLock lock(core.DataLock());
    const std::uint8_t type = core.Sweep().nSweepType;
    return type == SWEEP_FREQUENCY || type == SWEEP_FREQUENCY_LIST;
}

// A mixer run leaves the device stopped (its frequency plan is not the user's sweep).
std::string SweepLeftStoppedText()
{
    return TrSarvena("Непрерывное сканирование после калибровки смесителя не возобновляется: запустите его вручную.");
}

}  // namespace

// Names of measurements that connect the two ports; PromptText and MeasuringText word their
// prompts by this test.
bool IsThruMeasurement(const std::string& name)
{
    return name == "transmission" || name == "transmission_unknown" || name == "transmission_unknown_adapter" ||
           name == "line";
}

bool IsNoiseMeasurement(const CCalibrationMeasurement* m)
{
    // Null is not a noise measurement.
    return m && (m->GetName() == "noise_gen_hot" || m->GetName() == "noise_gen_cold");
}

// The order of the tests decides the result: noise first, then both ports together (never for
// ECal), then the measurement's port. For example a port-1 measurement (GetPort 1) with both ports
// masked and ecal true gives RUN_PORT2.
std::uint16_t MeasurementRunWord(const CCalibrationMeasurement& m, int portMask, bool ecal)
{
    if (IsNoiseMeasurement(&m)) return RUN_NOISE;
    if (portMask == (PORT_MASK_PORT1 | PORT_MASK_PORT2) && !ecal) return RUN_BOTH_PORTS;
    return m.GetPort() == 0 ? RUN_PORT1 : RUN_PORT2;
}

// Closing the window goes through QueryCancel, which asks before measured data are lost.
CCalibrationWizard::CCalibrationWizard(IWizardCore& core, IWizardWindow& window, IWizardFrames& frames)
    : m_core(core), m_window(window), m_frames(frames)
{
    m_window.SetCloseQuery([this] { return QueryCancel(); });
}

CCalibrationWizard::~CCalibrationWizard()
{
    // The callback captures this, so it is removed before the wizard goes away.
    m_window.SetCloseQuery(nullptr);
    DropUserFrame();
}

void CCalibrationWizard::Assert(const char* method, const char* expression, int line)
{
    // Reports with the build date and this file's source and class names.
    AssertFunction(__DATE__, kSource, kClass, method, expression, line);
}

void CCalibrationWizard::Fail(const std::string& text)
{
    platform::MessageBox(text, WizardCaption(), platform::MB_OK | platform::MB_ICONERROR);
}

bool CCalibrationWizard::SwitchTimeMs(double seconds, int& ms)
{
    // An hour is far beyond any calibrator's settling; beyond it the kit is damaged.
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 3600.0) return false;
    // Truncates to whole milliseconds: 0.0125 s gives 12 ms. On refusal ms is left as it was.
    ms = int(seconds * 1000.0);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Starting and ending a run

void CCalibrationWizard::OnStart()
{
    // The sweep test comes before the busy test, so a non-frequency sweep is reported even while a
    // run is active.
    if (!FrequencySweep(m_core)) {
        platform::MessageBox(TrSarvena("Калибровка возможна только в режиме сканирования по частоте!"), WizardCaption(),
                             platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }
    if (m_bActive) {
        // One run at a time: a second start would take the running one's kit and calibration.
        platform::MessageBox(TrSarvena("Мастер калибровки уже запущен."), WizardCaption(),
                             platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }
    m_bActive = true;
    // Whether the device was running and with which flags, so that Cancel, the final page and
    // Finish can start it again the same way.
    m_bRestoreRun = m_core.DeviceWasRunning();
    m_nRestoreFlags = m_core.RunKindFlags();
    m_bSweepLeftStopped = false;
    // Page 0 is set up before the modal window is shown, so the window opens on the method page.
    SetStep(0, false);
    m_window.ShowModal();
}

// Script entry point: sets the mode and walks the three setup pages without the user, then shows
// the wizard asynchronously. False when the sweep is not a frequency sweep, a run is active or a
// setup page refuses.
bool CCalibrationWizard::RunWizard(ECalMode mode)
{
    if (!FrequencySweep(m_core)) return false;
    if (m_bActive) return false;  // the run under way keeps its kit and calibration
    m_bActive = true;
    m_bRestoreRun = m_core.DeviceWasRunning();
    m_nRestoreFlags = m_core.RunKindFlags();
    m_bSweepLeftStopped = false;
    m_core.Params().Mode = mode;
    SetStep(0, false);
    // One Next per setup page: method to kit, kit to calibration parameters, parameters to the
    // first step page.
    for (int i = 0; i < 3; ++i) {
        bool next = false;
        {
            // Left as it was however the page ends (a library error may throw to the script's guard).
            struct SScriptStart {
                bool& on;
                // While set, the kit page applies the record's choices instead of reading its
                // controls.
                explicit SScriptStart(bool& flag) : on(flag) { on = true; }
                ~SScriptStart() { on = false; }
            } scriptStart(m_bScriptStart);
            // The guard's destructor clears m_bScriptStart even when Next throws.
            next = Next(true, true);
        }
        if (!next) {
            // A refused start ends as Cancel does: nothing of it (kit, calibrator file) stays behind.
            OnCancel();
            return false;
        }
    }
    // The window is shown through a posted WM_SHOW_MODAL rather than here, and only when the
    // parent is showing; WindowProc then skips it if the run was cancelled in the meantime.
    if (m_core.ParentShowing() && !m_core.PostToWizard(WM_SHOW_MODAL, 0, 0))
        Assert("RunWizard", "PostMessage(m_pWizard->Handle, WM_SHOW_MODAL, (WPARAM)(0), (LPARAM)(0)) != 0", __LINE__);
    return true;
}

void CCalibrationWizard::CancelWizard()
{
    // No run, nothing to cancel; a second call is harmless.
    if (!m_bActive) return;
    m_window.SetModalResult(2);
    OnCancel();
}

void CCalibrationWizard::MeasurementFailed(const std::string& text)
{
    {
        // Stops the core's measurement under the data lock, since the data path reads that state.
        CSafeLock lock(m_core.DataLock());
        m_core.MeasureStopped();
    }
    m_bMeasuring = false;
    // A zero run number makes WindowProc drop any later notice of the failed run.
    m_nRun = 0;
    m_window.VisibleProgress(false);
    m_window.SetErrorState(true);
    m_window.SetText(text);
    // Back stays off on page 0; Forward is enabled so the user can try again.
    m_window.AllowBack(m_nStep > 0);
    m_window.AllowForward(true);
}

void CCalibrationWizard::CloseForStop()
{
    CancelWizard();
}

void CCalibrationWizard::DropUserFrame()
{
    // The member is cleared before the frame is destroyed, and the window shows no frame first, so
    // nothing reaches the frame while it is destroyed.
    if (!m_pUserFrame) return;
    IUserCalibrationFrame* frame = m_pUserFrame;
    m_pUserFrame = nullptr;
    m_window.SetFrame(EWizardFrame::None);
    m_frames.DestroyUserFrame(frame);
}

void CCalibrationWizard::EndRun()
{
    // With m_bActive false, later OnCancel, CancelWizard and HoldsWork calls do nothing.
    m_bActive = false;
    m_bMeasuring = false;
    m_nRun = 0;
    m_bFinishAllowed = false;
    m_sStepDescription.clear();
}

void CCalibrationWizard::OnCancel()
{
    if (!m_bActive) return;  // the run has ended already (finished, or cancelled through another path)
    // A device that was running before the wizard is started again with its old flags; otherwise
    // the wizard's run is cancelled.
    if (m_bRestoreRun)
        m_core.RunByMask(m_nRestoreFlags);
    else
        m_core.CancelRun();
    // The wizard closes: the log is where the user reads why the instrument stands.
    if (m_bSweepLeftStopped) LogEvent(SweepLeftStoppedText());
    DropUserFrame();
    // The calibration is detached under the data lock so the data path stops feeding it.
    SCalParams& p = m_core.Params();
    {
        CSafeLock lock(m_core.DataLock());
        m_core.MeasureStopped();
        p.Calibration = nullptr;
    }
    // On the method or kit page with no kit loaded, the kit page lets go of the record.
    if (m_nStep < 2 && p.KitHandle == 0) m_frames.KitSetup().SetParams(nullptr);
    if (p.KitHandle) {
        // The handle is zeroed before the unload, so no later path unloads the same kit again.
        const EbkHandle kit = p.KitHandle;
        p.KitHandle = 0;
        CheckKitResult(EbkUnloadKit(kit));
    }
    if (m_core.IsECalConnected()) m_core.SetECalConnection(false);
    std::string& temp = m_core.ECalTempFileName();
    if (!temp.empty()) {
        // A failed delete is only reported; the name is cleared either way.
        if (std::remove(temp.c_str()) != 0) Assert("OnCancel", "DeleteFile(m_sECalTempFile.c_str())", __LINE__);
        temp.clear();
    }
    EndRun();
}

bool CCalibrationWizard::HoldsWork()
{
    if (!m_bActive) return false;
    CCustomCalibration* cal = m_core.Params().Calibration;
    if (!cal) return false;
    // Work is held once the final page is reached or any measurement of any step is complete.
    return m_nStep >= cal->GetStepCount() + SETUP_STEPS || AnyStepMeasured();
}

bool CCalibrationWizard::QueryCancel()
{
    // Nothing measured: the window closes without a question.
    if (!HoldsWork()) return true;
    return ConfirmLoss(TrSarvena("Измеренные данные калибровки будут потеряны.\n\nЗакрыть мастер калибровки?"));
}

// ---------------------------------------------------------------------------------------------------------
// Pages

CCalibrationStep* CCalibrationWizard::GetCalibrationStep(unsigned page)
{
    CCustomCalibration* cal = m_core.Params().Calibration;
    if (!cal) {
        Assert("GetCalibrationStep", "m_Params.Calibration != NULL", __LINE__);
        return nullptr;
    }
    // Setup pages and the final page have no step: reported, and null returned.
    if (page < SETUP_STEPS || page >= cal->GetStepCount() + SETUP_STEPS) {
        Assert("GetCalibrationStep",
               "stepIndex >= SETUP_STEPS && stepIndex < m_Params.Calibration->GetStepCount() + SETUP_STEPS", __LINE__);
        return nullptr;
    }
    return cal->GetStep(page - SETUP_STEPS);
}

std::string CCalibrationWizard::GetStepDescription() const
{
    // Empty outside a run or before the calibration exists.
    return m_bActive && m_core.Params().Calibration ? m_sStepDescription : std::string();
}

void CCalibrationWizard::SetStep(unsigned page, bool measure)
{
    // m_nStep is assigned only in this method; every page change, including staying on the same
    // page, goes through it.
    SCalParams& p = m_core.Params();
    {
        CSafeLock lock(m_core.DataLock());
        // The core learns the new page and whether an ECal measurement starts on it.
        m_core.PageChanged(page, p.Mode == CALMODE_ECAL && measure);
        // Every page change ends the measurement under way: its late notices no longer match.
        m_core.MeasureStopped();
    }
    // A zero run number makes WindowProc ignore late notices of the previous page's run.
    m_nRun = 0;
    m_bMeasuring = false;
    m_nStep = page;
    CCustomCalibration* cal = p.Calibration;
    // Step and final pages need a calibration; without one the page number is kept but the
    // controls are left untouched.
    if (page >= SETUP_STEPS && !cal) {
        Assert("SetStep", TrSarvena("Не создан экземпляр калибровки"), __LINE__);
        return;
    }
    // Final means past the last step, so SetStep(step count + SETUP_STEPS, true) is the Finish
    // press.
    const bool final = cal && page >= cal->GetStepCount() + SETUP_STEPS;
    m_window.SetCheckBox(false);
    m_window.SetErrorState(false);
    m_window.VisibleCheckBox(false);
    m_window.DisableForward(false);
    m_window.SetTweak(false);
    // Back is disabled while a measurement runs.
    m_window.AllowBack(!measure && page > 0);
    m_window.VisibleProgress(measure && !final);
    m_window.VisibleProgressAbort(p.Mode != CALMODE_ECAL);
    if (final && measure) {
        // Finish leaves the page as it is: on success it closes the window; on failure it calls
        // SetStep(m_nStep, false), which redraws the final page.
        Finish(cal);
        return;
    }
    bool startOk = true;
    if (final) {
        FinalPage(cal);
    } else if (page >= SETUP_STEPS) {
        MeasurementPage(page, measure, cal);
        // A measure request fails to start when MeasurementPage left no run number: MeasuringText
        // refused, the step was missing or the ECal switch failed.
        startOk = !measure || m_nRun != 0;
    } else if (page == 0) {
        m_frames.Method().SetParams(&p);
        if (p.KitHandle == 0) m_frames.KitSetup().SetParams(nullptr);
        m_window.SetWindowText(WizardCaption());
        m_window.SetFrame(EWizardFrame::Method);
        m_window.SetCaption(TrSarvena("Метод калибровки"));
        m_window.SetTreeVisible(false);
        m_window.SetHelpID(WIZARD_HELP_ID);
    } else if (page == 1) {
        m_frames.KitSetup().SetParams(&p);
        m_window.SetFrame(EWizardFrame::KitSetup);
        m_window.SetCaption(TrSarvena("Настройка конфигурации"));
        m_window.SetTreeVisible(false);
        m_window.SetHelpID(WIZARD_HELP_ID);
    } else {
        {
            CSafeLock lock(m_core.DataLock());
            CSweepParameters& sweep = m_core.Sweep();
            // The calibration gives its data at the impedance of its kit's standards, whatever the conversion
            // makes of them: that impedance is the calibration's (its file says so, and a load converts from it).
            double kitOhms = 0;
            // The kit's own reference impedance wins; otherwise each port gets its impedance from
            // the conversion; with neither, the sweep keeps the impedances it had. Each
            // calibration in the list then gets the sweep.
            if (KitReferenceImpedance(p.KitHandle, kitOhms)) {
                sweep.dImpedance1 = sweep.dImpedance2 = kitOhms;
            } else if (CConversionZ* z = m_core.ConversionZ()) {
                sweep.dImpedance1 = z->GetImpedancePort1(false);
                sweep.dImpedance2 = z->GetImpedancePort2(false);
            }
            for (CCustomCalibration* c : m_core.CalibrationList()) c->SetSweepParameters(sweep);
        }
        // Reported only; the parameters page is still filled.
        if (p.KitHandle == 0) Assert("SetStep", "m_Params.KitHandle", __LINE__);
        m_frames.CalibrationSetup().SetParameters(p);
        m_window.SetFrame(EWizardFrame::CalibrationSetup);
        std::string suffix;
        // Ports 0 means both ports, 2 means port 2, and any other value is shown as port 1.
        if (p.Ports == 0)
            suffix = TrSarvena(" (порты 1-2)");
        else
            suffix = TrSarvena(" (порт ") + Num(p.Ports == 2 ? 2 : 1) + ")";
        m_window.SetCaption(TrSarvena("Параметры калибровки") + suffix);
        m_window.SetTreeVisible(false);
        m_window.SetHelpID(WIZARD_HELP_ID);
    }
    // Steps can be picked from the tree only in custom mode, on step or final pages, while nothing
    // is measured.
    m_window.StepTree().AllowStepSelect(page >= SETUP_STEPS && p.Mode == CALMODE_CUSTOM && !measure);
    // In custom mode a step page offers Next only once PromptText has found every measurement
    // done; the final page needs m_bFinishAllowed in every mode.
    bool forward = !measure && (p.Mode != CALMODE_CUSTOM || final || page < SETUP_STEPS || m_bAllMeasured);
    if (final && !m_bFinishAllowed) forward = false;
    m_window.AllowForward(forward);
    m_window.LastStep(final);
    if (!startOk) {
        // The page could not start its measurement (said why): it stays as the prompt.
        m_window.VisibleProgress(false);
        m_window.AllowBack(page > 0);
        m_window.AllowForward(true);
        // The custom-order frame disabled its buttons for the press: they are offered again.
        if (m_pUserFrame && p.Mode == CALMODE_CUSTOM)
            if (CCalibrationStep* step = GetCalibrationStep(page)) m_pUserFrame->SetStep(step);
    }
}

// Judges the calibration with Apply(true) under the data lock and shows the verdict. Forward works
// only when m_bFinishAllowed ends up true: on APPLY_OK, and on APPLY_FAILED with a warning; every
// other outcome disables it.
void CCalibrationWizard::FinalPage(CCustomCalibration* cal)
{
    m_window.StepTree().SelectStep(-1);
    m_window.SetFrame(EWizardFrame::None);
    m_bFinishAllowed = false;
    // Whatever the verdict, a mixer run without its local oscillator says so.
    std::string note = m_core.LocalOscillatorMissing(cal)
                           ? std::string("\n\n") + TrSarvena("Внимание: генератор гетеродина не ответил на подключение, "
                                                             "измерения выполнены без него.")
                           : std::string();
    if (m_bSweepLeftStopped) note += "\n\n" + SweepLeftStoppedText();
    const auto setText = [&](const std::string& text) { m_window.SetText(text + note); };
    bool all = false;
    int r = 0;
    std::string why;  // what the calibration tells beyond its verdict
    {
        CSafeLock lock(m_core.DataLock());
        // Apply and its note are asked for only when every measurement is present.
        all = cal->AllMeasured();
        if (all) r = cal->Apply(true);
        if (all) why = cal->GetApplyNote();
    }
    if (!all) {
        m_window.SetErrorState(true);
        setText(TrSarvena("Калибровочные данные некорректны.\n\nРекомендуется проверить соответствие "
                                   "калибровочных мер текущему частотному диапазону и повторить операцию."));
        m_window.SetCaption(TrSarvena("Ошибка при калибровке!"));
        m_window.DisableForward(true);
    } else if (r == APPLY_OK) {
        // Success also shows the Tweak button, which calls OnTweak to save the raw step
        // measurements.
        m_bFinishAllowed = true;
        setText(TrSarvena("Калибровка завершена.\n\nНажмите \"Готово\" для применения калибровочных данных."));
        m_window.SetCaption(TrSarvena("Калибровка завершена"));
        m_window.SetTweak(true);
    } else if (r == APPLY_NO_CONTRAST) {
        m_window.SetErrorState(true);
        m_window.DisableForward(true);
        setText(
            TrSarvena("Калибровочные данные некорректны.\n\nПроверьте калибровочные меры и повторите операцию."));
        m_window.SetCaption(TrSarvena("Ошибка при калибровке!"));
    } else if (r == APPLY_REFUSED) {
        // The measurements give nothing that can be stored, for the reason the calibration gives.
        m_window.SetErrorState(true);
        m_window.DisableForward(true);
        setText(std::string(TrSarvena("Калибровочные данные не могут быть применены.")) + "\n\n" + why);
        m_window.SetCaption(TrSarvena("Ошибка при калибровке!"));
    } else if (r != APPLY_FAILED) {
        // A point without its standards cannot be stored at all: nothing to apply is offered.
        m_window.SetErrorState(true);
        m_window.DisableForward(true);
        setText(TrSarvena("Калибровочные данные некорректны.\n\nРекомендуется проверить соответствие "
                          "калибровочных мер текущему частотному диапазону и повторить операцию."));
        m_window.SetCaption(TrSarvena("Ошибка при калибровке!"));
    } else {
        // APPLY_FAILED still lets the user finish, with the calibration's note appended when it
        // gives one.
        m_bFinishAllowed = true;
        m_window.SetErrorState(true);
        setText(std::string(TrSarvena("Калибровочные данные некорректны.\n\nРекомендуется проверить "
                                      "калибровочные меры и повторить операцию.\n\nНажмите \"Готово\" чтобы "
                                      "применить калибровочные данные несмотря на предупреждение.")) +
                (why.empty() ? std::string() : "\n\n" + why));
        m_window.SetCaption(TrSarvena("Ошибка при калибровке!"));
    }
    // The step description stays empty unless the result can be finished.
    m_sStepDescription = m_bFinishAllowed ? TrimLineBreaks(TrSarvena("Калибровка завершена")) : std::string();
    // The measurements are over, so a device that was running before the wizard runs again on the
    // final page.
    if (m_bRestoreRun) m_core.RunByMask(m_nRestoreFlags);
}

// Stores the result, sets the ECal verification state, removes the calibrator temp file,
// recomputes the impedance conversion, unloads the kit, resets replaced calibrations and closes
// the run. False, leaving the final page shown, when finishing is not allowed or the result cannot
// be stored.
bool CCalibrationWizard::Finish(CCustomCalibration* cal)
{
    SCalParams& p = m_core.Params();
    if (!m_bFinishAllowed) return false;
    // The result is stored first: when it cannot be, nothing else changes (calibrator, file, kit, other
    // calibrations) and the user stays on the final page.
    int r = 0;
    bool completed = false;
    {
        CSafeLock lock(m_core.DataLock());
        r = cal->Apply(false);
        // A failed fit completes the calibration with the terms as computed (the page warned of it); a
        // completed calibration has let its measurements go.
        completed = r == APPLY_OK ||
                    (r == APPLY_FAILED && cal->GetCorrectionMask() != 0 && cal->GetMeasurementCount() == 0);
    }
    if (!completed) {
        LogEvent(FormatArgs(TrSarvena("Калибровка \"%0\" не применена (%1)"), cal->GetParameter("id").c_str(),
                            Num(r).c_str()));
        Fail(TrSarvena("Не удалось применить калибровочные данные. Проверьте калибровочные меры и повторите "
                       "операцию."));
        // Redraws the final page, so its verdict and Forward state are computed again.
        SetStep(m_nStep, false);
        return false;
    }
    {
        CSafeLock lock(m_core.DataLock());
        m_core.SetStartPending();
    }
    if (CCalibrationOptionList* options = cal->GetOptionList()) {
        SOption* verify = options->GetOption(TrSarvena("Верификация калибровки"));
        // Verification switches the calibrator to the verification load once the calibration is
        // stored.
        if (verify && verify->Value) {
            if (p.DUTHandle == 0) {
                PAssertFunction(__DATE__, kSource, kClass, "Finish", "m_Params.DUTHandle != 0", __LINE__,
                                TrSarvena("Не найдена проверочная нагрузка в описании электронного калибратора!"));
            } else {
                StandardRecord rec{};
                if (CheckKitResult(EbkGetStandardParams(p.DUTHandle, &rec)) == 0) {
                    {
                        CSafeLock lock(m_core.DataLock());
                        // Calibrator switching by the data path is turned off before the direct
                        // switch below.
                        m_core.SetECalSwitching(false);
                    }
                    // A code wider than the calibrator's two bytes would switch it to another state.
                    if (rec.ecalCode < 0 || rec.ecalCode > 65535)
                        Fail(TrSarvena("Проверочная нагрузка не имеет кода состояния электронного калибратора."));
                    else
                        m_core.SwitchECal(rec.ecalCode);
                }
            }
        }
    }
    // The same calibrator and temp-file teardown as OnCancel.
    if (m_core.IsECalConnected()) m_core.SetECalConnection(false);
    std::string& temp = m_core.ECalTempFileName();
    if (!temp.empty()) {
        if (std::remove(temp.c_str()) != 0) Assert("Finish", "DeleteFile(m_sECalTempFile.c_str())", __LINE__);
        temp.clear();
    }
    {
        CSafeLock lock(m_core.DataLock());
        if (CConversionZ* z = m_core.ConversionZ()) {
            // The impedances in force stay the ones the trace is given at: the conversion now starts from the new
            // calibration's own, and converts only where they differ (a calibration with 50 Ω standards made
            // while 75 Ω was in force gave 50 Ω data under the name of 75 Ω).
            // Each port's from the calibration that corrects it: a one-port calibration of the other port, made
            // with a kit of its own impedance, leaves this port's as it was.
            const double z1 = z->GetImpedancePort1(false), z2 = z->GetImpedancePort2(false);
            const bool on = z->IsEnabled();
            z->SetEnabled(false);
            // The impedances the conversion starts from are read with it disabled; its previous
            // enabled state is then restored.
            double old1 = z->GetImpedancePort1(false), old2 = z->GetImpedancePort2(false);
            z->SetEnabled(on);
            const std::uint16_t mask = cal->GetCorrectionMask() & CORR_TWO_PORT;
            std::vector<CCustomCalibration*> staying;
            for (CCustomCalibration* c : m_core.CalibrationList())
                if (c != cal && !(c->GetCorrectionMask() & mask)) staying.push_back(c);
            // old1 and old2 are handed to CalibrationImpedancesInForce together with the staying
            // calibrations and the new one.
            CalibrationImpedancesInForce(staying, cal, old1, old2);
            if (z->Init(old1, old2) == 0 && z->SetImpedances(z1, z2) == 0) {
                // Enabled only where a port's impedances differ: a 50 Ω kit with 75 Ω in force
                // gives old1 = 50 and z1 = 75, so the conversion turns on.
                z->SetEnabled(z1 != old1 || z2 != old2);
            } else {
                // If the conversion refuses, it starts from the impedances in force and is
                // disabled, so it converts nothing.
                z->Init(z1, z2);
                z->SetEnabled(false);
            }
        }
    }
    if (p.KitHandle == 0) {
        Assert("Finish", "m_Params.KitHandle != 0", __LINE__);
    } else {
        const EbkHandle kit = p.KitHandle;
        // Zeroed before unloading, as in OnCancel.
        p.KitHandle = 0;
        CheckKitResult(EbkUnloadKit(kit));
    }
    std::vector<CCustomCalibration*> reset;
    {
        CSafeLock lock(m_core.DataLock());
        const std::uint16_t mask = cal->GetCorrectionMask();
        // The conversion set above is no calibration the new one replaces: dropped, it would convert nothing.
        for (CCustomCalibration* c : m_core.CalibrationList())
            if (c != cal && c != m_core.ConversionZ() && c->UpdateStateHoldingHook(mask)) reset.push_back(c);
        // The calibration is detached from the record; from here on the run no longer owns it.
        p.Calibration = nullptr;
        m_core.MeasureStopped();
    }
    // Reset hooks (the mixer's releases its generator) send to devices: never under the data lock.
    for (CCustomCalibration* c : reset) c->OnReset(c);
    DropUserFrame();
    EndRun();
    m_window.Close();
    // Correction is turned on after the window is closed and the run ended.
    m_core.SetCorrectionEnabled(true);
    if (m_bRestoreRun) {
        // The run mode is cleared before the device is started again with its old flags.
        m_core.ClearRunMode();
        m_core.RunByMask(m_nRestoreFlags);
    }
    m_core.UpdateCalibStatus();
    return true;
}

// Lays out a step page. Without measure it shows the prompt; with measure it builds the start
// record via MeasuringText, takes a new run number, tells the core and starts either the
// calibrator switch (ECal) or the device run.
void CCalibrationWizard::MeasurementPage(unsigned page, bool measure, CCustomCalibration* cal)
{
    SCalParams& p = m_core.Params();
    CCalibrationStep* step = GetCalibrationStep(page);
    if (!step) return;
    const unsigned n = cal->GetStepCount();
    if (p.Mode == CALMODE_ECAL || !measure) {
        if (p.Mode == CALMODE_CUSTOM && !m_pUserFrame)
            m_pUserFrame = m_frames.CreateUserFrame(cal, p, [this] { OnUnguidedMeasure(); });
        if (p.Mode == CALMODE_CUSTOM)
            m_window.SetCaption(cal->GetParameter("name"));
        else
            m_window.SetCaption(FormatArgs(TrSarvena("Шаг %0 из %1"), Num(page - 2).c_str(), Num(n).c_str()));
        m_window.SetTreeVisible(true);
        m_window.StepTree().SelectStep(int(page - SETUP_STEPS));
        // The user frame is shown only in custom mode; other modes show the window's text instead.
        if (m_pUserFrame) {
            m_window.SetFrame(EWizardFrame::UserCalibration);
            m_pUserFrame->SetStep(step);
            m_window.SetHelpID(WIZARD_HELP_ID);
        }
    }
    if (!measure) {
        std::string text = PromptText(step, cal);
        // Guided and ECal modes use the window's text; custom mode relies on the frame's status.
        if (p.Mode != CALMODE_CUSTOM) {
            m_window.SetText(text);
            m_sStepDescription = TrimLineBreaks(text);
            m_window.SetFrame(EWizardFrame::None);
        } else if (m_pUserFrame) {
            // The frame has said what to press; with everything measured it also says how to finish.
            if (m_bAllMeasured)
                m_pUserFrame->SetStatus(m_pUserFrame->Status() + "\nНажмите \"Далее\" для завершения калибровки.");
            m_sStepDescription = TrimLineBreaks(m_pUserFrame->Status());
        }
        return;
    }
    SMeasureStart start;
    std::string text;
    // A refused start keeps m_nRun at 0, which SetStep reads as a failed start.
    if (!MeasuringText(step, cal, start, text)) return;
    if (p.Mode == CALMODE_CUSTOM) {
        if (m_pUserFrame) m_pUserFrame->SetStatus(text);
    } else {
        m_window.SetFrame(EWizardFrame::None);
        m_window.SetText(text);
    }
    m_sStepDescription = TrimLineBreaks(text);
    // The start (after the common part has set the buttons).
    m_window.SetProgress(-1);
    start.run = ++m_nLastRun;
    // Should the counter wrap to 0, it is advanced once more; WindowProc treats 0 as no run.
    if (start.run == 0) start.run = ++m_nLastRun;  // 0 means "no measurement"
    {
        CSafeLock lock(m_core.DataLock());
        // The start record goes to the core under the data lock, since the data path uses it.
        m_core.MeasureStarted(start);
    }
    m_nRun = start.run;
    m_bMeasuring = true;
    if (p.Mode == CALMODE_ECAL) {
        // The data path starts the run when the calibrator has switched.
        if (m_core.SwitchECal(start.ecalStates[0]) != 0) {
            {
                CSafeLock lock(m_core.DataLock());
                m_core.MeasureStopped();
            }
            m_bMeasuring = false;
            m_nRun = 0;
            m_window.SetErrorState(true);
        }
        return;
    }
    // The first slot's measurement picks the pre-measurement commands and the port word for the
    // run.
    CCalibrationMeasurement* m0 = step->Measurement[0];
    if (!m0) return;
    m_core.SendPreMeasurementCommands(m0);
    m_core.Run(MeasurementRunWord(*m0, m_core.PortMask(), p.Mode == CALMODE_ECAL));
}

// Builds the prompt for a step page. Custom mode only refreshes m_bAllMeasured and returns empty
// text; ECal asks for the calibrator; guided mode writes one line per distinct connection across
// the four slots.
std::string CCalibrationWizard::PromptText(CCalibrationStep* step, CCustomCalibration* cal)
{
    SCalParams& p = m_core.Params();
    std::string text;
    if (p.Mode == CALMODE_CUSTOM) {
        CSafeLock lock(m_core.DataLock());
        m_bAllMeasured = cal->AllMeasured();
        return text;
    }
    if (p.Mode == CALMODE_ECAL)
        return FormatArgs(TrSarvena("Подключите электронный калибратор к портам измерителя%0."), step->hint.c_str());
    // A thru slot ends the prompt, since the ports are then joined. A slot with the same port and
    // standard as an earlier one is skipped, so two measurements on one open give a single line.
    for (int l = 0; l < 4; ++l) {
        CCalibrationMeasurement* m = step->Measurement[l];
        if (!m) continue;
        const int s = m->GetStandard(-1);
        std::string lab, sn;
        if (s) {
            lab = StandardText(s, L"label");
            if (!lab.empty()) lab = "«" + lab + "» ";
            sn = StandardText(s, L"sn");
            if (!sn.empty()) sn = "(№" + sn + ") ";
        }
        if (IsThruMeasurement(m->GetName())) {
            double delay = 0;
            int rows = 0, cols = 0;
            if (s) {
                StandardRecord r{};
                if (EbkGetStandardParams(s, &r) == 0) delay = r.delay;
                if (EbkGetDataSize(s, &rows, &cols) < 0) rows = cols = 0;
            }
            // The plain thru prompt is used when the standard has no label or serial, or has no
            // delay and no data; otherwise the standard is named.
            if ((lab.empty() && sn.empty()) || (delay == 0 && rows == 0 && cols == 0))
                text += FormatArgs(TrSarvena("Соедините порты на проход%0."), step->hint.c_str());
            else
                text += FormatArgs(TrSarvena("Соедините порты на проход, используя %0%1%2."), lab.c_str(), sn.c_str(),
                                   step->hint.c_str());
            break;
        }
        bool seen = false;
        for (int k = 0; k < l && !seen; ++k) {
            CCalibrationMeasurement* e = step->Measurement[k];
            seen = e && e->GetPort() == m->GetPort() && e->GetStandard(-1) == s;
        }
        if (seen) continue;
        text += FormatArgs(TrSarvena("Подключите нагрузку %1%2на порт %0%3."), Num(m->GetPort() + 1).c_str(), lab.c_str(),
                           sn.c_str(), step->hint.c_str());
        // A lone isolation measurement also asks for a load on the other port: an odd port index
        // names port 1, an even one port 2, so GetPort 0 gives port 2.
        if (l == 0 && m->GetName() == "isolation" && !step->Measurement[1])
            text += FormatArgs(TrSarvena("\nПодключите согласованную или рассогласованную нагрузку на порт %0."),
                               Num((m->GetPort() & 1) ? 1 : 2).c_str());
        text += "\r\n";
    }
    return text;
}

// Fills the start record's settling, resets each measurement's data, builds the text shown during
// the measurement and, for ECal, each slot's calibrator state and switch delay. False, reported,
// when the run cannot start.
bool CCalibrationWizard::MeasuringText(CCalibrationStep* step, CCustomCalibration* cal, SMeasureStart& start,
                                       std::string& text)
{
    SCalParams& p = m_core.Params();
    const std::string id = cal->GetParameter("id");
    CCalibrationMeasurement* m0 = step->Measurement[0];
    if (!m0) {
        // Nothing to measure: reported, and the page is not started.
        Assert("SetStep", "pMeas != NULL", __LINE__);
        return false;
    }
    // Settling.
    if ((p.Mode != CALMODE_ECAL && m_bRestoreRun) || cal == m_core.MixerCalibration() || id == "NF") {
        start.startPending = true;
    } else {
        int wait = 0;
        if (p.Mode == CALMODE_ECAL && m0->GetName() != "ecal_check" && m0->GetStandard(-1)) {
            StandardRecord r{};
            if (CheckKitResult(EbkGetStandardParams(m0->GetStandard(-1), &r)) != 0) return false;
            if (!SwitchTimeMs(r.switchTime, wait)) {
                Fail(TrSarvena("Неверное время переключения состояния электронного калибратора в описании набора."));
                return false;
            }
        }
        // Guided and custom modes always settle for m_nGuidedSettleMs; ECal settles for the
        // standard's switch time (0.05 s gives 50 ms) and starts at once when that time is 0.
        if (p.Mode != CALMODE_ECAL || wait != 0) {
            start.settleState = tmSettling;
            start.settleStart = m_core.TickCount();
            start.settleTime = p.Mode == CALMODE_ECAL ? wait : m_nGuidedSettleMs;
        } else {
            start.startPending = true;
        }
    }
    if (p.Mode != CALMODE_CUSTOM) text = TrSarvena("Производятся следующие измерения:\n");
    unsigned points = 0;
    {
        CSafeLock lock(m_core.DataLock());
        // The record's own sweep is preferred to the core's.
        points = p.Sweep ? p.Sweep->nFreqPoints : m_core.Sweep().nFreqPoints;
    }
    if (points == 0) {
        Assert("SetStep", "m_currentSweep.nFreqPoints != 0", __LINE__);
        return false;
    }
    int standards[4] = {};
    {
        CSafeLock lock(m_core.DataLock());
        // Every slot's measurement is reset to no averaging passes and the new point count before
        // the run.
        for (int l = 0; l < 4; ++l)
            if (CCalibrationMeasurement* m = step->Measurement[l]) {
                m->SetCurrentAveragingPassCount(0);
                m->SetPointCount(points);
                m->Revert();
            }
    }
    for (int l = 0; l < 4; ++l) {
        CCalibrationMeasurement* m = step->Measurement[l];
        // Custom mode writes no list and leaves every slot's standard at 0.
        if (!m || p.Mode == CALMODE_CUSTOM) continue;
        const int s = m->GetStandard(-1);
        standards[l] = s;
        bool seen = false;
        for (int k = 0; k < l && !seen; ++k) {
            CCalibrationMeasurement* e = step->Measurement[k];
            // Here a duplicate also needs the same measurement name, unlike in PromptText.
            seen = e && e->GetPort() == m->GetPort() && standards[k] == s && e->GetName() == m->GetName();
        }
        if (seen) continue;
        int type = 0;
        StandardRecord r{};
        if (s && EbkGetStandardParams(s, &r) == 0)
            type = r.type;
        else
            type = IsThruMeasurement(m->GetName()) ? 4 : 5;
        const std::string port = Num(m->GetPort() + 1);
        if (m->GetName() == "ecal_check") {
            // The check measurement clears all text gathered so far, the heading included, and
            // adds no line of its own.
            text.clear();
            continue;
        }
        if (m->GetName() == "isolation") {
            // An id containing "RT" or "rt" selects the isolation-only wording.
            text += FormatArgs(TrSarvena(id.find("RT") != std::string::npos || id.find("rt") != std::string::npos
                                             ? "порт %0 - измерение на изоляцию"
                                             : "порт %0 - измерение на отражение и изоляцию"),
                               port.c_str());
        } else {
            const char* lines[] = {nullptr,
                                   "порт %0 - нагрузка холостого хода (ХХ)",
                                   "порт %0 - короткозамкнутая нагрузка (КЗ)",
                                   "порт %0 - согласованная нагрузка (СН)",
                                   "порт %0 - измерение на проход",
                                   "порт %0 - однопортовая нагрузка"};
            if (type < 1 || type > 5) continue;
            text += FormatArgs(TrSarvena(lines[type]), port.c_str());
        }
        // A semicolon when the next slot holds a measurement, a period otherwise; slot 3 always
        // ends with a period.
        text += (l < 3 && step->Measurement[l + 1]) ? ";" : ".";
        text += "\r\n";
    }
    text += "\r\n";
    text += TrSarvena("Пожалуйста, дождитесь завершения операции...");
    if (p.Mode == CALMODE_ECAL) {
        int lastIndex = 0;
        // lastIndex is the highest used slot; slot 0 is known to be used, so the lookup below is
        // never null.
        for (int l = 0; l < 4; ++l)
            if (step->Measurement[l]) lastIndex = l;
        if (step->Measurement[lastIndex]->GetName() != "ecal_check") {
            // Orientation 1 and 2 have their own words; any other value is shown as undetermined.
            const int o = cal->GetECalOrientation();
            text += "\r\n\r\n\r\n";
            text += TrSarvena("Подключение электронного калибратора: ");
            text += TrSarvena(o == 1 ? "прямое." : o == 2 ? "обратное." : "не определено.");
        }
        // The calibrator's state and settling per slot.
        for (int l = 0; l < 4; ++l) {
            // Slots without a standard keep whatever state the start record had.
            if (!standards[l]) continue;
            StandardRecord r{};
            if (CheckKitResult(EbkGetStandardParams(standards[l], &r)) != 0) return false;
            if (r.ecalCode < 0 || r.ecalCode > 65535) {
                Fail(TrSarvena("Мера не имеет кода состояния электронного калибратора: измерение невозможно."));
                return false;
            }
            start.ecalStates[std::size_t(l)] = r.ecalCode;
            // Per-slot switch delays are recorded only when the step is not a check and no
            // settling period already covers the switch.
            if (m0->GetName() != "ecal_check" && start.settleState != tmSettling) {
                int ms = 0;
                if (!SwitchTimeMs(r.switchTime, ms)) {
                    Fail(TrSarvena("Неверное время переключения состояния электронного калибратора в описании набора."));
                    return false;
                }
                start.switchDelays[std::size_t(l)] = ms;
            }
        }
        // Slot 0's state is the first switch MeasurementPage makes, so it must have been filled
        // with a code.
        if (start.ecalStates[0] < 0) {
            Fail(TrSarvena("Мера не имеет кода состояния электронного калибратора: измерение невозможно."));
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Navigation

bool CCalibrationWizard::Next(bool fromAutomation, bool userAction)
{
    // Advances from the current page. Setup pages apply their frame and move on; a step page
    // either ends the finished measurement (called from WindowProc) or starts one; the final page
    // finishes. False when the page stays.
    SCalParams& p = m_core.Params();
    if (m_nStep == 0) {
        if (m_frames.Method().ApplyParams(p) != 0) return false;
        if (p.Mode != CALMODE_ECAL) {
            if (m_core.KitCount(!fromAutomation) <= 0) {
                platform::MessageBox(TrSarvena("Список доступных калибровочных наборов пуст!"), WizardCaption(),
                                     platform::MB_OK | platform::MB_ICONWARNING);
                // After the kit list is shown, the count is read again and the page stays only if
                // it is still empty.
                m_core.ShowKitList();
                if (m_core.KitCount(false) <= 0) return false;
            }
        }
        m_window.SetWindowText(ModeTitle(p.Mode));
        SetStep(1, false);
        return true;
    }
    if (m_nStep == 1) {
        IKitSetupFrame& kit = m_frames.KitSetup();
        // A scripted start applies the record's choices; otherwise the page's controls are read.
        if ((m_bScriptStart ? kit.ApplyRecordChoices(p) : kit.ApplyParams(p)) != 0) return false;
        SetStep(2, false);
        return true;
    }
    if (m_nStep == 2) {
        if (m_frames.CalibrationSetup().ApplyParams(p) != 0) return false;
        if (!p.Calibration) {
            Assert("Next", "m_Params.Calibration", __LINE__);
            return false;
        }
        // The mixer calibration's frequency plan is not the user's sweep, so the device is not
        // restarted afterwards and the user is told so.
        if (m_bRestoreRun && p.Calibration == m_core.MixerCalibration()) {
            m_bRestoreRun = false;
            m_bSweepLeftStopped = true;
        }
        m_core.SendParametersToDevice(p.Calibration);
        const int width = CreateWizardTree(p.Calibration, m_window.StepTree());
        // A negative width means the step tree could not be built.
        if (width < 0) return false;  // reported: the page stays
        m_window.SetTreeWidth(width);
        SetStep(SETUP_STEPS, false);
        return true;
    }
    CCustomCalibration* cal = p.Calibration;
    if (!cal) {
        PAssertFunction(__DATE__, kSource, kClass, "Next", "m_Params.Calibration", __LINE__,
                        TrSarvena("Не определена калибровка"));
        return false;
    }
    const unsigned steps = cal->GetStepCount();
    // Reached when a run has ended. The step is marked done only if every slot's measurement is
    // complete.
    if (m_bMeasuring) {
        bool done = true;
        if (CCalibrationStep* step = GetCalibrationStep(m_nStep)) {
            CSafeLock lock(m_core.DataLock());
            for (CCalibrationMeasurement* m : step->Measurement)
                if (m && !m->IsComplete(false)) done = false;
        }
        m_window.StepTree().SetStepMarked(int(m_nStep - SETUP_STEPS), done);
        if (p.Mode == CALMODE_GUIDED) {
            SetStep(m_nStep + 1, false);
        } else if (p.Mode == CALMODE_CUSTOM) {
            SetStep(m_nStep, false);
        } else {
            const unsigned next = m_nStep - SETUP_STEPS + 1;
            CCalibrationStep* nextStep = next < steps ? cal->GetStep(next) : nullptr;
            // ECal moves to the next page and measures it right away when that step's kind is 0;
            // otherwise it shows its prompt.
            SetStep(m_nStep + 1, nextStep && nextStep->kind == 0);
        }
        return true;
    }
    const bool final = m_nStep >= steps + SETUP_STEPS;
    if (final) {
        // Next is the disabled control when the result cannot be used; a finish that could not store the
        // result stays on the page.
        if (!m_bFinishAllowed) return false;
        SetStep(m_nStep, true);
        // True only when Finish ended the run; a failed store keeps the wizard active and returns
        // false.
        return !m_bActive;
    }
    // The core learns, for this start only, whether automation asked for it.
    m_core.SetFromAutomation(fromAutomation);
    // In custom mode the user's Next on a step page goes to the final page; a script or data-path
    // call measures the current page instead.
    if (p.Mode == CALMODE_CUSTOM && userAction)
        SetStep(steps + SETUP_STEPS, false);
    else
        SetStep(m_nStep, true);
    m_core.SetFromAutomation(false);
    return true;
}

bool CCalibrationWizard::NextStep()
{
    // A script's Next while the page measures would end the step without its data.
    if (!m_bActive || !m_core.Params().Calibration || m_bMeasuring) return false;
    return Next(true, true);
}

bool CCalibrationWizard::AnyStepMeasured()
{
    CCustomCalibration* cal = m_core.Params().Calibration;
    if (!cal) return false;
    // Completion flags are read under the data lock, since the data path writes them.
    CSafeLock lock(m_core.DataLock());
    for (unsigned i = 0; i < cal->GetStepCount(); ++i)
        if (CCalibrationStep* step = cal->GetStep(i))
            for (CCalibrationMeasurement* m : step->Measurement)
                if (m && m->IsComplete(false)) return true;
    return false;
}

bool CCalibrationWizard::Back()
{
    SCalParams& p = m_core.Params();
    // Page 0 has no previous page; the press is taken as handled.
    if (m_nStep == 0) return true;
    // The calibration page builds the calibration anew: what has been measured goes with it, and only when
    // the user says so (No, the default, stays on the page).
    const unsigned steps = p.Calibration ? p.Calibration->GetStepCount() : 0;
    // Custom mode returns to the parameters page from any step page; the other modes only from the
    // first step page.
    const bool toSetup = m_nStep >= SETUP_STEPS && (p.Mode == CALMODE_CUSTOM ? m_nStep < steps + SETUP_STEPS
                                                                             : m_nStep == SETUP_STEPS);
    // True is returned so the caller sees the press as handled while the page stays.
    if (toSetup && AnyStepMeasured() &&
        !ConfirmLoss(TrSarvena("Измеренные данные калибровки будут потеряны.\n\nВернуться к параметрам калибровки?")))
        return true;
    if (p.Mode == CALMODE_ECAL) {
        // The setup pages and the first step page go back one page.
        if (m_nStep <= SETUP_STEPS) {
            SetStep(m_nStep - 1, false);
            return true;
        }
        unsigned page = m_nStep - 1;
        CCustomCalibration* cal = p.Calibration;
        // Earlier pages whose step kind is 0 are skipped, stopping on a step of another kind or on
        // the first step page: from first-step + 2 with first-step + 1 of kind 0, the wizard lands
        // on the first step page.
        while (page > SETUP_STEPS && cal) {
            CCalibrationStep* step = page - SETUP_STEPS < cal->GetStepCount() ? cal->GetStep(page - SETUP_STEPS) : nullptr;
            if (step && step->kind != 0) break;
            --page;
        }
        SetStep(page, false);
    } else if (p.Mode == CALMODE_CUSTOM) {
        CCustomCalibration* cal = p.Calibration;
        // Final page to the first step page; setup pages one back; step pages to the parameters
        // page.
        if (cal && m_nStep >= cal->GetStepCount() + SETUP_STEPS)
            SetStep(SETUP_STEPS, false);
        else if (m_nStep < SETUP_STEPS)
            SetStep(m_nStep - 1, false);
        else
            SetStep(2, false);
    } else {
        SetStep(m_nStep - 1, false);
    }
    return true;
}

void CCalibrationWizard::OnSetStep(int step)
{
    // A negative index from the tree selects nothing.
    if (step < 0) return;
    SetStep(unsigned(step) + SETUP_STEPS, false);
}

void CCalibrationWizard::OnUnguidedMeasure()
{
    // The custom frame's measure action starts the current page's measurement.
    SetStep(m_nStep, true);
}

void CCalibrationWizard::OnAbortMeasure()
{
    // A device that was running before the wizard is left running; only the wizard's own run is
    // cancelled.
    if (!m_bRestoreRun) m_core.CancelRun();
    SetStep(m_nStep, false);
}

void CCalibrationWizard::OnTweak()
{
    CCustomCalibration* cal = m_core.Params().Calibration;
    // Saving is offered only on the final page.
    if (!cal || m_nStep != cal->GetStepCount() + SETUP_STEPS) return;
    // The program's own data folder, where the calibration data are loaded from.
    const std::string folder = GetSVDir(SVD_USER_DATA);
    std::error_code ec;
    bool earlier = false;
    // An error ends the scan quietly; an unreadable folder counts as having no earlier files.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Earlier saves are recognised by names that start with "M_Step" and end with ".s2p".
        if (name.rfind("M_Step", 0) == 0 && name.size() > 4 && name.compare(name.size() - 4, 4, ".s2p") == 0) {
            earlier = true;
            break;
        }
    }
    // A second save would replace the first one's files: only when the user says so (No is the default).
    if (earlier) {
        const std::string question = FormatArgs(
            TrSarvena("В папке \"%0\" уже есть сохранённые измеренные данные.\n\nЗаменить их?"), folder.c_str());
        if (!ConfirmLoss(question)) return;
    }
    int r = 0;
    {
        CSafeLock lock(m_core.DataLock());
        // Measurements are written under the data lock; 0 means saved.
        r = cal->DumpStepMeasurements(folder);
    }
    const std::string where = ":\n" + folder;
    if (r == 0)
        platform::MessageBox(TrSarvena("Измеренные данные сохранены в директорию пользователя") + where,
                             WizardCaption(), platform::MB_OK | platform::MB_ICONINFORMATION);
    else
        Fail(TrSarvena("Не удалось сохранить измеренные данные в директорию пользователя") + where);
}

// ---------------------------------------------------------------------------------------------------------
// Window hook

void CCalibrationWizard::WindowProc(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)
{
    if (msg == WM_SHOW_MODAL) {
        // A run cancelled meanwhile is not shown.
        if (m_bActive) m_window.ShowModal();
        return;
    }
    if (msg != WM_HAVE_DATA_NOTIFY) {
        // Messages other than the show and data notices pass to the previous window procedure.
        if (OldWindowProc)
            OldWindowProc(msg, wParam, lParam);
        else
            Assert("WindowProc", "OldWindowProc != NULL", __LINE__);
        return;
    }
    // A notice of a measurement that is no longer running (aborted, a page changed since) does nothing.
    if (wParam != 0 && (wParam != m_nRun || !m_bMeasuring)) return;
    if (!m_bMeasuring) return;
    // Progress is lParam × 0.01, so 50 shows as 0.5.
    m_window.SetProgress(double(lParam) * 0.01);
    // Only a notice with a run number and lParam of at least 1 ends the step; the others just move
    // the progress bar.
    if (wParam == 0 || lParam < 1) return;
    try {
        SCalParams& p = m_core.Params();
        CCustomCalibration* cal = p.Calibration;
        if (!cal) {
            Assert("WindowProc", "m_Params.Calibration != NULL", __LINE__);
            return;
        }
        if (!m_bRestoreRun) {
            bool keepRunning = false;
            // ECal keeps the device running when its next step, kind 0, measures right away.
            if (p.Mode == CALMODE_ECAL && m_nStep != cal->GetStepCount() + 2) {
                const unsigned next = m_nStep - SETUP_STEPS + 1;
                CCalibrationStep* step = next < cal->GetStepCount() ? cal->GetStep(next) : nullptr;
                keepRunning = step && step->kind == 0;
            }
            if (!keepRunning) m_core.CancelRun();
        }
        m_window.VisibleProgress(false);
        // Advances as a data-path step end: not from automation and not a user action.
        Next(false, false);
        m_core.NotifyStepEnded();
    } catch (const std::exception& e) {
        LogEvent(e.what());
        platform::MessageBox(TrSarvena("Исключение при добавлении данных"), WizardCaption(),
                             platform::MB_OK | platform::MB_ICONERROR);
    }
}
