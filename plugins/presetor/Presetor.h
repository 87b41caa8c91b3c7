#pragma once
// The parameter module: drives one device parameter (device mode) or holds constants (constant mode).
// Its values live in an element table; it writes and reads them through the device plug-in, publishes
// values and a status, follows a named option, shows the values in a property tool window and offers
// an automation object.
//
// Threads: Process runs in the processing thread; the handlers of "command" (with a tool window),
// "active", "interval" and "update", the poll timer, the option handler and the window run in the GUI
// thread; the automation members run in the caller's. The module lock guards all shared state; it is
// never held across a message box, a wait or a call into the window registry from another thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <DevCommand.h>
#include <Options.h>
#include <Packets.h>
#include <RepeatedMessages.h>
#include <SafeObject.h>
#include <ToolWinController.h>

#include "PresetorElements.h"

class QTimer;
class TCommandConstPropertyToolWindow;
class TCommandConst_COMImpl;
class IToolWindow;

// Validate's answer when the device did not answer in time.
constexpr int PRESETOR_VALIDATE_TIMEOUT = 1460;

class TPresetor : public CBasePlugin, public CToolWinController, public IOptionSubscriber, public CSafeObject {
public:
    TPresetor();
    ~TPresetor() override;

    // ---- life cycle
    int Register(pugi::xml_node node) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node node) override;
    int Process() override;
    int Serialize(pugi::xml_node element, const char* name) override;
    int Deserialize(pugi::xml_node element, const char* name) override;
    int Finalize() override;
    bool GetReadyFinalize() override;
    IAutomationObject* GetAutomationObject() override;

    // ---- controller face (the tool window's requests)
    std::string GetGroupText() override;
    double GetControlIncrement(int i) override;
    bool GetControlReadOnly(int i) override;
    double GetControlValue(int i) override;
    bool GetControlPercent(int i) override;
    std::string GetStatusString() override;
    // A status text that keeps the controls disabled and the reads held (a notice does neither).
    bool StatusBlocks();
    int Validate(int sender) override;
    void SetControlIncrement(int i, double step) override;
    void SetControlPercent(int i, bool percent) override;
    bool IsValidated() override;

    // ---- automation face
    // false for an index outside the table.
    bool SetControlValue(int i, double value);
    bool GetElementValue(int i, double& value);
    // Sends the values and waits for the device: 0 accepted, the device's status when refused,
    // PRESETOR_VALIDATE_TIMEOUT when no answer came in time. Constant mode: 0 at once.
    int Validate();
    void SetValidateTimeout(unsigned ms) { m_validateTimeoutMs.store(ms); }
    void DetachAutomation();

    // ---- the option registry (any thread; handed to the GUI thread)
    void OptionChanged(const std::string& name, bool value) override;
    void ActivateOption(const std::string& name, bool value);

    // ---- handlers
    void InputCommand(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void ActivateEvent(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void IntervalEvent(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void UpdateEvent(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void TimerExecute();

    // ---- read-outs for tests and diagnostics
    int ControlCount();
    int PID() const { return m_PID; }
    int CID() const { return m_CID; }
    std::uint8_t FlagA() const { return m_FlagA; }
    int OutputCount() const { return m_nOutputs; }
    int InputCount() const { return m_nInputs; }
    int WritesInFlight();
    unsigned long StatusDropped();
    // Dependent reads still to send after the last restart, and dependent reads sent in all.
    int DependentReadsLeft();
    int DependentReadsSent();
    bool OptionOn();
    bool Connected();
    TCommandConstPropertyToolWindow* ToolWindow() const { return m_pWindow; }
    std::vector<SControlParam> Elements();
    void SetStatus(const std::string& text);
    // A notice in the window's status line until the next edit (a typed number pulled into the limits).
    void SetNotice(const std::string& text);

private:
    void SendPacket();
    void SendGetCommand();
    std::unique_ptr<CDevParameter> CreateParameter(int command, int count);
    // One answer on "command" in (either path), under the module lock.
    void HandleAnswer(const CDevCommand& answer);
    void ProcessLocked();
    // Refreshes the window when the locked work asked for it, without the lock.
    void RefreshIfPending();
    bool Matches(const CDevCommand& answer) const;
    void QueueValueOutputs(const CDevParameter* answer);
    void SendStatus(CBasePacket* packet);
    void ApplyActivation();
    bool ActivationState() const;
    void SetStatusLocked(const std::string& text, bool& refresh);
    void ReadCount(pugi::xml_node node, const char* path, int& value);

    // Element table and settings.
    std::vector<SControlParam> m_Elements;
    std::vector<std::uint16_t> m_Depended;
    int m_PID = -1;
    int m_CID = -1;
    int m_nBase = 0;
    int m_nFract = 0;
    std::uint8_t m_FlagA = 0;
    int m_dGetCount = 0;
    int m_nOutputs = 3;
    int m_nInputs = 3;
    bool m_bLockOnRun = false;
    bool m_bLockIgnored = false;
    bool m_bInitSend = true;
    std::uint8_t m_nStatusMode = 0;  // 0 text, 1 number
    std::string m_sOption;
    std::string m_sGroup;
    std::string m_sStatus;
    // Shown in the window's status line while the status is empty, without gating anything: the device
    // corrected the last value written.
    std::string m_sNotice;
    bool m_bNanInputReported = false;  // a value input brought no number once: further ones go unsaid

    // Exchange state.
    bool m_bInitialSendPending = true;
    bool m_bConnected = false;
    int m_nWritesInFlight = 0;
    int m_nNextDepended = 0;
    int m_nDependedSent = 0;
    bool m_bPollDue = false;
    bool m_bReadyToPoll = false;
    bool m_bFinalizing = false;
    bool m_bOptionOn = false;
    bool m_bActive = true;
    bool m_bActiveLinked = false;
    bool m_bValidated = false;
    // A value put by a script and not yet sent: answers to earlier requests do not replace it.
    bool m_bUnsentEdit = false;
    bool m_bRefreshPending = false;
    std::unique_ptr<CDevParameter> m_pLastAnswer;
    std::unique_ptr<CDevParameter> m_pPendingWrite;
    std::vector<std::unique_ptr<CDoublePacket>> m_vPendingOutputs;
    // Statuses the reader's full queue did not take: dropped, never waited for.
    unsigned long m_nStatusDropped = 0;
    // Refusals (status, reason) already logged by a module without a window.
    std::set<std::pair<int, std::string>> m_RefusalsLogged;
    // Reasons a module with a window has shown in a box; a reason that comes again goes to the log, at most
    // a line a second (values that come from a wire would open a box per packet).
    std::set<std::string> m_RefusalsBoxed;
    CRepeatedMessages m_RefusalLines;
    // Answers seen and the status of the last one, for Validate.
    unsigned long m_nAnswers = 0;
    int m_nLastAnswerStatus = 0;
    std::condition_variable_any m_AnswerCv;

    // Link points.
    CInLinkPoint* m_pCmdIn = nullptr;
    COutLinkPoint* m_pCmdOut = nullptr;
    COutLinkPoint* m_pStatusOut = nullptr;
    CInLinkPoint* m_pActiveIn = nullptr;
    std::vector<COutLinkPoint*> m_vOutputs;
    std::vector<CInLinkPoint*> m_vInputs;

    // Window, timer, automation.
    TCommandConstPropertyToolWindow* m_pWindow = nullptr;
    IToolWindow* m_pToolWin = nullptr;
    QTimer* m_pTimer = nullptr;
    TCommandConst_COMImpl* m_pAutomation = nullptr;
    std::atomic<unsigned> m_validateTimeoutMs{10000};
    // Tasks handed to the GUI thread hold a weak link: one that runs after Finalize finds nothing.
    std::shared_ptr<TPresetor*> m_self;
    std::atomic<bool> m_bGone{false};
};
