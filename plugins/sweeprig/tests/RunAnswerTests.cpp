// Decoding of run answers into data matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <DevCommand.h>
#include <Packets.h>

#include "RepeatedMessages.h"
#include "RunAnswer.h"
#include "SweepMath.h"

using namespace sweeprig;

namespace {

std::unique_ptr<CDoubleMatrix> Build(const CDevCommand& answer, const SRunContext& ctx, unsigned first, unsigned count,
                                     unsigned total, unsigned skip, int kind, std::vector<std::string>* log = nullptr)
{
    return std::unique_ptr<CDoubleMatrix>(
        BuildRunMatrix(answer, ctx, first, count, total, skip, kind, {}, [&](const std::string& t) {
            if (log) log->push_back(t);
        }));
}

// Lays the values out back to back in host byte order, four bytes each, then two zero bytes after
// them, so six values make a 26-byte body; ElementSize is set on the header after SetBody.
CDevCommand ScalarAnswer(const std::vector<std::int32_t>& values)
{
    CDevCommand a(static_cast<uint16_t>(6));
    std::vector<std::uint8_t> body(values.size() * 4 + 2, 0);
    std::memcpy(body.data(), values.data(), values.size() * 4);
    a.SetBody(body.data(), body.size());
    a.Head()->ElementSize = 4;
    return a;
}

// Writes the float's bit pattern at byte offset at with its lowest mantissa bit replaced by flag,
// so the flag moves the value by at most one unit in the last place: 0.5f, 0x3F000000, becomes
// 0x3F000001 with the flag set.
void PutFloat(std::vector<std::uint8_t>& body, std::size_t at, float v, bool flag)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    bits = (bits & ~1u) | (flag ? 1u : 0u);
    std::memcpy(body.data() + at, &bits, 4);
}

}  // namespace

TEST(RunParsing, ScalarValuesAndPositions)
{
    SSweepParameters p;
    p.start = 1000;
    p.step = 10;
    p.stop = 1025;
    p.dCount = 4;
    SRunContext ctx;
    ctx.model = dmVX3;
    ctx.sweepMode = smLinear;
    ctx.pModeValue = 18;
    ctx.parameters = &p;
    std::vector<double> none;
    ctx.frequencyList = &none;
    ctx.powerList1 = &none;
    // Chunk of points 2 and 3 of the sweep.
    const CDevCommand a = ScalarAnswer({1, 2, 3, -4, 5, 6});
    // First point 2, two points, four in the sweep: the six words are read three per point, so
    // point 2 gets 1, 2, 3 and point 3 gets -4, 5, 6, giving the position column plus three value
    // columns.
    auto m = Build(a, ctx, 2, 2, 4, 0, 0);
    ASSERT_EQ(m->Cols(), 4);
    // The position column covers only the chunk's window, two entries at offset 2 of four: 1000 +
    // 2·10 = 1020, and point 3 is the stop 1025 rather than 1030.
    auto* pos = dynamic_cast<CDoubleVectorPart*>(m->GetColumn(0));
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->Size(), 2);
    EXPECT_EQ(pos->FullSize(), 4);
    EXPECT_EQ(pos->Offset(), 2);
    EXPECT_EQ(pos->GetValue(0), 1020);
    EXPECT_EQ(pos->GetValue(1), 1025);  // the last point is the stop
    // GetValue takes the column first, then the row within the chunk: column 1, row 1 is the first
    // word of the second point.
    EXPECT_EQ(m->GetValue(1, 0), 1);
    EXPECT_EQ(m->GetValue(1, 1), -4);  // values are signed
    EXPECT_EQ(m->GetValue(3, 1), 6);

    // P_MODE 2: raw 2^25 is 10 000 000.
    ctx.pModeValue = 2;
    // One point of three words from point 0; in this mode the raw 33 554 432 reads as 1e7.
    const CDevCommand big = ScalarAnswer({1 << 25, 0, 0});
    m = Build(big, ctx, 0, 1, 4, 0, 0);
    EXPECT_DOUBLE_EQ(m->GetValue(1, 0), 10000000.0);

    // The body must hold what is read.
    EXPECT_EQ(RequiredRunBodyBytes(a, dmVX3, 0, 0, 2), 24);
    EXPECT_EQ(RequiredRunBodyBytes(a, dmVX3, 0, 1, 2), 36);
    EXPECT_EQ(RequiredRunBodyBytes(a, dmVX7, 0, 0, 2), 64);
    EXPECT_EQ(RequiredRunBodyBytes(a, dmSQ5, 0, 0, 2), 0);
}

TEST(RunParsing, PositionsBySweepMode)
{
    SSweepParameters p;
    p.dCount = 3;
    p.start = 100000000;
    p.step = 1000000;
    p.stop = 102000000;
    p.powerStart1 = -10;
    p.powerStep = 2.5;
    p.powerStop = -4;
    p.spectrumStart = 2000000000;
    p.spectrumStep = 500000000;
    p.spectrumStop = 3000000000;
    p.gridOffset = 1;
    std::vector<double> list = {1, 2e6, 3e6, 4e6};
    std::vector<double> powers = {-20, -21};
    SRunContext ctx;
    ctx.parameters = &p;
    ctx.frequencyList = &list;
    ctx.powerList1 = &powers;
    ctx.model = dmVX3;
    ctx.sweepMode = smList;
    // With gridOffset 1, index 0 reads list[1] = 2e6.
    EXPECT_EQ(RunPosition(ctx, 0), 2e6);  // the grid offset skips the points below the client's
    EXPECT_EQ(RunPosition(ctx, 9), 4e6);  // past the list: its last entry, never out of bounds
    ctx.model = dmVX7;
    // The vector model gives list positions in MHz: index 1 reads list[2] = 3e6, reported as 3.0.
    EXPECT_EQ(RunPosition(ctx, 1), 3.0);  // MHz
    ctx.sweepMode = smLinear;
    // Linear: 100e6 + 1·1e6 = 101e6 Hz, 101 MHz, so the grid offset does not shift a linear index.
    EXPECT_EQ(RunPosition(ctx, 1), 101.0);
    ctx.sweepMode = smPower;
    // Power grid: -10 + 2.5 = -7.5 at index 1; index 2 would be -5 but is the stop -4.
    EXPECT_EQ(RunPosition(ctx, 1), -7.5);
    EXPECT_EQ(RunPosition(ctx, 2), -4);
    ctx.sweepMode = smPowerListFixed;
    // Indices 1 and 2 both give -21, the list's last entry.
    EXPECT_EQ(RunPosition(ctx, 1), -21);
    EXPECT_EQ(RunPosition(ctx, 2), -21);
    ctx.sweepMode = smSpectrum;
    // Spectrum positions in GHz: 2e9 + 0.5e9 is 2.5 GHz, and index 2 reaches the stop, 3 GHz.
    EXPECT_DOUBLE_EQ(RunPosition(ctx, 1), 2.5);  // GHz
    EXPECT_DOUBLE_EQ(RunPosition(ctx, 2), 3.0);
}

TEST(RunParsing, NoiseValues)
{
    SSweepParameters p;
    p.dCount = 2;
    SRunContext ctx;
    ctx.model = dmVX7;
    ctx.sweepMode = smLinear;
    ctx.parameters = &p;
    std::vector<double> none;
    ctx.frequencyList = &none;
    ctx.powerList1 = &none;
    CDevCommand a(static_cast<uint16_t>(6));
    // Each noise point is 12 bytes, an 8-byte mantissa and a 4-byte exponent as encoded below,
    // plus two trailing bytes; ElementSize is set to 12 to match.
    std::vector<std::uint8_t> body(2 * 12 + 2, 0);
    CDevCommand::EncodeValue(body.data(), 8, 0, 2);        // mantissa 2
    CDevCommand::EncodeValue(body.data() + 8, 4, 2, 30);   // exponent 3.0
    CDevCommand::EncodeValue(body.data() + 12, 8, 0, 5);
    CDevCommand::EncodeValue(body.data() + 20, 4, 2, 3010);  // beyond 10^300
    a.SetBody(body.data(), body.size());
    a.Head()->ElementSize = 12;
    std::vector<std::string> log;
    // Kind 3 gives three columns, the position, the linear value and its level in dB: point 0 is
    // 2·10^3 = 2000, about 33.01 dB.
    auto m = Build(a, ctx, 0, 2, 2, 0, 3, &log);
    ASSERT_EQ(m->Cols(), 3);
    EXPECT_DOUBLE_EQ(m->GetValue(1, 0), 2000);
    EXPECT_NEAR(m->GetValue(2, 0), 10 * std::log10(2000.0), 1e-12);
    // Point 1, 5·10^301, lies beyond 10^300: it is stored as infinity and logged once with the
    // 10e300 text.
    EXPECT_TRUE(std::isinf(m->GetValue(1, 1)));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("10e300"), std::string::npos);
}

TEST(RunParsing, ReceiverValuesWithTheIFAmplifier)
{
    SSweepParameters p;
    p.dCount = 1;
    p.ifAmplifiersOn = true;
    p.ifCorrection1 = {0.5, 0};
    p.ifCorrection2 = {0, 2};
    p.ifGain2 = 20;  // dB: ×10
    SRunContext ctx;
    ctx.model = dmVX7;
    ctx.sweepMode = smLinear;
    ctx.parameters = &p;
    std::vector<double> none;
    ctx.frequencyList = &none;
    ctx.powerList1 = &none;
    // A vector point is 32 bytes, four complex values A to D of two floats each, real then
    // imaginary, with the flag in the imaginary word, plus two trailing bytes.
    std::vector<std::uint8_t> body(32 + 2, 0);
    PutFloat(body, 0, 1.0f, false);   // A: 1 + 0i
    PutFloat(body, 4, 0.0f, false);
    PutFloat(body, 8, 0.25f, false);  // B: 0.25 + 0.5i, measured with the amplifier
    PutFloat(body, 12, 0.5f, true);
    PutFloat(body, 16, 3.0f, false);  // C: 3 - 1i, the flag means nothing on C
    PutFloat(body, 20, -1.0f, true);
    PutFloat(body, 24, 0.125f, false);  // D: 0.125 + 0i, amplified
    PutFloat(body, 28, 0.0f, true);
    CDevCommand a(static_cast<uint16_t>(6));
    a.SetBody(body.data(), body.size());
    auto m = Build(a, ctx, 0, 1, 1, 0, 0);
    // Nine columns: the position, then the real and imaginary parts of A, B, C and D in that
    // order.
    ASSERT_EQ(m->Cols(), 9);
    EXPECT_FLOAT_EQ(m->GetValue(1, 0), 1);
    // B is flagged with the amplifiers on, so it is multiplied by ifCorrection1 = 0.5: (0.25 +
    // 0.5i)·0.5 = 0.125 + 0.25i.
    EXPECT_FLOAT_EQ(m->GetValue(3, 0), 0.125);  // B × 0.5
    EXPECT_FLOAT_EQ(m->GetValue(4, 0), 0.25);
    EXPECT_FLOAT_EQ(m->GetValue(5, 0), 3);
    EXPECT_FLOAT_EQ(m->GetValue(6, 0), -1);
    EXPECT_NEAR(m->GetValue(7, 0), 0, 1e-9);    // D × 10 × 2i = 2.5i
    EXPECT_NEAR(m->GetValue(8, 0), 2.5, 1e-6);
    // With the amplifiers off the flag is ignored.
    p.ifAmplifiersOn = false;
    m = Build(a, ctx, 0, 1, 1, 0, 0);
    // The same answer rebuilt: B comes back raw at 0.25.
    EXPECT_FLOAT_EQ(m->GetValue(3, 0), 0.25);
}

TEST(RunParsing, DamagedReadingsAreReportedOncePerAnswer)
{
    SSweepParameters p;
    p.dCount = 2;
    SRunContext ctx;
    ctx.model = dmVX7;
    ctx.sweepMode = smLinear;
    ctx.parameters = &p;
    std::vector<double> none;
    ctx.frequencyList = &none;
    ctx.powerList1 = &none;
    // Each case damages one word of a two-point answer: offset 4 is the imaginary part of point
    // 0's A, offset 48 the real part of point 1's C; offset 56, point 1's D, is a NaN in every
    // case too.
    struct Case {
        const char* what;
        std::size_t at;
        float value;
    } cases[] = {{"a word that is no number", 4, std::numeric_limits<float>::quiet_NaN()},
                 {"an infinite word", 32 + 16, std::numeric_limits<float>::infinity()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> body(2 * 32 + 2, 0);
        PutFloat(body, c.at, c.value, false);
        PutFloat(body, 32 + 24, std::numeric_limits<float>::quiet_NaN(), false);  // a second one, same answer
        CDevCommand a(static_cast<uint16_t>(6));
        a.SetBody(body.data(), body.size());
        std::vector<std::string> log;
        auto m = Build(a, ctx, 0, 2, 2, 0, 0, &log);
        ASSERT_EQ(m->Cols(), 9);
        // Two damaged words in one answer still give a single damaged-data line.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("некорректное"), std::string::npos);
    }

    // Noise: a mantissa that overflows below 10^300 is the documented infinity; a zero has no level in dB.
    CDevCommand a(static_cast<uint16_t>(6));
    std::vector<std::uint8_t> body(2 * 12 + 2, 0);
    CDevCommand::EncodeValue(body.data(), 8, 0, 1e19);
    CDevCommand::EncodeValue(body.data() + 8, 4, 2, 2995);  // 10^299.5
    a.SetBody(body.data(), body.size());
    a.Head()->ElementSize = 12;
    std::vector<std::string> log;
    auto m = Build(a, ctx, 0, 2, 2, 0, 3, &log);
    EXPECT_TRUE(std::isinf(m->GetValue(1, 0)));
    // The first point overflows to infinity and is logged with the 10e300 text; the second, left
    // all zero, has no dB level and yields the damaged-data line, in that order.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("10e300"), std::string::npos);
    EXPECT_NE(log[1].find("некорректное"), std::string::npos);
}

TEST(RunParsing, GeneratorColumnsKeepTheirSize)
{
    SSweepParameters p;
    p.dCount = 5;
    SRunContext ctx;
    ctx.model = dmSQ5;
    ctx.sweepMode = smLinear;
    ctx.parameters = &p;
    std::vector<double> none;
    ctx.frequencyList = &none;
    ctx.powerList1 = &none;
    CDevCommand a(static_cast<uint16_t>(6));
    // The generator answer has no body, yet the last column still holds five entries, the chunk's
    // count.
    auto m = Build(a, ctx, 0, 5, 5, 0, 0);
    ASSERT_EQ(m->Cols(), 4);
    EXPECT_EQ(m->GetColumn(3)->Size(), 5);
}

// A message repeated without pause is logged at most once a second: a second later the line is the count
// alone; a count not told yet comes with another message or the flush at the end.
TEST(RepeatedMessages, OncePerSecondWithTheCount)
{
    using namespace std::chrono;
    CRepeatedMessages r;
    const auto t0 = CRepeatedMessages::Clock::time_point{} + hours(1);
    const std::string m = "Сообщение прибора (код 22)";
    struct SStep {
        int ms;
        const char* text;  // null: a flush that is not forced
        std::vector<std::string> logged;
    } steps[] = {
        {0, "Сообщение прибора (код 22)", {m}},
        {1, "Сообщение прибора (код 22)", {}},
        {999, "Сообщение прибора (код 22)", {}},
        {999, nullptr, {}},
        {1000, "Сообщение прибора (код 22)", {m + " — повторилось 3 раз"}},
        {1001, "Сообщение прибора (код 23)", {"Сообщение прибора (код 23)"}},
        {1002, "Сообщение прибора (код 23)", {}},
        {1500, nullptr, {}},
        {2001, nullptr, {"Сообщение прибора (код 23) — повторилось 1 раз"}},
        {2002, nullptr, {}},
    };
    // Trace: the repeats at 1, 999 and 1000 ms are counted as 3 at 1000; code 23 at 1001 is new
    // and logged at once; its repeat at 1002 is told only by the flush at 2001, a second after
    // 1001, the flush at 1500 being too early.
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.ms);
        const auto now = t0 + milliseconds(s.ms);
        // A null text runs the unforced Flush at that time, so both kinds of step are checked
        // against the expected lines.
        EXPECT_EQ(s.text ? r.Add(s.text, now) : r.Flush(now), s.logged);
    }
    // The forced flush returns nothing, every count having been told already.
    EXPECT_TRUE(r.Flush(t0, true).empty());
}

// A message about points (bad points of a sweep) repeats by its text: its first line tells its points, the count
// line the sum of the points of the repeats it sums up; the same text without points is another message.
TEST(RepeatedMessages, PointsAreSummedInTheCountLine)
{
    using namespace std::chrono;
    CRepeatedMessages r;
    const auto t0 = CRepeatedMessages::Clock::time_point{} + hours(1);
    const std::string m = "m: Некорректные калибровочные данные!";
    struct SStep {
        int ms;
        int points;  // -1: the text without points; -2: a flush that is not forced
        std::vector<std::string> logged;
    } steps[] = {
        {0, 3, {m + " Точек: 3."}},
        {10, 5, {}},
        {20, 2, {}},
        {1000, 4, {m + " — повторилось 3 раз, точек: 11"}},
        {1001, -1, {m}},
        {1002, -1, {}},
        {1003, 7, {m + " — повторилось 1 раз", m + " Точек: 7."}},
        {1004, 1, {}},
        {2004, -2, {m + " — повторилось 1 раз, точек: 1"}},
    };
    // Trace: the repeats at 10, 20 and 1000 ms sum 5 + 2 + 4 = 11 points; the text alone at 1001
    // is its own message; the pointed text at 1003 first releases that message's pending count,
    // then starts over with a first line of 7 points, and its repeat at 1004 is told by the flush
    // at 2004.
    for (const SStep& s : steps) {
        SCOPED_TRACE(s.ms);
        const auto now = t0 + milliseconds(s.ms);
        // -2 is the unforced flush, -1 adds the text alone, any other value adds it with that many
        // points.
        EXPECT_EQ(s.points == -2   ? r.Flush(now)
                  : s.points == -1 ? r.Add(m, now)
                                   : r.Add(m, now, (unsigned long long)s.points),
                  s.logged);
    }
}
