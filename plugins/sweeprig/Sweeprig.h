#pragma once
// The device plug-in: sits between the client plug-ins of a scheme and the instrument's driver link,
// starts the instrument up, relays client commands and runs sweeps in chunks from its own worker thread.
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <BasePlugin.h>
#include <DevCommand.h>
#include <Event.h>
#include <Packets.h>
#include <SafeObject.h>

#include "RepeatedMessages.h"
#include "SweepDescription.h"

struct SSweepCycle;

// Exchange results of the worker thread.
enum : int {
    SWEEPRIG_STOP = -5,        // the thread must stop
    SWEEPRIG_NOT_COMMAND = -4, // the answer is not a device command
    SWEEPRIG_TIMEOUT = -9,     // the device did not answer in time
};

// Status given to a client's command when the device did not answer it in time.
constexpr int SWEEPRIG_STATUS_NO_ANSWER = -32760;

class TSweeprig : public CBasePlugin {
public:
    TSweeprig();
    ~TSweeprig() override;

    // ---- life cycle
    int Register(pugi::xml_node parameters) override;
    int Initialize(IEnvironmentInterface* environment, pugi::xml_node parameters) override;
    // No work here: it only wakes the worker, which waits for packets on its inputs.
    int Process() override;
    int Finalize() override;
    bool GetReadyFinalize() override;
    void ThreadCycle() override;

    // ---- handlers
    void ActivateEvent(ISubscriber* subscriber, CBasePacket* packet, bool& handled);
    void OnCommonCommand(ISubscriber* subscriber, CBasePacket* packet, bool& handled);

    bool Termination();

    // Time limits of the waits on the device and the generator (scheme attribute "@answer_timeout", ms),
    // and the generator's settling pause before each run ("@generator_settle", ms).
    void SetAnswerTimeout(unsigned ms) { m_nAnswerTimeoutMs.store(ms); }
    unsigned AnswerTimeout() const { return m_nAnswerTimeoutMs.load(); }
    // Once the scheme asks to stop, no wait on the device or a reader lasts beyond this bound from the
    // request (scheme attribute "@stop_timeout", ms, default 1000): a silent device must not hold the stop.
    void SetStopTimeout(unsigned ms) { m_nStopTimeoutMs.store(ms); }
    // A send of data or answers to the clients that a full queue holds this long is told once in the log
    // (ms, default 5000; the wait itself goes on until the queue has room or the scheme stops).
    void SetStallReportTime(unsigned ms) { m_nStallReportMs.store(ms); }
    // Whether the last start-up of the instrument went through (a silent device ends it early).
    bool StartedUp() const { return m_bStartedUp.load(); }

    // ---- read-outs for tests and diagnostics (meaningful once start-up has told the clients the mode)
    EDeviceModel Model() const { return m_Model; }
    std::int64_t MinFrequency() const { return m_nMinFrequency; }
    std::int64_t MaxFrequency() const { return m_nMaxFrequency; }
    std::uint32_t MaxPointsPerRequest() const { return m_nMaxPointsPerRequest; }
    std::uint32_t MaxPointsPerSweep() const { return m_nMaxPointsPerSweep; }
    bool ProbeAccepted() const { return m_bProbeAccepted; }
    bool SupportLNA() const { return m_bSupportLNA; }
    bool PowerListSupported() const { return m_bPowerListSupported; }
    double IntermediateFrequency() const { return m_dIF; }
    int PModeValue() const { return m_nPModeValue; }
    int ElementSize() const { return static_cast<int>(m_nElementSize); }
    bool SwitchSetting() const { return m_bSwitch; }
    bool ServiceMessages() const { return m_bServiceMessages; }

protected:
    // ---- client command queue (worker thread)
    void InputCommandsToQueue();
    CDevCommand* CommandReadRef();
    CDevCommand* CommandRead();

    // ---- device exchanges (worker thread)
    int SendCommand(IOutLinkPoint* output, CBasePacket* packet);
    int ReadDevCommand(CDevCommand*& answer, unsigned timeoutMs);
    void LogNoAnswer(unsigned timeoutMs, const std::string& what);
    int ProcessDevCommand(CDevCommand*& cmd);
    int ProcessDevParameter(CDevParameter*& prm);
    int SetList(CDevParameter*& prm);
    int SetMode(int value);

    // ---- start-up
    // True when the instrument answered every step; false when it fell silent or the thread must end.
    // `retry`: a later attempt, which logs instead of showing the box again.
    bool StartUp(bool retry = false);
    // A client command while start-up has not gone through: start-up is tried again first; false (and the
    // command refused to its client) when it still fails.
    bool EnsureStartedUp(CDevCommand* cmd);
    void DeviceErrorBox(int status, int line);

    // ---- client commands
    CDevCommand* HandleCommand(CDevCommand* cmd);
    CDevCommand* ForwardToDevice(CDevCommand* cmd);
    CDevCommand* HandleParameter(CDevParameter* prm);
    void HandleSpectrum(CDevParameter* prm);
    const std::vector<std::uint8_t>& UpdateRunMode(CDevCommand* cmd);
    int CorrectFreqParameterValues(CDevParameter* prm, std::int64_t fmin, std::int64_t fmax, std::int64_t maxPoints);

    // ---- sweep
    int SweepMode() const;
    // One sweep cycle as a state machine: waiting for a chunk (answers, generator and clients heard, then
    // the one wait of the turn), planning (the next chunk made and its run sent), stopping (outstanding
    // answers drained, settings restored).
    enum class ESweepState { Waiting, Planning, Stopping };
    void Sweeping();
    bool BeginSweepCycle(SSweepCycle& cy);
    void RestoreSweepParameters(SSweepCycle& cy);
    int SendToDevice(SSweepCycle& cy, CBasePacket* p);
    bool IsContinuingRun(CDevCommand* c) const;
    void TakeDeviceAnswer(SSweepCycle& cy);
    // False when the cycle must end (stopped, aborted, single sweep done).
    bool PlanNextChunk(SSweepCycle& cy);
    // The steps of planning, in order (each one's contract beside its definition).
    bool TakeClientRFSwitch(SSweepCycle& cy);
    bool EndPass(SSweepCycle& cy);
    void PlaceChunk(SSweepCycle& cy);
    bool SizeChunk(SSweepCycle& cy, std::uint8_t stepType);
    void SetAnalyserMode(SSweepCycle& cy, std::uint8_t stepType);
    void SetStepParameters(SSweepCycle& cy, std::uint8_t stepType);
    void SendChunkParameters(SSweepCycle& cy, std::uint8_t stepType);
    void AskIFCalibration(SSweepCycle& cy);
    bool SendRun(SSweepCycle& cy);
    void WaitForChunk(SSweepCycle& cy);
    void EndSweepCycle(SSweepCycle& cy);
    int sendDevReset(int& outstandingAnswers);
    int AbortSweeping(int code, const std::string& text);
    int EnableRFOut(bool on);
    int EnableIFAmplify(bool on);
    void MeasureIFCorrections(const CDevParameter* prm);
    unsigned ChunkPoints(std::uint32_t firstPoint, std::uint8_t stepType);
    int ParseRunCommand(CDevCommand* answer, int firstPoint, unsigned count, int stepKind, bool newSweep,
                        unsigned chunkCount, std::uint32_t run);
    // A client's run taken by the module gets the next run number: the data of that run carry it on
    // "data_run", and the run's echo carries its low 16 bits in the head's leading word (the client's own
    // tag, if any, stays in Word16), so that a client can tell the data of its run from older data still
    // on the way. A stop's echo carries the number of the run it ended.
    void StampClientRun(CDevCommand* run);
    int SendData(IOutLinkPoint* output, CBasePacket* packet);

    // ---- waits
    // Waits up to ms for a packet on any input or a stop request.
    void WaitWake(unsigned ms);
    // Waits ms, returning early only when the thread must stop.
    void Pause(unsigned ms);
    bool ThreadMustEnd();
    // The end of a wait that would end at `deadline`, pulled in to the stop bound once a stop was asked.
    std::chrono::steady_clock::time_point BoundedByStop(std::chrono::steady_clock::time_point deadline);
    bool InputsIdle();
    void MainLoopTurn();
    void HandleGeneratorPacket(CBasePacket* p);
    // Waits up to the answer time-out for any packet of the generator; it is freed.
    void WaitGeneratorAnswer();
    void ShowBox(const std::string& text, const std::string& caption, unsigned flags);
    void Log(const std::string& text);
    void RelayToClients(CDevCommand* cmd);
    // Late answers of requests that timed out, and unsolicited device messages, on "devcmd" while an
    // exchange waits: relayed to the clients instead of being taken for the answer.
    bool IsAnswerTo(const CDevCommand* answer, int command, int parameterId) const;
    double PointFrequency(std::uint32_t p, int sweepMode) const;
    double PowerOfPoint(int port, std::uint32_t p, int sweepMode) const;

    // State shared with the other threads.
    CSafeObject m_Lock;
    std::uint8_t m_nFinalizeState = 0;  // 0 running, 1 requested, 2 RF off, may be stopped
    bool m_bFirstChunk = false;
    bool m_bSweepActive = false;
    std::atomic<bool> m_bActive{true};
    std::atomic<bool> m_bRestart{false};
    std::atomic<unsigned> m_nAnswerTimeoutMs{10000};
    std::atomic<unsigned> m_nStopTimeoutMs{1000};
    std::atomic<unsigned> m_nStallReportMs{5000};
    std::chrono::steady_clock::time_point m_tStopAsked{};  // when m_nFinalizeState left 0 (under m_Lock)
    std::atomic<bool> m_bStartedUp{false};
    std::atomic<unsigned> m_nGeneratorSettleMs{100};
    platform::CEvent m_Wake{false, false};
    // Settings written by the processing thread (parameters 91 and 215 on "com_cmd"); the worker takes a
    // consistent copy of them at the start of each sweep cycle.
    std::mutex m_SharedLock;
    SExtendedGrid m_SharedGrid;
    double m_dSharedChunkTime = 0;

    CBasePacket* m_pPendingPacket = nullptr;
    std::deque<CDevCommand*> m_vecCommands;
    std::vector<double> m_vPowerList1, m_vPowerList2;
    std::vector<double> m_vecFrequencyList;
    // Per-port power correction tables: frequency (Hz) and power, point by point.
    struct SPowerTable {
        std::vector<double> frequency, power;
        bool Empty() const { return frequency.empty(); }
    };
    SPowerTable m_PowerTable1, m_PowerTable2;
    std::uint32_t m_nElementSize = 6;

    CInLinkPoint* m_pInDevCmd = nullptr;
    CInLinkPoint* m_pInComCmd = nullptr;
    CInLinkPoint* m_pInCommand = nullptr;
    CInLinkPoint* m_pInReset = nullptr;
    CInLinkPoint* m_pInActive = nullptr;
    CInLinkPoint* m_pInGenCmd = nullptr;
    COutLinkPoint* m_pOutDevCmd = nullptr;
    COutLinkPoint* m_pOutCommand = nullptr;
    COutLinkPoint* m_pOutData = nullptr;
    COutLinkPoint* m_pOutDataReset = nullptr;
    COutLinkPoint* m_pOutSwitch = nullptr;
    COutLinkPoint* m_pOutGenCmd = nullptr;
    COutLinkPoint* m_pOutDataRun = nullptr;
    std::uint32_t m_nRunNumber = 0;  // of the last client run taken (worker thread)
    // Sequence word of the device's runs (head word 12), never 0 and never reused by a later cycle, so
    // that the answer of a run abandoned by an earlier cycle (stopped, or given up as silent) is known
    // when it comes late and is not taken for the answer of a newer run (worker thread).
    std::uint32_t m_nRunSeq = 0;
    std::deque<std::uint32_t> m_AbandonedRuns;
    void AbandonRuns(const SSweepCycle& cy);
    // True (and the word forgotten) when `word` is that of a run an earlier cycle abandoned.
    bool TakeAbandonedRun(std::uint32_t word);

    bool m_bSweepRequested = false;
    bool m_bSwitch = false;
    bool m_bProbeAccepted = false;
    bool m_bPowerListSupported = false;
    bool m_bServiceMessages = true;
    CRepeatedMessages m_ServiceMessages;  // worker thread, then Finalize
    SSweepParameters parameters;
    int m_nPModeValue = 18;
    int m_nDeviceMode = 0;
    std::uint32_t m_nMaxPointsPerRequest = 5001;
    std::uint32_t m_nMaxPointsPerSweep = 10001;
    std::int64_t m_nMinFrequency = 0;
    std::int64_t m_nMaxFrequency = 0;
    bool m_bParametersChanged = true;
    bool m_bGeneratorAttached = false;
    double m_dIF = 0;
    bool m_bNoiseRequested = false;
    bool m_bSupportLNA = false;
    std::chrono::steady_clock::time_point m_tLastIFCalibration{};
    bool m_bIFCalibrated = false;
    EDeviceModel m_Model = dmVX3;
    bool m_bInStartUp = false;
    bool m_bCycleDone = false;
    // The extended grid replaced the client's sweep in the running cycle.
    bool m_bGridApplied = false;
};
