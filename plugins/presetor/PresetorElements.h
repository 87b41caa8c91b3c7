#pragma once
// The element table of a parameter module and its packing into device parameters: several elements may
// share one value of the packet as bit fields, each with its own mask and multiplier. Plain functions,
// tested without a scheme.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CDevParameter;

struct SControlParam {
    double value = 0;
    double initValue = 0;
    int element = 0;  // index of the value inside the packet
    int mask = -1;    // bits of the element inside its packet value; -1: none
    double multiplier = 1;
    double step = 1;
    int fsm = 0;
    bool edit = true;
    bool readOnly = false;
    bool percent = false;
    bool button = false;
    bool store = true;
    bool isSigned = false;
};

namespace presetor {

// Defined conversions of numbers read from settings and packets: NaN gives 0, values beyond the range
// are clamped (TruncToInt32), or keep their low 32 bits (LowBits32, for bit masks).
std::int32_t TruncToInt32(double v);
std::int32_t LowBits32(double v);
// The "@mask" text: leading characters that are neither digits nor '-' skipped; "0x" starts hexadecimal
// digits of either case, otherwise an optional '-' and decimal digits; reading ends at the first other
// character. A text without digits gives 0; longer numbers keep their low 32 bits.
std::int32_t ParseInteger(const std::string& text);

// One more than the largest element index; 0 for an empty table.
unsigned ElementCount(const std::vector<SControlParam>& elements);

// The parameter packet of the elements: count values, the elements whose index is below count packed
// in table order (masked fields OR-ed in), head byte 8 = flagA.
std::unique_ptr<CDevParameter> BuildParameter(const std::vector<SControlParam>& elements, int pid, int command,
                                              int count, int base, int fract, std::uint8_t flagA);
// Value index of the answer with the sign rule of the element; an index outside the packet is reported
// (with the packet's bytes, for the module named) and gives 0.
double GetParameterValueTemp(const CDevParameter& answer, int index, bool isSigned, const char* module = "");
// The element's value in an answer (its field, divided by its multiplier).
double DecodeElement(const CDevParameter& answer, const SControlParam& element, const char* module = "");
// Every element whose index lies in the answer takes its decoded value; the others keep theirs.
void SetControlValues(std::vector<SControlParam>& elements, const CDevParameter& answer, const char* module = "");

}  // namespace presetor
