// The power dialogs' logic without widgets: a run's progress with the time left, the receivers' sets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "PowerProgress.h"
#include "ReceiversSettings.h"

namespace {

const std::string kPrefix = "Выполняется калибровка. До завершения осталось";

struct SClockedProgress {
    long long now = 100000;
    CPowerProgress progress{[this] { return now; }};
};

}  // namespace

TEST(PowerProgress, StartMoveAndEnd)
{
    SClockedProgress p;
    EXPECT_FALSE(p.progress.Calibrating());
    EXPECT_EQ(p.progress.SetProgress(0), CPowerProgress::pcStarted);
    EXPECT_TRUE(p.progress.Calibrating());
    EXPECT_TRUE(p.progress.BarVisible());
    EXPECT_EQ(p.progress.Bar(), 0);
    EXPECT_EQ(p.progress.SetProgress(0.257), CPowerProgress::pcMoved);
    EXPECT_EQ(p.progress.Bar(), 25);

    // Fractions without a bar position are clamped before truncation.
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double x;
        int bar;
    } moves[] = {{NAN, 0}, {-0.5, 0}, {-inf, 0}, {0.999, 99}, {1e-9, 0}};
    for (const auto& m : moves) {
        p.progress.SetProgress(m.x);
        EXPECT_EQ(p.progress.Bar(), m.bar) << m.x;
        EXPECT_TRUE(p.progress.Calibrating());
    }

    EXPECT_EQ(p.progress.SetProgress(1), CPowerProgress::pcEnded);
    EXPECT_FALSE(p.progress.Calibrating());
    EXPECT_FALSE(p.progress.BarVisible());
    // The loop's own closing call after an abort passes quietly.
    EXPECT_EQ(p.progress.SetProgress(1.5), CPowerProgress::pcEnded);
    EXPECT_FALSE(p.progress.Calibrating());
    EXPECT_EQ(p.progress.SetProgress(inf), CPowerProgress::pcEnded);
}

TEST(PowerProgress, LateNoticesOnlyMoveTheBarWhileCalibrating)
{
    SClockedProgress p;
    // Idle: a notice with 0 or 100 % neither starts nor ends a run.
    for (double x : {0.0, 0.5, 1.0, double(NAN)}) {
        EXPECT_FALSE(p.progress.Move(x));
        EXPECT_FALSE(p.progress.Calibrating());
        EXPECT_FALSE(p.progress.BarVisible());
    }
    p.progress.SetProgress(0);
    EXPECT_TRUE(p.progress.Move(0.5));
    EXPECT_EQ(p.progress.Bar(), 50);
    EXPECT_TRUE(p.progress.Move(1.0));  // 100 %: the bar is full, the run goes on until the loop ends it
    EXPECT_EQ(p.progress.Bar(), 100);
    EXPECT_TRUE(p.progress.Calibrating());
    EXPECT_TRUE(p.progress.Move(2.5));
    EXPECT_EQ(p.progress.Bar(), 100);
    EXPECT_TRUE(p.progress.Move(0));
    EXPECT_TRUE(p.progress.Calibrating());
}

TEST(PowerProgress, TimeLeft)
{
    struct {
        double elapsed;  // s since the start
        double x;
        const char* left;  // "" = no text written
    } cases[] = {
        {4, 0.25, " 12 сек."},
        {3, 0.25, ""},        // not after more than 3 s yet
        {4, 0.9, ""},         // less than 1 s left (0.44 s)
        {4, 0.81, ""},        // whole run 4.94 s: not over 5 s
        {4, 0.79, " 1 сек."}, // whole run 5.06 s: 1.06 s left
        {50, 0.25, " 2 мин. 30 сек."},
        {40, 0.25, " 2 мин. 1 сек."},  // exactly 120 s: the zero seconds read 1
        {3.5, 1e-300, " 16666666 мин. 40 сек."},  // bounded (1e9 s), no overflow
    };
    for (const auto& c : cases) {
        SClockedProgress p;
        p.progress.SetProgress(0);
        p.now += static_cast<long long>(c.elapsed * 1000);
        p.progress.SetProgress(c.x);
        EXPECT_EQ(p.progress.Text(), *c.left ? kPrefix + c.left : std::string()) << c.elapsed << " " << c.x;
    }

    // At most once a second.
    SClockedProgress p;
    p.progress.SetProgress(0);
    p.now += 4000;
    p.progress.SetProgress(0.25);
    EXPECT_EQ(p.progress.Text(), kPrefix + " 12 сек.");
    p.now += 1000;  // exactly a second later: not yet
    p.progress.SetProgress(0.5);
    EXPECT_EQ(p.progress.Text(), kPrefix + " 12 сек.");
    p.now += 1;
    p.progress.SetProgress(0.5);
    EXPECT_EQ(p.progress.Text(), kPrefix + " 5 сек.");
    // A new run starts with an empty text.
    p.progress.SetProgress(1);
    EXPECT_EQ(p.progress.Text(), "");
    p.progress.SetProgress(0);
    EXPECT_EQ(p.progress.Text(), "");
}

TEST(ReceiversSettings, WorkingAndStoredSets)
{
    CReceiversSettings s;
    s.SetPortPower(0, -10);
    s.SetPortPower(1, -5);
    s.SetStoredOffset(rnA2, 2);
    s.SetStoredOffset(rnB2, -1);
    s.SetStoredEnabled(rnB1, true);
    // The input power comes from port 2 for B1 and A2, from port 1 for A1 and B2.
    EXPECT_EQ(s.InputPower(rnA2, true), -3);
    EXPECT_EQ(s.InputPower(rnB2, true), -11);
    EXPECT_EQ(s.InputPower(rnA1, true), -10);
    EXPECT_EQ(s.InputPower(rnB1, true), -5);

    // Execute starts the working set from the stored one; edits of several receivers are all kept by OK.
    s.Restore();
    EXPECT_TRUE(s.Get(rnB1, false).enabled);
    EXPECT_EQ(s.Get(rnA2, false).offset, 2);
    s.SetWorkingOffset(rnA1, 1.5);
    s.SetWorkingEnabled(rnA2, true);
    s.SetWorkingEnabled(rnB1, false);
    EXPECT_EQ(s.Get(rnA1, true).offset, 0);  // stored unchanged until OK
    s.Store();
    EXPECT_EQ(s.Get(rnA1, true).offset, 1.5);
    EXPECT_TRUE(s.Get(rnA2, true).enabled);
    EXPECT_FALSE(s.Get(rnB1, true).enabled);

    // Cancel: the next Execute throws the working edits away.
    s.SetWorkingOffset(rnB2, 9);
    s.Restore();
    EXPECT_EQ(s.Get(rnB2, false).offset, -1);

    // Receivers and ports outside the four and the two are ignored.
    s.SetStoredOffset(4, 3);
    s.SetWorkingEnabled(-1, true);
    s.SetCalibrationPresent(7, true);
    s.SetPortPower(2, 100);
    EXPECT_FALSE(s.HasCalibration(7));
    EXPECT_EQ(s.Get(4, true).offset, 0);
    EXPECT_EQ(s.PortPower(2), 0);
}
