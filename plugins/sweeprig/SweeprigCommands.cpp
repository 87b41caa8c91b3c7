// Client commands: answered by the module, recorded in the sweep description, or forwarded to the device.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <Assert.h>
#include <Catalogue.h>
#include <DeviceIDs.h>
#include <FormatArgs.h>
#include <MessageBox.h>
#include <NumberFormat.h>
#include <XmlHelpers.h>

#include "SweepMath.h"
#include "Sweeprig.h"

using namespace sweeprig;

namespace {

// Yields the command as a parameter only when it is one and its structure check returns 0, so a
// malformed parameter is handled as a plain command and never has its values read.
CDevParameter* AsParameter(CDevCommand* cmd)
{
    auto* prm = dynamic_cast<CDevParameter*>(cmd);
    return prm && prm->CheckStructure() == 0 ? prm : nullptr;
}

// Whole hertz as text, cut by TruncHz before formatting, for the log lines of refused sweeps.
std::string FormatHz(double v)
{
    return std::to_string(TruncHz(v));
}

}  // namespace

// Derived anew on each call from the frequency and power kinds in parameters, so it follows every
// change the handlers make to them.
int TSweeprig::SweepMode() const
{
    return SweepModeOf(parameters);
}

// Passes m_bProbeAccepted through to the shared helper; HandleParameter reads its result: -2 for a
// value that is not a number or leaves the 64-bit range, another negative when start and stop fall
// together, otherwise the values stand as fitted.
int TSweeprig::CorrectFreqParameterValues(CDevParameter* prm, std::int64_t fmin, std::int64_t fmax,
                                          std::int64_t maxPoints)
{
    return sweeprig::CorrectFreqParameterValues(prm, fmin, fmax, maxPoints, m_bProbeAccepted);
}

// Decodes the client's run word, with the module's switch and LNA support taking part, into heads,
// noise request, run mode, single-sweep flag and port map. Returns a reference to
// parameters.vPortMap, which the next decode overwrites.
const std::vector<std::uint8_t>& TSweeprig::UpdateRunMode(CDevCommand* cmd)
{
    const SRunDecode d = DecodeRunWord(cmd->Head()->RunWord, m_bSwitch, m_bSupportLNA);
    // Compared before the assignments below; a change of either head marks the parameters changed,
    // so the next chunk resends its device settings.
    if (d.head1 != parameters.head1 || d.head2 != parameters.head2) m_bParametersChanged = true;
    parameters.head1 = d.head1;
    parameters.head2 = d.head2;
    parameters.head3 = d.head3;
    parameters.noiseRequestedByRun = d.noise;
    parameters.runMode = d.runMode;
    parameters.singleSweep = d.singleSweep;
    parameters.vPortMap = d.portMap;
    if (d.noiseRefused) {
        const std::string text =
            TrSarvena("Функция измерения коэффициента шума не поддерживается, так как отсутствует поддержка опции "
                      "ИКШ.\n\nДля получения дополнительной информации обратитесь к производителю.");
        // With an empty port map nothing is left to measure, so the sweep is aborted with the
        // text; otherwise the other steps still run and the client is only warned.
        if (parameters.vPortMap.empty())
            AbortSweeping(0, text);
        else
            ShowBox(text, TrSarvena("Информация"), platform::MB_OK | platform::MB_ICONWARNING);
    }
    // A module with LNA support must come out of decoding with at least one step; the run mode is
    // reported when it does not.
    if (!(parameters.vPortMap.size() > 0 || !m_bSupportLNA))
        PAssertFunction(__DATE__, SourceStem(__FILE__).c_str(), "TSweeprig", "UpdateRunMode",
                        "parameters.vPortMap.size() > 0 || !m_bSupportLNA", __LINE__,
                        ("nRunMode = " + std::to_string(parameters.runMode)).c_str());
    return parameters.vPortMap;
}

void TSweeprig::StampClientRun(CDevCommand* run)
{
    // Wraps past the counter's maximum to 1, never 0; only the low 16 bits reach the echo, e.g.
    // run 65537 is stamped 1.
    if (++m_nRunNumber == 0) m_nRunNumber = 1;  // 0 is "no run"
    run->Head()->Reserved = static_cast<std::uint16_t>(m_nRunNumber);
}

// Returns the command to pass on as the answer, or null when it was deleted here or the thread
// must stop; only set and get commands that pass AsParameter reach HandleParameter.
CDevCommand* TSweeprig::HandleCommand(CDevCommand* cmd)
{
    SV_PASSERT(cmd->CheckStructure() == 0, "TSweeprig", "HandleCommand", Name());
    switch (cmd->Command()) {
    case MI_RESET:
        // Cleared before RF is turned off, so EnableRFOut sees no sweep and does not abort on a
        // failing status.
        m_bSweepRequested = false;
        // The echo tells which run the stop ended (its number's low 16 bits, as in a run's echo).
        cmd->Head()->Reserved = static_cast<std::uint16_t>(m_nRunNumber);
        // A client that drives RF by hand (manualRF) keeps its output; otherwise RF goes off, and
        // only a stop result drops the echo.
        if (!parameters.manualRF && EnableRFOut(false) == SWEEPRIG_STOP) {
            delete cmd;
            return nullptr;
        }
        return cmd;
    case MI_STATE:
        // Answered without the device: a requested sweep reports itself as a run carrying the run
        // mode, anything else as a reset.
        if (m_bSweepRequested) {
            cmd->SetCommand(MI_RUN);
            // The cast through 16 bits keeps only the low word of the run mode, e.g. -1 becomes
            // 0xFFFF.
            cmd->Head()->RunWord = static_cast<std::uint32_t>(static_cast<std::uint16_t>(parameters.runMode));
        } else {
            cmd->SetCommand(MI_RESET);
        }
        return cmd;
    case MI_RUN: {
        // Set before decoding, so an abort inside UpdateRunMode can clear the request again.
        m_bSweepRequested = true;
        UpdateRunMode(cmd);
        if (parameters.vPortMap.empty()) {
            // No step to measure: a sweep requested now would never produce anything.
            m_bSweepRequested = false;
            delete cmd;
            return nullptr;
        }
        const int mode = SweepMode();
        // Power sweeps and power-list sweeps get their RF output from the chunk parameters the
        // engine sends, so RF is switched on here only for the other modes and only when the
        // client does not drive it by hand.
        if (m_bSweepRequested && !parameters.manualRF && mode != smPower && mode != smPowerListFixed &&
            mode != smLinearPowerList && mode != smListPowerList) {
            // Any non-zero result, a stop or the -1 of an aborted sweep, drops the run unanswered.
            if (EnableRFOut(true) != 0) {
                delete cmd;
                return nullptr;
            }
        }
        // Numbered only once it is accepted, so refused runs use up no number.
        StampClientRun(cmd);
        return cmd;
    }
    case MI_SET:
    case MI_GET:
        if (CDevParameter* prm = AsParameter(cmd)) return HandleParameter(prm);
        return ForwardToDevice(cmd);
    default: return cmd;
    }
}

// Module parameters are recorded in parameters and answered here; device parameters go on to
// ForwardToDevice; some do both. Null means the parameter was deleted or the thread must stop.
CDevCommand* TSweeprig::HandleParameter(CDevParameter* prm)
{
    const int id = prm->ParameterID();
    const bool set = prm->Command() == MI_SET;
    // Its meaning depends on the parameter: a branch selector for P_RF_SWITCH and P_RF_OUTPUT, the
    // offset of the first value pair for P_POWER_TABLE.
    const int flagA = prm->Head()->FlagA;
    // A query of a device parameter asks the device; it never changes the sweep.
    if (!set && (id == P_FREQUENCY || id == P_FREQUENCY_LIST2 || id == P_RF_SWITCH || id == P_LNA ||
                 id == P_POWER_LIST || id == P_RF_OUTPUT))
        return ForwardToDevice(prm);

    switch (id) {
    case P_FREQUENCY: {
        m_bParametersChanged = true;
        // Copied under m_SharedLock, as P_EXTENDED_GRID writes it and each sweep cycle reads it
        // under the same lock.
        SExtendedGrid grid;
        {
            std::lock_guard<std::mutex> g(m_SharedLock);
            grid = m_SharedGrid;
        }
        const std::int64_t lo = grid.enable ? grid.minimum : m_nMinFrequency;
        const std::int64_t hi = grid.enable ? grid.maximum : m_nMaxFrequency;
        const int fit = CorrectFreqParameterValues(prm, lo, hi, m_nMaxPointsPerSweep);
        if (fit == -2) {
            std::string given;
            // At most the first four values are listed, e.g. a three-value request shows three.
            for (int i = 0; i < std::min(prm->ValuesCount(), 4); ++i)
                given += (i ? ", " : "") + DoubleToText(prm->Value(i));
            Log(FormatArgs(TrSarvena("%0: развёртка (%1) отклонена: её начало, число точек, шаг или конец не число "
                                     "или выходит за пределы 64-разрядной частоты"),
                           Name(), given.c_str()));
            // The refusal code is returned to the client in Word10; nothing goes to the device.
            prm->Head()->Word10 = DEV_REFUSAL_NOT_A_NUMBER;
            return prm;
        }
        if (fit < 0) {
            const std::string range = FormatHz(double(lo)) + " ... " + FormatHz(double(hi));
            // Fitted into the range, its start and stop fell together: both lay beyond one edge, they were
            // equal already, or one lay on an edge and the other beyond it.
            const std::int64_t start = TruncHz(prm->Value(0)), stop = TruncHz(prm->Value(3));
            // Worked cases with range 1e6 to 6e9: start and stop both 7e9 is beyond the range; 5e5
            // to 1e6 leaves one point in range; 2e9 to 2e9 has start equal to stop. Value 3 is the
            // stop, value 1 the point count.
            const bool beyond = (start < lo && stop < lo) || (start > hi && stop > hi);
            const int why = beyond ? DEV_REFUSAL_BEYOND_RANGE
                                   : start == stop ? DEV_REFUSAL_START_IS_STOP : DEV_REFUSAL_ONE_POINT_IN_RANGE;
            const char* reason =
                why == DEV_REFUSAL_START_IS_STOP
                    ? TrSarvena("%0: развёртка от %1 до %2 Гц из %3 точек отклонена: её начало равно концу, "
                                "и все точки пришлись бы на одну частоту")
                : why == DEV_REFUSAL_BEYOND_RANGE
                    ? TrSarvena("%0: развёртка от %1 до %2 Гц из %3 точек отклонена: обе её границы вне "
                                "диапазона прибора (%4 Гц) и все точки пришлись бы на одну частоту")
                    : TrSarvena("%0: развёртка от %1 до %2 Гц из %3 точек отклонена: в диапазон прибора попадает "
                                "лишь одна её частота (диапазон %4 Гц), и все точки пришлись бы на неё");
            Log(FormatArgs(reason, Name(), FormatHz(prm->Value(0)).c_str(), FormatHz(prm->Value(3)).c_str(),
                           FormatHz(prm->Value(1)).c_str(), range.c_str()));
            // The client's window shows the reason too, not only the status's general text.
            prm->Head()->Word10 = static_cast<std::uint16_t>(why);
            return prm;
        }
        // Accepted: values are 0 start, 1 points, 2 step, 3 stop.
        parameters.start = RoundHz(prm->Value(0));
        const int n = prm->ValuesCount();
        // Fewer than three values set a fixed frequency: step 0 and stop equal to start, forwarded
        // to the device; a VX7 gets a copy as P_RRS_FREQUENCY first.
        if (n < 3) {
            if (m_Model == dmVX7) {
                CDevParameter* rrs = prm->Copy();
                rrs->SetParameterID(P_RRS_FREQUENCY);
                // On a stop the client's parameter is deleted and nothing is answered.
                if (ProcessDevParameter(rrs) == SWEEPRIG_STOP) {
                    delete prm;
                    return nullptr;
                }
                delete rrs;
            }
            parameters.step = 0;
            parameters.stop = parameters.start;
            parameters.freqSweepKind = fskFixed;
            return ForwardToDevice(prm);
        }
        // A negative point count is clamped to 0.
        parameters.points = static_cast<std::uint32_t>(std::max<std::int64_t>(0, TruncHz(prm->Value(1))));
        parameters.step = RoundHz(prm->Value(2));
        // Without a stop it is computed: start 1e9, 201 points, step 1e6 gives 1.2e9. A linear
        // sweep is only recorded; the engine sends its frequencies chunk by chunk.
        parameters.stop = n >= 4 ? RoundHz(prm->Value(3))
                                 : parameters.start + (std::int64_t(parameters.points) - 1) * parameters.step;
        parameters.freqSweepKind = fskLinear;
        return prm;
    }
    case P_FREQUENCY_LIST2: {
        // Only a non-negative status after SetList lets the list replace m_vecFrequencyList; value
        // 1 is the count, frequencies start at value 2.
        if (SetList(prm) == SWEEPRIG_STOP) return nullptr;
        if (prm && prm->Status() >= 0) {
            // The count is the device's word; never read past the values it sent.
            const std::int64_t announced = std::max<std::int64_t>(0, TruncHz(prm->Value(1)));
            const std::int64_t present = std::max(0, prm->ValuesCount() - 2);
            // E.g. an announced 100 points with 52 values gives 50 points.
            const std::int64_t points = std::min(announced, present);
            parameters.start = RoundHz(prm->Value(2));
            parameters.points = static_cast<std::uint32_t>(points);
            m_vecFrequencyList.clear();
            for (int i = 0; i < points; ++i) m_vecFrequencyList.push_back(prm->Value(2 + i));
            parameters.freqSweepKind = fskList;
        }
        return prm;
    }
    case P_RF_SWITCH:
        // Only flagA 1 is taken: rfOn is set and, during a sweep, applied at once; any other
        // variant is deleted unanswered.
        if (flagA == 1) {
            parameters.rfOn = prm->Value(0) != 0;
            if (m_bSweepRequested && EnableRFOut(parameters.rfOn) == SWEEPRIG_STOP) {
                delete prm;
                return nullptr;
            }
            return prm;
        }
        delete prm;
        return nullptr;
    case P_LNA:
        // The noise request is recorded even without LNA support; the engine sends P_LNA per step,
        // and the status only tells the client.
        m_bNoiseRequested = prm->Value(0) == 1;
        prm->SetStatus(m_bSupportLNA ? 0 : DEV_STATUS_UNSUPPORTED);
        return prm;
    case P_POWER_LIST: {
        // Value 0 is the client's manual-RF flag; during a sweep it is replaced by the module's
        // rfOn before the list goes on, so the output follows the RF switch.
        parameters.manualRF = prm->Value(0) != 0;
        if (m_bSweepRequested) prm->SetValue(0, parameters.rfOn ? 1 : 0);
        if (SetList(prm) == SWEEPRIG_STOP) return nullptr;
        if (prm && prm->Status() >= 0) {
            // Layout with fa = FlagA: 1 kind, 2 level, 3 port, fa+1 count, powers from fa+2; with
            // fa 4 the count is at 5 and powers start at 6, as EnableRFOut builds it.
            const int fa = prm->Head()->FlagA;
            const double port = prm->Value(3);
            parameters.rfKind = static_cast<std::int8_t>(prm->Value(1));
            // Models other than VX7 always fill port 1; on a VX7 port 0 fills both lists, 1 only
            // the first, 2 only the second.
            const bool port1 = m_Model != dmVX7 || port == 0 || port == 1;
            const bool port2 = m_Model == dmVX7 && (port == 0 || port == 2);
            const std::int64_t announced = std::max<std::int64_t>(0, TruncHz(prm->Value(fa + 1)));
            const std::int64_t points = std::min<std::int64_t>(announced, std::max(0, prm->ValuesCount() - fa - 2));
            // Records the announced count even when fewer powers are present; PowerOfPoint repeats
            // the last power for points past the list.
            parameters.points = static_cast<std::uint32_t>(announced);
            auto fill = [&](std::vector<double>& list) {
                list.clear();
                for (std::int64_t i = 0; i < points; ++i) list.push_back(prm->Value(fa + 2 + static_cast<int>(i)));
            };
            if (port1) {
                parameters.rfLevel1 = prm->Value(2);
                parameters.powerStart1 = prm->Value(fa + 2);
                fill(m_vPowerList1);
            }
            if (port2) {
                parameters.rfLevel2 = prm->Value(2);
                parameters.powerStart2 = prm->Value(fa + 2);
                fill(m_vPowerList2);
            }
            parameters.powerSweepKind = pskList;
        }
        return prm;
    }
    case P_RF_OUTPUT:
        // With flagA 1 only rfOn is recorded and answered here.
        if (flagA == 1) {
            parameters.rfOn = prm->Value(0) != 0;
            return prm;
        }
        // Same manual-RF replacement as for power lists, then on a VX7 port 1's block (values
        // below flagA) is copied into port 2's block starting at flagA.
        parameters.manualRF = prm->Value(0) != 0;
        if (m_bSweepRequested) prm->SetValue(0, parameters.rfOn ? 1 : 0);
        if (m_Model == dmVX7) {
            const int count = prm->ValuesCount();
            // Bounded by both flagA and the value count, so a short parameter copies only what
            // fits; index 2 of port 2's block keeps its own value.
            for (int i = 0; i < flagA && flagA + i < count; ++i) {
                if (i == 2) continue;
                if (i == 4) {
                    // Port 2's power: the client's own when it set one apart from port 1's (a power run
                    // levels port 2 alone); a second block left as built (0) takes port 1's. The port-2
                    // offset is added either way.
                    const double own = prm->Value(flagA + 4);
                    // E.g. port 1 at -10: port 2's value 0 or -10 gives -10 plus the offset, -5
                    // gives -5 plus the offset.
                    const double power = own != 0 && own != prm->Value(4) ? own : prm->Value(4);
                    prm->SetValue(flagA + 4, power + parameters.powerOffset);
                    continue;
                }
                prm->SetValue(flagA + i, prm->Value(i));
            }
        }
        return ForwardToDevice(prm);
    // Stored only; P_FREQUENCY range checks and the next sweep cycle read it.
    case P_EXTENDED_GRID: {
        SExtendedGrid grid;
        grid.enable = prm->Value(0) != 0;
        grid.minimum = TruncHz(prm->Value(1));
        grid.maximum = TruncHz(prm->Value(2));
        grid.points = static_cast<std::int32_t>(TruncHz(prm->Value(3)));
        std::lock_guard<std::mutex> g(m_SharedLock);
        m_SharedGrid = grid;
        return prm;
    }
    // Recorded only; a cycle uses an attached generator for conversion when start and stop differ.
    case P_CONVERSION:
        parameters.conversionEnable = prm->Value(0) != 0;
        parameters.conversionStart = TruncHz(prm->Value(1));
        parameters.conversionStop = TruncHz(prm->Value(2));
        parameters.conversionOffset = TruncHz(prm->Value(3));
        // round_to with half-away-from-zero rounding is applied to numerator and denominator
        // alike.
        parameters.numerator = round_to(prm->Value(4), -6, drmHalfAwayFromZero);
        parameters.denominator = round_to(prm->Value(5), -6, drmHalfAwayFromZero);
        parameters.f2Factor = static_cast<std::int32_t>(prm->Value(6));
        parameters.loFactor = static_cast<std::int32_t>(prm->Value(7));
        parameters.conversionFlag = prm->Value(8) != 0;
        prm->SetStatus(0);
        return prm;
    case P_PORT2_POWER_OFFSET:
        parameters.powerOffset = prm->Value(0);
        // During a sweep the new offset reaches the device at once, since EnableRFOut resends the
        // RF output.
        if (m_bSweepRequested && EnableRFOut(parameters.rfOn) == SWEEPRIG_STOP) {
            delete prm;
            return nullptr;
        }
        return prm;
    case P_SPECTRUM_ANALYSIS:
        if (m_Model != dmVX7) {
            prm->SetStatus(DEV_STATUS_UNSUPPORTED);
            return prm;
        }
        HandleSpectrum(prm);
        return prm;
    case P_POWER_TABLE: {
        if (!m_bPowerListSupported) {
            prm->SetStatus(DEV_STATUS_UNSUPPORTED);
            return prm;
        }
        // Only ports 0 and 1 are taken; any other port returns the parameter after the assertion.
        const int port = static_cast<int>(prm->Value(0));
        if (!SV_PASSERT(port == 0 || port == 1, "TSweeprig", "HandleCommand", Name())) return prm;
        const int modeBefore = SweepMode();
        const std::int64_t announced = std::max<std::int64_t>(0, TruncHz(prm->Value(1)));
        // Pairs of frequency and power from index flagA, limited by the announced and the present
        // pairs: flagA 2, 12 values, announced 10 gives min(10, 5) = 5.
        const std::int64_t n = std::min<std::int64_t>(announced, std::max(0, prm->ValuesCount() - flagA) / 2);
        SPowerTable& table = port == 0 ? m_PowerTable1 : m_PowerTable2;
        table.frequency.assign(static_cast<std::size_t>(n), 0.0);
        table.power.assign(static_cast<std::size_t>(n), 0.0);
        for (std::int64_t i = 0; i < n; ++i) {
            table.frequency[i] = prm->Value(flagA + 2 * static_cast<int>(i));
            table.power[i] = prm->Value(flagA + 2 * static_cast<int>(i) + 1);
        }
        // Either port's table keeps a list power kind; both empty turn power sweeping off.
        parameters.powerSweepKind = (!m_PowerTable1.Empty() || !m_PowerTable2.Empty()) ? pskList : pskNone;
        // RF is resent only when emptying the tables changed the sweep mode during a sweep.
        if (m_bSweepRequested && parameters.powerSweepKind == pskNone && SweepMode() != modeBefore &&
            EnableRFOut(parameters.rfOn) == SWEEPRIG_STOP) {
            delete prm;
            return nullptr;
        }
        m_bParametersChanged = true;
        return prm;
    }
    case P_NOISE_IF_BANDWIDTH:
        m_bParametersChanged = true;
        parameters.noiseIfBandwidth = static_cast<std::int32_t>(prm->Value(0));
        return prm;
    case P_SPECTRUM_SETTINGS:
    // These IDs go to the device unchanged, like any unknown one.
    case 218:
    case 219:
    case 220:
    default: return ForwardToDevice(prm);
    }
}

// Value 11 equal to 1 asks only for the IF bandwidth; otherwise spectrum settings are built from
// the client's values and, when value 7 is 2, a span follows. Failures set a no-answer or
// unsupported status and turn spectrum sweeping off.
void TSweeprig::HandleSpectrum(CDevParameter* prm)
{
    if (prm->Value(11) == 1) {
        auto* get = new CDevParameter(P_IF_BANDWIDTH, 0, 4, 0, MI_GET);
        const int r = ProcessDevParameter(get);
        if (r != SVA_OK || !get) {
            prm->SetStatus(r == SWEEPRIG_TIMEOUT ? SWEEPRIG_STATUS_NO_ANSWER : DEV_STATUS_UNSUPPORTED);
            return;
        }
        // Two differing values: the second is set on the device and, when accepted, relayed to the
        // clients.
        if (get->ValuesCount() == 2 && get->Value(0) != get->Value(1)) {
            auto* set = new CDevParameter(P_IF_BANDWIDTH, 1, 4, 0, MI_SET);
            set->SetValue(0, get->Value(1));
            if (ProcessDevParameter(set) == SVA_OK && set) RelayToClients(set);
        }
        prm->SetStatus(get->Status());
        delete get;
        return;
    }
    auto* p86 = new CDevParameter(P_SPECTRUM_SETTINGS, 7, 4, 0, MI_SET);
    const double v7 = prm->Value(7);
    // Traced: value 0 of 1 with value 7 of 1 gives v0 3 and v6 1; value 7 of 0 leaves v0 1; value
    // 7 of 2 forces v0 3, v6 1.
    double v0 = v7 != 0 ? prm->Value(0) + 2 : prm->Value(0);
    double v6 = prm->Value(0);
    if (v7 == 2) {
        v0 = 3;
        v6 = 1;
    }
    const double values[7] = {v0, prm->Value(1), prm->Value(2), prm->Value(3), prm->Value(1), prm->Value(5), v6};
    for (int i = 0; i < 7; ++i) p86->SetValue(i, values[i]);
    const int r = ProcessDevParameter(p86);
    if (r != SVA_OK || !p86) {
        prm->SetStatus(r == SWEEPRIG_TIMEOUT ? SWEEPRIG_STATUS_NO_ANSWER : DEV_STATUS_UNSUPPORTED);
        parameters.spectrumSweepKind = 0;
        return;
    }
    const int status = p86->Status();
    prm->SetStatus(status);
    // Value 0 is answered as bit 0 of the device's word; bit 1 decides whether value 7 is echoed
    // or cleared.
    prm->SetValue(0, static_cast<double>(static_cast<long long>(p86->Value(0)) & 1));
    for (int i = 1; i <= 6; ++i) prm->SetValue(i, p86->Value(i));
    const bool bit1 = (static_cast<long long>(p86->Value(0)) & 2) != 0;
    prm->SetValue(7, status == DEV_STATUS_UNSUPPORTED ? 0 : (bit1 ? v7 : 0));
    delete p86;
    if (status != DEV_STATUS_UNSUPPORTED && v7 == 2) {
        const double c8 = prm->ReadComplexValue(2, 8, true, 4, 0);
        const double c1 = prm->ReadComplexValue(2, 1, true, 4, 0);
        const double v9 = prm->Value(9);
        auto* p91 = new CDevParameter(P_SPECTRUM_SPAN, 3, 4, 0, MI_SET);
        p91->SetValue(0, prm->Value(1));
        // Points from the bounds and step: c1 1e9, c8 2e9, step 1e6 gives 1001; a zero step gives
        // 1, and the count is never below 1.
        p91->SetValue(1, std::max(1.0, v9 != 0 ? (c8 - c1) / v9 + 1 : 1.0));
        p91->SetValue(2, v9);
        const int r91 = ProcessDevParameter(p91);
        if (r91 != SVA_OK || !p91) {
            prm->SetStatus(r91 == SWEEPRIG_TIMEOUT ? SWEEPRIG_STATUS_NO_ANSWER : DEV_STATUS_UNSUPPORTED);
            parameters.spectrumSweepKind = 0;
            return;
        }
        parameters.spectrumStart = TruncHz(p91->ReadComplexValue(2, 0, true, 4, 0));
        const std::int64_t points = TruncHz(p91->Value(1));
        parameters.spectrumStep = TruncHz(p91->Value(2));
        // Stop recomputed from the device's answer: start plus step times points minus 1.
        parameters.spectrumStop = parameters.spectrumStart + parameters.spectrumStep * (points - 1);
        // Only an error or a corrected status replaces the status of the settings.
        if (p91->Status() < 0 || p91->Status() == DEV_STATUS_CORRECTED) prm->SetStatus(p91->Status());
        prm->SetValue(1, double(parameters.spectrumStart));
        prm->SetValue(8, double(parameters.spectrumStop));
        prm->SetValue(9, double(parameters.spectrumStep));
        prm->SetValue(10, double(points));
        parameters.spectrumSweepKind = 1;
        delete p91;
    } else {
        parameters.spectrumSweepKind = 0;
    }
}

// Sends a command to the device and records what its answer says about the device's state;
// ProcessDevCommand may replace the pointer it is given.
CDevCommand* TSweeprig::ForwardToDevice(CDevCommand* cmd)
{
    CDevParameter* prm = AsParameter(cmd);
    const int command = cmd->Command();
    const int id = prm ? prm->ParameterID() : -1;
    // Kept to answer the client when the device does not.
    std::unique_ptr<CDevCommand> request(cmd->Copy());
    CDevCommand* answer = cmd;
    const int r = ProcessDevCommand(answer);
    // A stop leaves nothing to answer with.
    if (r == SWEEPRIG_STOP) return nullptr;
    // The kept copy answers the client with a no-answer status instead of a lost or failed reply.
    if (r != SVA_OK || !answer) {
        delete answer;
        request->SetStatus(SWEEPRIG_STATUS_NO_ANSWER);
        return request.release();
    }
    SV_PASSERT(answer->Command() == command && (id < 0 || (AsParameter(answer) && AsParameter(answer)->ParameterID() == id)),
               "TSweeprig", "ForwardToDevice", Name());
    SV_PASSERT(answer->CheckStructure() == 0, "TSweeprig", "ForwardToDevice", Name());
    CDevParameter* a = AsParameter(answer);
    // Plain commands and error answers are returned without recording anything.
    if (!a || answer->Status() < 0) return answer;
    switch (a->ParameterID()) {
    case P_FREQUENCY:
        parameters.start = RoundHz(a->Value(0));
        // Element sizes from 1 to 8 are remembered; chunk frequency parameters are built with it.
        if (a->ElementSize() >= 1 && a->ElementSize() <= 8) m_nElementSize = a->ElementSize();
        // Only a three-value answer describes a linear sweep; stop is derived as in
        // HandleParameter.
        if (a->ValuesCount() == 3) {
            parameters.points = static_cast<std::uint32_t>(std::max<std::int64_t>(0, TruncHz(a->Value(1))));
            parameters.step = RoundHz(a->Value(2));
            parameters.stop = parameters.start + (std::int64_t(parameters.points) - 1) * parameters.step;
            parameters.freqSweepKind = fskLinear;
        }
        break;
    case P_MODE: m_nDeviceMode = static_cast<int>(a->Value(0)); break;
    case P_AVERAGING:
        parameters.averagingExponent = static_cast<std::int32_t>(a->Value(0));
        m_bParametersChanged = true;
        break;
    case P_RF_OUT_LIST:
        m_bParametersChanged = true;
        // Reported by assertion, yet the answer still goes back to the client.
        PAssertFunction(__DATE__, SourceStem(__FILE__).c_str(), "TSweeprig", "ForwardToDevice", "false", __LINE__,
                        TrSarvena("Sweeprig не поддерживает команду P_RF_OUT_LIST"));
        break;
    case P_IF_GAINS:
        // Gains are kept only from a device that supports them.
        if (a->Status() != DEV_STATUS_UNSUPPORTED) {
            parameters.ifGain1 = a->Value(0);
            parameters.ifGain2 = a->Value(1);
        }
        break;
    case P_IF_BANDWIDTH:
        parameters.ifBandwidth = static_cast<std::int32_t>(a->Value(0));
        m_bParametersChanged = true;
        break;
    case P_RF_OUTPUT: {
        m_bParametersChanged = true;
        const int fa = a->Head()->FlagA;
        const int count = a->ValuesCount();
        // With fa of 5 or more: 1 kind, 2 port 1 level, 3 source, 4 port 1 power, fa+2 port 2
        // level, fa+4 port 2 power; port 2 values absent from a short answer fall back.
        if (fa >= 5) {
            parameters.rfKind = static_cast<std::int8_t>(a->Value(1));
            parameters.rfLevel1 = a->Value(2);
            if (fa + 2 < count) parameters.rfLevel2 = a->Value(fa + 2);
            parameters.rfSource = static_cast<std::int32_t>(a->Value(3));
            parameters.powerStart1 = a->Value(4);
            // Port 2's power set through the relay above carries the port-2 offset, which the relay added; its
            // power start is kept without it, since the sweeps add the offset to the power start themselves, or a
            // port-2 power table or list would get the offset twice.
            const double added = command == MI_SET && m_Model == dmVX7 ? parameters.powerOffset : 0.0;
            parameters.powerStart2 = fa + 4 < count ? a->Value(fa + 4) - added : parameters.powerStart1;
        }
        if (fa == 8) {
            // fa 8 is a linear power sweep: points at 5, stop at 7; start -20, stop 0, 11 points
            // gives step 2, and fewer than 2 points give step 0.
            parameters.points = static_cast<std::uint32_t>(std::max<std::int64_t>(0, TruncHz(a->Value(5))));
            parameters.powerStop = a->Value(7);
            parameters.powerStep = parameters.points < 2
                                       ? 0
                                       : (parameters.powerStop - parameters.powerStart1) / double(parameters.points - 1);
            parameters.powerSweepKind = pskLinear;
            m_vPowerList1.clear();
            m_vPowerList2.clear();
        } else {
            // Any other shape turns power sweeping off.
            parameters.powerSweepKind = pskNone;
        }
        break;
    }
    default: break;
    }
    return answer;
}
