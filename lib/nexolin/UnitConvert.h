#pragma once
// Conversion of a value between unit texts: SI prefixes on one base unit ("МГц" and "Гц", "mV" and "V"),
// and power and voltage through the reference impedance (W, V and dBm, with prefixes). An unknown pair keeps
// the value and is logged once.
#include <string>

#include "NexolinTypes.h"

NEXOLIN_API double PlainConvert(const std::string& fromUnits, const std::string& toUnits, double value,
                                double impedance = 50.0);
