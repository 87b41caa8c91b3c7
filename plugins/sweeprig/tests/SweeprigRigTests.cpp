// The device plug-in against the simulated instrument, wired directly: start-up, client commands, sweeps,
// interruptions and injected faults.
#include <algorithm>
#include <cmath>

#include <InputLimits.h>
#include <SvTexts.h>

#include "RigFixture.h"

using namespace rigtest;

namespace {

const char* kRangeProbe = "MI_SET 0 [0 2 100000000000 100000000000]";

std::vector<std::string> ExpectedStartUp(const char* mode, bool vx7)
{
    std::vector<std::string> t = {
        "MI_RESET",
        std::string("MI_SET 3 [") + mode + "]",
        "MI_SET 17 [0 10000000]",
        kRangeProbe,
        "MI_SET 0 [10000000 100000 0 0]",
        "MI_SET 0 [10000000 5001 0 10000000] status=-32768",
        "MI_SET 0 [10000000 5001 0 10000000 10000000 10001 0 10000000]",
        "MI_SET 72 [0]",
        "MI_SET 76 [0 0 0 0 0 1 0] flagA=4",
        "MI_GET 115 []",
    };
    if (vx7) t.push_back("MI_SET 74 [1 1 1 1 1]");
    return t;
}

// A single forward sweep of the scalar analyser over 1 ... 2 GHz.
void StartSingleSweep(CRig& r, double points = 201, std::uint32_t word = 2)
{
    r.Send(Prm(P_FREQUENCY, {1e9, points, 1e9 / (points - 1)}));
    r.Send(RunCmd(word));
}

// A vector analyser whose device under test transmits weakly far from its centre: read with the IF amplifier.
sim::SSimConfig WeakTransmissionVX7()
{
    auto c = Config(sim::smVX7);
    c.dut.kind = "filter";
    c.dut.f0 = 1.5e9;
    c.dut.q = 20;
    c.errors.ed = {0.05, -0.02};
    c.errors.es = {0.1, 0.05};
    c.errors.er = {0.9, 0.1};
    c.errors.et = {0.8, -0.1};
    c.errors.el = {0.05, 0.02};
    return c;
}

// The receivers of a single sweep of 101 points from 1 GHz (forward, then reverse) against the model;
// returns how many readings went through the IF amplifier.
int ExpectModelReceivers(const sim::SSimConfig& c, const std::vector<CDoubleMatrix*>& matrices)
{
    sim::CSimInstrument model(c);
    int amplified = 0;
    for (int step = 0; step < 2 && step < int(matrices.size()); ++step) {
        CDoubleMatrix* m = matrices[std::size_t(step)];
        EXPECT_EQ(m->Cols(), 9);
        if (m->Cols() != 9) continue;
        for (int j = 0; j < 101; ++j) {
            const double f = 1e9 + j * 1e7;
            EXPECT_NEAR(m->GetValue(0, j), f * 1e-6, 1e-9);
            sim::cplx expected[4];
            model.Receivers(f, step == 1, expected);
            for (int k = 0; k < 4; ++k) {
                const sim::cplx got(m->GetValue(1 + 2 * k, j), m->GetValue(2 + 2 * k, j));
                EXPECT_LT(std::abs(got - expected[k]), 1e-5) << "step " << step << " point " << j << " value " << k;
                if ((k == 1 || k == 3) && std::abs(expected[k]) < c.ifAmplifierThreshold) ++amplified;
            }
        }
    }
    return amplified;
}

}  // namespace

TEST(StartUp, TranscriptAndWhatTheClientsSee)
{
    struct Row {
        const char* model;
        sim::ESimModel sim;
        const char* mode;
        int notice;
    } rows[] = {{"VX3", sim::smVX3, "18", 2}, {"VX7", sim::smVX7, "23", 16}, {"SQ5", sim::smSQ5, "1", 2}};
    for (const Row& row : rows) {
        CRig r(row.model, Config(row.sim));
        ASSERT_TRUE(r.WaitStartUp()) << row.model;
        EXPECT_EQ(r.Transcript(), ExpectedStartUp(row.mode, row.sim == sim::smVX7)) << row.model;
        // The clients see the range, the power-list answer and the mode, nothing else.
        const auto packets = r.ClientPackets();
        ASSERT_EQ(packets.size(), 3u) << row.model;
        auto* range = dynamic_cast<CDevParameter*>(packets[0]);
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->ParameterID(), P_FREQUENCY);
        EXPECT_EQ(range->Head()->Word10, 100);
        EXPECT_EQ(dynamic_cast<CDevParameter*>(packets[1])->ParameterID(), 76);
        EXPECT_EQ(dynamic_cast<CDevParameter*>(packets[2])->Value(0), row.notice);
        EXPECT_EQ(r.rig->MinFrequency(), 10000000);
        EXPECT_EQ(r.rig->MaxFrequency(), 8000000000LL);
        EXPECT_EQ(r.rig->MaxPointsPerRequest(), 5001u);
        EXPECT_EQ(r.rig->MaxPointsPerSweep(), 100001u);
        EXPECT_TRUE(r.rig->ProbeAccepted());
        EXPECT_EQ(r.rig->SupportLNA(), row.sim == sim::smVX7);
        EXPECT_TRUE(r.rig->PowerListSupported());
        EXPECT_EQ(r.rig->IntermediateFrequency(), 1e6);
        EXPECT_EQ(r.rig->ElementSize(), 6);
        EXPECT_TRUE(r.Boxes().Boxes().empty());
    }
}

TEST(StartUp, RefusalsAndProbes)
{
    {
        // P_MODE 18 refused: 2 is asked next.
        auto c = Config(sim::smVX3);
        c.refuseMode = 1;
        CRig r("VX3", c);
        ASSERT_TRUE(r.WaitStartUp());
        const auto t = r.Transcript();
        EXPECT_EQ(t[1], "MI_SET 3 [18]");
        EXPECT_EQ(t[2], "MI_SET 3 [2]");
        EXPECT_EQ(r.rig->PModeValue(), 2);
        EXPECT_TRUE(r.Boxes().Boxes().empty());
    }
    {
        // The generator is not retried; the refusal is shown, not fatal: start-up goes on.
        auto c = Config(sim::smSQ5);
        c.refuseMode = 2;
        CRig r("SQ5", c);
        ASSERT_TRUE(r.WaitStartUp());
        EXPECT_EQ(r.Transcript()[2], "MI_SET 17 [0 10000000]");
        ASSERT_EQ(r.Boxes().Boxes().size(), 1u);
        const SBox box = r.Boxes().Boxes()[0];
        EXPECT_NE(box.text.find("-32765"), std::string::npos);
        // The user is asked whether to end the program; No (the default) lets start-up go on.
        EXPECT_EQ(box.flags & 0xF, platform::MB_YESNO);
        EXPECT_EQ(platform::DefaultMessageBoxAnswer(box.flags), platform::IDNO);
        EXPECT_NE(box.text.find("Ctrl-C\n\nПрервать выполнение программы?"), std::string::npos) << box.text;
    }
    {
        // The answer sent back is refused: frequency parameters are then kept consistent by the step.
        auto c = Config(sim::smVX3);
        c.refuseProbe = true;
        CRig r("VX3", c);
        ASSERT_TRUE(r.WaitStartUp());
        EXPECT_FALSE(r.rig->ProbeAccepted());
        r.Send(Prm(P_FREQUENCY, {1e9, 11, 0, 2e9}));
        ASSERT_TRUE(r.WaitClient([](CDevCommand* c) {
            auto* p = dynamic_cast<CDevParameter*>(c);
            return p && p->ParameterID() == P_FREQUENCY && p->Head()->Word10 != 100;
        }));
        auto* answer = dynamic_cast<CDevParameter*>(r.ClientPackets().back());
        EXPECT_EQ(answer->Value(2), 1e8);
        EXPECT_EQ(answer->Value(3), 2e9);
    }
}

// Yes to the device's start-up error ends the program with code 3.
TEST(StartUpDeathTest, YesToTheDeviceErrorEndsTheProgramWithCode3)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto c = Config(sim::smSQ5);
    c.refuseMode = 2;
    EXPECT_EXIT(
        {
            SRigOptions o;
            o.boxAnswer = platform::IDYES;
            CRig r("SQ5", c, o);
            r.WaitStartUp();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(3), "");
}

// A damaged range answer ends start-up as a silent device does (no limits, no sweeps); point limits the
// device reports beyond the shared input limit are held to it.
TEST(StartUp, DamagedLimitsOfTheDevice)
{
    struct Row {
        const char* what;
        std::int64_t fmin, fmax;
    } rows[] = {{"negative", -1000, 8000000000LL}, {"inverted", 8000000000LL, 10000000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto c = Config(sim::smVX3);
        c.fmin = row.fmin;
        c.fmax = row.fmax;
        CRig r("VX3", c);
        ASSERT_TRUE(WaitUntil([&] { return r.Boxes().Has("недопустимый диапазон частот"); }, 3000));
        EXPECT_FALSE(r.WaitStartUp(50));
        EXPECT_FALSE(r.rig->StartedUp());
        // A client's sweep tries start-up again, which fails the same way: the sweep is refused.
        StartSingleSweep(r);
        ASSERT_TRUE(r.WaitClient([](CDevCommand* c) { return c->Command() == MI_RUN; }));
        EXPECT_EQ(r.ClientPackets().back()->Status(), SWEEPRIG_STATUS_NO_ANSWER);
        EXPECT_TRUE(r.Matrices().empty());
        EXPECT_EQ(r.Boxes().Boxes().size(), 1u);
    }
    auto c = Config(sim::smVX3);
    c.maxPointsRequest = 1u << 24;
    c.maxPointsSweep = 1u << 30;
    CRig r("VX3", c);
    ASSERT_TRUE(r.WaitStartUp());
    EXPECT_EQ(r.rig->MaxPointsPerRequest(), SVCore::SInputLimits::kMaxPoints);
    EXPECT_EQ(r.rig->MaxPointsPerSweep(), SVCore::SInputLimits::kMaxPoints);
}

TEST(StartUp, WaitsUntilActive)
{
    SRigOptions o;
    o.wireActive = true;
    CRig r("VX3", Config(sim::smVX3), o);
    EXPECT_FALSE(r.WaitStartUp(150));
    EXPECT_TRUE(r.Transcript().empty());
    r.active.Send(new CDoublePacket(0));
    EXPECT_FALSE(r.WaitStartUp(100));
    r.active.Send(new CDoublePacket(1));
    EXPECT_TRUE(r.WaitStartUp());
}

TEST(StartUp, SilentDeviceNeverHangsTheModule)
{
    auto c = Config(sim::smVX3);
    c.faults.push_back({-1, -1, 0, -1, sim::fkSilence, 0});
    CRig r("VX3", c);
    ASSERT_TRUE(WaitUntil([&] { return r.Boxes().Has("Прибор не отвечает"); }, 3000));
    EXPECT_EQ(r.Transcript().size(), 1u);  // given up after the reset
    EXPECT_FALSE(r.WaitStartUp(50));
    // A client is still answered: its command comes back marked as unanswered.
    r.Send(Prm(66, {1000}, MI_SET, 4));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* c) { return c->Status() == SWEEPRIG_STATUS_NO_ANSWER; }));
    EXPECT_LT(r.Stop().count(), 1000);
}

TEST(Sweep, SingleSweepOfTheScalarAnalyser)
{
    auto c = Config(sim::smVX3);
    c.dut.kind = "filter";
    c.dut.f0 = 1.5e9;
    c.dut.q = 3;
    CRig r("VX3", c);
    ASSERT_TRUE(r.WaitStartUp());
    StartSingleSweep(r);
    ASSERT_TRUE(r.WaitEndOfSweep());
    const auto matrices = r.Matrices();
    ASSERT_EQ(matrices.size(), 1u);
    CDoubleMatrix* m = matrices[0];
    ASSERT_EQ(m->Cols(), 4);
    ASSERT_EQ(m->Rows(), 201);
    sim::CSimInstrument model(c);
    for (int j = 0; j < 201; j += 25) {
        const double f = 1e9 + j * 5e6;
        EXPECT_DOUBLE_EQ(m->GetValue(0, j), f);
        double v[3];
        model.Scalars(f, v);
        EXPECT_NEAR(m->GetValue(1, j), std::round(v[0] * 1e7), 1.0) << j;
        EXPECT_NEAR(m->GetValue(2, j), std::round(v[1] * 1e7), 1.0) << j;
        EXPECT_EQ(m->GetValue(3, j), 1e7);
    }
    EXPECT_EQ(m->GetValue(0, 200), 2e9);
    EXPECT_EQ(r.Values(r.dataReset), std::vector<double>{1});
    EXPECT_EQ(r.Values(r.stepSwitch), std::vector<double>{0});
    // The client got its run command back, then the end-of-sweep notice; the RF output was switched on
    // for the sweep and off after it.
    const auto t = r.Transcript();
    EXPECT_EQ(t[t.size() - 4], "MI_SET 79 [1 0 0 0 0]");
    EXPECT_EQ(t.back(), "MI_SET 79 [0 0 0 0 0]");
    EXPECT_TRUE(r.Boxes().Boxes().empty());
}

TEST(Sweep, ChunkPlans)
{
    struct Row {
        const char* model;
        sim::ESimModel sim;
        double points;
        std::vector<CDevParameter*> setup;
        std::uint32_t maxRequest;
        std::vector<int> sizes;
    };
    std::vector<Row> rows;
    rows.push_back({"VX3", sim::smVX3, 201, {}, 5001, {201}});
    rows.push_back({"VX3", sim::smVX3, 10001, {}, 5001, {1429, 1429, 1429, 1429, 1429, 1429, 1427}});
    rows.push_back({"VX3", sim::smVX3, 2500, {}, 1000, {1000, 1000, 500}});
    rows.push_back({"VX3", sim::smVX3, 5, {}, 1, {1, 1, 1, 1, 1}});  // the device takes one point per request
    rows.push_back({"VX3", sim::smVX3, 50, {Prm(4, {10}, MI_SET, 2)}, 5001, {11, 11, 11, 11, 6}});
    rows.push_back({"VX7", sim::smVX7, 1601, {Prm(66, {1000}, MI_SET, 4)}, 5001, {534, 534, 533}});
    rows.push_back({"VX7", sim::smVX7, 3000, {Prm(66, {1e6}, MI_SET, 4)}, 5001, {1023, 1023, 954}});
    for (Row& row : rows) {
        auto c = Config(row.sim);
        c.maxPointsRequest = row.maxRequest;
        CRig r(row.model, c);
        ASSERT_TRUE(r.WaitStartUp());
        for (CDevParameter* p : row.setup) r.Send(p);
        StartSingleSweep(r, row.points);
        ASSERT_TRUE(r.WaitEndOfSweep()) << row.model << " " << row.points;
        std::vector<int> sizes;
        int expectedOffset = 0;
        for (auto [offset, size] : r.Chunks()) {
            EXPECT_EQ(offset, expectedOffset);
            expectedOffset += size;
            sizes.push_back(size);
        }
        EXPECT_EQ(sizes, row.sizes) << row.model << " " << row.points;
        // Only the first chunk of the sweep starts it.
        const auto resets = r.Values(r.dataReset);
        ASSERT_FALSE(resets.empty());
        EXPECT_EQ(resets[0], 1);
        for (std::size_t i = 1; i < resets.size(); ++i) EXPECT_EQ(resets[i], 0);
    }
}

TEST(Sweep, VectorAnalyserReceiversThroughTheErrorModel)
{
    auto c = WeakTransmissionVX7();
    CRig r("VX7", c, {"switch='1'"});
    ASSERT_TRUE(r.WaitStartUp());
    StartSingleSweep(r, 101, 0x06 | (1u << 10) | 1);  // repeat, both steps, count 1: one pass of each
    ASSERT_TRUE(r.WaitEndOfSweep());
    const auto matrices = r.Matrices();
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ(r.Values(r.stepSwitch), (std::vector<double>{0, 1}));
    EXPECT_EQ(r.Values(r.dataReset), (std::vector<double>{1, 1}));
    EXPECT_GT(ExpectModelReceivers(c, matrices), 0);  // the IF-amplifier correction was exercised
}

TEST(Sweep, IFAmplifierCalibrationLostWithItsCycleIsAskedAgain)
{
    auto c = WeakTransmissionVX7();
    c.faults.push_back({MI_GET, 75, 0, 1, sim::fkStatus, -1});  // the first calibration is refused
    CRig r("VX7", c, {"switch='1'"});
    ASSERT_TRUE(r.WaitStartUp());
    StartSingleSweep(r, 101, 0x06 | (1u << 10) | 1);
    ASSERT_TRUE(r.WaitStopNotice());  // the refusal ended the sweep
    const std::size_t before = r.Matrices().size();
    StartSingleSweep(r, 101, 0x06 | (1u << 10) | 1);
    ASSERT_TRUE(r.WaitEndOfSweep());
    auto matrices = r.Matrices();
    ASSERT_EQ(matrices.size(), before + 2);
    matrices.erase(matrices.begin(), matrices.begin() + std::ptrdiff_t(before));
    EXPECT_GT(ExpectModelReceivers(c, matrices), 0);
}

TEST(Sweep, NoiseStepOfTheVectorAnalyser)
{
    auto c = Config(sim::smVX7);
    c.dut.noiseFigureDb = 4.5;
    CRig r("VX7", c);
    ASSERT_TRUE(r.WaitStartUp());
    // A single forward sweep with a noise step, without "@switch": both steps are measured once.
    StartSingleSweep(r, 21, 0x82);
    ASSERT_TRUE(r.WaitEndOfSweep());
    EXPECT_EQ(r.Values(r.stepSwitch), (std::vector<double>{0, 3}));
    const auto matrices = r.Matrices();
    ASSERT_EQ(matrices.size(), 2u);
    ASSERT_EQ(matrices[1]->Cols(), 3);
    EXPECT_NEAR(matrices[1]->GetValue(2, 5), 4.5, 1e-9);
    // The noise step ran in its own mode with the LNA.
    const auto t = r.Transcript();
    EXPECT_NE(std::find(t.begin(), t.end(), "MI_SET 3 [15]"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "MI_SET 72 [1]"), t.end());
}

TEST(Sweep, StepListThatIsEmpty)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(P_FREQUENCY, {1e9, 11, 1e8}));
    r.Send(RunCmd(8));  // neither forward nor reverse: nothing to measure
    r.Send(new CDevCommand(MI_STATE));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* c) { return c->Command() == MI_RESET; }));  // state: not sweeping
    for (CDevCommand* c : r.ClientPackets()) EXPECT_NE(c->Command(), MI_RUN);  // the run got no answer
    r.client.Clear();
    // Noise alone without the option: aborted with the option's text, the clients told to stop.
    r.Send(RunCmd(0x80));
    ASSERT_TRUE(r.WaitStopNotice());
    EXPECT_TRUE(r.Boxes().Has("опции ИКШ"));
    EXPECT_TRUE(r.Matrices().empty());
    EXPECT_LT(r.Stop().count(), 1000);
}

// A frequency setting that is no number, or whose points pass the 64-bit range, never becomes a sweep: the
// client gets the out-of-range status and the log one line; a step that only wraps 64 bits is fitted.
TEST(Sweep, FrequencySettingsBeyondNumbersAreRefused)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    CLogRecorder log;
    const std::vector<std::vector<double>> refused = {{NAN, 1001, INFINITY}, {1e9, 1e300, 1e6}, {1e9, 4294967297.0 * 4294967297.0, 1}};
    for (const auto& values : refused) {
        r.client.Clear();
        r.Send(Prm(P_FREQUENCY, values, MI_SET, 8, 2));
        ASSERT_TRUE(r.WaitClient([](CDevCommand* c) {
            auto* p = dynamic_cast<CDevParameter*>(c);
            return p && p->ParameterID() == P_FREQUENCY;
        }));
        auto* answer = dynamic_cast<CDevParameter*>(r.ClientPackets().back());
        EXPECT_EQ(answer->Status(), DEV_STATUS_OUT_OF_RANGE);
        EXPECT_EQ(answer->Head()->Word10, DEV_REFUSAL_NOT_A_NUMBER);
    }
    EXPECT_EQ(log.Count("выходит за пределы 64-разрядной частоты"), int(refused.size()));
    r.client.Clear();
    r.Send(Prm(P_FREQUENCY, {5e8, 1001, 18446744073709552.0}, MI_SET, 8, 2));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* c) {
        auto* p = dynamic_cast<CDevParameter*>(c);
        return p && p->ParameterID() == P_FREQUENCY;
    }));
    auto* fitted = dynamic_cast<CDevParameter*>(r.ClientPackets().back());
    EXPECT_EQ(fitted->Status(), DEV_STATUS_CORRECTED);
    EXPECT_LE(fitted->Value(0) + 1000 * fitted->Value(2), double(r.rig->MaxFrequency()));
    EXPECT_LT(r.Stop().count(), 1000);
}

// A sweep whose points would all fall on one frequency is refused with its reason in the answer, for the
// client's window, and the same reason in the log; a sweep that is only fitted carries no reason.
TEST(Sweep, RefusedSweepTellsItsReason)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    CLogRecorder log;
    const struct {
        std::vector<double> values;  // start, points, step, stop
        int status, reason;
        const char* text;  // for the window; the log line says the same
    } cases[] = {{{8e8, 401, 1e6, 8e8}, DEV_STATUS_OUT_OF_RANGE, DEV_REFUSAL_START_IS_STOP, "её начало равно концу"},
                 {{9e9, 401, 1e6, 9.5e9}, DEV_STATUS_OUT_OF_RANGE, DEV_REFUSAL_BEYOND_RANGE,
                  "обе её границы вне диапазона прибора"},
                 // The start on the top edge is inside the range: only the stop lies beyond it.
                 {{8e9, 401, 1e6, 9e9}, DEV_STATUS_OUT_OF_RANGE, DEV_REFUSAL_ONE_POINT_IN_RANGE,
                  "в диапазон прибора попадает лишь одна её частота"},
                 {{8e8, 401, 1e6, 9.5e9}, DEV_STATUS_CORRECTED, 0, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values[0]);
        r.client.Clear();
        r.Send(Prm(P_FREQUENCY, c.values, MI_SET, 8, 2));
        ASSERT_TRUE(r.WaitClient([](CDevCommand* a) {
            auto* p = dynamic_cast<CDevParameter*>(a);
            return p && p->ParameterID() == P_FREQUENCY;
        }));
        auto* answer = dynamic_cast<CDevParameter*>(r.ClientPackets().back());
        EXPECT_EQ(answer->Status(), c.status);
        EXPECT_EQ(answer->Head()->Word10, c.reason);
        if (c.text) {
            EXPECT_EQ(GetAnswerErrorString(*answer), std::string("Развёртка отклонена: ") + c.text);
            EXPECT_EQ(log.Count(std::string("отклонена: ") + c.text), 1);
        } else {
            EXPECT_EQ(GetAnswerErrorString(*answer), GetErrorString(c.status));
        }
    }
    EXPECT_EQ(log.Count("отклонена"), 3);
    EXPECT_LT(r.Stop().count(), 1000);
}

TEST(Sweep, ZeroPointsDoNotSpin)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(P_FREQUENCY, {1e9, 0, 1e8}));  // corrected to one point
    r.Send(RunCmd(3));
    ASSERT_TRUE(r.data.WaitCount(3, 3000));
    EXPECT_EQ(r.Chunks()[0], std::make_pair(0, 1));
    EXPECT_LT(r.Stop().count(), 1000);
}

TEST(Interruptions, ClientCommandsResetsAndRestarts)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(P_FREQUENCY, {1e9, 1000, 1e6}));
    r.Send(Prm(4, {6}, MI_SET, 2));  // chunks of 167 points
    r.Send(RunCmd(3));  // repeat, forward
    ASSERT_TRUE(r.data.WaitCount(20, 3000));

    // A state query during the sweep: 6 and the run mode. Like every client command it interrupts the
    // sweep, which starts again.
    auto resetsAfter = [&](std::size_t from) {
        int n = 0;
        const auto v = r.Values(r.dataReset);
        for (std::size_t i = from; i < v.size(); ++i) n += v[i] == 1;
        return n;
    };
    std::size_t mark = r.Values(r.dataReset).size();
    r.Send(new CDevCommand(MI_STATE));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* c) { return c->Command() == MI_RUN && c->Head()->RunWord == 3; }));
    ASSERT_TRUE(WaitUntil([&] { return resetsAfter(mark) >= 1; }));

    // Parameters 34 and 6 on "com_cmd" leave the sweep alone; others restart it from its first point.
    mark = r.Values(r.dataReset).size();
    r.comCmd.Send(Prm(34, {1}));
    r.comCmd.Send(Prm(6, {1}));
    ASSERT_TRUE(r.dataReset.WaitCount(mark + 20, 3000));
    EXPECT_EQ(resetsAfter(mark), 0);
    mark = r.Values(r.dataReset).size();
    r.comCmd.Send(Prm(91, {0}));
    ASSERT_TRUE(WaitUntil([&] { return resetsAfter(mark) >= 1; }));
    const auto t = r.Transcript();
    EXPECT_GE(std::count(t.begin(), t.end(), "MI_RESET"), 2);  // the device was stopped before the restart

    // A packet on "reset" starts the sweep again from point 0.
    mark = r.Values(r.dataReset).size();
    r.resetIn.Send(new CDoublePacket(1));
    ASSERT_TRUE(WaitUntil([&] { return resetsAfter(mark) >= 1; }));

    // A client command interrupts, is served, and the sweep goes on.
    r.Send(Prm(66, {3000}, MI_SET, 4));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* c) {
        auto* p = dynamic_cast<CDevParameter*>(c);
        return p && p->ParameterID() == 66;
    }));
    const std::size_t count = r.data.Count();
    ASSERT_TRUE(r.data.WaitCount(count + 10, 3000));

    // A continuing run is answered at the end of a pass; the sweep goes on.
    auto runs = [&] {
        int n = 0;
        for (CDevCommand* c : r.ClientPackets()) n += c->Command() == MI_RUN && c->Head()->RunWord == 3;
        return n;
    };
    const int before = runs();
    r.Send(RunCmd(3));
    ASSERT_TRUE(WaitUntil([&] { return runs() == before + 1; }));
    ASSERT_TRUE(r.data.WaitCount(r.data.Count() + 10, 3000));

    // A stop ends it: the client gets its command back and the data stop.
    r.Send(new CDevCommand(MI_RESET));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* c) { return c->Command() == MI_RESET; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::size_t stopped = r.data.Count();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(r.data.Count(), stopped);
    EXPECT_TRUE(r.Boxes().Boxes().empty());
}

TEST(Interruptions, ClientRunsAreNumberedInTheirEchoesAndData)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(P_FREQUENCY, {1e9, 1000, 1e6}));
    r.Send(Prm(4, {6}, MI_SET, 2));  // chunks of 167 points
    // The client's tag (Word16) comes back unchanged, with the run's number in the leading word.
    auto run = [&](std::uint16_t tag) -> int {
        auto* cmd = RunCmd(3);
        cmd->Head()->Word16 = tag;
        r.Send(cmd);
        if (!r.WaitClient([&](CDevCommand* c) { return c->Command() == MI_RUN && c->Head()->Word16 == tag; }))
            return -1;
        for (CDevCommand* c : r.ClientPackets())
            if (c->Command() == MI_RUN && c->Head()->Word16 == tag) return c->Head()->Reserved;
        return -1;
    };
    auto seen = [&](double number) {
        return WaitUntil([&] {
            const auto v = r.Values(r.dataRun);
            return std::find(v.begin(), v.end(), number) != v.end();
        });
    };
    EXPECT_EQ(run(7), 1);
    ASSERT_TRUE(seen(1));
    // A continuing run takes over at the end of a pass; a run after a stop gets the next number.
    EXPECT_EQ(run(8), 2);
    ASSERT_TRUE(seen(2));
    r.Send(new CDevCommand(MI_RESET));  // its echo names the run it ended
    ASSERT_TRUE(r.WaitClient([](CDevCommand* c) { return c->Command() == MI_RESET && c->Head()->Reserved == 2; }));
    EXPECT_EQ(run(9), 3);
    ASSERT_TRUE(seen(3));
    auto stops = [&] {
        int n = 0;
        for (CDevCommand* c : r.ClientPackets()) n += c->Command() == MI_RESET;
        return n;
    };
    const int before = stops();
    r.Send(new CDevCommand(MI_RESET));
    ASSERT_TRUE(WaitUntil([&] { return stops() > before; }));
    // One number with each piece, never going back; a pass of a run starts with a first piece.
    const auto numbers = r.Values(r.dataRun), resets = r.Values(r.dataReset);
    ASSERT_EQ(numbers.size(), r.data.Count());
    ASSERT_EQ(resets.size(), numbers.size());
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_GE(numbers[i], numbers[i - 1]) << i;
        if (numbers[i] != numbers[i - 1]) EXPECT_EQ(resets[i], 1) << i;
    }
}

TEST(Interruptions, StopDuringASlowSweep)
{
    auto c = Config(sim::smVX3);
    c.timePerPoint = 0.005;  // 5 s per 1000-point chunk
    CRig r("VX3", c);
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(P_FREQUENCY, {1e9, 1000, 1e6}));
    r.Send(RunCmd(3));
    ASSERT_TRUE(WaitUntil([&] {
        const auto t = r.Transcript();
        return !t.empty() && t.back().rfind("MI_RUN", 0) == 0;
    }));
    // The scheme's stop does not wait for the device to finish.
    EXPECT_LT(r.Stop().count(), 1500);
}

// A run answer that comes after its sweep was given up (the range changed while the device ran beyond
// the wait for it) belongs to the old range: the restarted sweep must not take it for its first piece.
TEST(Interruptions, LateAnswerOfAGivenUpRunNeverLandsInTheRestartedSweep)
{
    auto c = Config(sim::smVX3);
    c.dut.kind = "filter";
    c.dut.f0 = 1.5e9;
    c.dut.q = 20;
    c.maxPointsRequest = 100;  // pieces of 100 points
    c.timePerPoint = 0.016;    // 1.6 s a piece: beyond the wait for it (1 s and its allowance)
    CRig r("VX3", c);
    ASSERT_TRUE(r.WaitStartUp());
    r.rig->SetAnswerTimeout(1000);
    r.Send(Prm(P_FREQUENCY, {1e9, 200, 1e9 / 199}));
    r.Send(RunCmd(3));
    auto runs = [&] {
        const auto t = r.Transcript();
        return std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("MI_RUN", 0) == 0; });
    };
    ASSERT_TRUE(WaitUntil([&] { return runs() == 1; }));
    // The user moves the range while the device still measures the first piece of the old one.
    r.Send(Prm(P_FREQUENCY, {5e9, 200, 1e9 / 199}));
    ASSERT_TRUE(WaitUntil([&] { return runs() == 2; }, 5000));
    r.rig->SetAnswerTimeout(5000);  // the device is given its time from now on
    ASSERT_TRUE(r.data.WaitCount(2, 10000));
    sim::CSimInstrument model(c);
    for (CDoubleMatrix* m : r.Matrices()) {
        ASSERT_GE(m->GetValue(0, 0), 5e9);
        for (int j = 0; j < m->Rows(); j += 9) {
            double v[3];
            model.Scalars(m->GetValue(0, j), v);
            EXPECT_NEAR(m->GetValue(1, j), std::round(v[0] * 1e7), 1.0) << m->GetValue(0, j);
        }
    }
    const auto chunks = r.Chunks();
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], std::make_pair(0, 100));
    EXPECT_EQ(chunks[1], std::make_pair(100, 100));
    EXPECT_TRUE(r.Boxes().Boxes().empty());
}

// A sweep given up as silent, then run again at once: the late answer of its run comes while the new
// run's settings are exchanged; it reaches neither the new sweep nor the clients (who would take a run
// on "command" for the echo of a run).
TEST(Interruptions, LateAnswerOfASweepGivenUpAsSilentReachesNoOne)
{
    auto c = Config(sim::smVX3);
    c.maxPointsRequest = 100;
    c.timePerPoint = 0.006;  // 0.6 s a piece: beyond the 0.3 s wait and its allowance
    CRig r("VX3", c);
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(P_FREQUENCY, {1e9, 200, 1e9 / 199}));
    r.Send(RunCmd(2));
    ASSERT_TRUE(WaitUntil([&] { return !r.Boxes().Boxes().empty(); }));  // "the device did not answer"
    r.rig->SetAnswerTimeout(3000);
    r.Send(RunCmd(2));
    ASSERT_TRUE(r.WaitEndOfSweep(10000));
    EXPECT_EQ(r.Chunks(), (std::vector<std::pair<int, int>>{{0, 100}, {100, 100}}));
    for (CDevCommand* x : r.ClientPackets())
        EXPECT_FALSE(x->Command() == MI_RUN && x->BodyLength() > 0) << "a device's run answer reached a client";
}

// The client stops a slow sweep and runs again at once: the device answers the stop, and the stopped run,
// only after the piece under way, beyond the wait for them. Those late answers are neither a stop of the new
// run for the clients nor pieces of it: every piece of the new run is measured after it began.
TEST(Interruptions, LateAnswersOfAStoppedRunNeverReachTheNextRun)
{
    auto c = Config(sim::smVX3);
    c.maxPointsRequest = 100;  // pieces of 100 points
    c.timePerPoint = 0.016;    // 1.6 s a piece: beyond the wait for the stop's answer (1 s and its allowance)
    CRig r("VX3", c);
    ASSERT_TRUE(r.WaitStartUp());
    r.rig->SetAnswerTimeout(1000);
    r.Send(Prm(P_FREQUENCY, {1e9, 200, 1e9 / 199}));
    r.Send(RunCmd(3));
    auto runs = [&] {
        const auto t = r.Transcript();
        return std::count_if(t.begin(), t.end(), [](const std::string& l) { return l.rfind("MI_RUN", 0) == 0; });
    };
    ASSERT_TRUE(WaitUntil([&] { return runs() == 1; }));
    r.Send(new CDevCommand(MI_RESET));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* k) { return k->Command() == MI_RESET; }, 5000));
    r.client.Clear();
    r.data.Clear();
    r.dataRun.Clear();
    r.rig->SetAnswerTimeout(5000);  // the device is given its time from now on
    r.Send(RunCmd(3));
    ASSERT_TRUE(r.data.WaitCount(2, 10000));
    ASSERT_TRUE(r.dataRun.WaitCount(2, 3000));
    // The device's late answer to the stop may still be passed on as a stop notice, but one that names the
    // stopped run (or none), which the clients tell apart from the run under way; never a stop of the new run.
    for (CDevCommand* k : r.ClientPackets())
        if (k->Command() == MI_RESET) EXPECT_NE(k->Head()->Reserved, 2) << "a stop of the new run reached a client";
    for (double n : r.Values(r.dataRun)) EXPECT_EQ(n, 2);
    const auto chunks = r.Chunks();
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0], std::make_pair(0, 100));
    EXPECT_EQ(chunks[1], std::make_pair(100, 100));
    EXPECT_TRUE(r.Boxes().Boxes().empty());
}

TEST(Faults, RunAnswersTable)
{
    struct Row {
        const char* name;
        sim::ESimModel model;
        sim::SFaultRule fault;
        const char* box;   // part of the box text, or null for no box
        bool stopNotice;   // the clients are told that the sweep stopped
        bool data;         // the sweep delivers its data
    } rows[] = {
        {"error status", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkStatus, -5}, "Ошибка при сканировании", true, false},
        {"silent abort", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkStatus, 20506}, nullptr, true, false},
        {"device stopped", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkStatus, 20505}, nullptr, false, true},
        {"good with warning", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkStatus, -32740}, nullptr, false, true},
        {"service message", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkTrailer, 22}, nullptr, false, true},
        {"error trailer", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkTrailer, -20}, "Ошибка при сканировании", true, false},
        {"short body", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkShortBody, 0}, "неполный ответ", true, false},
        {"empty body", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkEmptyBody, 0}, "пустой пакет", true, false},
        {"empty body of the generator", sim::smSQ5, {MI_RUN, -1, 0, 1, sim::fkEmptyBody, 0}, nullptr, false, true},
        {"silence", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkSilence, 0}, "не ответил", true, false},
        {"run answered as another command", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkCommand, MI_GET}, "не ответил", true, false},
        {"unsolicited message", sim::smVX3, {MI_RUN, -1, 0, 1, sim::fkUnsolicitedBefore, 0}, nullptr, false, true},
        {"chunk parameter refused", sim::smVX3, {MI_SET, P_FREQUENCY, 4, 1, sim::fkStatus, -3}, "Ошибка при сканировании", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto c = Config(row.model);
        c.faults.push_back(row.fault);
        CLogRecorder log;
        CRig r(row.model == sim::smSQ5 ? "SQ5" : "VX3", c);
        ASSERT_TRUE(r.WaitStartUp());
        StartSingleSweep(r, 101);
        if (row.data) {
            ASSERT_TRUE(r.WaitEndOfSweep());
            EXPECT_EQ(r.Matrices().size(), 1u);
        } else {
            ASSERT_TRUE(r.WaitStopNotice());
            EXPECT_TRUE(r.Matrices().empty());
        }
        if (row.box)
            EXPECT_TRUE(r.Boxes().Has(row.box));
        else
            EXPECT_TRUE(r.Boxes().Boxes().empty());
        bool notice = false;
        for (CDevCommand* p : r.ClientPackets()) notice |= p->Command() == MI_RESET;
        EXPECT_EQ(notice, row.stopNotice);
        if (row.fault.kind == sim::fkUnsolicitedBefore) {
            // The device's own message reached the clients unchanged.
            EXPECT_TRUE(r.WaitClient([](CDevCommand* p) { return p->Command() == MI_STATE && p->Head()->Word10 == 200; }));
        }
        if (row.fault.kind == sim::fkTrailer && row.fault.status == 22) {
            EXPECT_TRUE(log.Has(GetErrorString(22)));
        }
        EXPECT_LT(r.Stop().count(), 1000);
    }
}

TEST(Faults, ForwardedCommandsAndStrayAnswers)
{
    auto c = Config(sim::smVX3);
    c.faults.push_back({MI_SET, 66, 0, 1, sim::fkSilence, 0});
    c.faults.push_back({MI_SET, 86, 0, 1, sim::fkUnsolicitedBefore, 0});
    CRig r("VX3", c);
    ASSERT_TRUE(r.WaitStartUp());
    // No answer in time: the client's command comes back marked.
    r.Send(Prm(66, {1000}, MI_SET, 4));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* p) { return p->Status() == SWEEPRIG_STATUS_NO_ANSWER; }));
    // A device message before the answer is passed on, and the answer is still the answer.
    r.Send(Prm(86, {1, 2}, MI_SET, 4));
    ASSERT_TRUE(r.WaitClient([](CDevCommand* p) {
        auto* prm = dynamic_cast<CDevParameter*>(p);
        return prm && prm->ParameterID() == 86 && prm->Status() == 0;
    }));
    EXPECT_TRUE(r.WaitClient([](CDevCommand* p) { return p->Command() == MI_STATE && p->Head()->Word10 == 200; }));
    // A device message while nothing is asked goes to the clients unchanged.
    r.dev->GetOutLinkPoint("devcmd")->Send(sim::CSimInstrument::MakeDeviceMessage().release());
    ASSERT_TRUE(WaitUntil([&] {
        int n = 0;
        for (CDevCommand* p : r.ClientPackets()) n += p->Command() == MI_STATE;
        return n == 2;
    }));
}

TEST(Faults, HugeNoiseExponent)
{
    auto c = Config(sim::smVX7);
    c.faults.push_back({MI_RUN, -1, 1, 1, sim::fkHugeExponent, 0});
    CLogRecorder log;
    CRig r("VX7", c);
    ASSERT_TRUE(r.WaitStartUp());
    StartSingleSweep(r, 11, 0x82);
    ASSERT_TRUE(r.WaitEndOfSweep());
    ASSERT_EQ(r.Matrices().size(), 2u);
    EXPECT_TRUE(std::isinf(r.Matrices()[1]->GetValue(1, 0)));
    EXPECT_TRUE(log.Has("10e300"));
}

TEST(Generator, AttachedGeneratorFollowsTheRFSwitch)
{
    SRigOptions o;
    o.generator = true;
    o.rigAttributes = "generator_settle='1'";
    CRig r("VX3", Config(sim::smVX3), o);
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(216, {1, 1e9, 2e9, 0, 1, 1, 0, 1, 0}, MI_SET, 8, 2));  // conversion range for the generator
    StartSingleSweep(r, 11);
    ASSERT_TRUE(r.WaitEndOfSweep());
    EXPECT_GE(r.gen->Runs(), 1u);
    EXPECT_FALSE(r.gen->RFOn());  // switched off with the end of the sweep
}

TEST(Sweep, ExtendedGridDeliversOnlyTheClientsPoints)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    r.Send(Prm(215, {1, 10e6, 8e9, 201}, MI_SET, 8, 2));
    r.Send(Prm(4, {10}, MI_SET, 2));  // chunks of 12 of the 81 grid points
    StartSingleSweep(r, 11);          // 1 ... 2 GHz in 100 MHz steps: 10 grid points below, 60 above
    ASSERT_TRUE(r.WaitEndOfSweep());
    // The chunk that straddles the client's start gives its last two points, the next one the rest; the
    // chunks above give nothing.
    EXPECT_EQ(r.Chunks(), (std::vector<std::pair<int, int>>{{0, 2}, {2, 9}}));
    const auto matrices = r.Matrices();
    ASSERT_EQ(matrices.size(), 2u);
    EXPECT_EQ(dynamic_cast<CDoubleVectorPart*>(matrices[0]->GetColumn(0))->FullSize(), 11);
    EXPECT_EQ(matrices[0]->GetValue(0, 0), 1e9);
    EXPECT_EQ(matrices[1]->GetValue(0, 8), 2e9);
    EXPECT_EQ(r.Values(r.dataReset), (std::vector<double>{1, 0}));
    // The device swept the whole grid as lists.
    int lists = 0;
    for (const auto& line : r.Transcript()) lists += line.rfind("MI_SET 2 [", 0) == 0;
    EXPECT_EQ(lists, 7);
}

// Settings beyond any integer frequency are refused before the cast; the transcript keeps a bounded window of
// the recent requests, so that hours of sweeping do not grow it without bound.
TEST(Simulator, FrequencySettingsInRangeAndABoundedTranscript)
{
    for (const char* attr : {"fmin", "fmax"})
        for (const char* value : {"1e300", "-1", "nan"}) {
            pugi::xml_document doc;
            pugi::xml_node node = doc.append_child("node");
            node.append_attribute(attr) = value;
            sim::SSimConfig c;
            std::string error;
            EXPECT_FALSE(sim::SSimConfig::FromXml(node, c, &error)) << attr << "=" << value;
            EXPECT_NE(error.find(attr), std::string::npos) << error;
        }
    sim::CSimInstrument inst(Config(sim::smVX3));
    const std::size_t requests = 5 * sim::CSimInstrument::kTranscriptWindow;
    for (std::size_t i = 0; i < requests; ++i) {
        std::unique_ptr<CDevParameter> p(Prm(P_FREQUENCY, {double(i)}, MI_GET));
        inst.Handle(*p);
    }
    const auto& t = inst.Transcript();
    EXPECT_GE(t.size(), sim::CSimInstrument::kTranscriptWindow);
    EXPECT_LE(t.size(), 2 * sim::CSimInstrument::kTranscriptWindow);
    std::unique_ptr<CDevParameter> last(Prm(P_FREQUENCY, {double(requests - 1)}, MI_GET));
    EXPECT_EQ(t.back(), sim::CSimInstrument::Describe(*last));
}

namespace {
int CountLines(const std::vector<std::string>& t, const std::string& prefix)
{
    return static_cast<int>(std::count_if(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}
}  // namespace

// A start-up given up on a silent device leaves no limits: a client request tries start-up again, and the
// sweep runs at its own frequencies once the device answers; while it stays silent, requests are refused.
TEST(StartUp, GivenUpStartUpIsTriedAgainAndNeverSweepsWithoutLimits)
{
    {
        SCOPED_TRACE("the device answers again later");
        auto c = Config(sim::smVX3);
        c.faults.push_back({-1, -1, 0, 1, sim::fkSilence, 0});  // the first reset goes unanswered
        CRig r("VX3", c);
        ASSERT_TRUE(WaitUntil([&] { return r.Boxes().Has("Прибор не отвечает"); }, 3000));
        EXPECT_FALSE(r.rig->StartedUp());
        StartSingleSweep(r);
        ASSERT_TRUE(r.WaitEndOfSweep());
        EXPECT_TRUE(r.rig->StartedUp());
        EXPECT_EQ(CountLines(r.Transcript(), "MI_RESET"), 2);
        const auto matrices = r.Matrices();
        ASSERT_EQ(matrices.size(), 1u);
        EXPECT_EQ(matrices[0]->GetValue(0, 0), 1e9);
        EXPECT_EQ(matrices[0]->GetValue(0, 200), 2e9);
    }
    {
        SCOPED_TRACE("the device stays silent");
        auto c = Config(sim::smVX3);
        c.faults.push_back({-1, -1, 0, -1, sim::fkSilence, 0});
        CRig r("VX3", c);
        ASSERT_TRUE(WaitUntil([&] { return r.Boxes().Has("Прибор не отвечает"); }, 3000));
        StartSingleSweep(r);
        ASSERT_TRUE(r.WaitClient([](CDevCommand* c) { return c->Command() == MI_RUN; }));
        for (CDevCommand* p : r.ClientPackets()) {
            if (p->Command() == MI_RUN || dynamic_cast<CDevParameter*>(p)) {
                EXPECT_EQ(p->Status(), SWEEPRIG_STATUS_NO_ANSWER);
            }
        }
        EXPECT_TRUE(r.Matrices().empty());
        EXPECT_EQ(r.Boxes().Boxes().size(), 1u);  // told once; the retries log
        EXPECT_LT(r.Stop().count(), 1500);
    }
}

// Once the scheme asks to stop, a device that fell silent mid-sweep or a reader that stopped reading holds
// the stop no longer than the stop bound, whatever the answer time-out.
TEST(Interruptions, StopIsBoundedWhenTheDeviceOrAReaderFallsSilent)
{
    {
        SCOPED_TRACE("the device falls silent mid-sweep");
        auto c = Config(sim::smVX3);
        c.faults.push_back({MI_RUN, -1, 2, -1, sim::fkSilence, 0});
        c.faults.push_back({MI_SET, 79, 1, -1, sim::fkSilence, 0});  // the RF switch too
        CRig r("VX3", c);
        ASSERT_TRUE(r.WaitStartUp());
        r.rig->SetAnswerTimeout(20000);
        r.Send(Prm(P_FREQUENCY, {1e9, 201, 5e6}));
        r.Send(RunCmd(3));
        ASSERT_TRUE(WaitUntil([&] { return CountLines(r.Transcript(), "MI_RUN") >= 3; }));
        r.rig->SetStopTimeout(200);
        EXPECT_LT(r.Stop().count(), 1000);
    }
    {
        SCOPED_TRACE("a data reader stops reading");
        CInLinkPoint stuck("data", CClassSet(CDoubleMatrix::Class()), nullptr);
        CLogRecorder log;
        CRig r("VX3", Config(sim::smVX3));
        r.wiring.Connect(r.rig->GetOutLinkPoint("data"), &stuck);
        ASSERT_TRUE(r.WaitStartUp());
        r.rig->SetAnswerTimeout(20000);
        r.rig->SetStallReportTime(100);
        r.Send(Prm(P_FREQUENCY, {1e9, 201, 5e6}));
        r.Send(RunCmd(3));
        // The queue of "data" is full: the sweep waits on the reader, and says so once.
        ASSERT_TRUE(WaitUntil([&] { return r.Matrices().size() >= 10; }));
        const std::string stall = "Sweeprig: очередь выхода \"data\" заполнена дольше 100 мс и не читается";
        ASSERT_TRUE(WaitUntil([&] { return log.Has(stall); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a wait goes on: no second line
        EXPECT_EQ(log.Count(stall), 1);
        r.rig->SetStopTimeout(200);
        EXPECT_LT(r.Stop().count(), 1000);
    }
}

// Stop, then start of the same module: a new worker starts the instrument up again and sweeps.
TEST(Interruptions, StopThenStartRunsStartUpAgainAndSweeps)
{
    CRig r("VX3", Config(sim::smVX3));
    ASSERT_TRUE(r.WaitStartUp());
    r.RestartRig();
    auto modeNotices = [&] {
        int n = 0;
        for (CDevCommand* p : r.ClientPackets())
            if (auto* prm = dynamic_cast<CDevParameter*>(p); prm && prm->ParameterID() == P_MODE) ++n;
        return n;
    };
    ASSERT_TRUE(WaitUntil([&] { return modeNotices() == 2; }));
    EXPECT_EQ(CountLines(r.Transcript(), "MI_RESET"), 2);
    StartSingleSweep(r);
    ASSERT_TRUE(r.WaitEndOfSweep());
    EXPECT_EQ(r.Matrices().size(), 1u);
}
