#pragma once
// The calibration plug-in: follows the vector analyser through the device plug-in, assembles the pieces of
// each sweep per port, corrects live data with the enabled calibrations, keeps its state in the scheme and
// its calibrations in calibration files, measures standards for the wizard, and takes the electronic
// calibrator's description and the instrument's factory calibration.
//
// Threads: Process runs in the scheme's processing thread; every input handler, menu command and wizard
// operation runs in the GUI thread. The data lock m_DataLock, taken as DataLock() here and by the wizard
// through IWizardCore, is the plug-in object's own CSafeObject base: it guards the calibration lists, the
// network corrections, the port buffer and every wizard field that Process reads; it is never held over a
// message box, a pumped wait or a retrying send. m_MaskLock (the pending mask) and m_ParamLock (parameter
// texts) are inner locks.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <BasePlugin.h>
#include <DevCommand.h>
#include <Options.h>
#include <Packets.h>
#include <SafeObject.h>

#include "CalDialogs.h"
#include "CalRecords.h"
#include "Calibration.h"
#include "CalibrationMeasurement.h"
#include "SweepParameters.h"
#include "ICalKitList.h"
#include "PowerDialogs.h"
#include "CalibrationWizard.h"
#include "HeadlessWizard.h"

class CalKitList;
class CCorrectixDialogs;
class NetworkCorrectionList;
struct SPortConfiguration;
class TFormInfo;
class TFormReceiversCalibration;
class TFormSourcePowerCalibration;
class CConversionZ;
class CQtWizardFrames;
class CQtWizardWindow;
class TCustomWizard;
class TFormEcalWait;
class CEnhancedResponseCalibration;
class CMixerCalibration;
class CNetworkCorrection;
class IMenuItem;
class TVX7Calibrator_COMImpl;
namespace platform {
class CMessageWindow;
}

// What CheckCorrectionData asks about.
enum ECorrectionTarget { ctAny = 0, ctSParameters = 1, ctPower = 2, ctNetworks = 3 };

// The plug-in's own message: the first device echo arrived (menus are enabled in the GUI thread).
constexpr unsigned WM_CORRECTIX_DEVICE_ANSWERED = 1600;
// The plug-in's own message: the ports that the corrections in force need changed while the device may run
// fewer (the run is restarted in the GUI thread).
constexpr unsigned WM_CORRECTIX_RESTART_RUN = 1602;
// The plug-in's own message: the device took an output power that was not the plug-in's own; the device plug-in
// leaves its table mode then, and the source power tables in force are sent again (in the GUI thread).
constexpr unsigned WM_CORRECTIX_RESEND_TABLES = 1603;
// The plug-in's own message: the device said it takes no power tables (the source power corrections loaded
// before it said so are dropped in the GUI thread).
constexpr unsigned WM_CORRECTIX_NO_POWER_TABLES = 1604;

// The plug-in's own message: work that came while a load or a converter upload was under way is served now,
// one piece per message.
constexpr unsigned WM_CORRECTIX_SERVE_DEFERRED = 1605;

// One buffered piece of one port.
struct SDoubleMatrixEx {
    CDoubleMatrix* matrix = nullptr;
    int port = 0;
    bool isNew = true;
    std::string averaging;
};

class TCorrectix : public CBasePlugin,
                   public CSafeObject,
                   public IOptionSubscriber,
                   public IErrorFactorsStore,
                   public IWizardCore {
public:
    TCorrectix();
    ~TCorrectix() override;

    // ---- life cycle (scheme controller)
    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    int Process() override;
    int Serialize(pugi::xml_node element, const char* name) override;
    int Deserialize(pugi::xml_node element, const char* name) override;
    int Finalize() override;
    // Not ready while a pumped wait of the GUI thread still runs; asking ends such waits.
    bool GetReadyFinalize() override;
    // A new reference to the automation object (made on first use); null when it cannot be had.
    IAutomationObject* GetAutomationObject() override;
    // The object itself (the plug-in keeps the reference); null rather than an exception.
    TVX7Calibrator_COMImpl* GetAutomationInterface();
    // The kit list: the kit folder's, scanned at Initialize, unless a host gave its own; null when a host
    // took it away.
    ICalKitList* GetKitList() const { return m_pKitList; }
    void SetKitList(ICalKitList* list) { m_pKitList = list; }
    // The kit folder's list, which the kit list dialog shows.
    CalKitList* FolderKitList() const { return m_pFolderKitList.get(); }

    // ---- calibration list
    void CreateCalibrations();
    CCustomCalibration* GetCalibration(const char* id);
    CErrorFactor* GetErrorFactor(const char* name, unsigned port) override;
    SCalParams* GetCalibrationParams() { return &m_Params; }
    CConversionZ* GetConversionZ() const { return m_pConversionZ; }
    // The lists (read under DataLock()).
    const std::vector<CCustomCalibration*>& Calibrations() const { return m_vCalibrations; }
    const std::vector<CEnhancedResponseCalibration*>& DefCalibrations() const { return m_vDefCalibrations; }
    std::vector<CNetworkCorrection*>& NetCorrections() { return m_vNetCorrections; }
    // Most network corrections read from a scheme or a profile. Real lists hold a few per port; each one loads
    // its own copy of its network file and acts on every sweep, so a small packed profile of many copies would
    // otherwise take all memory or make every sweep last minutes.
    static constexpr std::size_t kMaxNetworkCorrections = 64;
    // A network correction appended to the list (the network dialog's Add; owned from then on).
    void AddNetCorrection(CNetworkCorrection* correction);
    // Gives every correction of the lists this module's name for its log lines (under the data lock).
    void NameLogSources();
    void OptionChanged(const std::string& name, bool value) override { ActivateOption(name, value); }
    void ActivateOption(const std::string& name, bool value);

    // ---- persistence
    // reason (may be null) receives why the file was not written.
    int SaveCalibrationToFile(const std::string& fileName, std::string* reason = nullptr);
    int LoadCalibrationFromFile(const std::string& fileName, bool quiet);
    // The most text a calibration file of this plug-in holds: every calibration of the list written with a grid
    // of `points` points. A file is read up to this bound for the largest grid the engine takes (and never
    // beyond the bound of every document).
    std::size_t CalibrationFileMaxBytes(std::size_t points) const;
    // The bound a calibration file is read and written with: what is saved always opens again. Tests set a
    // small one (0: the bound above for the largest grid).
    std::size_t CalibrationFileBound() const;
    void SetCalibrationFileBound(std::size_t bytes) { m_nCalibrationFileBound = bytes; }
    void OnLoadCalibration(IMenuItem* sender);
    void OnSaveCalibration(IMenuItem* sender);
    void OnKitList(IMenuItem* sender);
    // The file chooser of the menu commands (the dialogs' part); headless hosts and tests set it. Returns
    // the chosen name or "" (cancelled).
    std::function<std::string(bool save)> ChooseCalibrationFile;
    std::string CalibrationFileDialog(bool save);

    // ---- device parameters and status
    void SendParametersToDevice(CCustomCalibration* calibration);
    // The output-power correction the device adds at `hz` to port `port`'s power (0-based): the value of that
    // port's source power table as sent to the device, 0 when no table is in force.
    double SourceCorrectionInForce(int port, double hz);
    int SendPort2PowerOffset(double offset);
    int SwitchECal(int code);
    bool GetCorrectionEnabled() const { return m_bCorrectionOn.load(); }
    void SetCorrectionEnabled(bool on);
    // True (the work kept for later, served in the window's thread) while a calibration file loads or a
    // converter calibration is sent: the doors that change the corrections come in here first.
    bool DeferWhileExclusive(std::function<void()> work);
    void OnSwitchDisableCorrection(IMenuItem* sender);
    bool CheckCorrectionData(ECorrectionTarget target);
    void UpdateCalibStatus();
    void OnCalibrationEnabled(CCustomCalibration* calibration, bool enabled);
    void OnInfoCalibrationClick(IMenuItem* sender);
    void OnClickResetCalibration(IMenuItem* sender);
    void SendImpedances();

    // ---- network corrections and port configuration (GUI thread)
    // The network list dialog's logic; its pending edits live as long as the plug-in.
    NetworkCorrectionList& NetworkList();
    void OnNetworkListClick(IMenuItem* sender);
    void OnPortConfigClick(IMenuItem* sender);
    SPortConfiguration GetPortConfiguration();
    // What OK of the port configuration dialog does: impedances and conversion switch under the lock, the
    // impedance texts, the power offset (stored and sent), the menu state. Values out of range are clamped.
    void SetPortConfiguration(const SPortConfiguration& configuration);
    // The port configuration dialog; headless hosts and tests set it. False: cancelled.
    std::function<bool(SPortConfiguration&)> EditPortConfiguration;
    // A load that replaced the port configuration while its dialog is open shows it there again, or the dialog's
    // OK would put back what it showed of the old one. The offset is the one the load set: an echo of an earlier
    // setting may have replaced it in the sweep meanwhile, until the echo of the load's own comes.
    void RefreshPortConfigurationDialog(double port2PowerOffset);

    // ---- run control
    int CancelRun();
    int Run(std::uint16_t mode);
    int RunByMask(std::uint16_t mode);
    void UpdateMask();
    // Restarts the device's run with the mask's run bits when the corrections in force need ports that the
    // running sweep does not give, unless a wizard or power run owns the device.
    void RestartRunForMask();
    // The processing thread's check at every run echo: a run that sweeps fewer ports than the corrections in
    // force wait for is widened (through the window's thread).
    void CheckRunCoversCorrections(const CDevCommand& echo);
    // The run mode that restarts a run of the device's run word with the ports of the mask's run flags. Every
    // door that gives the device its run back chooses the kind here: the restart for the mask, the wizard's
    // end (RunKindFlags) and the power and receiver runs' end.
    static std::uint16_t RestartModeFor(std::uint32_t deviceWord, std::uint16_t maskFlags);
    // The port run bits a run word makes the device sweep: every port of the word only when it repeats (a
    // count of 1 makes that one pass); a word without the repeat bit sweeps its first port alone.
    static std::uint16_t PortsSweptBy(std::uint32_t word);
    // A power or receiver run takes the device over: whether it ran and the kind of run are noted, the run
    // stopped. ResumeAfterPowerRun gives the run back, with the mask's ports, as the kind it was.
    void TakeDeviceForPowerRun(IPowerDialog* dialog);
    // Stops the device and, when it ran, waits for the stop's echo (the piece under way may outlast an echo's
    // limit) so that the echo waits after it count from there.
    void StopForPowerRun(IPowerDialog* dialog);
    void ResumeAfterPowerRun();
    // What the device runs: its last echo, or the run asked for and not echoed yet.
    std::uint32_t RunWordNow() const
    {
        const std::uint32_t device = m_nDeviceRunWord.load();
        return device ? device : std::uint32_t(m_nRunMode.load());
    }
    CCalibrationMeasurement* CurrentMeasurement(int index);
    int CurrentMeasurementCount();
    void SendPreMeasurementCommands(CCalibrationMeasurement* meas);

    // ---- electronic calibrator and factory calibration (GUI thread)
    void SetECalConnection(bool on);
    void OnECalConnect();
    void OnECalError(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void OnECalKitLoad();
    void OnECalData(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void OnECalCancel();
    void OnECalCommand(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void OnDefCalData(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    bool ECalConnected() const { return m_bECalConnected; }
    bool ECalReading() const { return m_bECalReading; }
    const std::string& ECalTempFile() const { return m_sECalTempFile; }

    // ---- external LO generator of converter measurements (GUI thread)
    void SetGenConnection(bool connect);
    void SendMixerModeParametersToDevice();
    void OnGenCommand(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void OnGenError(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void OnMixerCalibrationReset(CCustomCalibration* sender);
    bool GenConnected() const { return m_bGenConnected; }
    bool GenReleasing() const { return m_bWaitGenPowerEcho; }
    bool GenConnecting() const { return m_bGenRequested; }

    // ---- wizard services (GUI thread): the wizard's logic (CCalibrationWizard) does the work
    void SetStep(unsigned page, bool measure) { m_pWizard->SetStep(page, measure); }
    CCalibrationStep* GetCalibrationStep(unsigned page) { return m_pWizard->GetCalibrationStep(page); }
    bool Next(bool fromAutomation, bool userAction) { return m_pWizard->Next(fromAutomation, userAction); }
    bool Back() { return m_pWizard->Back(); }
    // False (said in the log) while a power or receiver run measures: it owns the device and the wizard's record.
    bool RunWizard(ECalMode mode);
    bool PowerRunUnderWay() const { return m_bReceiverRun || (m_bMeasuring && !m_pWizard->Active()); }
    void CancelWizard() { m_pWizard->CancelWizard(); }
    void OnCancel() { m_pWizard->OnCancel(); }
    std::string GetStepDescription() { return m_pWizard->GetStepDescription(); }
    void NotifyStepEnded() override;
    void WindowProc(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    void OnStart(IMenuItem* sender);
    CCalibrationWizard& Wizard() { return *m_pWizard; }
    // What the wizard window shows (the headless window's record).
    const SWizardView& WizardView() const { return m_pHeadlessWindow->View(); }
    CHeadlessWizardFrames& HeadlessFrames() { return *m_pHeadlessFrames; }
    // In a host with a window: the wizard's window and the calibrator's wait window (else null).
    TCustomWizard* QtWizard() const { return m_pQtWizard.get(); }
    TFormEcalWait* ECalWaitForm() const { return m_pEcalWait; }
    unsigned WizardStep() const { return m_pWizard->Page(); }
    bool Measuring() const { return m_pWizard->Measuring(); }
    // Fired in the GUI thread after a step's measurement has ended and the wizard moved on (the
    // automation object's StepEndedEvent).
    std::function<void()> OnStepEnded;

    // ---- power calibrations (GUI thread)
    // The two power dialogs (not owned; null = the plug-in's logging stand-in). The plug-in sets their
    // events here.
    void SetPowerDialogs(ISourcePowerDialog* source, IReceiversDialog* receivers);
    ISourcePowerDialog* SourcePowerDialog() const;
    IReceiversDialog* ReceiversDialog() const;
    // The power meter link: "pm_connect" asks the meter's driver to connect (1) or disconnect (0); the
    // driver reports on "pm_error" (empty text = connected); command texts go out on "pm", answers come in
    // on "pm". A query's answer is taken only by the wait that asked it; answers owed to earlier (timed out)
    // queries and answers nobody asked for are dropped.
    int SetPowerMeterConnection(bool connect);  // the result of the request's send (0: sent)
    // The dialogs' "Подключить"/"Отключить": a request that cannot go out is reported in the dialog.
    void OnPowerMeterConnect(IPowerDialog* dialog, const char* caption);
    void OnPowerMeterError(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void OnPowerMeterCommand(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    // Sends one command line; -1 when the meter is not connected, else the send's result (0 = sent).
    int SendPowerMeterCommand(const std::string& text);
    bool PowerMeterConnected() const { return m_bPowerMeterConnected; }
    // Menu commands and dialog events of the two power calibrations.
    void OnSourcePowerCalibrationClick(IMenuItem* sender);
    void OnPowerCalibration(int port, double excursion, double offset);
    void OnSourcePowerCalibrationReset(CCustomCalibration* calibration);
    void OnReceiversCalibrationClick(IMenuItem* sender);
    // What the power dialogs show of the calibrations: data present, switched on (and the receivers' offsets);
    // again whenever a load replaces them while a dialog is open.
    void ShowSourceStates(ISourcePowerDialog* dialog);
    void ShowReceiverStates(IReceiversDialog* dialog);
    void RefreshPowerDialogs();
    void OnReceiverCalibration(int receiver, double offset, bool usePowerMeter);
    // How long a run waits for one answer of the meter or one echo of the device (ms).
    void SetPowerTimeout(unsigned ms) { m_nPowerTimeoutMs = ms; }

    // ---- the menu's dialogs in a GUI host (none headless): made by Initialize, gone with Finalize
    void CreateDialogs();
    void DestroyDialogs();
    // Refills the information dialog while it is open (its rows point at calibrations that were replaced).
    void RefreshInfoDialog();

    // ---- read-outs for tests and the host
    int ActiveMask() const { return m_nActiveMask; }
    bool DeviceAnswered() const { return m_bDeviceAnswered.load(); }
    bool Running() const { return m_bRunning.load(); }
    std::uint32_t DeviceRunWord() const { return m_nDeviceRunWord.load(); }
    CSweepParameters CurrentSweep();
    const std::string& BaseKitName() const { return m_sBaseKitName; }
    IMenuItem* MenuItem(const std::string& captionPart) const;
    const std::vector<IMenuItem*>& MenuItems() const { return m_vMenuItems; }
    // Time limits: sends refused by a full queue (ms), the electronic calibrator's echo (ms).
    void SetSendTimeout(unsigned ms) { m_nSendTimeoutMs = ms; }
    void SetECalTimeout(unsigned ms) { m_nECalTimeoutMs = ms; }
    // The generator's answers to a connection request and to its release (ms); the pause after the stop
    // command before the mixer mode is set up (ms).
    void SetGenTimeout(unsigned ms) { m_nGenTimeoutMs = ms; }
    void SetMixerSettleTime(unsigned ms) { m_nMixerSettleMs = ms; }

    // ---- what the wizard's logic uses of the core (IWizardCore)
    // The one lock of the plug-in's data (see the top of this file).
    CSafeObject& DataLock() override { return *this; }
    SCalParams& Params() override { return m_Params; }
    void PageChanged(unsigned page, bool ecalSwitching) override;
    void MeasureStarted(const SMeasureStart& start) override;
    void MeasureStopped() override;
    void SetStartPending() override { m_bWaitReset = true; }
    void SetECalSwitching(bool on) override { m_bECalSwitching = on; }
    std::vector<CCustomCalibration*> CalibrationList() override { return m_vCalibrations; }
    CCustomCalibration* MixerCalibration() override;
    bool LocalOscillatorMissing(CCustomCalibration* calibration) override;
    CConversionZ* ConversionZ() override { return m_pConversionZ; }
    CSweepParameters& Sweep() override { return m_currentSweep; }
    void ClearRunMode() override { m_nRunMode = 0; }
    void SetFromAutomation(bool on) override;
    bool DeviceWasRunning() override { return m_bRunning.load(); }
    std::uint16_t RunKindFlags() override { return RestartModeFor(RunWordNow(), 0); }
    int PortMask() override { return m_nActiveMask; }
    bool IsECalConnected() override { return m_bECalConnected; }
    std::string& ECalTempFileName() override { return m_sECalTempFile; }
    int KitCount(bool rescan) override;
    void ShowKitList() override;
    bool PostToWizard(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) override;
    bool ParentShowing() override;
    long long TickCount() override;

protected:
    // ---- data path (processing thread)
    void ClearBuffer();
    void HandleEcho(CDevCommand* cmd);
    void HandleEchoParameter(CDevParameter* prm);
    void DropQueuedPieces();
    bool BuildPiece(int& port, int& offset, int& size, int& fullSize, int& cycles, int& factor, bool& reset,
                    bool& dropped);
    // Corrections or the wizard's measurement on the assembled piece, then its indicators, under DataLock();
    // what must be sent is sent after the lock.
    void CorrectAndMeasure(int port, int offset, int size, int fullSize, int cycles, int factor, bool reset);
    // The piece that CorrectAndMeasure works on: its port value, place in the sweep and averaging numbers.
    struct SPiece {
        int port, offset, size, fullSize, cycles, factor;
    };
    // What the data path sends once DataLock() is released: the calibrator's next state, the next
    // measurement's device parameters and its run, the wizard's notice (the finished measurement's number,
    // the progress in percent).
    struct SAfterPiece {
        bool post = false;
        std::uintptr_t finished = 0;
        std::intptr_t progress = 0;
        bool run = false;
        std::uint16_t mode = 0;
        bool pre = false;
        std::string preName;
        bool preLna = false;
        bool ecal = false;
        int ecalCode = -1;
    };
    // DataLock() held: the enabled corrections in their fixed order on the piece (and the noise
    // calibrations on the source data).
    void CorrectPiece(int port, bool apply, bool corrOn, bool networkData);
    // DataLock() held: the piece taken into the wizard's current measurement (count: the step's
    // measurements), the timing and progress, the step's end, and what is sent after the lock.
    void MeasurePiece(const SPiece& piece, CCalibrationMeasurement* meas, int count, SAfterPiece& after);
    // DataLock() held: the piece's columns written into the measurement.
    void StorePiece(CCalibrationMeasurement* meas, const SPiece& piece);
    // Without a lock.
    void SendAfterPiece(const SAfterPiece& after);
    void BuildInfo(bool apply);
    void BuildSrcInfo(int port);
    // Whether the sweep in force reaches outside the calibration's own range; the first time for a range,
    // the log says so.
    bool OutsideCalibratedRange(CCustomCalibration* cal);
    void SendOutputs();

    // Sends on an output, retrying a full queue for at most m_nSendTimeoutMs (pumping the host's messages
    // between tries only in the GUI thread). Deletes the packet unless the queue took it. Returns the last
    // result.
    int SendRetry(COutLinkPoint* output, CBasePacket* packet);
    // A pumped wait of the GUI thread: ends when done() is true, the time is over or the scheme stops.
    bool PumpWait(unsigned ms, const std::function<bool()>& done, const std::function<void(double)>& progress = {});
    bool InGuiThread() const;
    void PostToWindow(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    void EnableMenus();
    void CreateMenu();
    void ECalTimeoutCheck(unsigned serial);
    void CreateWizard();
    void SendMixerCalibrationToDevice(CCustomCalibration* calibration);
    void GenTimeoutCheck(unsigned serial);

    // ---- members
    SCalParams m_Params;
    std::vector<IMenuItem*> m_vMenuItems;
    std::vector<IMenuItem*> m_vSeparators;
    IMenuItem* m_miDisableCorrection = nullptr;
    IMenuItem* m_miReset = nullptr;
    IMenuItem* m_miInfo = nullptr;
    IMenuItem* m_miLoad = nullptr;
    IMenuItem* m_miNetworks = nullptr;
    IMenuItem* m_miKitList = nullptr;
    IMenuItem* m_miSave = nullptr;
    IMenuItem* m_miPortConfig = nullptr;

    CInLinkPoint *iData = nullptr, *iSrcData = nullptr, *iPort = nullptr, *iCmd = nullptr, *iECal = nullptr,
                 *iReset = nullptr, *iMask = nullptr, *iAveraging = nullptr, *iGen = nullptr, *iRun = nullptr;
    COutLinkPoint *oData = nullptr, *oSrcData = nullptr, *oPort = nullptr, *oCmd = nullptr, *oECal = nullptr,
                  *oReset = nullptr, *oMask = nullptr, *oInfo = nullptr, *oSrcInfo = nullptr, *oGen = nullptr,
                  *oPrm = nullptr;

    CStructure* m_pInfo = nullptr;
    CStructure* m_pSrcInfo = nullptr;
    CDoublePacket* m_pPortOut = nullptr;
    CDoublePacket* m_pResetOut = nullptr;
    CDoubleMatrix* m_pFullData = nullptr;
    CDoubleMatrix* m_pSrcData = nullptr;
    CDoublePacket* m_pMaskOut = nullptr;
    CSafeObject m_MaskLock;
    CSafeObject m_ParamLock;
    std::vector<CStringPacket*> m_vParamTexts;
    // Calibrations already reported as used outside their range, with that range (MHz; processing thread).
    std::map<const CCustomCalibration*, std::pair<double, double>> m_OutOfRangeTold;

    bool m_bDropPieces = false;
    bool m_bWaitReset = true;
    // Runs of the device plug-in are numbered, and the data of each carry its number on "run". A run the
    // plug-in sends carries a tag of ours; its echo brings the tag back with the run's number, which from
    // then on is the oldest run whose pieces count (older pieces may still be on the longer data path).
    // Until that echo has come no numbered piece counts. A stop's echo names the run it ended: its pieces
    // no longer count. Under DataLock().
    std::uint16_t m_nRunTag = 0;
    bool m_bAwaitRun = false;      // the echo of the run tagged m_nRunTag is awaited
    bool m_bRunTagUnsent = false;  // m_nRunTag is reserved for the next run sent
    bool m_bHaveRunFloor = false;
    bool m_bFloorStopped = false;  // a stop ended run m_nRunFloor: only later runs count
    std::uint16_t m_nRunFloor = 0;
    // From now on only pieces of the plug-in's next run (or a later one) count (DataLock() held).
    void ExpectOwnRun();
    // Whether a piece of the given run counts (DataLock() held); pieces without a number always do.
    bool RunCounts(bool numbered, double run) const;
    bool m_bWaitFreqEcho = false;
    // While a loaded calibration's question about the sweep is open, and after a Yes until the device's
    // frequency echo: the range the calibration is used for is not settled, so it is not told yet.
    std::atomic<bool> m_bHoldRangeNotice{false};
    std::size_t m_nCalibrationFileBound = 0;  // 0: CalibrationFileMaxBytes of the largest grid
    bool m_bWaitPowerEcho = false;
    bool m_bFromAutomation = false;
    std::atomic<bool> m_bDeviceAnswered{false};
    std::atomic<bool> m_bRunning{false};
    // The power runs' own: the device ran before the run and runs again after it, as this kind of run.
    bool m_bResumeRun = false;
    std::uint16_t m_nResumeKind = 0;
    std::atomic<std::uint16_t> m_nRunMode{0};  // set by Run in either thread
    bool m_bECalConnected = false;
    // A description has been asked for and neither come nor been cancelled: only then is one taken.
    bool m_bECalReading = false;
    bool m_bECalSwitching = false;
    bool m_bECalSettling = false;  // an answer of the calibrator is settling (its wait pumps messages)
    std::array<int, 5> m_nECalStates{{-1, -1, -1, -1, -1}};
    std::array<int, 5> m_nECalSettleTimes{};
    std::string m_sBaseKitName;
    std::string m_sECalTempFile;

    int m_nCurMeasurement = 0;
    int m_nSweepsNeeded = 1;
    int m_nSweepsDone = 0;
    long long m_nTimedPoints = 0;
    long long m_nStartTick = 0;
    ETimingMode m_nTimingMode = tmSweeps;
    long long m_nSettleTime = 5000;

    int m_nMask = 3;
    int m_nActiveMask = 0;
    std::uint16_t m_nMaskRunFlags = 0;
    // Run bits the assembly of pieces waits for (0: pieces pass as they come), and the run word of the
    // device's last run echo (0 after a stop).
    std::uint16_t m_nNeededRunFlags = 0;
    // The tag of the last run the plug-in sent to widen the device's run: its echo is taken as the device's
    // answer and never widened again (a device that cannot sweep a port must not get a run after a run).
    std::uint16_t m_nWidenTag = 0;
    // The sweep under way began without its pieces waiting for each other (correction was switched on within
    // it): its remaining pieces go out as they come and uncorrected, up to the first piece of the next sweep.
    bool m_bStraightUntilSweep = false;
    bool m_bPieceUncorrected = false;  // the piece being built is one of those (processing thread)
    bool m_bAllPortsNeeded = false;  // a correction in force needs every port of the mask
    std::atomic<std::uint32_t> m_nDeviceRunWord{0};
    std::atomic<unsigned> m_nStopEchoes{0};  // stop echoes seen, counted by the data path
    std::atomic<bool> m_bStopAsked{false};   // a stop of ours sent and not echoed yet (no run of ours after it)
    CSweepParameters m_currentSweep;
    // The band of a frequency-list sweep (Hz), found once when the device gives the list: the range notice
    // looks at it for every piece.
    double m_dListLowest = 0, m_dListHighest = 0;
    double m_dLastNoiseFilter = 0;
    std::atomic<unsigned> m_nStep{0};  // the wizard's page, set in the window's thread
    std::atomic<bool> m_bMeasuring{false};  // set in the window's thread, read by the data path

    std::vector<CCustomCalibration*> m_vCalibrations;
    std::vector<CEnhancedResponseCalibration*> m_vDefCalibrations;
    std::vector<CNetworkCorrection*> m_vNetCorrections;
    CMixerCalibration* m_pMixerCalibration = nullptr;
    std::vector<SDoubleMatrixEx> m_vPortBuffer;
    CConversionZ* m_pConversionZ = nullptr;
    bool m_bRestricted = false;

    // The correction switch, kept apart from the menu's check mark so the processing thread never reads a
    // widget.
    std::atomic<bool> m_bCorrectionOn{true};
    bool m_bOptionSubscribed = false;
    // The wizard: its window and frames (headless unless a host gives views), and its logic.
    std::unique_ptr<CHeadlessWizardWindow> m_pHeadlessWindow;
    std::unique_ptr<CHeadlessWizardFrames> m_pHeadlessFrames;
    IWizardWindow* m_pWizardWindow = nullptr;
    // In a host with a window: the wizard's Qt window, a child of the host's window, and its frames (the
    // frames and the ECal wait window are the wizard's children).
    std::unique_ptr<TCustomWizard> m_pQtWizard;
    std::unique_ptr<CQtWizardWindow> m_pQtWindow;
    std::unique_ptr<CQtWizardFrames> m_pQtFrames;
    TFormEcalWait* m_pEcalWait = nullptr;
    std::unique_ptr<CCalibrationWizard> m_pWizard;
    // The number of the wizard measurement now running (0 none); the data path posts it with the step's end.
    unsigned m_nMeasureRun = 0;
    std::unique_ptr<platform::CMessageWindow> m_pWindow;
    IKitSetupFrame* m_pKitFrame = nullptr;
    ICalKitList* m_pKitList = nullptr;
    std::unique_ptr<CalKitList> m_pFolderKitList;
    struct SDialogsDeleter {
        void operator()(CCorrectixDialogs* d) const;
    };
    std::unique_ptr<CCorrectixDialogs, SDialogsDeleter> m_pDialogs;
    TVX7Calibrator_COMImpl* m_pAutomation = nullptr;
    // Raised by GetReadyFinalize and Finalize: every pumped wait ends.
    std::atomic<bool> m_bStopping{false};
    std::atomic<int> m_nPumpDepth{0};
    // Window's thread: SendRetry waits for a full queue under way (their pumping lets host messages in), and the
    // messages of the plug-in's window that came meanwhile, posted again in their order when the last wait ends:
    // a handler run inside the wait would send its own commands before the one waiting (a run before a stop),
    // end a step or open the wizard's modal loop there.
    struct SHeldMessage {
        unsigned msg;
        std::uintptr_t wParam;
        std::intptr_t lParam;
    };
    int m_nSendWaits = 0;
    std::vector<SHeldMessage> m_vHeldMessages;
    // Posts the held messages again, in their order, once no send waits and no exclusive work runs.
    void ReleaseHeldMessages();
    // Window's thread: a calibration file's load and a converter calibration's upload (whose settling wait and
    // questions let the host's messages run) are exclusive work. A menu command, a correction switch or another
    // load that arrives meanwhile would swap the calibrations under it, and the first load would then send the
    // device its own sweep and power offset beside the second file's calibration: such work is put off and
    // served, one piece at a time, after the exclusive work has ended; the plug-in's window messages are held
    // as during a send's wait.
    int m_nExclusive = 0;
    std::deque<std::function<void()>> m_qDeferred;
    class CExclusive {
    public:
        // Counted in the window's thread only: no other thread runs its messages.
        explicit CExclusive(TCorrectix& c) : m_c(c), m_bCounted(c.InGuiThread())
        {
            if (m_bCounted) ++m_c.m_nExclusive;
        }
        ~CExclusive()
        {
            if (m_bCounted) m_c.EndExclusive();
        }
        CExclusive(const CExclusive&) = delete;
        CExclusive& operator=(const CExclusive&) = delete;

    private:
        TCorrectix& m_c;
        bool m_bCounted;
    };
    void EndExclusive();
    unsigned m_nSendTimeoutMs = 2000;
    unsigned m_nECalTimeoutMs = 10000;
    // Settling before a guided or custom-order step measures (ms; @settle_time).
    long long m_nSettleTimeMs = 5000;
    unsigned m_nECalSerial = 0;
    // The generator: confirmed connected; a release waits for its answer; a connection request is open.
    bool m_bGenConnected = false;
    bool m_bWaitGenPowerEcho = false;
    bool m_bGenRequested = false;
    unsigned m_nGenSerial = 0;
    unsigned m_nGenTimeoutMs = 5000;
    unsigned m_nMixerSettleMs = 1000;
    void* m_pGuiThread = nullptr;
    // The piece's averaging texts per port slot (step 3 of the data path).
    std::string m_sAveraging[4];

    // ---- power calibrations
    ISourcePowerDialog* m_pSourcePowerDialog = nullptr;
    IReceiversDialog* m_pReceiversDialog = nullptr;
    std::unique_ptr<CLoggingSourcePowerDialog> m_pDefaultSourcePowerDialog;
    std::unique_ptr<CLoggingReceiversDialog> m_pDefaultReceiversDialog;
    COutLinkPoint *oPm = nullptr, *oPmConnect = nullptr;
    bool m_bPowerMeterConnected = false;
    std::string m_sPowerMeterCommand;
    std::string m_sPowerMeterAnswer;
    bool m_bPowerMeterWaiting = false;
    // Queries sent and not yet answered, oldest first, with the time each was sent.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> m_vPendingQueries;
    unsigned m_nPowerTimeoutMs = 5000;
    // A receiver run measures through the data path: the data path's notices go to its dialog.
    bool m_bReceiverRun = false;
    unsigned m_nReceiverNotices = 0;  // data path notices during its first step (a sweep in progress)
    enum EPowerWait { pwDone, pwStopped, pwTimedOut };
    void InitializePower(pugi::xml_node parameters);
    // The text of the packet waiting on a power meter input; false (logged) for a packet of another class.
    bool TakeText(ISubscriber* subscriber, const char* input, std::string& text);
    // Waits for done within the power time limit, or within timeoutMs when it is given.
    EPowerWait PowerWait(IPowerDialog* dialog, const std::function<bool()>& done, unsigned timeoutMs = 0);
    // A piece of a sweep may take longer than an echo's time limit: a running device gets this many limits
    // for its piece (the stop's echo that follows a piece under way, the receiver run's pieces).
    static constexpr unsigned kPieceLimits = 10;
    // Sends a query and waits for its answer; pwDone with the answer, or why the wait ended (a failed send
    // gives its result in sendResult and pwStopped).
    EPowerWait QueryPowerMeter(IPowerDialog* dialog, const std::string& query, std::string& answer, int& sendResult);
    int PreparePowerMeter(IPowerDialog* dialog, const std::string& caption);
    int ReadPowerMeter(IPowerDialog* dialog, const std::string& caption, double& dBm);
    int SendDeviceValue(int id, int values, int bytes, int kind, std::initializer_list<double> v);
    int SendRFOutput(const CSweepParameters& sweep, bool on, int port, double corr);
    void RestoreAfterPowerRun(const CSweepParameters& sweep);
    // The source power tables in force (correction on, enabled, with data) sent to the device again.
    void SendSourceTablesInForce();
    // The source power corrections that the device cannot take (it refused power lists) dropped, with the
    // message a file of them gets once the device has said so.
    void DropRefusedSourceTables();
    void PowerRunReport(IPowerDialog* dialog, const std::string& text, const std::string& caption, unsigned flags);
    // True (said why when a wizard runs) when a power run may not start now.
    bool PowerRunRefused(IPowerDialog* dialog, const std::string& caption);
    // Builds the run's calibration from the current sweep (copied to currentParams) and starts its first step's
    // measurement; options runs under the lock before the build.
    CCalibrationMeasurement* BuildPowerCalibration(CCustomCalibration* cal, CSweepParameters& currentParams,
                                                   const std::function<void()>& options);
    CCalibrationMeasurement* StartStepMeasurement(CCustomCalibration* cal, unsigned step, unsigned points);
    // An echo flag set before its parameter is sent; the wait reports a time-out (status -1) or a stop.
    void ExpectEcho(bool& flag);
    bool WaitEcho(IPowerDialog* dialog, bool& flag, const std::string& caption, int& status, bool& stopped);
    // The meter and the device set to one point's frequency (the device's echo awaited).
    bool TunePoint(IPowerDialog* dialog, double f, const std::string& caption, int& status, bool& stopped);
    // The Qt dialogs (owned by the host's window: cleared when it destroys them) and the engine's user
    // interface.
    TFormSourcePowerCalibration* m_pFormSourcePower = nullptr;
    TFormReceiversCalibration* m_pFormReceivers = nullptr;
    std::unique_ptr<ICalDialogs> m_pCalDialogs;
    TFormInfo* m_pOpenInfo = nullptr;  // while "Информация о калибровках" is shown
    // While the port configuration dialog is shown: what it shows (the dialog's, or the headless editor's values).
    std::function<void(const SPortConfiguration&)> m_showPortConfiguration;

    friend class CCorrectixTestAccess;
};
