#pragma once
// Frequency arithmetic, chunk planning, run-word decoding and the builders of the device parameters of a
// sweep. Pure functions over the sweep description, so that the engine and the tests share them.
#include <cstdint>
#include <string>
#include <vector>

#include "SweepDescription.h"

class CDevParameter;

namespace sweeprig {

// Per-point duration factor of the scalar models: seconds per point and per averaging step (2^exponent).
constexpr double kPointTimeFactor = 8.316699933466401e-05;
// Chunks of list sweeps that do not fit in one chunk hold at most this many points.
constexpr unsigned kListChunkLimit = 160;
// The vector analyser never takes more than this many points in one request.
constexpr unsigned kVX7ChunkLimit = 1023;
// The extended grid never produces more frequencies than this (a guard against absurd grid settings).
constexpr std::size_t kGridListLimit = 1000000;

// Sweep mode 0 ... 7 from the spectrum, frequency and power sweep kinds.
int SweepModeOf(std::uint8_t spectrumKind, std::uint8_t freqKind, std::uint8_t powerKind);
inline int SweepModeOf(const SSweepParameters& p)
{
    return SweepModeOf(p.spectrumSweepKind, p.freqSweepKind, p.powerSweepKind);
}

// Points of one request for VX3 and SQ5: a chunk lasts about one second at `timePerPoint` seconds per
// point plus the averaging time. Never 0 for a non-empty sweep, never more than `points`.
unsigned ComputeChunkPoints(unsigned points, int averagingExponent, int sweepMode, unsigned limit,
                            double timePerPoint);
// Points of one request for VX7 from the IF bandwidth in Hz (0 or less: one request as large as allowed).
unsigned ComputeChunkPointsVX7(unsigned points, double bandwidth);
// The chunk cut so that it ends at the end of the sweep.
unsigned LimitChunkToSweep(unsigned chunk, unsigned firstPoint, unsigned points);

// Frequency of point i of a linear sweep; the last point is the stop frequency.
std::int64_t LinearFrequency(const SSweepParameters& p, std::uint32_t i);

// Rounds a frequency given in hertz as a double to whole hertz (half away from zero), saturating at the
// 64-bit limits.
std::int64_t RoundHz(double v);
// Truncates toward zero, saturating at the 64-bit limits; NaN gives 0.
std::int64_t TruncHz(double v);

// Fits a P_FREQUENCY or P_RRS_FREQUENCY parameter (values start, points, step, stop, ...) into the device's
// limits. Returns 1 and sets the status to 1 when it changed the start, the points or the step beyond
// what the probe rule requires; 0 otherwise. A sweep of more than one point with its stop given, on a
// device that takes the stop, goes to FitSweepBetweenStartAndStop. A start, points, step or stop that is
// not a finite number within the 64-bit range is refused: -2, status DEV_STATUS_OUT_OF_RANGE, values as sent.
int CorrectFreqParameterValues(CDevParameter* prm, std::int64_t fmin, std::int64_t fmax, std::int64_t maxPoints,
                               bool probeAccepted);

// A sweep of start, points, step and stop: start and stop are held to [fmin, fmax], the points to
// maxPoints, and the step is ComputeSweepStep of the three, so that the points spread evenly from the
// start and the last one is the stop. Returns 1 with status 1 when the start, the stop or the point count
// had to change (a step that only follows them is no correction), 0 when they fit; -1 with status
// DEV_STATUS_OUT_OF_RANGE and the values untouched when start and stop would both land on one frequency
// (a sweep of many points at one frequency is never made silently).
int FitSweepBetweenStartAndStop(CDevParameter* prm, std::int64_t fmin, std::int64_t fmax, std::int64_t maxPoints);

// The frequency list of the extended grid around the client's linear sweep: grid points below the
// client's start, the client's points, grid points above its stop. `offset` receives the number of grid
// points below. False (and an empty list) when there is nothing to build.
bool BuildExtendedGrid(std::int64_t start, std::int64_t stop, std::int64_t step, std::uint32_t points,
                       const SExtendedGrid& grid, std::vector<double>& list, std::uint32_t& offset);

// Local-oscillator frequency of point `index` of a converted measurement; loStep receives the LO step.
double GetLOFreq(const SSweepParameters& p, const std::vector<double>& list, int sweepMode, std::uint32_t index,
                 double* loStep = nullptr);
// Second frequency of point `index` of a converted measurement.
double GetF2Freq(const SSweepParameters& p, const std::vector<double>& list, int sweepMode, std::uint32_t index);

// The eight-value frequency parameter (P_FREQUENCY or P_RRS_FREQUENCY) of the chunk [first, first+count).
CDevParameter* CreateFreqParameter(const SSweepParameters& p, const std::vector<double>& list, int sweepMode,
                                   std::uint32_t first, std::uint32_t count, int id, bool conversion,
                                   bool ifOffset, double intermediateFrequency, int elementSize);

// Parameter 79 (RF output) for the model; count < 0 gives the short five-value block.
CDevParameter* CreateRFOutParameter(const SSweepParameters& p, EDeviceModel model, bool on, double power,
                                    long long count, double step, double stop);

// What the run word of an MI_RUN asks for.
struct SRunDecode {
    std::int16_t runMode = 7;
    bool head1 = false, head2 = false, head3 = false;
    bool noise = false;
    std::uint32_t count = 0;
    bool singleSweep = true;
    std::vector<std::uint8_t> portMap;
    bool noiseRefused = false;  // the noise step was asked for without the noise option
};
SRunDecode DecodeRunWord(std::uint32_t runWord, bool switchOn, bool supportLNA);

// The "switch" value of a chunk: 0 forward, 1 reverse, 2 third step of run mode 15, 3 noise.
int StepKindOf(std::uint8_t stepType, int stepIndex, int runMode);

// A run answer as the engine judges it.
enum ERunAnswerClass { raGood, raDeviceStopped, raError };
struct SRunAnswerVerdict {
    ERunAnswerClass verdict = raError;
    int trailer = 0;
    int code = 0;  // the error code for raError: the status, or the trailer when the status is 0
};
SRunAnswerVerdict ClassifyRunAnswer(int status, const std::uint8_t* body, int bodyLength, EDeviceModel model);

// Noise values of the vector analyser converted for display (kind 302: a power ratio in decibels).
double PlainConvert(int kind, double value, int flags);

}  // namespace sweeprig
