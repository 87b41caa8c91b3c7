#pragma once
#include <string>

// How round_to settles a value that lies exactly halfway.
enum EDigitRoundMode {
    drmHalfAwayFromZero = 0,  // 2.5 -> 3, -2.5 -> -3
    drmHalfEven = 1,          // 2.5 -> 2, 3.5 -> 4 (banker's rounding)
};

// The value rounded to a multiple of 10^digits: digits -3 keeps three decimal places, 0 gives a whole
// number, 3 rounds to thousands. NaN and infinities come back unchanged, and so does a value already finer
// than its own precision allows.
double round_to(double value, int digits, int mode = drmHalfAwayFromZero);

// The value with an engineering prefix before the unit, up to six significant digits, in a
// locale-independent form: 1.5e9 and "Гц" give "1.5 ГГц", 0.0025 and "с" give "2.5 мс". The separator goes
// between the number and the prefixed unit (empty: one blank).
std::string CalcOptimalValueString(double value, const std::string& units, const std::string& separator = {});
