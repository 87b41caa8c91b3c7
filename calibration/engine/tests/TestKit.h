/*
 * Builds a throwaway calibration kit through the Ebk API and produces synthetic raw analyser data
 * for it, so calibration code can be checked against known error terms. STestKit creates the kit,
 * its standards and two calibrations (SOLT and Response), and Params turns it into SCalParams for
 * a given sweep and port. Measure then walks a CCustomCalibration's measurements, looks up each
 * standard's S-parameters through StandardS and passes them through an SErrorBox to fill and
 * commit every point. STestMatrix, RelErr and MixedFrequencies support checking corrected data,
 * including at frequencies between grid points.
 */
#pragma once
// A calibration kit made through the kit library and a synthetic error box: random error terms that are
// linear in frequency (so that interpolation between grid points is exact), kit-modelled standards, and
// the raw measurements that the analyser would deliver.
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "Calibration.h"
#include "CalRecords.h"
#include "Etalonbank.h"
#include "SweepParameters.h"

using cplx = std::complex<double>;

// Owns the kit handle: the destructor unloads the whole kit, so every handle below, and any
// SCalParams made by Params, is only usable while this object lives.
struct STestKit {
    EbkHandle kit = 0;
    EbkHandle open = 0, shrt = 0, load = 0, arb = 0, thru = 0, thru2 = 0;
    EbkHandle solt = 0, response = 0;

    // options: which standards the SOLT calibration's classes hold
    explicit STestKit(bool withArbitrary = true, bool withIsolation = true)
    {
        EbkCreateKit(&kit, nullptr);
        EbkSetParameter(kit, L"label", L"Test kit");
        EbkSetParameter(kit, L"sn", L"42");
        EbkHandle conn = 0;
        EbkAddConnector(kit, &conn);
        ConnectorRecord cr{};
        cr.gender = 0;
        EbkSetConnectorParams(conn, &cr);
        EbkSetParameter(conn, L"type", L"3,5/SMA");
        EbkSetParameter(conn, L"media", L"coaxial");

        // Arguments after the type are delay, loss, reflection, C0 and C1; the load is the
        // all-zero model.
        open = AddStandard(STANDARD_OPEN, 40, 0.8, 0, 50, 0);
        shrt = AddStandard(STANDARD_SHORT, 10, 0.6, 0, 0, 0);
        load = AddStandard(STANDARD_LOAD, 0, 0, 0, 0, 0);
        arb = AddStandard(STANDARD_ARBITRARY, 35, 1.1, 0.35, 0, 0);
        thru = AddStandard(STANDARD_THRU, 55, 1.3, 0, 0, 0);

        EbkAddCalibration(kit, &solt);
        EbkSetParameter(solt, L"family", L"SOLT");
        // Each call adds a separate class holding one standard, so the same load handle can sit in
        // both a reflection class and the isolation class.
        AddClass(solt, L"reflection", {open});
        AddClass(solt, L"reflection", {shrt});
        AddClass(solt, L"reflection", {load});
        if (withArbitrary)
            AddClass(solt, L"reflection", {arb});
        if (withIsolation)
            AddClass(solt, L"isolation", {load});
        AddClass(solt, L"transmission", {thru});

        EbkAddCalibration(kit, &response);
        EbkSetParameter(response, L"family", L"Response");
        AddClass(response, L"reflection", {open});
        AddClass(response, L"reflection", {shrt});
        AddClass(response, L"reflection", {load});
        AddClass(response, L"transmission", {thru});
    }
    ~STestKit() { EbkUnloadKit(kit); }

    // Z0 is fixed at 50; a thru gets connector 0 at both ends, while one-port standards mark the
    // second connector as -1.
    EbkHandle AddStandard(int type, double delay, double loss, double refl, double c0, double c1,
                          double fmin = 0, double fmax = 30e9)
    {
        EbkHandle h = 0;
        EbkAddStandard(kit, &h);
        StandardRecord r{};
        r.type = type;
        r.delay = delay;
        r.loss = loss;
        r.Z0 = 50;
        r.reflection = refl;
        r.C0 = c0;
        r.C1 = c1;
        r.fmin = fmin;
        r.fmax = fmax;
        r.connector1 = 0;
        r.connector2 = type == STANDARD_THRU ? 0 : -1;
        r.ecalCode = -1;
        r.ecalPort = -1;
        EbkSetStandardParams(h, &r);
        return h;
    }
    EbkHandle AddClass(EbkHandle cal, const wchar_t* type, std::vector<EbkHandle> standards)
    {
        EbkHandle c = 0;
        EbkAddClass(cal, &c);
        EbkSetParameter(c, L"type", type);
        for (EbkHandle s : standards)
            EbkAddClassStandard(c, s, -1);
        return c;
    }

    // The sweep pointer is stored, not copied, so the sweep must outlive the returned parameters;
    // every connector slot gets the same description as the kit's single connector.
    SCalParams Params(CSweepParameters* sweep, int port, ECalMode mode = CALMODE_GUIDED) const
    {
        SCalParams p;
        for (auto& c : p.Connectors) {
            c.gender = 0;
            c.type = "3,5/SMA";
            c.media = "coaxial";
        }
        p.KitHandle = kit;
        p.Mode = mode;
        p.Port = port;
        p.Sweep = sweep;
        return p;
    }
};

// Start and stop are truncated to whole Hz before the step is computed; power and IF filter are
// fixed values.
inline CSweepParameters MakeSweep(double startHz, double stopHz, unsigned points)
{
    CSweepParameters s;
    s.nSweepType = SWEEP_FREQUENCY;
    s.nFreqStart = std::int64_t(startHz);
    s.nFreqStop = std::int64_t(stopHz);
    s.nFreqPoints = points;
    s.nFreqStep = ComputeSweepStep(s.nFreqStart, s.nFreqStop, points);
    s.dPower = -10;
    s.dIFFilter = 1000;
    return s;
}

// A frequency-list sweep over the given frequencies (Hz), in the order given.
inline CSweepParameters MakeListSweep(const std::vector<double>& hz)
{
    // hz must be non-empty; start and stop are the first and last entries as given, not the
    // minimum and maximum.
    CSweepParameters s = MakeSweep(hz.front(), hz.back(), unsigned(hz.size()));
    s.nSweepType = SWEEP_FREQUENCY_LIST;
    s.nFreqStep = 0;
    // The list value holds a leading 0, then the count, then the frequencies, e.g. {1e9, 2e9}
    // becomes {0, 2, 1e9, 2e9}.
    std::vector<double> values = {0, double(hz.size())};
    values.insert(values.end(), hz.begin(), hz.end());
    const CFrequencyParameter list(P_FREQUENCY_LIST2, values);
    s.SetFreqPrm(&list);
    return s;
}

// Error terms of one port and direction, linear in frequency.
struct SErrorBox {
    // Each term is a pair: the value at fmid and a slope per relative offset from fmid.
    cplx ed0, ed1, er0, er1, es0, es1, ex0, ex1, et0, et1, el0, el1;
    // Callers must pass frequencies in MHz to match this.
    double fmid = 5000;  // MHz

    // full false: no source or load match (the model of the response calibrations)
    explicit SErrorBox(unsigned seed, bool full = true)
    {
        // A given seed always yields the same box. With full false the conditional skips those
        // draws, so later terms such as ex0 and et0 differ from a full box with the same seed.
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        auto c = [&](double scale) { return cplx(u(g), u(g)) * scale; };
        ed0 = c(0.1);
        ed1 = c(0.05);
        // Each c(0.1) component lies in [-0.1, 0.1), so er0's real part stays between 0.7 and 0.9,
        // away from zero tracking.
        er0 = cplx(0.8, 0.2) + c(0.1);
        er1 = c(0.1);
        es0 = full ? c(0.2) : cplx(0);
        es1 = full ? c(0.05) : cplx(0);
        ex0 = c(1e-3);
        ex1 = c(1e-4);
        et0 = cplx(0.7, -0.3) + c(0.1);
        et1 = c(0.1);
        el0 = full ? c(0.2) : cplx(0);
        el1 = full ? c(0.05) : cplx(0);
    }
    // At f = 7500 with fmid 5000 this gives a + 0.5·b; at f = 0 it gives a - b.
    cplx at(const cplx& a, const cplx& b, double f) const { return a + b * ((f - fmid) / fmid); }
    cplx ed(double f) const { return at(ed0, ed1, f); }
    cplx er(double f) const { return at(er0, er1, f); }
    cplx es(double f) const { return at(es0, es1, f); }
    cplx ex(double f) const { return at(ex0, ex1, f); }
    cplx et(double f) const { return at(et0, et1, f); }
    cplx el(double f) const { return at(el0, el1, f); }

    // Standard one-port model: directivity plus tracking times the reflection, divided by one
    // minus source match times that reflection.
    cplx Reflection(const cplx& g, double f) const { return ed(f) + er(f) * g / (1.0 - es(f) * g); }
    // Raw reflection and transmission of a two-port S driven from port b (0 or 1).
    void TwoPort(const cplx S[2][2], int b, double f, cplx& m11, cplx& m21) const
    {
        // o is the port not driven; Stb is transmission from b to o, Sbt the reverse.
        const int o = 1 - b;
        const cplx Sbb = S[b][b], Soo = S[o][o], Stb = S[o][b], Sbt = S[b][o];
        const cplx D = S[0][0] * S[1][1] - S[0][1] * S[1][0];
        // Input reflection at port b with port o terminated in the load match el.
        const cplx gin = Sbb + Stb * Sbt * el(f) / (1.0 - Soo * el(f));
        m11 = Reflection(gin, f);
        // The denominator uses both source and load match, with D the determinant of S, plus the
        // isolation leak ex.
        m21 = ex(f) + et(f) * Stb / (1.0 - es(f) * Sbb - el(f) * Soo + es(f) * el(f) * D);
    }
};

// S-parameters of a standard at a frequency in MHz (optionally turned round).
inline void StandardS(EbkHandle h, double fMHz, cplx S[2][2], bool reversed = false)
{
    cplx v[4];
    // The Ebk call takes Hz, hence the conversion; v is read as S11, S21, S12, S22, and reversing
    // swaps the two ports.
    EbkGetInterpolatedDataValue(h, fMHz * 1e6, v);
    if (reversed)
        std::swap(v[0], v[3]), std::swap(v[1], v[2]);
    S[0][0] = v[0];
    S[1][0] = v[1];
    S[0][1] = v[2];
    S[1][1] = v[3];
}

// Feeds every measurement of a calibration from the error box (driving port b) and commits it.
// skip(m, i) may leave point i of measurement m unmeasured.
template <class Skip>
void Measure(CCustomCalibration& cal, const CSweepParameters& sweep, const SErrorBox& box, int b, Skip skip)
{
    // For each measurement: size it to the sweep, reset the averaging pass count and Revert before
    // writing points, then Commit once all points are done.
    for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k) {
        CCalibrationMeasurement* m = cal.GetMeasurement(k);
        m->SetPointCount(sweep.nFreqPoints);
        m->SetCurrentAveragingPassCount(0);
        m->Revert();
        for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
            if (skip(m, i))
                continue;
            const double f = double(sweep.GetFreq(i)) * 1e-6;
            cplx refl, trans(1e-9, 0);
            // A zero handle means no standard, handled below as a perfect match (reflection 0).
            const int std = m->GetStandard(-1);
            // Transmission measurements are recognised by name; their standard is turned round
            // when the measurement is reversed.
            if (m->GetName() == "transmission") {
                cplx S[2][2];
                StandardS(std, f, S, m->IsReversed());
                box.TwoPort(S, b, f, refl, trans);
            } else if (std) {
                cplx S[2][2];
                StandardS(std, f, S);
                refl = box.Reflection(S[0][0], f);
                trans = box.ex(f);  // the isolation leak seen while the ports are terminated
            } else {
                refl = box.Reflection(0.0, f);
                trans = box.ex(f);
            }
            m->SetData(i, f, refl, trans, cplx(1, 0));
        }
        m->Commit();
    }
}
// Measures every point; nothing is skipped.
inline void Measure(CCustomCalibration& cal, const CSweepParameters& sweep, const SErrorBox& box, int b)
{
    Measure(cal, sweep, box, b, [](CCalibrationMeasurement*, unsigned) { return false; });
}

// A data matrix of the calibration path (13 columns) held as column vectors, with its view.
struct STestMatrix {
    // A complex value occupies two adjacent columns, real in c and imaginary in c + 1, so c must
    // be below ncols - 1.
    std::vector<std::vector<double>> cols;
    std::vector<double*> ptrs;
    SDataMatrixView view;
    STestMatrix(std::size_t rows, std::size_t ncols = 13) : cols(ncols, std::vector<double>(rows, 0.0))
    {
        // The view points into cols' buffers, so cols must not be resized after construction or
        // these pointers dangle.
        for (auto& c : cols)
            ptrs.push_back(c.data());
        view.columns = ptrs.data();
        view.cols = ncols;
        view.rows = rows;
        view.stride = 1;
        view.isPart = true;
        view.offset = 0;
        view.fullSize = rows;
    }
    void Set(std::size_t r, std::size_t c, const cplx& v)
    {
        cols[c][r] = v.real();
        cols[c + 1][r] = v.imag();
    }
    cplx Get(std::size_t r, std::size_t c) const { return {cols[c][r], cols[c + 1][r]}; }
};

// The denominator is floored at 1e-3, so with want = 0 and got = 1e-4 the result is 0.1 rather
// than infinite.
inline double RelErr(const cplx& got, const cplx& want)
{
    return std::abs(got - want) / std::max(std::abs(want), 1e-3);
}

// Rows at grid frequencies and between them.
inline std::vector<double> MixedFrequencies(const CSweepParameters& sweep, unsigned rows)
{
    std::vector<double> f;
    for (unsigned r = 0; r < rows; ++r) {
        // i runs from 0 to nFreqPoints - 2, so i + 1 is a valid index; the sweep needs at least
        // two points.
        const unsigned i = (r * 37) % (sweep.nFreqPoints - 1);
        const double a = double(sweep.GetFreq(i)) * 1e-6, b = double(sweep.GetFreq(i + 1)) * 1e-6;
        // Odd rows sit on grid point i; even rows fall between i and i + 1 at a fraction of 0.5 +
        // 0.4·sin r, which stays in [0.1, 0.9]; row 0 is the midpoint of points 0 and 1.
        f.push_back(r % 2 ? a : a + (b - a) * (0.5 + 0.4 * std::sin(r)));
    }
    return f;
}
