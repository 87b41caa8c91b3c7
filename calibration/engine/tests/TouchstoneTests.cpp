// Touchstone and number-table files of the common library, as people meet them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FifoProbe.h"
#include "Touchstone.h"

using SVCore::CDoubleTable;
using SVCore::STouchstoneInfo;

namespace {

// Builds the folder every test here writes into: SARVENA_ROOT/touchstone, or /tmp/touchstone when
// the variable is unset. It is created on each call, so callers need no set-up order.
std::string TestDir()
{
    const char* root = std::getenv("SARVENA_ROOT");
    std::string d = std::string(root ? root : "/tmp") + "/touchstone";
    std::filesystem::create_directories(d);
    return d;
}

// Binary mode writes the text byte for byte, so the CRLF and BOM cases reach the reader unchanged.
// The same name overwrites the earlier file.
std::string WriteText(const std::string& name, const std::string& text)
{
    const std::string p = TestDir() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the path is returned and read.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// One reader case. rows and cols are the expected table size: cols is 1 + 2 * ports², so 3 for a
// one-port and 9 for a two-port.
struct SShape {
    const char* what;
    const char* ext;  // file extension given to the reader
    const char* text;
    unsigned rows, cols;
    // Expected first row: frequency Hz, then re/im pairs.
    std::vector<double> first;
};

// A one-port value 0.5 at -90 degrees and a two-port with S11 = 0.1, S21 = 0.9j, S12 = -0.2, S22 = 0.3-0.4j.
const double kA = 0.5;

}  // namespace

TEST(Touchstone, RealWorldShapes)
{
    // A magnitude of 1 at 45 degrees has equal real and imaginary parts, each sqrt(0.5) ≈ 0.7071
    // (the kHz case).
    const double s2 = std::sqrt(0.5);
    // Worked values. 0.5 at -90 degrees is 0 - 0.5j, which gives {f, 0, -kA}. -6.0206 dB is
    // magnitude 0.5, so at 180 degrees it is -0.5. Z = 3 normalised gives (3-1)/(3+1) = 0.5. Y =
    // 1/150 S times 50 gives y = 1/3, and (1-y)/(1+y) = 0.5. In the lower-triangular case S12 is
    // copied from S21.
    const std::vector<SShape> shapes = {
        {"1.x one-port, defaults GHz S MA R 50 when the option line is missing", "s1p",
         "! no option line\n1.5 0.5 -90\n2 0.5 -90\n", 2, 3, {1.5e9, 0, -kA}},
        {"1.x one-port, RI, Hz, comments after data, blank lines, CRLF", "s1p",
         "! VNA export\r\n# HZ s ri r 50\r\n\r\n1000000 0.1 0.2 ! first\r\n2000000 0.3 0.4\r\n", 2, 3,
         {1e6, 0.1, 0.2}},
        {"'#MHz' without a blank, DB format", "s1p", "#MHz S DB R 50\n100 -6.020599913279624 180\n", 1, 3,
         {1e8, -0.5, 0}},
        {"kHz, lower-case ma, tabs", "s1p", "# khz s ma r 50\n1\t1\t45\n", 1, 3, {1e3, s2, s2}},
        {"two-port 1.x, order S11 S21 S12 S22", "s2p",
         "# GHz S RI R 50\n1 0.1 0 0 0.9 -0.2 0 0.3 -0.4\n", 1, 9, {1e9, 0.1, 0, 0, 0.9, -0.2, 0, 0.3, -0.4}},
        {"two-port with noise parameters after the data (skipped)", "s2p",
         "# GHz S RI R 50\n1 0.1 0 0 0.9 -0.2 0 0.3 -0.4\n2 0.1 0 0 0.9 -0.2 0 0.3 -0.4\n"
         "! noise\n1 1.5 0.3 45 0.2\n2 1.7 0.35 50 0.22\n",
         2, 9, {1e9, 0.1, 0, 0, 0.9, -0.2, 0, 0.3, -0.4}},
        {"two-port 2.0 with keywords, [Two-Port Data Order] 12_21 reordered", "s2p",
         "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n"
         "[Number of Frequencies] 1\n[Reference] 50 50\n[Network Data]\n"
         "1 0.1 0 -0.2 0 0 0.9 0.3 -0.4\n[End]\n",
         1, 9, {1e9, 0.1, 0, 0, 0.9, -0.2, 0, 0.3, -0.4}},
        {"2.0 with an information block and noise data keyword", "ts",
         "[Version] 2.0\n# MHz S MA R 50\n[Number of Ports] 1\n[Begin Information]\nanything 1 2 3\n"
         "[End Information]\n[Network Data]\n10 0.5 -90\n20 0.5 -90\n[End]\n",
         2, 3, {1e7, 0, -kA}},
        {"2.0 lower-triangular two-port matrix", "s2p",
         "[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n"
         "[Number of Frequencies] 1\n[Matrix Format] Lower\n[Network Data]\n5 0.1 0 0 0.9\n0.3 -0.4\n",
         1, 9, {5, 0.1, 0, 0, 0.9, 0, 0.9, 0.3, -0.4}},
        {"no extension: port count from the first line's width", "txt", "# Hz S RI\n1 0.1 0.2\n", 1, 3,
         {1, 0.1, 0.2}},
        {"Z parameters of a 1.x file are normalised: z = 3 gives S = 0.5", "s1p", "# Hz Z RI R 50\n1 3 0\n", 1, 3,
         {1, 0.5, 0}},
        {"Y parameters of a 2.0 file in siemens: Y = 1/150 gives S = 0.5", "s1p",
         "[Version] 2.0\n# Hz Y RI R 50\n[Number of Ports] 1\n[Number of Frequencies] 1\n[Network Data]\n"
         "1 0.0066666666666666671 0\n",
         1, 3, {1, 0.5, 0}},
        {"UTF-8 byte order mark, '+' signs and exponents", "s1p", "\xEF\xBB\xBF# GHz S RI R 50\n+1.0E-1 +5e-1 -2.5E-01\n",
         1, 3, {1e8, 0.5, -0.25}},
        {"option line repeated: the first counts", "s1p", "# Hz S RI R 50\n# GHz S MA R 75\n1 0.1 0.2\n", 1, 3,
         {1, 0.1, 0.2}},
    };
    // Each case is traced by its description, so a failing assertion names the shape it came from.
    for (const SShape& s : shapes) {
        SCOPED_TRACE(s.what);
        // The name depends only on the extension, so each case replaces the previous file that had
        // the same extension.
        const std::string path = WriteText(std::string("shape.") + s.ext, s.text);
        CDoubleTable t;
        std::string err;
        // Info and noise are not asked for. err is shown only when the load fails.
        ASSERT_EQ(SVCore::LoadTouchstone(path, t, nullptr, nullptr, &err), 0) << err;
        ASSERT_EQ(t.Rows(), s.rows);
        ASSERT_EQ(t.Cols(), s.cols);
        // Only the first row is compared. The tolerance is relative to the larger of 1 and the
        // expected value, so 1e9 Hz allows an error of 1e-3.
        for (std::size_t c = 0; c < s.first.size(); ++c)
            EXPECT_NEAR(t(0, c), s.first[c], 1e-12 * std::max(1.0, std::fabs(s.first[c]))) << "column " << c;
    }
}

// The port count (2) is given directly. The rows after the two points have five numbers, and their
// frequency falls back to 100 MHz. Touchstone places noise parameters there, and they go to the
// separate noise table.
TEST(Touchstone, InfoAndNoiseRows)
{
    const std::string text =
        "! title line\n# MHz S MA R 75\n100 0.1 0 0.9 90 0.2 180 0.3 -90\n200 0.1 0 0.9 90 0.2 180 0.3 -90\n"
        "100 1.5 0.3 45 0.2\n200 1.7 0.35 50 0.22\n";
    CDoubleTable t, noise;
    STouchstoneInfo info;
    ASSERT_EQ(SVCore::ParseTouchstone(text, 2, t, &info, &noise), 0);
    EXPECT_EQ(info.ports, 2u);
    EXPECT_EQ(info.format, "MA");
    // MHz gives a multiplier of 1e6. Noise frequencies are scaled too: 200 MHz becomes 2e8 in
    // noise(1, 0).
    EXPECT_DOUBLE_EQ(info.frequencyUnit, 1e6);
    EXPECT_DOUBLE_EQ(info.referenceImpedance, 75);
    // Comment text is kept without the leading "!" and the blank after it.
    ASSERT_EQ(info.comments.size(), 1u);
    EXPECT_EQ(info.comments[0], "title line");
    EXPECT_EQ(info.noisePoints, 2u);
    ASSERT_EQ(noise.Rows(), 2u);
    EXPECT_DOUBLE_EQ(noise(1, 0), 2e8);
    EXPECT_DOUBLE_EQ(noise(1, 4), 0.22);
    EXPECT_EQ(t.Rows(), 2u);
}

TEST(Touchstone, DamagedFilesAreRefusedAndLeaveNothing)
{
    struct SBad {
        const char* what;
        const char* text;
        int code;
    };
    // A one-port row has 3 numbers and a two-port row has 9. Five numbers fit neither. Three
    // one-port rows add up to 9 numbers, the width of one two-port row, which is why the later
    // port-count keyword must be refused.
    const SBad bad[] = {
        {"truncated last point", "# GHz S RI R 50\n1 0.1 0 0 0.9 -0.2 0 0.3 -0.4\n2 0.1 0 0 0.9\n", SVCore::TS_ERROR_FORMAT},
        {"text where a number belongs", "# GHz S RI R 50\n1 0.1 abc\n", SVCore::TS_ERROR_FORMAT},
        {"decimal comma", "# GHz S RI R 50\n1 0,1 0,2\n", SVCore::TS_ERROR_FORMAT},
        {"unknown word in the option line", "# GHz S XX R 50\n1 0.1 0.2\n", SVCore::TS_ERROR_FORMAT},
        {"hybrid parameters", "# GHz H RI R 50\n1 0.1 0.2\n", SVCore::TS_ERROR_UNSUPPORTED},
        {"four ports", "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 4\n", SVCore::TS_ERROR_UNSUPPORTED},
        {"no data", "! only a comment\n# GHz S RI R 50\n", SVCore::TS_ERROR_NO_DATA},
        {"2.0 count differs from the points", "[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 1\n"
                                               "[Number of Frequencies] 3\n[Network Data]\n1 0 0\n2 0 0\n",
         SVCore::TS_ERROR_FORMAT},
        {"not finite", "# Hz S RI R 50\n1 nan 0\n", SVCore::TS_ERROR_FORMAT},
        {"huge exponent", "# Hz S RI R 50\n1 1e999 0\n", SVCore::TS_ERROR_FORMAT},
        {"keyword in a 1.x file", "# Hz S RI R 50\n[Number of Ports] 1\n1 0 0\n", SVCore::TS_ERROR_FORMAT},
        {"width of neither one nor two ports", "# Hz S RI R 50\n1 0 0 0 0\n", SVCore::TS_ERROR_UNSUPPORTED},
        {"port count changed after three one-port points (they would make one two-port point)",
         "[Version] 2.0\n# Hz S RI R 50\n[Number of Ports] 1\n1 0 0\n2 0 0\n3 0 0\n[Number of Ports] 2\n",
         SVCore::TS_ERROR_FORMAT},
    };
    for (const SBad& b : bad) {
        SCOPED_TRACE(b.what);
        // The table starts non-empty, so the check below shows that a failure clears it rather
        // than leaving old content.
        CDoubleTable t(3, 3);
        std::string err;
        // A port count of 0 leaves the count to the text. Each failure must also fill err.
        EXPECT_EQ(SVCore::ParseTouchstone(b.text, 0, t, nullptr, nullptr, &err), b.code);
        EXPECT_TRUE(t.Empty());
        EXPECT_FALSE(err.empty());
    }
    CDoubleTable t;
    // A missing path and a folder path both give TS_ERROR_FILE.
    EXPECT_EQ(SVCore::LoadTouchstone(TestDir() + "/missing.s2p", t), SVCore::TS_ERROR_FILE);
    EXPECT_EQ(SVCore::LoadTouchstone(TestDir(), t), SVCore::TS_ERROR_FILE);  // a folder
}

// Y and Z files of one and two ports against closed forms: a series 25 ohm (S11 = S22 = 0.2, S21 = S12 = 0.8),
// a shunt 25 ohm (S11 = S22 = -0.5, S21 = S12 = 0.5), an open two-port (Y = 0: S = I), a one-port of 150 ohm.
TEST(Touchstone, ImmittanceFilesAgainstClosedForms)
{
    struct SCase {
        const char* what;
        const char* text;
        unsigned ports;
        std::vector<double> s;  // S11, S21, S12, S22 (real; every imaginary part is 0), or S11 alone
    };
    const std::string v2 = "[Version] 2.0\n";
    // Series 25 ohm normalised: z = 0.5 and y = 2, so Y = [[2, -2], [-2, 2]]. Then S11 = z/(z+2) =
    // 0.2 and S21 = 2/(z+2) = 0.8. Shunt 25 ohm: S11 = -1/(1+2z) = -0.5 and S21 = 2z/(1+2z) = 0.5.
    // 0.04 S times 50 ohm gives the same normalised 2. Y = 0 gives S = I.
    const std::vector<SCase> cases = {
        {"1.x Y one-port, normalised", "# Hz Y RI R 50\n1 0.3333333333333333 0\n", 1, {0.5}},
        {"1.x Z one-port, normalised", "# Hz Z RI R 50\n1 3 0\n", 1, {0.5}},
        {"1.x Y series 25 ohm, normalised", "# Hz Y RI R 50\n1 2 0 -2 0 -2 0 2 0\n", 2, {0.2, 0.8, 0.8, 0.2}},
        {"1.x Y of nothing (open ports)", "# Hz Y RI R 50\n1 0 0 0 0 0 0 0 0\n", 2, {1, 0, 0, 1}},
        {"1.x Z shunt 25 ohm, normalised", "# Hz Z RI R 50\n1 0.5 0 0.5 0 0.5 0 0.5 0\n", 2, {-0.5, 0.5, 0.5, -0.5}},
        {"2.0 Y series 25 ohm in siemens",
         "[Version] 2.0\n# Hz Y RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n"
         "[Number of Frequencies] 1\n[Network Data]\n1 0.04 0 -0.04 0 -0.04 0 0.04 0\n",
         2, {0.2, 0.8, 0.8, 0.2}},
        {"2.0 Z shunt 25 ohm in ohms",
         "[Version] 2.0\n# Hz Z RI R 50\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n"
         "[Number of Frequencies] 1\n[Reference] 50 50\n[Network Data]\n1 25 0 25 0 25 0 25 0\n",
         2, {-0.5, 0.5, 0.5, -0.5}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        CDoubleTable t;
        std::string err;
        ASSERT_EQ(SVCore::ParseTouchstone(c.text, c.ports, t, nullptr, nullptr, &err), 0) << err;
        // The width follows the port count: 3 for one port, 9 for two.
        ASSERT_EQ(t.Cols(), c.ports == 1 ? 3u : 9u);
        for (std::size_t k = 0; k < c.s.size(); ++k) {
            // Parameter k is stored with its real part in column 1+2k and its imaginary part in
            // column 2+2k.
            EXPECT_NEAR(t(0, 1 + 2 * k), c.s[k], 1e-12) << "parameter " << k;
            EXPECT_NEAR(t(0, 2 + 2 * k), 0, 1e-12) << "parameter " << k;
        }
    }
}

// Points that do not fit the layout, or convert to no number, are refused with the line they stand on.
TEST(Touchstone, RecordsOutsideTheLayoutOrRangeNameTheirLine)
{
    struct SBad {
        const char* what;
        const char* text;
        unsigned ports;
        const char* line;
    };
    const SBad bad[] = {
        {"one-port lines in a two-port file", "# Hz S RI R 50\n1 0.1 0\n2 0.2 0\n3 0.3 0\n", 2, "line 3:"},
        {"a dB magnitude of 7000", "# Hz S DB R 50\n1 0 0\n2 7000 0\n", 1, "line 3:"},
        {"a frequency of 1e300 GHz", "# GHz S RI R 50\n1e300 0 0\n", 1, "line 2:"},
        {"a singular Z one-port", "# Hz Z RI R 50\n1 -1 0\n", 1, "line 2:"},
        {"a singular Y two-port", "# Hz Y RI R 50\n1 -1 0 0 0 0 0 -1 0\n", 2, "line 2:"},
        {"a negative frequency", "# Hz S RI R 50\n1 0 0\n-2 0 0\n", 1, "line 3:"},
        {"frequencies that fall", "# MHz S RI R 50\n300 0 0\n200 0 0\n200 0 0\n100 0 0\n", 1, "line 3:"},
        {"a frequency repeated", "# Hz S RI R 50\n1 0 0\n2 0 0\n2 0 0\n", 1, "line 4:"},
        {"two-port points that fall",
         "# GHz S RI R 50\n2 0 0 0 0 0 0 0 0\n1 0 0 0 0 0 0 0 0\n", 2, "line 3:"},
        {"a negative noise frequency",
         "# Hz S RI R 50\n1 0.1 0 0 0.9 -0.2 0 0.3 -0.4\n-1 1 0.1 0 0.2\n", 2, "line 3:"},
    };
    for (const SBad& b : bad) {
        SCOPED_TRACE(b.what);
        CDoubleTable t;
        std::string err;
        EXPECT_EQ(SVCore::ParseTouchstone(b.text, b.ports, t, nullptr, nullptr, &err), SVCore::TS_ERROR_FORMAT);
        EXPECT_TRUE(t.Empty());
        // rfind with position 0 matches only at the start, so the message must begin with "line
        // N:".
        EXPECT_EQ(err.rfind(b.line, 0), 0u) << err;
    }
}

// Opening a FIFO for reading blocks until some process opens it for writing. Both loaders run
// inside the lambda that testsupport::ReturnsWithoutAWriter receives.
TEST(Touchstone, AFifoIsRefusedWithoutWaitingForAWriter)
{
    const std::string fifo = testsupport::MakeFifo(TestDir() + "/pipe.s2p");
    ASSERT_FALSE(fifo.empty());
    int rc = 0, rcTable = 0;
    EXPECT_TRUE(testsupport::ReturnsWithoutAWriter(fifo, [&] {
        CDoubleTable t;
        rc = SVCore::LoadTouchstone(fifo, t);
        rcTable = SVCore::LoadCustomMatrixFromFile(fifo.c_str(), t);
    }));
    // Both the Touchstone loader and the number-table loader must refuse the pipe as a file error.
    EXPECT_EQ(rc, SVCore::TS_ERROR_FILE);
    EXPECT_EQ(rcTable, SVCore::TS_ERROR_FILE);
}

TEST(Touchstone, SaveReadsBackExactlyAndReplacesAtomically)
{
    // The frequencies carry a 0.5 Hz offset, and sin()/3 has no short decimal form. Only a writer
    // that prints enough digits brings these values back bit for bit.
    CDoubleTable t(3, 9);
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 9; ++c)
            t(r, c) = c == 0 ? 1e9 * double(r + 1) + 0.5 : std::sin(double(r * 9 + c)) / 3.0;
    CDoubleTable noise(1, 5);
    noise(0, 0) = 1e9;
    noise(0, 1) = 1.5;
    const std::string path = TestDir() + "/saved.s2p";
    // The newline in the title splits it into two comment lines, which are read back as comments 0
    // and 1.
    ASSERT_EQ(SVCore::SaveTouchstone(path, t, "title\nsecond line", &noise), 0);
    CDoubleTable back, backNoise;
    STouchstoneInfo info;
    ASSERT_EQ(SVCore::LoadTouchstone(path, back, &info, &backNoise), 0);
    EXPECT_EQ(back.Data(), t.Data());  // shortest round-trip numbers: bit-exact
    EXPECT_EQ(backNoise.Rows(), 1u);
    ASSERT_GE(info.comments.size(), 2u);
    EXPECT_EQ(info.comments[0], "title");
    EXPECT_EQ(info.comments[1], "second line");

    // A table the writer refuses leaves the old file in place; no temporary file is left behind.
    CDoubleTable nan(1, 9);
    // A non-finite value makes the save fail. The 2×4 table that follows has neither 3 nor 9
    // columns, which gives TS_ERROR_UNSUPPORTED.
    nan(0, 1) = NAN;
    EXPECT_NE(SVCore::SaveTouchstone(path, nan, "x"), 0);
    CDoubleTable wrong(2, 4);
    EXPECT_EQ(SVCore::SaveTouchstone(path, wrong, "x"), SVCore::TS_ERROR_UNSUPPORTED);
    // After both refused saves, the file still holds the first table exactly.
    EXPECT_EQ(SVCore::LoadTouchstone(path, back), 0);
    EXPECT_EQ(back.Data(), t.Data());
    // A path through folders that do not exist must fail, not create them.
    EXPECT_NE(SVCore::SaveTouchstone(TestDir() + "/no/such/folder/x.s1p", CDoubleTable(1, 3), "x"), 0);
    // After the saves, no entry whose name contains ".s2p." may remain in the folder.
    for (const auto& e : std::filesystem::directory_iterator(TestDir()))
        EXPECT_EQ(e.path().filename().string().find(".s2p."), std::string::npos) << e.path();
}

// A saved network file is the user's: under umask 077 no one else may read it.
TEST(Touchstone, SaveCreatesUnderTheUmask)
{
    const std::string path = TestDir() + "/private.s1p";
    // The file is removed first, so the save creates it and the mode comes from this umask and not
    // from an earlier file.
    std::remove(path.c_str());
    // umask 077 clears the group and other bits, so a file opened with mode 0666 ends up 0600.
    const mode_t old = ::umask(077);
    const int rc = SVCore::SaveTouchstone(path, CDoubleTable(1, 3), "x");
    ::umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CustomMatrix, ReadsTablesAndRefusesRaggedOnes)
{
    CDoubleTable t;
    std::string err;
    // Lines starting with "!", "#" and "//" are skipped, as are a trailing "! c" and the blank
    // line. Space, ";" and tab all separate numbers, which leaves 3 rows of 2.
    ASSERT_EQ(SVCore::ParseCustomMatrix("! ENR table\n# freq enr\n10 15.2\n20;15.1\n\n// end\n30\t15.0 ! c\n", t, 0, &err),
              0)
        << err;
    ASSERT_EQ(t.Rows(), 3u);
    ASSERT_EQ(t.Cols(), 2u);
    EXPECT_DOUBLE_EQ(t(1, 1), 15.1);
    // Rows of different widths are refused, and the table is left empty.
    EXPECT_EQ(SVCore::ParseCustomMatrix("1 2\n3\n", t, 0, &err), SVCore::TS_ERROR_FORMAT);
    EXPECT_TRUE(t.Empty());
    // "15,2" is refused, and the message names the decimal point.
    EXPECT_EQ(SVCore::ParseCustomMatrix("1000;15,2\n", t, 0, &err), SVCore::TS_ERROR_FORMAT);
    EXPECT_NE(err.find("decimal point"), std::string::npos);
    EXPECT_EQ(SVCore::ParseCustomMatrix("", t), SVCore::TS_ERROR_NO_DATA);
    // A file with no Touchstone extension is read as a plain number table.
    const std::string p = WriteText("enr.ngd", "1 2\n3 4\n");
    ASSERT_EQ(SVCore::LoadCustomMatrixFromFile(p.c_str(), t), 0);
    EXPECT_DOUBLE_EQ(t(1, 0), 3);
}

// A file of countless comment lines keeps the first thousand texts, not a string per line, and its data is read.
TEST(Touchstone, CountlessCommentLinesKeepTheFirstThousand)
{
    std::string text = "# GHz S RI R 50\n";
    // Each of the 3000 points has a comment line before it and a trailing comment after its data,
    // so 6000 comment texts appear in all.
    for (int i = 0; i < 3000; ++i)
        text += "! c" + std::to_string(i) + "\n" + std::to_string(i + 1) + " 0.1 0.2 ! d" + std::to_string(i) + "\n";
    CDoubleTable t;
    STouchstoneInfo info;
    ASSERT_EQ(SVCore::ParseTouchstone(text, 1, t, &info), SVCore::TS_OK);
    EXPECT_EQ(t.Rows(), 3000u);
    ASSERT_EQ(info.comments.size(), 1000u);
    EXPECT_EQ(info.comments[0], "c0");
    // Comments are kept in file order c0, d0, c1, d1, and so on. Index 999 is odd, so it is the d
    // of point 999 / 2 = 499.
    EXPECT_EQ(info.comments[999], "d499");
}

TEST(Touchstone, DataLinesReadInOnePassKeepLineEndsCommentsAndLineNumbers)
{
    // The same file with each kind of line end; comments after data, a bare "!", signs and blank-only lines.
    const std::string lines[] = {"! title",  "# MHz S RI R 50", "100 +0.1 -0.2 ! first point", "",
                                 "  \t ",    "200 0.3 0.4!",    "300 .5 -.6",                  "! end"};
    // LF, CRLF and a bare CR must all end lines alike.
    for (const char* eol : {"\n", "\r\n", "\r"}) {
        std::string text;
        for (const std::string& l : lines)
            text += l + eol;
        CDoubleTable t;
        STouchstoneInfo info;
        ASSERT_EQ(SVCore::ParseTouchstone(text, 1, t, &info), SVCore::TS_OK) << "line end " << int(eol[0]);
        ASSERT_EQ(t.Rows(), 3u);
        EXPECT_EQ(t(0, 0), 100e6);
        EXPECT_EQ(t(0, 1), 0.1);
        EXPECT_EQ(t(0, 2), -0.2);
        EXPECT_EQ(t(2, 1), 0.5);
        EXPECT_EQ(t(2, 2), -0.6);
        // The bare "!" after "200 0.3 0.4" counts as an empty comment. Lines that are blank or
        // hold only blanks and tabs give no comment at all.
        EXPECT_EQ(info.comments, (std::vector<std::string>{"title", "first point", "", "end"}));
        // a bad number is reported with its own line
        std::string error;
        ASSERT_EQ(SVCore::ParseTouchstone(text + "400 0.1 x2" + eol, 1, t, nullptr, nullptr, &error),
                  SVCore::TS_ERROR_FORMAT);
        EXPECT_NE(error.find("line 9"), std::string::npos) << error;
        EXPECT_NE(error.find("x2"), std::string::npos) << error;
    }
}
