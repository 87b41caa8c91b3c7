#include <gtest/gtest.h>

#include <Assert.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "HostOptions.h"
#include "InputLimits.h"
#include "MessageWindow.h"
#include "PackedDocument.h"
#include "XMLDocument.h"
#include "XSession.h"

namespace {

struct SRun {
    int code = -1;
    bool crashed = false;
    std::string out;
    std::string err;
    bool Has(const std::string& text) const { return out.find(text) != std::string::npos; }
    // The numbers that the example's log printed, in order.
    std::vector<double> Logged() const
    {
        std::vector<double> v;
        const std::string mark = "[log] log: ";
        for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + 1))
            v.push_back(std::stod(out.substr(at + mark.size(), out.find('\n', at) - at - mark.size())));
        return v;
    }
    std::string ProfilePath() const
    {
        const std::string mark = "default profile saved: \"";
        const size_t at = out.find(mark);
        if (at == std::string::npos) return "";
        const size_t from = at + mark.size();
        return out.substr(from, out.find('"', from) - from);
    }
};


class HostProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::EnsureCoreApplication();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const char* base = std::getenv("SARVENA_ROOT");
        root = (std::filesystem::path(base ? base : "/tmp") / "host" / info->name()).string();
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }

    QProcessEnvironment Environment(bool display = false) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SARVENA_ROOT", QString::fromStdString(root));
        for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(v);
        if (display) env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }

    void Start(QProcess& p, const std::vector<std::string>& args, bool display = false)
    {
        QStringList list;
        for (const auto& a : args) list << QString::fromStdString(a);
        p.setProcessEnvironment(Environment(display));
        p.start(SARVENA_HOST_BINARY, list);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    // Adds what the program writes to out until out holds text or the deadline passes; whether it does.
    static bool ReadUntil(QProcess& p, std::string& out, const std::string& text,
                          std::chrono::steady_clock::time_point end)
    {
        while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end)
            if (p.waitForReadyRead(200)) out += p.readAllStandardOutput().toStdString();
        return out.find(text) != std::string::npos;
    }

    SRun Finish(QProcess& p)
    {
        SRun r;
        EXPECT_TRUE(p.waitForFinished(30000));
        r.crashed = p.exitStatus() != QProcess::NormalExit;
        r.code = p.exitCode();
        r.out += p.readAllStandardOutput().toStdString();
        r.err = p.readAllStandardError().toStdString();
        return r;
    }

    SRun Run(const std::vector<std::string>& args, bool display = false)
    {
        QProcess p;
        Start(p, args, display);
        return Finish(p);
    }

    void ExpectTheDisplayGoingAwayWritesTheDefaultProfile(const char* loggingRules);

    std::string ProfileFolder() const { return root + "/data/Oltera/Sarvena/Profiles"; }
    // The names in the profile folder, sorted; none when there is no folder.
    std::vector<std::string> ProfileFolderNames() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(ProfileFolder(), ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<std::string> Example(const char* seconds) const
    {
        return {"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", seconds, SARVENA_EXAMPLE_SCHEME};
    }

    std::string root;
};

}  // namespace

TEST(HostOptions, CommandLinesAreReadOrRefusedWithAReason)
{
    struct SCase {
        std::vector<std::string> args;
        bool ok;
        const char* error;  // part of the message
    };
    const std::vector<SCase> cases = {
        {{"a.sms"}, true, ""},
        {{"--headless", "--seconds", "2.5", "--plugins", "p", "--no-default-profile", "a"}, true, ""},
        {{"--help"}, true, ""},
        {{}, false, "no scheme"},
        {{"a", "b"}, false, "only one scheme"},
        {{"--seconds"}, false, "needs a value"},
        {{"--seconds", "-1", "a"}, false, "0 or more"},
        {{"--seconds", "2s", "a"}, false, "number of seconds"},
        {{"--seconds", "nan", "a"}, false, "number of seconds"},
        {{"--plugins", "", "a"}, false, "needs a folder"},
        {{"--filters", "f", "a"}, true, ""},
        {{"--filters", "", "a"}, false, "needs a folder"},
        {{"--frobnicate", "a"}, false, "unknown option"},
    };
    for (const SCase& c : cases) {
        SHostOptions o;
        std::string error;
        EXPECT_EQ(ParseHostOptions(c.args, o, error), c.ok) << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    SHostOptions o;
    std::string error;
    ASSERT_TRUE(ParseHostOptions({"--window", "--seconds", "0.25", "--no-default-profile", "--filters", "f", "s"}, o, error));
    EXPECT_EQ(o.filters, "f");
    EXPECT_EQ(o.mode, SHostOptions::Window);
    EXPECT_DOUBLE_EQ(o.seconds, 0.25);
    EXPECT_FALSE(o.useDefaultProfile);
    EXPECT_EQ(o.scheme, "s");
}

// The stop timer's waits for any run length fit its int of milliseconds: a run of 30 or 49.7 days waits a
// day at a time (never a negative or wrapped wait), and the last wait ends no earlier than the time.
TEST(HostOptions, TheStopTimerWaitsForAnyRunLengthWithoutOverflow)
{
    constexpr int kDay = 24 * 3600 * 1000;
    const struct {
        double left;
        int step;
    } cases[] = {
        {0, 0},
        {-1, 0},
        {1e-7, 1},
        {0.25, 250},
        {0.0004, 1},
        {2.0001, 2001},
        {86400, kDay},
        {30 * 86400.0, kDay},
        {4294968, kDay},  // 2^32 ms and 0.7 s: wrapped, it was a wait of 0.7 s
        {1e300, kDay},
        {std::numeric_limits<double>::infinity(), kDay},
    };
    for (const auto& c : cases) EXPECT_EQ(StopTimerStep(c.left), c.step) << c.left;
    EXPECT_EQ(StopTimerStep(std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST_F(HostProgram, ExitCodesTellScriptsWhatHappened)
{
    struct SCase {
        std::vector<std::string> args;
        int code;
        const char* text;  // in the output or the error output
    };
    const std::vector<SCase> cases = {
        {{"--help"}, 0, "Exit codes:"},
        {{"--version"}, 0, "SarvenaHost "},
        {{"--bogus", "a.sms"}, 2, "unknown option"},
        {{}, 2, "no scheme given"},
        {{"--headless", "--plugins", root + "/none", "a.sms"}, 3, "does not exist"},
        {{"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--filters", root + "/none", "a.sms"}, 3,
         "the filter folder"},
        {{"--headless", "--plugins", SARVENA_HOST_PLUGINS, root + "/missing.sms"}, 4, "did not open"},
        {{"--window", "--plugins", SARVENA_HOST_PLUGINS, SARVENA_EXAMPLE_SCHEME}, 6, "needs a display"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        const SRun r = Run(c.args);
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.code, c.code) << r.out << r.err;
        EXPECT_TRUE(r.Has(c.text) || r.err.find(c.text) != std::string::npos) << r.out << r.err;
    }
}

// A scheme that contains itself, a truncated library in the plug-in folder and a FIFO named as the scheme
// end the run with a message naming the file and the exit code of a bad scheme, never a crash or a hang.
TEST_F(HostProgram, SelfNestingTruncatedPluginsAndFifosEndWithTheCodeOfABadScheme)
{
    const std::string plugins = root + "/plugins";
    std::filesystem::create_directories(plugins);
    {
        std::ifstream in(std::string(SARVENA_HOST_PLUGINS) + "/Sweeprig.so", std::ios::binary);
        const std::string whole((std::istreambuf_iterator<char>(in)), {});
        ASSERT_GT(whole.size(), 4096u);
        std::ofstream(plugins + "/Broken.so", std::ios::binary) << whole.substr(0, whole.size() / 2);
    }
    const std::string self = root + "/self.sms";
    std::ofstream(self) << "<scheme name=\"self\"><node name=\"n\" class=\"TPluginScheme\"><parameters filename=\"" +
                               self + "\"/></node></scheme>";
    const std::string fifo = root + "/fifo.sms";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct SCase {
        std::string scheme;
        const char* text;
    } cases[] = {{self, "self.sms"}, {fifo, "fifo.sms"}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.scheme);
        const SRun r = Run({"--headless", "--plugins", plugins, "--seconds", "0", c.scheme});
        EXPECT_FALSE(r.crashed) << r.out << r.err;
        EXPECT_EQ(r.code, HOST_NO_SCHEME) << r.out << r.err;
        EXPECT_TRUE(r.Has("Broken.so")) << r.out;
        EXPECT_TRUE(r.Has("did not open")) << r.out;
        EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
        EXPECT_NE(r.out.find(c.text, r.out.find("Broken.so") + 1), std::string::npos) << r.out;
    }
}

// A nested scheme that cannot run (A -> B -> A, an inner file that is missing, a FIFO, a folder, over the
// limits, not a scheme, or with a class that no plug-in offers, also one level further down): refused when
// the outer scheme opens, with one message naming the module and the reason; nothing runs, nothing asserts.
TEST_F(HostProgram, ANestedSchemeThatCannotRunIsRefusedAsABadScheme)
{
    auto nest = [](const std::string& name, const std::string& inner) {
        return "<scheme name=\"" + name + "\"><node name=\"n\" class=\"TPluginScheme\"><parameters filename=\"" +
               inner + "\"/></node></scheme>";
    };
    auto write = [&](const std::string& file, const std::string& text) {
        std::ofstream(root + "/" + file) << text;
        return root + "/" + file;
    };
    const std::string a = root + "/a.sms", b = root + "/b.sms";
    write("a.sms", nest("a", b));
    write("b.sms", nest("b", a));
    ASSERT_EQ(::mkfifo((root + "/fifo.sms").c_str(), 0600), 0);
    std::filesystem::create_directories(root + "/folder.sms");
    write("huge.sms", "<scheme>" + std::string(3u << 20, ' ') + [] {
        std::string many;
        for (unsigned i = 0; i <= (1u << 21); ++i) many += "<a/>";
        return many;
    }() + "</scheme>");
    write("notscheme.sms", "<profile/>");
    write("unknown.sms", "<scheme><node name=\"x\" class=\"TNoSuchClass\"/></scheme>");
    write("deep.sms", nest("deep", root + "/unknown.sms"));
    write("deep-wire.sms", nest("deep-wire", root + "/wire.sms"));
    // Siblings that fit one by one but not together: the one that passes the bound is refused at open.
    auto siblings = [](const std::string& name, const std::string& inner, int count) {
        std::string nodes;
        for (int i = 1; i <= count; ++i)
            nodes += "<node name=\"" + (i < count ? "s" + std::to_string(i) : std::string("n")) +
                     "\" class=\"TPluginScheme\"><parameters filename=\"" + inner + "\"/></node>";
        return "<scheme name=\"" + name + "\">" + nodes + "</scheme>";
    };
    write("e900k.sms", [] {
        std::string many = "<scheme>";
        for (unsigned i = 0; i < 900000; ++i) many += "<a/>";
        return many + "</scheme>";
    }());
    write("text.sms", "<scheme junk=\"" + std::string((17u << 20), 'x') + "\"/>");
    // Files that open but do not build: a misspelt link point, a name used twice; and too many modules.
    const std::string counter = "<node name=\"c\" class=\"TExCounter\"><output name=\"out\"><link node=\"p\" linkpoint=\"lnk\"/></output></node>";
    write("wire.sms", "<scheme>" + counter + "<node name=\"p\" class=\"TPluginSchemeOutput\"/></scheme>");
    write("twice.sms", "<scheme><node name=\"c\" class=\"TExCounter\"/><node name=\"c\" class=\"TExCounter\"/></scheme>");
    write("many.sms", [] {
        std::string many = "<scheme>";
        for (int i = 0; i < 20000; ++i) many += "<node name=\"j" + std::to_string(i) + "\" class=\"TJourno\"/>";
        return many + "</scheme>";
    }());
    const struct {
        std::string outer, once;
    } cases[] = {
        {a, "a.sms → " + b + " → " + a},
        {write("o1.sms", nest("o1", root + "/missing.sms")), "missing.sms"},
        {write("o2.sms", nest("o2", root + "/fifo.sms")), "fifo.sms"},
        {write("o3.sms", nest("o3", root + "/folder.sms")), "folder.sms"},
        {write("o4.sms", nest("o4", root + "/huge.sms")), "huge.sms"},
        {write("o5.sms", nest("o5", root + "/notscheme.sms")), "notscheme.sms"},
        {write("o6.sms", nest("o6", root + "/unknown.sms")), "модуль \"n.x\""},
        {write("o7.sms", nest("o7", root + "/deep.sms")), "модуль \"n.n.x\""},
        {write("o8.sms", siblings("o8", root + "/e900k.sms", 3)), "больше 2097152 тегов и атрибутов"},
        {write("o9.sms", siblings("o9", root + "/text.sms", 2)), "больше 33554432 байт текста"},
        {write("o10.sms", nest("o10", root + "/wire.sms")), "wire.sms\" не построена: Ошибка привязки входа \"lnk\""},
        {write("o11.sms", nest("o11", root + "/twice.sms")), "\"n.c\" класса \"TExCounter\": Модуль с таким именем уже существует"},
        {write("o12.sms", nest("o12", root + "/deep-wire.sms")), "wire.sms\" не построена"},
        {write("o13.sms", nest("o13", root + "/many.sms")), "больше 4096 модулей"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outer);
        const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", c.outer});
        EXPECT_FALSE(r.crashed) << r.out << r.err;
        EXPECT_EQ(r.code, HOST_NO_SCHEME) << r.out;
        std::istringstream lines(r.out);
        int naming = 0;
        for (std::string line; std::getline(lines, line);) naming += line.find(c.once) != std::string::npos;
        EXPECT_EQ(naming, 1) << r.out;
        EXPECT_TRUE(r.Has("модуля \"n\" класса \"TPluginScheme\"")) << r.out;
        EXPECT_FALSE(r.Has("started")) << r.out;
        for (const char* never : {kContractReportHead, "DoDeserialize", "GetFileName"}) EXPECT_FALSE(r.Has(never)) << r.out;
    }
}

// Filter and property-page libraries export the plug-in functions too, but their objects are no modules: each
// is refused with one line saying what it is, and a scheme naming a filter's class does not open.
TEST_F(HostProgram, FilterAndPageLibrariesAreNotModuleClasses)
{
    const std::string plugins = root + "/plugins";
    std::filesystem::create_directories(plugins);
    int libraries = 0;
    for (const auto& e : std::filesystem::directory_iterator(SARVENA_HOST_FILTERS))
        if (e.path().extension() == ".so") {
            std::filesystem::create_symlink(e.path(), plugins + "/" + e.path().filename().string());
            ++libraries;
        }
    ASSERT_GE(libraries, 2);
    std::filesystem::create_symlink(std::string(SARVENA_HOST_PLUGINS) + "/ExampleCounter.so", plugins + "/ExampleCounter.so");
    const std::string scheme = root + "/gating.sms";
    std::ofstream(scheme) << "<scheme name=\"g\"><node name=\"g\" class=\"GATING\"/></scheme>";
    const SRun r = Run({"--headless", "--plugins", plugins, "--seconds", "0", scheme});
    EXPECT_FALSE(r.crashed) << r.out << r.err;
    EXPECT_EQ(r.code, HOST_NO_SCHEME) << r.out;
    EXPECT_TRUE(r.Has("4 module classes")) << r.out;  // the three built-in ones and the counter
    std::istringstream lines(r.out);
    int refused = 0;
    for (std::string line; std::getline(lines, line);)
        refused += line.find("Loading package FAILED") != std::string::npos &&
                   line.find("а не модуль схемы") != std::string::npos;
    EXPECT_EQ(refused, libraries) << r.out;
    EXPECT_TRUE(r.Has("Класс \"GATING\" не найден")) << r.out;
}

// The filter libraries come from the folder the command line names: the gating example finds no gate in an
// empty one, and says where it looked.
TEST_F(HostProgram, TheCommandLineNamesTheFilterFolder)
{
    const std::string empty = root + "/no_filters";
    std::filesystem::create_directories(empty);
    const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--filters", empty, "--seconds", "0",
                        std::string(SARVENA_SOURCE_ROOT) + "/examples/gating_vx7.sms"});
    EXPECT_FALSE(r.crashed) << r.out << r.err;
    EXPECT_TRUE(r.Has("фильтр \"GATING\" не найден в папке \"" + empty + "\"")) << r.out;
}

// The console shows a scheme that does not open once, the catalogue's line breaks as a blank (not as "\r\n"),
// and the separators of a plug-in's menu not as items.
TEST_F(HostProgram, TheConsoleShowsEachMessageOnceAndNoSeparatorsAsItems)
{
    {
        const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", root + "/missing.sms"});
        EXPECT_EQ(r.code, HOST_NO_SCHEME) << r.out;
        std::istringstream lines(r.out);
        int told = 0;
        for (std::string line; std::getline(lines, line);) told += line.find("Невозможно открыть документ") != std::string::npos;
        EXPECT_EQ(told, 1) << r.out;
    }
    {
        const std::string outer = root + "/outer.sms";
        std::ofstream(outer) << "<scheme><node name=\"n\" class=\"TPluginScheme\"><parameters filename=\"" + root +
                                    "/gone.sms\"/></node></scheme>";
        const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", outer});
        EXPECT_TRUE(r.Has("класса \"TPluginScheme\": невозможно открыть документ")) << r.out;
        EXPECT_FALSE(r.Has("\\r\\n")) << r.out;
    }
    {
        QProcess p;
        p.setWorkingDirectory(SARVENA_SOURCE_ROOT);  // the example's paths are relative to it
        Start(p, {"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", "examples/calibrate_vx7.sms"});
        const SRun r = Finish(p);
        EXPECT_EQ(r.code, HOST_OK) << r.out;
        EXPECT_TRUE(r.Has("menu item \"&Калибровка\\")) << r.out;
        EXPECT_FALSE(r.Has("---\"")) << r.out;
    }
}

// Texts from a scheme reach the console escaped as the log file has them: a class name with terminal
// control sequences and a line end clears nothing and forges no line of the host.
TEST_F(HostProgram, ConsoleLinesCarryNoControlCharacters)
{
    const std::string scheme = root + "/forged.sms";
    std::ofstream(scheme) << "<scheme name=\"forged\"><node name=\"n\" class=\"X&#27;]0;title&#7;&#27;[2J"
                             "&#10;SarvenaHost: closed&#x9B;&#x202E;\"/></scheme>";
    const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", scheme});
    EXPECT_EQ(r.code, HOST_NO_SCHEME) << r.out;
    EXPECT_TRUE(r.Has("X\\x1B]0;title\\x07\\x1B[2J\\nSarvenaHost: closed")) << r.out;
    for (const char bad : {'\x1B', '\x07'}) EXPECT_EQ(r.out.find(bad), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\nSarvenaHost: closed"), std::string::npos) << r.out;
}

// A class name of a million line breaks (10 MB of character references) is quoted on one console line made in
// one pass: replacing each break in place moved the rest of the text each time and held the host for a minute.
TEST_F(HostProgram, AConsoleLineQuotingAMillionLineBreaksIsWrittenAtOnce)
{
    const std::string scheme = root + "/breaks.sms";
    {
        std::ofstream out(scheme);
        out << "<scheme name=\"breaks\"><node name=\"n\" class=\"X";
        for (int i = 0; i < 1'000'000; ++i) out << "&#13;&#10;";
        out << "Y\"/></scheme>";
    }
    const auto start = std::chrono::steady_clock::now();
    const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", scheme});
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
    EXPECT_EQ(r.code, HOST_NO_SCHEME);
    EXPECT_TRUE(r.Has("X" + std::string(1'000'000, ' ') + "Y"));
}

// A 233 kB file that unpacks to 60 million empty elements, as the scheme and as the default profile: refused
// with the bound named, the host's peak memory far below the gigabytes its tree would take.
TEST_F(HostProgram, ASmallFileOfCountlessElementsIsRefusedWithinAFewHundredMegabytes)
{
    const std::string scheme = root + "/empty.sms";
    const std::string packed = PackedEmptyElements("scheme", 60'000'000);
    ASSERT_LT(packed.size(), 300'000u);
    std::ofstream(scheme, std::ios::binary) << packed;
    const SRun asScheme = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", scheme});
    EXPECT_EQ(asScheme.code, HOST_NO_SCHEME) << asScheme.out;
    // Its unpacked size alone is beyond what a scheme may need: refused before it unpacks.
    const std::string bound = "документ больше допустимого для документов этого вида размера (33554432 байт)";
    EXPECT_TRUE(asScheme.Has(bound)) << asScheme.out;

    const SRun first = Run(Example("0"));
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string profile = first.ProfilePath();
    ASSERT_FALSE(profile.empty()) << first.out;
    // The same tree behind the profile's signature: it is refused before its root is looked at.
    std::ofstream(profile, std::ios::binary | std::ios::trunc) << std::string("SVP\x01", 4) + packed;
    const SRun second = Run(Example("0"));
    EXPECT_EQ(second.code, 0) << second.out;
    EXPECT_TRUE(second.Has("не применён")) << second.out;
    EXPECT_TRUE(second.Has(bound)) << second.out;

    // The largest of this test's host runs (each test runs in a process of its own).
    rusage children{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const long limitMb = 1024;  // the sanitizers' own memory comes on top
#else
    const long limitMb = 300;
#endif
    EXPECT_LT(children.ru_maxrss, limitMb * 1024) << "peak RSS " << children.ru_maxrss / 1024 << " MB";
    std::cout << "peak RSS of the host runs: " << children.ru_maxrss / 1024 << " MB\n";
}

// A log naming its inputs makes an object of the scheme for each: a scheme of 2 MB naming 200 000 took minutes
// to start and a few MB more names gigabytes. The first inputs are made, the log says so, and the scheme runs.
TEST_F(HostProgram, ALogNamingCountlessInputsTakesTheFirstAndSaysSo)
{
    const std::string scheme = root + "/inputs.sms";
    {
        std::string names = "in";
        for (int i = 0; i < 200'000; ++i) names += ",x" + std::to_string(i);
        std::ofstream(scheme) << "<scheme name=\"inputs\"><node name=\"scaler\" class=\"TExScaler\">"
                                 "<output name=\"out\"><link node=\"log\" linkpoint=\"in\"/></output></node>"
                                 "<node name=\"log\" class=\"TExTextLog\"><parameters inputs=\""
                              << names << "\"/></node></scheme>";
    }
    const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0", scheme});
    EXPECT_FALSE(r.crashed) << r.out.substr(0, 2000);
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    EXPECT_TRUE(r.Has("log: больше 999 входов, взяты первые 999")) << r.out.substr(0, 2000);
}

// The log's window lays out each line in a time that grows faster than its length: a log named by 256 kB (or
// inside a nested module so named) held the window for minutes at every line of a counter, and a run of one
// second did not end. The window shows the beginning of each line; the event log keeps it whole.
TEST_F(HostProgram, ALogNamedByALongNameShowsItsLinesInTheWindowAtOnce)
{
    const std::string scheme = root + "/long.sms", name(256 << 10, 'n');
    std::ofstream(scheme) << "<scheme name=\"long\"><node name=\"c\" class=\"TExCounter\"><parameters period_ms=\"50\"/>"
                             "<output name=\"out\"><link node=\""
                          << name << "\" linkpoint=\"in\"/></output></node><node name=\"" << name
                          << "\" class=\"TExTextLog\"/></scheme>";
    const SRun r = Run({"--window", "--no-default-profile", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0.5", scheme},
                       true);
    EXPECT_FALSE(r.crashed) << r.out.substr(0, 2000);
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    EXPECT_TRUE(r.Has("[log] " + name + ": 1\n")) << r.out.substr(0, 2000);
    EXPECT_TRUE(r.Has("closed")) << r.out.substr(0, 2000);
}

// One output wired to tens of thousands of inputs (a scheme of 2 MB): each packet is passed on in a time linear in
// its readers, and the wires are made so too. Every reader's read looked at every reader, so that the counter's
// packets outran the worker, whose stop then waited a minute and broke the scheme's contracts.
TEST_F(HostProgram, AnOutputWiredToCountlessInputsRunsAndStopsAtOnce)
{
    const std::string scheme = root + "/wires.sms";
    {
        const int inputs = 50'000, perModule = 999, modules = (inputs + perModule - 1) / perModule;
        std::ofstream out(scheme);
        out << "<scheme name=\"wires\"><node name=\"counter\" class=\"TExCounter\"><parameters period_ms=\"100\"/>"
               "<output name=\"out\">";
        for (int k = 0; k < inputs; ++k)
            out << "<link node=\"c" << k / perModule << "\" linkpoint=\"vector" << k % perModule + 1 << "\"/>";
        out << "</output></node>";
        for (int m = 0; m < modules; ++m)
            out << "<node name=\"c" << m << "\" class=\"TColumnar\"><parameters count=\"" << perModule << "\"/></node>";
        out << "</scheme>";
    }
    const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "1", scheme});
    EXPECT_FALSE(r.crashed) << r.out.substr(0, 2000);
    EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
    EXPECT_TRUE(r.Has("closed")) << r.out.substr(0, 2000);
    EXPECT_FALSE(r.Has("Нарушено условие")) << r.out.substr(0, 4000);
    EXPECT_FALSE(r.Has("не завершился")) << r.out.substr(0, 4000);
}

// A FIFO where the journal's log file should be is refused at once with a message; the scheme runs and
// stops as usual instead of waiting at the open for a reader.
TEST_F(HostProgram, AFifoAsTheJournalsFileIsRefusedAndTheRunGoesOn)
{
    const std::string fifo = root + "/journal.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string scheme = root + "/journal.sms";
    std::ofstream(scheme) << "<scheme name=\"journal\"><node name=\"log\" class=\"TJourno\"><parameters filename=\"" +
                                 fifo + "\"/></node></scheme>";
    const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0.2", scheme});
    EXPECT_FALSE(r.crashed) << r.out;
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(r.Has("файл журнала не является обычным файлом: \"" + fifo + "\"")) << r.out;
    EXPECT_TRUE(r.Has("closed")) << r.out;
}

TEST_F(HostProgram, TheExampleRunsFromStartToStopAndTheNextRunGoesOnFromItsProfile)
{
    const SRun first = Run(Example("0.7"));
    ASSERT_EQ(first.code, 0) << first.out << first.err;
    for (const char* step : {"opened scheme", "3 modules", "started", "menu item \"&Счётчик\\Пауза\"",
                             "tool window \"Журнал примера\"", "stopping: time is up", "stopped", "closed"})
        EXPECT_TRUE(first.Has(step)) << step << "\n" << first.out;
    const auto logged = first.Logged();
    ASSERT_GE(logged.size(), 2u) << first.out;
    EXPECT_DOUBLE_EQ(logged.front(), 2.5);  // 1 times the factor
    for (size_t i = 1; i < logged.size(); ++i) EXPECT_DOUBLE_EQ(logged[i], logged[i - 1] + 2.5);
    const std::string profile = first.ProfilePath();
    ASSERT_FALSE(profile.empty()) << first.out;
    EXPECT_TRUE(std::filesystem::exists(profile));

    const SRun second = Run(Example("0.5"));
    ASSERT_EQ(second.code, 0) << second.out;
    EXPECT_TRUE(second.Has("Применён профиль по умолчанию"));
    const auto more = second.Logged();
    ASSERT_FALSE(more.empty()) << second.out;
    EXPECT_GT(more.front(), logged.back());  // counted on, nothing repeated
}

TEST_F(HostProgram, SigintAndSigtermStopCleanlySaveTheProfileAndExitZero)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        QProcess p;
        Start(p, {"--headless", "--plugins", SARVENA_HOST_PLUGINS, SARVENA_EXAMPLE_SCHEME});
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        ASSERT_TRUE(ReadUntil(p, out, "[log] log:", end)) << out;
        ::kill(static_cast<pid_t>(p.processId()), signal);
        SRun r = Finish(p);
        r.out = out + r.out;
        EXPECT_FALSE(r.crashed);
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_TRUE(r.Has(signal == SIGINT ? "SIGINT received" : "SIGTERM received")) << r.out;
        EXPECT_TRUE(r.Has("default profile saved")) << r.out;
    }
}

// Whichever way a running host is asked to end, or loses its console, its default profile is saved and no
// temporary file is left beside it: SIGHUP (the terminal closed) stops it as SIGTERM does; SIGPIPE (the
// console piped into a pager that has quit) and SIGXFSZ (a file-size limit) leave it running to the stop.
TEST_F(HostProgram, EveryWayToEndSavesTheDefaultProfileAndLeavesNoTemporary)
{
    const struct {
        const char* name;
        bool consoleGone;  // the console's reader goes before the signals
        std::vector<int> sent;
        const char* stopping;  // the stop's line, when the console is still read
        int duringStop;        // a signal sent once the stop has begun (0: none)
    } cases[] = {
        {"SIGHUP", false, {SIGHUP}, "stopping: SIGHUP received", 0},
        // A closed terminal: the kernel's hang-up, then the shell's for its job.
        {"SIGHUP, and again during the stop", false, {SIGHUP}, "stopping: SIGHUP received", SIGHUP},
        // A closing session: the hang-up, then a SIGTERM to what it left running.
        {"SIGHUP, then SIGTERM during the stop", false, {SIGHUP}, "stopping: SIGHUP received", SIGTERM},
        {"console gone, then SIGTERM", true, {SIGTERM}, nullptr, 0},
        {"SIGPIPE, then SIGTERM", false, {SIGPIPE, SIGTERM}, "stopping: SIGTERM received", 0},
        {"SIGXFSZ, then SIGTERM", false, {SIGXFSZ, SIGTERM}, "stopping: SIGTERM received", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(ProfileFolder());
        QProcess p;
        int console[2] = {-1, -1};
        if (c.consoleGone) {
            // The host's console is a pipe of this test, whose reading end it closes.
            ASSERT_EQ(::pipe2(console, O_CLOEXEC), 0);
            p.setChildProcessModifier([w = console[1]] { ::dup2(w, STDOUT_FILENO); });
        }
        Start(p, {"--headless", "--plugins", SARVENA_HOST_PLUGINS, SARVENA_EXAMPLE_SCHEME});
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (c.consoleGone) {
            ::close(console[1]);
            while (out.find("[log] log:") == std::string::npos && std::chrono::steady_clock::now() < end) {
                pollfd in{console[0], POLLIN, 0};
                char buf[4096];
                const ssize_t n = ::poll(&in, 1, 200) > 0 ? ::read(console[0], buf, sizeof buf) : 0;
                if (n > 0) out.append(buf, std::size_t(n));
            }
            ::close(console[0]);
            ASSERT_NE(out.find("[log] log:"), std::string::npos) << out;
        } else {
            ASSERT_TRUE(ReadUntil(p, out, "[log] log:", end)) << out;
        }
        for (const int signal : c.sent) {
            // A host that is gone has no id: a kill of 0 would signal this test's whole process group.
            const pid_t pid = static_cast<pid_t>(p.processId());
            ASSERT_GT(pid, 0) << "the host ended before the signal\n" << out;
            ::kill(pid, signal);
        }
        if (c.duringStop) {
            ASSERT_TRUE(ReadUntil(p, out, "stopping:", end)) << out;
            // A host whose stop has ended already has no id, and nothing to test.
            if (const pid_t pid = static_cast<pid_t>(p.processId()); pid > 0) ::kill(pid, c.duringStop);
        }
        SRun r = Finish(p);
        r.out = out + r.out;
        EXPECT_FALSE(r.crashed) << r.out;
        EXPECT_EQ(r.code, HOST_OK) << r.out;
        if (c.stopping) {
            EXPECT_TRUE(r.Has(c.stopping)) << r.out;
            EXPECT_TRUE(r.Has("default profile saved")) << r.out;
        }
        const auto names = ProfileFolderNames();
        ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
        EXPECT_EQ(std::filesystem::path(names[0]).extension(), ".svp") << names[0];
    }
}

// A damaged default profile may carry a million recent profiles, and the profile written back would be
// larger than a profile may be: the run keeps the ten most recent, each once, and its profile is saved.
TEST_F(HostProgram, ADefaultProfileWithAMillionRecentProfilesIsSavedWithTen)
{
    ASSERT_EQ(Run(Example("0")).code, HOST_OK);
    const auto names = ProfileFolderNames();
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    const std::string profile = ProfileFolder() + "/" + names[0];

    std::string head = "<profile scheme=\"main\" version=\"1\"><profiles>";
    std::vector<std::string> expected;
    for (int i = 0; i < 24; ++i) {
        const std::string name = "/p/профиль " + std::to_string(i / 2) + " & копия.svp";
        head += "<mru name=\"" + std::string(name).replace(name.find('&'), 1, "&amp;") + "\"/>";
        if (i % 2 == 0 && expected.size() < 10) expected.push_back(name);
    }
    const std::string packed = PackedRepeat(std::string("SVP\x01", 4), head, 1'000'000,
                                            "<mru name=\"/p/the-same-it.svp\"/>", "</profiles></profile>");
    std::ofstream(profile, std::ios::binary) << packed;

    const SRun r = Run(Example("0"));
    EXPECT_EQ(r.code, HOST_OK) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_TRUE(r.Has("Применён профиль по умолчанию")) << r.out.substr(0, 4000);
    SVCore::CXMLDocument saved;
    saved.SetSignature(std::string("SVP\x01", 4));
    saved.SetCompression(true);
    ASSERT_TRUE(saved.Open(profile)) << saved.LastError();
    std::vector<std::string> recent;
    for (const auto mru : saved.Doc().document_element().child("profiles").children("mru"))
        recent.push_back(mru.attribute("name").value());
    EXPECT_EQ(recent, expected);
}

// Nor do ten recent names of megabytes each, which no file can have, fill a default profile up to the bound of
// profiles: written back with the modules' states it would be too large, and every later stop would fail to
// save it. The names that cannot be a file's are left out; the others keep their order.
TEST_F(HostProgram, ADefaultProfileWithRecentNamesLongerThanAPathIsSavedWithoutThem)
{
    ASSERT_EQ(Run(Example("0")).code, HOST_OK);
    const auto names = ProfileFolderNames();
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    const std::string profile = ProfileFolder() + "/" + names[0];

    std::string head = "<profile scheme=\"main\" version=\"1\"><profiles><mru name=\"/p/first.svp\"/>";
    const std::string tail = "<mru name=\"/p/last.svp\"/></profiles></profile>";
    const std::size_t bound = SVCore::SInputLimits::kMaxSchemeBytes;
    // Ten names in all (as many as are kept), eight of them long and each other than the rest, that together
    // leave the document a little below the bound.
    const std::size_t each = (bound - head.size() - tail.size() - 150) / 8;
    for (char c = '0'; c < '8'; ++c) head += "<mru name=\"/" + std::string(each - 15, c) + "\"/>";
    std::ofstream(profile, std::ios::binary) << PackedRepeat(std::string("SVP\x01", 4), head, 0, " ", tail);

    const SRun r = Run(Example("0"));
    EXPECT_EQ(r.code, HOST_OK) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_TRUE(r.Has("Применён профиль по умолчанию")) << r.out.substr(0, 4000);
    SVCore::CXMLDocument saved;
    saved.SetSignature(std::string("SVP\x01", 4));
    saved.SetCompression(true);
    ASSERT_TRUE(saved.Open(profile)) << saved.LastError();
    std::vector<std::string> recent;
    // Shown cut short: a name left in would fill the report.
    for (const auto mru : saved.Doc().document_element().child("profiles").children("mru"))
        recent.push_back(std::string(mru.attribute("name").value()).substr(0, 40));
    EXPECT_EQ(recent, (std::vector<std::string>{"/p/first.svp", "/p/last.svp"}));
}

// A file-size limit below the default profile's size fails its write with the reason, as a full disk does:
// exit code 5 and the reason in Russian, not the host killed by SIGXFSZ with its temporary file left.
TEST_F(HostProgram, AFileSizeLimitFailsTheProfileWithItsReasonAndLeavesNoTemporary)
{
    QProcess p;
    p.setChildProcessModifier([] {
        const rlimit limit{64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    Start(p, Example("0.3"));
    const SRun r = Finish(p);
    EXPECT_FALSE(r.crashed) << r.out;
    EXPECT_EQ(r.code, HOST_PROFILE_NOT_SAVED) << r.out;
    EXPECT_TRUE(r.Has("не записан: файл слишком велик")) << r.out;
    EXPECT_EQ(ProfileFolderNames(), std::vector<std::string>{}) << r.out;
}

// A run of 49.7 days (2^32 ms and 0.7 s) is not ended by a timer that wrapped round to 0.7 s.
TEST_F(HostProgram, ARunOfManyDaysIsNotCutShortByItsTimer)
{
    QProcess p;
    Start(p, Example("4294968"));
    std::string out;
    ASSERT_TRUE(ReadUntil(p, out, "running for 4.29497e+06 s", std::chrono::steady_clock::now() + std::chrono::seconds(20)))
        << out;
    ASSERT_FALSE(p.waitForFinished(1500)) << "ended by its timer";
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    SRun r = Finish(p);
    r.out = out + r.out;
    EXPECT_EQ(r.code, HOST_OK) << r.out;
    EXPECT_TRUE(r.Has("stopping: SIGTERM received")) << r.out;
}

// Before the loop runs nothing reads a stop signal, and opening or starting a scheme cannot be cut short: a
// signal then ends the host at once, with its code and a line, never killed by the signal nor left waiting.
TEST_F(HostProgram, AStopSignalDuringStartUpEndsTheHostAtOnce)
{
    // The signal is sent once the host says it has begun; on a busy machine the start-up may be over by the
    // time it arrives, and the run then stops as a started one does (exit 0): that try is checked as such and
    // the host is started again, so that the signal lands within the start-up.
    constexpr int kTries = 6;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        bool duringStartUp = false;
        for (int attempt = 0; attempt < kTries && !duringStartUp; ++attempt) {
            QProcess p;
            Start(p, {"--headless", "--plugins", SARVENA_HOST_PLUGINS, SARVENA_EXAMPLE_SCHEME});
            std::string out;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            ASSERT_TRUE(ReadUntil(p, out, "headless mode", end)) << out;
            ASSERT_GT(p.processId(), 0);
            ::kill(static_cast<pid_t>(p.processId()), signal);
            const bool finished = p.waitForFinished(3000);
            EXPECT_TRUE(finished) << "still running 3 s after the signal";
            SRun r = finished ? SRun{} : Finish(p);
            if (finished) {
                r.crashed = p.exitStatus() != QProcess::NormalExit;
                r.code = p.exitCode();
            }
            r.out = out + p.readAllStandardOutput().toStdString() + r.out;
            EXPECT_FALSE(r.crashed) << r.out;
            if (r.Has("started")) {
                EXPECT_EQ(r.code, 0) << r.out;  // too late for the start-up: a clean stop
                continue;
            }
            duringStartUp = true;
            EXPECT_EQ(r.code, 128 + signal) << r.out;
            EXPECT_TRUE(r.Has("stop signal during start-up: exiting at once; the default profile was not saved"))
                << r.out;
        }
        EXPECT_TRUE(duringStartUp) << "no signal of " << kTries << " landed within the start-up";
    }
}

// Sweep settings that the frequency parameter cannot carry are refused by the sweep start module with one
// line naming them, never read as other numbers (a count beyond int as the default, a step cut to 48 bits).
TEST_F(HostProgram, SweepStartSettingsBeyondTheParameterAreRefusedByName)
{
    const struct {
        const char* settings;
        const char* line;
    } cases[] = {
        {R"(points="4294967297")", "неверное число точек 4294967297, развёртка не запущена"},
        {R"(points="1e300")", "неверное число точек 1e300, развёртка не запущена"},
        {R"(step="18446744073709552")", "неверная частота 18446744073709552 Гц, развёртка не запущена"},
        {R"(start="nan" step="inf")", "неверная частота nan Гц, развёртка не запущена"},
    };
    std::string nodes, links;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string name = "start" + std::to_string(i);
        nodes += "<node name=\"" + name + "\" class=\"TExSweepStart\"><parameters " + cases[i].settings +
                 " run=\"2\"/><output name=\"command\"><link node=\"sweeprig\" linkpoint=\"command\"/></output></node>";
        links += "<link node=\"" + name + "\" linkpoint=\"answers\"/>";
    }
    const std::string scheme = root + "/settings.sms";
    std::ofstream(scheme) << R"(<scheme name="settings">
  <node name="device" class="TSimInstrument">
    <parameters mode="VX3"/>
    <output name="devcmd"><link node="sweeprig" linkpoint="devcmd"/></output>
  </node>
  <node name="sweeprig" class="TSweeprig">
    <parameters mode="VX3"/>
    <output name="devcmd"><link node="device" linkpoint="devcmd"/></output>
    <output name="command">)" + links + R"(</output>
  </node>)" + nodes + "</scheme>";
    const SRun r = Run({"--headless", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "1.5", scheme});
    EXPECT_EQ(r.code, 0) << r.out;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(r.Has("start" + std::to_string(i) + ": " + cases[i].line)) << cases[i].settings << "\n" << r.out;
    EXPECT_FALSE(r.Has("запуск развёртки")) << r.out;
}

// A device that falls silent mid-sweep (a run of 15 s ahead of every later answer, a 30 s answer time-out)
// does not hold SIGTERM beyond the stop bound; a second signal during the stop ends the host at once.
TEST_F(HostProgram, SigtermReturnsSoonWhenTheDeviceFellSilentMidSweep)
{
    const std::string scheme = root + "/silent.sms";
    std::ofstream(scheme) << R"(<scheme name="silent">
  <node name="device" class="TSimInstrument">
    <parameters mode="VX3" max_points_request="300" time_per_point="0.05"/>
    <output name="devcmd"><link node="sweeprig" linkpoint="devcmd"/></output>
  </node>
  <node name="sweeprig" class="TSweeprig">
    <parameters mode="VX3" answer_timeout="30000" stop_timeout="400"/>
    <output name="devcmd"><link node="device" linkpoint="devcmd"/></output>
    <output name="command"><link node="start" linkpoint="answers"/></output>
  </node>
  <node name="start" class="TExSweepStart">
    <parameters start="500000000" step="1000000" points="1001" run="2"/>
    <output name="command"><link node="sweeprig" linkpoint="command"/></output>
  </node>
</scheme>)";
    for (const int kills : {1, 2}) {
        SCOPED_TRACE(kills);
        QProcess p;
        Start(p, {"--headless", "--plugins", SARVENA_HOST_PLUGINS, scheme});
        std::string out;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        ASSERT_TRUE(ReadUntil(p, out, "запуск развёртки", end)) << out;
        // The client has asked for the sweep; its first run reaches the device within a few milliseconds.
        for (const auto runOut = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
             std::chrono::steady_clock::now() < runOut;)
            if (p.waitForReadyRead(50)) out += p.readAllStandardOutput().toStdString();
        const auto t0 = std::chrono::steady_clock::now();
        const pid_t pid = static_cast<pid_t>(p.processId());
        ::kill(pid, SIGTERM);
        if (kills == 2) {
            // The second signal once the first is taken (two pending signals would merge into one).
            ReadUntil(p, out, "stopping:", end);
            ::kill(pid, SIGTERM);
        }
        const bool finished = p.waitForFinished(2000);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_TRUE(finished) << "still running 2 s after SIGTERM";
        SRun r = finished ? SRun{} : Finish(p);
        if (finished) {
            r.crashed = p.exitStatus() != QProcess::NormalExit;
            r.code = p.exitCode();
        }
        r.out = out + p.readAllStandardOutput().toStdString() + r.out;
        EXPECT_LT(ms.count(), 2000);
        EXPECT_FALSE(r.crashed);
        if (kills == 1) {
            EXPECT_EQ(r.code, 0) << r.out;
            EXPECT_TRUE(r.Has("default profile saved")) << r.out;
            EXPECT_TRUE(r.Has("остановка схемы: ответ прибора на команду")) << r.out;  // the RF-off, cut short
        } else {
            EXPECT_EQ(r.code, 128 + SIGTERM) << r.out;
            EXPECT_TRUE(r.Has("the default profile was not saved")) << r.out;
        }
    }
}

TEST_F(HostProgram, ADamagedDefaultProfileIsSetAsideAndTheSchemeStartsFromItsFile)
{
    const SRun first = Run(Example("0.3"));
    ASSERT_EQ(first.code, 0) << first.out;
    const std::string profile = first.ProfilePath();
    ASSERT_FALSE(profile.empty());
    std::ofstream(profile, std::ios::binary | std::ios::trunc) << "SVP\x01garbage";

    const SRun second = Run(Example("0.5"));
    EXPECT_EQ(second.code, 0) << second.out;
    EXPECT_TRUE(second.Has("не применён")) << second.out;
    ASSERT_FALSE(second.Logged().empty()) << second.out;
    EXPECT_DOUBLE_EQ(second.Logged().front(), 2.5);  // from the scheme file
    std::ifstream kept(profile + ".bak", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), std::string("SVP\x01garbage"));
}

TEST_F(HostProgram, AProfileThatCannotBeWrittenGivesExitCodeFive)
{
    // A file where the profile folder belongs.
    std::filesystem::create_directories(root + "/data/Oltera/Sarvena");
    std::ofstream(root + "/data/Oltera/Sarvena/Profiles") << "not a folder";
    const SRun r = Run(Example("0.2"));
    EXPECT_EQ(r.code, 5) << r.out;
    EXPECT_TRUE(r.Has("could not be saved")) << r.out;
    EXPECT_TRUE(r.Has("не сохранён")) << r.out;
}

TEST_F(HostProgram, WindowModeShowsThePluginMenusAndToolWindows)
{
    const SRun r = Run({"--window", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0.6", SARVENA_EXAMPLE_SCHEME},
                       true);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(r.Has("window mode"));
    EXPECT_TRUE(r.Has("menu item \"&Счётчик\\Пауза\"")) << r.out;
    EXPECT_TRUE(r.Has("tool window \"Журнал примера\" (ExTextLog)")) << r.out;
    EXPECT_TRUE(r.Has("default profile saved")) << r.out;
}

// Texts from the scheme that the window shows in labels, which cannot be narrower than their text: the scheme's
// name (in the title and the main window's label) and a value's caption in a tool window. One of 100,000
// characters (200 kB) made the window as wide, which took 2.9 GB where the platform sets no limit to a window
// (and 32,767 pixels under X until the window manager cut it). The window shows their beginnings.
TEST_F(HostProgram, ASchemeWhoseTextsRunToAHundredThousandCharactersOpensItsWindowInLittleMemory)
{
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "Ж";
    const struct {
        const char* what;
        std::string scheme;
    } cases[] = {
        {"the scheme's name", "<scheme name=\"" + text + "\" version=\"1\"/>"},
        {"a value's caption",
         "<scheme name=\"p\" version=\"1\"><node name=\"level\" class=\"TPresetor\"><parameters parameter=\"88\" "
         "base=\"8\" control=\"1\" caption=\"Мощность\"><element value=\"-5\" caption=\"" + text + "\" hint=\"" +
             text + "\"/></parameters></node></scheme>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string scheme = root + "/long_text.sms";
        std::ofstream(scheme) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << c.scheme << "\n";
        const SRun r = Run({"--window", "--plugins", SARVENA_HOST_PLUGINS, "--seconds", "0.3", scheme}, true);
        EXPECT_EQ(r.code, 0) << r.out.substr(0, 4000);
        // The largest resident size of the children this process waited for (the hosts of this case and the ones
        // before it): tens of MB for schemes this small.
        rusage usage{};
        ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
        EXPECT_LT(usage.ru_maxrss, 1L << 20) << "kB";
    }
}

// The X server going away (a logout, a display that crashed) ends the host from inside Qt, where no stop can
// run: the default profile is written all the same, whole, and the next run goes on from it. `loggingRules`
// (Qt's own setting) may silence what Qt says of it.
void HostProgram::ExpectTheDisplayGoingAwayWritesTheDefaultProfile(const char* loggingRules)
{
    if (const std::string& problem = testsupport::CXSession::Get().Problem(); !problem.empty()) GTEST_SKIP() << problem;
    QProcess p;
    QProcessEnvironment env = Environment();
    env.insert("DISPLAY", QString::fromLocal8Bit(std::getenv("DISPLAY")));
    env.insert("QT_QPA_PLATFORM", "xcb");
    if (*loggingRules) env.insert("QT_LOGGING_RULES", loggingRules);
    p.setProcessEnvironment(env);
    p.start(SARVENA_HOST_BINARY, {"--window", "--plugins", SARVENA_HOST_PLUGINS, SARVENA_EXAMPLE_SCHEME});
    ASSERT_TRUE(p.waitForStarted(10000));
    std::string out;
    ASSERT_TRUE(ReadUntil(p, out, "[log] log: 5\n", std::chrono::steady_clock::now() + std::chrono::seconds(20)))
        << out;
    testsupport::CXSession::Get().Stop();
    SRun r = Finish(p);
    r.out = out + r.out;
    EXPECT_TRUE(r.Has("the display is gone")) << r.out << r.err;
    const std::string profile = r.ProfilePath();
    ASSERT_FALSE(profile.empty()) << r.out << r.err;
    EXPECT_EQ(ProfileFolderNames(), std::vector<std::string>{std::filesystem::path(profile).filename().string()});

    const SRun next = Run(Example("0.3"));
    ASSERT_EQ(next.code, 0) << next.out;
    EXPECT_TRUE(next.Has("Применён профиль по умолчанию")) << next.out;
    ASSERT_FALSE(next.Logged().empty()) << next.out;
    EXPECT_GT(next.Logged().front(), 5.0);  // counted on from where the lost display left it
}

TEST_F(HostProgram, TheDisplayGoingAwayStillWritesTheDefaultProfile)
{
    ExpectTheDisplayGoingAwayWritesTheDefaultProfile("");
}

// A user who keeps Qt's warnings off the console: nothing is said before Xlib or Qt end the process.
TEST_F(HostProgram, TheDisplayGoingAwayWritesTheDefaultProfileWithQtWarningsSilenced)
{
    ExpectTheDisplayGoingAwayWritesTheDefaultProfile("*.warning=false");
}
