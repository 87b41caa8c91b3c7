// The second half of the data path: corrections in their fixed order, wizard measurements, indicators and
// the outputs (processing thread).
#include <algorithm>
#include <chrono>
#include <charconv>
#include <cmath>
#include <complex>
#include <memory>

#include <Assert.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>

#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "Correctix.h"
#include "NexolinDataView.h"
#include "ReceiverCalibration.h"

namespace {

// The indicator's hint of a calibration used beyond its range.
std::string OutsideRangeHint() { return TrSarvena(" (часть точек вне диапазона частот калибровки)"); }

// Prints with six decimals, which is one hertz for a value in MHz, then strips trailing zeros and
// a bare point: 1500.25 gives "1500.250000" and then "1500.25"; 0 gives "0.000000", then "0.",
// then "0", because the point stops the zero loop before the integer digits.
std::string MHzText(double mhz)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, mhz, std::chars_format::fixed, 6);
    std::string t(buf, r.ptr);
    while (!t.empty() && t.back() == '0') t.pop_back();
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// Uses the steady clock, so the elapsed times that MeasurePiece takes against m_nStartTick do not
// jump when the wall clock is set.
long long TickMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}


// The column pointers in cols back the view, so both stay local to this call. When no view can be
// built the calibration is not called and false comes back; kind is passed on as the port or kind
// argument of DoProcessData.
bool RunOn(CCustomCalibration* c, CDoubleMatrix* m, int kind)
{
    std::vector<double*> cols;
    SDataMatrixView view;
    if (!MakeDataMatrixView(m, cols, view)) return false;
    c->DoProcessData(&view, kind);
    return true;
}

// Fills the four placeholders %0 to %3. Three-field formats leave a3 empty, and the new packet
// goes to the caller, which inserts it into an info structure.
CStringPacket* Indicator(const char* format, const std::string& a0, const std::string& a1, const std::string& a2,
                         const std::string& a3 = std::string())
{
    return new CStringPacket(FormatArgs(format, a0.c_str(), a1.c_str(), a2.c_str(), a3.c_str()));
}

}  // namespace

// Under DataLock it decides between correcting the piece and storing it for the wizard, then
// builds the indicators. The device commands and the window notice gathered in after are sent only
// once the lock is released.
void TCorrectix::CorrectAndMeasure(int port, int offset, int size, int fullSize, int cycles, int factor, bool reset)
{
    (void)reset;
    SAfterPiece after;
    {
        CSafeLock lock(DataLock());
        const bool corrOn = GetCorrectionEnabled();
        const bool networkData = CheckCorrectionData(ctNetworks);
        const int count = CurrentMeasurementCount();
        // Corrections apply only while they are enabled with S-parameter or network data, no new
        // sweep is awaited, the wizard lists no measurements, and BuildPiece did not mark the
        // piece to pass uncorrected.
        const bool apply = corrOn && (CheckCorrectionData(ctSParameters) || networkData) && !m_bWaitReset && count == 0 &&
                           !m_bPieceUncorrected;
        CCalibrationMeasurement* meas = CurrentMeasurement(m_nCurMeasurement);
        bool match = false;
        // A noise measurement matches only the port value 3; any other measurement matches its own
        // port.
        if (meas) match = IsNoiseMeasurement(meas) ? port == 3 : meas->GetPort() == port;
        // The wizard takes the piece only if a measurement is listed, the current one exists, a
        // measurement is running, no sweep or ECal switch is awaited, and the count is zero or the
        // port matches.
        const bool wizard = (CurrentMeasurement(0) || CurrentMeasurement(1)) && meas && m_bMeasuring &&
                            !m_bWaitReset && !m_bECalSwitching && (count == 0 || match);
        if (!wizard)
            CorrectPiece(port, apply, corrOn, networkData);
        else
            MeasurePiece({port, offset, size, fullSize, cycles, factor}, meas, count, after);
        // Indicators exist only for a built matrix, and BuildInfo also removes that matrix's
        // reference columns.
        if (m_pFullData) BuildInfo(apply);
    }
    SendAfterPiece(after);
}

// When apply is false the matrix is left exactly as assembled.
void TCorrectix::CorrectPiece(int port, bool apply, bool corrOn, bool networkData)
{
    if (apply && m_pFullData) {
        std::unique_ptr<CDoubleVector> saved;
        // A sweep other than a frequency sweep or list has column 0 filled with its start
        // frequency in MHz during the corrections, so every row is looked up at the one CW
        // frequency: nFreqStart 1e9 Hz gives 1000 for every row.
        const bool cw =
            m_currentSweep.nSweepType != SWEEP_FREQUENCY && m_currentSweep.nSweepType != SWEEP_FREQUENCY_LIST;
        if (cw) {
            CDoubleVector* c0 = m_pFullData->GetColumn(0);
            saved.reset(new CDoubleVector(c0->Values()));
            std::fill(c0->Values().begin(), c0->Values().end(), double(m_currentSweep.nFreqStart) * 1e-6);
        }
        if (m_pFullData->Cols() >= DATA_COLS_CALIBRATIONS) {
            for (CCustomCalibration* c : m_vCalibrations) {
                // A receiver correction scales its receiver's absolute reading (the source data, below);
                // on the assembled matrix its columns are S-parameters that the calibrations made exact.
                if (c == m_pConversionZ || !c->IsEnabled() || dynamic_cast<CReceiverCalibration*>(c)) continue;
                if (!SV_ASSERT(m_pFullData->Cols() >= DATA_COLS_CALIBRATIONS, "TCorrectix", "Process")) break;
                // Calibrations run in the order of m_vCalibrations, and each sees the output of
                // the ones before it.
                RunOn(c, m_pFullData, port);
                // A calibration whose mask is exactly CORR_NOISE also processes the source matrix
                // here.
                if (c->GetCorrectionMask() == CORR_NOISE && m_pSrcData) RunOn(c, m_pSrcData, port);
            }
        }
        // The network corrections and the impedance conversion in one pass over the rows (the conversion does
        // not read the frequency column, which holds the CW frequency meanwhile).
        const bool networks = !m_vNetCorrections.empty() && networkData;
        // A network is cascaded with the data at their impedance, the calibration's of its port (a 50 ohm fixture
        // removed from the data of a 75 ohm calibration as it stands would be another fixture).
        if (networks && m_pConversionZ)
            for (CNetworkCorrection* n : m_vNetCorrections)
                n->SetReferenceImpedance(m_pConversionZ->GetCalibrationImpedance(n->GetPort()));
        const bool convert = m_pConversionZ && m_pConversionZ->IsEnabled();
        // With networks off an empty list is passed, so only the conversion runs. With the
        // conversion off a null is passed, so only the networks run.
        if ((networks || convert) && m_pFullData->Cols() >= DATA_COLS_S_PARAMETERS) {
            std::vector<double*> cols;
            SDataMatrixView view;
            if (MakeDataMatrixView(m_pFullData, cols, view))
                ProcessNetworkCorrections(networks ? m_vNetCorrections : std::vector<CNetworkCorrection*>(), &view,
                                          port, convert ? m_pConversionZ : nullptr);
        }
        // The real sweep values return to column 0 before the matrix leaves.
        if (cw && saved) {
            m_pFullData->GetColumn(0)->Values() = saved->Values();
            saved.reset();
        }
    }
    // This pass does not depend on m_pFullData, so the source data of a noise calibration is
    // processed even without an assembled matrix.
    if (apply && corrOn && m_pSrcData)
        for (CCustomCalibration* c : m_vCalibrations)
            if (c->IsEnabled() && c->GetCorrectionMask() == CORR_NOISE) RunOn(c, m_pSrcData, port);
}

void TCorrectix::MeasurePiece(const SPiece& piece, CCalibrationMeasurement* meas, int count, SAfterPiece& after)
{
    const int offset = piece.offset, size = piece.size, fullSize = piece.fullSize, cycles = piece.cycles,
              factor = piece.factor;
    bool finished = false;
    // A piece ends its sweep when it reaches the sweep size: offset 800, size 201 and fullSize
    // 1001 make last true.
    bool last = offset + size == fullSize;
    // Timing and progress.
    long long elapsed = 0;
    // In the timed modes the points and the milliseconds since m_nStartTick add up. Once settling
    // reaches m_nSettleTime, the mode becomes settled, a fresh sweep is awaited, and the real
    // elapsed time replaces the settle time in the estimate.
    if (m_nTimingMode != tmSweeps) {
        elapsed = TickMs() - m_nStartTick;
        m_nTimedPoints += size;
        if (m_nTimingMode == tmSettling && elapsed >= m_nSettleTime) {
            m_bWaitReset = true;
            m_nTimingMode = tmSettled;
            m_nRunMode = 0;
            m_nSettleTime = elapsed;
        }
    }
    // The count only grows within a run and equals averaging count times factor times measurement
    // count: 4, 2 and 2 give 16.
    m_nSweepsNeeded = std::max<int>(m_nSweepsNeeded, int(meas->GetAveragingCount()) * factor * count);
    double progress = 0;
    // Sweep mode counts the points done against all points needed: with 16 sweeps needed, fullSize
    // 1001, 3 sweeps done and a piece ending at 501, progress is (3003 + 501) / 16016, about 0.22.
    if (m_nTimingMode == tmSweeps) {
        const double whole = double(m_nSweepsNeeded) * fullSize;
        progress = whole > 0 ? (double(m_nSweepsDone) * fullSize + offset + size) / whole : 0;
    } else {
        // Timed mode extrapolates milliseconds per point: 2000 ms for 4000 points is 0.5 ms, so 4
        // sweeps of 1001 points plus a 1000 ms settle give 3002 ms and a progress of 2000 / 3002,
        // about 0.67.
        const double rate = m_nTimedPoints > 0 ? double(elapsed) / double(m_nTimedPoints) : 0;
        const double whole = double(m_nSweepsNeeded) * rate * fullSize + double(m_nSettleTime);
        progress = whole > 0 ? double(elapsed) / whole : 0;
    }
    progress = std::clamp(progress, 0.0, 1.0);
    // A sweep counts only at its last piece, only when no new sweep is awaited, and only in sweep
    // or settled mode.
    if (last && !m_bWaitReset && (m_nTimingMode == tmSweeps || m_nTimingMode == tmSettled)) ++m_nSweepsDone;
    // The data, and at the sweep's end the measurement's commit and the next measurement of the step.
    if (m_nSweepsDone <= m_nSweepsNeeded && cycles == factor && m_nTimingMode != tmSettling && !m_bWaitReset) {
        // A size mismatch is only reported, and the piece is stored anyway.
        if (meas->Size() != unsigned(fullSize)) {
            const std::string t = FormatArgs("pMeasurement->Size() = %0, fullSize = %1, port = %2",
                                             std::to_string(meas->Size()).c_str(), std::to_string(fullSize).c_str(),
                                             std::to_string(meas->GetPort()).c_str());
            PAssertFunction(__DATE__, "Correctix", "TCorrectix", "Process", t.c_str(), __LINE__, Name());
        }
        StorePiece(meas, piece);
        if (last) {
            meas->Commit();
            // The step finishes only when all sweeps are done and no new sweep is awaited.
            finished = !m_bWaitReset && m_nSweepsDone >= m_nSweepsNeeded;
            // When another measurement of the step remains, the index advances and a new sweep is
            // awaited. Clearing last keeps the averaging block below from acting on the
            // measurement just committed.
            if (m_nCurMeasurement + 1 < count) {
                finished = false;
                const int previous = m_nCurMeasurement++;
                m_bWaitReset = true;
                last = false;
                // An ECal switch is requested only when the next measurement's state code differs
                // from the previous one's.
                if (m_Params.Mode == CALMODE_ECAL &&
                    m_nECalStates[std::size_t(m_nCurMeasurement)] != m_nECalStates[std::size_t(previous)]) {
                    m_bECalSwitching = true;
                    after.ecal = true;
                    after.ecalCode = m_nECalStates[std::size_t(m_nCurMeasurement)];
                }
            }
        }
    }
    // A complete step is a whole step, whatever the timing estimate says.
    if (finished) progress = 1.0;
    after.post = true;
    // The end of a step names its measurement: a notice that arrives after the wizard moved on is recognised
    // as stale by its number.
    after.finished = finished ? std::uintptr_t(m_nMeasureRun) : 0;
    // Truncated to whole percent, so 0.666 becomes 66.
    after.progress = std::intptr_t(progress * 100);
    // The next averaging pass.
    if (cycles == factor && m_nTimingMode != tmSettling && last && m_bMeasuring && meas->GetAveragingCount() > 1 &&
        meas->GetCurrentAveragingPassCount() < meas->GetAveragingCount() - 1) {
        m_bWaitReset = true;
        m_nRunMode = 0;
        const int f = factor > 0 ? factor : 1;
        const int pass = m_nCurMeasurement == 1 ? (m_nSweepsDone - m_nSweepsNeeded / 2) / f : m_nSweepsDone / f;
        meas->SetCurrentAveragingPassCount(unsigned(std::max(pass, 0)));
    }
    // The run that measures next.
    if (m_bWaitReset && m_bMeasuring && !m_bECalSwitching && !finished) {
        CCalibrationMeasurement* m = CurrentMeasurement(m_nCurMeasurement);
        if (SV_ASSERT(m != NULL, "TCorrectix", "Process") &&
            SV_ASSERT(m_Params.Calibration != NULL, "TCorrectix", "Process")) {
            after.pre = true;
            after.preName = m->GetName();
            after.preLna = m->GetLnaOn();
            after.run = true;
            after.mode = MeasurementRunWord(*m, m_nActiveMask, m_Params.Mode == CALMODE_ECAL);
        }
    }
}

// The source of the stored data depends on the calibration id. An id containing "RCV" takes a
// receiver's reading from the source matrix, a noise measurement takes column 1 of the source
// matrix, and anything else takes the port block of the assembled matrix.
void TCorrectix::StorePiece(CCalibrationMeasurement* meas, const SPiece& piece)
{
    const int port = piece.port, offset = piece.offset, size = piece.size;
    CCustomCalibration* cal = m_Params.Calibration;
    // Without a calibration the id is empty, so the non-receiver path is taken.
    const std::string id = cal ? cal->GetParameter("id") : std::string();
    if (id.find("RCV") == std::string::npos) {
        if (IsNoiseMeasurement(meas)) {
            if (m_pSrcData && m_pSrcData->Cols() >= 2 && m_pSrcData->Rows() >= size) {
                const double* f = m_pSrcData->GetColumn(0)->Data();
                const double* v = m_pSrcData->GetColumn(1)->Data();
                // Noise stores only the real reading with a zero imaginary part, and leaves
                // transmission and reference empty.
                for (int i = 0; i < size; ++i) meas->SetData(unsigned(offset + i), f[i], {v[i], 0}, {}, {});
            }
        } else if (port < 3 && m_pFullData && m_pFullData->Cols() >= DATA_COLS_ASSEMBLED) {
            // Each block value is a pair of columns: base + at holds the real part and base + at +
            // 1 the imaginary part.
            const int base = DataBlockColumn(port);
            auto col = [&](int c) { return m_pFullData->GetColumn(c)->Data(); };
            auto value = [&](int at, int i) { return std::complex<double>(col(base + at)[i], col(base + at + 1)[i]); };
            const double* f = col(0);
            for (int i = 0; i < size; ++i)
                meas->SetData(unsigned(offset + i), f[i], value(DATA_BLOCK_REFLECTION, i),
                              value(DATA_BLOCK_TRANSMISSION, i), value(DATA_BLOCK_REFERENCE, i));
        }
    } else if (auto* rc = dynamic_cast<CReceiverCalibration*>(cal)) {
        // Receiver r occupies columns 2r + 1 (real) and 2r + 2 (imaginary), so receiver 1 uses
        // columns 3 and 4. The Cols() check ensures that c + 1 exists.
        const int c = 2 * int(rc->GetReceiver()) + 1;
        if (m_pSrcData && m_pSrcData->Cols() > c + 1 && m_pSrcData->Rows() >= size) {
            const double* f = m_pSrcData->GetColumn(0)->Data();
            for (int i = 0; i < size; ++i)
                meas->SetData(unsigned(offset + i), f[i],
                              {m_pSrcData->GetColumn(c)->Data()[i], m_pSrcData->GetColumn(c + 1)->Data()[i]}, {}, {});
        }
    }
}

// Runs without DataLock, in this order: ECal switch, pre-measurement commands, run, then the
// window notice.
void TCorrectix::SendAfterPiece(const SAfterPiece& after)
{
    if (after.ecal) SwitchECal(after.ecalCode);
    if (after.pre) {
        // A temporary measurement carries only the name and the LNA flag to the command sender.
        CCalibrationMeasurement probe(after.preName.c_str(), 0);
        probe.SetLnaOn(after.preLna);
        SendPreMeasurementCommands(&probe);
    }
    if (after.run) Run(after.mode);
    if (after.post) PostToWindow(WM_HAVE_DATA_NOTIFY, after.finished, after.progress);
}

// Builds four lanes with bit 1 << l each, where lanes 0 and 1 belong to port 0 and lanes 2 and 3
// to port 1.
void TCorrectix::BuildInfo(bool apply)
{
    const bool corrOn = GetCorrectionEnabled();
    m_pInfo = new CStructure();
    std::string label[4], hint[4], net[2];
    bool fullTwoPort = false;
    for (int l = 0; l < 4; ++l) {
        const std::uint16_t bit = std::uint16_t(1u << l);
        const int p = l < 2 ? 0 : 1;
        // A lane's label comes from the first enabled calibration, in vector order, whose mask has
        // the lane's bit. Once a CORR_TWO_PORT calibration is found, the later lanes stay
        // unlabelled.
        if (corrOn && apply && !fullTwoPort) {
            for (CCustomCalibration* c : m_vCalibrations) {
                if (c == m_pConversionZ || !(c->GetCorrectionMask() & bit) || !c->IsEnabled()) continue;
                const bool outside = OutsideCalibratedRange(c);
                label[l] = c->GetParameter("notation") + (c->IsInterpolated() || outside ? "(!)" : "");
                hint[l] = c->GetParameter("hint") + (outside ? OutsideRangeHint() : std::string());
                fullTwoPort = c->GetCorrectionMask() == CORR_TWO_PORT;
                break;
            }
        }
        // An odd lane that repeats its partner's label is left blank, so one calibration shows
        // once per port.
        if ((l & 1) && label[l] == label[l - 1]) label[l].clear();
        // Each port shows at most one network of type 1, taken as embedding, and one of any other
        // type: the first enabled of each, one per line.
        if (!(l & 1)) {
            net[p].clear();
            bool de = false, em = false;
            for (CNetworkCorrection* n : m_vNetCorrections) {
                if (!apply || (de && em)) break;
                if (!n->IsEnabled() || n->GetPort() != p) continue;
                const bool embedding = n->GetCorrectionType() == 1;
                if ((embedding && em) || (!embedding && de)) continue;
                (embedding ? em : de) = true;
                if (!net[p].empty()) net[p] += "\n";
                net[p] += n->GetParameter("notation") + (n->IsOutsideNetworkData() ? "(!)" : "");
            }
        }
    }
    // If no lane has a label, lane 0 carries the placeholder and its hint.
    if (label[0].empty() && label[1].empty() && label[2].empty() && label[3].empty()) {
        label[0] = TrSarvena("Н/К");
        hint[0] = TrSarvena("Калибровка S-параметров не выполнена, либо выключена коррекция");
    }
    const bool z = corrOn && m_pConversionZ && m_pConversionZ->IsEnabled() && m_pConversionZ->GetCorrectionMask() != 0;
    for (int l = 0; l < 4; ++l) {
        const int p = l < 2 ? 0 : 1;
        auto* entry = new CStructure();
        // The indicator numbers are 5 + l for the lanes, 10 + p for the networks and 9 for the
        // impedance conversion.
        entry->InsertElement(Indicator("indicator=left;%0;%1;%2", std::to_string(5 + l), label[l], hint[l]));
        entry->InsertElement(Indicator("indicator=left;%0;%1;%2 %3", std::to_string(10 + p), net[p],
                                       TrSarvena("Исключение/встраивание цепей, порт"), std::to_string(p + 1)));
        entry->InsertElement(Indicator("indicator=left;9;%0;%1", z ? "Z0\n<->" : "",
                                       TrSarvena("Преобразование импеданса"), ""));
        m_pInfo->InsertElement(entry);
    }
    // The reference ratios leave, last block first so that the earlier columns keep their places.
    if (m_pFullData->Cols() >= DATA_COLS_ASSEMBLED)
        for (int p = 2; p >= 0; --p)
            for (int c : {1, 0}) delete m_pFullData->RemoveColumn(DataBlockColumn(p) + DATA_BLOCK_REFERENCE + c);
    // Clears the drop flag that a stop echo sets, once a matrix has been built.
    m_bDropPieces = false;
}

// Returns false when the calibration reports no grid range. CW sweeps use the start frequency for
// both ends; lists use their lowest and highest frequencies.
bool TCorrectix::OutsideCalibratedRange(CCustomCalibration* cal)
{
    double lowest = 0, highest = 0, from = 0, to = 0;
    {
        CSafeLock lock(DataLock());
        // The grid's ends are found once per calibration grid (this runs for every piece of every sweep).
        if (!cal->GridRange(lowest, highest)) return false;
        const bool frequencySweep =
            m_currentSweep.nSweepType == SWEEP_FREQUENCY || m_currentSweep.nSweepType == SWEEP_FREQUENCY_LIST;
        from = double(m_currentSweep.nFreqStart) * 1e-6;
        to = frequencySweep ? double(m_currentSweep.nFreqStop) * 1e-6 : from;
        if (m_currentSweep.nSweepType == SWEEP_FREQUENCY_LIST) {
            // A list in the user's order: its first and last frequencies need not be its ends.
            from = m_dListLowest * 1e-6;
            to = m_dListHighest * 1e-6;
        }
        if (to < from) std::swap(from, to);
    }
    // Half a hertz of slack: the grid is the sweep's own hertz in MHz.
    constexpr double kSlackMHz = 0.5e-6;
    // With a grid of 100 to 6000 MHz, a sweep from 50 to 3000 MHz is outside; 99.9999996 MHz is
    // not, because the slack is 0.5 Hz.
    const bool outside = from < lowest - kSlackMHz || to > highest + kSlackMHz;
    if (outside && !m_bHoldRangeNotice) {
        const auto range = std::make_pair(lowest, highest);
        auto told = m_OutOfRangeTold.find(cal);
        // A notice is logged once per calibration and range, and again only when that range
        // changes. m_bHoldRangeNotice holds notices back until a frequency echo clears it.
        if (told == m_OutOfRangeTold.end() || told->second != range) {
            m_OutOfRangeTold[cal] = range;
            const std::string calibrated = MHzText(lowest) + " - " + MHzText(highest);
            const std::string swept = MHzText(from) + " - " + MHzText(to);
            LogEvent(FormatArgs(TrSarvena("%0: калибровка %1 (%2 МГц) применяется к развёртке %3 МГц; "
                                          "точки вне её диапазона помечены (!)"),
                                Name(), cal->GetParameter("id").c_str(), calibrated.c_str(), swept.c_str()));
        }
    }
    return outside;
}

// Applies the source and receiver calibrations to the source matrix, then builds their indicators.
void TCorrectix::BuildSrcInfo(int port)
{
    CSafeLock lock(DataLock());
    const bool corrOn = GetCorrectionEnabled();
    m_pSrcInfo = new CStructure();
    // An even port uses SRC1 and an odd port SRC2, with indicator numbers 15 and 16; the receivers
    // use 20 to 23.
    const int p = (port & 1) + 1;
    auto one = [&](CCustomCalibration* cal, int kind, int number, const char* mark) {
        std::string label, hint;
        if (cal) {
            hint = cal->GetParameter("hint");
            if (corrOn && cal->IsEnabled() && cal->GetCorrectionMask() != 0) {
                label = cal->GetParameter("notation");
                // A calibration is applied only if it is enabled, correction is on and its mask is
                // not zero. Otherwise only its hint shows, and a missing calibration gives an
                // empty indicator.
                if (m_pSrcData) RunOn(cal, m_pSrcData, kind);
                const bool outside = OutsideCalibratedRange(cal);
                if (cal->IsInterpolated() || outside) label += mark;
                if (outside) hint += OutsideRangeHint();
            }
        }
        m_pSrcInfo->InsertElement(Indicator("indicator=left;%0;%1;%2", std::to_string(number), label, hint));
    };
    CCustomCalibration* src = GetCalibration(FormatArgs("SRC%0", std::to_string(p).c_str()).c_str());
    // The assertion only reports the missing calibration; the call below then builds an empty
    // indicator.
    SV_ASSERT(src != NULL, "TCorrectix", "Process");
    one(src, port & 1, (port & 1) + 15, "\n(!)");
    const char* ids[4] = {"RCVA1", "RCVB1", "RCVA2", "RCVB2"};
    for (int k = 0; k < 4; ++k) one(GetCalibration(ids[k]), port, 20 + k, "(!)");
}

// A packet is dropped when its output is unlinked, cleared when sent, and otherwise kept for the
// next call. Data goes only after the port and reset packets, and each info packet only after its
// data.
void TCorrectix::SendOutputs()
{
    auto offer = [&](auto*& packet, COutLinkPoint* out) {
        if (!packet) return;
        if (!out) {
            delete packet;
            packet = nullptr;
            return;
        }
        if (TrySend(packet, out) == 0) packet = nullptr;
    };
    CSafeLock lock(DataLock());
    offer(m_pPortOut, oPort);
    offer(m_pResetOut, oReset);
    if (!m_pPortOut && !m_pResetOut) offer(m_pFullData, oData);
    if (!m_pFullData) offer(m_pInfo, oInfo);
    offer(m_pSrcData, oSrcData);
    if (!m_pSrcData) offer(m_pSrcInfo, oSrcInfo);
    {
        CSafeLock maskLock(m_MaskLock);
        offer(m_pMaskOut, oMask);
    }
    // A full queue keeps a text for the next call. Any other error is reported and the text
    // deleted, and a sent text is only removed from the list.
    CSafeLock paramLock(m_ParamLock);
    for (auto it = m_vParamTexts.begin(); it != m_vParamTexts.end();) {
        if (!oPrm) {
            delete *it;
            it = m_vParamTexts.erase(it);
            continue;
        }
        const int r = oPrm->Send(*it);
        if (r == SVA_ERROR_QUEUE_FULL) {
            ++it;
            continue;
        }
        if (r != 0) {
            SV_ASSERT(r == 0, "TCorrectix", "Process");
            delete *it;
        }
        it = m_vParamTexts.erase(it);
    }
}
