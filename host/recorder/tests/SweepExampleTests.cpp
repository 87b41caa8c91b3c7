// The sweep examples end to end: the host program runs the example scheme headless (simulated instrument,
// device plug-in, sweep starter, trace recorder) until the recorder says it wrote the trace, then is
// stopped with SIGTERM; the trace must hold the sweep of the simulator's filter.
#include <gtest/gtest.h>

#include <Assert.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <MessageWindow.h>
#include <XmlHelpers.h>

namespace fs = std::filesystem;

namespace {

struct SRun {
    int code = -1;
    bool crashed = false;
    std::string out;
    std::string trace;  // the file the recorder named
};

// Runs the host on the example until the recorder has written its trace (at most 30 s), then stops it.
SRun RunExample(const std::string& scheme, const std::string& root)
{
    SRun r;
    fs::remove_all(root);
    fs::create_directories(root);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SARVENA_ROOT", QString::fromStdString(root));
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    p.setProcessEnvironment(env);
    p.start(SARVENA_HOST_BINARY, {"--headless", "--plugins", SARVENA_HOST_PLUGINS,
                                  QString::fromStdString(std::string(SARVENA_EXAMPLES) + "/" + scheme)});
    if (!p.waitForStarted(10000)) return r;
    const std::string mark = "trace: трасса записана: ";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (r.out.find(mark) == std::string::npos && p.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < end)
        if (p.waitForReadyRead(200)) r.out += p.readAllStandardOutput().toStdString();
    if (p.state() == QProcess::Running) p.terminate();  // SIGTERM: the host's clean stop
    if (!p.waitForFinished(20000)) p.kill();
    r.out += p.readAllStandardOutput().toStdString();
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.code = p.exitCode();
    const std::string file = "файл \"";
    const std::size_t at = r.out.find(file, r.out.find(mark) == std::string::npos ? r.out.size() : r.out.find(mark));
    if (at != std::string::npos) {
        const std::size_t from = at + file.size();
        r.trace = r.out.substr(from, r.out.find('"', from) - from);
    }
    return r;
}

// The header and the rows of numbers of a trace file.
bool ReadTrace(const std::string& path, std::string& header, std::vector<std::vector<double>>& rows)
{
    std::ifstream f(path);
    if (!std::getline(f, header)) return false;
    for (std::string line; std::getline(f, line);) {
        std::vector<double> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) {
            double v = 0;
            if (!TextToDouble(cell, v)) return false;
            row.push_back(v);
        }
        rows.push_back(row);
    }
    return true;
}

// The simulator's band-pass filter: a series resonator between the ports (centre 1 GHz, Q 5 in the examples).
std::complex<double> FilterS21(double f)
{
    const double x = 5 * (f / 1e9 - 1e9 / f);
    return 1.0 / std::complex<double>(1, x);
}

class SweepExample : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::EnsureCoreApplication();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        root = (fs::path(std::getenv("SARVENA_ROOT")) / "example" / info->name()).string();
    }
    std::string root;
};

}  // namespace

TEST_F(SweepExample, ScalarAnalyserWritesTheFilterTrace)
{
    const SRun r = RunExample("sweep_vx3.sms", root);
    ASSERT_FALSE(r.crashed) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    // The trace goes to the traces folder of the user folders (here under the test's root).
    EXPECT_EQ(r.trace, root + "/data/Oltera/Sarvena/Traces/vx3.csv") << r.out;
    EXPECT_NE(r.out.find("трасса записана: 1001 точек"), std::string::npos) << r.out;

    std::string header;
    std::vector<std::vector<double>> rows;
    ASSERT_TRUE(ReadTrace(r.trace, header, rows)) << r.trace;
    EXPECT_EQ(header, "frequency_Hz,S21_power,S11_power,reference");
    ASSERT_EQ(rows.size(), 1001u);
    double worst = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), 4u);
        const double f = 5e8 + 1e6 * double(i);
        EXPECT_EQ(rows[i][0], f);
        // Power ratios of a lossless filter, to the device's resolution of 1e-7.
        const double s21 = std::norm(FilterS21(f));
        worst = std::max({worst, std::fabs(rows[i][1] - s21), std::fabs(rows[i][2] - (1 - s21))});
        EXPECT_EQ(rows[i][3], 1);
    }
    EXPECT_LT(worst, 1e-7);
    EXPECT_EQ(rows[500][1], 1);  // the centre
    EXPECT_EQ(rows[500][2], 0);
}

TEST_F(SweepExample, VectorAnalyserWritesTheReceiverReadings)
{
    const SRun r = RunExample("sweep_vx7.sms", root);
    ASSERT_FALSE(r.crashed) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.trace, root + "/data/Oltera/Sarvena/Traces/vx7.csv") << r.out;

    std::string header;
    std::vector<std::vector<double>> rows;
    ASSERT_TRUE(ReadTrace(r.trace, header, rows)) << r.trace;
    EXPECT_EQ(header, "frequency_Hz,A1_re,A1_im,B1_re,B1_im,A2_re,A2_im,B2_re,B2_im");
    ASSERT_EQ(rows.size(), 1601u);
    double worst = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), 9u);
        const double f = 5e8 + 625e3 * double(i);
        EXPECT_EQ(rows[i][0], f);
        // Port 1 driven, no error terms: A1 the incident wave, B1 = S11, B2 = S21 (single-precision readings).
        const std::complex<double> a1(rows[i][1], rows[i][2]), b1(rows[i][3], rows[i][4]), b2(rows[i][7], rows[i][8]);
        const std::complex<double> s21 = FilterS21(f);
        worst = std::max({worst, std::abs(b2 / a1 - s21), std::abs(b1 / a1 - (1.0 - s21))});
    }
    EXPECT_LT(worst, 1e-5);
}

TEST_F(SweepExample, ProcessingChainWritesTheFilterInDecibels)
{
    // Splitter, Arraycalc "/", Arithmo "10*log10(a)" and Numcalc on the scalar analyser's chunks.
    const SRun r = RunExample("processing_vx3.sms", root);
    ASSERT_FALSE(r.crashed) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find(kContractReportHead), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("log: 1"), std::string::npos) << r.out;  // the start of the run, via Numcalc
    std::string header;
    std::vector<std::vector<double>> rows;
    ASSERT_TRUE(ReadTrace(r.trace, header, rows)) << r.out;
    EXPECT_EQ(header, "point,S21_dB");
    ASSERT_EQ(rows.size(), 1001u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(rows[i].size(), 2u);
        EXPECT_EQ(rows[i][0], double(i));
        EXPECT_NEAR(rows[i][1], 10 * std::log10(std::norm(FilterS21(5e8 + 1e6 * double(i)))), 1e-3);
    }
}

TEST_F(SweepExample, FourierOfTheVectorAnalysersSweep)
{
    // One chunk of 512 points through Arraycalc's "cFFT" worker: the magnitude of each bin.
    const SRun r = RunExample("fft_vx7.sms", root);
    ASSERT_FALSE(r.crashed) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out.find(kContractReportHead), std::string::npos) << r.out;
    std::string header;
    std::vector<std::vector<double>> rows;
    ASSERT_TRUE(ReadTrace(r.trace, header, rows)) << r.out;
    EXPECT_EQ(header, "bin,B2_FFT_magnitude");
    ASSERT_EQ(rows.size(), 512u);
    // The filter answers within a few nanoseconds: nearly all energy lies in the bins next to zero delay.
    double total = 0, early = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(std::isfinite(rows[i][1]) && rows[i][1] >= 0) << i;
        const double e = rows[i][1] * rows[i][1];
        total += e;
        if (i < 16 || i >= 496) early += e;
    }
    EXPECT_GT(early, 0.99 * total);
}

TEST_F(SweepExample, ServicesExampleKeepsSweepingWithAFastSwitch)
{
    // The services example with its switch index coming every 5 ms: the switch then sends far more tables
    // than there are sweeps, which must not bring the sweeps to a halt. The trace file must still be
    // rewritten in the last 2 s of a 5 s run.
    fs::remove_all(root);
    fs::create_directories(root);
    std::string scheme;
    {
        std::ifstream in(std::string(SARVENA_EXAMPLES) + "/services_vx3.sms");
        std::stringstream text;
        text << in.rdbuf();
        scheme = text.str();
    }
    const std::string period = "period_ms=\"700\"";
    const std::size_t at = scheme.find(period);
    ASSERT_NE(at, std::string::npos);
    scheme.replace(at, period.size(), "period_ms=\"5\"");
    const std::string copy = root + "/services_fast.sms";
    std::ofstream(copy) << scheme;

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SARVENA_ROOT", QString::fromStdString(root));
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    p.setProcessEnvironment(env);
    p.start(SARVENA_HOST_BINARY,
            {"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "5", QString::fromStdString(copy)});
    ASSERT_TRUE(p.waitForStarted(10000));
    const fs::path trace = root + "/data/Oltera/Sarvena/Traces/services_vx3.csv";
    using Clock = std::chrono::steady_clock;
    std::string out;
    fs::file_time_type seen{};
    Clock::time_point lastChange{}, stopping{};
    const auto end = Clock::now() + std::chrono::seconds(40);
    while (p.state() == QProcess::Running && Clock::now() < end) {
        if (p.waitForReadyRead(20)) out += p.readAllStandardOutput().toStdString();
        if (stopping == Clock::time_point{} && out.find("stopping: time is up") != std::string::npos)
            stopping = Clock::now();
        std::error_code ec;
        const fs::file_time_type t = fs::last_write_time(trace, ec);
        if (!ec && t != seen && stopping == Clock::time_point{}) {
            seen = t;
            lastChange = Clock::now();
        }
    }
    if (p.state() == QProcess::Running) p.kill();
    p.waitForFinished(20000);
    out += p.readAllStandardOutput().toStdString();
    ASSERT_NE(stopping, Clock::time_point{}) << out;
    ASSERT_NE(lastChange, Clock::time_point{}) << out;
    EXPECT_LT(stopping - lastChange, std::chrono::seconds(2)) << out;
    EXPECT_EQ(p.exitCode(), 0) << out;
    EXPECT_EQ(out.find(kContractReportHead), std::string::npos) << out;
}
