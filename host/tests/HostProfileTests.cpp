// The steps of the host's profile menu over a root scheme: the name as typed, the window kept and applied,
// and a profile refused or not written shown in a box.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <SchemeTestSupport.h>

#include "Host.h"
#include "RootSchemeFixture.h"
#include "SvFolders.h"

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
