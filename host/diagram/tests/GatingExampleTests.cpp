// The gating example end to end: the simulated VX7 sweeps two reflections, the diagram gates S11 chunk by
// chunk with a notch at 0.6 m; the raw trace ripples, the gated one is flat, and the profile keeps the
// filter's settings.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <MessageWindow.h>
#include <XMLDocument.h>
#include <XmlHelpers.h>

namespace fs = std::filesystem;

namespace {

// |S11| column of a trace written by the diagram.
std::vector<double> Magnitudes(const fs::path& file)
{
    std::vector<double> m;
    std::ifstream f(file);
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        const std::string cell = line.substr(line.rfind(',') + 1);
        double v = 0;
        if (TextToDouble(cell, v)) m.push_back(v);
    }
    return m;
}

// Smallest and largest value of the inner 80 % (the band edges carry the gate's own ripple).
std::pair<double, double> InnerRange(const std::vector<double>& v)
{
    const std::size_t cut = v.size() / 10;
    const auto [lo, hi] = std::minmax_element(v.begin() + cut, v.end() - cut);
    return {*lo, *hi};
}

// Runs the host headless on `scheme` with its folders under `root` until the gated trace is written; what it
// printed.
std::string RunHost(const fs::path& root, const QString& scheme)
{
    fs::remove_all(root);
    fs::create_directories(root);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SARVENA_ROOT", QString::fromStdString(root.string()));
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
    p.setProcessEnvironment(env);
    p.start(SARVENA_HOST_BINARY, {"--headless", "--plugins", SARVENA_HOST_PLUGINS, scheme});
    EXPECT_TRUE(p.waitForStarted(10000));
    std::string out;
    const std::string mark = "gating_vx7.csv\"";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (out.find(mark) == std::string::npos && p.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < end)
        if (p.waitForReadyRead(200)) out += p.readAllStandardOutput().toStdString();
    if (p.state() == QProcess::Running) p.terminate();
    if (!p.waitForFinished(20000)) p.kill();
    out += p.readAllStandardOutput().toStdString();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << out;
    EXPECT_EQ(p.exitCode(), 0) << out;
    EXPECT_NE(out.find(mark), std::string::npos) << out;
    return out;
}

}  // namespace

TEST(GatingExample, TheNotchRemovesTheRippleOfTheSecondReflection)
{
    platform::EnsureCoreApplication();
    const fs::path root = fs::path(std::getenv("SARVENA_ROOT")) / "gating";
    const std::string out = RunHost(root, QString(SARVENA_EXAMPLES) + "/gating_vx7.sms");
    if (::testing::Test::HasFailure()) return;

    const fs::path traces = root / "data/Oltera/Sarvena/Traces";
    const std::vector<double> raw = Magnitudes(traces / "gating_vx7_raw.csv");
    const std::vector<double> gated = Magnitudes(traces / "gating_vx7.csv");
    ASSERT_EQ(raw.size(), 1601u);
    ASSERT_EQ(gated.size(), 1601u);
    const auto [rawLo, rawHi] = InnerRange(raw);
    EXPECT_NEAR(rawLo, 0.1, 1e-3);
    EXPECT_NEAR(rawHi, 0.5, 1e-3);
    const auto [lo, hi] = InnerRange(gated);
    EXPECT_GT(lo, 0.27);
    EXPECT_LT(hi, 0.33);

    // The default profile holds the filter's element with its settings.
    std::string profile;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".svp") profile = e.path().string();
    ASSERT_FALSE(profile.empty()) << out;
    SVCore::CXMLDocument doc;
    doc.SetSignature(std::string("SVP\x01", 4));  // the controller's profile signature
    ASSERT_TRUE(doc.Open(profile)) << profile;
    const pugi::xml_node filter = doc.Doc().select_node("//filter[@name='GATING']").node();
    ASSERT_TRUE(filter) << out;
    EXPECT_TRUE(filter.attribute("enabled").as_bool());
    EXPECT_EQ(filter.attribute("stim_type").as_int(), 1);
    EXPECT_EQ(filter.attribute("action_type").as_int(), 1);
}

// A frequency list that is not one evenly stepped ascending grid has no time domain to gate in: two bands,
// points out of order (the last still above the first), a frequency repeated. The gate switches itself off and
// says why; the trace after it is the measured one, never a transform that takes the list for an even grid.
TEST(GatingExample, AListThatIsNoEvenGridSwitchesTheGateOff)
{
    platform::EnsureCoreApplication();
    std::ifstream in(fs::path(SARVENA_EXAMPLES) / "gating_vx7.sms");
    const std::string example((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string grid = "start=\"1000000000\" step=\"2500000\" points=\"1601\"";
    ASSERT_NE(example.find(grid), std::string::npos) << "the example changed";
    const auto band = [](double start, int points, bool up) {
        std::string list;
        for (int i = 0; i < points; ++i)
            list += std::to_string(static_cast<long long>(start + 2.5e6 * (up ? i : points - 1 - i))) + " ";
        return list;
    };
    const struct {
        const char* name;
        std::string list;
        std::size_t points;
    } cases[] = {
        {"two_bands", band(1e9, 401, true) + band(4e9, 401, true), 802},
        {"out_of_order", band(1e9, 201, true) + band(2e9, 201, false) + band(3e9, 201, true), 603},
        // One frequency typed twice half way: each half of the list lies half a step off an even grid.
        {"repeated", band(2e9, 100, true) + band(2e9 + 99 * 2.5e6, 100, true), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fs::path(std::getenv("SARVENA_ROOT")) / "gating_list" / c.name;
        std::string scheme = example;
        scheme.replace(scheme.find(grid), grid.size(), "list=\"" + c.list + "\"");
        fs::create_directories(root.parent_path());
        const fs::path file = root.parent_path() / (std::string(c.name) + ".sms");
        std::ofstream(file) << scheme;
        const std::string out = RunHost(root, QString::fromStdString(file.string()));
        if (out.find("gating_vx7.csv\"") == std::string::npos) continue;
        EXPECT_NE(out.find("Стробирование выключено"), std::string::npos) << out;
        const fs::path traces = root / "data/Oltera/Sarvena/Traces";
        const std::vector<double> raw = Magnitudes(traces / "gating_vx7_raw.csv");
        const std::vector<double> gated = Magnitudes(traces / "gating_vx7.csv");
        ASSERT_EQ(raw.size(), c.points);
        EXPECT_EQ(gated, raw) << "the list was gated as if it were an even grid";
    }
}

// A linear sweep set by its start, stop and point count in the device's range window: the device steps whole
// hertz from the start and puts the last point at the stop, a shorter last step (4 Hz after 1002 Hz here). That
// is a grid the gate works on: it stays on, says nothing of an uneven grid, and the profile keeps it on.
TEST(GatingExample, ALinearSweepByStartStopAndPointsStaysGated)
{
    platform::EnsureCoreApplication();
    std::ifstream in(fs::path(SARVENA_EXAMPLES) / "gating_vx7.sms");
    std::string scheme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string grid = "start=\"1000000000\" step=\"2500000\" points=\"1601\"";
    const std::string answers = "<output name=\"command\"><link node=\"start\" linkpoint=\"answers\"/></output>";
    const std::string diagram = "\t<node name=\"diagram\"";
    for (const std::string& part : {grid, answers, diagram})
        ASSERT_NE(scheme.find(part), std::string::npos) << "the example changed: " << part;
    scheme.replace(scheme.find(grid), grid.size(), "frequency=\"0\"");
    scheme.replace(scheme.find(answers), answers.size(),
                   "<output name=\"command\"><link node=\"start\" linkpoint=\"answers\"/>"
                   "<link node=\"range\" linkpoint=\"command\"/></output>");
    scheme.insert(scheme.find(diagram),
                  "\t<node name=\"range\" class=\"TPresetor\">\n"
                  "\t\t<parameters parameter=\"P_FREQUENCY\" base=\"8\" fract=\"2\" control=\"1\" ocount=\"1\">\n"
                  "\t\t\t<element value=\"1000000000\"/><element value=\"1000\"/><element value=\"1000000\" edit=\"0\"/>"
                  "<element value=\"1001000000\"/>\n"
                  "\t\t</parameters>\n"
                  "\t\t<output name=\"command\"><link node=\"sweeprig\" linkpoint=\"command\"/></output>\n"
                  "\t</node>\n");
    const fs::path root = fs::path(std::getenv("SARVENA_ROOT")) / "gating_by_stop";
    fs::create_directories(root.parent_path());
    const fs::path file = root.parent_path() / "gating_by_stop.sms";
    std::ofstream(file) << scheme;
    const std::string out = RunHost(root, QString::fromStdString(file.string()));
    if (::testing::Test::HasFailure()) return;

    const fs::path traces = root / "data/Oltera/Sarvena/Traces";
    std::ifstream rawFile(traces / "gating_vx7_raw.csv");
    std::string line, last, beforeLast;
    while (std::getline(rawFile, line)) {
        beforeLast = last;
        last = line;
    }
    ASSERT_EQ(last.substr(0, last.find(',')), "1001000000") << "the last point lies at the stop";
    ASSERT_EQ(beforeLast.substr(0, beforeLast.find(',')), "1000999996") << "the step is 1002 Hz";
    EXPECT_EQ(out.find("Стробирование выключено"), std::string::npos) << out;
    std::string profile;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".svp") profile = e.path().string();
    ASSERT_FALSE(profile.empty()) << out;
    SVCore::CXMLDocument doc;
    doc.SetSignature(std::string("SVP\x01", 4));
    ASSERT_TRUE(doc.Open(profile)) << profile;
    const pugi::xml_node filter = doc.Doc().select_node("//filter[@name='GATING']").node();
    ASSERT_TRUE(filter) << out;
    EXPECT_TRUE(filter.attribute("enabled").as_bool()) << out;
}
