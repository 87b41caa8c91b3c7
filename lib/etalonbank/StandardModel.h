#pragma once
#include <complex>

#include "KitData.h"

// S-parameters of a standard at frequency f (Hz): S11, S21, S12, S22 into out[0..3], against the reference
// impedance zRef. connector1 is the standard's first connector when it has one (a waveguide connector
// makes its offset line dispersive). Returns EBK_OK, EBK_ERROR_INVALID_ARGUMENT (f negative or not a
// number), EBK_ERROR_BAD_TABLE or EBK_ERROR_BAD_STANDARD; out is written only on success.
int StandardSParameters(const SStandardData& standard, double zRef, const SConnectorData* connector1, double f,
                        std::complex<double>* out);
