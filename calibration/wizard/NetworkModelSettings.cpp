/*
 * Describes the circuit topologies the circuit dialog offers and keeps port configuration values
 * inside the port dialog's ranges. CircuitTopology takes each element's kind from bits of the
 * topology index, numbers the elements and names its picture file. ClampPortConfiguration keeps
 * each number within its range and falls back to the current value for one that is not a number.
 */
#include "NetworkModelSettings.h"

#include <algorithm>
#include <cmath>

#include "Catalogue.h"
#include "NetworkModels.h"
#include "SvFolders.h"

namespace {

SElementControl Element(bool inductor, int number)
{
    SElementControl e;
    e.inductor = inductor;
    // Capacitors keep the struct defaults: exponent -12, step and minimum 1e-12, maximum 1e-3.
    e.caption = (inductor ? "L" : "C") + std::to_string(number);
    if (inductor) {
        e.units = TrSarvena("Гн");
        e.displayExponent = -9;
        e.step = 1e-9;
        e.minimum = 1e-9;
        e.maximum = 1;
    } else {
        e.units = TrSarvena("Ф");
    }
    return e;
}

double Clamp(double v, double lo, double hi, double keep)
{
    // Infinities are clamped to the nearest bound; only NaN falls back to `keep`.
    return std::isnan(v) ? keep : std::clamp(v, lo, hi);
}

}  // namespace

SCircuitTopology CircuitTopology(unsigned k)
{
    k = std::min(k, kCircuitTopologyCount - 1);
    SCircuitTopology t;
    t.name = CParamNetwork::ModelName(k);
    const bool first = (k / 2) % 2 == 1;
    const bool second = k % 2 == 1;
    t.element1 = Element(first, 1);
    // For k = 6 the first element is an inductor and the second a capacitor, so both are numbered
    // 1 (L1, C1); for k = 7 both are inductors (L1, L2).
    t.element2 = Element(second, first == second ? 2 : 1);
    t.picture = GetSVDir(SVD_PROGRAM) + "/resources/" + std::to_string(k) + ".bmp";
    return t;
}

SPortConfiguration ClampPortConfiguration(const SPortConfiguration& wanted, const SPortConfiguration& current)
{
    SPortConfiguration c = wanted;
    c.impedance1 = Clamp(wanted.impedance1, 1, 1e6, current.impedance1);
    c.impedance2 = Clamp(wanted.impedance2, 1, 1e6, current.impedance2);
    c.port2PowerOffset = Clamp(wanted.port2PowerOffset, -40, 40, current.port2PowerOffset);
    return c;
}
