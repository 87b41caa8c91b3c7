#pragma once
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "CalRecords.h"
#include "CalibrationMeasurement.h"
#include "ComplexMatrix.h"
#include "CorrectionKernels.h"
#include "DataMatrix.h"
#include "RepeatedMessages.h"
#include "SweepParameters.h"

class CStandardValues;
class COnePortBlockFit;
class CThruTermsBlock;

// Correction mask bits: the measured quantities that a calibration corrects.
enum : std::uint16_t {
    CORR_S11 = 1,
    CORR_S21 = 2,
    CORR_S22 = 4,
    CORR_S12 = 8,
    CORR_SOURCE1 = 16,
    CORR_SOURCE2 = 32,
    CORR_RECEIVER0 = 64,  // << n for receiver n (A1, B1, A2, B2)
    CORR_NOISE = 1024,
};
// The four S-parameter bits together: a full two-port correction.
constexpr std::uint16_t CORR_TWO_PORT = CORR_S11 | CORR_S21 | CORR_S22 | CORR_S12;
// The power bits: both sources and the four receivers.
constexpr std::uint16_t CORR_POWER = CORR_SOURCE1 | CORR_SOURCE2 | (CORR_RECEIVER0 << 0) | (CORR_RECEIVER0 << 1) |
                                     (CORR_RECEIVER0 << 2) | (CORR_RECEIVER0 << 3);
static_assert(CORR_POWER == 0x03F0);

// Port code of a data matrix.
enum EDataKind : int {
    DATA_PORT1 = 0,
    DATA_PORT2 = 1,
    DATA_BOTH_PORTS = 2,
};

// The calibration path's data matrix: a row per frequency point; column 0 the frequency (MHz), then a block
// of DATA_PARAM_CNT columns per driving port p (columns 6p+1 to 6p+6), each quantity real then imaginary:
//
//   column   0 | 1   2 | 3   4 | 5   6 | 7   8 | 9  10 | 11 12 | 13 14 | 15 16 | 17 18
//   holds    f |  S11  |  S21  | ref 1 |  S22  |  S12  | ref 2 | refl. | trans.| ref 3
//              |   port 1 drives       |   port 2 drives       |   third stream
//
// A block holds the reflection, the transmission and the reference ratio measured with its port driving.
// The calibrations read up to S22, the network corrections and the impedance conversion all four
// S-parameters; the reference columns are taken out before the matrix leaves the plug-in.
constexpr unsigned DATA_PARAM_CNT = 6;
// Offsets inside a port block.
constexpr int DATA_BLOCK_REFLECTION = 0;
constexpr int DATA_BLOCK_TRANSMISSION = 2;
constexpr int DATA_BLOCK_REFERENCE = 4;
// The first column of port p's block (0-based port).
constexpr int DataBlockColumn(int port)
{
    return 1 + int(DATA_PARAM_CNT) * port;
}
// The real parts of the S-parameters (the imaginary part follows each).
constexpr int DATA_COL_S11 = DataBlockColumn(0) + DATA_BLOCK_REFLECTION;
constexpr int DATA_COL_S21 = DataBlockColumn(0) + DATA_BLOCK_TRANSMISSION;
constexpr int DATA_COL_S22 = DataBlockColumn(1) + DATA_BLOCK_REFLECTION;
constexpr int DATA_COL_S12 = DataBlockColumn(1) + DATA_BLOCK_TRANSMISSION;
// Column counts: through S22 (what the calibrations read), through S12 (all four S-parameters), and the
// assembled matrix of three port blocks.
constexpr int DATA_COLS_CALIBRATIONS = DATA_COL_S22 + 2;
constexpr int DATA_COLS_S_PARAMETERS = DATA_COL_S12 + 2;
constexpr int DATA_COLS_ASSEMBLED = DataBlockColumn(3);
static_assert(DATA_COLS_CALIBRATIONS == 9 && DATA_COLS_S_PARAMETERS == 11 && DATA_COLS_ASSEMBLED == 19);
// Port of an error term that belongs to no port.
constexpr unsigned NO_PORT = 0xffff;

// One error term over the calibration's frequency grid.
class CErrorFactor {
public:
    std::string name;
    int port = 0;  // 0-based; NO_PORT = not tied to a port
    std::vector<double> re;
    std::vector<double> im;  // empty for a real-valued term
    const std::vector<double>* frequencies = nullptr;
    bool complex = true;

    std::size_t Size() const { return re.size(); }
    std::complex<double> Value(std::size_t i) const
    {
        if (i >= re.size())
            return {};
        return {re[i], i < im.size() ? im[i] : 0.0};
    }

private:
    friend class CCustomCalibration;
    // Values of an Apply in progress; they replace re and im only when the Apply succeeds.
    std::vector<double> pendingRe;
    std::vector<double> pendingIm;
    // Whether re and im are plain (STermArrays), found at the first correction after the calibration changed
    // its terms (an Apply, a reading, a resize, CompleteCalibration) and kept while they stay where they are.
    // -1: not known.
    int plainState = -1;
    bool finiteState = true;  // every value of re and im finite; known with plainState
    const double* plainRe = nullptr;
    const double* plainIm = nullptr;
    std::size_t plainSize = 0;
};

// Gives error terms of other calibrations (the plug-in implements it over its calibration list).
class IErrorFactorsStore {
public:
    virtual CErrorFactor* GetErrorFactor(const char* name, unsigned port) = 0;

protected:
    ~IErrorFactorsStore() = default;
};

// One wizard step.
struct CCalibrationStep {
    std::uint8_t kind = 0;  // 0: the user connects something first; else the step runs by itself
    CCalibrationMeasurement* Measurement[5] = {};
    std::string text;
    std::string hint;
};

// Results of Apply, SetCalibration and SetParams (returned as int: every method and every fake overrides
// the int form).
enum EApplyResult : int {
    APPLY_OK = 0,
    APPLY_FAILED = -1,         // an unusable kit calibration or a failed fit; the wizard offers to apply anyway
    APPLY_MISSING_POINT = -2,  // a frequency point without its measured standards (or out of the kit's range)
    APPLY_NO_CONTRAST = -3,    // noise figure: no band where the noise source's states differ enough; the
                               // data cannot be used at all
    APPLY_REFUSED = -4,        // the measurements give no result that can be stored (GetApplyNote says why);
                               // nothing is offered
};

// Base of every calibration method. Results: EApplyResult.
class CCustomCalibration : public IErrorFactorsStore {
public:
    explicit CCustomCalibration(const char* name);
    CCustomCalibration(const CCustomCalibration&) = delete;
    CCustomCalibration& operator=(const CCustomCalibration&) = delete;

    CErrorFactor* GetErrorFactor(const char* name, unsigned port) override;
    virtual ~CCustomCalibration();
    // Measurements to error terms. With checkOnly nothing is stored. A failed Apply leaves the terms, the
    // grid and the mask exactly as they were.
    virtual int Apply(bool checkOnly) = 0;
    virtual void DoProcessData(const SDataMatrixView* data, int kind);
    virtual std::string GetParameter(const char* key) const;
    virtual int GetPort() const { return m_nPort + 1; }
    // Logs "Некорректные калибровочные данные!" (through the message catalogue) for a matrix this correction
    // could not correct at `points` of its rows, with the log source and this calibration's name: the first time,
    // then at most once a second with the count of matrices and the sum of their points since.
    void LogBadData(std::size_t points) const;
    // The module that corrects with this calibration, named in its log lines (set by the plug-in).
    void SetLogSource(const std::string& source);
    // See m_sApplyNote.
    const std::string& GetApplyNote() const { return m_sApplyNote; }
    virtual bool AllMeasured();
    virtual void OptionChanged(SOption* option);
    virtual void UpdateState(std::uint16_t mask);
    // Reads a "calibration" element. 0 when read (or ignored for want of columns); -1 when the element is
    // damaged (a column of the wrong length, a number that cannot be read): the calibration is then left
    // empty (mask 0, no terms).
    virtual int Deserialize(pugi::xml_node calibration);
    virtual int Serialize(pugi::xml_node parent);
    // The most text Serialize writes for this calibration with a grid of `points` points (every column at the
    // longest number the writer prints, with its markup and the element's attributes): what a calibration
    // file must be allowed to hold for it.
    std::size_t MaxTextBytes(std::size_t points) const;
    virtual int SetCalibration(SCalParams* params, int kitCalibration, bool checkOnly);
    virtual int SetParameter(const char* key, const char* value);
    virtual void CompleteCalibration();
    virtual void ClearMeasurements();
    virtual bool CanProcess(int kind);
    virtual void ProcessData(const SDataMatrixView* data, int kind) = 0;
    virtual int SetParams(SCalParams* params, int kitCalibration, bool checkOnly);
    // Asks the user what building the calibration needs (a method's own dialog) before the build, which runs
    // under the plug-in's data lock where no dialog may wait. 0 to go on; the build then takes the answers.
    virtual int PrepareCalibration(SCalParams*) { return 0; }
    virtual void ResizeErrorFactors(unsigned n);

    CErrorFactor* AddErrorFactor(const char* name, int port, bool complex);
    CErrorFactor* GetSiblingErrorFactor(const char* name, int port);
    void SetErrorFactorsStore(IErrorFactorsStore* store) { m_pErrorFactorsStore = store; }
    CCalibrationMeasurement* AddMeasurement(const char* name, int port, CCustomCalibration* owner = nullptr,
                                            bool flag40 = false, bool flag10 = false, bool flag20 = false);
    bool RemoveMeasurement(CCalibrationMeasurement* m);
    void AddStep(CCalibrationMeasurement* m0, CCalibrationMeasurement* m1, CCalibrationMeasurement* m2,
                 CCalibrationMeasurement* m3, std::uint8_t kind, const char* text, const char* hint);

    std::uint16_t GetCorrectionMask() const { return m_nCorrectionMask; }
    CCalibrationOptionList* GetOptionList() const { return m_pOptions; }
    unsigned GetStepCount() const { return unsigned(m_vSteps.size()); }
    CCalibrationStep* GetStep(unsigned index) const;
    unsigned GetMeasurementCount() const { return unsigned(m_vMeasurements.size()); }
    CCalibrationMeasurement* GetMeasurement(unsigned index) const
    {
        return index < m_vMeasurements.size() ? m_vMeasurements[index] : nullptr;
    }
    const std::vector<CErrorFactor*>& GetErrorFactors() const { return m_vErrorFactors; }
    void SetSweepParameters(const CSweepParameters& sweep) { m_MeasSweep = sweep; }
    const CSweepParameters& GetCalSweep() const { return m_CalSweep; }
    const CSweepParameters& GetMeasSweep() const { return m_MeasSweep; }
    const std::vector<double>& GetFrequencies() const { return m_vFrequencies; }
    bool IsEnabled() const { return m_bEnabled; }
    void SetEnabled(bool on) { m_bEnabled = on; }
    std::uint8_t GetECalOrientation() const { return m_nECalOrientation; }

    // The term's value at a frequency (MHz) on a grid (nullptr = the calibration's grid).
    std::complex<double> InterpolateErrorFactor(const CErrorFactor* term, const std::vector<double>* grid,
                                                double frequency);
    bool IsInterpolated() const { return m_bInterpolated; }
    // The lowest and highest frequency of the grid (MHz), found once per grid; false for an empty grid. The data
    // path asks it for every piece of a sweep.
    bool GridRange(double& lowest, double& highest);

    virtual void OnMeasurementCommitted(CCalibrationMeasurement* m);
    void CheckECalOrientation();
    // Whether an electronic calibrator's states read alike at a port of this calibration (within a thousandth of
    // how far apart they are described): the calibrator shows that port nothing (turned round where no check could
    // tell, or not connected). Sets the apply note saying so; the fit would take noise for a port's tracking.
    bool ECalStatesReadAlike();
    // The same for the states among `measurements` measured at `port` through one connection on one grid (a method
    // whose port measures its states in more than one band, or through more than one connection, holds each apart:
    // states read at other frequencies or through a converter differ whatever the calibrator shows).
    bool ECalStatesReadAlike(int port, const std::vector<CCalibrationMeasurement*>& measurements);
    // Raw data of every step as Touchstone files "M_Step<s>_Msr<k>.s2p" in the folder (the user data
    // folder when empty). Returns the number of files that could not be written.
    int DumpStepMeasurements(const std::string& folder = std::string());

    // Fired when UpdateState drops the data.
    std::function<void(CCustomCalibration* sender)> OnReset;
    // UpdateState with the reset hook held back: true when the data was dropped and a hook waits to be fired.
    // Callers under a lock fire the hooks once it is released (a hook may send to the device).
    bool UpdateStateHoldingHook(std::uint16_t mask);

    // Fast path of the corrections. The bracket of a frequency on a grid is shared by all terms: the processing of one row asks every term at
    // the same frequency, so the search runs once per row. The cache is tied to the grid it was made on.
    struct SBracket {
        std::size_t i1 = 0, i2 = 0;
        double w = 1;
    };
    const SBracket& FindBracket(const std::vector<double>& grid, double frequency)
    {
        if (frequency == m_dInterpFrequency && &grid == m_pInterpGrid && grid.size() == m_nInterpGridSize)
            return m_Bracket;
        return ComputeBracket(grid, frequency);
    }
    // The term at the bracket last found on its grid (no bounds beyond the term's own length).
    static std::complex<double> TermAt(const CErrorFactor* term, const SBracket& b)
    {
        const std::size_t n = term->re.size();
        if (b.i1 >= n || b.i2 >= n)
            return {};
        const double v = 1.0 - b.w;
        const double r = WeightedTerm(term->re[b.i1], b.w) + WeightedTerm(term->re[b.i2], v);
        if (term->im.size() != n)
            return {r, 0.0};
        return {r, WeightedTerm(term->im[b.i1], b.w) + WeightedTerm(term->im[b.i2], v)};
    }

    // Places rows of frequencies f (count at most SRowBlock::kMax) on the calibration grid for the correction
    // kernels, marking the calibration interpolated as the rule above does. The block may take fewer rows than
    // count (block.rows, at least one); the rest start the next block. next: where the rows after the previous
    // block start on the grid (SIZE_MAX before the first block); it is moved on.
    void PlaceRows(const double* f, std::size_t count, SRowBlock& block, std::size_t& next);
    // Runs kernel(block, first row, interpolated) over the rows of a data matrix in blocks; the kernel sees the
    // columns named in cols at stride 1 from the block's first row (a matrix of another stride is copied in
    // and out block by block). Marks the calibration interpolated when a kernel says so.
    template <class Kernel>
    void ForEachRowBlock(const SDataMatrixView* data, const unsigned* cols, unsigned ncols, Kernel&& kernel)
    {
        SRowBlock block;
        std::size_t next = SIZE_MAX;
        bool interpolated = false;
        const std::size_t stride = data->stride;
        double scratch[1 + 8][SRowBlock::kMax];
        double* c[1 + 8];
        for (std::size_t r0 = 0; r0 < data->rows; r0 += block.rows) {
            const std::size_t count = data->rows - r0 < SRowBlock::kMax ? data->rows - r0 : SRowBlock::kMax;
            for (unsigned j = 0; j <= ncols; ++j) {
                double* col = data->Column(j ? cols[j - 1] : 0);
                if (stride == 1) {
                    c[j] = col + r0;
                } else {
                    c[j] = scratch[j];
                    for (std::size_t r = 0; r < count; ++r)
                        c[j][r] = col[(r0 + r) * stride];
                }
            }
            PlaceRows(c[0], count, block, next);
            kernel(block, static_cast<const double*>(c[0]), static_cast<double* const*>(c + 1), interpolated);
            if (stride != 1)
                for (unsigned j = 1; j <= ncols; ++j) {
                    double* col = data->Column(cols[j - 1]);
                    for (std::size_t r = 0; r < block.rows; ++r)
                        col[(r0 + r) * stride] = c[j][r];
                }
        }
        if (interpolated)
            m_bInterpolated = true;
    }
    // A term's values over the grid for the kernels; a term that holds no value per grid point (none read
    // from a file, or a real term's imaginary part) counts as 0 there. withPlain: the arrays say whether they
    // are plain (one pass over them after each change of the terms; see CErrorFactor).
    STermArrays TermArrays(const CErrorFactor* term, bool withPlain = false);

protected:
    void InvalidateInterpolationCache();
    // The terms' values may have changed: whether they are plain is found again.
    void ForgetPlainTerms();

    // Storage of an Apply in progress: the grid and the terms are filled into scratch storage and take the
    // place of the stored ones only by CommitPendingTerms. The scratch storage is that of the last Apply (after
    // a commit: the arrays that the terms had before, given the new size), so that the next Apply of the same
    // size allocates nothing. Its values are left as they are: every method writes every point of every term,
    // or its Apply fails.
    void BeginPendingTerms(unsigned n);
    void SetPendingFrequency(unsigned i, double f) { m_vPendingFrequencies[i] = f; }
    void SetPendingTerm(CErrorFactor* term, unsigned i, const std::complex<double>& value);
    // A real term's signed value (SetPendingTerm keeps the magnitude of a real term).
    void SetPendingReal(CErrorFactor* term, unsigned i, double value)
    {
        if (term && i < term->pendingRe.size())
            term->pendingRe[i] = value;
    }
    // A term's pending values (sized by BeginPendingTerms), for a solution that writes and reads them in place;
    // im is nullptr for a real term.
    struct SPendingArrays {
        double* re;
        double* im;
    };
    static SPendingArrays PendingArrays(CErrorFactor* term)
    {
        return {term->pendingRe.data(), term->complex ? term->pendingIm.data() : nullptr};
    }
    double* PendingFrequencies() { return m_vPendingFrequencies.data(); }
    // keepRoom: the scratch storage gets room for the new terms, ready for the next Apply, which then allocates
    // nothing (a calibration read from a file does without it until it is applied).
    void CommitPendingTerms(bool keepRoom = true);
    // Drops what is pending (the scratch storage is kept for the next Apply).
    void DiscardPendingTerms();
    // Gives the scratch storage back: a calibration read from a file keeps no second copy of its terms.
    void ReleasePendingTerms();
    // The kit values of the standards, asked block by block (kept between Applies, with its storage).
    CStandardValues& KitValues();
    // The one-port fits of a block of points, of port i (0 or 1; kept between Applies, with its storage).
    COnePortBlockFit& BlockFit(int i);
    // The transmission terms of a block of points, of direction i (as BlockFit).
    CThruTermsBlock& ThruBlock(int i);
    // Scratch rows of a one-port fit at one point (kept between Applies): the committed points of the
    // standards and room for the fit's measured and actual values.
    struct SFitRows {
        std::vector<const SCalibrationPoint*> points;
        std::vector<std::complex<double>> M, G;
        void Size(std::size_t n)
        {
            points.resize(n);
            M.resize(n);
            G.resize(n);
        }
    };
    SFitRows m_FitRows;
    // Ends an Apply that set its terms pending (with checkOnly it set nothing): result 0 commits them and
    // completes the calibration, any other result drops them. A method that set every point, with the
    // points whose fit failed as the fit left them (not finite), passes failedFitCompletes: a result of -1
    // then commits and completes as well. Returns result.
    int EndApply(int result, bool checkOnly, bool failedFitCompletes = false);

    // Identity of a method of one port: the id is the prefix and the port's number; %0 of the notation and
    // of the hint (both through the message catalogue) is the port's number.
    void SetPortIdentity(int port, const char* idPrefix, const char* notation, const char* hint);
    // An option whose name and hint go through the message catalogue.
    SOption* AddOption(const char* name, const char* hint);
    // A measurement of one standard of a kit class.
    CCalibrationMeasurement* AddKitMeasurement(const char* name, int port, int standard, int kitClass);
    // Whether the correction mask covers data of the kind: port1Mask for port 1's data, port2Mask for port
    // 2's (data of both ports takes either).
    bool CorrectsKind(int kind, std::uint16_t port1Mask, std::uint16_t port2Mask) const
    {
        return ((m_nCorrectionMask & port1Mask) && (kind == DATA_PORT1 || kind == DATA_BOTH_PORTS)) ||
               ((m_nCorrectionMask & port2Mask) && (kind == DATA_PORT2 || kind == DATA_BOTH_PORTS));
    }

    std::string KitDescription(int kit) const;

    std::uint16_t m_nCorrectionMask = 0;
    CSweepParameters m_CalSweep;
    CSweepParameters m_MeasSweep;
    std::string m_sId;
    std::string m_sName;
    std::string m_sNotation;
    std::string m_sHint;
    std::string m_sTime;
    std::string m_sCalKit;
    int m_nPort = -1;
    std::vector<double> m_vFrequencies;  // MHz
    CCalibrationOptionList* m_pOptions;
    IErrorFactorsStore* m_pErrorFactorsStore = nullptr;
    std::vector<CCalibrationMeasurement*> m_vMeasurements;
    std::vector<CCalibrationStep*> m_vSteps;
    std::vector<CErrorFactor*> m_vErrorFactors;
    bool m_bInterpolated = false;
    int m_nInterpIndex1 = 0;
    int m_nInterpIndex2 = 0;
    double m_dInterpWeight = 1;
    double m_dInterpFrequency = NAN;
    std::uint8_t m_nECalOrientation = 0;
    bool m_bEnabled = true;
    std::string m_sKitDescription;

    // What the last Apply has to tell the user beyond its result: why nothing can be stored, or what it
    // will not produce. Empty when there is nothing to tell.
    std::string m_sApplyNote;

private:
    const SBracket& ComputeBracket(const std::vector<double>& grid, double frequency);

    // Whether m_vFrequencies rises strictly (rows then follow it by comparison alone); -1 not known yet.
    bool GridRisesStrictly();

    SBracket m_Bracket;
    const std::vector<double>* m_pInterpGrid = nullptr;
    std::size_t m_nInterpGridSize = 0;
    int m_nGridRises = -1;
    // A grid in no order (a frequency list as the user gave it, repeats allowed) is searched through its
    // points' order by frequency; kind: 1 rising, -1 falling (each with repeats), 0 in no order, -2 not known.
    // Tied to the grid it was made on (its storage, size, ends and middle) and dropped with the interpolation
    // cache. A correction that reads terms on several grids per row (the noise figure's own, its siblings')
    // keeps one per grid: a single one was made again at every change of grid, a sort per row.
    struct SGridOrder {
        const double* data = nullptr;
        std::size_t size = 0;
        double first = 0, last = 0, middle = 0;
        int kind = -2;
        std::uint64_t used = 0;
        std::vector<std::uint32_t> order;
    };
    static constexpr std::size_t kGridOrders = 4;
    SGridOrder m_GridOrder[kGridOrders];
    std::uint64_t m_nGridOrderUses = 0;
    const SGridOrder& GridOrder(const std::vector<double>& grid);
    std::vector<double> m_vZeros;
    std::unique_ptr<CStandardValues> m_pKitValues;
    std::unique_ptr<COnePortBlockFit> m_pBlockFit[2];
    std::unique_ptr<CThruTermsBlock> m_pThruBlock[2];
    int m_nGridRangeKnown = 0;  // 1 found (m_dGridLowest, m_dGridHighest), -1 empty grid, 0 not looked at yet
    double m_dGridLowest = 0, m_dGridHighest = 0;
    const double* m_pGridRisesData = nullptr;
    std::size_t m_nGridRisesSize = 0;
    mutable std::mutex m_BadDataLock;
    mutable CRepeatedMessages m_BadData;
    std::string m_sLogSource;  // guarded by m_BadDataLock
    std::vector<double> m_vPendingFrequencies;
};

// A data matrix's numbers as a vector of a calibration element ("size" attribute, blank-separated text).
void WriteDoubleVector(pugi::xml_node node, const std::vector<double>& v);
// False when the text holds something that is not a number, fewer/more numbers than "size" says, or more
// than SInputLimits::kMaxPoints numbers.
bool ReadDoubleVector(pugi::xml_node node, std::vector<double>& v);


