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

private:
    const StandardRecord& m_record;
    const STable* m_table;  // null when the standard has no table
    double m_zRef;
    bool m_refOk;    // the reference impedance gives a model
    bool m_lineOk;   // the offset line's record gives a model
    double m_delay;  // s
    double m_loss;   // ohm/s
    double m_z0;
    double m_alphaCoef;   // loss * delay / (2 z0): alpha*l at 1 GHz
    bool m_waveguide;     // the first connector is a waveguide with a width
    double m_fc;          // its cut-off frequency, Hz
    double m_cutoffCoef;  // 2 pi fc delay
    std::complex<double> m_rhoFlat;  // the line's reflection against zRef where its impedance is z0
};

// S-parameters of a standard at frequency f (Hz): S11, S21, S12, S22 into out[0..3], against the reference
// impedance zRef. connector1 is the standard's first connector when it has one (a waveguide connector
// makes its offset line dispersive). Returns EBK_OK, EBK_ERROR_INVALID_ARGUMENT (f negative or not a
// number), EBK_ERROR_BAD_TABLE or EBK_ERROR_BAD_STANDARD; out is written only on success.
int StandardSParameters(const SStandardData& standard, double zRef, const SConnectorData* connector1, double f,
                        std::complex<double>* out);
