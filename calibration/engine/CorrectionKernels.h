#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

// The correction kernels of the one-port and twelve-term methods and the placing of data rows on the grid
// of the error terms.
//
// Rows are corrected in blocks. A block is either consecutive (row r lies between the grid points base + r
// and base + r + 1, as when a sweep is corrected with the calibration made on it, on or between its points)
// or given point by point (i1, i2 and the weight w of i1 of every row). A term at a row is always
// term[i1] * w + term[i2] * (1 - w) (WeightedTerm), so that both forms of a block give the same bits.
//
// The kernels are built without contraction of a product and a sum into one rounding, and once per vector
// width (AVX-512, AVX2, the baseline) with the version chosen at run time; IEEE arithmetic then gives every
// version, and the portable scalar loops below, identical results.

// Error terms over the grid: real and imaginary parts of each term (every array one value per grid point).
// plain: every value of both arrays is finite and none is -0 (PlainTermValues). On a grid point the
// interpolated term[i] * 1 + term[i + 1] * 0 is then term[i] itself, and a kernel may read it directly.
struct STermArrays {
    const double* re;
    const double* im;
    bool plain = false;
    // every value finite: otherwise the kernels take a point of weight 0 out of a row's term (WeightedTerm)
    bool finite = true;
};

// Whether n values are all finite and none is -0.
bool PlainTermValues(const double* v, std::size_t n);
// Whether n values are all finite.
bool FiniteTermValues(const double* v, std::size_t n);

struct SRowBlock {
    static constexpr std::size_t kMax = 256;
    std::size_t rows = 0;
    bool consecutive = false;
    std::size_t base = 0;  // consecutive: grid index of the first row's lower point
    bool onGrid = false;   // consecutive and every row exactly at its lower point (weight 1)
    // point by point (used when not consecutive)
    std::uint32_t i1[kMax];
    std::uint32_t i2[kMax];
    double w[kMax];
};

// A term value x times its weight w in an interpolation. A point of weight 0 adds nothing even when its term
// is not finite, so that a failed point's terms touch only its own rows; for a finite x the bits of x * w.
inline double WeightedTerm(double x, double w)
{
    return ((w == 0.0) & !(std::fabs(x) <= 1.7976931348623157e308) ? 0.0 : x) * w;
}

// Whether an interpolation weight marks the row as interpolated: the weight rounded to 12 decimals is none of
// 0, 0.5 and 1 (the test of round(w * 1e12) / 1e12 without the rounding call). A row half-way between two
// points, as a sweep of 2N - 1 points over a calibration of N points has, is not marked.
inline bool WeightInterpolates(double w)
{
    const double y = w * 1e12;
    return !((y > -0.5) & (y < 0.5)) & !((y >= 499999999999.5) & (y < 500000000000.5)) &
           !((y >= 999999999999.5) & (y < 1000000000000.5));
}

// The kernels to run: vectorised (the default) or the portable scalar loops (for tests that compare them).
void SetPortableCorrectionKernels(bool portable);
bool PortableCorrectionKernels();

// One-port reflection at columns re, im of the block's rows (f the rows' frequencies, MHz): G = x / (er +
// es * x) with x = M - ed. t: ed, er, es. A value that is not finite becomes 0; the result is the number of rows
// where that happened. interpolated becomes true when a consecutive block holds a row between grid points (a block given
// point by point was marked when its weights were found).
std::size_t CorrectOnePortBlock(const SRowBlock& b, const double* grid, const double* f, double* re, double* im,
                         const STermArrays t[3], bool& interpolated);

// Twelve-term correction of the block's rows in place. cols: S11 re, im, S21 re, im, S22 re, im, S12 re, im
// (measured in, corrected out). t[p]: ed, er, es, ex, et, el of driving port p (a correction without load
// match passes zeros for el). Results as CorrectOnePortBlock.
std::size_t CorrectTwelveTermBlock(const SRowBlock& b, const double* grid, const double* f, double* const cols[8],
                            const STermArrays t[2][6], bool& interpolated);

// Whether the block's rows all lie in [grid[base + r], grid[base + r + 1]) of a strictly rising grid (grid
// index base + count must exist): 0 not, 1 they do, 2 they do and each lies exactly at grid[base + r].
int RowsFollowGrid(const double* grid, std::size_t base, const double* f, std::size_t count);
