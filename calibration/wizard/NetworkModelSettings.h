#pragma once
#include <string>

// How the circuit dialog shows one element of a topology.
struct SElementControl {
    bool inductor = false;
    std::string caption;  // "C1", "L2", ...
    std::string units;    // "Ф" or "Гн" (translated)
    int displayExponent = -12;
    double step = 1e-12;
    double minimum = 1e-12;
    double maximum = 1e-3;
};

// One of the eight circuit topologies: its name, its two elements and its picture file.
struct SCircuitTopology {
    std::string name;  // untranslated, as the network list shows it through the catalogue
    SElementControl element1, element2;
    std::string picture;  // "<program>/resources/<k>.bmp"
};

constexpr unsigned kCircuitTopologyCount = 8;

// Element 1 is an inductor when (k div 2) is odd, element 2 when k is odd; capacitors and inductors are
// numbered separately. An index past the last is taken as the last.
SCircuitTopology CircuitTopology(unsigned k);

// The reference impedances, their conversion switch and the port-2 power offset as the port configuration
// dialog edits them.
struct SPortConfiguration {
    double impedance1 = 50, impedance2 = 50;  // ohms, 1 to 1e6
    bool useConversion = false;
    double port2PowerOffset = 0;  // dB, -40 to 40
};

// The values brought into the dialog's ranges; a value that is not a number keeps the one of `current`.
SPortConfiguration ClampPortConfiguration(const SPortConfiguration& wanted, const SPortConfiguration& current);
