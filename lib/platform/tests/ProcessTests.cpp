#include <gtest/gtest.h>

#include "Clock.h"
#include "Process.h"

// Apart from the thread tests: Qt starts children with a vfork-like clone, after which ThreadSanitizer's
// view of the parent is spoilt for the rest of the process.
using namespace platform;

TEST(Process, RunsProgramsWithArgumentsAndTimeOut)
{
    int code = -5;
    std::string err;
    // Arguments reach the program as they are: no shell splits or expands them.
    EXPECT_TRUE(RunProcess("/usr/bin/test", {"a b $(x)", "=", "a b $(x)"}, 10000, code, &err)) << err;
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(RunProcess("/bin/false", {}, 10000, code));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(RunProcess("/no/such/program", {}, 10000, code, &err));
    EXPECT_FALSE(err.empty());

    auto t0 = TickCount();
    EXPECT_FALSE(RunProcess("/bin/sleep", {"30"}, 50, code, &err));
    EXPECT_LT(TickCount() - t0, 10000u);
    EXPECT_EQ(code, -1);

    CProcess p;
    ASSERT_TRUE(p.Start("/bin/sleep", {"30"}));
    EXPECT_TRUE(p.IsRunning());
    EXPECT_EQ(p.ExitCode(), -1);
    p.Kill();
    EXPECT_FALSE(p.IsRunning());
    EXPECT_EQ(p.ExitCode(), -1);
}
