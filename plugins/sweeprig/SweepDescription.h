#pragma once
// The description of one sweep of the device plug-in, the device models and the measurement step kinds.
#include <complex>
#include <cstdint>
#include <vector>

#include <DeviceIDs.h>

// Device models of the scheme node's "@mode".
enum EDeviceModel : std::uint8_t {
    dmVX3 = 0,  // scalar analyser (default)
    dmVX7 = 1,  // four-port vector analyser
    dmSQ5 = 3,  // signal generator
};

// Measurement steps of a run (entries of SSweepParameters::vPortMap).
enum EMeasureStepType : std::uint8_t {
    mstForward = 1,
    mstReverse = 2,
    mstForward2 = 3,  // forward, second form (third head bit)
    mstReverse2 = 4,  // reverse, second form
    mstNoise = 5,     // noise figure
};

// Sweep modes derived from the three sweep kinds.
enum ESweepMode : int {
    smLinear = 0,
    smPower = 1,
    smPowerListFixed = 2,
    smList = 3,
    smSpectrum = 4,
    smLinearPowerList = 5,
    smListPowerList = 6,
    smNothing = 7,
};

// Frequency sweep kinds.
enum : std::uint8_t { fskFixed = 0, fskLinear = 1, fskList = 2 };
// Power sweep kinds.
enum : std::uint8_t { pskNone = 0, pskLinear = 1, pskList = 2 };

struct SSweepParameters {
    std::int64_t start = 0;
    std::int64_t step = 0;
    std::int64_t stop = 0;
    double powerStart1 = 0;
    double powerStart2 = 0;
    double powerStep = 0;
    double powerStop = 0;
    std::int64_t spectrumStart = 0;
    std::int64_t spectrumStep = 0;
    std::int64_t spectrumStop = 0;
    std::int8_t rfKind = 0;
    std::int32_t rfSource = 0;
    double rfLevel1 = 0;
    double rfLevel2 = 0;
    double ifGain1 = 0;
    double ifGain2 = 0;
    std::uint32_t dCount = 0;  // points as swept (after the extended grid)
    std::uint32_t points = 0;  // points as the client set them
    bool singleSweep = false;
    std::int32_t averagingExponent = 3;
    bool manualRF = false;
    bool rfOn = true;
    std::vector<std::uint8_t> vPortMap;
    std::int32_t ifBandwidth = 0;
    std::int32_t noiseIfBandwidth = 0;
    std::complex<double> ifCorrection1{1.0, 0.0};
    std::complex<double> ifCorrection2{1.0, 0.0};
    bool ifAmplifiersOn = false;
    std::int16_t runMode = 0;
    bool gridEnable = false;
    std::int64_t gridMinimum = 10000000;
    std::int64_t gridMaximum = 20000000000LL;
    std::int32_t gridPoints = 501;
    std::uint32_t ownPointsInGrid = 0;
    std::uint32_t gridOffset = 0;
    bool conversionEnable = false;
    bool conversionFlag = false;
    std::int64_t conversionStart = 0;
    std::int64_t conversionStop = 0;
    std::int64_t conversionOffset = 0;
    double numerator = 1;
    double denominator = 1;
    std::int32_t f2Factor = 0;
    std::int32_t loFactor = 0;
    double powerOffset = 0;
    bool head1 = false;
    bool head2 = false;
    bool head3 = false;
    double chunkTimePerPoint = 0;  // seconds
    std::uint8_t freqSweepKind = fskFixed;
    std::uint8_t powerSweepKind = pskNone;
    std::uint8_t spectrumSweepKind = 0;
    bool noiseRequestedByRun = false;
};

// The extended grid (parameter 215), settable from the processing thread and the worker.
struct SExtendedGrid {
    bool enable = false;
    std::int64_t minimum = 10000000;
    std::int64_t maximum = 20000000000LL;
    std::int32_t points = 501;
};
