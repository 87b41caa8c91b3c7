/*
 * Holds the arithmetic shared by the sweep engine: saturating conversion of hertz doubles to
 * 64-bit integers, the sweep mode from the three sweep kinds, chunk sizing, correction of client
 * frequency parameters, the extended grid list, LO and second frequencies of converted
 * measurements, and builders of the frequency and RF-output parameters. The functions read only
 * their arguments; the correction functions write values and statuses back into the CDevParameter
 * they get, and the builders allocate new ones. CorrectFreqParameterValues hands sweeps with a
 * given stop to FitSweepBetweenStartAndStop, and CreateFreqParameter and GetF2Freq compute through
 * GetLOFreq, which uses LinearFrequency in the linear modes.
 */
#include "SweepMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Assert.h>
#include <DevCommand.h>
#include <DeviceIDs.h>
#include <NumberFormat.h>
#include <SweepParameters.h>  // ComputeSweepStep: the linear-sweep step rule

namespace sweeprig {

namespace {

// This literal rounds to 2^63 as a double; doubles at or beyond it do not fit a signed 64-bit
// integer.
constexpr double kInt64Max = 9223372036854775807.0;

// Sums and products of 64-bit frequencies are checked in 128 bits: a step times the points may pass the
// 64-bit range, and a wrapped product would make a sweep far beyond the device look as if it fitted.
using WideHz = __int128;

// Frequency of point `index` in 128 bits: a 64-bit product plus a 64-bit start cannot wrap there.
WideHz PointHz(std::int64_t start, std::int64_t index, std::int64_t step)
{
    return WideHz(start) + WideHz(index) * WideHz(step);
}

// A value a 64-bit frequency or count can hold exactly enough: finite and within +-2^63.
bool FitsHz(double v)
{
    return std::isfinite(v) && std::fabs(v) < kInt64Max;
}

bool IsListMode(int mode)
{
    return mode == smList || mode == smListPowerList;
}

}  // namespace

// The bounds keep the cast in range, since converting an out-of-range double to an integer is
// undefined; for example, 1e19 gives INT64_MAX.
std::int64_t TruncHz(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= kInt64Max) return std::numeric_limits<std::int64_t>::max();
    if (v <= -kInt64Max) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

// Examples: 2.5 gives 3 and -2.5 gives -3.
std::int64_t RoundHz(double v)
{
    // Half away from zero: a negative step keeps its size.
    return TruncHz(v < 0 ? v - 0.5 : v + 0.5);
}

// Spectrum overrides every other kind. Next comes the frequency kind, where a power list selects
// the power-list form. A fixed frequency falls back to the power kind. For example, fskList with
// pskList gives smListPowerList (6).
int SweepModeOf(std::uint8_t spectrumKind, std::uint8_t freqKind, std::uint8_t powerKind)
{
    if (spectrumKind == 1) return smSpectrum;
    switch (freqKind) {
    case fskLinear: return powerKind == pskList ? smLinearPowerList : smLinear;
    case fskList: return powerKind == pskList ? smListPowerList : smList;
    default: break;
    }
    if (powerKind == pskLinear) return smPower;
    if (powerKind == pskList) return smPowerListFixed;
    return smNothing;
}

unsigned ComputeChunkPoints(unsigned a, int b, int sweepMode, unsigned limit, double x)
{
    if (a == 0) return 0;
    // A negative or invalid time per point must not make the estimate zero or negative: the division
    // below needs at least one second.
    if (!(x >= 0) || std::isinf(x)) x = 0;
    const double estimate = double(a) * x + double(a) * std::ldexp(1.0, b) * kPointTimeFactor;
    double d = std::ceil(estimate);
    // Keeps the divisor at one second or more, as when the estimate is zero.
    if (!(d >= 1)) d = 1;
    double nd = std::trunc(double(a) / d + 1.0);
    unsigned n = nd >= double(a) ? a : static_cast<unsigned>(nd);
    if (n < 1) n = 1;
    if (limit >= 1 && n > limit) n = limit;
    // A list sweep that needs more than one chunk is cut to kListChunkLimit points per chunk; a
    // list that fits in one chunk keeps its size.
    if (n != a && (sweepMode == smList || sweepMode == smListPowerList) && n > kListChunkLimit)
        n = kListChunkLimit;
    return n;
}

unsigned ComputeChunkPointsVX7(unsigned points, double bandwidth)
{
    if (points == 0) return 0;
    double k = 0;
    // k is the number of requests, points * (1000/501) / bandwidth, truncated. For example, 1500
    // points at 1000 Hz give k 2, so chunks of trunc(750.5) = 750; a bandwidth of 0 or less gives
    // one chunk of all points, capped at kVX7ChunkLimit.
    if (bandwidth > 0) k = std::trunc(double(points) * (1000.0 * (1.0 / 501.0)) / bandwidth);
    double n = k == 0 ? double(points) : std::trunc(double(points) / k + 0.5);
    if (n > kVX7ChunkLimit) n = kVX7ChunkLimit;
    if (n < 1) n = 1;
    return static_cast<unsigned>(n);
}

unsigned LimitChunkToSweep(unsigned chunk, unsigned firstPoint, unsigned points)
{
    // A first point at or past the end leaves no chunk, so the subtraction below cannot wrap.
    if (firstPoint >= points) return 0;
    return std::min(chunk, points - firstPoint);
}

std::int64_t LinearFrequency(const SSweepParameters& p, std::uint32_t i)
{
    // The last point is the stop exactly, whatever start + i*step gives.
    if (p.dCount > 0 && i == p.dCount - 1) return p.stop;
    return p.start + std::int64_t(i) * p.step;
}

int FitSweepBetweenStartAndStop(CDevParameter* prm, std::int64_t fmin, std::int64_t fmax, std::int64_t maxPoints)
{
    // Values 0 to 3 are start, points, step and stop; the given step is not read and is recomputed
    // below.
    const std::int64_t givenStart = TruncHz(prm->Value(0)), givenPoints = TruncHz(prm->Value(1));
    const std::int64_t givenStop = TruncHz(prm->Value(3));
    const std::int64_t start = std::clamp(givenStart, fmin, fmax), stop = std::clamp(givenStop, fmin, fmax);
    const std::int64_t points = std::min(givenPoints, maxPoints);
    if (points > 1 && start == stop) {
        // Every point at one frequency is no sweep: the client hears so and the sweep stays as it was.
        prm->SetStatus(DEV_STATUS_OUT_OF_RANGE);
        return -1;
    }
    prm->SetValue(0, double(start));
    prm->SetValue(1, double(points));
    // One point has step 0, and its stop is written equal to its start.
    prm->SetValue(2, double(points > 1 ? ComputeSweepStep(start, stop, static_cast<unsigned>(points)) : 0));
    prm->SetValue(3, double(points > 1 ? stop : start));
    // The step follows from the others; only a start, stop or point count the device cannot take is news.
    const bool changed = start != givenStart || points != givenPoints || (points > 1 && stop != givenStop);
    if (changed) prm->SetStatus(DEV_STATUS_CORRECTED);
    return changed ? 1 : 0;
}

int CorrectFreqParameterValues(CDevParameter* prm, std::int64_t fmin, std::int64_t fmax, std::int64_t maxPoints,
                               bool probeAccepted)
{
    // A null parameter or one without values is left alone and gives 0.
    if (!prm) return 0;
    SV_ASSERT(prm->ParameterID() == P_FREQUENCY || prm->ParameterID() == P_RRS_FREQUENCY, "TSweeprig",
              "CorrectFreqParameterValues");
    const int n = prm->ValuesCount();
    if (n < 1) return 0;
    // Up to four values are checked before any truncation, so a NaN or huge value is refused with
    // -2 instead of saturating.
    for (int i = 0; i < std::min(n, 4); ++i) {
        if (!FitsHz(prm->Value(i))) {
            prm->SetStatus(DEV_STATUS_OUT_OF_RANGE);
            return -2;
        }
    }
    if (maxPoints < 1) maxPoints = 1;
    // A device that takes the stop, with more than one point, gets the even spread. The path below
    // keeps the start and step and derives or clamps the stop.
    if (probeAccepted && n >= 4 && TruncHz(prm->Value(1)) > 1) return FitSweepBetweenStartAndStop(prm, fmin, fmax, maxPoints);
    bool changed = false;
    std::int64_t v0 = TruncHz(prm->Value(0));
    std::int64_t v1 = 0, v2 = 0, step = 0;
    if (n >= 3) {
        v1 = TruncHz(prm->Value(1));
        if (v1 < 1) {
            // A sweep of no points cannot be planned; one point is the least the device can do.
            v1 = 1;
            changed = true;
        }
        step = TruncHz(prm->Value(2));
        v2 = step;
        // Without a stop there is nothing to derive the step from.
        if (!probeAccepted && v1 > 1 && n >= 4) {
            step = TruncHz(round_to((prm->Value(3) - double(v0)) / double(v1 - 1), 0, drmHalfEven));
            v2 = step;
        }
    }
    if (v0 < fmin) {
        v0 = fmin;
        changed = true;
    } else if (v0 > fmax) {
        v0 = fmax;
        changed = true;
    }
    // After the cut to maxPoints, a sweep whose last point still lies within fmax gets the step
    // (fmax - v0)/(v1 - 1), so it reaches towards fmax. For example, v0 0, fmax 1000, 3 points and
    // step 100 give step 500.
    if (n >= 3 && v1 > maxPoints) {
        v1 = maxPoints;
        changed = true;
        if (v1 > 1 && PointHz(v0, v1 - 1, step) <= fmax) {
            step = (fmax - v0) / (v1 - 1);
            v2 = step;
        }
    }
    // Integer division truncates, so the new last point lies at or below fmax; with one point only
    // the stored step becomes 0.
    if (n >= 3 && PointHz(v0, v1 - 1, step) > fmax) {
        changed = true;
        if (v1 > 1) {
            step = (fmax - v0) / (v1 - 1);
            v2 = step;
        } else {
            v2 = 0;
        }
    }
    // Downwards the same holds at the minimum: the last point never lies below it.
    if (n >= 3 && v1 > 1 && PointHz(v0, v1 - 1, step) < fmin) {
        changed = true;
        step = (fmin - v0) / (v1 - 1);
        v2 = step;
    }
    prm->SetValue(0, double(v0));
    if (n >= 3) {
        prm->SetValue(1, double(v1));
        prm->SetValue(2, double(v2));
    }
    if (n >= 4) {
        // Without the probe rule, the stop is always start + (points-1)*step.
        if (!probeAccepted) {
            prm->SetValue(3, double(PointHz(v0, v1 - 1, v2)));
        } else {
            // With the probe rule, the stop is clamped to the limits and kept, unless the
            // last-but-one point already reaches it in the step's direction.
            std::int64_t v3 = std::clamp(TruncHz(prm->Value(3)), fmin, fmax);
            const WideHz lastButOne = PointHz(v0, v1 - 2, v2);
            const bool beyond = v2 >= 0 ? lastButOne >= v3 : lastButOne <= v3;
            if (beyond) {
                if (v2 == 0 || v1 == 1) {
                    v3 = v0;
                } else if (v1 == 2) {
                    v3 = v0 + v2;
                } else {
                    // The step becomes the largest that leaves the last-but-one point at least 1
                    // Hz short of the stop. For example, start 0, stop 10, 5 points and step 5 put
                    // the last-but-one point at 15, so the step becomes floor(9/3) = 3.
                    const double span = double(v3 - v0);
                    const bool up = v2 >= 0;
                    v2 = up ? TruncHz(std::floor((span - 1) / double(v1 - 2)))
                            : TruncHz(std::ceil((span + 1) / double(v1 - 2)));
                    // A span too short for the points would turn the sweep round: no step at all instead.
                    if ((up && v2 < 0) || (!up && v2 > 0)) v2 = 0;
                    if (v2 == 0) {
                        // A zero step collapses the sweep to the middle of the span, with start
                        // and stop both there.
                        v0 = v0 + TruncHz(span * 0.5);
                        v3 = v0;
                        prm->SetValue(0, double(v0));
                    }
                    prm->SetValue(2, double(v2));
                }
            }
            prm->SetValue(3, double(v3));
        }
    }
    if (changed) prm->SetStatus(DEV_STATUS_CORRECTED);
    return changed ? 1 : 0;
}

// The spacing g is the larger of the grid's step and the client's. Example: grid 0 to 1000 with 11
// points (step 100), client 250 to 450 with 5 points of 50: below 0, 100, 200 (offset 3), then 250
// to 450, then ceil(450/100) = 5 gives 500 up to 1000.
bool BuildExtendedGrid(std::int64_t start, std::int64_t stop, std::int64_t step, std::uint32_t points,
                       const SExtendedGrid& grid, std::vector<double>& list, std::uint32_t& offset)
{
    list.clear();
    offset = 0;
    if (points == 0) return false;
    const double gridMin = double(grid.minimum), gridMax = double(grid.maximum);
    const double gridStep = grid.points > 1 ? (gridMax - gridMin) / double(grid.points - 1) : 0.0;
    const double ownStep = points > 1 ? double(stop - start) / double(points - 1) : 0.0;
    const double g = std::max(gridStep, ownStep);
    if (g > 0) {
        // Each loop checks kGridListLimit, so a tiny g cannot grow the list without bound;
        // reaching the limit clears the list and returns false.
        for (double c = 0;; c += 1) {
            const double f = gridMin + c * g;
            if (!(f < double(start))) break;
            if (list.size() >= kGridListLimit) return list.clear(), false;
            list.push_back(f);
        }
    }
    offset = static_cast<std::uint32_t>(list.size());
    if (list.size() + points > kGridListLimit) return list.clear(), offset = 0, false;
    for (std::uint32_t i = 0; i < points; ++i) list.push_back(double(start + std::int64_t(i) * step));
    if (g > 0) {
        for (double c = std::ceil((double(stop) - gridMin) / g);; c += 1) {
            const double f = gridMin + c * g;
            if (!(f <= gridMax)) break;
            if (list.size() >= kGridListLimit) return list.clear(), offset = 0, false;
            list.push_back(f);
        }
    }
    return true;
}

// With no step and conversion off, or a NaN or zero ratio, the LO sweeps evenly from
// conversionStart to conversionStop over dCount points. Otherwise it is conversionOffset +
// f*numerator/denominator; for example, offset 1e9, ratio 0.5 and f 2e9 give 2e9.
double GetLOFreq(const SSweepParameters& p, const std::vector<double>& list, int sweepMode, std::uint32_t index,
                 double* loStep)
{
    SV_ASSERT(index < p.dCount, "TSweeprig", "GetLOFreq");
    const bool badRatio = std::isnan(p.numerator) || std::isnan(p.denominator) || p.denominator == 0;
    if ((p.step == 0 && !p.conversionEnable) || badRatio) {
        const unsigned n = p.dCount ? p.dCount : 1;
        const std::int64_t s = ComputeSweepStep(p.conversionStart, p.conversionStop, n);
        if (loStep) *loStep = double(s);
        if (p.dCount > 0 && index == p.dCount - 1) return double(p.conversionStop);
        return double(p.conversionStart + std::int64_t(index) * s);
    }
    const double ratio = p.numerator / p.denominator;
    if (loStep) *loStep = double(p.step) * ratio;
    double f;
    if (IsListMode(sweepMode)) {
        if (!SV_ASSERT(index < list.size(), "TSweeprig", "GetLOFreq")) return double(p.conversionOffset);
        f = list[index];
    } else {
        f = double(LinearFrequency(p, index));
    }
    return double(p.conversionOffset) + f * ratio;
}

// F2 = loFactor*LO + f2Factor*f, where list modes add gridOffset to the index, as RunPosition
// does.
double GetF2Freq(const SSweepParameters& p, const std::vector<double>& list, int sweepMode, std::uint32_t index)
{
    double f;
    if (IsListMode(sweepMode)) {
        const std::size_t i = std::size_t(index) + p.gridOffset;
        if (!SV_ASSERT(i < list.size(), "TSweeprig", "GetF2Freq")) return 0.0;
        f = list[i];
    } else {
        f = double(LinearFrequency(p, index));
    }
    return double(p.loFactor) * GetLOFreq(p, list, sweepMode, index) + double(p.f2Factor) * f;
}

CDevParameter* CreateFreqParameter(const SSweepParameters& p, const std::vector<double>& list, int sweepMode,
                                   std::uint32_t first, std::uint32_t count, int id, bool conversion, bool ifOffset,
                                   double intermediateFrequency, int elementSize)
{
    // An element size outside 1 to 8 falls back to 6.
    if (elementSize < 1 || elementSize > 8) elementSize = 6;
    auto* prm = new CDevParameter(id, 8, elementSize, 0, MI_SET);
    const double firstF = double(p.start + std::int64_t(first) * p.step);
    // A chunk that reaches dCount ends at the stop; other chunks end at start + lastIndex*step.
    // The eight values are the chunk's first, count, step and last, then the sweep's start,
    // dCount, step and stop.
    const bool endsSweep = p.dCount > 0 && std::uint64_t(first) + count >= p.dCount;
    const std::uint32_t lastIndex = count ? first + count - 1 : first;
    const double lastF = endsSweep ? double(p.stop) : double(p.start + std::int64_t(lastIndex) * p.step);
    if (!conversion) {
        // An IF offset lowers every frequency by the intermediate frequency; counts and steps
        // stay.
        const double o = ifOffset ? intermediateFrequency : 0.0;
        const double v[8] = {firstF - o, double(count), double(p.step), lastF - o,
                             double(p.start) - o, double(p.dCount), double(p.step), double(p.stop) - o};
        for (int i = 0; i < 8; ++i) prm->SetValue(i, v[i]);
        return prm;
    }
    // With conversion but no points, the parameter keeps its unset values.
    if (p.dCount == 0) return prm;
    const double lo = p.loFactor, f2 = p.f2Factor;
    double loStep = 0;
    // Indices are capped at dCount-1, since GetLOFreq asserts index < dCount.
    const double loFirst = GetLOFreq(p, list, sweepMode, std::min(first, p.dCount - 1), &loStep);
    const double loLast = GetLOFreq(p, list, sweepMode, std::min(lastIndex, p.dCount - 1));
    const double v2 = double(p.step) * f2 + lo * loStep;
    const double v[8] = {loFirst * lo + f2 * firstF,
                         double(count),
                         v2,
                         loLast * lo + f2 * lastF,
                         GetLOFreq(p, list, sweepMode, 0) * lo + f2 * double(p.start),
                         double(p.dCount),
                         v2,
                         GetLOFreq(p, list, sweepMode, p.dCount - 1) * lo + f2 * double(p.stop)};
    for (int i = 0; i < 8; ++i) prm->SetValue(i, v[i]);
    return prm;
}

CDevParameter* CreateRFOutParameter(const SSweepParameters& p, EDeviceModel model, bool on, double power,
                                    long long count, double step, double stop)
{
    // count < 0 gives five values per block, otherwise eight with count, step and stop. VX7
    // carries a second block for port 2, with rfLevel2 and power + powerOffset, and FlagA holds
    // the block length m.
    const int m = count < 0 ? 5 : 8;
    const bool vx7 = model == dmVX7;
    auto* prm = new CDevParameter(P_RF_OUTPUT, vx7 ? 2 * m : m, 4, 2, MI_SET);
    // The output is on only when both the call and the sweep ask for it.
    const double v0 = (on && p.rfOn) ? 1.0 : 0.0;
    prm->SetValue(0, v0);
    prm->SetValue(1, p.rfKind);
    prm->SetValue(2, p.rfLevel1);
    prm->SetValue(3, 0);
    prm->SetValue(4, power);
    if (count >= 0) {
        prm->SetValue(5, double(count));
        prm->SetValue(6, step);
        prm->SetValue(7, stop);
    }
    if (vx7) {
        prm->SetValue(3, p.rfSource);
        prm->Head()->FlagA = static_cast<std::uint8_t>(m);
        prm->SetValue(m + 0, v0);
        prm->SetValue(m + 1, p.rfKind);
        prm->SetValue(m + 2, p.rfLevel2);
        prm->SetValue(m + 3, p.rfSource);
        prm->SetValue(m + 4, power + p.powerOffset);
        if (count >= 0) {
            prm->SetValue(m + 5, double(count));
            prm->SetValue(m + 6, step);
            prm->SetValue(m + 7, stop);
        }
    }
    return prm;
}

// Run mode none and bare RUN_REPEAT both become RUN_BOTH_PORTS, and the count saturates at
// RUN_COUNT_LIMIT. With the switch on and repeat set, each requested direction gets a step, and
// RUN_ALL_STREAMS gets three fixed steps. Otherwise forward is taken, or reverse when forward is
// absent. head3 picks the second forms; noise adds a step only with LNA support.
SRunDecode DecodeRunWord(std::uint32_t runWord, bool switchOn, bool supportLNA)
{
    SRunDecode d;
    int mode = static_cast<int>(runWord & RUN_MODE_MASK);
    if (mode == rmNone || mode == RUN_REPEAT) mode = RUN_BOTH_PORTS;
    d.runMode = static_cast<std::int16_t>(mode);
    d.head1 = (runWord & RUN_HEAD1) != 0;
    d.head2 = (runWord & RUN_HEAD2) != 0;
    d.head3 = (runWord & RUN_HEAD3) != 0;
    d.noise = (mode & RUN_NOISE) != 0;
    d.count = std::min<std::uint32_t>(runWord >> RUN_COUNT_SHIFT, RUN_COUNT_LIMIT);
    d.singleSweep = !((mode & RUN_REPEAT) && d.count != 1);
    const std::uint8_t fwd = d.head3 ? mstForward2 : mstForward;
    const std::uint8_t rev = d.head3 ? mstReverse2 : mstReverse;
    if (switchOn && (mode & RUN_REPEAT)) {
        if (mode == RUN_ALL_STREAMS) {
            d.portMap = {mstForward2, mstReverse2, mstForward};
        } else {
            if (mode & RUN_FORWARD) d.portMap.push_back(fwd);
            if (mode & RUN_REVERSE) d.portMap.push_back(rev);
        }
    } else {
        if (mode & RUN_FORWARD)
            d.portMap.push_back(fwd);
        else if (mode & RUN_REVERSE)
            d.portMap.push_back(rev);
    }
    if (d.noise) {
        if (supportLNA)
            d.portMap.push_back(mstNoise);
        else
            d.noiseRefused = true;
    }
    return d;
}

int StepKindOf(std::uint8_t stepType, int stepIndex, int runMode)
{
    // Noise gives 3, and the third step of RUN_ALL_STREAMS gives 2. Otherwise odd step types
    // (forward) give 0 and even ones (reverse) give 1.
    if (stepType == mstNoise) return 3;
    if (stepIndex == 2 && runMode == RUN_ALL_STREAMS) return 2;
    return (int(stepType) - 1) & 1;
}

SRunAnswerVerdict ClassifyRunAnswer(int status, const std::uint8_t* body, int bodyLength, EDeviceModel model)
{
    SRunAnswerVerdict v;
    // The trailer is the body's last two bytes as a little-endian signed 16-bit value.
    if (body && bodyLength >= 2)
        v.trailer = static_cast<std::int16_t>(std::uint16_t(body[bodyLength - 2]) |
                                              (std::uint16_t(body[bodyLength - 1]) << 8));
    // Good when the status or the trailer says good data, or when the status is within 0 to 20000,
    // the trailer is not negative and the body holds more than the trailer; an SQ5 may send the
    // trailer alone.
    const bool good = status == DEV_STATUS_GOOD_DATA || v.trailer == DEV_STATUS_GOOD_DATA ||
                      (status >= 0 && status <= 20000 && v.trailer >= 0 && (bodyLength > 2 || model == dmSQ5));
    if (good) {
        v.verdict = raGood;
    } else if (status == DEV_STATUS_SWEEP_END) {
        v.verdict = raDeviceStopped;
    } else {
        v.verdict = raError;
        // A zero status reports the trailer as the code.
        v.code = status == 0 ? v.trailer : status;
    }
    return v;
}

double PlainConvert(int kind, double value, int /*flags*/)
{
    // A value of 0 gives minus infinity here.
    if (kind == 302) return 10.0 * std::log10(value);
    return value;
}

}  // namespace sweeprig
