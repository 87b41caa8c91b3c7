// Complex matrices, sweep descriptions and the text helpers.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "Assert.h"

#include "CalHelpers.h"
#include "ComplexMatrix.h"
#include "SweepParameters.h"

TEST(ComplexMatrix, TwoPortAlgebra)
{
    const CSParamMatrix a({0.1, 0.2}, {0.8, -0.1}, {0.7, 0.05}, {-0.2, 0.3});
    const CSParamMatrix b({0.3, -0.1}, {0.5, 0.5}, {0.45, 0.5}, {0.1, 0.0});
    CSParamMatrix t = a;
    ConvertSToT(t);
    ConvertTToS(t);
    for (unsigned ij : {11u, 12u, 21u, 22u})
        EXPECT_LT(std::abs(GetSParam(t, ij) - GetSParam(a, ij)), 1e-15) << ij;

    // The T-matrix of a cascade is the product of the T-matrices.
    const cplx d = 1.0 - a.S(2, 2) * b.S(1, 1);
    // The cascade of a then b in closed form, with arguments ordered S11, S21, S12, S22; d = 1 -
    // a22*b11 accounts for the reflections bouncing between the two.
    const CSParamMatrix cascade(a.S(1, 1) + a.S(1, 2) * a.S(2, 1) * b.S(1, 1) / d, a.S(2, 1) * b.S(2, 1) / d,
                                a.S(1, 2) * b.S(1, 2) / d, b.S(2, 2) + b.S(2, 1) * b.S(1, 2) * a.S(2, 2) / d);
    CSParamMatrix ta = a, tb = b, tc = cascade;
    ConvertSToT(ta);
    ConvertSToT(tb);
    ConvertSToT(tc);
    // The product is written into ta, giving T(a)*T(b), which must equal the cascade's T-matrix.
    MultiplyMatrix2x2(ta, tb);
    for (unsigned ij : {11u, 12u, 21u, 22u})
        EXPECT_LT(std::abs(GetSParam(ta, ij) - GetSParam(tc, ij)), 1e-14) << ij;

    CSParamMatrix inv = a;
    // Inverts in place; a times its inverse must then give the identity within 1e-14.
    InvertMatrix2x2(inv);
    CSParamMatrix prod = a;
    MultiplyMatrix2x2(prod, inv);
    EXPECT_LT(std::abs(prod[0][0] - 1.0) + std::abs(prod[0][1]) + std::abs(prod[1][0]) + std::abs(prod[1][1] - 1.0), 1e-14);
    // EXPECT_EQ rather than a tolerance: the determinant must match this expression bit for bit.
    EXPECT_EQ(Determinant2x2(a), a.S(1, 1) * a.S(2, 2) - a.S(2, 1) * a.S(1, 2));

    CComplexMatrix m(2, 2);
    m.SetValue(1, {5, 0});  // column-major: element (2,1)
    EXPECT_EQ(m[1][0], cplx(5, 0));
    m.SetValue(4, {9, 0});  // out of range: reported, nothing written
    // Index 4 is one past a 2x2's four elements, so the last element stays zero.
    EXPECT_EQ(m.GetValue(3), cplx(0, 0));
}

TEST(ComplexMatrix, DataRowsAndSParameters)
{
    std::vector<std::vector<double>> cols(13, std::vector<double>(2, 0.0));
    std::vector<double*> p;
    for (auto& c : cols)
        p.push_back(c.data());
    SDataMatrixView v{p.data(), 13, 2, 1, true, 10, 100};
    const CSParamMatrix s({1, 2}, {3, 4}, {5, 6}, {7, 8});
    // Row 1 receives the matrix: real parts land in columns 1, 3, 7 and 9 for S11, S21, S22 and
    // S12, so S22 comes before S12 in this layout.
    GetDoubleMatrixFromS(s, &v, 1);
    EXPECT_EQ(cols[1][1], 1);
    EXPECT_EQ(cols[3][1], 3);   // S21
    EXPECT_EQ(cols[7][1], 7);   // S22
    EXPECT_EQ(cols[9][1], 5);   // S12
    CSParamMatrix back;
    GetSMatrixFromDouble(&v, back, 1);
    EXPECT_EQ(back.S(1, 2), cplx(5, 6));
    unsigned off, size, full;
    // For a part, the offset and full size are the view's last two fields, 10 and 100.
    GetMatrixOffsetAndSize(&v, off, size, full);
    EXPECT_EQ(off, 10u);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(full, 100u);
    v.isPart = false;
    // Otherwise the offset is 0 and the full size equals the size, 2.
    GetMatrixOffsetAndSize(&v, off, size, full);
    EXPECT_EQ(off, 0u);
    EXPECT_EQ(full, 2u);
}

TEST(SweepParameters, FrequenciesStepsAndTypes)
{
    CSweepParameters s;
    s.nSweepType = SWEEP_FREQUENCY;
    s.nFreqStart = 100;
    s.nFreqStep = 33;
    s.nFreqStop = 200;
    s.nFreqPoints = 4;
    EXPECT_EQ(s.GetFreq(1), 133);
    // 100 + 3*33 would be 199; the last point is pinned to nFreqStop.
    EXPECT_EQ(s.GetFreq(3), 200);  // the stop frequency, not 199
    s.nSweepType = SWEEP_FREQUENCY_LIST;
    CFrequencyParameter list(P_FREQUENCY_LIST2, {0, 2, 1e9, 2e9});
    s.SetFreqPrm(&list);
    EXPECT_EQ(s.GetFreq(1), 2000000000);
    EXPECT_EQ(s.GetFreq(2), s.nFreqStart);  // beyond the list: reported
    CSweepParameters copy = s;
    // The copy owns its own frequency list, equal in value but at another address.
    ASSERT_NE(copy.GetFreqPrm(), s.GetFreqPrm());
    EXPECT_EQ(*copy.GetFreqPrm(), list);
    s.nSweepType = SWEEP_POWER;
    // A power sweep ignores the index and gives nFreqStart.
    EXPECT_EQ(s.GetFreq(5), 100);

    EXPECT_EQ(StringToSweepType("freqsweep"), SWEEP_UNKNOWN);
    EXPECT_EQ(StringToSweepType("FrequencyListSweep"), SWEEP_FREQUENCY_LIST);
    EXPECT_EQ(SweepTypeToString(4), "");

    struct {
        std::int64_t start, stop;
        unsigned points;
        std::int64_t step;
    } steps[] = {{0, 100, 1, 100}, {0, 100, 2, 100}, {0, 100, 11, 10}, {0, 100, 4, 34}, {100, 0, 4, -34},
                 {1000000, 1000000000, 10001, 99900}};
    // The step is the span over points minus one, rounded away from zero: 100/3 = 33.3 gives 34,
    // and -34 going down; a single point takes the whole span.
    for (auto& c : steps)
        EXPECT_EQ(ComputeSweepStep(c.start, c.stop, c.points), c.step) << c.points;
}

TEST(TextHelpers, FileNamesAndKitResults)
{
    // A name with no extension still gets a trailing dot, and backslash paths are split too.
    EXPECT_EQ(GetFileNameOnly("/x/y/name"), "name.");
    EXPECT_EQ(GetFileNameOnly("C:\\dir\\kit.okf"), "kit.okf");
    // Only the last extension is dropped, and dots in directory names are ignored.
    EXPECT_EQ(GetFileTitle("/a.b/c.tar.gz"), "c.tar");
    EXPECT_EQ(GetFileExtension("/a.b/c"), "");
    EXPECT_EQ(CheckKitResult(0), 0);
    EXPECT_EQ(CheckKitResult(5), 0);
    EXPECT_EQ(CheckKitResult(-1), -1);
    const std::string tmp = CreateTmpFile("abc", 3, "cal");
    ASSERT_FALSE(tmp.empty());
    FILE* f = std::fopen(tmp.c_str(), "rb");
    ASSERT_TRUE(f);
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, 8, f), 3u);
    std::fclose(f);
    std::remove(tmp.c_str());
    EXPECT_EQ(WideToUtf8(Utf8ToWide("Проход №1").c_str()), "Проход №1");
}

// A temporary file that cannot be written whole (a full disk; here a file-size limit) is no file: nothing is
// left behind for the calibrator's description or the factory calibration to be read from cut.
TEST(TextHelpers, ATemporaryFileNotWrittenWholeIsRemovedAndNotNamed)
{
    const std::string dir = testing::TempDir() + "/cut_tmp";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // TMPDIR is pointed at the empty directory that the final check looks into, and is restored
    // afterwards.
    const char* oldTmp = std::getenv("TMPDIR");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    ::setenv("TMPDIR", dir.c_str(), 1);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old);
    rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlimit kept = limit;
    // A 4096-byte soft limit against 100000 bytes of text means the write cannot finish.
    limit.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const unsigned long reports = AssertReportCount();
    const std::string text(100000, 'x');
    const std::string tmp = CreateTmpFile(text.data(), text.size(), "OKF");
    ::setrlimit(RLIMIT_FSIZE, &kept);
    ::sigaction(SIGXFSZ, &old, nullptr);
    if (oldTmp) ::setenv("TMPDIR", keptTmp.c_str(), 1); else ::unsetenv("TMPDIR");
    EXPECT_EQ(tmp, "");
    EXPECT_GT(AssertReportCount(), reports);
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}
