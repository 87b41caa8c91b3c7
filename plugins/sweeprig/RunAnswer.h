#pragma once
// Decoding of one run answer into the data matrix of its chunk.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "SweepDescription.h"

class CDevCommand;
class CDoubleMatrix;

namespace sweeprig {

// Factor of the scalar analyser's values in P_MODE 2 (10 000 000 / 2^25).
constexpr double kPMode2Scale = 0.2980232238769531;
// Bytes of one point of the vector analyser's receiver answer (four complex values of two 32-bit words).
constexpr int kVX7PointBytes = 32;
// Least element size of a noise value: an 8-byte mantissa and a 4-byte exponent.
constexpr int kNoiseElementBytes = 12;

// Everything the decoder reads besides the answer.
struct SRunContext {
    EDeviceModel model = dmVX3;
    int sweepMode = smLinear;
    int pModeValue = 18;  // the P_MODE value in force
    const SSweepParameters* parameters = nullptr;
    const std::vector<double>* frequencyList = nullptr;  // list sweeps (with the extended grid's points)
    const std::vector<double>* powerList1 = nullptr;     // port-1 power list
};

// Bytes that the answer must hold to give `skip + count` points for the step kind; 0 when nothing is read.
std::int64_t RequiredRunBodyBytes(const CDevCommand& answer, EDeviceModel model, int stepKind, unsigned skip,
                                  unsigned count);

// The chunk's matrix: column 0 the positions of the client's points first ... first+count-1 (of `total`),
// then the value columns of the model, decoded from answer points skip ... skip+count-1. `stop` is asked
// between columns: when it answers true, nothing is built (null). `log` receives the decoder's reports: a
// noise value beyond 1e300 (kept as infinity) and, once per answer, a receiver reading that is no finite number.
// The caller has checked the body length with RequiredRunBodyBytes.
CDoubleMatrix* BuildRunMatrix(const CDevCommand& answer, const SRunContext& ctx, unsigned first, unsigned count,
                              unsigned total, unsigned skip, int stepKind, const std::function<bool()>& stop,
                              const std::function<void(const std::string&)>& log);

// Position (column 0) of client point p.
double RunPosition(const SRunContext& ctx, std::uint32_t p);

}  // namespace sweeprig
