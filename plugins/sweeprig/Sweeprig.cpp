// The module shell: link points, settings, life cycle, the client queue, the primitive exchanges with the
// device and the worker thread's main loop.
#include "Sweeprig.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <Log.h>
#include <MessageBox.h>
#include <SvTexts.h>
#include <XmlHelpers.h>

#include "SweepMath.h"

using namespace sweeprig;

namespace {
// Longest wait of the worker between two looks at its inputs. Packets wake it at once (Process); the
// slice only bounds the delay when a notification is missing.
constexpr unsigned kWaitSliceMs = 20;
constexpr unsigned kActivePollMs = 50;

// Builds a class set that holds a single packet class, so each link point registered below accepts
// packets of that one class only.
CClassSet OneClass(const CMetaClass& c)
{
    return CClassSet(c);
}
}  // namespace

TSweeprig::TSweeprig() = default;

// Stops the worker before freeing anything it uses. Setting m_Wake makes a worker blocked in
// WaitWake return at once instead of after its slice. The queued client commands and the pending
// packet are freed only after the join, because until then the worker may still take from the
// queue.
TSweeprig::~TSweeprig()
{
    ThreadStopAsync();
    m_Wake.Set();
    ThreadJoin();
    for (CDevCommand* c : m_vecCommands) delete c;
    m_vecCommands.clear();
    delete m_pPendingPacket;
}

// In and out link points with the same name are separate. Requests go to the device on the
// "devcmd" output and its answers come back on the "devcmd" input. Client commands arrive on the
// "command" input, and answers and relayed device messages leave on the "command" output.
int TSweeprig::Register(pugi::xml_node)
{
    RegisterInLinkPoint("devcmd", OneClass(CDevCommand::Class()), LP_DEFAULT);
    RegisterInLinkPoint("com_cmd", OneClass(CDevCommand::Class()), LP_DEFAULT);
    RegisterInLinkPoint("command", OneClass(CDevCommand::Class()), LP_DEFAULT);
    RegisterInLinkPoint("reset", OneClass(CDoublePacket::Class()), LP_DEFAULT);
    RegisterInLinkPoint("active", OneClass(CDoublePacket::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("devcmd", OneClass(CDevCommand::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("command", OneClass(CDevCommand::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("data", OneClass(CDoubleMatrix::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("data_reset", OneClass(CDoublePacket::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("switch", OneClass(CDoublePacket::Class()), LP_DEFAULT);
    RegisterInLinkPoint("gen_cmd", OneClass(CDevCommand::Class()), LP_DEFAULT);
    RegisterOutLinkPoint("gen_cmd", OneClass(CDevCommand::Class()), LP_DEFAULT);
    // With each piece, the number of the client run it belongs to (see StampClientRun).
    RegisterOutLinkPoint("data_run", OneClass(CDoublePacket::Class()), LP_DEFAULT);
    return SVA_OK;
}

int TSweeprig::Initialize(IEnvironmentInterface*, pugi::xml_node node)
{
    // Every field the worker reads is reset here, so a module initialised again starts from a
    // clean state. The fields also read by GetReadyFinalize from another thread are written under
    // m_Lock.
    m_nElementSize = 6;
    m_bActive = true;
    {
        CSafeLock lock(m_Lock);
        m_bSweepActive = false;
        m_bFirstChunk = false;
    }
    m_bSwitch = false;
    m_bServiceMessages = true;
    parameters = SSweepParameters{};
    m_nDeviceMode = 0;
    m_bNoiseRequested = false;
    m_bIFCalibrated = false;
    m_bParametersChanged = true;

    m_pInComCmd = GetInLinkPoint("com_cmd");
    if (SV_PASSERT(m_pInComCmd != nullptr, "TSweeprig", "Initialize", Name()))
        m_pInComCmd->SetEventHandler(this, &TSweeprig::OnCommonCommand, false);
    {
        // The grid and chunk time are written by OnCommonCommand on another thread, so they are
        // cleared under the same mutex that handler takes.
        std::lock_guard<std::mutex> g(m_SharedLock);
        m_SharedGrid = SExtendedGrid{};
        m_dSharedChunkTime = 0;
    }
    m_pInDevCmd = GetInLinkPoint("devcmd");
    m_pInCommand = GetInLinkPoint("command");
    m_pInReset = GetInLinkPoint("reset");
    m_pInActive = GetInLinkPoint("active");
    m_pInGenCmd = GetInLinkPoint("gen_cmd");
    m_pOutDevCmd = GetOutLinkPoint("devcmd");
    m_pOutCommand = GetOutLinkPoint("command");
    m_pOutData = GetOutLinkPoint("data");
    m_pOutDataReset = GetOutLinkPoint("data_reset");
    m_pOutSwitch = GetOutLinkPoint("switch");
    m_pOutGenCmd = GetOutLinkPoint("gen_cmd");
    m_pOutDataRun = GetOutLinkPoint("data_run");
    m_nRunNumber = 0;
    // With "active" linked, the module stays inactive until ActivateEvent receives a nonzero
    // value. When the input is unlinked, m_bActive stays true.
    if (m_pInActive && m_pInActive->IsLinked()) {
        m_pInActive->SetEventHandler(this, &TSweeprig::ActivateEvent, true);
        m_bActive = false;
    }

    m_bSwitch = GetNodeBoolValue(node, "@switch", false);
    const std::string mode = GetNodeStringValue(node, "@mode", "VX3");
    // An unknown "@mode" raises an assertion and falls back to VX3 rather than failing
    // initialisation.
    if (mode == "VX3") {
        m_Model = dmVX3;
    } else if (mode == "VX7") {
        m_Model = dmVX7;
    } else if (mode == "SQ5") {
        m_Model = dmSQ5;
    } else {
        AssertFunction(__DATE__, SourceStem(__FILE__).c_str(), "TSweeprig", "Initialize",
                       TrSarvena("Неизвестный режим работы прибора, будет использоваться режим VX3"), __LINE__);
        m_Model = dmVX3;
    }
    m_bServiceMessages = GetNodeBoolValue(node, "@service_messages", true);
    const int timeout = GetNodeIntValue(node, "@answer_timeout", 10000);
    // The answer time-out must be positive, but the settle and stop times may be zero. For
    // example, @answer_timeout="0" gives 10000 ms, while @stop_timeout="0" gives 0, so every wait
    // ends as soon as a stop is asked.
    m_nAnswerTimeoutMs = timeout > 0 ? static_cast<unsigned>(timeout) : 10000u;
    const int settle = GetNodeIntValue(node, "@generator_settle", 100);
    m_nGeneratorSettleMs = settle >= 0 ? static_cast<unsigned>(settle) : 100u;
    const int stopTimeout = GetNodeIntValue(node, "@stop_timeout", 1000);
    m_nStopTimeoutMs = stopTimeout >= 0 ? static_cast<unsigned>(stopTimeout) : 1000u;

    m_bSweepRequested = false;
    {
        CSafeLock lock(m_Lock);
        m_nFinalizeState = 0;
    }
    m_bRestart = false;
    // A start after a stop runs the start-up again in a new worker.
    m_bCycleDone = false;
    m_bStartedUp = false;
    // Started last, after every setting and link point is in place, because the worker begins
    // reading them at once.
    ThreadStart();
    return SVA_OK;
}

int TSweeprig::Process()
{
    m_Wake.Set();
    return SVA_OK;
}

int TSweeprig::Finalize()
{
    ThreadStopAsync();
    m_Wake.Set();
    // ThreadStopAsync and m_Wake were already signalled, so a worker that is only waiting ends
    // well within the 1000 ms. A worker still inside a device exchange may need up to the stop
    // bound.
    if (!ThreadStop(1000)) {
        // What the worker may still touch stays; the destructor frees it once the worker has ended.
        Log(FormatArgs(TrSarvena("%0: поток прибора не завершился за 1000 мс"), Name()));
        // The handlers are detached even when the worker is still running, so no further callback
        // from the scheme reaches a module that is being stopped.
        if (m_pInComCmd) m_pInComCmd->SetEventHandler(InLinkEventHandler{});
        if (m_pInActive) m_pInActive->SetEventHandler(InLinkEventHandler{});
        return SVA_OK;
    }
    delete m_pPendingPacket;
    m_pPendingPacket = nullptr;
    // The collected repeated service messages are flushed at the current time and each returned
    // line is logged, so nothing gathered during the run is lost at the stop.
    for (const std::string& line : m_ServiceMessages.Flush(CRepeatedMessages::Clock::now(), true)) Log(line);
    // Nothing of ours may outlive the scheme's stop (it reports packets never freed).
    for (CDevCommand* c : m_vecCommands) delete c;
    m_vecCommands.clear();
    if (m_pInComCmd) m_pInComCmd->SetEventHandler(InLinkEventHandler{});
    if (m_pInActive) m_pInActive->SetEventHandler(InLinkEventHandler{});
    return SVA_OK;
}

// Only the first call moves the state from 0 to 1 and records the time. Later calls keep that
// time, so the stop bound in BoundedByStop counts from the first request. The module is ready when
// it is inactive, when the worker has already set state 2, or when no sweep is running.
bool TSweeprig::GetReadyFinalize()
{
    bool ready;
    {
        CSafeLock lock(m_Lock);
        if (m_nFinalizeState == 0) {
            m_nFinalizeState = 1;
            m_tStopAsked = std::chrono::steady_clock::now();
        }
        ready = !Active() || m_nFinalizeState == 2 || !m_bSweepActive;
    }
    m_Wake.Set();
    return ready;
}

void TSweeprig::ActivateEvent(ISubscriber*, CBasePacket* packet, bool&)
{
    CDoublePacket* pkt = nullptr;
    if (!SV_PASSERT((pkt = dynamic_cast<CDoublePacket*>(packet)) != NULL, "TSweeprig", "ActivateEvent", Name()))
        return;
    // The value is truncated before the test: 0.5 gives 0 and makes the module inactive, while 1.0
    // or -1.0 make it active.
    m_bActive = static_cast<long long>(pkt->Value()) != 0;
    m_Wake.Set();
}

// Runs on the processing thread, not the worker. Every packet except the two early-returning
// parameters sets m_bRestart, including packets that are not parameters or fail the structure
// check.
void TSweeprig::OnCommonCommand(ISubscriber*, CBasePacket* packet, bool&)
{
    auto* prm = dynamic_cast<CDevParameter*>(packet);
    if (prm && prm->CheckStructure() == 0) {
        switch (prm->ParameterID()) {
        case P_SPECTRUM_SPAN: {
            std::lock_guard<std::mutex> g(m_SharedLock);
            // The value is scaled by 1e-9. For example, 2e6 stores 0.002. The worker copies this
            // at the start of each sweep cycle.
            m_dSharedChunkTime = prm->Value(0) * 1e-9;
            break;
        }
        case 34:
        case 6: return;  // these never change the sweep
        case P_EXTENDED_GRID: {
            std::lock_guard<std::mutex> g(m_SharedLock);
            m_SharedGrid.enable = prm->Value(0) != 0;
            m_SharedGrid.minimum = TruncHz(prm->Value(1));
            m_SharedGrid.maximum = TruncHz(prm->Value(2));
            m_SharedGrid.points = static_cast<std::int32_t>(TruncHz(prm->Value(3)));
            break;
        }
        default: break;
        }
    }
    m_bRestart = true;
    m_Wake.Set();
}

// True on either a thread stop or a finalisation request (state 1 or 2), so the worker's loops end
// as soon as GetReadyFinalize is first called.
bool TSweeprig::Termination()
{
    CSafeLock lock(m_Lock);
    return ThreadShouldStop() || m_nFinalizeState != 0;
}

bool TSweeprig::ThreadMustEnd()
{
    return ThreadShouldStop();
}

// Example: a stop asked at time T with a stop time-out of 1000 ms turns a deadline of T+10 s into
// T+1 s. An earlier deadline stays as it is. Without a stop request, the deadline is returned
// unchanged.
std::chrono::steady_clock::time_point TSweeprig::BoundedByStop(std::chrono::steady_clock::time_point deadline)
{
    CSafeLock lock(m_Lock);
    if (m_nFinalizeState == 0) return deadline;
    return std::min(deadline, m_tStopAsked + std::chrono::milliseconds(m_nStopTimeoutMs.load()));
}

void TSweeprig::WaitWake(unsigned ms)
{
    // Returns at once when the thread must stop, so waiting loops reach their stop test without
    // delay.
    if (ms == 0 || ThreadShouldStop()) return;
    m_Wake.Wait(ms);
}

void TSweeprig::Pause(unsigned ms)
{
    // Waits on the thread's stop signal rather than m_Wake, so arriving packets do not shorten the
    // pause.
    if (ms) ThreadWaitStop(ms);
}

void TSweeprig::ShowBox(const std::string& text, const std::string& caption, unsigned flags)
{
    // The worker never waits for a user: the box goes to the GUI thread's service and the sweep goes on.
    platform::MessageBoxAsync(text, caption, flags);
}

void TSweeprig::Log(const std::string& text)
{
    LogEvent(text);
}

// ---------------------------------------------------------------------------------------------------------
// Client command queue

void TSweeprig::InputCommandsToQueue()
{
    // Drains every ready packet into m_vecCommands. The queue owns each copy from then on. A
    // packet that is not a device command is asserted and freed, and draining goes on.
    if (!m_pInCommand) return;
    while (m_pInCommand->GetPacketReady()) {
        CBasePacket* p = m_pInCommand->GetPacketCopyAndRelease();
        if (!p) break;
        auto* cmd = dynamic_cast<CDevCommand*>(p);
        if (!SV_PASSERT(cmd != NULL, "TSweeprig", "InputCommandsToQueue", Name())) {
            delete p;
            continue;
        }
        m_vecCommands.push_back(cmd);
    }
}

CDevCommand* TSweeprig::CommandReadRef()
{
    // A peek: the command stays in the queue, which keeps ownership of it.
    InputCommandsToQueue();
    return m_vecCommands.empty() ? nullptr : m_vecCommands.front();
}

CDevCommand* TSweeprig::CommandRead()
{
    // Removes the front command. The caller then owns it and must free it or pass it on.
    CDevCommand* c = CommandReadRef();
    if (c) m_vecCommands.pop_front();
    return c;
}

// ---------------------------------------------------------------------------------------------------------
// Device exchanges

int TSweeprig::SendCommand(IOutLinkPoint* output, CBasePacket* packet)
{
    // On every return except the exception path, the packet has been either taken by Send or freed
    // here. A null packet counts as sent.
    if (!packet) return SVA_OK;
    if (!output) {
        delete packet;
        return SVA_ERROR_NO_LINK;
    }
    // Queue-full retries end at the answer time-out, pulled in by the stop bound. Example: with
    // 10000 ms and a stop asked 200 ms into the wait with a 1000 ms stop time-out, the send gives
    // up at about 1200 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_nAnswerTimeoutMs.load());
    for (;;) {
        int result;
        try {
            result = output->Send(packet);
        } catch (const std::exception& e) {
            Log(e.what());
            return SVA_ERROR;  // a damaged packet is not ours to free
        }
        if (result == SVA_OK) return SVA_OK;
        // Any failure other than a full queue ends the attempt at once, since retrying cannot
        // help.
        if (result != SVA_ERROR_QUEUE_FULL) {
            SV_PASSERT(result == SVA_ERROR_NO_LINK || result == 0, "TSweeprig", "SendCommand", Name());
            delete packet;
            return result;
        }
        if (ThreadMustEnd()) {
            delete packet;
            return SWEEPRIG_STOP;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= BoundedByStop(deadline)) {
            Log(FormatArgs(TrSarvena("%0: очередь выхода \"%1\" переполнена дольше %2 мс, команда прибору не отправлена"),
                           Name(), output->Name(), std::to_string(m_nAnswerTimeoutMs.load()).c_str()));
            delete packet;
            return SVA_ERROR_QUEUE_FULL;
        }
        // The queue wakes its sender when a slot frees.
        WaitWake(kWaitSliceMs);
    }
}

// Unlike SendCommand, this has no deadline of its own. A full queue is waited out for as long as
// it takes, ended only by a thread stop or the stop bound. time_point::max stays unbounded until a
// stop is asked.
int TSweeprig::SendData(IOutLinkPoint* output, CBasePacket* packet)
{
    if (!packet) return SVA_OK;
    if (!output) {
        delete packet;
        return SVA_ERROR_NO_LINK;
    }
    std::chrono::steady_clock::time_point waitStart{};
    bool told = false;
    for (;;) {
        int result;
        try {
            result = output->Send(packet);
        } catch (const std::exception& e) {
            Log(e.what());
            return SVA_ERROR;
        }
        if (result == SVA_OK) return SVA_OK;
        if (result != SVA_ERROR_QUEUE_FULL) {
            delete packet;
            return result;
        }
        // A reader that stopped reading must not keep a stop waiting beyond its bound.
        const auto now = std::chrono::steady_clock::now();
        if (ThreadMustEnd() || now >= BoundedByStop(std::chrono::steady_clock::time_point::max())) {
            delete packet;
            return SWEEPRIG_STOP;
        }
        // A default time point marks that the wait has not started yet, so the stall time counts
        // from the first full-queue result.
        if (waitStart == std::chrono::steady_clock::time_point{}) waitStart = now;
        // Reported at most once per call, however long the queue stays full.
        if (!told && now - waitStart >= std::chrono::milliseconds(m_nStallReportMs.load())) {
            told = true;
            Log(FormatArgs(TrSarvena("%0: очередь выхода \"%1\" заполнена дольше %2 мс и не читается; развёртка ждёт, "
                                     "пока её прочтут или схема остановится"),
                           Name(), output->Name(), std::to_string(m_nStallReportMs.load()).c_str()));
        }
        WaitWake(kWaitSliceMs);
    }
}

// Only MI_RUN answers are checked. TakeAbandonedRun also forgets the word, so the same run's
// answer is dropped at most once.
void TSweeprig::RelayToClients(CDevCommand* cmd)
{
    // The late answer of a run a sweep gave up is no message for the clients: its data belong to no
    // sweep any more, and a client would take it for the echo of a run.
    if (cmd && cmd->Command() == MI_RUN && TakeAbandonedRun(cmd->Head()->RunWord)) {
        Log(FormatArgs(TrSarvena("%0: запоздавший ответ прибора на MI_RUN прерванного сканирования отброшен"),
                       Name()));
        delete cmd;
        return;
    }
    SendData(m_pOutCommand, cmd);
}

int TSweeprig::ReadDevCommand(CDevCommand*& answer, unsigned timeoutMs)
{
    answer = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // A ready flag whose copy comes back null is treated as nothing received, and the loop
        // goes on waiting.
        if (m_pInDevCmd && m_pInDevCmd->GetPacketReady()) {
            CBasePacket* p = m_pInDevCmd->GetPacketCopyAndRelease();
            if (p) {
                auto* cmd = dynamic_cast<CDevCommand*>(p);
                if (!cmd) {
                    delete p;
                    return SWEEPRIG_NOT_COMMAND;
                }
                answer = cmd;
                return SVA_OK;
            }
        }
        if (ThreadMustEnd()) return SWEEPRIG_STOP;
        const auto now = std::chrono::steady_clock::now();
        const auto end = BoundedByStop(deadline);
        if (now >= end) return SWEEPRIG_TIMEOUT;
        // One extra millisecond makes up for duration_cast rounding down. For example, 7.4 ms left
        // gives 7 + 1 = 8, so the wait does not wake just short of the end and spin. Each wait is
        // capped at the 20 ms slice.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count() + 1;
        WaitWake(static_cast<unsigned>(std::min<long long>(left, kWaitSliceMs)));
    }
}

void TSweeprig::LogNoAnswer(unsigned timeoutMs, const std::string& what)
{
    // A wait cut short by the stop bound did not last the answer time-out: say which of the two ended it.
    if (Termination())
        Log(FormatArgs(TrSarvena("%0: остановка схемы: ответ прибора на команду %1 не дождались"), Name(), what.c_str()));
    else
        Log(FormatArgs(TrSarvena("%0: прибор не ответил за %1 мс на команду %2"), Name(),
                       std::to_string(timeoutMs).c_str(), what.c_str()));
}

bool TSweeprig::IsAnswerTo(const CDevCommand* answer, int command, int parameterId) const
{
    // A parameterId below zero asks for a match on the command alone. Otherwise the answer must
    // also be a parameter with that ID.
    if (!answer || answer->Command() != command) return false;
    if (parameterId < 0) return true;
    auto* prm = dynamic_cast<const CDevParameter*>(answer);
    return prm && prm->ParameterID() == parameterId;
}

int TSweeprig::ProcessDevCommand(CDevCommand*& cmd)
{
    if (!cmd) return SVA_ERROR;
    const int command = cmd->Command();
    int parameterId = -1;
    // The parameter ID is used only when the structure check passes. Otherwise the answer is
    // matched on the command alone.
    if (auto* prm = dynamic_cast<CDevParameter*>(cmd); prm && prm->CheckStructure() == 0)
        parameterId = prm->ParameterID();
    const std::string what = parameterId >= 0 ? FormatArgs("%0 %1", GetCommandName(command),
                                                           std::to_string(parameterId).c_str())
                                              : std::string(GetCommandName(command));
    // cmd is cleared before sending because SendCommand takes or frees the request. On success,
    // cmd holds the answer, which the caller owns.
    CDevCommand* request = cmd;
    cmd = nullptr;
    const int sent = SendCommand(m_pOutDevCmd, request);
    if (sent == SWEEPRIG_STOP) return SWEEPRIG_STOP;
    // Without a driver nothing will ever answer.
    if (sent != SVA_OK) return sent;

    const unsigned timeout = m_nAnswerTimeoutMs.load();
    for (;;) {
        CDevCommand* answer = nullptr;
        // Each pass starts a full time-out anew, so every unrelated packet received before the
        // answer lengthens the total wait.
        const int r = ReadDevCommand(answer, timeout);
        if (r == SWEEPRIG_STOP) return SWEEPRIG_STOP;
        if (r == SWEEPRIG_NOT_COMMAND) {
            // The non-command packet was already freed by ReadDevCommand. This only reports it,
            // and the wait continues.
            SV_PASSERT(r != SWEEPRIG_NOT_COMMAND, "TSweeprig", "ProcessDevCommand", Name());
            continue;
        }
        if (r == SWEEPRIG_TIMEOUT) {
            LogNoAnswer(timeout, what);
            return SWEEPRIG_TIMEOUT;
        }
        if (IsAnswerTo(answer, command, parameterId)) {
            cmd = answer;
            return SVA_OK;
        }
        // Exactly one answer comes per request, in order: a packet of another command or parameter is a
        // device message or a late answer of an earlier request, never this request's answer.
        if (m_bInStartUp) {
            // During start-up, unrelated packets are dropped with a log line instead of reaching
            // clients before the mode is known.
            Log("VX3: skip command before P_MODE");
            delete answer;
        } else {
            RelayToClients(answer);
        }
    }
}

int TSweeprig::ProcessDevParameter(CDevParameter*& prm)
{
    // Ownership moves into c. After a failure c is null, so deleting it does nothing, and prm
    // stays null on every failure.
    CDevCommand* c = prm;
    prm = nullptr;
    const int r = ProcessDevCommand(c);
    if (r != SVA_OK) {
        delete c;
        return r;
    }
    // A matching answer that is not a parameter is freed and reported as SWEEPRIG_NOT_COMMAND.
    prm = dynamic_cast<CDevParameter*>(c);
    if (!prm) {
        delete c;
        return SWEEPRIG_NOT_COMMAND;
    }
    return SVA_OK;
}

int TSweeprig::SetList(CDevParameter*& prm)
{
    if (!prm) return SVA_ERROR;
    // Asserts that the value at the index given by the head's FlagA is zero before the list is
    // sent.
    SV_PASSERT(prm->Value(prm->Head()->FlagA) == 0, "TSweeprig", "SetList", Name());
    return ProcessDevParameter(prm);
}

int TSweeprig::SetMode(int value)
{
    // Unlike ProcessDevCommand, any P_MODE parameter is taken as the answer whatever its command.
    // Other packets are dropped rather than relayed to clients.
    auto* prm = new CDevParameter(P_MODE, 1, 2, 0, MI_SET);
    prm->SetValue(0, value);
    const int sent = SendCommand(m_pOutDevCmd, prm);
    if (sent == SWEEPRIG_STOP) return SWEEPRIG_STOP;
    if (sent != SVA_OK) return sent;
    const unsigned timeout = m_nAnswerTimeoutMs.load();
    for (;;) {
        CDevCommand* answer = nullptr;
        const int r = ReadDevCommand(answer, timeout);
        if (r == SWEEPRIG_STOP) return SWEEPRIG_STOP;
        if (r == SWEEPRIG_TIMEOUT) {
            LogNoAnswer(timeout, "MI_SET P_MODE");
            return SWEEPRIG_TIMEOUT;
        }
        if (r != SVA_OK) continue;
        auto* a = dynamic_cast<CDevParameter*>(answer);
        if (a && a->CheckStructure() == 0 && a->ParameterID() == P_MODE) {
            // Returns the device's status from the answer, not SVA_OK, so the caller decides
            // whether the mode was accepted.
            const int status = a->Status();
            delete a;
            return status;
        }
        Log("VX3: skip command before P_MODE");
        delete answer;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Worker thread

void TSweeprig::ThreadCycle()
{
    // StartUp and the main loop run only on the first call. Later calls only wait for the thread's
    // stop, so the device work is not repeated within one worker.
    if (m_bCycleDone) {
        // The device work ended (finalisation); the thread only waits for its stop.
        ThreadWaitStop(100);
        return;
    }
    m_bCycleDone = true;
    m_bStartedUp = StartUp();
    while (!Termination()) {
        try {
            // An exception ends only the current turn. The loop logs it and waits a slice before
            // the next turn so that a repeating failure does not spin.
            MainLoopTurn();
        } catch (const std::exception& e) {
            Log(FormatArgs(TrSarvena("%0: ошибка в потоке прибора: %1"), Name(), e.what()));
            WaitWake(kWaitSliceMs);
        }
    }
    CSafeLock lock(m_Lock);
    // Marks the worker as finished so that GetReadyFinalize reports ready even when no sweep
    // switched the RF output off.
    m_nFinalizeState = 2;
}

bool TSweeprig::InputsIdle()
{
    if (m_pInDevCmd && m_pInDevCmd->GetPacketReady()) return false;
    // The generator input counts only when it is linked, as in MainLoopTurn.
    if (m_pInGenCmd && m_pInGenCmd->IsLinked() && m_pInGenCmd->GetPacketReady()) return false;
    if (!m_vecCommands.empty()) return false;
    if (m_pInCommand && m_pInCommand->GetPacketReady()) return false;
    return true;
}

void TSweeprig::HandleGeneratorPacket(CBasePacket* p)
{
    // The first MI_RESET attaches the generator. A later one whose head run word is 0xFFFFFFFF
    // detaches it, and any other packet changes nothing. The packet is always freed.
    auto* cmd = dynamic_cast<CDevCommand*>(p);
    if (cmd && cmd->Command() == MI_RESET) {
        if (!m_bGeneratorAttached) {
            m_bGeneratorAttached = true;
        } else if (cmd->Head()->RunWord == 0xFFFFFFFFu) {
            m_bGeneratorAttached = false;
        }
    }
    delete p;
}

void TSweeprig::MainLoopTurn()
{
    // 1. Relay device messages to the clients and follow the generator, until a client command waits.
    while (!ThreadMustEnd()) {
        // Each pass takes at most one packet from each input. The loop leaves as soon as a client
        // command is queued, so a busy device cannot hold client commands back.
        const bool dev = m_pInDevCmd && m_pInDevCmd->GetPacketReady();
        const bool gen = m_pInGenCmd && m_pInGenCmd->IsLinked() && m_pInGenCmd->GetPacketReady();
        if (!dev && !gen) break;
        if (dev) {
            CBasePacket* p = m_pInDevCmd->GetPacketCopyAndRelease();
            auto* cmd = dynamic_cast<CDevCommand*>(p);
            if (!SV_PASSERT(cmd != NULL, "TSweeprig", "ThreadCycle", Name()))
                delete p;
            else
                RelayToClients(cmd);
        }
        if (gen) HandleGeneratorPacket(m_pInGenCmd->GetPacketCopyAndRelease());
        InputCommandsToQueue();
        if (!m_vecCommands.empty()) break;
    }

    // 2. One client command; none reaches the device before start-up has gone through.
    if (CommandReadRef() && !EnsureStartedUp(CommandReadRef())) {
        // refused to its client
    } else if (CDevCommand* cmd = CommandRead()) {
        // HandleCommand returns the packet for the client, or null when nothing is to go back.
        CDevCommand* toClient = HandleCommand(cmd);
        if (toClient) {
            const int result = SendData(m_pOutCommand, toClient);
            SV_PASSERT(result == 0 || result == SVA_ERROR_NO_LINK || result == SWEEPRIG_STOP, "TSweeprig",
                       "ThreadCycle", Name());
        }
    }

    // 3. The sweep.
    if (m_bSweepRequested && !Termination()) {
        {
            // Set under m_Lock so that GetReadyFinalize, on another thread, sees that a sweep is
            // running.
            CSafeLock lock(m_Lock);
            m_bSweepActive = true;
        }
        if (SweepMode() == smNothing || parameters.points == 0 || parameters.vPortMap.empty()) {
            // Nothing to sweep: wait for the client command that changes that.
            while (!Termination() && !ThreadMustEnd()) {
                InputCommandsToQueue();
                // A device message is relayed meanwhile (the main loop's next turn).
                if (!m_vecCommands.empty() || (m_pInDevCmd && m_pInDevCmd->GetPacketReady())) break;
                WaitWake(kWaitSliceMs);
            }
        } else {
            // Cleared before the sweep, so only a setting that arrives during this sweep requests
            // a restart.
            m_bRestart = false;
            Sweeping();
        }
        bool switchOff = false;
        {
            CSafeLock lock(m_Lock);
            switchOff = m_nFinalizeState == 1;
        }
        // A finalisation asked during the sweep switches the RF output off. Only then is state 2
        // set, which lets GetReadyFinalize report ready.
        if (switchOff) {
            EnableRFOut(false);
            CSafeLock lock(m_Lock);
            m_nFinalizeState = 2;
        }
        CSafeLock lock(m_Lock);
        m_bSweepActive = false;
    }

    // 4. Nothing to do: wait for a packet.
    if (!Termination() && !m_bSweepRequested && InputsIdle()) WaitWake(kWaitSliceMs);
}
