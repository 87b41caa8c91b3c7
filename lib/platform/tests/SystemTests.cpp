#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DynamicLibrary.h"
#include "FileUtil.h"
#include "HeapPolicy.h"
#include "Folders.h"
#include "MessageBox.h"
#include "MessageWindow.h"
#include "PlatformLog.h"
#include "Settings.h"
#include "VersionInfo.h"
#include "FifoProbe.h"

namespace fs = std::filesystem;
using namespace platform;

SARVENA_VERSION_INFO("0.9", "Тесты платформы");

namespace {

// A fresh folder per test under the test root.
std::string Scratch(const std::string& name)
{
    std::string dir = ConfigHome() + "/scratch/" + name;
    fs::remove_all(dir);
    MakePath(dir);
    return dir;
}

std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> v;
    for (auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    return v;
}

std::string Slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace

TEST(DynamicLibrary, OpensByAbsolutePathAndBindsSymbols)
{
    CDynamicLibrary lib;
    ASSERT_TRUE(lib.Open(TEST_MODULE_PATH)) << lib.LastError();
    auto answer = lib.Function<int (*)()>("TestModuleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.Symbol("NoSuchExport"), nullptr);
    EXPECT_FALSE(lib.LastError().empty());
    lib.Close();
    EXPECT_FALSE(lib.IsOpen());
    EXPECT_EQ(lib.Symbol("TestModuleAnswer"), nullptr);

    EXPECT_FALSE(lib.Open("platform_test_module.so"));  // never searched for
    EXPECT_NE(lib.LastError().find("absolute"), std::string::npos);
    EXPECT_FALSE(lib.Open("/no/such/lib.so"));
    EXPECT_FALSE(lib.LastError().empty());
}

// A truncated or damaged library is refused before the loader maps it (which would kill the process).
TEST(DynamicLibrary, RefusesDamagedFilesBeforeLoadingThem)
{
    const std::string dir = Scratch("damaged_libs");
    const std::string whole = Slurp(TEST_MODULE_PATH);
    ASSERT_GT(whole.size(), 4096u);
    struct SCase {
        const char* name;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"half.so", whole.substr(0, whole.size() / 2), "outside the file"},
        {"headers.so", whole.substr(0, 1024), "outside the file"},
        {"ten.so", whole.substr(0, 10), "not an ELF"},
        {"text.so", "INPUT(libc.so.6)\n", "not an ELF"},
        {"empty.so", "", "not an ELF"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name;
        ASSERT_TRUE(WriteFileAtomic(path, c.bytes));
        CDynamicLibrary lib;
        EXPECT_FALSE(lib.Open(path));
        EXPECT_FALSE(lib.IsOpen());
        EXPECT_NE(lib.LastError().find(c.error), std::string::npos) << lib.LastError();
        EXPECT_NE(lib.LastError().find(c.name), std::string::npos) << lib.LastError();
    }
    CDynamicLibrary lib;
    ASSERT_TRUE(WriteFileAtomic(dir + "/copy.so", whole));
    EXPECT_TRUE(lib.Open(dir + "/copy.so")) << lib.LastError();
}

TEST(VersionInfo, ReadsTheBlockWithoutLoadingTheFile)
{
    std::string v, d;
    ASSERT_TRUE(ReadFileVersionInfo(TEST_MODULE_PATH, v, d));
    EXPECT_EQ(v, "2.5.1.7");
    EXPECT_EQ(d, "Тестовый модуль");
    ASSERT_TRUE(ReadFileVersionInfo("/proc/self/exe", v, d) || ReadFileVersionInfo(fs::read_symlink("/proc/self/exe"), v, d));
    EXPECT_EQ(v, "0.9");
    EXPECT_EQ(d, "Тесты платформы");

    // The reader's own library must not look versioned; missing, special and unrelated files give false.
    for (const std::string& path : {std::string(PLATFORM_LIBRARY_PATH), std::string("/no/such/file"),
                                    std::string("/dev/zero"), ConfigHome()}) {
        v = d = "x";
        EXPECT_FALSE(ReadFileVersionInfo(path, v, d)) << path;
        EXPECT_TRUE(v.empty() && d.empty()) << path;
    }
}

TEST(VersionInfo, FindsBlockAcrossChunkEdgeAndRejectsUnterminatedOne)
{
    std::string dir = Scratch("version");
    // The marker as the macro writes it, assembled here at run time.
    std::string marker = std::string("\x01") + "SARVENA-VERSION-INFO" + "\x02";
    std::string block = marker + "1.2" + '\0' + "desc" + '\0';
    std::string big((1u << 20) - 5, 'x');  // the marker straddles the first 1 MiB read
    ASSERT_TRUE(WriteFileAtomic(dir + "/edge.bin", big + block + "tail"));
    std::string v, d;
    EXPECT_TRUE(ReadFileVersionInfo(dir + "/edge.bin", v, d));
    EXPECT_EQ(v, "1.2");
    EXPECT_EQ(d, "desc");

    ASSERT_TRUE(WriteFileAtomic(dir + "/cut.bin", "abc" + marker + "1.2" + '\0' + "desc"));  // no end
    EXPECT_FALSE(ReadFileVersionInfo(dir + "/cut.bin", v, d));
    ASSERT_TRUE(WriteFileAtomic(dir + "/long.bin", marker + std::string(300, '9') + '\0' + "d" + '\0'));
    EXPECT_FALSE(ReadFileVersionInfo(dir + "/long.bin", v, d));  // version text beyond its bound
}

TEST(FileUtil, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries)
{
    std::string dir = Scratch("atomic");
    std::string path = dir + "/data.xml";
    ASSERT_TRUE(WriteFileAtomic(path, "first"));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(WriteFileAtomic(path, std::string("second\0binary", 13)));
    EXPECT_EQ(Slurp(path), std::string("second\0binary", 13));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the file keeps its permissions
    EXPECT_EQ(Names(dir), std::vector<std::string>{"data.xml"});

    std::string err;
    EXPECT_FALSE(WriteFileAtomic(dir + "/missing/data.xml", "x", &err));
    EXPECT_FALSE(err.empty());
    // A folder in the way of the rename: the write fails and nothing is left behind.
    MakePath(dir + "/taken");
    EXPECT_FALSE(WriteFileAtomic(dir + "/taken", "x"));
    EXPECT_EQ(Names(dir).size(), 2u);
}

// The mode kept is that of a regular file at the path itself, permission bits only: a link to a set-user-ID
// file or to a device lends the new file nothing, and set-ID bits never pass.
TEST(FileUtil, AtomicWriteTakesTheModeOnlyFromTheFileItself)
{
    const std::string dir = Scratch("modes");
    const std::string setuid = dir + "/setuid", plain = dir + "/plain";
    ASSERT_TRUE(WriteFileAtomic(setuid, "x"));
    ASSERT_EQ(::chmod(setuid.c_str(), 04777), 0);
    ASSERT_TRUE(WriteFileAtomic(plain, "x"));
    ASSERT_EQ(::chmod(plain.c_str(), 02640), 0);
    ASSERT_EQ(::symlink(setuid.c_str(), (dir + "/to_setuid").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", (dir + "/to_zero").c_str()), 0);
    const struct {
        std::string path;
        int forced;
        mode_t mode;
    } cases[] = {
        {dir + "/to_setuid", -1, 0644}, {dir + "/to_zero", -1, 0644}, {plain, -1, 0640}, {setuid, -1, 0777},
        {dir + "/new", 04600, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(WriteFileAtomic(c.path, "trace", nullptr, c.forced));
        struct stat st {};
        ASSERT_EQ(::lstat(c.path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

// A new file gets what the user's umask leaves of 0666, as any program's new file does; a file replaced keeps
// its own mode whatever the umask.
TEST(FileUtil, AtomicWriteCreatesUnderTheUmaskAndKeepsAReplacedFilesMode)
{
    const std::string dir = Scratch("umask");
    struct SRestoreUmask {
        mode_t old = ::umask(022);
        ~SRestoreUmask() { ::umask(old); }
    } restore;
    ASSERT_TRUE(WriteFileAtomic(dir + "/kept", "x"));
    ASSERT_EQ(::chmod((dir + "/kept").c_str(), 0664), 0);
    const struct {
        mode_t umask;
        std::string name;
        mode_t mode;
    } cases[] = {
        {077, "private", 0600},  // a user who shares nothing: readable by no one else
        {022, "usual", 0644},
        {002, "group", 0664},
        {077, "kept", 0664},  // replaced: its mode stays, even under a stricter umask
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::umask(c.umask);
        ASSERT_TRUE(WriteFileAtomic(dir + "/" + c.name, "trace"));
        struct stat st {};
        ASSERT_EQ(::stat((dir + "/" + c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(077);
    ASSERT_TRUE(WriteFileAtomic(dir + "/forced", "x", nullptr, 0644));  // a mode the caller asks for holds
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/forced").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Temporaries of a killed write go at the next write of that file; a fresh one, one that a live writer holds
// and those of other files stay.
TEST(FileUtil, AWriteRemovesStaleTemporariesOfItsFile)
{
    std::string dir = Scratch("stale");
    const std::string path = dir + "/profile.svp";
    auto make = [&](const std::string& name, bool old) {
        std::ofstream(dir + "/" + name) << "half";
        if (old) fs::last_write_time(dir + "/" + name, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    };
    make("profile.svp.tmpAbC123", true);
    make("profile.svp.tmpZZZZZZ", true);
    make("profile.svp.tmpfresh1", false);
    make("profile.svp.tmpheld01", true);
    make("other.svp.tmpAbC123", true);
    make("profile.svp.tmpAbC1234", true);  // not a temporary of ours
    int held = ::open((dir + "/profile.svp.tmpheld01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    ASSERT_TRUE(WriteFileAtomic(path, "whole"));
    ::close(held);
    std::vector<std::string> names = Names(dir);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"other.svp.tmpAbC123", "profile.svp", "profile.svp.tmpAbC1234",
                                                "profile.svp.tmpfresh1", "profile.svp.tmpheld01"}));
}

TEST(FileUtil, ReadFileRefusesMissingOversizedAndSpecialFiles)
{
    std::string dir = Scratch("read");
    ASSERT_TRUE(WriteFileAtomic(dir + "/ten", "0123456789"));
    std::string bytes;
    EXPECT_TRUE(ReadFile(dir + "/ten", bytes, 10));
    EXPECT_EQ(bytes, "0123456789");
    struct Case {
        std::string path;
        size_t limit;
    } cases[] = {{dir + "/ten", 9}, {dir + "/none", 100}, {dir, 100}, {"/dev/zero", 100}};
    for (const auto& c : cases) {
        std::string err;
        bytes = "junk";
        EXPECT_FALSE(ReadFile(c.path, bytes, c.limit, &err)) << c.path;
        EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(err.empty());
    }
}

// A settings file that is a FIFO, or far larger than settings can be, is neither read nor replaced: the
// program starts with its defaults at once.
TEST(Settings, OnlyARegularFileOfASaneSizeIsRead)
{
    const std::string dir = Scratch("settings_odd");
    const std::string fifo = testsupport::MakeFifo(dir + "/fifo.ini");
    ASSERT_FALSE(fifo.empty());
    const std::string big = dir + "/big.ini";
    {
        std::ofstream out(big, std::ios::binary);
        out << "[Files]\nMRU0=" << std::string(CSettings::kMaxFileBytes, 'x') << "\n";
    }
    for (const std::string& path : {fifo, big}) {
        SCOPED_TRACE(path);
        std::string value;
        bool saved = true;
        EXPECT_TRUE(testsupport::ReturnsWithoutAWriter(fifo, [&] {
            CSettings s(path);
            value = s.GetString("Files", "MRU0", "default");
            s.SetString("Files", "MRU0", "new");
            saved = s.Save();
        }));
        EXPECT_EQ(value, "default");
        EXPECT_FALSE(saved);
    }
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::stat(big.c_str(), &st), 0);
    EXPECT_GT(static_cast<unsigned long long>(st.st_size), CSettings::kMaxFileBytes);
}

TEST(Settings, ValuesRoundTripThroughTheIniFile)
{
    std::string dir = Scratch("settings");
    const std::string path = dir + "/Etalonix.ini";
    {
        CSettings s(path);
        s.SetString("Files", "last", "/данные/комплект, 1.okf");
        s.SetInt("Files", "count", -42);
        s.SetDouble("Window", "scale", 0.1);
        s.SetBool("Window", "maximized", true);
        s.SetString("Window", "gone", "x");
        s.Remove("Window", "gone");
        ASSERT_TRUE(s.Save());
    }
    CSettings r(path);
    EXPECT_EQ(r.GetString("Files", "last"), "/данные/комплект, 1.okf");
    EXPECT_EQ(r.GetInt("Files", "count"), -42);
    EXPECT_EQ(r.GetDouble("Window", "scale"), 0.1);
    EXPECT_TRUE(r.GetBool("Window", "maximized"));
    EXPECT_FALSE(r.Contains("Window", "gone"));
    EXPECT_EQ(r.GetInt("Files", "last", 7), 7);  // not a number: the default
    {
        CSettings odd(path);
        odd.SetString("Odd", "inf", "inf");
        odd.SetString("Odd", "nan", "nan");
        odd.SetString("Odd", "huge", "99999999999999999999");
        EXPECT_EQ(odd.GetDouble("Odd", "inf", 2.5), 2.5);  // no setting means a number that is not finite
        EXPECT_EQ(odd.GetDouble("Odd", "nan", 2.5), 2.5);
        EXPECT_EQ(odd.GetInt("Odd", "huge", 3), 3);  // beyond an int
    }
    EXPECT_EQ(r.GetString("None", "x", "def"), "def");
    EXPECT_EQ(Names(dir), std::vector<std::string>{"Etalonix.ini"});

    CSettings rel("Relative.ini");
    EXPECT_EQ(rel.FileName(), ConfigHome() + "/Oltera/Relative.ini");
    CSettings bad("/dev/null/settings.ini");
    bad.SetInt("a", "b", 1);
    EXPECT_FALSE(bad.Save());
}

TEST(MessageBox, HeadlessLogsAndAnswersFromScriptThenDefault)
{
    static std::vector<std::string> logged;
    logged.clear();
    SetLogSink([](const std::string& t) { logged.push_back(t); });
    ClearMessageBoxAnswers();
    PushMessageBoxAnswer(IDNO);
    PushMessageBoxAnswer(IDCANCEL);
    EXPECT_EQ(MessageBox("Удалить?", "Вопрос", MB_YESNOCANCEL | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBox("Снова?", "Вопрос", MB_YESNOCANCEL), IDCANCEL);
    EXPECT_EQ(MessageBox("Готово", "Ошибка", MB_OK | MB_ICONERROR), IDOK);
    MessageBoxAsync("Файл сохранён", "Информация", MB_ICONINFORMATION);
    SetLogSink(nullptr);
    EXPECT_EQ(logged, (std::vector<std::string>{"Вопрос: Удалить?", "Вопрос: Снова?", "Ошибка: Готово",
                                                "Информация: Файл сохранён"}));

    struct Case {
        unsigned flags;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},           {MB_OKCANCEL, IDOK},    {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_YESNO, IDYES},       {MB_YESNO | MB_DEFBUTTON2, IDNO},
        {MB_YESNOCANCEL | MB_DEFBUTTON2, IDNO},          {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_ICONWARNING, IDOK},
    };
    for (const auto& c : cases) EXPECT_EQ(DefaultMessageBoxAnswer(c.flags), c.answer) << c.flags;
}

TEST(MessageBox, ServiceIsReplaceableAndGuiNeedsAWidgetApplication)
{
    struct Fake : IMessageBoxService {
        int Show(const std::string& text, const std::string&, unsigned) override { return int(text.size()); }
        void ShowAsync(const std::string&, const std::string&, unsigned) override { ++async; }
        int async = 0;
    };
    auto fake = std::make_shared<Fake>();
    SetMessageBoxService(fake);
    EXPECT_EQ(MessageBox("abc", "", MB_OK), 3);
    MessageBoxAsync("x", "", MB_OK);
    EXPECT_EQ(fake->async, 1);
    SetMessageBoxService(nullptr);
    EXPECT_EQ(MessageBox("abc", "", MB_OK), IDOK);

    EnsureCoreApplication();  // a core application has no widgets
    EXPECT_FALSE(UseGuiMessageBoxes());
    EXPECT_EQ(MessageBox("still headless", "", MB_YESNO), IDYES);
}

// A large block that was freed stays with the allocator (for the next step or Apply) instead of going back to
// the kernel, which would hand out fresh pages that fault on their first touch.
TEST(HeapPolicy, FreedBlocksStayForReuse)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator keeps its own policy";
#else
    ASSERT_TRUE(KeepFreedMemory());
    constexpr std::size_t size = 8u << 20;
    char* volatile block = static_cast<char*>(std::malloc(size));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, size);
    std::free(block);
    EXPECT_GE(mallinfo2().fordblks, size);
#endif
}
