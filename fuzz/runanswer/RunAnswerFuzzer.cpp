// Run answers of each device model as the device plug-in decodes them into a chunk's data matrix. The
// input: model, step kind, P_MODE, sweep mode, point count and skip (8 bytes), the answer's 24-byte head,
// then its body. The body length is checked as the plug-in checks it; an answer that passes gives a matrix
// of the model's columns, each of the chunk's length, with finite values unless the decoder reported the
// answer's bad value (the noise value's overflow, a damaged receiver reading).
#include <cstddef>
#include <cstring>
#include <random>
#include <memory>

#include <DevCommand.h>
#include <Packets.h>

#include "FuzzSupport.h"
#include "RunAnswer.h"

using namespace sweeprig;

namespace {
constexpr std::size_t kContext = 8;
}

#ifdef SARVENA_LIBFUZZER
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

// Mutates the context and the head as the fields they are, half the time: the decoder compares a head field
// (an element size) and the point count and skip with small numbers, single bytes and words that libFuzzer's
// comparison tracing does not plant, and a byte mutation that inserts or erases shifts the head into the
// body. A field gets a small number, one more or one less, a flipped bit or any byte; the body is
// libFuzzer's.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand rng(seed);
    auto pick = [&rng](unsigned n) { return unsigned(rng() % n); };
    if (size < kContext + CDevCommand::HeadLength() || pick(2)) return LLVMFuzzerMutate(data, size, maxSize);
    using H = SDevCommandHead;
    // The context's bytes (the count's and skip's low bytes as fields), then the head's fields.
    static const std::uint8_t kFields[] = {
        0, 1, 2, 3, 4, 5, 6, 7,
        kContext + offsetof(H, Command), kContext + offsetof(H, Status), kContext + offsetof(H, ElementSize),
        kContext + offsetof(H, Byte7), kContext + offsetof(H, FlagA), kContext + offsetof(H, Byte9),
        kContext + offsetof(H, Word10), kContext + offsetof(H, RunWord), kContext + offsetof(H, Word16),
        kContext + offsetof(H, ValueKind), kContext + offsetof(H, Count)};
    static const std::uint8_t kValues[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0x7f, 0x80, 0xff};
    std::uint8_t& b = data[kFields[pick(sizeof kFields)]];
    switch (pick(8)) {
    case 0: case 1: case 2: case 3: case 4: b = kValues[pick(sizeof kValues)]; break;
    case 5: b = std::uint8_t(b + (pick(2) ? 1 : -1)); break;
    case 6: b = std::uint8_t(b ^ (1u << pick(8))); break;
    default: b = std::uint8_t(rng()); break;
    }
    return size;
}
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < kContext + CDevCommand::HeadLength()) return 0;
    const EDeviceModel models[] = {dmVX3, dmVX7, dmSQ5};
    const EDeviceModel model = models[data[0] % 3];
    const int stepKind = data[1] % 6;
    const int pMode = (data[2] & 1) ? 2 : 18;
    const int sweepMode = data[3] % 8;
    const unsigned count = (unsigned(data[4]) | unsigned(data[5]) << 8) % 4097;
    const unsigned skip = (unsigned(data[6]) | unsigned(data[7]) << 8) % 4097;

    CDevCommand answer(std::uint16_t(6));
    std::memcpy(answer.HeadBytes(), data + kContext, CDevCommand::HeadLength());
    const std::size_t bodyAt = kContext + CDevCommand::HeadLength();
    answer.SetBody(data + bodyAt, size - bodyAt);

    // As the plug-in does before decoding.
    if (count == 0) return 0;
    const std::int64_t need = RequiredRunBodyBytes(answer, model, stepKind, skip, count);
    const bool badElement = (model == dmVX3 && (answer.ElementSize() < 1 || answer.ElementSize() > 8)) ||
                            (model == dmVX7 && stepKind == 3 && answer.ElementSize() < kNoiseElementBytes);
    if (badElement || need > answer.BodyLength()) return 0;

    SSweepParameters p;
    p.start = 1000000;
    p.step = 1000;
    p.dCount = skip + count;
    p.stop = p.start + p.step * (p.dCount - 1);
    p.powerStart1 = -10;
    p.powerStep = 0.5;
    p.powerStop = p.powerStart1 + p.powerStep * (p.dCount - 1);
    p.spectrumStart = 1000000;
    p.spectrumStep = 1000;
    p.spectrumStop = p.spectrumStart + p.spectrumStep * (p.dCount - 1);
    p.ifGain1 = 20;
    p.ifGain2 = 10;
    p.ifAmplifiersOn = true;
    p.ifCorrection1 = {0.9, 0.1};
    std::vector<double> list(p.dCount);
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = 1e6 + 1e3 * double(i);
    SRunContext ctx;
    ctx.model = model;
    ctx.sweepMode = sweepMode;
    ctx.pModeValue = pMode;
    ctx.parameters = &p;
    ctx.frequencyList = &list;
    ctx.powerList1 = &list;

    int reports = 0;
    std::unique_ptr<CDoubleMatrix> m(
        BuildRunMatrix(answer, ctx, 0, count, p.dCount, skip, stepKind, {}, [&](const std::string&) { ++reports; }));
    FUZZ_CHECK(m != nullptr);
    const bool noise = model == dmVX7 && stepKind == 3;
    const int cols = model == dmVX3 || model == dmSQ5 ? 4 : noise ? 3 : 9;
    FUZZ_CHECK(m->Cols() == cols);
    for (int c = 0; c < cols; ++c) {
        auto* part = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(c));
        FUZZ_CHECK(part != nullptr && part->Size() == int(count));
        if (model == dmSQ5 && c > 0) continue;
        for (unsigned j = 0; j < count; ++j) {
            const double v = part->GetValue(int(j));
            FUZZ_CHECK(std::isfinite(v) || (c > 0 && reports > 0));
        }
    }
    return 0;
}
