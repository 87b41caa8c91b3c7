/*
 * Turns one run answer of the device into a CDoubleMatrix for one chunk of the sweep. RunPosition
 * gives column 0, the position of each client point, from the sweep mode and the shared
 * SRunContext. RequiredRunBodyBytes tells the caller how long the body must be before
 * BuildRunMatrix reads it. BuildRunMatrix then appends value columns whose layout depends on the
 * model: three scaled columns for VX3, a value and a decibel column for the VX7 noise step, real
 * and imaginary pairs of four receiver values for the other VX7 steps, and three empty columns
 * otherwise.
 */
#include "RunAnswer.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>

#include <Assert.h>
#include <Catalogue.h>
#include <DevCommand.h>
#include <Packets.h>

#include "SweepMath.h"

namespace sweeprig {

namespace {

// True for the two sweep modes whose frequencies come from the frequency list rather than from
// start and step.
bool IsListMode(int mode)
{
    return mode == smList || mode == smListPowerList;
}

// Reads one 32-bit word at `at`, reports its lowest bit in `marked`, and decodes the word with
// that bit cleared, so the flag bit is not part of the decoded value.
double ReadWordFloat(const std::uint8_t* at, bool& marked)
{
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    marked = (word & 1u) != 0;
    word &= ~1u;
    return ReadOltFloatValue(&word, 0, 0, 1, 3);
}

}  // namespace

// Frequencies are in hertz, except on VX7, where the factor 1e-6 turns them into megahertz; power
// modes give the power as set, and spectrum mode scales by 1e-9. Example: VX3 linear sweep, start
// 1e6, step 1e5, dCount 11: p 3 gives 1.3e6 and p 10 gives the stop.
double RunPosition(const SRunContext& ctx, std::uint32_t p)
{
    const SSweepParameters& s = *ctx.parameters;
    const bool vx7 = ctx.model == dmVX7;
    const double hzUnit = vx7 ? 1e-6 : 1.0;
    switch (ctx.sweepMode) {
    case smLinear:
    case smLinearPowerList:
    case smList:
    case smListPowerList:
        // A VX7 with head1 or an active conversion shows the second frequency of the converted
        // measurement instead of the swept one.
        if (vx7 && (s.head1 || (s.conversionFlag && s.conversionEnable)))
            return GetF2Freq(s, *ctx.frequencyList, ctx.sweepMode, p) * 1e-6;
        if (IsListMode(ctx.sweepMode)) {
            // List sweeps skip the extended grid's points below the start, so client point p is
            // list entry p + gridOffset; a point past the end repeats the last entry, and an empty
            // list gives NaN.
            const std::size_t i = std::size_t(p) + s.gridOffset;
            const auto& list = *ctx.frequencyList;
            if (list.empty()) return std::numeric_limits<double>::quiet_NaN();
            return (i < list.size() ? list[i] : list.back()) * hzUnit;
        }
        return double(LinearFrequency(s, p)) * hzUnit;
    case smPower:
        // The last point is the stop value exactly, so start + p*step cannot miss it.
        if (s.dCount > 0 && p == s.dCount - 1) return s.powerStop;
        return s.powerStart1 + double(p) * s.powerStep;
    case smPowerListFixed: {
        const auto* list = ctx.powerList1;
        // Without a list, every point shows port 1's start power.
        if (!list || list->empty()) return s.powerStart1;
        return p < list->size() ? (*list)[p] : list->back();
    }
    case smSpectrum:
        if (s.dCount > 0 && p == s.dCount - 1) return double(s.spectrumStop) * 1e-9;
        return double(s.spectrumStart + std::int64_t(p) * s.spectrumStep) * 1e-9;
    // Modes without a position, such as smNothing, number the points.
    default: return double(p);
    }
}

std::int64_t RequiredRunBodyBytes(const CDevCommand& answer, EDeviceModel model, int stepKind, unsigned skip,
                                  unsigned count)
{
    const std::int64_t points = std::int64_t(skip) + count;
    if (count == 0) return 0;
    switch (model) {
    case dmVX3: return points * 3 * std::int64_t(answer.ElementSize());
    case dmVX7:
        if (stepKind == 3) return points * std::int64_t(answer.ElementSize());
        return points * kVX7PointBytes;
    default: return 0;
    }
}

// The matrix stays in a unique_ptr until the end, so an early null return on `stop` frees every
// column built so far.
CDoubleMatrix* BuildRunMatrix(const CDevCommand& answer, const SRunContext& ctx, unsigned first, unsigned count,
                              unsigned total, unsigned skip, int stepKind, const std::function<bool()>& stop,
                              const std::function<void(const std::string&)>& log)
{
    const SSweepParameters& s = *ctx.parameters;
    const bool vx7 = ctx.model == dmVX7;
    const bool noise = vx7 && stepKind == 3;
    const int n = static_cast<int>(count);
    auto matrix = std::make_unique<CDoubleMatrix>();
    // Each part holds n values placed at offset `first` within a vector of `total`, so the chunks
    // of one sweep line up by client point.
    auto newPart = [&] { return new CDoubleVectorPart(n, static_cast<int>(total), static_cast<int>(first)); };
    auto append = [&](CDoubleVectorPart* part) {
        SV_ASSERT(part->FullSize() != 0, "TSweeprig", "ParseRunCommand");
        // A non-zero result of InsertColumn deletes the part here.
        if (matrix->InsertColumn(part, -1) != 0) delete part;
    };

    // Column 0: positions.
    {
        CDoubleVectorPart* pos = newPart();
        double* out = pos->Data();
        for (int j = 0; j < n; ++j) out[j] = RunPosition(ctx, first + static_cast<std::uint32_t>(j));
        append(pos);
    }

    if (ctx.model == dmVX3) {
        // In P_MODE 2 every VX3 value is multiplied by kPMode2Scale; any other P_MODE keeps the
        // reading.
        const double scale = ctx.pModeValue == 2 ? kPMode2Scale : 1.0;
        for (int c = 1; c <= 3; ++c) {
            if (stop && stop()) return nullptr;
            CDoubleVectorPart* col = newPart();
            double* out = col->Data();
            for (int j = 0; j < n; ++j)
                out[j] = answer.ReadComplexValue(0, (j + static_cast<int>(skip)) * 3 + (c - 1), true, 0, 0) * scale;
            append(col);
        }
    } else if (noise) {
        if (stop && stop()) return nullptr;
        CDoubleVectorPart* value = newPart();
        CDoubleVectorPart* converted = newPart();
        const int es = answer.ElementSize();
        for (int j = 0; j < n; ++j) {
            // Each noise element starts with an 8-byte mantissa, followed by a 4-byte exponent in
            // tenths. For example, a raw exponent of 25 gives mantissa * 10^2.5.
            const int at = (j + static_cast<int>(skip)) * es;
            const double mantissa = answer.ReadComplexValue(at, 0, false, 8, 0);
            const double exponent = answer.ReadComplexValue(at + 8, 0, true, 4, 2) * 0.1;
            // An exponent above 300 is made infinity before pow, so it counts as the overflow
            // handled below.
            double v = exponent > 300 ? std::numeric_limits<double>::infinity() : mantissa * std::pow(10.0, exponent);
            if (!std::isfinite(v)) {
                // Beyond 1e300, a mantissa that overflows below it, or an exponent that is no number.
                v = std::numeric_limits<double>::infinity();
                if (log) log(TrSarvena("Прибор вернул некорректное (>10e300) значение."));
            } else if (v == 0 && log) {
                // No noise power at all has no level in dB: the device's reading is damaged.
                log(TrSarvena("Прибор вернул некорректное значение."));
            }
            value->Data()[j] = v;
            // The second column holds the same value in decibels, 10*log10(v).
            converted->Data()[j] = PlainConvert(302, v, 0);
        }
        append(value);
        append(converted);
    } else if (vx7) {
        const std::uint8_t* body = answer.Body();
        // Indexed by column: only columns 2 and 4 carry IF gains.
        const double gain[5] = {0, 0, s.ifGain1, 0, s.ifGain2};
        // A reading that is no finite number (a damaged word) is reported once per answer, as the noise
        // value's overflow is, and not handed on silently.
        bool reported = false;
        for (int c = 1; c <= 4; ++c) {
            if (stop && stop()) return nullptr;
            CDoubleVectorPart* re = newPart();
            CDoubleVectorPart* im = newPart();
            const bool amplified = c == 2 || c == 4;
            // A gain in dB becomes the amplitude factor 10^(gain/20); for example, 20 dB
            // multiplies by 10. A zero gain keeps the factor at 1.
            const double g = amplified && gain[c] != 0 ? std::pow(10.0, gain[c] * 0.05) : 1.0;
            const std::complex<double> corr = c == 2 ? s.ifCorrection1 : s.ifCorrection2;
            for (int j = 0; j < n; ++j) {
                // Each point is 32 bytes holding four 8-byte complex values; column c starts
                // (c-1)*8 bytes into the point.
                const std::uint8_t* at = body + std::size_t(j + skip) * kVX7PointBytes + std::size_t(c - 1) * 8;
                bool unused, marked;
                std::complex<double> v(ReadWordFloat(at, unused), ReadWordFloat(at + 4, marked));
                v *= g;
                // The IF correction applies only when the imaginary word's flag bit is set, the
                // column is amplified and the amplifiers are on. Column 2 takes ifCorrection1 and
                // column 4 takes ifCorrection2.
                if (marked && amplified && s.ifAmplifiersOn) v *= corr;
                if (!reported && !(std::isfinite(v.real()) && std::isfinite(v.imag()))) {
                    reported = true;
                    if (log) log(TrSarvena("Прибор вернул некорректное значение."));
                }
                re->Data()[j] = v.real();
                im->Data()[j] = v.imag();
            }
            append(re);
            append(im);
        }
    } else {
        // The generator measures nothing: its columns keep their size for the clients' layout.
        for (int c = 1; c <= 3; ++c) append(newPart());
    }
    // The caller receives the matrix and owns it from here on.
    return matrix.release();
}

}  // namespace sweeprig
