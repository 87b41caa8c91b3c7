// The steps of the host's profile menu over a root scheme: the name as typed, the window kept and applied,
// and a profile refused or not written shown in a box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <SchemeTestSupport.h>

#include "Host.h"
#include "ModuleSchemeManager.h"
#include "Packets.h"
#include "RootSchemeFixture.h"
#include "SchemeFixture.h"
#include "SvFolders.h"
#include "XMLDocument.h"

using namespace ctltest;

namespace {

struct HostProfileMenu : RootFixture {
    void SetUp() override
    {
        RootFixture::SetUp();
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
    }
    void TearDown() override
    {
        platform::SetMessageBoxService(nullptr);
        RootFixture::TearDown();
    }
    std::vector<std::string> Recent()
    {
        std::vector<std::string> list;
        root->GetProfilesMRUList(&list);
        return list;
    }
    std::shared_ptr<testsupport::CRecordedBoxes> boxes;
};

// A root scheme over the test plug-ins whose nested module "sub" runs a.sms by its parameters; its "scheme"
// input is wired, so that a profile or a name can make it run another file.
struct HostSchemeSettings : SchemeFixture {
    void SetUp() override
    {
        SchemeFixture::SetUp();
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        folder = SchemesFolder() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        for (const char* inner : {"a", "b"})
            WriteText(folder + "/" + inner + ".sms",
                      std::string(R"(<scheme name="inner"><node name="p.in" class="TPluginSchemeInput"><output name="link">
                        <link node=")") + inner + R"(" linkpoint="in"/></output></node>
                        <node name=")" + inner + R"(" class="TTestPass"><output name="out"><link node="p.out" linkpoint="link"/></output></node>
                        <node name="p.out" class="TPluginSchemeOutput"/></scheme>)");
        root = new CRootSchemeManager(&factory, &env, &processor);
        scheme.reset(root);
        root->SetReadyFinalizeTimeout(5000);
        root->SetCloseTimeout(5000);
        root->SetStopTimeout(5000);
    }
    void TearDown() override
    {
        root->Stop();
        SchemeFixture::TearDown();
        platform::SetMessageBoxService(nullptr);
    }
    std::string Outer() const
    {
        return R"(<node name="feed" class="TTestSource"><output name="text"><link node="sub" linkpoint="scheme"/></output></node>
                  <node name="sub" class="TPluginScheme"><parameters filename=")" + folder + R"(/a.sms"/></node>)";
    }
    bool Runs(const char* inner)
    {
        IBasePluginInterface* sub = nullptr;
        IBasePluginInterface* m = nullptr;
        return scheme->GetPlugin(sub, "sub") == 0 &&
               dynamic_cast<CPluginSchemeManager*>(sub)->GetPlugin(m, (std::string("sub.") + inner).c_str()) == 0;
    }
    // The module takes b.sms through its "scheme" input, as a sender or a profile would make it.
    void RunB()
    {
        COutLinkPoint* out = nullptr;
        ASSERT_EQ(scheme->GetOutput(out, "feed", "text"), 0);
        ASSERT_EQ(out->Send(new CStringPacket(std::filesystem::relative(folder + "/b.sms", SchemesFolder()).string())), 0);
        ASSERT_TRUE(WaitUntil([&] { return Runs("b") && CSchemeLoadQueue::Instance().Waiting() == 0; }));
    }
    std::shared_ptr<testsupport::CRecordedBoxes> boxes;
    std::string folder;
    CRootSchemeManager* root = nullptr;
};

}  // namespace

TEST(HostProfileName, AProfileNameGetsSvpUnlessItEndsInSvp)
{
    const struct {
        const char* typed;
        const char* saved;
    } cases[] = {{"/p/myprof", "/p/myprof.svp"},
                 {"/p/myprof.svp", "/p/myprof.svp"},
                 {"/p/my.prof", "/p/my.prof.svp"},
                 {"/p/полоса 1.5 ГГц", "/p/полоса 1.5 ГГц.svp"},
                 {"/p/x.svp.old", "/p/x.svp.old.svp"},
                 {"/p.d/myprof", "/p.d/myprof.svp"},
                 {"/p/профиль", "/p/профиль.svp"}};
    for (const auto& c : cases) EXPECT_EQ(ProfileFileName(c.typed), c.saved) << c.typed;
}

TEST_F(HostProfileMenu, ASavedProfileKeepsTheWindowAndItselfAndOpeningItGivesThemBack)
{
    ASSERT_EQ(root->Open(WriteScheme().c_str()), 0);
    const std::string saved = dir + "/myprof.svp";
    ASSERT_EQ(SaveProfileFromMenu(*root, saved, 30, 40, 900, 700), 0);
    EXPECT_EQ(Recent(), std::vector<std::string>{saved});

    root->SetWindowPos(0, 0, -1, -1);
    root->SetProfilesMRUList({});
    ASSERT_EQ(OpenProfileFromMenu(*root, saved), 0);
    const int* w = root->GetWindowParams();
    EXPECT_EQ((std::vector<int>{w[4], w[5], w[6], w[7]}), (std::vector<int>{30, 40, 900, 700}));
    EXPECT_EQ(Recent(), std::vector<std::string>{saved});
    EXPECT_TRUE(boxes->Texts().empty());
}

TEST_F(HostProfileMenu, AProfileRefusedOrNotWrittenIsShownInABoxWithTheReason)
{
    ASSERT_EQ(root->Open(WriteScheme().c_str()), 0);
    std::filesystem::create_directories(dir + "/other");
    const std::string other = dir + "/other/scheme.svp";
    ASSERT_EQ(SaveProfileFromMenu(*root, other, 1, 2, 300, 200), 0);
    root.reset();
    root = Make(&processor);
    ASSERT_EQ(root->Open(WriteScheme("another.sms").c_str()), 0);
    root->SetProfilesMRUList({"kept"});

    const struct {
        std::string file;
        const char* reason;
    } refused[] = {{other, "принадлежит схеме"}, {dir + "/missing.svp", "не читается как профиль"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.file);
        const std::size_t before = boxes->Texts().size();
        EXPECT_NE(OpenProfileFromMenu(*root, c.file), 0);
        ASSERT_EQ(boxes->Texts().size(), before + 1);
        EXPECT_TRUE(boxes->Has("Профиль \"" + c.file + "\" не применён: ")) << boxes->Texts().back();
        EXPECT_NE(boxes->Texts().back().find(c.reason), std::string::npos) << boxes->Texts().back();
    }
    // A folder in the way of the file: not written, a box, and the recent list as it was.
    const std::string blocked = dir + "/blocked.svp";
    std::filesystem::create_directories(blocked);
    EXPECT_NE(SaveProfileFromMenu(*root, blocked, 0, 0, 10, 10), 0);
    EXPECT_TRUE(boxes->Has("Профиль \"" + blocked + "\" не сохранён: ")) << testing::PrintToString(boxes->Texts());
    EXPECT_EQ(Recent(), std::vector<std::string>{"kept"});
}

TEST_F(HostProfileMenu, AProfileThatTheSuffixNamesIsNotReplacedUnasked)
{
    const std::string kept = dir + "/myprof.svp";
    std::ofstream(kept) << "kept";
    // The box's default button keeps the profile there is.
    EXPECT_EQ(ProfileFileToSave(dir + "/myprof"), "");
    ASSERT_EQ(boxes->Texts().size(), 1u);
    EXPECT_TRUE(boxes->Has("Профиль \"" + kept + "\" уже есть. Заменить его?"));
    EXPECT_EQ(ReadBytes(kept), "kept");
    // Typed whole, the dialog has asked already; a new name is not asked about.
    EXPECT_EQ(ProfileFileToSave(kept), kept);
    EXPECT_EQ(ProfileFileToSave(dir + "/new"), dir + "/new.svp");
    EXPECT_EQ(boxes->Texts().size(), 1u);
}

// The user's profiles stay out of the default profiles' folder, where the controller overwrites and the purge
// program deletes; the dialogs start elsewhere.
TEST_F(HostProfileMenu, AProfileIsNotSavedAmongTheDefaultProfiles)
{
    const std::string defaults = GetSVDir(SVD_PROFILES);
    for (const std::string& typed : {defaults + "/mine", defaults + "/./sub/../mine.svp"}) {
        EXPECT_EQ(ProfileFileToSave(typed), "") << typed;
        EXPECT_TRUE(boxes->Has("В папке " + defaults + " хранятся профили по умолчанию")) << typed;
    }
    EXPECT_NE(UserProfileFolder(), defaults);
    EXPECT_EQ(ProfileFileToSave(UserProfileFolder() + "/mine"), UserProfileFolder() + "/mine.svp");
}

// «Настройки схемы» while the nested module runs another file than its own, and its own file has gone missing
// or broken since the start: the module keeps the scheme it runs, and the menu says so in a box with the
// reason instead of reporting the modules reset.
TEST_F(HostSchemeSettings, SchemeSettingsThatANestedModuleCannotTakeAreShownInABox)
{
    ASSERT_EQ(OpenNodes(Outer()), 0);
    ASSERT_EQ(root->Start(false), 0);
    const std::string a = folder + "/a.sms";
    const std::string good = RootFixture::ReadBytes(a);
    const struct {
        const char* what;
        std::function<void()> damage;
        const char* reason;
    } cases[] = {
        {"intact", [] {}, ""},
        {"deleted", [&] { std::filesystem::remove(a); }, "невозможно открыть документ"},
        {"cut short", [&] { WriteText(a, "<scheme><node name="); }, "невозможно открыть документ"},
        {"an unknown class", [&] { WriteText(a, R"(<scheme><node name="x" class="TNoSuchClass"/></scheme>)"); }, "не построена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(a, good);
        RunB();
        c.damage();
        const std::size_t before = boxes->Texts().size();
        const int r = RestoreProfileFromMenu(*root);
        if (!*c.reason) {
            EXPECT_EQ(r, 0) << root->LastProfileError();
            EXPECT_EQ(boxes->Texts().size(), before) << testing::PrintToString(boxes->Texts());
            EXPECT_TRUE(Runs("a"));
            continue;
        }
        EXPECT_NE(r, 0);
        EXPECT_TRUE(Runs("b"));
        ASSERT_EQ(boxes->Texts().size(), before + 1) << testing::PrintToString(boxes->Texts());
        const std::string box = boxes->Texts().back();
        EXPECT_TRUE(boxes->Has("Настройки схемы применены не полностью: ")) << box;
        EXPECT_NE(box.find("Вложенная схема модуля \"sub\" не загружена"), std::string::npos) << box;
        EXPECT_NE(box.find(c.reason), std::string::npos) << box;
        EXPECT_EQ(root->LastProfileError().empty(), false);
    }
}

// A damaged or hostile profile that holds the state of the nested module thousands of times, naming its two
// schemes in turn: the module takes the last state, as applying each in turn would leave it, and loads a scheme
// once instead of once for each state (each load builds the whole nested scheme; the open held the window for
// minutes).
TEST_F(HostSchemeSettings, AProfileNamingTheNestedModuleManyTimesLoadsItsSchemeOnce)
{
    ASSERT_EQ(OpenNodes(Outer()), 0);
    ASSERT_EQ(root->Start(false), 0);
    const std::string saved = folder + "/p.svp";
    ASSERT_EQ(root->SaveProfile(saved.c_str(), nullptr), 0);
    SVCore::CXMLDocument doc;
    doc.SetSignature(std::string("SVP\x01", 4));
    doc.SetCompression(true);
    ASSERT_TRUE(doc.Open(saved)) << doc.LastError();
    pugi::xml_node profile = doc.Doc().document_element();
    constexpr int kStates = 2001;  // the last names b.sms
    for (int i = 0; i < kStates; ++i) {
        pugi::xml_node node = profile.append_child("node");
        node.append_attribute("name") = "sub";
        node.append_child("parameters").append_attribute("filename") = (folder + (i % 2 ? "/a.sms" : "/b.sms")).c_str();
    }
    ASSERT_TRUE(doc.Save(saved));

    log.Clear();
    EXPECT_EQ(OpenProfileFromMenu(*root, saved), 0) << root->LastProfileError();
    EXPECT_TRUE(Runs("b"));
    EXPECT_EQ(log.Count("[t] sub.a created") + log.Count("[t] sub.b created"), 1) << log.Count("[t] sub.a created");
    EXPECT_TRUE(boxes->Texts().empty()) << testing::PrintToString(boxes->Texts());
}
