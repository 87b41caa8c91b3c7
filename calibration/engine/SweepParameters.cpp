/*
 * Copies a sweep description and reads frequencies from it. Assign copies every field and gives
 * the copy its own frequency parameter through SetFreqPrm. GetFreq and GetFreqBand give whole
 * hertz, either from the linear fields or from a P_FREQUENCY_LIST2 list. For a list sweep, that
 * parameter must be set before GetFreq reads it, or GetFreq falls back to nFreqStart. The free
 * functions map sweep kinds to and from text and give the step of a linear sweep.
 */
#include "SweepParameters.h"

#include <algorithm>
#include <cmath>

#include "CalAssert.h"

void CSweepParameters::Assign(const CSweepParameters& o)
{
    if (this == &o)
        return;
    SetFreqPrm(o.pPrmFreq.get());
    nSweepType = o.nSweepType;
    nFreqStart = o.nFreqStart;
    nFreqPoints = o.nFreqPoints;
    nFreqStep = o.nFreqStep;
    nFreqStop = o.nFreqStop;
    nFreqMin = o.nFreqMin;
    nFreqMax = o.nFreqMax;
    dPower = o.dPower;
    dPower2Offset = o.dPower2Offset;
    nPwrInt1 = o.nPwrInt1;
    nPwrInt2 = o.nPwrInt2;
    V1 = o.V1;
    V2 = o.V2;
    dImpedance1 = o.dImpedance1;
    dImpedance2 = o.dImpedance2;
    bExtRefGen = o.bExtRefGen;
    dNFFilter = o.dNFFilter;
    dIFFilter = o.dIFFilter;
    dDevValue8 = o.dDevValue8;
}

void CSweepParameters::SetFreqPrm(const CFrequencyParameter* param)
{
    pPrmFreq = param ? std::make_unique<CFrequencyParameter>(*param) : nullptr;
}

std::int64_t CSweepParameters::GetFreq(unsigned i) const
{
    if (nSweepType == SWEEP_FREQUENCY) {
        // The last point is nFreqStop itself, not start plus a rounded step. For example, 0 to 10
        // Hz in 4 points gives steps of 4, so the points are 0, 4, 8 and 10.
        if (i + 1 == nFreqPoints)
            return nFreqStop;
        return nFreqStart + std::int64_t(i) * nFreqStep;
    }
    if (nSweepType == SWEEP_FREQUENCY_LIST) {
        if (!CAL_ASSERT_TEXT(pPrmFreq && pPrmFreq->ParameterID() == P_FREQUENCY_LIST2,
                             "pPrmFreq->ParameterID() == P_FREQUENCY_LIST2", "CalLibrary", "CSweepParameters",
                             "GetFreq"))
            return nFreqStart;
        // The list holds the count at index 1 and the frequencies from index 2 on. Point i must be
        // below that count and also present in the stored values.
        if (!CAL_ASSERT_TEXT(i < pPrmFreq->Value(1) && i + 2 < pPrmFreq->ValuesCount(),
                             "index < pPrmFreq->Value(1)", "CalLibrary", "CSweepParameters", "GetFreq"))
            return nFreqStart;
        return std::int64_t(pPrmFreq->Value(i + 2));
    }
    return nFreqStart;
}

void CSweepParameters::GetFreqBand(double& lowest, double& highest) const
{
    lowest = double(nFreqStart);
    highest = double(nFreqStop);
    const CFrequencyParameter* list = pPrmFreq.get();
    if (nSweepType == SWEEP_FREQUENCY_LIST && list && list->ParameterID() == P_FREQUENCY_LIST2 &&
        list->ValuesCount() > 2) {
        const std::vector<double>& v = list->Values();
        // Only entries that are both within the point count and actually stored are scanned.
        const std::size_t n = std::min<std::size_t>(nFreqPoints, v.size() - 2);
        bool any = false;
        for (std::size_t i = 2; i < n + 2; ++i) {
            // If no entry is finite, the band stays nFreqStart to nFreqStop.
            if (!std::isfinite(v[i]))
                continue;
            const double f = std::trunc(v[i]);  // whole hertz, as GetFreq reads the points
            lowest = any ? std::min(lowest, f) : f;
            highest = any ? std::max(highest, f) : f;
            any = true;
        }
    }
    // A linear sweep whose start lies above its stop still gives lowest <= highest.
    if (lowest > highest)
        std::swap(lowest, highest);
}

std::string SweepTypeToString(std::uint8_t type)
{
    switch (type) {
    case SWEEP_FREQUENCY:
        return "FreqSweep";
    case SWEEP_POWER:
        return "PowerSweep";
    case SWEEP_POWER_LIST:
        return "PowerListSweep";
    case SWEEP_FREQUENCY_LIST:
        return "FrequencyListSweep";
    default:
        return std::string();
    }
}

std::uint8_t StringToSweepType(const std::string& text)
{
    // Only kinds 0 to 3 have names, so SWEEP_DEVICE_MODE and SWEEP_UNKNOWN are never matched.
    for (std::uint8_t t = SWEEP_FREQUENCY; t <= SWEEP_FREQUENCY_LIST; ++t)
        if (text == SweepTypeToString(t))
            return t;
    return SWEEP_UNKNOWN;
}

std::int64_t ComputeSweepStep(std::int64_t start, std::int64_t stop, unsigned points)
{
    if (points <= 2)
        return stop - start;
    // The step is rounded away from zero when point points-2 then stays short of stop, and cut
    // toward zero otherwise. For 0 to 5 in 5 points, x is 1.25 and 2 would reach 6 at point 3, so
    // the step is 1.
    const double x = double(stop - start) / double(points - 1);
    if (x >= 0) {
        const std::int64_t h = std::int64_t(x + 0.999999);
        if (start + h * std::int64_t(points - 2) < stop)
            return h;
    } else {
        const std::int64_t h = std::int64_t(x - 0.999999);
        if (start + h * std::int64_t(points - 2) > stop)
            return h;
    }
    return std::int64_t(x);
}
