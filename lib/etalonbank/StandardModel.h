#pragma once
#include <complex>

#include "KitData.h"

// A standard's model made ready for evaluation at many frequencies: what does not depend on the frequency
// (the record's checks, the first connector's media, the impedance step of a lossless offset line) is worked
// out once. It refers to the standard's table, which must stay as it is while the model is used; the
// values are those of StandardSParameters bit for bit.
class CStandardModel {
public:
    CStandardModel(const SStandardData& standard, double zRef, const SConnectorData* connector1);

    // S11, S21, S12, S22 at f (Hz) into out[0..3]; results as StandardSParameters.
    int Evaluate(double f, std::complex<double>* out) const;
    // The same at count frequencies f[i] into out[i], worked on many points at once; stops at the first point
    // that fails (the points before it are written) and returns its result.
    int Evaluate(const double* f, unsigned count, std::complex<double> (*out)[4]) const;
    // gamma*l of the offset line at f (Hz) as the values above take it (a waveguide's dispersion and its
    // attenuation below cut-off included), whether or not the standard has a table. EBK_ERROR_INVALID_ARGUMENT
    // for f negative or not a number, EBK_ERROR_BAD_STANDARD when the line's record gives no model.
    int Propagation(double f, std::complex<double>& gammaL) const;

    // What the model of a standard without a table takes, worked out once.
    struct SLine {
        int type;
        double C[4];        // the record's C0..C3
        double reflection;  // an arbitrary one-port's
        double zRef;
        double delay;      // s
        double loss;       // ohm/s
        double z0;
        double alphaCoef;  // loss * delay / (2 z0): alpha*l at 1 GHz
        bool waveguide;    // the first connector is a waveguide with a width
        double fc;         // its cut-off frequency, Hz
        double cutoffCoef;               // 2 pi fc delay
        std::complex<double> rhoFlat;    // the line's reflection against zRef where its impedance is z0
    };

private:
    const STable* m_table;  // null when the standard has no table
    bool m_refOk;    // the reference impedance gives a model
    bool m_lineOk;   // the offset line's record gives a model
    SLine m_line;
};

// S-parameters of a standard at frequency f (Hz): S11, S21, S12, S22 into out[0..3], against the reference
// impedance zRef. connector1 is the standard's first connector when it has one (a waveguide connector
// makes its offset line dispersive). Returns EBK_OK, EBK_ERROR_INVALID_ARGUMENT (f negative or not a
// number), EBK_ERROR_BAD_TABLE or EBK_ERROR_BAD_STANDARD; out is written only on success.
int StandardSParameters(const SStandardData& standard, double zRef, const SConnectorData* connector1, double f,
                        std::complex<double>* out);
