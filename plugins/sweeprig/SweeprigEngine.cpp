// The sweep engine: chunks issued one run at a time, their device parameters, run answers parsed into data.
#include <algorithm>
#include <climits>
#include <cmath>
#include <deque>
#include <memory>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <Interpolation.h>
#include <MessageBox.h>
#include <SvTexts.h>

#include "RunAnswer.h"
#include "SweepMath.h"
#include "Sweeprig.h"

using namespace sweeprig;

namespace {

// The longest single wait, so stops, answers and client commands are noticed within it.
constexpr unsigned kWaitSliceMs = 20;
// The least spacing between runs of a sweep measured in one chunk.
constexpr unsigned kSingleChunkPauseMs = 30;
// Interval between IF-amplifier calibrations once one has been measured.
constexpr long long kIFCalibrationIntervalMs = 60000;

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Same check as in the command file: only a structurally sound parameter is returned.
CDevParameter* AsParameter(CDevCommand* cmd)
{
    auto* prm = dynamic_cast<CDevParameter*>(cmd);
    return prm && prm->CheckStructure() == 0 ? prm : nullptr;
}

// The commands the engine sends to the device; anything else on "devcmd" is a message of the device.
bool IsEngineCommand(int code)
{
    // Answers with these codes are counted against commands the engine sent; TakeDeviceAnswer
    // relays the rest to the clients.
    return code == MI_RESET || code == MI_SET || code == MI_GET || code == MI_RUN;
}

// A client's RF on/off switch, which a running sweep takes without restarting.
bool IsRFSwitch(CDevCommand* c)
{
    auto* p = AsParameter(c);
    // Only a one-value set qualifies; other RF-switch variants restart the sweep like any other
    // command.
    return c->Command() == MI_SET && p && p->ParameterID() == P_RF_SWITCH && p->ValuesCount() == 1;
}

}  // namespace

// One chunk of a sweep: its step (port map entry), first point and size.
struct SSubSweepParams {
    // Index into the port map; previousStep -1 makes the first step's settings always go out.
    int step = 0;
    int previousStep = -1;
    // -1 until the chunk is first placed, and again after a continuing run, so PlaceChunk starts
    // at point 0.
    int firstPoint = -1;
    unsigned count = 0;
    // Passed to ParseRunCommand only for chunks starting at point 0, to mark the first data of a
    // sweep.
    bool newSweep = true;
    bool newStep = true;
    // Both numbers are set by SendRun; answers are matched to chunks by seq.
    std::uint32_t run = 0;  // number of the client run the chunk measures for
    std::uint32_t seq = 0;  // sequence word of the device run sent for it
};

// What one sweep cycle keeps from turn to turn.
struct SSweepCycle {
    std::uint8_t savedFreqKind = 0, savedPowerKind = 0;
    // Restored by RestoreSweepParameters, since a grid turns a linear sweep into a list one.
    std::vector<double> savedList;  // the client's frequency list while the extended grid replaces it
    int mode = 0;
    // Port-map size at cycle start; every step index is taken modulo or checked against it.
    std::size_t steps = 0;
    bool vx7 = false, converterGenerator = false;
    SSubSweepParams chunk;
    std::deque<SSubSweepParams> chunks;  // runs sent and not yet answered
    // outstandingAnswers counts every command sent to the device, runs included; outstandingRuns
    // counts runs only, and a new chunk is planned only at zero.
    int outstandingAnswers = 0, outstandingRuns = 0;
    std::uint32_t genSeq = 0;
    // Sentinels meaning not sent in this cycle, so the first step always sends RF, LNA and IF
    // bandwidth.
    int lastRF = -1, lastLNA = -1;
    long long lastIFBandwidth = LLONG_MIN;
    bool haveLastRun = false;
    Clock::time_point lastRun{};
    // Runs of a one-chunk sweep keep their distance (the pause after a run sent too soon after the
    // previous one); answers are still taken and parsed meanwhile.
    Clock::time_point nextRunAllowed{};
    Clock::time_point lastDeviceActivity{};
    // Extra time granted to the last run's answer, added to the answer time-out.
    long long runAllowanceMs = 0;
    // hardStop follows a stop result from any send; deviceStopped follows a device that ended the
    // sweep itself.
    bool hardStop = false, deviceStopped = false;
    bool ifCalibrationAsked = false;  // the IF-amplifier calibration was asked for and not answered yet
    // Both reset each turn: issued when a run went out, runAllowed when the one-chunk spacing has
    // passed.
    bool issued = false, runAllowed = false;  // of the current turn
};

// VX7 chunk size depends on the point count and IF bandwidth, the noise bandwidth on noise steps
// when set; other models on averaging, mode, request limit and time per point. The first argument
// is not read.
unsigned TSweeprig::ChunkPoints(std::uint32_t, std::uint8_t stepType)
{
    if (m_Model == dmVX7) {
        const double bw = (stepType == mstNoise && parameters.noiseIfBandwidth != 0) ? parameters.noiseIfBandwidth
                                                                                     : parameters.ifBandwidth;
        return ComputeChunkPointsVX7(parameters.dCount, bw);
    }
    return ComputeChunkPoints(parameters.dCount, parameters.averagingExponent, SweepMode(), m_nMaxPointsPerRequest,
                              parameters.chunkTimePerPoint);
}

double TSweeprig::PointFrequency(std::uint32_t p, int sweepMode) const
{
    // List modes index the list, repeating its last frequency past the end and falling back to
    // start when empty.
    if (sweepMode == smListPowerList || sweepMode == smList) {
        if (m_vecFrequencyList.empty()) return double(parameters.start);
        return p < m_vecFrequencyList.size() ? m_vecFrequencyList[p] : m_vecFrequencyList.back();
    }
    if (sweepMode == smPowerListFixed || sweepMode == smPower) return double(parameters.start);
    return double(LinearFrequency(parameters, p));
}

// A table takes precedence, then a list, then the start power. A table gives a correction added to
// the start: interpolated 1.5 at the point's frequency with start -10 gives -8.5. Port 2's start
// includes the port-2 offset; list powers are taken as they stand.
double TSweeprig::PowerOfPoint(int port, std::uint32_t p, int sweepMode) const
{
    const SPowerTable& table = port == 0 ? m_PowerTable1 : m_PowerTable2;
    const double start = port == 0 ? parameters.powerStart1 : parameters.powerStart2 + parameters.powerOffset;
    if (!table.Empty()) return GetInterpolationValue(table.frequency, table.power, PointFrequency(p, sweepMode)) + start;
    const std::vector<double>& list = port == 0 ? m_vPowerList1 : m_vPowerList2;
    if (!list.empty()) return p < list.size() ? list[p] : list.back();
    return start;
}

// The generator's answer is discarded once it arrives; a time-out is logged, a thread end returns
// at once.
void TSweeprig::WaitGeneratorAnswer()
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_nAnswerTimeoutMs.load());
    for (;;) {
        if (m_pInGenCmd && m_pInGenCmd->GetPacketReady()) {
            delete m_pInGenCmd->GetPacketCopyAndRelease();
            return;
        }
        if (ThreadMustEnd()) return;
        if (Clock::now() >= BoundedByStop(deadline)) {
            Log(FormatArgs(TrSarvena("%0: внешний генератор не ответил за %1 мс"), Name(),
                           std::to_string(m_nAnswerTimeoutMs.load()).c_str()));
            return;
        }
        WaitWake(kWaitSliceMs);
    }
}

// RF is on only when asked, rfOn is set and no termination is pending. A power sweep passes its
// point count, others -1. A failed switch-on during a sweep aborts it and returns -1.
int TSweeprig::EnableRFOut(bool on)
{
    const int mode = SweepMode();
    const bool powerSweep = mode == smPower;
    const bool onNow = on && parameters.rfOn && !Termination();
    CDevParameter* prm =
        CreateRFOutParameter(parameters, m_Model, onNow, parameters.powerStart1,
                             powerSweep ? static_cast<long long>(parameters.points) : -1, parameters.powerStep,
                             parameters.powerStop);
    const int r = ProcessDevParameter(prm);
    if (r == SWEEPRIG_STOP) return SWEEPRIG_STOP;
    // Status of the answer when the parameter survived, no-answer on a time-out, else 0.
    const int status = prm ? prm->Status() : (r == SWEEPRIG_TIMEOUT ? SWEEPRIG_STATUS_NO_ANSWER : 0);
    delete prm;
    if (onNow && status < 0 && m_bSweepRequested) {
        AbortSweeping(status, {});
        return -1;
    }
    // List modes resend port 1's power list after switching on: FlagA 4, value 0 on, 1 kind, 2
    // level, 5 count, powers from 6.
    if ((mode == smPowerListFixed || mode == smLinearPowerList || mode == smListPowerList) && onNow) {
        const int l = static_cast<int>(m_vPowerList1.size());
        auto* list = new CDevParameter(P_POWER_LIST, l + 6, 2, 1, MI_SET);
        list->Head()->FlagA = 4;
        list->SetValue(0, 1);
        list->SetValue(1, parameters.rfKind);
        list->SetValue(2, parameters.rfLevel1);
        list->SetValue(5, l);
        for (int i = 0; i < l; ++i) list->SetValue(6 + i, m_vPowerList1[static_cast<std::size_t>(i)]);
        if (SetList(list) == SWEEPRIG_STOP) return SWEEPRIG_STOP;
        delete list;
    }
    // An attached generator is switched the same way and its answer awaited before returning.
    if (m_bGeneratorAttached) {
        auto* gen = new CDevParameter(P_RF_OUTPUT, 1, 4, 2, MI_SET);
        gen->SetValue(0, onNow ? 1 : 0);
        if (SendCommand(m_pOutGenCmd, gen) == SWEEPRIG_STOP) return SWEEPRIG_STOP;
        WaitGeneratorAnswer();
        if (ThreadMustEnd()) return SWEEPRIG_STOP;
    }
    return SVA_OK;
}

int TSweeprig::EnableIFAmplify(bool on)
{
    // Only VX7 has these amplifiers; other models report success at once.
    if (m_Model != dmVX7) return SVA_OK;
    auto* prm = new CDevParameter(P_IF_AMPLIFIERS, 5, 2, 0, MI_SET);
    for (int i = 0; i < 5; ++i) prm->SetValue(i, on ? 1 : 0);
    const int r = ProcessDevParameter(prm);
    if (r == SWEEPRIG_STOP) return SWEEPRIG_STOP;
    // The flag changes only when the device accepted the setting.
    if (prm && prm->Status() >= 0) parameters.ifAmplifiersOn = on;
    delete prm;
    // A time-out is reported as such; any other failure counts as success.
    return r == SWEEPRIG_TIMEOUT ? int(SWEEPRIG_TIMEOUT) : int(SVA_OK);
}

void TSweeprig::MeasureIFCorrections(const CDevParameter* prm)
{
    // 256 values of 4 bytes after the ID: two blocks of 16 points of four complex numbers.
    if (prm->BodyLength() < 2 + 256 * 4) {
        Log(FormatArgs(TrSarvena("%0: ответ прибора на параметр 75 короче 256 значений, коррекция усилителей ПЧ не "
                                 "изменена"),
                       Name()));
        return;
    }
    const std::uint8_t* body = prm->Body();
    auto value = [&](int i) { return ReadOltFloatValue(body, 2, i, 1, 3); };
    auto complexAt = [&](int i) { return std::complex<double>(value(i), value(i + 1)); };
    std::complex<double> sum1, sum2;
    for (int k = 0; k < 16; ++k) {
        // Point k reads block a from value 8k and block b from 128+8k; sum1 compares the second
        // complex to the first in each block, sum2 the fourth to the third.
        const int a = 8 * k, b = 128 + 8 * k;
        sum1 += (complexAt(a + 2) / complexAt(a)) / (complexAt(b + 2) / complexAt(b));
        sum2 += (complexAt(a + 6) / complexAt(a + 4)) / (complexAt(b + 6) / complexAt(b + 4));
    }
    // Division by 16 averages the 16 points.
    sum1 *= 0.0625;
    sum2 *= 0.0625;
    auto finite = [](std::complex<double> c) { return std::isfinite(c.real()) && std::isfinite(c.imag()); };
    if (!finite(sum1) || !finite(sum2)) {
        // A zero reading would turn every later value into NaN.
        Log(FormatArgs(TrSarvena("%0: некорректные данные калибровки усилителей ПЧ, коррекция не изменена"), Name()));
        return;
    }
    parameters.ifCorrection1 = sum1;
    parameters.ifCorrection2 = sum2;
    // Set only on success, so AskIFCalibration keeps asking until a usable answer arrives.
    m_bIFCalibrated = true;
}

// DEV_STATUS_SWEEP_ABORT is silent; other codes show a message first. The request is cleared and a
// reset carrying the run number goes to the clients, its send result returned.
int TSweeprig::AbortSweeping(int code, const std::string& text)
{
    if (code != DEV_STATUS_SWEEP_ABORT) {
        std::string message;
        // Codes outside 0 to 20000 are device errors with their own text; inside, the caller's
        // text or a general one is used.
        if (code < 0 || code > 20000)
            message = GetErrorString(code);
        else if (!text.empty())
            message = text;
        else
            message = TrSarvena("Прибор вернул пустой пакет без информации об ошибке на команду MI_RUN.\nВозможно "
                                "прибор использовался другой программой, был перезапущен,\nили используется "
                                "эмулятор прибора, некорректно работающий при повторном подключении.");
        message += TrSarvena("\n\nСканирование будет остановлено.");
        ShowBox(message, TrSarvena("Ошибка при сканировании"), platform::MB_OK | platform::MB_ICONERROR);
    }
    m_bSweepRequested = false;
    auto* stop = new CDevCommand(MI_RESET, 0, 0, 0, 0, 0);
    stop->Head()->Reserved = static_cast<std::uint16_t>(m_nRunNumber);
    return SendData(m_pOutCommand, stop);
}

// Turns one run answer into data for the client. With an extended grid only the chunk's points
// inside the client's own range are read. Returns the client-relative first point, -1 after an
// abort, or a stop.
int TSweeprig::ParseRunCommand(CDevCommand* answer, int firstPoint, unsigned count, int stepKind, bool newSweep,
                               unsigned chunkCount, std::uint32_t run)
{
    const int mode = SweepMode();
    unsigned skip = 0;
    unsigned total = parameters.dCount;
    long long first = firstPoint;
    if (m_bGridApplied && (mode == smLinear || mode == smList || mode == smListPowerList)) {
        const long long c = count;
        const long long own = parameters.ownPointsInGrid;
        // Worked case: grid offset 10, 5 own points, chunk from 8 of 4 points: rawA 2, a 2, b 4;
        // skip 2, count 2, first 0, so chunk points 2 and 3 become client points 0 and 1.
        const long long rawA = static_cast<long long>(parameters.gridOffset) - first;
        const long long a = std::clamp<long long>(rawA, -1, c);
        const long long b = std::clamp<long long>(rawA + own - 1, -1, c);
        // A chunk wholly before or after the client's points reads nothing, e.g. chunk from 0 of 4
        // with offset 10.
        if ((a < 0 && b < 0) || (a == c && b == c)) {
            count = 0;
        } else {
            skip = static_cast<unsigned>(std::clamp<long long>(a, 0, c - 1));
            count = static_cast<unsigned>(std::clamp<long long>(b, 0, c - 1) - skip + 1);
        }
        first = std::clamp<long long>(first - parameters.gridOffset, 0, std::max<long long>(own - 1, 0));
        total = parameters.ownPointsInGrid;
    }
    if (newSweep) {
        // m_bFirstChunk is guarded by m_Lock wherever it is read or written.
        CSafeLock lock(m_Lock);
        m_bFirstChunk = true;
    }
    // An empty chunk still reports its place but sends no data.
    if (count == 0) return static_cast<int>(first);

    // The answer must hold what is read from it.
    const std::int64_t need = RequiredRunBodyBytes(*answer, m_Model, stepKind, skip, count);
    // VX3 element sizes must lie between 1 and 8, VX7 noise steps need at least
    // kNoiseElementBytes.
    const bool badElement = (m_Model == dmVX3 && (answer->ElementSize() < 1 || answer->ElementSize() > 8)) ||
                            (m_Model == dmVX7 && stepKind == 3 && answer->ElementSize() < kNoiseElementBytes);
    if (badElement || need > answer->BodyLength()) {
        (void)chunkCount;
        AbortSweeping(0, FormatArgs(TrSarvena("Прибор вернул неполный ответ на команду MI_RUN: %0 байт вместо %1 "
                                              "(размер элемента %2)."),
                                    std::to_string(answer->BodyLength()).c_str(), std::to_string(need).c_str(),
                                    std::to_string(answer->ElementSize()).c_str()));
        return -1;
    }

    // Each output is fed only when linked; the data matrix goes first, then step kind, reset flag
    // and run number.
    if (m_pOutData && m_pOutData->IsLinked()) {
        SRunContext ctx;
        ctx.model = m_Model;
        ctx.sweepMode = mode;
        ctx.pModeValue = m_nPModeValue;
        ctx.parameters = &parameters;
        ctx.frequencyList = &m_vecFrequencyList;
        ctx.powerList1 = &m_vPowerList1;
        CDoubleMatrix* matrix = BuildRunMatrix(
            *answer, ctx, static_cast<unsigned>(first), count, total, skip, stepKind, [this] { return Termination(); },
            [this](const std::string& t) {
                PAssertFunction(__DATE__, SourceStem(__FILE__).c_str(), "TSweeprig", "ParseRunCommand", t.c_str(),
                                __LINE__, Name());
            });
        SV_PASSERT(matrix != NULL || Termination(), "TSweeprig", "ParseRunCommand", Name());
        if (matrix && SendData(m_pOutData, matrix) == SWEEPRIG_STOP) return SWEEPRIG_STOP;
    }
    if (m_pOutSwitch && m_pOutSwitch->IsLinked())
        if (SendData(m_pOutSwitch, new CDoublePacket(stepKind)) == SWEEPRIG_STOP) return SWEEPRIG_STOP;
    bool firstChunk;
    {
        CSafeLock lock(m_Lock);
        firstChunk = m_bFirstChunk;
    }
    if (m_pOutDataReset && m_pOutDataReset->IsLinked())
        if (SendData(m_pOutDataReset, new CDoublePacket(firstChunk && first == 0 ? 1.0 : 0.0)) == SWEEPRIG_STOP)
            return SWEEPRIG_STOP;
    if (m_pOutDataRun && m_pOutDataRun->IsLinked())
        if (SendData(m_pOutDataRun, new CDoublePacket(double(run))) == SWEEPRIG_STOP) return SWEEPRIG_STOP;
    {
        CSafeLock lock(m_Lock);
        // Cleared after the data went out, so later chunks of the same sweep send 0.
        m_bFirstChunk = false;
    }
    return static_cast<int>(first);
}

// The list is swapped back only when the grid replaced it, and the flag is cleared, so a second
// call leaves the list alone.
void TSweeprig::RestoreSweepParameters(SSweepCycle& cy)
{
    parameters.freqSweepKind = cy.savedFreqKind;
    parameters.powerSweepKind = cy.savedPowerKind;
    if (m_bGridApplied) m_vecFrequencyList.swap(cy.savedList);
    m_bGridApplied = false;
}

int TSweeprig::SendToDevice(SSweepCycle& cy, CBasePacket* p)
{
    // Only a command that was sent is counted as owed an answer; a stop marks the cycle to end.
    const int r = SendCommand(m_pOutDevCmd, p);
    if (r == SWEEPRIG_STOP) cy.hardStop = true;
    if (r == SVA_OK) {
        ++cy.outstandingAnswers;
        cy.lastDeviceActivity = Clock::now();
    }
    return r;
}

bool TSweeprig::IsContinuingRun(CDevCommand* c) const
{
    // A run without RUN_NEW, with the current stream bits and heads, continues the sweep; any
    // other queued command restarts it.
    const std::uint32_t w = c->Head()->RunWord;
    return c->Command() == MI_RUN && !(w & RUN_NEW) &&
           (w & RUN_ALL_STREAMS) == (static_cast<std::uint32_t>(parameters.runMode) & RUN_ALL_STREAMS) &&
           ((w & RUN_HEAD1) != 0) == parameters.head1 && ((w & RUN_HEAD2) != 0) == parameters.head2;
}

// Cycle start: the grid and sweep settings of this cycle; false when there is nothing to sweep.
bool TSweeprig::BeginSweepCycle(SSweepCycle& cy)
{
    // Saved first, so RestoreSweepParameters can undo the grid's change of kind.
    cy.savedFreqKind = parameters.freqSweepKind;
    cy.savedPowerKind = parameters.powerSweepKind;
    SExtendedGrid grid;
    {
        std::lock_guard<std::mutex> g(m_SharedLock);
        grid = m_SharedGrid;
        // The chunk time per point is taken under the same lock as the grid.
        parameters.chunkTimePerPoint = m_dSharedChunkTime;
    }
    parameters.gridEnable = grid.enable;
    parameters.gridMinimum = grid.minimum;
    parameters.gridMaximum = grid.maximum;
    parameters.gridPoints = grid.points;
    parameters.gridOffset = 0;
    parameters.dCount = parameters.points;
    // Forces the first chunk to send every device parameter.
    m_bParametersChanged = true;
    m_bGridApplied = false;
    // The grid applies only to linear frequency sweeps without power sweeping; the client's points
    // then start at gridOffset within it and dCount becomes the grid's size.
    if (grid.enable && parameters.freqSweepKind == fskLinear && parameters.powerSweepKind == pskNone) {
        std::vector<double> list;
        std::uint32_t offset = 0;
        if (BuildExtendedGrid(parameters.start, parameters.stop, parameters.step, parameters.points, grid, list,
                              offset)) {
            cy.savedList.swap(m_vecFrequencyList);
            m_vecFrequencyList.swap(list);
            parameters.freqSweepKind = fskList;
            parameters.gridOffset = offset;
            parameters.ownPointsInGrid = parameters.points;
            parameters.dCount = static_cast<std::uint32_t>(m_vecFrequencyList.size());
            m_bGridApplied = true;
        } else {
            Log(FormatArgs(TrSarvena("%0: расширенная сетка частот не построена, сканируются точки клиента"), Name()));
        }
    }
    cy.mode = SweepMode();
    if (cy.mode == smPower || cy.mode == smPowerListFixed || cy.mode == smLinearPowerList || cy.mode == smListPowerList)
        m_bParametersChanged = true;
    cy.steps = parameters.vPortMap.size();
    // No steps or no points: settings are restored and no cycle runs.
    if (cy.steps == 0 || parameters.dCount == 0) {
        RestoreSweepParameters(cy);
        return false;
    }

    cy.chunk = SSubSweepParams{};
    cy.lastDeviceActivity = Clock::now();
    cy.vx7 = m_Model == dmVX7;
    // An attached generator converts only when conversion start and stop differ.
    cy.converterGenerator = parameters.conversionStart != parameters.conversionStop;
    return true;
}

// Waiting, first: one answer of the device, parsed into data or ending the sweep on an error.
void TSweeprig::TakeDeviceAnswer(SSweepCycle& cy)
{
    // At most one packet is taken per turn.
    if (m_pInDevCmd && m_pInDevCmd->GetPacketReady() && !ThreadMustEnd()) {
        std::unique_ptr<CBasePacket> holder(m_pInDevCmd->GetPacketCopyAndRelease());
        auto* cmd = dynamic_cast<CDevCommand*>(holder.get());
        if (!SV_PASSERT(cmd != NULL, "TSweeprig", "Sweeping", Name())) {
            // not a device command: dropped
        } else if (!IsEngineCommand(cmd->Command())) {
            holder.release();
            RelayToClients(cmd);
        } else if (cmd->Command() == MI_RUN &&
                   (cy.chunks.empty() || cmd->Head()->RunWord != cy.chunks.front().seq) &&
                   TakeAbandonedRun(cmd->Head()->RunWord)) {
            // The late answer of a run an earlier cycle gave up: its data belong to another sweep.
            Log(FormatArgs(TrSarvena("%0: запоздавший ответ прибора на MI_RUN прерванного сканирования отброшен"),
                           Name()));
        } else {
            cy.lastDeviceActivity = Clock::now();
            // Every other engine answer counts down what is owed.
            if (cy.outstandingAnswers > 0) --cy.outstandingAnswers;
            CDevParameter* prm = cmd->Command() != MI_RUN ? AsParameter(cmd) : nullptr;
            if (prm && prm->ParameterID() == P_IF_CALIBRATION) {
                cy.ifCalibrationAsked = false;
                if (SV_PASSERT(prm->Status() >= 0, "TSweeprig", "Sweeping", Name())) MeasureIFCorrections(prm);
            }
            if (cmd->Command() != MI_RUN) {
                const int st = cmd->Status();
                // Negative statuses and those above 20000 other than good data end the sweep.
                if (st < 0 || (st > 20000 && st != DEV_STATUS_GOOD_DATA)) {
                    if (prm && prm->ParameterID() == P_SIGNAL_PATH && st == DEV_STATUS_NOT_SUPPORTED)
                        AbortSweeping(0, TrSarvena("Прибор не поддерживает опцию СПА."));
                    else
                        AbortSweeping(st, {});
                } else if (prm && prm->ParameterID() == P_FREQUENCY && cmd->Command() == MI_SET &&
                           parameters.step < 0 && parameters.dCount >= 2 && !cy.chunks.empty() &&
                           TruncHz(prm->Value(1)) != static_cast<std::int64_t>(cy.chunks.front().count)) {
                    AbortSweeping(st, TrSarvena("Прибор не поддерживает установку отрицательного шага по частоте."));
                }
            } else {
                const SRunAnswerVerdict v = ClassifyRunAnswer(cmd->Status(), cmd->Body(), cmd->BodyLength(), m_Model);
                if (v.verdict == raGood) {
                    const auto now = CRepeatedMessages::Clock::now();
                    // With service messages on, the listed trailer codes are collected by
                    // m_ServiceMessages; any other good answer flushes what was collected.
                    if ((v.trailer == 6 || v.trailer == 22 || v.trailer == 23) && m_bServiceMessages) {
                        for (const std::string& line : m_ServiceMessages.Add(GetErrorString(v.trailer), now)) Log(line);
                    } else {
                        for (const std::string& line : m_ServiceMessages.Flush(now)) Log(line);
                    }
                    if (cy.chunks.empty()) {
                        // Nothing was asked for: a stray answer, refused.
                        Log(FormatArgs(TrSarvena("%0: ответ прибора на MI_RUN без запрошенной порции отброшен"),
                                       Name()));
                    } else {
                        // Runs are answered in the order sent, so the front chunk is the one
                        // answered.
                        const SSubSweepParams c = cy.chunks.front();
                        cy.chunks.pop_front();
                        if (cy.outstandingRuns > 0) --cy.outstandingRuns;
                        // A step outside the port map is parsed as a forward step.
                        const std::uint8_t type =
                            static_cast<std::size_t>(c.step) < cy.steps ? parameters.vPortMap[c.step] : std::uint8_t(mstForward);
                        const int kind = StepKindOf(type, c.step, parameters.runMode);
                        if (ParseRunCommand(cmd, c.firstPoint, c.count, kind, c.firstPoint == 0 ? c.newSweep : false,
                                            c.count, c.run) == SWEEPRIG_STOP)
                            cy.hardStop = true;
                    }
                } else {
                    // A failed run still consumes its chunk and its run count.
                    if (!cy.chunks.empty()) cy.chunks.pop_front();
                    if (cy.outstandingRuns > 0) --cy.outstandingRuns;
                    if (v.verdict == raError)
                        AbortSweeping(v.code, {});
                    else if (!m_bRestart)
                        cy.deviceStopped = true;  // the device stopped the sweep itself
                }
            }
        }
    }

}

// Planning: where the next chunk starts, its size, the device's settings for it, then its run.
bool TSweeprig::PlanNextChunk(SSweepCycle& cy)
{
    // Each step can end the cycle; the order matters: an RF switch is taken before the pass check,
    // the chunk's place before its size, settings before the run.
    if (!TakeClientRFSwitch(cy) || !EndPass(cy)) return false;
    PlaceChunk(cy);
    const std::uint8_t stepType = parameters.vPortMap[static_cast<std::size_t>(cy.chunk.step) % cy.steps];
    if (!SizeChunk(cy, stepType)) return false;
    if (cy.vx7) {
        SetAnalyserMode(cy, stepType);
        SetStepParameters(cy, stepType);
    }
    SendChunkParameters(cy, stepType);
    if (cy.hardStop) return false;
    AskIFCalibration(cy);
    return SendRun(cy);
}

// 1. A client's RF switch, taken at once. False when the thread must stop.
bool TSweeprig::TakeClientRFSwitch(SSweepCycle& cy)
{
    // Only an RF switch at the front of the queue is taken; it is passed to the clients, then
    // applied to the device without restarting.
    if (CDevCommand* next = CommandReadRef(); next && IsRFSwitch(next)) {
        m_vecCommands.pop_front();
        parameters.rfOn = AsParameter(next)->Value(0) != 0;
        if (SendData(m_pOutCommand, next) == SWEEPRIG_STOP) return false;
        SendToDevice(cy, CreateRFOutParameter(parameters, m_Model, parameters.rfOn, parameters.powerStart1, -1, 0, 0));
        m_bParametersChanged = true;
    }
    return true;
}

// 2. The end of a pass: a client's continuing run goes on to the next pass; a single sweep ends. False when
// the cycle ends.
bool TSweeprig::EndPass(SSweepCycle& cy)
{
    // Only when the last chunk reached the end, e.g. 201 points with a chunk from 200 of 1.
    if (cy.chunk.firstPoint >= 0 && std::uint64_t(cy.chunk.firstPoint) + cy.chunk.count >= parameters.dCount) {
        if (CDevCommand* next = CommandReadRef(); next && IsContinuingRun(next)) {
            m_vecCommands.pop_front();
            StampClientRun(next);
            if (SendData(m_pOutCommand, next) == SWEEPRIG_STOP) return false;
            cy.chunk.newSweep = cy.chunk.newStep = true;
            // -1 makes PlaceChunk start the next pass at point 0.
            cy.chunk.firstPoint = -1;
            if (cy.steps > 1) cy.chunk.step = static_cast<int>((cy.chunk.step + 1) % cy.steps);
            parameters.singleSweep = false;
        }
        // A single sweep ends after its last step: RF off unless manual, then a run notice to the
        // clients.
        if (parameters.singleSweep && static_cast<std::size_t>(cy.chunk.step) + 1 >= cy.steps) {
            m_bSweepRequested = false;
            auto* notice = new CDevCommand(MI_RUN, 0, RUN_COMMAND_BYTE7, RUN_COMMAND_FLAGA, 0, 0);
            if (!parameters.manualRF && EnableRFOut(false) == SWEEPRIG_STOP) {
                delete notice;
                cy.hardStop = true;
                return false;
            }
            SendData(m_pOutCommand, notice);
            return false;
        }
    }
    return true;
}

// 3. Where the chunk starts: the sweep's start after a reset, else behind the last chunk (the next step's
// start at the end of a pass).
void TSweeprig::PlaceChunk(SSweepCycle& cy)
{
    if (m_pInReset && m_pInReset->GetPacketReady()) {
        while (m_pInReset->GetPacketReady()) delete m_pInReset->GetPacketCopyAndRelease();
        cy.chunk.firstPoint = 0;
        cy.chunk.newSweep = cy.chunk.newStep = true;
        // Only a VX7 with @switch goes back to the first step.
        if (cy.vx7 && m_bSwitch) cy.chunk.step = 0;
    } else {
        if (cy.chunk.firstPoint < 0) {
            cy.chunk.firstPoint = 0;
            cy.chunk.newSweep = cy.chunk.newStep = true;
        } else {
            cy.chunk.firstPoint += static_cast<int>(cy.chunk.count);
        }
        // Past the end the next step is taken when switching or in a single sweep, wrapping to 0;
        // the chunk restarts at point 0.
        if (static_cast<std::uint64_t>(cy.chunk.firstPoint) >= parameters.dCount) {
            // A single sweep measures each of its steps once, with or without "@switch".
            if ((m_bSwitch || parameters.singleSweep) && cy.steps > 1) {
                cy.chunk.previousStep = cy.chunk.step;
                cy.chunk.step = static_cast<int>((cy.chunk.step + 1) % cy.steps);
            }
            cy.chunk.firstPoint = 0;
            if (cy.chunk.step == 0) cy.chunk.newSweep = cy.chunk.newStep = false;
        }
    }
}

// 4. Its size. False (and no sweep requested) when it comes out empty.
bool TSweeprig::SizeChunk(SSweepCycle& cy, std::uint8_t stepType)
{
    // Limited by LimitChunkToSweep against the points left after the chunk's start.
    cy.chunk.count = LimitChunkToSweep(ChunkPoints(cy.chunk.firstPoint, stepType),
                                    static_cast<unsigned>(cy.chunk.firstPoint), parameters.dCount);
    // An empty chunk would loop without progress, so the request ends.
    if (cy.chunk.count == 0) {
        SV_PASSERT(cy.chunk.count != 0, "TSweeprig", "Sweeping", Name());
        m_bSweepRequested = false;
        return false;
    }
    return true;
}

// 5. The vector analyser's mode for the step.
void TSweeprig::SetAnalyserMode(SSweepCycle& cy, std::uint8_t stepType)
{
    const bool noiseStep = stepType == mstNoise;
    // 16 in the listed cases, else m_nPModeValue; noise steps always 15.
    int value = (cy.steps <= 1 || parameters.runMode == RUN_ALL_STREAMS || cy.mode == smSpectrum ||
                 (parameters.rfSource < 2 && parameters.powerOffset != 0))
                    ? 16
                    : m_nPModeValue;
    if (noiseStep) value = 15;
    // Sent only when it differs from m_nDeviceMode, which ForwardToDevice also updates from P_MODE
    // answers.
    if (value != m_nDeviceMode) {
        auto* prm = new CDevParameter(P_MODE, 1, 2, 0, MI_SET);
        prm->SetValue(0, value);
        SendToDevice(cy, prm);
        m_nDeviceMode = value;
    }
}

// 6. The vector analyser's settings of a step that differs from the last: RF output, IF bandwidth,
// low-noise amplifier and measuring path.
void TSweeprig::SetStepParameters(SSweepCycle& cy, std::uint8_t stepType)
{
    const bool noiseStep = stepType == mstNoise;
    // Settings go out for the cycle's first step, an out-of-range previous step, or a step of
    // another type.
    const bool differs = cy.chunk.previousStep < 0 || static_cast<std::size_t>(cy.chunk.previousStep) >= cy.steps ||
                         parameters.vPortMap[static_cast<std::size_t>(cy.chunk.previousStep)] != stepType;
    if (differs) {
        cy.chunk.previousStep = cy.chunk.step;
        if (parameters.powerSweepKind == pskNone) {
            const int r = (parameters.rfOn && !noiseStep) ? 1 : 0;
            // RF is resent on an on/off change, and on each differing step while a port-2 offset
            // applies with source below 2.
            if (r != cy.lastRF || (parameters.rfSource < 2 && parameters.powerOffset != 0)) {
                const bool reverse = stepType == mstReverse || stepType == mstReverse2;
                // Reverse steps get the port-2 offset added to the start power.
                const double power = parameters.powerStart1 +
                                     (reverse && parameters.rfSource < 2 ? parameters.powerOffset : 0.0);
                CDevParameter* rf = CreateRFOutParameter(parameters, m_Model, r != 0, power, -1, 0, 0);
                rf->SetValue(9, power);
                SendToDevice(cy, rf);
                cy.lastRF = r;
            }
        }
        const long long bw = (noiseStep && parameters.noiseIfBandwidth != 0) ? parameters.noiseIfBandwidth
                                                                              : parameters.ifBandwidth;
        if (bw != cy.lastIFBandwidth) {
            auto* prm = new CDevParameter(P_IF_BANDWIDTH, 1, 4, 0, MI_SET);
            prm->SetValue(0, double(bw));
            SendToDevice(cy, prm);
            cy.lastIFBandwidth = bw;
        }
        const int lna = (noiseStep || m_bNoiseRequested) ? 1 : 0;
        if (m_bSupportLNA && lna != cy.lastLNA) {
            auto* prm = new CDevParameter(P_LNA, 1, 2, 0, MI_SET);
            prm->SetValue(0, lna);
            SendToDevice(cy, prm);
            cy.lastLNA = lna;
        }
        auto* path = new CDevParameter(P_SIGNAL_PATH, 1, 2, 0, MI_SET);
        // Noise steps use path 2, other steps their step type.
        path->SetValue(0, noiseStep ? 2 : stepType);
        SendToDevice(cy, path);
    }
}

// 7. The chunk's device parameters, when something changed or a chunk is only part of the sweep: frequencies,
// the generator's LO, power lists, the frequency list, the power sweep, the spectrum span.
void TSweeprig::SendChunkParameters(SSweepCycle& cy, std::uint8_t stepType)
{
    const bool noiseStep = stepType == mstNoise;
    const std::uint32_t p0 = static_cast<std::uint32_t>(cy.chunk.firstPoint);
    // A chunk smaller than the sweep needs its own frequencies, so parameters are sent for every
    // chunk then.
    const bool multiChunk = cy.chunk.count < parameters.dCount;
    if (m_bParametersChanged || parameters.runMode == RUN_ALL_STREAMS || (parameters.runMode & RUN_NOISE) ||
        multiChunk) {
        // Sent in a fixed order after building: power or spectrum settings, frequencies, RRS
        // frequencies, power lists.
        std::vector<CBasePacket*> first, frequency, rrs, powerLists;
        const bool listMode = cy.mode == smList || cy.mode == smListPowerList;
        const double ifOffset = m_dIF;
        auto freqParam = [&](int id, bool conversion, bool withIF) {
            return CreateFreqParameter(parameters, m_vecFrequencyList, cy.mode, p0, cy.chunk.count, id, conversion,
                                       withIF, ifOffset, static_cast<int>(m_nElementSize));
        };
        auto fixedParam = [&](int id, bool conversion) {
            auto* prm = new CDevParameter(id, 1, static_cast<int>(m_nElementSize), 0, MI_SET);
            // With conversion: LO frequency of point 0 times loFactor plus start times f2Factor.
            const double f = conversion ? GetLOFreq(parameters, m_vecFrequencyList, cy.mode, 0) * parameters.loFactor +
                                              double(parameters.start) * parameters.f2Factor
                                        : double(parameters.start);
            prm->SetValue(0, f);
            return prm;
        };
        const bool allStreams = parameters.runMode == RUN_ALL_STREAMS;
        // Linear-frequency parameters for linear modes and, on a VX7, for all but spectrum and
        // all-streams power sweeps.
        const bool freqBullet = !listMode && ((cy.mode == smLinear || cy.mode == smLinearPowerList) ||
                                              (cy.vx7 && cy.mode != smSpectrum && !(cy.mode == smPower && allStreams)));
        if (freqBullet) {
            if (cy.vx7 && parameters.runMode == RUN_ALL_STREAMS) {
                frequency.push_back(freqParam(P_FREQUENCY, cy.chunk.step == 1, false));
                rrs.push_back(freqParam(P_RRS_FREQUENCY, cy.chunk.step == 0 || cy.chunk.step == 1, false));
            } else {
                const int rm = parameters.runMode;
                if (!cy.vx7 || (rm != RUN_PORT1 && rm != RUN_PORT2 && rm != RUN_BOTH_PORTS))
                    frequency.push_back(freqParam(P_FREQUENCY, false, false));
                else
                    frequency.push_back(freqParam(P_FREQUENCY, parameters.head1, false));
                if (cy.vx7)
                    rrs.push_back(freqParam(P_RRS_FREQUENCY, parameters.head2 || parameters.conversionEnable,
                                            noiseStep));
            }
        }
        if (m_bGeneratorAttached && cy.converterGenerator && parameters.dCount > 0) {
            double loStep = 0;
            // The last point is clamped to the sweep: 190 plus 20 points in a 201-point sweep
            // gives 200.
            const std::uint32_t last = std::min(p0 + cy.chunk.count - 1, parameters.dCount - 1);
            auto* gen = new CDevParameter(P_FREQUENCY, 4, 6, 0, MI_SET);
            gen->SetValue(0, GetLOFreq(parameters, m_vecFrequencyList, cy.mode, p0, &loStep));
            gen->SetValue(1, cy.chunk.count);
            gen->SetValue(2, loStep);
            gen->SetValue(3, GetLOFreq(parameters, m_vecFrequencyList, cy.mode, last));
            if (SendCommand(m_pOutGenCmd, gen) == SWEEPRIG_STOP) cy.hardStop = true;
        }
        if (cy.mode == smPowerListFixed || cy.mode == smLinearPowerList || cy.mode == smListPowerList) {
            const int ports = cy.vx7 ? 2 : 1;
            for (int port = 0; port < ports; ++port) {
                // One list per port: two on a VX7 with ports numbered 1 and 2, one with port 0
                // otherwise.
                auto* prm = new CDevParameter(P_POWER_LIST, static_cast<int>(cy.chunk.count) + 6, 4, 2, MI_SET);
                prm->Head()->FlagA = 4;
                prm->SetValue(0, parameters.rfOn ? 1 : 0);
                prm->SetValue(1, parameters.rfKind);
                prm->SetValue(2, port == 0 ? parameters.rfLevel1 : parameters.rfLevel2);
                prm->SetValue(3, cy.vx7 ? port + 1 : 0);
                prm->SetValue(4, 0);
                prm->SetValue(5, cy.chunk.count);
                for (unsigned j = 0; j < cy.chunk.count; ++j)
                    prm->SetValue(6 + static_cast<int>(j), PowerOfPoint(port, p0 + j, cy.mode));
                powerLists.push_back(prm);
            }
        }
        if (listMode) {
            auto* prm = new CDevParameter(P_FREQUENCY_LIST2, static_cast<int>(cy.chunk.count) + 2, 6, 0, MI_SET);
            prm->Head()->FlagA = 0;
            prm->SetValue(0, 0);
            prm->SetValue(1, cy.chunk.count);
            for (unsigned j = 0; j < cy.chunk.count; ++j) {
                const std::size_t i = std::size_t(p0) + j;
                // Missing list entries repeat the last frequency; an empty list gives 0.
                const double f = m_vecFrequencyList.empty() ? 0.0
                                 : i < m_vecFrequencyList.size() ? m_vecFrequencyList[i]
                                                                 : m_vecFrequencyList.back();
                prm->SetValue(2 + static_cast<int>(j), f);
            }
            frequency.push_back(prm);
        }
        if (cy.mode == smPower) {
            auto tableAt = [&](const SPowerTable& t) {
                // The table correction applies only with source 2 or above; the start frequency
                // picks the value.
                return (t.Empty() || parameters.rfSource < 2)
                           ? 0.0
                           : GetInterpolationValue(t.frequency, t.power, double(parameters.start));
            };
            const double c1 = tableAt(m_PowerTable1);
            CDevParameter* prm =
                CreateRFOutParameter(parameters, m_Model, parameters.rfOn, parameters.powerStart1 + c1,
                                     parameters.dCount, parameters.powerStep, parameters.powerStop + c1);
            if (cy.vx7) {
                const double c2 = tableAt(m_PowerTable2);
                // A VX7 carries port 2's start and stop, offset and corrected, at values 12 and
                // 15.
                prm->SetValue(12, parameters.powerStart1 + parameters.powerOffset + c2);
                prm->SetValue(15, parameters.powerStop + parameters.powerOffset + c2);
                if (parameters.runMode == RUN_ALL_STREAMS) {
                    frequency.push_back(fixedParam(P_FREQUENCY, cy.chunk.step == 1));
                    rrs.push_back(fixedParam(P_RRS_FREQUENCY, cy.chunk.step == 0 || cy.chunk.step == 1));
                }
            }
            first.push_back(prm);
        }
        if (cy.mode == smSpectrum) {
            auto* prm = new CDevParameter(P_SPECTRUM_SPAN, 3, 4, 0, MI_SET);
            // The span starts p0 steps in: start 1e9, step 1e5, p0 100 gives 1.01e9.
            prm->SetValue(0, double(parameters.spectrumStart + std::int64_t(p0) * parameters.spectrumStep));
            prm->SetValue(1, cy.chunk.count);
            prm->SetValue(2, double(parameters.spectrumStep));
            first.push_back(prm);
            if (cy.vx7 && parameters.rfSource < 2) {
                frequency.push_back(fixedParam(P_FREQUENCY, parameters.head1));
                rrs.push_back(fixedParam(P_RRS_FREQUENCY, parameters.head2 || parameters.conversionEnable));
            }
        }
        for (auto* group : {&first, &frequency, &rrs, &powerLists})
            for (CBasePacket* p : *group) {
                // After a stop the remaining packets are deleted unsent.
                if (cy.hardStop)
                    delete p;
                else
                    SendToDevice(cy, p);
            }
        m_bParametersChanged = false;
    }
}

// 8. The IF-amplifier calibration, once a minute.
void TSweeprig::AskIFCalibration(SSweepCycle& cy)
{
    // Calibrated only once the answer has been measured: an answer lost with an interrupted cycle is asked
    // for again in the next one (else weak readings would keep the amplifier's error for a minute).
    if (cy.vx7 && parameters.ifAmplifiersOn && !cy.ifCalibrationAsked &&
        (!m_bIFCalibrated || MsSince(m_tLastIFCalibration) > kIFCalibrationIntervalMs)) {
        SendToDevice(cy, new CDevParameter(P_IF_CALIBRATION, 0, 4, 0, MI_GET));
        // Timed from the request, not the answer.
        m_tLastIFCalibration = Clock::now();
        cy.ifCalibrationAsked = true;
    }
}

// 9.-11. The run: the generator's first, then the device's; its answer is awaited with an allowance for its
// points. False when the run could not be sent.
bool TSweeprig::SendRun(SSweepCycle& cy)
{
    // Nothing is sent once a restart or stop is due.
    if (m_bSweepRequested && !m_bRestart && !cy.hardStop) {
        if (m_bGeneratorAttached && cy.converterGenerator) {
            auto* run = new CDevCommand(MI_RUN, 0, 0, 0x41, 0, 0);
            run->Head()->RunWord = cy.genSeq++;
            if (SendCommand(m_pOutGenCmd, run) == SWEEPRIG_STOP) return false;
            // The generator gets its settle time before the device runs.
            Pause(m_nGeneratorSettleMs.load());
        }
        const std::uint8_t flags = cy.vx7 ? (parameters.noiseRequestedByRun ? 0xC2 : 0x40) : 0x41;
        auto* run = new CDevCommand(MI_RUN, 0, 0, flags, 0, 0);
        // Wraps past 0, so no run uses sequence word 0.
        if (++m_nRunSeq == 0) ++m_nRunSeq;
        run->Head()->RunWord = m_nRunSeq;
        const int r = SendCommand(m_pOutDevCmd, run);
        if (r == SWEEPRIG_STOP) {
            cy.hardStop = true;
            return false;
        }
        if (r != SVA_OK) {
            // Without a driver the run would never be answered.
            AbortSweeping(0, FormatArgs(TrSarvena("Команда MI_RUN не передана прибору: %0."),
                                        GetErrorDescription(r).c_str()));
            return false;
        }
        cy.chunk.run = m_nRunNumber;
        cy.chunk.seq = m_nRunSeq;
        // Queued with its numbers, so the answer can be matched by seq.
        cy.chunks.push_back(cy.chunk);
        ++cy.outstandingRuns;
        ++cy.outstandingAnswers;
        cy.issued = true;
        const auto now = Clock::now();
        cy.lastDeviceActivity = now;
        const double perPoint = parameters.chunkTimePerPoint +
                                std::ldexp(1.0, parameters.averagingExponent) * kPointTimeFactor;
        // ms = 2000 times the time per point times points, capped at one hour; 0.001 per point for
        // 500 points gives 1000 ms.
        cy.runAllowanceMs = static_cast<long long>(std::min(2e3 * perPoint * cy.chunk.count, 3.6e6));
        // A one-chunk sweep's next run waits until 30 ms have passed since the last.
        if (cy.chunk.count == parameters.dCount && cy.haveLastRun) {
            const auto dt = now - cy.lastRun;
            const auto pause = std::chrono::milliseconds(kSingleChunkPauseMs);
            if (dt < pause) cy.nextRunAllowed = now + (pause - dt);
        }
        cy.lastRun = now;
        cy.haveLastRun = true;
    }
    return true;
}

// Waiting, last: the one wait of a turn, until an answer, a packet or the run allowance is due; a device
// that stays silent beyond its answer time-out ends the sweep.
void TSweeprig::WaitForChunk(SSweepCycle& cy)
{
    if (cy.outstandingAnswers == 0 && !cy.runAllowed && m_bSweepRequested && !m_bRestart &&
        !(m_pInDevCmd && m_pInDevCmd->GetPacketReady())) {
        // E.g. 7 ms left waits 8 ms; the wait is kept between 1 and 20 ms.
        const long long left =
            std::chrono::duration_cast<std::chrono::milliseconds>(cy.nextRunAllowed - Clock::now()).count() + 1;
        WaitWake(static_cast<unsigned>(std::clamp<long long>(left, 1, kWaitSliceMs)));
    } else if (!(m_pInDevCmd && m_pInDevCmd->GetPacketReady())) {
        // A run still awaited counts even when its answer's count is off (an answer that came back as another
        // command took it): the device is given its time-out, then the sweep ends, never a loop without a wait.
        if (cy.outstandingAnswers > 0 || cy.outstandingRuns > 0) {
            // The time-out runs from the last device activity: answer time-out plus run allowance.
            const long long limit = static_cast<long long>(m_nAnswerTimeoutMs.load()) + cy.runAllowanceMs;
            const long long waited = MsSince(cy.lastDeviceActivity);
            if (waited > limit) {
                AbortSweeping(0, FormatArgs(TrSarvena("Прибор не ответил за %0 мс: нет ответа на %1 из "
                                                      "отправленных команд."),
                                            std::to_string(limit).c_str(),
                                            std::to_string(std::max(cy.outstandingAnswers, cy.outstandingRuns)).c_str()));
                // Counts zeroed and chunks abandoned, so their late answers are dropped by
                // TakeAbandonedRun.
                cy.outstandingAnswers = cy.outstandingRuns = 0;
                AbandonRuns(cy);
                cy.chunks.clear();
            } else {
                WaitWake(static_cast<unsigned>(std::min<long long>(limit - waited + 1, kWaitSliceMs)));
            }
        } else if (!cy.issued && cy.outstandingRuns == 0 && !m_bRestart) {
            WaitWake(kWaitSliceMs);  // nothing could be issued this turn: no busy loop
        }
    }
}

// Stopping: a restart resets the device, the answers still outstanding are drained, settings restored.
void TSweeprig::EndSweepCycle(SSweepCycle& cy)
{
    if (cy.hardStop) {
        AbandonRuns(cy);
        RestoreSweepParameters(cy);
        return;
    }
    if (m_bRestart) {
        // The reset is counted as an owed answer and drained below.
        if (sendDevReset(cy.outstandingAnswers) == SWEEPRIG_STOP) {
            AbandonRuns(cy);
            RestoreSweepParameters(cy);
            return;
        }
        if (m_bGeneratorAttached && cy.converterGenerator)
            SendCommand(m_pOutGenCmd, new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    }
    const auto drainStart = Clock::now();
    // Owed answers are drained, generator packets handled meanwhile; the drain is bounded by
    // answer time-out plus run allowance from its start.
    while (cy.outstandingAnswers > 0 && !Termination()) {
        while (m_pInGenCmd && m_pInGenCmd->GetPacketReady())
            HandleGeneratorPacket(m_pInGenCmd->GetPacketCopyAndRelease());
        if (m_pInDevCmd && m_pInDevCmd->GetPacketReady()) {
            CBasePacket* p = m_pInDevCmd->GetPacketCopyAndRelease();
            auto* cmd = dynamic_cast<CDevCommand*>(p);
            if (cmd && !IsEngineCommand(cmd->Command())) {
                RelayToClients(cmd);
            } else if (cmd && cmd->Command() == MI_RUN && TakeAbandonedRun(cmd->Head()->RunWord)) {
                delete p;  // owed by an earlier cycle, not by this one
            } else {
                if (cmd && cmd->Command() == MI_RUN) {
                    const auto it = std::find_if(cy.chunks.begin(), cy.chunks.end(),
                                                 [&](const SSubSweepParams& c) { return c.seq == cmd->Head()->RunWord; });
                    if (it != cy.chunks.end()) cy.chunks.erase(it);
                }
                // The IF-amplifier calibration's answer still counts when its cycle was interrupted.
                CDevParameter* prm = cmd && cmd->Command() != MI_RUN ? AsParameter(cmd) : nullptr;
                // An interrupted cycle's calibration answer is still measured.
                if (prm && prm->ParameterID() == P_IF_CALIBRATION && prm->Status() >= 0) MeasureIFCorrections(prm);
                delete p;
                --cy.outstandingAnswers;
            }
            continue;
        }
        if (MsSince(drainStart) > static_cast<long long>(m_nAnswerTimeoutMs.load()) + cy.runAllowanceMs) {
            Log(FormatArgs(TrSarvena("%0: прибор не ответил на %1 команд после остановки сканирования"), Name(),
                           std::to_string(cy.outstandingAnswers).c_str()));
            break;
        }
        WaitWake(kWaitSliceMs);
    }
    // Runs still queued are remembered, so their answers are dropped in a later cycle.
    AbandonRuns(cy);
    RestoreSweepParameters(cy);
}

void TSweeprig::AbandonRuns(const SSweepCycle& cy)
{
    // A bounded memory: a device that never answers must not grow it without end.
    constexpr std::size_t kMaxAbandoned = 64;
    for (const SSubSweepParams& c : cy.chunks) {
        // The oldest word is dropped at 64.
        if (m_AbandonedRuns.size() >= kMaxAbandoned) m_AbandonedRuns.pop_front();
        m_AbandonedRuns.push_back(c.seq);
    }
}

bool TSweeprig::TakeAbandonedRun(std::uint32_t word)
{
    // Only the first match is removed, so each abandoned word drops one answer.
    const auto it = std::find(m_AbandonedRuns.begin(), m_AbandonedRuns.end(), word);
    if (it == m_AbandonedRuns.end()) return false;
    m_AbandonedRuns.erase(it);
    return true;
}

// Runs one cycle: begun, turned until a stop condition, then ended.
void TSweeprig::Sweeping()
{
    SSweepCycle cy;
    if (!BeginSweepCycle(cy)) return;
    // Waiting: the device's answers, the generator and the clients are heard each turn; planning: the next
    // chunk is made and its run sent; stopping: the cycle ends (done, interrupted, failed or stopped).
    ESweepState state = ESweepState::Waiting;
    while (state != ESweepState::Stopping) {
        if (!(m_bSweepRequested && !Termination() && !m_bRestart && !cy.hardStop && !cy.deviceStopped)) {
            state = ESweepState::Stopping;
            continue;
        }
        cy.issued = false;
        TakeDeviceAnswer(cy);
        while (m_bGeneratorAttached && m_pInGenCmd && m_pInGenCmd->GetPacketReady())
            HandleGeneratorPacket(m_pInGenCmd->GetPacketCopyAndRelease());

        // Any queued command other than a continuing run or RF switch restarts the sweep; it is
        // not removed here.
        if (CDevCommand* next = CommandReadRef())
            if (!IsContinuingRun(next) && !IsRFSwitch(next)) m_bRestart = true;
        if (Termination()) m_bRestart = true;

        cy.runAllowed = Clock::now() >= cy.nextRunAllowed;
        // A chunk is planned only with no run awaited, so at most one run is in flight.
        const bool chunkDue = m_bSweepRequested && cy.outstandingRuns == 0 && !Termination() && !m_bRestart &&
                              !cy.hardStop && !cy.deviceStopped && cy.runAllowed;
        state = chunkDue ? ESweepState::Planning : ESweepState::Waiting;
        if (state == ESweepState::Planning && !PlanNextChunk(cy)) {
            state = ESweepState::Stopping;
            continue;
        }
        // Each turn ends in at most one wait.
        WaitForChunk(cy);
    }
    EndSweepCycle(cy);
}

int TSweeprig::sendDevReset(int& outstandingAnswers)
{
    const int r = SendCommand(m_pOutDevCmd, new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    // Counted only when sent, like SendToDevice.
    if (r == SVA_OK) ++outstandingAnswers;
    return r;
}
