// Frequency arithmetic, chunk planning and run-word decoding of the device plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <DevCommand.h>
#include <DeviceIDs.h>

#include "SweepMath.h"

using namespace sweeprig;

TEST(ChunkPlan, ScalarModelsTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        unsigned points;
        int exponent;
        int mode;
        unsigned limit;
        double timePerPoint;
        unsigned expected;
    } rows[] = {
        {201, 3, smLinear, 5001, 0, 201},      // one chunk
        {201, 3, smLinear, 100, 0, 100},       // cut by the request limit
        {10001, 10, smLinear, 5001, 0, 12},    // d = 852
        {10001, 3, smLinear, 5001, 0, 1429},   // d = 7
        {10001, 3, smList, 5001, 0, 160},      // lists in several chunks: at most 160
        {100, 3, smList, 5001, 0, 100},        // a list that fits is sent whole
        {10001, 3, smListPowerList, 5001, 0, 160},
        {1000, 3, smLinear, 5001, 0.01, 91},   // d = ceil(10.67) = 11
        {0, 3, smLinear, 5001, 0, 0},          // nothing to plan, no division by zero
        {1, 3, smLinear, 1, 0, 1},             // a grid of one point, a limit of one
        {50, 3, smLinear, 0, 0, 50},           // a limit of 0 from the device is no limit
        {10, 3, smLinear, 5001, -1, 10},       // negative time per point
        {10, 3, smLinear, 5001, nan, 10},      // invalid time per point
        {5, 40, smLinear, 5001, 0, 1},         // very long averaging: one point at a time
    };
    for (const Row& r : rows)
        EXPECT_EQ(ComputeChunkPoints(r.points, r.exponent, r.mode, r.limit, r.timePerPoint), r.expected)
            << r.points << " points, exponent " << r.exponent << ", mode " << r.mode << ", limit " << r.limit;
}

TEST(ChunkPlan, VectorModelTable)
{
    struct Row {
        unsigned points;
        double bandwidth;
        unsigned expected;
    } rows[] = {
        {501, 1000, 501},     // k = 1
        {1601, 1000, 534},    // k = 3
        {10001, 10, 5},       // narrow filter: small chunks
        {10001, 100000, 1023},  // never more than 1023
        {100, 0, 100},        // a bandwidth of 0 does not divide by zero
        {100, -5, 100},
        {0, 1000, 0},
        {1, 1, 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ComputeChunkPointsVX7(r.points, r.bandwidth), r.expected) << r.points << " points at " << r.bandwidth;
    EXPECT_EQ(LimitChunkToSweep(1429, 10000 - 1429 * 6, 10001), 1429u);
    EXPECT_EQ(LimitChunkToSweep(1429, 1429 * 7 - 1429, 10001), 10001u - 1429 * 6);
    EXPECT_EQ(LimitChunkToSweep(10, 20, 20), 0u);
}

TEST(SweepModes, FromTheThreeKinds)
{
    EXPECT_EQ(SweepModeOf(1, fskLinear, pskList), smSpectrum);
    EXPECT_EQ(SweepModeOf(0, fskLinear, pskList), smLinearPowerList);
    EXPECT_EQ(SweepModeOf(0, fskLinear, pskLinear), smLinear);
    EXPECT_EQ(SweepModeOf(0, fskList, pskList), smListPowerList);
    EXPECT_EQ(SweepModeOf(0, fskList, pskNone), smList);
    EXPECT_EQ(SweepModeOf(0, fskFixed, pskLinear), smPower);
    EXPECT_EQ(SweepModeOf(0, fskFixed, pskList), smPowerListFixed);
    EXPECT_EQ(SweepModeOf(0, fskFixed, pskNone), smNothing);
}

TEST(Frequencies, LastPointOfALinearSweepIsTheStop)
{
    SSweepParameters p;
    p.start = 1000;
    p.step = 300;
    p.stop = 2000;  // not a multiple of the step
    p.dCount = 4;
    EXPECT_EQ(LinearFrequency(p, 0), 1000);
    EXPECT_EQ(LinearFrequency(p, 2), 1600);
    EXPECT_EQ(LinearFrequency(p, 3), 2000);
    auto* prm = CreateFreqParameter(p, {}, smLinear, 2, 2, P_FREQUENCY, false, false, 0, 6);
    EXPECT_EQ(prm->Value(0), 1600);
    EXPECT_EQ(prm->Value(1), 2);
    EXPECT_EQ(prm->Value(3), 2000);  // the chunk ends the sweep: its last point is the stop
    EXPECT_EQ(prm->Value(5), 4);
    EXPECT_EQ(prm->Value(7), 2000);
    delete prm;
    // With the IF offset every frequency is shifted down by the IF.
    prm = CreateFreqParameter(p, {}, smLinear, 0, 2, P_RRS_FREQUENCY, false, true, 100, 6);
    EXPECT_EQ(prm->ParameterID(), P_RRS_FREQUENCY);
    EXPECT_EQ(prm->Value(0), 900);
    EXPECT_EQ(prm->Value(3), 1200);
    EXPECT_EQ(prm->Value(4), 900);
    delete prm;
}

TEST(Frequencies, LocalOscillatorGrid)
{
    SSweepParameters p;
    p.start = 1000000000;
    p.step = 10000000;
    p.stop = 1100000000;
    p.dCount = 11;
    p.conversionEnable = true;
    p.numerator = 1;
    p.denominator = 2;
    p.conversionOffset = 5000000;
    double loStep = 0;
    EXPECT_DOUBLE_EQ(GetLOFreq(p, {}, smLinear, 2, &loStep), 5000000 + 1020000000 / 2.0);
    EXPECT_DOUBLE_EQ(loStep, 5000000);
    EXPECT_DOUBLE_EQ(GetLOFreq(p, {}, smLinear, 10), 5000000 + 1100000000 / 2.0);
    // A zero denominator falls back to the linear LO grid instead of dividing by zero.
    p.denominator = 0;
    p.conversionStart = 100;
    p.conversionStop = 200;
    EXPECT_DOUBLE_EQ(GetLOFreq(p, {}, smLinear, 0, &loStep), 100);
    EXPECT_DOUBLE_EQ(GetLOFreq(p, {}, smLinear, 10), 200);
    EXPECT_DOUBLE_EQ(loStep, 10);
    p.denominator = 2;
    p.loFactor = 1;
    p.f2Factor = -1;
    EXPECT_DOUBLE_EQ(GetF2Freq(p, {}, smLinear, 0), (5000000 + 500000000.0) - 1000000000.0);
}

namespace {
struct CorrectCase {
    std::vector<double> in;
    std::int64_t fmax;
    std::int64_t maxPoints;
    bool probe;
    std::vector<double> out;
    int changed;
};
}  // namespace

TEST(Frequencies, CorrectFreqParameterValuesTable)
{
    const std::int64_t fmin = 10000000;
    const CorrectCase cases[] = {
        // points cut to the limit, the step stretched so that the last point lands on the maximum
        {{1e8, 20001, 1e5}, 8000000000LL, 10001, true, {1e8, 10001, 790000}, 1},
        {{1e6, 11, 1e6}, 8000000000LL, 10001, true, {1e7, 11, 1e6}, 1},          // start below the range
        {{7.9e9, 11, 1e8}, 8000000000LL, 10001, true, {7.9e9, 11, 1e7}, 1},      // end beyond the range
        {{1e9, 11, 1e8}, 8000000000LL, 10001, true, {1e9, 11, 1e8}, 0},          // fits
        {{1e9, 0, 1e8}, 8000000000LL, 10001, true, {1e9, 1, 1e8}, 1},            // no points: one
        {{1e9, 5, 1e8}, 8000000000LL, 1, true, {1e9, 1, 1e8}, 1},                // device limit of one point
        {{9e9}, 8000000000LL, 10001, true, {8e9}, 1},                            // fixed frequency
        // without the probe the step follows start, stop and points
        {{1e9, 11, 0, 2e9}, 8000000000LL, 10001, false, {1e9, 11, 1e8, 2e9}, 0},
        // with it and a stop, the points spread evenly from the start and the last one is the stop; the step
        // the client sent is only a hint and replacing it is no correction
        {{1e9, 11, 1e8, 2.05e9}, 8000000000LL, 10001, true, {1e9, 11, 105000000, 2.05e9}, 0},
        {{1e9, 11, 1e8, 1.5e9}, 8000000000LL, 10001, true, {1e9, 11, 5e7, 1.5e9}, 0},
        {{1e9, 5, 0, 1.2e9}, 8000000000LL, 10001, true, {1e9, 5, 5e7, 1.2e9}, 0},
        {{9e8, 401, 751879, 1.2e9}, 8000000000LL, 10001, true, {9e8, 401, 750000, 1.2e9}, 0},   // a new start
        {{9e8, 201, 751879, 1.2e9}, 8000000000LL, 10001, true, {9e8, 201, 1.5e6, 1.2e9}, 0},    // new points
        {{9e8, 201, 1.5e6, 1.1e9}, 8000000000LL, 10001, true, {9e8, 201, 1e6, 1.1e9}, 0},       // a new stop
        {{1e9, 4, 0, 1e9 + 10}, 8000000000LL, 10001, true, {1e9, 4, 4, 1e9 + 10}, 0},  // uneven: the last step short
        {{2e9, 3, 0, 1e9}, 8000000000LL, 10001, true, {2e9, 3, -5e8, 1e9}, 0},         // downwards
        {{1e9, 20001, 1e5, 3e9}, 8000000000LL, 10001, true, {1e9, 10001, 2e5, 3e9}, 1},  // points cut
        {{1e9, 11, 1e8, 9e9}, 8000000000LL, 10001, true, {1e9, 11, 7e8, 8e9}, 1},        // stop beyond the range
        {{9e9, 201, 1e6, 1.2e9}, 8000000000LL, 10001, true, {8e9, 201, -3.4e7, 1.2e9}, 1},  // start beyond it
        // both ends on one limit: many points at one frequency are refused, the values left as sent
        {{9e9, 201, 1e6, 9.5e9}, 8000000000LL, 10001, true, {9e9, 201, 1e6, 9.5e9}, -1},
        {{1000, 4, 1, 1001}, 8000000000LL, 10001, true, {1000, 4, 1, 1001}, -1},
        {{1e9, 2, 1e8, 1e9}, 8000000000LL, 10001, true, {1e9, 2, 1e8, 1e9}, -1},
        {{1e9, 1, 1e8, 2e9}, 8000000000LL, 10001, true, {1e9, 1, 1e8, 2e9}, 0},  // one point: the old rule
        // a step whose last point passes the 64-bit range is fitted as any step too large, never wrapped
        {{5e8, 1001, 18446744073709552.0}, 8000000000LL, 10001, true, {5e8, 1001, 7500000}, 1},
        {{5e8, 1001, -18446744073709552.0}, 8000000000LL, 10001, true, {5e8, 1001, -490000}, 1},
        {{1e9, 11, -1e8}, 8000000000LL, 10001, true, {1e9, 11, -99000000}, 1},  // downwards below the minimum
        // that step cut to a 48-bit element on its way: -130.6 THz, far below the minimum
        {{5e8, 1001, -130604389193744.0}, 8000000000LL, 10001, true, {5e8, 1001, -490000}, 1},
        // what is no number or beyond 64 bits is refused, the values left as sent
        {{NAN, 1001, INFINITY}, 8000000000LL, 10001, true, {NAN, 1001, INFINITY}, -2},
        {{1e9, 1e300, 1e6}, 8000000000LL, 10001, true, {1e9, 1e300, 1e6}, -2},
        {{1e9, 11, 1e6, -INFINITY}, 8000000000LL, 10001, false, {1e9, 11, 1e6, -INFINITY}, -2},
        {{1e9, 11, 1e6, 1e19}, 8000000000LL, 10001, true, {1e9, 11, 1e6, 1e19}, -2},
        {{INFINITY}, 8000000000LL, 10001, true, {INFINITY}, -2},
    };
    for (const CorrectCase& c : cases) {
        // Doubles on the wire, so that values beyond 48 bits and non-numbers arrive as they were sent.
        CDevParameter prm(P_FREQUENCY, static_cast<int>(c.in.size()), 8, 2, MI_SET);
        for (std::size_t i = 0; i < c.in.size(); ++i) prm.SetValue(static_cast<int>(i), c.in[i]);
        const int changed = CorrectFreqParameterValues(&prm, fmin, c.fmax, c.maxPoints, c.probe);
        std::string in;
        for (double v : c.in) in += std::to_string(v) + " ";
        EXPECT_EQ(changed, c.changed) << in;
        EXPECT_EQ(prm.Status(), c.changed < 0 ? DEV_STATUS_OUT_OF_RANGE : c.changed) << in;
        for (std::size_t i = 0; i < c.out.size(); ++i) {
            const double v = prm.Value(static_cast<int>(i));
            if (std::isnan(c.out[i]))
                EXPECT_TRUE(std::isnan(v)) << in << " value " << i;
            else
                EXPECT_DOUBLE_EQ(v, c.out[i]) << in << " value " << i;
        }
    }
}

TEST(Frequencies, RoundHzRoundsHalfAwayFromZero)
{
    const struct {
        double in;
        std::int64_t out;
    } cases[] = {{-34500000.0, -34500000}, {34500000.0, 34500000}, {2.5, 3}, {-2.5, -3}, {-2.4, -2}, {0.49, 0}};
    for (const auto& c : cases) EXPECT_EQ(RoundHz(c.in), c.out) << c.in;
}

TEST(ExtendedGrid, AroundTheClientsSweep)
{
    SExtendedGrid grid;  // 10 MHz ... 20 GHz, 501 points: grid step 39.98 MHz
    grid.enable = true;
    std::vector<double> list;
    std::uint32_t offset = 0;
    ASSERT_TRUE(BuildExtendedGrid(1000000000, 2000000000, 100000000, 11, grid, list, offset));
    EXPECT_EQ(offset, 10u);
    ASSERT_EQ(list.size(), 201u);
    EXPECT_DOUBLE_EQ(list[0], 10e6);
    EXPECT_DOUBLE_EQ(list[9], 910e6);
    EXPECT_DOUBLE_EQ(list[10], 1e9);
    EXPECT_DOUBLE_EQ(list[20], 2e9);
    EXPECT_DOUBLE_EQ(list[21], 2.01e9);
    EXPECT_DOUBLE_EQ(list.back(), 19.91e9);

    // A one-point grid around a one-point sweep: no step to walk, just the client's point.
    grid.points = 1;
    ASSERT_TRUE(BuildExtendedGrid(1000000000, 1000000000, 0, 1, grid, list, offset));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(offset, 0u);
    // A grid that would not fit in memory is refused.
    grid.points = 2000000000;
    grid.minimum = 0;
    grid.maximum = 2000000000;
    EXPECT_FALSE(BuildExtendedGrid(1000, 1001, 1, 2, grid, list, offset));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(BuildExtendedGrid(1000, 1001, 1, 0, grid, list, offset));
}

TEST(RunWord, DecodingTable)
{
    struct Row {
        std::uint32_t word;
        bool switchOn;
        bool lna;
        int runMode;
        std::vector<std::uint8_t> steps;
        bool single;
        bool refused;
    } rows[] = {
        {0, false, false, 7, {1}, false, false},             // 0 counts as 7: repeat, forward, reverse
        {1, true, false, 7, {1, 2}, false, false},
        {0x40, true, false, 7, {3, 4}, false, false},        // third head bit: second form
        {15, true, false, 15, {3, 4, 1}, false, false},
        {15 | (1u << 10), true, false, 15, {3, 4, 1}, true, false},  // count 1: a single sweep
        {2, false, false, 2, {1}, true, false},
        {4, false, false, 4, {2}, true, false},
        {6, false, false, 6, {1}, true, false},              // one step only without "@switch"
        {6, true, false, 6, {1}, true, false},               // "@switch" needs the repeat bit
        {0x86, false, true, 0x86, {1, 5}, true, false},      // noise step with the option
        {0x80, false, false, 0x80, {}, true, true},          // noise alone without the option
        {0x82, false, false, 0x82, {1}, true, true},
        {8, false, false, 8, {}, true, false},               // no step at all
        {9, true, false, 9, {}, false, false},
    };
    for (const Row& r : rows) {
        const SRunDecode d = DecodeRunWord(r.word, r.switchOn, r.lna);
        EXPECT_EQ(d.runMode, r.runMode) << std::hex << r.word;
        EXPECT_EQ(d.portMap, r.steps) << std::hex << r.word;
        EXPECT_EQ(d.singleSweep, r.single) << std::hex << r.word;
        EXPECT_EQ(d.noiseRefused, r.refused) << std::hex << r.word;
    }
    const SRunDecode big = DecodeRunWord(0xFFFFFC03u, false, false);
    EXPECT_EQ(big.count, RUN_COUNT_LIMIT);
    const SRunDecode heads = DecodeRunWord(0x73, false, false);
    EXPECT_TRUE(heads.head1 && heads.head2 && heads.head3);
}

TEST(RunWord, StepKinds)
{
    EXPECT_EQ(StepKindOf(mstForward, 0, 7), 0);
    EXPECT_EQ(StepKindOf(mstForward2, 0, 7), 0);
    EXPECT_EQ(StepKindOf(mstReverse, 1, 7), 1);
    EXPECT_EQ(StepKindOf(mstReverse2, 1, 15), 1);
    EXPECT_EQ(StepKindOf(mstForward, 2, 15), 2);
    EXPECT_EQ(StepKindOf(mstNoise, 1, 0x86), 3);
}

TEST(RunAnswers, ClassificationTable)
{
    auto body = [](std::vector<std::uint8_t> b, std::int16_t trailer) {
        b.push_back(static_cast<std::uint8_t>(trailer & 0xff));
        b.push_back(static_cast<std::uint8_t>((trailer >> 8) & 0xff));
        return b;
    };
    struct Row {
        int status;
        std::vector<std::uint8_t> body;
        EDeviceModel model;
        ERunAnswerClass verdict;
        int code;
    } rows[] = {
        {0, body({1, 2, 3}, 0), dmVX3, raGood, 0},
        {0, {}, dmVX3, raError, 0},                 // empty: the "empty packet" abort
        {0, {}, dmSQ5, raGood, 0},                  // the generator may answer with nothing
        {0, body({}, 0), dmSQ5, raGood, 0},
        {0, body({}, 0), dmVX3, raError, 0},
        {0, {7}, dmVX3, raError, 0},                // one byte: no trailer
        {-32740, {}, dmVX3, raGood, 0},             // still good data
        {0, body({1, 2}, -32740), dmVX3, raGood, 0},
        {-5, body({1, 2}, 0), dmVX3, raError, -5},
        {20505, body({1, 2}, 0), dmVX3, raDeviceStopped, 0},
        {20506, body({1, 2}, 0), dmVX3, raError, 20506},
        {0, body({1, 2}, -7), dmVX3, raError, -7},  // the trailer is the error
        {20001, body({1, 2}, 0), dmVX3, raError, 20001},
        {22, body({1, 2}, 22), dmVX7, raGood, 0},   // service message: good
    };
    for (const Row& r : rows) {
        const SRunAnswerVerdict v =
            ClassifyRunAnswer(r.status, r.body.data(), static_cast<int>(r.body.size()), r.model);
        EXPECT_EQ(v.verdict, r.verdict) << r.status << " / " << r.body.size() << " bytes";
        if (r.verdict == raError) {
            EXPECT_EQ(v.code, r.code) << r.status;
        }
    }
}

TEST(RFOutParameter, VectorModelCarriesBothPorts)
{
    SSweepParameters p;
    p.rfOn = true;
    p.rfKind = 2;
    p.rfLevel1 = -3;
    p.rfLevel2 = -4;
    p.rfSource = 1;
    p.powerOffset = 1.5;
    CDevParameter* prm = CreateRFOutParameter(p, dmVX7, true, -10, 201, 0.5, 0);
    ASSERT_EQ(prm->ValuesCount(), 16);
    EXPECT_EQ(prm->Head()->FlagA, 8);
    EXPECT_EQ(prm->Value(0), 1);
    EXPECT_EQ(prm->Value(3), 1);
    EXPECT_EQ(prm->Value(4), -10);
    EXPECT_EQ(prm->Value(5), 201);
    EXPECT_EQ(prm->Value(10), -4);
    EXPECT_EQ(prm->Value(12), -8.5);
    delete prm;
    p.rfOn = false;  // the client's RF switch wins
    prm = CreateRFOutParameter(p, dmVX3, true, -10, -1, 0, 0);
    ASSERT_EQ(prm->ValuesCount(), 5);
    EXPECT_EQ(prm->Value(0), 0);
    delete prm;
}
