/*
 * Tests how the root scheme manager handles profiles from end to end: opening a scheme, starting
 * it with or without its default profile, and writing that profile on stop, close or destruction.
 * WriteProfile builds signed, compressed profile documents in the same form the manager writes.
 * SProfile opens them again so tests can check what was stored. The cases cover unreadable and
 * unfit profiles, the reading rules of OpenProfile, failed writes, and a processor that is null,
 * foreign or stopped. They also cover window limits and whether the purge program agrees with the
 * controller on profile names.
 */
#include <gtest/gtest.h>

#include <fstream>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>

#include "Assert.h"
#include "BasePacket.h"
#include "InProcessModule.h"
#include "PurgeProf.h"
#include "RootSchemeFixture.h"
#include "SvFolders.h"
#include "XMLDocument.h"

using namespace ctltest;

namespace {

// Four bytes that both the writer and the reader set. A file whose first four bytes differ does
// not open.
const std::string kSignature("SVP\x01", 4);

// A profile document as the root scheme writes it, for the given scheme name and version.
void WriteProfile(const std::string& path, const std::string& scheme, int version, const std::string& body,
                  const char* rootName = "profile")
{
    // The root carries the scheme name and version that the manager compares with the open scheme.
    // rootName lets a case write a document whose root is not profile.
    SVCore::CXMLDocument doc;
    doc.SetSignature(kSignature);
    doc.SetCompression(true);
    pugi::xml_node root = doc.New(rootName);
    root.append_attribute("scheme") = scheme.c_str();
    root.append_attribute("version") = version;
    pugi::xml_document frag;
    // Wrapping body in one element lets it hold several top-level elements, which are then copied
    // under the root in order. An empty body leaves the root with only its attributes.
    frag.load_string(("<x>" + body + "</x>").c_str());
    for (pugi::xml_node n : frag.child("x").children()) root.append_copy(n);
    ASSERT_TRUE(doc.Save(path)) << doc.LastError();
}

// Opens a profile with the same signature and keeps its root element. Value gives the value
// parameter of the named node, or an empty string when the node or attribute is absent.
struct SProfile {
    SVCore::CXMLDocument doc;
    pugi::xml_node root;
    bool Open(const std::string& path)
    {
        doc.SetSignature(kSignature);
        if (!doc.Open(path)) return false;
        root = doc.Doc().document_element();
        return true;
    }
    std::string Value(const char* module)
    {
        return root.find_child_by_attribute("node", "name", module).child("parameters").attribute("value").value();
    }
};

// The list starts with a stale entry, so a result without it shows that the call replaced the list
// rather than adding to it.
std::vector<std::string> Mru(CRootSchemeManager& r)
{
    std::vector<std::string> list{"stale"};
    r.GetProfilesMRUList(&list);
    return list;
}

// Eight ints: the limits maxheight, maxwidth, minheight and minwidth from the scheme, then left,
// top, width and height.
std::vector<int> Window(CRootSchemeManager& r)
{
    int* p = r.GetWindowParams();
    return {p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]};
}

}  // namespace

TEST_F(RootFixture, FirstStartTakesTheSchemeFileAndEveryStopWritesAProfileThatTheNextStartApplies)
{
    // The four limit attributes set the window limits. The toolbars element is the layout the
    // environment loads on start.
    const std::string scheme = WriteScheme("scheme.sms", 3, R"(maxheight="900" maxwidth="1200" minheight="300" minwidth="400")",
                                           R"(<toolbars layout="from-scheme"/>)");
    ASSERT_EQ(root->Open(scheme.c_str()), 0);
    root->SetWindowPos(5, 6, 7, 8);
    // The limits come from the scheme at Open. Position and size are the values just given to
    // SetWindowPos.
    EXPECT_EQ(Window(*root), (std::vector<int>{900, 1200, 300, 400, 5, 6, 7, 8}));
    const std::string profile = root->DefaultProfileFileName();
    EXPECT_EQ(std::filesystem::path(profile).parent_path(), std::filesystem::path(GetSVDir(SVD_PROFILES)));
    // Open alone writes no profile.
    EXPECT_FALSE(Exists(profile));

    ASSERT_EQ(root->Start(true), 0);
    EXPECT_TRUE(processor.Active());
    EXPECT_EQ(Module("a")->value, "a-file");
    EXPECT_EQ(env.layout, "from-scheme");
    // No profile exists yet, so start sets width and height to -1 while left and top stay 5 and 6.
    EXPECT_EQ(Window(*root), (std::vector<int>{900, 1200, 300, 400, 5, 6, -1, -1}));
    EXPECT_TRUE(log.Has("Запуск рабочего потока"));

    // What the user changed while the scheme ran.
    Module("a")->value = "a-run";
    root->SetWindowPos(10, 20, 800, 600);
    root->SetProfilesMRUList({"first.svp", "second.svp"});
    env.layout = "user";
    // Stop finalises the modules and writes the default profile from the values set just above.
    EXPECT_EQ(root->Stop(), 0);
    EXPECT_FALSE(processor.Active());
    EXPECT_EQ(Module("a")->finalized, 1);
    EXPECT_TRUE(root->DefaultProfileSaved());

    // Compressed, behind its signature.
    const std::string bytes = ReadBytes(profile);
    EXPECT_EQ(bytes.substr(0, 4), kSignature);
    // The root tag's text is nowhere in the raw bytes, which shows the body is compressed.
    EXPECT_EQ(bytes.find("<profile"), std::string::npos);
    SProfile p;
    ASSERT_TRUE(p.Open(profile));
    EXPECT_STREQ(p.root.name(), "profile");
    // The scheme attribute holds the file's stem, here scheme from scheme.sms.
    EXPECT_STREQ(p.root.attribute("scheme").value(), "scheme");
    EXPECT_EQ(p.root.attribute("version").as_int(), 3);
    // The scheme's full path, so that the purge program can say where a profile belongs.
    EXPECT_EQ(std::filesystem::path(p.root.attribute("scheme_path").value()),
              std::filesystem::weakly_canonical(scheme));
    std::vector<std::string> order;
    for (pugi::xml_node n : p.root.children()) order.push_back(n.name() + std::string(":") + n.attribute("name").value());
    // Nodes come first, in scheme order, then toolbars, profiles and window. Only nodes have a
    // name, so the others show an empty one.
    EXPECT_EQ(order, (std::vector<std::string>{"node:a", "node:b", "toolbars:", "profiles:", "window:"}));
    EXPECT_EQ(p.Value("a"), "a-run");
    EXPECT_STREQ(p.root.child("toolbars").attribute("layout").value(), "user");
    EXPECT_STREQ(p.root.child("profiles").first_child().attribute("name").value(), "first.svp");
    EXPECT_STREQ(p.root.child("profiles").last_child().attribute("name").value(), "second.svp");
    const pugi::xml_node w = p.root.child("window");
    EXPECT_EQ(std::vector<int>({w.attribute("left").as_int(), w.attribute("top").as_int(), w.attribute("width").as_int(),
                                w.attribute("height").as_int()}),
              (std::vector<int>{10, 20, 800, 600}));

    // The next run of the same scheme finds everything again.
    root->SetProfilesMRUList({});
    root->SetWindowPos(0, 0, -1, -1);
    env.layout = "changed";
    // The values changed just above must not reach the file. The second manager still expects the
    // ones saved by the earlier Stop.
    auto second = Make(&processor);
    root.reset();
    ASSERT_EQ(second->Open(scheme.c_str()), 0);
    ASSERT_EQ(second->Start(true), 0);
    EXPECT_EQ(Module("a", second.get())->value, "a-run");
    EXPECT_EQ(Module("b", second.get())->value, "b-file");
    EXPECT_EQ(env.layout, "user");
    EXPECT_EQ(Mru(*second), (std::vector<std::string>{"first.svp", "second.svp"}));
    // The limits come from the scheme again; position and size now come from the profile.
    EXPECT_EQ(Window(*second), (std::vector<int>{900, 1200, 300, 400, 10, 20, 800, 600}));
    EXPECT_TRUE(log.Has("Применён профиль по умолчанию"));
    EXPECT_EQ(second->Stop(), 0);
}

TEST_F(RootFixture, DefaultProfileThatDoesNotFitIsNotAppliedAndIsKeptBesideTheNewOne)
{
    const std::string scheme = WriteScheme();
    ASSERT_EQ(root->Open(scheme.c_str()), 0);
    const std::string profile = root->DefaultProfileFileName();
    const std::string good = dir + "/good.svp";
    // A sound profile whose bytes seed the damaged variants below.
    WriteProfile(good, "scheme", 3, R"(<node name="a"><parameters value="a-profile"/></node>)");
    const std::string goodBytes = ReadBytes(good);
    auto flipped = goodBytes;
    // Changes every seventh byte from offset 14 on. The length stays the same, but the file no
    // longer reads.
    for (size_t i = 14; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
    auto foreign = goodBytes;
    // The same bytes behind a different first four bytes.
    foreign.replace(0, 4, "SVX\x01");

    struct SCase {
        const char* what;
        std::function<void()> write;
        const char* reason;  // a word of the log line
    };
    // Each case writes a different unfit default profile. reason is text that the log line about
    // it must contain.
    const std::vector<SCase> cases = {
        {"damaged", [&] { WriteText(profile, flipped); }, "не читается"},
        {"truncated", [&] { WriteText(profile, goodBytes.substr(0, goodBytes.size() / 2)); }, "не читается"},
        {"empty", [&] { WriteText(profile, ""); }, "не читается"},
        {"foreign signature", [&] { WriteText(profile, foreign); }, "не читается"},
        {"plain XML without signature", [&] { WriteText(profile, "<profile scheme=\"scheme\" version=\"3\"/>"); },
         "не читается"},
        {"other scheme version", [&] { WriteProfile(profile, "scheme", 2, R"(<node name="a"><parameters value="x"/></node>)"); },
         "версии схемы 2"},
        {"other scheme", [&] { WriteProfile(profile, "other", 3, R"(<node name="a"><parameters value="x"/></node>)"); },
         "\"other\""},
        {"no profile root", [&] { WriteProfile(profile, "scheme", 3, "", "settings"); }, "profile"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        c.write();
        // The bytes as written, kept to compare with the backup.
        const std::string bad = ReadBytes(profile);
        log.Clear();
        ASSERT_EQ(root->Start(true), 0);
        EXPECT_EQ(Module("a")->value, "a-file");
        EXPECT_EQ(Module("a")->deserialized, 1);  // from the scheme file only
        EXPECT_EQ(log.Count("не применён"), 1);
        EXPECT_TRUE(log.Has(c.reason)) << (log.Lines().empty() ? "" : log.Lines().front());
        // Start keeps the unfit file beside the profile, with .bak added, before anything replaces
        // it.
        EXPECT_EQ(ReadBytes(profile + ".bak"), bad);  // nothing is lost
        EXPECT_EQ(root->Stop(), 0);
        SProfile p;
        ASSERT_TRUE(p.Open(profile));  // replaced by a sound profile
        EXPECT_EQ(p.Value("a"), "a-file");
        // Writing the new profile on Stop leaves the backup as it was.
        EXPECT_EQ(ReadBytes(profile + ".bak"), bad);
        // The scheme is never closed, so the same modules live on through every pass. Resetting
        // the count keeps the check above per case.
        Module("a")->deserialized = 0;
    }
}

TEST_F(RootFixture, StartWithoutDefaultProfileNeverReadsItButStopStillWritesIt)
{
    ASSERT_EQ(root->Open(WriteScheme().c_str()), 0);
    const std::string profile = root->DefaultProfileFileName();
    // A fitting profile with another value, which Start(false) must leave unread.
    WriteProfile(profile, "scheme", 3, R"(<node name="a"><parameters value="a-profile"/></node>)");
    ASSERT_EQ(root->Start(false), 0);
    EXPECT_EQ(Module("a")->value, "a-file");
    // Stop writes the profile anyway, replacing it with the scheme's value.
    EXPECT_EQ(root->Stop(), 0);
    SProfile p;
    ASSERT_TRUE(p.Open(profile));
    EXPECT_EQ(p.Value("a"), "a-file");
}

TEST_F(RootFixture, OpenProfileFollowsTheReadingRulesAndAnUnfitProfileChangesNothing)
{
    ASSERT_EQ(root->Open(WriteScheme().c_str()), 0);
    struct SCase {
        const char* what;
        std::string body;
        std::vector<std::string> mru;
        std::vector<int> window;  // left, top, width, height
    };
    // Before each case the list is host and the window is 7, 8, 9, 10. A profile without a
    // profiles element keeps the list, and an mru without a name gives an empty entry. An empty
    // window element gives 0, 0, -1, -1. A profile without a window element keeps left and top and
    // sets width and height to -1.
    const std::vector<SCase> cases = {
        {"no profiles keeps the host's list", R"(<window left="1" top="2" width="3" height="4"/>)", {"host"}, {1, 2, 3, 4}},
        {"empty profiles empties it", R"(<profiles/><window left="1" top="2" width="3" height="4"/>)", {}, {1, 2, 3, 4}},
        {"mru without name", R"(<profiles><mru name="x"/><mru/></profiles><window/>)", {"x", ""}, {0, 0, -1, -1}},
        {"window without width", R"(<window left="10" top="20" height="600"/>)", {"host"}, {10, 20, -1, 600}},
        {"no window keeps left and top", R"(<node name="a"><parameters value="v"/></node>)", {"host"}, {7, 8, -1, -1}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        root->SetProfilesMRUList({"host"});
        root->SetWindowPos(7, 8, 9, 10);
        const std::string file = dir + "/case.svp";
        WriteProfile(file, "scheme", 3, c.body);
        EXPECT_EQ(root->OpenProfile(file.c_str(), nullptr), 0);
        EXPECT_EQ(Mru(*root), c.mru);
        const auto w = Window(*root);
        // Compares only the last four entries, position and size; the limits are not checked here.
        EXPECT_EQ(std::vector<int>(w.begin() + 4, w.end()), c.window);
    }
    // Only the last case set a value for a, so that value is what remains after the loop.
    EXPECT_EQ(Module("a")->value, "v");

    // Another scheme's profile: -1; a file that does not open: the open code, told apart from -1. The
    // modules, the list and the window stay.
    root->SetProfilesMRUList({"host"});
    root->SetWindowPos(7, 8, 9, 10);
    const std::string other = dir + "/other.svp";
    WriteProfile(other, "other", 3, R"(<node name="a"><parameters value="w"/></node><profiles/><window/>)");
    // A profile of another scheme returns -1.
    EXPECT_EQ(root->OpenProfile(other.c_str(), nullptr), -1);
    const std::string damaged = dir + "/damaged.svp";
    std::ofstream(damaged) << "not a profile";
    // The open failure code must differ from -1, so that callers can tell an unreadable file from
    // another scheme's profile.
    static_assert(CRootSchemeManager::kProfileOpenFailed != -1);
    // A file that does not exist, a file with no signature, and a folder must all fail to open.
    for (const std::string& file : {dir + "/missing.svp", damaged, dir}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(root->OpenProfile(file.c_str(), nullptr), CRootSchemeManager::kProfileOpenFailed);
    }
    EXPECT_EQ(Module("a")->value, "v");
    EXPECT_EQ(Mru(*root), (std::vector<std::string>{"host"}));
    // Width 9, as given to SetWindowPos, shows that the window was left alone.
    EXPECT_EQ(Window(*root)[6], 9);
}

TEST_F(RootFixture, RestoreProfileResetsModulesAndToolbarsToTheSchemeFileOnly)
{
    ASSERT_EQ(root->Open(WriteScheme("scheme.sms", 3, "", R"(<toolbars layout="from-scheme"/>)").c_str()), 0);
    ASSERT_EQ(root->Start(false), 0);
    Module("a")->value = "changed";
    env.layout = "user";
    root->SetProfilesMRUList({"p"});
    root->SetWindowPos(1, 2, 3, 4);
    // RestoreProfile reads modules and toolbars back from the scheme file alone. The MRU list and
    // the window stay as they were set.
    EXPECT_EQ(root->RestoreProfile(), 0);
    EXPECT_EQ(Module("a")->value, "a-file");
    EXPECT_EQ(env.layout, "from-scheme");
    EXPECT_EQ(Mru(*root), (std::vector<std::string>{"p"}));
    EXPECT_EQ(Window(*root)[6], 3);
    EXPECT_EQ(root->Stop(), 0);
}

TEST_F(RootFixture, StopWithoutStartWritesNoProfileAndFinalisesNoModule)
{
    ASSERT_EQ(root->Open(WriteScheme().c_str()), 0);
    EXPECT_EQ(root->Stop(), 0);
    EXPECT_FALSE(Exists(root->DefaultProfileFileName()));
    EXPECT_EQ(Module("a")->finalized, 0);
    // With no Start before it, the finalise step logs one report and finalises no module.
    EXPECT_EQ(log.Count("CSchemeManager::FinalizeNodes: m_bInitialized"), 1);  // already finalised
}

TEST_F(RootFixture, PacketsStillAliveAfterTheStopAreLogged)
{
    ASSERT_EQ(root->Open(WriteScheme().c_str()), 0);
    ASSERT_EQ(root->Start(false), 0);
    // Live packets before the three made here. The leak line names before plus three, so 0 before
    // gives 3.
    const long before = GlobalPacketsCount();
    std::vector<std::unique_ptr<CDoublePacket>> alive;
    // The vector holds them to the end of the test, so they are still alive when Stop counts.
    for (int i = 0; i < 3; ++i) alive.push_back(std::make_unique<CDoublePacket>(i));
    EXPECT_EQ(root->Stop(), 0);
    EXPECT_TRUE(log.Has("Обнаружена утечка " + std::to_string(before + 3) + " пакетов"));
}

TEST_F(RootFixture, ModulesNotReadyInTimeGiveAWarningAndTheStopGoesOn)
{
    // The ready attribute turns module a's finalize readiness off.
    ASSERT_EQ(root->Open(Write("s.sms", R"(<scheme version="1"><node name="a" class="TState">
                                             <parameters ready="0"/></node></scheme>)")
                             .c_str()),
              0);
    // 50 ms instead of three seconds, so the wait runs out quickly.
    root->SetReadyFinalizeTimeout(50);
    ASSERT_EQ(root->Start(false), 0);
    EXPECT_EQ(root->Stop(), 0);
    EXPECT_TRUE(log.Has("Завершения работы схемы: Вышло время ожидания готовности завершения работы"));
    // The module is finalised and the profile written in spite of the warning.
    EXPECT_EQ(Module("a")->finalized, 1);
    EXPECT_TRUE(Exists(root->DefaultProfileFileName()));
}

TEST_F(RootFixture, RaisingTheSchemeVersionIgnoresTheOldProfileAndTheNextStopReplacesIt)
{
    const std::string scheme = WriteScheme("scheme.sms", 3);
    ASSERT_EQ(root->Open(scheme.c_str()), 0);
    ASSERT_EQ(root->Start(true), 0);
    Module("a")->value = "old";
    ASSERT_EQ(root->Stop(), 0);
    ASSERT_EQ(root->Close(), 0);

    // The same path with the version raised to 4, while the stored profile says version 3.
    WriteScheme("scheme.sms", 4);
    ASSERT_EQ(root->Open(scheme.c_str()), 0);
    ASSERT_EQ(root->Start(true), 0);
    EXPECT_EQ(Module("a")->value, "a-file");
    EXPECT_TRUE(log.Has("версии схемы 3"));
    ASSERT_EQ(root->Stop(), 0);
    SProfile p;
    ASSERT_TRUE(p.Open(root->DefaultProfileFileName()));
    // The profile written after the change carries the new version.
    EXPECT_EQ(p.root.attribute("version").as_int(), 4);
}

TEST_F(RootFixture, SchemesOfOneFileNameInDifferentFoldersKeepProfilesOfTheirOwn)
{
    const std::string first = WriteScheme("one/scheme.sms");
    const std::string second = WriteScheme("two/scheme.sms");
    ASSERT_EQ(root->Open(first.c_str()), 0);
    const std::string firstProfile = root->DefaultProfileFileName();
    ASSERT_EQ(root->Start(true), 0);
    Module("a")->value = "from-one";
    ASSERT_EQ(root->Close(), 0);  // stops and writes the profile first

    ASSERT_EQ(root->Open(second.c_str()), 0);
    const std::string secondProfile = root->DefaultProfileFileName();
    // The same file name in two folders gives two profile names.
    EXPECT_NE(firstProfile, secondProfile);
    ASSERT_EQ(root->Start(true), 0);
    // Nothing from the first scheme's profile reaches the second.
    EXPECT_EQ(Module("a")->value, "a-file");
    Module("a")->value = "from-two";
    ASSERT_EQ(root->Close(), 0);

    ASSERT_EQ(root->Open(first.c_str()), 0);
    ASSERT_EQ(root->Start(true), 0);
    EXPECT_EQ(Module("a")->value, "from-one");
    ASSERT_EQ(root->Close(), 0);
    ASSERT_EQ(root->Open(second.c_str()), 0);
    ASSERT_EQ(root->Start(true), 0);
    EXPECT_EQ(Module("a")->value, "from-two");
    ASSERT_EQ(root->Stop(), 0);

    // A scheme of the schemes folder keeps the plain name that the purge tool shows.
    WriteText(GetSVDir(SVD_SCHEMES) + "/plain.sms", R"(<scheme version="1"/>)");
    // Opening by plain name finds the scheme in the schemes folder. Its profile is that name with
    // .svp, in the profiles folder.
    ASSERT_EQ(root->Open("plain"), 0);
    EXPECT_EQ(root->DefaultProfileFileName(), GetSVDir(SVD_PROFILES) + "/plain.svp");
}

TEST_F(RootFixture, AFailedProfileWriteIsReportedAndTheOldProfileSurvives)
{
    ASSERT_EQ(root->Open(WriteScheme().c_str()), 0);
    ASSERT_EQ(root->Start(true), 0);
    Module("a")->value = "kept";
    ASSERT_EQ(root->Stop(), 0);
    const std::string profile = root->DefaultProfileFileName();
    const std::string before = ReadBytes(profile);
    // A first profile must exist, so the test can show that it survives.
    ASSERT_FALSE(before.empty());

    ASSERT_EQ(root->Start(true), 0);
    Module("a")->value = "not written";
    // Writes beyond a few bytes fail, as on a full disk.
    rlimit old{};
    // The file size limit drops to 16 bytes, and SIGXFSZ is ignored, so a write past the limit
    // fails with an error instead of ending the process.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = old;
    tiny.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    log.Clear();
    const int stopped = root->Stop();
    // The limit and the signal handler are put back at once, before any check can fail and leave
    // them set.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    // Stop still returns 0; only the saved flag and the log tell of the failure.
    EXPECT_EQ(stopped, 0);
    EXPECT_FALSE(root->DefaultProfileSaved());
    EXPECT_TRUE(log.Has("не сохранён")) << (log.Lines().empty() ? "" : log.Lines().back());
    EXPECT_EQ(Module("a")->finalized, 2);
    // The old profile keeps its bytes.
    EXPECT_EQ(ReadBytes(profile), before);
    // No temporary file is left beside the profile.
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(profile).parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();

    // A file where no file can go.
    EXPECT_EQ(root->SaveProfile((dir + "/no/such/folder/p.svp").c_str(), nullptr), -1);
    // A folder stands where the profile file would go. The save must fail, and the folder must
    // stay a folder.
    std::filesystem::create_directories(dir + "/folder.svp");
    EXPECT_EQ(root->SaveProfile((dir + "/folder.svp").c_str(), nullptr), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "/folder.svp"));
}

// A null processor, one of another kind, and a worker that ended before the scheme was closed: the scheme
// still stops, writes its profile, finalises its modules and destroys them.
TEST_F(RootFixture, CloseAndDestroyFinaliseModulesWhateverBecameOfTheProcessor)
{
    // A processor of another kind, handed to the manager in place of the fixture's.
    CRecordingProcessor foreign;
    struct SCase {
        const char* what;
        IProcessor* processor;
        bool killWorker;
    };
    const std::vector<SCase> cases = {
        {"null processor", nullptr, false},
        {"foreign processor", &foreign, false},
        {"worker ended", &processor, true},
    };
    for (const SCase& c : cases) {
        for (const bool destroy : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (destroy ? ", destroyed" : ", closed"));
            auto r = Make(c.processor);
            ASSERT_EQ(r->Open(WriteScheme().c_str()), 0);
            ASSERT_EQ(r->Start(true), 0);
            // Stops the fixture's worker while the scheme still runs on it.
            if (c.killWorker) {
                ASSERT_TRUE(processor.ThreadStop(5000));
            }
            const std::string profile = r->DefaultProfileFileName();
            // Removed so that Exists below proves the close or the destruction wrote it.
            std::filesystem::remove(profile);
            log.Clear();
            if (destroy) {
                r.reset();
            } else {
                EXPECT_EQ(r->Close(), 0);
            }
            // Finalisation runs in reverse node order, and destruction follows in the same reverse
            // order.
            const std::vector<std::string> expected{"b fin", "a fin", "b destroy", "a destroy"};
            EXPECT_EQ(log.Traces(), expected);
            EXPECT_TRUE(Exists(profile));
        }
    }
}

TEST_F(RootFixture, OpenReadsTheWindowLimitsAndAFailedOpenLeavesThemAsTheyWere)
{
    ASSERT_EQ(root->Open(WriteScheme("s.sms", 1, R"(maxheight="900" minwidth="400")").c_str()), 0);
    // Absent limits read as 0. With no position set yet, the window is 0, 0, -1, -1.
    EXPECT_EQ(Window(*root), (std::vector<int>{900, 0, 0, 400, 0, 0, -1, -1}));
    // A failed Open returns -1 and keeps the limits of the scheme opened before.
    EXPECT_EQ(root->Open((dir + "/missing.sms").c_str()), -1);
    EXPECT_EQ(Window(*root), (std::vector<int>{900, 0, 0, 400, 0, 0, -1, -1}));
}

TEST_F(RootFixture, AHostWithoutEnvironmentGetsAContractReportAndTheSchemeStillRuns)
{
    // With no environment, Start logs one contract report and goes on.
    CRootSchemeManager r(&factory, nullptr, &processor);
    ASSERT_EQ(r.Open(WriteScheme().c_str()), 0);
    EXPECT_EQ(r.Start(true), 0);
    EXPECT_EQ(log.Count("::Start: GetEnvironment()!=NULL"), 1);
    EXPECT_TRUE(processor.Active());
    EXPECT_EQ(r.Stop(), 0);
    EXPECT_TRUE(r.DefaultProfileSaved());
}

// The purge program lists a default profile only when its name is the one this controller gives it: the two
// must agree for schemes in every kind of folder, and each profile shows its own scheme and folder.
TEST_F(RootFixture, ThePurgeProgramListsTheDefaultProfileOfASchemeInAnyFolder)
{
    // Path parts of 60, 120 and 200 characters.
    const std::string longFolder = std::string(60, 'x') + "/" + std::string(120, 'y') + "/" + std::string(200, 'z');
    const struct {
        std::string scheme;  // relative to the test's folder
    } cases[] = {
        {"plain/scheme.sms"},
        {"Схемы измерений/Калибровка SOLT.sms"},
        {"emoji 😀 folder/😀.sms"},
        {longFolder + "/long.sms"},
        {"a & b <c> \"d\" 'e'/quoted.sms"},
        {"tab\there/newline\nthere/x.sms"},
        {"latin1 \xe9\xff/bytes.sms"},
        {"trailing space /dots..sms"},
        {"tilde~12345678/scheme~0badf00d.sms"},
    };
    std::map<std::string, std::string> expected;  // profile name -> folder shown
    for (const auto& c : cases) {
        const std::string scheme = WriteScheme(c.scheme);
        ASSERT_EQ(root->Open(scheme.c_str()), 0) << c.scheme;
        const std::string profile = root->DefaultProfileFileName();
        ASSERT_EQ(root->Start(true), 0) << c.scheme;
        ASSERT_EQ(root->Close(), 0) << c.scheme;
        ASSERT_TRUE(Exists(profile)) << profile;
        // Keyed by the profile's stem and mapped to the canonical folder of its scheme.
        expected[std::filesystem::path(profile).stem().string()] =
            std::filesystem::weakly_canonical(std::filesystem::path(scheme)).parent_path().string();
    }
    // A scheme of the schemes folder keeps its plain name.
    WriteText(GetSVDir(SVD_SCHEMES) + "/in schemes.sms", R"(<scheme version="1"/>)");
    ASSERT_EQ(root->Open("in schemes"), 0);
    ASSERT_EQ(root->Start(true), 0);
    ASSERT_EQ(root->Close(), 0);
    expected["in schemes"] = GetSVDir(SVD_SCHEMES);

    CPurgeProf purge(GetSVDir(SVD_PROFILES), GetSVDir(SVD_SCHEMES));
    purge.Fill();
    std::map<std::string, std::string> listed;
    const std::vector<std::string> items = purge.Items();
    // Found guards the loop for when purge found nothing. Each item is the text shown for the
    // profile selected at that index.
    for (int i = 0; purge.Found() && i < static_cast<int>(items.size()); ++i) {
        purge.Select(i);
        listed[purge.SelectedName()] = items[i];
    }
    ASSERT_EQ(listed.size(), expected.size());
    for (const auto& [name, folder] : expected) {
        ASSERT_EQ(listed.count(name), 1u) << name;
        // The shown scheme name is the part before the last tilde, except for in schemes, a scheme
        // of the schemes folder, which keeps its whole name.
        const std::string scheme = name.substr(0, name.rfind('~') == std::string::npos || name == "in schemes"
                                                      ? name.size()
                                                      : name.rfind('~'));
        // Each item shows the scheme name followed by its folder in parentheses.
        EXPECT_EQ(listed[name], scheme + " (" + folder + ")") << name;
    }
}
