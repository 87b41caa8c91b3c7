#pragma once
// A one-port device under test made of reflections: Γk at distances dk along an air line,
// S11 = Σ Γk · e^(-j4π f dk / c0) (there and back), the other S-parameters zero. Scheme setting
// `dut_reflections`: "Γ@d" pairs separated by commas, d in metres ("0.3@0,0.2@0.6").
#include <complex>
#include <string>
#include <utility>
#include <vector>

struct SReflection {
    double gamma = 0;     // reflection coefficient (real)
    double distance = 0;  // metres from the port
};

// Reads the setting; false with a message for a pair that is not two finite numbers, a distance below 0
// or an empty list.
bool ParseReflections(const std::string& text, std::vector<SReflection>& out, std::string* error);
std::complex<double> ReflectionsS11(const std::vector<SReflection>& reflections, double frequency);
