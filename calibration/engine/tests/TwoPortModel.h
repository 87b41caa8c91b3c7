#pragma once
// Synthetic two-port analyser for the two-port calibrations: two error boxes (the eight-term model) with the
// switch terms of the undriven port and an isolation leak, or twelve independent terms linear in frequency;
// optional adapters between a port and the device; and a feeder that fills a calibration's measurements.
#include <array>
#include <functional>
#include <random>

#include "TestKit.h"

struct SDirTerms {
    cplx ed, er, es, ex, et, el;
};

struct STwoPortBox {
    // A quantity linear in frequency: v0 + v1 * (f - fmid) / fmid.
    struct SLin {
        cplx v0, v1;
        cplx at(double f, double fmid) const { return v0 + v1 * ((f - fmid) / fmid); }
    };
    double fmid = 5000;  // MHz
    bool linear12 = false;
    // eight-term model: port 1 box e00 (analyser side), e11 (device side), e10 (into the device), e01 (out);
    // port 2 box e33, e22, e23 (into the device), e32 (out); gF, gR the reflection of the undriven port's
    // receiver side while port 1 (port 2) drives; exF, exR the leakage.
    SLin e00, e11, e10, e01, e33, e22, e23, e32, gF, gR, exF, exR;
    // twelve independent terms per direction (linear12)
    SLin t12[2][6];
    // an adapter between port p and the device: S-matrix at f (MHz), port "1" of the adapter facing the
    // analyser port
    std::function<void(double f, cplx A[2][2])> adapter[2];

    explicit STwoPortBox(unsigned seed, bool linear = false, bool isolation = true) : linear12(linear)
    {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> u(-1, 1);
        auto c = [&](double s) { return cplx(u(g), u(g)) * s; };
        auto lin = [&](cplx base, double s0, double s1) { return SLin{base + c(s0), c(s1)}; };
        e00 = lin(0, 0.1, 0.05);
        e11 = lin(0, 0.2, 0.05);
        e10 = lin(cplx(0.9, 0.1), 0.1, 0.05);
        e01 = lin(cplx(0.8, -0.2), 0.1, 0.05);
        e33 = lin(0, 0.1, 0.05);
        e22 = lin(0, 0.2, 0.05);
        e23 = lin(cplx(0.85, 0.2), 0.1, 0.05);
        e32 = lin(cplx(0.9, -0.1), 0.1, 0.05);
        gF = lin(0, 0.2, 0.05);
        gR = lin(0, 0.2, 0.05);
        exF = isolation ? lin(0, 1e-3, 1e-4) : SLin{};
        exR = isolation ? lin(0, 1e-3, 1e-4) : SLin{};
        for (int b = 0; b < 2; ++b) {
            t12[b][0] = lin(0, 0.1, 0.05);               // ed
            t12[b][1] = lin(cplx(0.8, 0.2), 0.1, 0.1);   // er
            t12[b][2] = lin(0, 0.2, 0.05);               // es
            t12[b][3] = isolation ? lin(0, 1e-3, 1e-4) : SLin{};  // ex
            t12[b][4] = lin(cplx(0.7, -0.3), 0.1, 0.1);  // et
            t12[b][5] = lin(0, 0.2, 0.05);               // el
        }
    }

    // The port boxes at f with their adapters: e[port] = {analyser side, device side, into device, out}.
    void Boxes(double f, cplx e[2][4]) const
    {
        e[0][0] = e00.at(f, fmid), e[0][1] = e11.at(f, fmid), e[0][2] = e10.at(f, fmid), e[0][3] = e01.at(f, fmid);
        e[1][0] = e33.at(f, fmid), e[1][1] = e22.at(f, fmid), e[1][2] = e23.at(f, fmid), e[1][3] = e32.at(f, fmid);
        for (int p = 0; p < 2; ++p) {
            if (!adapter[p])
                continue;
            cplx A[2][2];
            adapter[p](f, A);
            cplx* x = e[p];
            const cplx d = 1.0 - x[1] * A[0][0];
            const cplx side = x[0] + x[2] * x[3] * A[0][0] / d;
            const cplx dev = A[1][1] + A[1][0] * A[0][1] * x[1] / d;
            const cplx in = x[2] * A[1][0] / d;
            const cplx out = A[0][1] * x[3] / d;
            x[0] = side, x[1] = dev, x[2] = in, x[3] = out;
        }
    }

    SDirTerms Terms(int b, double f) const
    {
        if (linear12) {
            const SLin* t = t12[b];
            return {t[0].at(f, fmid), t[1].at(f, fmid), t[2].at(f, fmid),
                    t[3].at(f, fmid), t[4].at(f, fmid), t[5].at(f, fmid)};
        }
        cplx e[2][4];
        Boxes(f, e);
        const cplx* d = e[b];
        const cplx* o = e[1 - b];
        const cplx g = Switch(b, f);
        const cplx ex = (b ? exR : exF).at(f, fmid);
        return {d[0], d[2] * d[3], d[1], ex, d[2] * o[3] / (1.0 - o[0] * g),
                o[1] + o[2] * o[3] * g / (1.0 - o[0] * g)};
    }

    // Reflection of the undriven port's receiver side while b drives.
    cplx Switch(int b, double f) const
    {
        if (linear12) {
            // the switch term that gives this load match with the other direction's port terms
            const SDirTerms o = Terms(1 - b, f), d = Terms(b, f);
            const cplx x = d.el - o.es;
            return x / (o.er + o.ed * x);
        }
        return (b ? gR : gF).at(f, fmid);
    }

    cplx Reflection(const cplx& G, int b, double f) const
    {
        const SDirTerms t = Terms(b, f);
        return t.ed + t.er * G / (1.0 - t.es * G);
    }

    // Raw reflection, transmission and reference ratio of a two-port S driven from port b.
    void Raw(const cplx S[2][2], int b, double f, cplx& m11, cplx& m21, cplx& rho) const
    {
        const SDirTerms t = Terms(b, f);
        const int o = 1 - b;
        const cplx D = S[0][0] * S[1][1] - S[0][1] * S[1][0];
        const cplx gin = S[b][b] + S[o][b] * S[b][o] * t.el / (1.0 - S[o][o] * t.el);
        m11 = t.ed + t.er * gin / (1.0 - t.es * gin);
        const cplx through = t.et * S[o][b] / (1.0 - t.es * S[b][b] - t.el * S[o][o] + t.es * t.el * D);
        m21 = t.ex + through;
        rho = Switch(b, f) * through;
    }
};

// The twelve terms of a box as the calibrations store them (index = driving port).
inline std::array<cplx, 12> TrueTerms(const STwoPortBox& box, double f)
{
    std::array<cplx, 12> a;
    for (int b = 0; b < 2; ++b) {
        const SDirTerms t = box.Terms(b, f);
        const cplx v[6] = {t.ed, t.er, t.es, t.ex, t.et, t.el};
        for (int j = 0; j < 6; ++j)
            a[6 * b + j] = v[j];
    }
    return a;
}

// The two-port that a measurement connects, if it is one (its kit standard, or the given unknown network).
using SUnknown = std::function<void(double f, cplx S[2][2])>;

// Fills and commits every measurement of a calibration as the box (chosen per measurement) measures it.
inline void MeasureTwoPort(CCustomCalibration& cal, const CSweepParameters& sweep,
                           const std::function<const STwoPortBox&(CCalibrationMeasurement*)>& boxFor,
                           const SUnknown& unknown = nullptr,
                           const std::function<bool(CCalibrationMeasurement*, unsigned)>& skip = nullptr)
{
    for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k) {
        CCalibrationMeasurement* m = cal.GetMeasurement(k);
        const STwoPortBox& box = boxFor(m);
        const int b = m->GetPort();
        m->SetPointCount(sweep.nFreqPoints);
        m->SetCurrentAveragingPassCount(0);
        m->Revert();
        for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
            if (skip && skip(m, i))
                continue;
            const double f = double(sweep.GetFreq(i)) * 1e-6;
            const int std = m->GetStandard(-1);
            const std::string& name = m->GetName();
            cplx refl, trans, rho;
            if (name == "transmission" || name == "line" || name == "transmission_unknown_adapter") {
                cplx S[2][2];
                if (std)
                    StandardS(std, f, S, m->IsReversed());
                else
                    unknown(f, S);
                box.Raw(S, b, f, refl, trans, rho);
            } else {
                cplx S[2][2] = {{0, 0}, {0, 0}};
                if (std)
                    StandardS(std, f, S);
                refl = box.Reflection(S[0][0], b, f);
                trans = box.Terms(b, f).ex;  // the leak seen while the ports are terminated
                rho = 0;
            }
            m->SetData(i, f, refl, trans, rho);
        }
        m->Commit();
    }
}

// A random device and the raw 19-column rows that the box measures of it; columns 5-6, 11-12 and 13-18
// hold markers that a correction must leave alone.
struct SDeviceRows {
    std::vector<std::array<cplx, 4>> truth;  // S11, S21, S12, S22
    STestMatrix data;
    SDeviceRows(const STwoPortBox& box, const std::vector<double>& freqs, unsigned seed, double scale = 0.8)
        : data(freqs.size(), 19)
    {
        std::mt19937 g(seed);
        std::uniform_real_distribution<double> u(-scale, scale);
        for (std::size_t r = 0; r < freqs.size(); ++r) {
            const double f = freqs[r];
            std::array<cplx, 4> s = {cplx(u(g), u(g)), cplx(u(g), u(g)), cplx(u(g), u(g)), cplx(u(g), u(g))};
            truth.push_back(s);
            const cplx S[2][2] = {{s[0], s[2]}, {s[1], s[3]}};
            cplx m11, m21, m22, m12, rho;
            box.Raw(S, 0, f, m11, m21, rho);
            box.Raw(S, 1, f, m22, m12, rho);
            data.cols[0][r] = f;
            data.Set(r, 1, m11);
            data.Set(r, 3, m21);
            data.Set(r, 7, m22);
            data.Set(r, 9, m12);
            for (std::size_t c : {5u, 6u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u})
                data.cols[c][r] = 1000.0 + double(c);
        }
    }
    // Largest relative error of the corrected S-parameters; false when a marker column changed.
    double Worst(bool* markersKept = nullptr) const
    {
        double worst = 0;
        bool kept = true;
        for (std::size_t r = 0; r < truth.size(); ++r) {
            const cplx got[4] = {data.Get(r, 1), data.Get(r, 3), data.Get(r, 9), data.Get(r, 7)};
            for (int j = 0; j < 4; ++j)
                worst = std::max(worst, RelErr(got[j], truth[r][j]));
            for (std::size_t c : {5u, 6u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u})
                kept = kept && data.cols[c][r] == 1000.0 + double(c);
        }
        if (markersKept)
            *markersKept = kept;
        return worst;
    }
};

// The twelve stored terms of a calibration at grid point i, in the order of TrueTerms.
inline std::array<cplx, 12> StoredTerms(CCustomCalibration& cal, unsigned i)
{
    static const char* names[6] = {"ed", "er", "es", "ex", "et", "el"};
    std::array<cplx, 12> a;
    for (int b = 0; b < 2; ++b)
        for (int j = 0; j < 6; ++j) {
            CErrorFactor* t = cal.GetErrorFactor(names[j], unsigned(b));
            a[6 * b + j] = t ? t->Value(i) : cplx(NAN, NAN);
        }
    return a;
}

// Largest relative error of the stored terms against the box over the grid.
inline double TermError(CCustomCalibration& cal, const STwoPortBox& box, const CSweepParameters& sweep)
{
    double worst = 0;
    if (cal.GetFrequencies().size() != sweep.nFreqPoints)
        return INFINITY;
    for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
        const double f = double(sweep.GetFreq(i)) * 1e-6;
        if (cal.GetFrequencies()[i] != f)
            return INFINITY;
        const auto want = TrueTerms(box, f), got = StoredTerms(cal, i);
        for (int j = 0; j < 12; ++j) {
            // ex is tiny: compare it absolutely, the rest relatively
            const double e = (j % 6 == 3) ? std::abs(got[j] - want[j]) * 1e3 : RelErr(got[j], want[j]);
            worst = std::max(worst, e);
        }
    }
    return worst;
}
