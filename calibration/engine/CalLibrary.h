#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CalHelpers.h"
#include "ComplexOps.h"
#include "CalRecords.h"
#include "ComplexMatrix.h"

class CCalibrationMeasurement;
struct SCalibrationPoint;

// Free functions shared by the calibration methods. Frequencies are MHz unless said otherwise.
//
// One-port error model: a standard of actual reflection G measures as M = ed + er*G / (1 - es*G).

// Fits ed, er, es from the measured values of known standards (kit handles; a handle 0 enters the fit with
// G = M = 0). False when the fit is singular or a term is not finite.
bool SolveOnePortTerms(const std::vector<cplx>& values, const std::vector<int>& standards, cplx& ed, cplx& er,
                       cplx& es, double frequency);
// Linear least squares of M = x0*G + x1 + x2*G*M over n pairs; ed = x1, es = x2, er = x0 + x1*x2.
bool SolveOnePortLeastSquares(const cplx* M, const cplx* G, unsigned n, cplx& er, cplx& ed, cplx& es);
// SolveOnePortTerms's input at point i: the reflections and standards of the measurements of the list that
// hold the point (port >= 0: only those of that port).
void CollectReflections(const std::vector<CCalibrationMeasurement*>& list, unsigned i, std::vector<cplx>& values,
                        std::vector<int>& standards, int port = -1);
inline bool SolveOnePortLeastSquares(const std::vector<cplx>& M, const std::vector<cplx>& G, cplx& er, cplx& ed,
                                     cplx& es)
{
    return SolveOnePortLeastSquares(M.data(), G.data(), unsigned(std::min(M.size(), G.size())), er, ed, es);
}
cplx Cofactor3x3(const cplx m[3][3], int column, int row);

// Where fits over many points put their results, one value per point: ed, er, es and whether the fit's
// normal matrix was regular (a term may still not be finite).
struct SOnePortFits {
    double *edRe, *edIm, *erRe, *erIm, *esRe, *esIm;
    unsigned char* ok;
};
// SolveOnePortLeastSquares's fit by the normal equations (any number of rows; SolveOnePortLeastSquares itself
// takes it for all but three) for `points` points at once, with the same arithmetic per point and so the same
// bits: row r of point j is G = (gRe, gIm)[r * ld + j], M = (mRe, mIm)[r * ld + j]; results at [j].
void SolveOnePortNormalEquations(const double* gRe, const double* gIm, const double* mRe, const double* mIm,
                                 std::size_t ld, unsigned rows, unsigned points, const SOnePortFits& out);

// The kit's values of standards over a block of sweep points, for the solutions of long sweeps: each
// standard is evaluated once per point, through one call of the kit library per standard and block (the
// ports and thru directions of a calibration ask for the same standards).
class CStandardValues {
public:
    static constexpr unsigned kBlock = 256;  // points per block

    CStandardValues();
    CStandardValues(const CStandardValues&) = delete;
    CStandardValues& operator=(const CStandardValues&) = delete;

    // Forgets the last use (its error included); the storage stays.
    void Restart();
    // A new block of `count` (at most kBlock) points at the frequencies in MHz.
    void Begin(const double* fMHz, unsigned count);
    // Standard (a kit handle; 0 needs nothing) will be asked for at point j of the block.
    void Need(int standard, unsigned j)
    {
        if (!standard || j >= m_nCount)
            return;
        SSlot* slot = Find(standard);
        if (!slot)
            slot = NewSlot(standard);
        if (!slot->state[j]) {
            slot->state[j] = 1;
            ++slot->needed;
        }
    }
    // Asks the kit library for everything needed.
    void Evaluate();
    // The four values (S11, S21, S12, S22) of a standard at point j of the block: zeros for handle 0;
    // nullptr when the kit library gave no value there (its error is shown, once) or it was not needed.
    const cplx* Get(int standard, unsigned j);
    // Get without showing the error; ShowError shows it (once) as Get would have.
    const cplx* Value(int standard, unsigned j)
    {
        if (!standard)
            return kZero;
        const SSlot* slot = j < m_nCount ? Find(standard) : nullptr;
        return slot && slot->state[j] == 2 ? slot->values[j] : nullptr;
    }
    void ShowError();

private:
    struct SSlot {
        int standard = 0;
        unsigned needed = 0;           // points marked in this block
        unsigned char state[kBlock];   // 0 not needed, 1 needed, 2 evaluated
        cplx values[kBlock][4];
    };
    SSlot* Find(int standard)
    {
        // the slot found last first: a measurement asks for its standard point after point
        if (m_nLast < m_nActive && m_Standards[m_nLast] == standard)
            return m_Slots[m_nLast].get();
        return FindOther(standard);
    }
    SSlot* FindOther(int standard);
    SSlot* NewSlot(int standard);
    static constexpr cplx kZero[4] = {};

    std::vector<std::unique_ptr<SSlot>> m_Slots;
    std::vector<int> m_Standards;  // the slots' standards side by side, for the search
    unsigned m_nActive = 0;   // slots in use in this block
    unsigned m_nLast = 0;     // the slot found last
    unsigned m_nCount = 0;
    double m_fHz[kBlock];
    double m_fGather[kBlock];
    unsigned m_Index[kBlock];
    cplx m_Gather[kBlock][4];
    int m_nError = 0;         // the kit library's first error
    bool m_bReported = false;
};

// One-port fits at every point of a block (at most CStandardValues::kBlock points), for the solutions of long
// sweeps: the rows are set point by point, and the fits run over the block at once where every point has the
// same number of rows (else point by point); each point's result is that of SolveOnePortLeastSquares.
class COnePortBlockFit {
public:
    static constexpr unsigned kBlock = CStandardValues::kBlock;

    // A new block of `points` points of at most maxRows rows each (the storage is kept).
    void Begin(unsigned points, unsigned maxRows);
    // Row r of point j: actual G, measured M.
    void SetRow(unsigned j, unsigned r, const cplx& G, const cplx& M)
    {
        double* row = m_Rows.data() + std::size_t(r) * 4 * kBlock + j;
        row[0] = G.real();
        row[kBlock] = G.imag();
        row[2 * kBlock] = M.real();
        row[3 * kBlock] = M.imag();
    }
    // Point j is fitted over its first `rows` rows (0: not fitted, it fails).
    void SetRowCount(unsigned j, unsigned rows) { m_Count[j] = rows; }
    void Solve();
    // Whether the fit at point j succeeded with finite terms, and its terms.
    bool Ok(unsigned j) const { return m_Ok[j] != 0; }
    cplx Ed(unsigned j) const { return {m_Terms[0][j], m_Terms[1][j]}; }
    cplx Er(unsigned j) const { return {m_Terms[2][j], m_Terms[3][j]}; }
    cplx Es(unsigned j) const { return {m_Terms[4][j], m_Terms[5][j]}; }
    // ed, er, es: real and imaginary parts, kBlock values each
    const double* Terms(unsigned c) const { return m_Terms[c]; }

private:
    unsigned m_nPoints = 0;
    unsigned m_nMaxRows = 0;
    std::vector<double> m_Rows;  // row r: G re, G im, M re, M im, kBlock values each
    std::vector<cplx> m_M, m_G;  // one point's rows
    unsigned m_Count[kBlock];
    double m_Terms[6][kBlock];   // ed, er, es: real and imaginary parts
    unsigned char m_Ok[kBlock];
};

// The one-port fit (as SolveOnePortTerms does it) at point j of the kit's block from the committed points of
// `count` measured standards; a standard 0 enters as M = G = 0. M and G are scratch room for count values.
// False when the kit gave no value for one of the standards, the fit is singular or a term is not finite.
bool SolveOnePortPoint(CStandardValues& kit, unsigned j, const SCalibrationPoint* const* points, unsigned count,
                       cplx* M, cplx* G, cplx& ed, cplx& er, cplx& es);

// The standard's 2x2 S-matrix at the frequency (reversed: turned round). False for handle 0.
bool GetStandardSMatrix(int standard, CComplexMatrix* s, double frequency, bool reversed);
// alpha*l + j*beta*l of the standard's offset line at a frequency in Hz, as the kit models the line (a
// waveguide's dispersion included). The kit library's result; on an error gammaL is NaN.
int GetOffsetPropagation(int standard, double frequencyHz, cplx& gammaL);

// The parts of a thru's S-matrix that the terms of direction b (0: port 1 drives) take: the driven port's
// reflection Sbb, the other port's Soo, the transmission from the driven port Stb and the determinant D.
struct SThruParts {
    cplx Sbb, Soo, Stb, D;
};
SThruParts ThruParts(const CComplexMatrix& S, int b);
// The same from the kit's values of a thru (S11, S21, S12, S22; reversed: the thru turned round).
inline SThruParts ThruParts(const cplx* v, bool reversed, int b)
{
    // m[r][c] as the kit's values fill a matrix in column order (S11, S21, S12, S22)
    const cplx m00 = v[reversed ? 3 : 0], m10 = v[reversed ? 2 : 1], m01 = v[reversed ? 1 : 2], m11 = v[reversed ? 0 : 3];
    const cplx D = calc::Mul(m00, m11) - calc::Mul(m10, m01);  // as Determinant2x2
    return b ? SThruParts{m11, m00, m01, D} : SThruParts{m00, m11, m10, D};
}

// The load match el of direction b's terms as numerator / denominator, and the transmission tracking's numerator
// (its denominator is Stb): the one form of both, for a point and for many points at once.
inline void LoadMatchQuotient(const cplx& M, const SThruParts& t, const cplx& ed, const cplx& er, const cplx& es,
                              cplx& num, cplx& den)
{
    const cplx s = M - ed, ses = calc::Mul(s, es);
    num = s - calc::Mul(ses, t.Sbb) - calc::Mul(er, t.Sbb);
    den = calc::Mul(s, t.Soo) - calc::Mul(ses, t.D) - calc::Mul(er, t.D);
}
inline cplx TrackingNumerator(const cplx& M21, const cplx& ex, const SThruParts& t, const cplx& es, const cplx& el)
{
    // (M21 - ex) (1 - es Sbb - el Soo + es el D)
    const cplx esSbb = calc::Mul(es, t.Sbb);
    const cplx f = cplx(1.0 - esSbb.real(), -esSbb.imag()) - calc::Mul(el, t.Soo) + calc::Mul(calc::Mul(es, el), t.D);
    return calc::Mul(M21 - ex, f);
}

// Two-port terms of direction b (0: port 1 drives) from a thru of S-matrix S (or of its parts).
bool ComputeLoadMatch(const cplx& M, const SThruParts& t, const cplx& ed, const cplx& er, const cplx& es, cplx& el);
bool ComputeTransmissionTerms(const cplx& exIn, const cplx& M21, const cplx& M, const SThruParts& t, const cplx& ed,
                              const cplx& er, const cplx& es, cplx& ex, cplx& et, cplx& el);
bool ComputeLoadMatch(const cplx& M, const CComplexMatrix& S, const cplx& ed, const cplx& er, const cplx& es,
                      cplx& el, int b);
bool ComputeTransmissionTerms(const cplx& exIn, const cplx& M21, const cplx& M, const CComplexMatrix& S,
                              const cplx& ed, const cplx& er, const cplx& es, cplx& ex, cplx& et, cplx& el, int b);
bool ComputeTransmissionTermsNoIsolation(const cplx& M21, const cplx& M, const CComplexMatrix& S, const cplx& ed,
                                         const cplx& er, const cplx& es, cplx& el, cplx& et, int b);

// ComputeTransmissionTerms at every point of a block (at most CStandardValues::kBlock points), worked out over the
// block at once with the same arithmetic per point: the thru's readings and parts set point by point, the
// one-port terms taken from the block's fits.
class CThruTermsBlock {
public:
    static constexpr unsigned kBlock = CStandardValues::kBlock;

    // Point j: the isolation ex, the thru's transmission M21 and reflection M, its parts t.
    void Set(unsigned j, const cplx& ex, const cplx& M21, const cplx& M, const SThruParts& t);
    // Works out points [0, n) with the terms of `fit`.
    void Solve(unsigned n, const COnePortBlockFit& fit);
    // Whether el, ex and et are finite at point j (ComputeTransmissionTerms's result), and el, et.
    bool Ok(unsigned j) const { return m_Ok[j] != 0; }
    cplx El(unsigned j) const { return {m_Out[0][j], m_Out[1][j]}; }
    cplx Et(unsigned j) const { return {m_Out[2][j], m_Out[3][j]}; }

    // The inputs' rows: real and imaginary parts of ex, M21, M, Sbb, Soo, Stb, D.
    enum { kExR, kExI, kM21R, kM21I, kMR, kMI, kSbbR, kSbbI, kSooR, kSooI, kStbR, kStbI, kDR, kDI, kInputs };

private:
    double m_In[kInputs][kBlock];
    double m_Out[4][kBlock];  // el, et: real and imaginary parts
    unsigned char m_Ok[kBlock];
};
// CThruTermsBlock::Solve's arithmetic: in[row][j] (rows as CThruTermsBlock's), fit[6][j] ed, er, es (real and
// imaginary parts), out[4][j] el, et.
void ComputeTransmissionTermsMany(unsigned n, const double* const* in, const double* const* fit, double* const* out,
                                  unsigned char* ok);

double WrapPhaseDeg(double phase);  // into [-180, 180]
double WrapPhaseRad(double phase);  // into [-pi, pi]
void FitPhaseLine(const double* phases, unsigned n, double& centre, double& slope);
void FitHalfPhase(const double* phases, unsigned n, double x0, double& centre, double& slope);

// The square roots of transmission products (a thru's, an adapter's, a mixer's S21*S12) over a grid of
// frequencies in MHz, in any order and with repeats, with the sign decided by the data or not at all.
// The half-phase is unwrapped along the sorted grid. A step that moves the product's phase by more than
// kRootStepLimitDeg is too close to the other reading, and so is a step over which a network of maxDelayNs
// (kRootMaxDelayNs, about a metre of cable, for a thru or an adapter; kMixerMaxDelayNs for a calibration mixer)
// could turn the half-phase by half a turn more: both are refused (on an even grid no data tells a longer
// network whose sign alternates from point to point). The unwrapped half-phase, as a line in frequency,
// extrapolated to 0 Hz gives the sign: it must lie near 0 or 180 degrees, by kRootAnchorLimitDeg together with
// its doubt (the largest error of the extrapolation when each point may be off the line by its largest
// residual, and by kRootRippleDeg at least); otherwise it is refused. A passive network (passive) delays: a
// half-phase that rises over the band by more than kRootRiseDeg means steps too large for its delay. Points
// whose value is not finite or 0 take no part and get the principal root.
constexpr double kRootStepLimitDeg = 90;
constexpr double kRootMaxDelayNs = 5;
constexpr double kMixerMaxDelayNs = 2;  // a compact converter, never a cable
constexpr double kRootAnchorLimitDeg = 60;
constexpr double kRootRippleDeg = 2;
constexpr double kRootRiseDeg = 20;
enum ERootSigns : int {
    ROOTS_CHOSEN = 0,
    ROOTS_NO_STEP,         // fewer than two different frequencies
    ROOTS_STEP_TOO_LARGE,  // from, to: the step
    ROOTS_PHASE_RISES,     // from, to: the grid's lowest and highest frequency
    ROOTS_FAR_FROM_ZERO,   // from, to: the grid's lowest and highest frequency
};
struct SRootSigns {
    ERootSigns result = ROOTS_CHOSEN;
    double from = 0, to = 0;       // MHz
    double anchor = 0, doubt = 0;  // degrees: the extrapolated half-phase off its nearer root, and its doubt
    // ROOTS_STEP_TOO_LARGE: the delay bound the step was judged by (ns) and the largest step (MHz) that the
    // phase's course over the refused step would allow (a hint: a network longer than it looked needs less).
    double maxDelayNs = 0, largestStep = 0;
};
// Room for ChooseRootSigns, kept by the caller so that a repeated solution allocates nothing.
struct SRootScratch {
    std::vector<unsigned> order;
    std::vector<double> theta;
};
SRootSigns ChooseRootSigns(const cplx* values, const double* f, unsigned n, bool passive, double maxDelayNs,
                           cplx* roots, SRootScratch& scratch);
// Why the signs were not chosen, after `what` (the method's own "... невозможна: "), naming what the user can
// change; empty for ROOTS_CHOSEN.
std::string RootSignsNote(const SRootSigns& r, const std::string& what);

// A standard's record with its range as far as it is known: a standard given by a table has values only over
// the table's frequencies (beyond them the library holds the end values), so its range ends there too,
// whatever range the record states. The library's result (negative = error).
int GetStandardRecord(int standard, StandardRecord& rec);

// Named text of a kit-library object (errors shown through CheckKitResult).
std::string GetKitParameter(int handle, const char* key);

// Standards of one class of a kit calibration for a port: kind 0 any one-port, 4 a thru, other kinds the
// exact standard type; matchIndex 0 the first match, 1 the second. 0 with the standards in `standards`;
// -1 nothing suitable; -2 suitable connectors but not the frequency range.
// A walk through a class's thrus for match 0, 1, 2 ... in turn: each call goes on from where the one before
// left off instead of from the class's first standard, so that walking a class is linear in its size. Only a
// thru walk (kind 4) is kept; a walk made for another class, port or mode starts afresh.
struct SClassWalk {
    int hClass = 0, port = -1, mode = -1;
    int next = 0;            // the standard after the last match
    int matches = 0;         // matches before `next`
    bool outOfBand = false;  // a thru of the right connectors outside the sweep's band before `next`
};
int SelectClassStandards(int hClass, int portIndex, int kind, const SCalParams* params,
                         std::vector<int>& standards, int* reversed, int matchIndex, SClassWalk* walk = nullptr);
// The same, giving the standards; a result other than 0 is kept in lastError (the last such one counts).
std::vector<int> SelectStandards(int hClass, int portIndex, int kind, const SCalParams* params, int& lastError,
                                 int* reversed = nullptr, int matchIndex = 0);

class CFrequencyParameter;

// While one lives, the band of a sweep that SelectClassStandards reads, and its points in rising frequency, are
// worked out once on this thread and kept, instead of once per class: a frequency list's band is a walk over its
// points, the order a sort of them, and a calibration's setup looks at every class of the kit. Both are worked
// out again when the sweep's kind, ends, step, points or list change; the values of a list must not be changed
// in place meanwhile. Scopes may nest.
class CSweepBandOnce {
public:
    CSweepBandOnce();
    ~CSweepBandOnce();
    CSweepBandOnce(const CSweepBandOnce&) = delete;
    CSweepBandOnce& operator=(const CSweepBandOnce&) = delete;

    struct SKept {
        const CSweepParameters* sweep = nullptr;
        const CFrequencyParameter* list = nullptr;
        unsigned values = 0;
        int type = -1;
        std::int64_t start = 0, stop = 0, step = 0;
        unsigned points = 0;
        double lowest = 0, highest = 0;
    };
    // The first `points` points of a sweep sorted by frequency (equal ones in their order): the point index
    // and the frequency of each place.
    struct SSorted {
        std::vector<unsigned> order;
        std::vector<double> freq;
        bool inOrder = true;  // each point at its own place: the sweep's frequencies rise
        // The least point index among the places [lo, hi), lo < hi.
        unsigned FirstPoint(std::size_t lo, std::size_t hi) const;

    private:
        mutable std::once_flag m_leastOnce;
        mutable std::vector<std::vector<unsigned>> m_least;
    };
    // The band (CSweepParameters::GetFreqBand) and the sorted points, kept by the innermost scope of this
    // thread, if any.
    static void Band(const CSweepParameters& sweep, double& lowest, double& highest);
    static std::shared_ptr<const SSorted> Sorted(const CSweepParameters& sweep, unsigned points);

private:
    SKept m_kept;
    SKept m_sortedFor;
    std::shared_ptr<const SSorted> m_sorted;
    CSweepBandOnce* m_outer;
};

// The number of classes of a kit calibration of the family ("SOLT", "Response", "TRL"); 0 when it has none or
// is of another family.
int GetFamilyClassCount(int kitCalibration, const char* family);
// fn(cls, type) for the classes 0 .. classCount-1 of a kit calibration in order, while fn returns true; a class
// that the kit library cannot give is reported and passed over.
template <class F>
void ForEachKitClass(int kitCalibration, int classCount, F&& fn)
{
    for (int k = 0; k < classCount; ++k) {
        EbkHandle cls = 0;
        if (CheckKitResult(EbkGetClass(kitCalibration, k, &cls)))
            continue;
        if (!fn(cls, GetKitParameter(cls, "type")))
            break;
    }
}

std::string GetKeywordText(const char* key);  // "0" when unknown
std::string GetStandardTypeText(int type);    // "0" when unknown
bool IsSameConnector(const SEConnector& a, const SEConnector& b);
// Opens a kit file; 0 when it cannot be opened, has no standards or (requireECal) has a standard without an
// ECal code.
int LoadKitFile(const char* path, bool requireECal);

// The connector record and texts of connector `index` of a kit as an SEConnector; false when missing.
bool GetKitConnector(int hKit, int index, SEConnector& out);
