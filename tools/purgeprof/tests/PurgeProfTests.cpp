#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QPushButton>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "GuiMessageBox.h"
#include "MessageBox.h"
#include "PurgeProf.h"
#include "PurgeProfForm.h"
#include "TextHelpers.h"
#include "UiScript.h"
#include "XMLDocument.h"


namespace fs = std::filesystem;
#include "QtTestApp.h"

namespace {

class CBoxes : public platform::IMessageBoxService {
public:
    std::vector<std::string> texts;
    std::deque<int> answers;
    int Show(const std::string& text, const std::string&, unsigned flags) override
    {
        texts.push_back(text);
        if (answers.empty())
            return platform::DefaultMessageBoxAnswer(flags);
        int a = answers.front();
        answers.pop_front();
        return a;
    }
    void ShowAsync(const std::string& text, const std::string&, unsigned) override { texts.push_back(text); }
};

class CTarget : public IPurgeProfHost {
public:
    std::string path;
    std::string proposed, folder;  // what the program proposed
    std::string AskCopyTarget(const std::string& name, const std::string& in) override
    {
        proposed = name;
        folder = in;
        return path;
    }
};

void Write(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary) << text;
}

// A profile as the scheme controller writes it (scheme: the scheme's file name without its extension);
// schemePath "" leaves out the scheme's path, as profiles of older versions do.
void WriteProfile(const fs::path& p, const std::string& scheme, const std::string& schemePath)
{
    SVCore::CXMLDocument doc;
    doc.SetSignature(std::string("SVP\x01", 4));
    doc.SetCompression(true);
    pugi::xml_node root = doc.New("profile");
    root.append_attribute("scheme") = scheme.c_str();
    if (!schemePath.empty())
        root.append_attribute("scheme_path") = schemePath.c_str();
    ASSERT_TRUE(doc.Save(p.string())) << doc.LastError();
}

std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PurgeProfTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageBoxService(boxes);
        const char* root = std::getenv("SARVENA_ROOT");
        dir = fs::path(root) / "purgeprof" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        profiles = dir / "profiles";
        fs::create_directories(profiles);
    }
    void TearDown() override { platform::SetMessageBoxService(nullptr); }
    std::shared_ptr<CBoxes> boxes = std::make_shared<CBoxes>();
    fs::path dir, profiles;
};

TEST_F(PurgeProfTest, ListsProfilesSortedAndNothingElse)
{
    WriteProfile(profiles / "b.svp", "b", "");
    WriteProfile(profiles / "-a.svp", "-a", "");
    WriteProfile(profiles / "Профиль длинный ~0123abcd.svp", "Профиль длинный ", "");
    Write(profiles / "a.svp.bak", "old");
    Write(profiles / "notes.txt", "x");
    fs::create_directory(profiles / "folder.svp");
    CPurgeProf p(profiles.string(), "/schemes");
    p.Fill();
    EXPECT_EQ(p.Items(), (std::vector<std::string>{"-a (/schemes)", "b (/schemes)",
                                                   "Профиль длинный ~0123abcd"}));
    EXPECT_EQ(p.Selected(), 0);
    EXPECT_EQ(p.SelectedPath(), (profiles / "-a.svp").string());
    p.Select(2);
    EXPECT_EQ(p.SelectedPath(), (profiles / "Профиль длинный ~0123abcd.svp").string());
}

TEST_F(PurgeProfTest, EmptyOrMissingFolderShowsNothingFound)
{
    for (const fs::path& folder : {profiles, dir / "missing"}) {
        CPurgeProf p(folder.string());
        p.Fill();
        EXPECT_FALSE(p.Found());
        EXPECT_EQ(p.Items(), std::vector<std::string>{"Не обнаружено"});
        EXPECT_EQ(p.Selected(), -1);
        EXPECT_FALSE(p.Delete());
        CTarget t;
        t.path = (dir / "x.svp").string();
        EXPECT_FALSE(p.Copy(t));
    }
}

// A profile folder that is there but cannot be read is said to be so, with the reason, rather than shown as
// holding nothing: a file in its place, or (for a user the permissions bind) a folder without read permission.
TEST_F(PurgeProfTest, AFolderThatCannotBeReadIsSaidToBeSo)
{
    TestApp();
    const fs::path file = dir / "not_a_folder";
    Write(file, "");
    WriteProfile(profiles / "A.svp", "A", "");
    std::vector<fs::path> cases{file};
    if (::geteuid() != 0) cases.push_back(profiles);
    for (const fs::path& folder : cases) {
        SCOPED_TRACE(folder.string());
        if (folder == profiles) fs::permissions(profiles, fs::perms::none);
        boxes->texts.clear();
        PurgeProfForm form(folder.string());
        fs::permissions(profiles, fs::perms::owner_all);
        ASSERT_EQ(boxes->texts.size(), 1u);
        EXPECT_NE(boxes->texts[0].find("Не удалось прочитать папку профилей " + folder.string()), std::string::npos)
            << boxes->texts[0];
        EXPECT_NE(boxes->texts[0].find(SystemReasonText(folder == profiles ? EACCES : ENOTDIR)), std::string::npos)
            << boxes->texts[0];
        EXPECT_EQ(form.ComboBox1()->itemText(0), "Не обнаружено");
        EXPECT_FALSE(form.ButtonDelete()->isEnabled());
    }
    // A folder that is not there holds nothing to say.
    boxes->texts.clear();
    PurgeProfForm none((dir / "missing").string());
    EXPECT_TRUE(boxes->texts.empty());
}

TEST_F(PurgeProfTest, DeleteAsksFirst)
{
    WriteProfile(profiles / "only.svp", "only", "");
    CPurgeProf p(profiles.string());
    p.Fill();
    boxes->answers = {platform::IDNO};
    EXPECT_FALSE(p.Delete());
    EXPECT_TRUE(fs::exists(profiles / "only.svp"));
    EXPECT_EQ(p.SelectedName(), "only");
    boxes->answers = {platform::IDYES};
    EXPECT_TRUE(p.Delete());
    EXPECT_FALSE(fs::exists(profiles / "only.svp"));
    EXPECT_FALSE(p.Found());
}

TEST_F(PurgeProfTest, FailedDeleteIsReported)
{
    WriteProfile(profiles / "gone.svp", "gone", "");
    CPurgeProf p(profiles.string());
    p.Fill();
    fs::remove(profiles / "gone.svp");  // removed behind the program's back
    boxes->answers = {platform::IDYES};
    EXPECT_FALSE(p.Delete());
    ASSERT_EQ(boxes->texts.size(), 2u);
    EXPECT_NE(boxes->texts[1].find("Не удалось удалить профиль"), std::string::npos);
}

// The reason after the path in a box is the system's own in Russian, not a line of the file functions.
void ExpectRussianReason(const std::string& box, const std::string& path, int err)
{
    const std::size_t at = box.find(path);
    ASSERT_NE(at, std::string::npos) << box;
    const std::string reason = box.substr(at + path.size());
    EXPECT_NE(reason.find(SystemReasonText(err)), std::string::npos) << box;
    EXPECT_TRUE(std::none_of(reason.begin(), reason.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        << box;
}

// A profile removed behind the program's back is not copied, and the box says why in Russian.
TEST_F(PurgeProfTest, AFailedCopySaysWhyInRussian)
{
    WriteProfile(profiles / "scheme.svp", "scheme", "");
    CPurgeProf p(profiles.string());
    p.Fill();
    fs::remove(profiles / "scheme.svp");
    CTarget t;
    t.path = (dir / "copy.svp").string();
    EXPECT_FALSE(p.Copy(t));
    ASSERT_FALSE(boxes->texts.empty());
    EXPECT_NE(boxes->texts.back().find("Не удалось прочитать профиль"), std::string::npos) << boxes->texts.back();
    ExpectRussianReason(boxes->texts.back(), (profiles / "scheme.svp").string(), ENOENT);
    EXPECT_FALSE(fs::exists(dir / "copy.svp"));
}

TEST_F(PurgeProfTest, CopyCases)
{
    WriteProfile(profiles / "scheme.svp", "scheme", "");
    CPurgeProf p(profiles.string());
    p.Fill();
    CTarget t;
    // A new name, with the extension added.
    t.path = (dir / "copy").string();
    const std::string bytes = Read(profiles / "scheme.svp");
    ASSERT_TRUE(p.Copy(t));
    EXPECT_EQ(Read(dir / "copy.svp"), bytes);
    // An existing file is replaced only after Yes.
    Write(dir / "old.svp", "old");
    t.path = (dir / "old.svp").string();
    boxes->answers = {platform::IDNO};
    EXPECT_FALSE(p.Copy(t));
    EXPECT_EQ(Read(dir / "old.svp"), "old");
    boxes->answers = {platform::IDYES};
    EXPECT_TRUE(p.Copy(t));
    EXPECT_EQ(Read(dir / "old.svp"), bytes);
    // The profile as its own copy stays intact, without a question.
    boxes->texts.clear();
    t.path = (profiles / "scheme.svp").string();
    EXPECT_FALSE(p.Copy(t));
    EXPECT_TRUE(boxes->texts.empty());
    EXPECT_EQ(Read(profiles / "scheme.svp"), bytes);
    // A read-only target is refused; a missing folder is reported with its reason.
    Write(dir / "ro.svp", "keep");
    ::chmod((dir / "ro.svp").c_str(), 0444);
    t.path = (dir / "ro.svp").string();
    EXPECT_FALSE(p.Copy(t));
    EXPECT_EQ(Read(dir / "ro.svp"), "keep");
    EXPECT_NE(boxes->texts.back().find("только для чтения"), std::string::npos);
    t.path = (dir / "no" / "such" / "x.svp").string();
    EXPECT_FALSE(p.Copy(t));
    EXPECT_NE(boxes->texts.back().find("Не удалось скопировать профиль"), std::string::npos);
    ExpectRussianReason(boxes->texts.back(), t.path, ENOENT);
    // Cancelled dialog: nothing.
    t.path.clear();
    EXPECT_FALSE(p.Copy(t));
}

// A copy is the user's own profile: it is proposed in the user's folder and never made among the default
// profiles, where it would pass for the default profile of a scheme of its name, be applied to that scheme and
// be overwritten when the scheme stops.
TEST_F(PurgeProfTest, ACopyIsNeverMadeAmongTheDefaultProfiles)
{
    WriteProfile(profiles / "ecal~8eb8f39d.svp", "ecal", "/home/u/ecal.sms");
    const fs::path mine = dir / "mine";
    CPurgeProf p(profiles.string(), "/opt/schemes", mine.string());
    p.Fill();
    CTarget t;
    for (const fs::path& target : {profiles / "ecal", profiles / "copy.svp", profiles / "." / "ecal.svp"}) {
        boxes->texts.clear();
        t.path = target.string();
        EXPECT_FALSE(p.Copy(t)) << target;
        EXPECT_EQ(t.proposed, "ecal");
        EXPECT_EQ(t.folder, mine.string());
        ASSERT_EQ(boxes->texts.size(), 1u) << target;
        EXPECT_NE(boxes->texts[0].find("хранятся профили по умолчанию"), std::string::npos) << boxes->texts[0];
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(profiles), fs::directory_iterator()), 1);
    fs::create_directories(mine);
    t.path = (mine / "ecal").string();
    EXPECT_TRUE(p.Copy(t));
    EXPECT_EQ(Read(mine / "ecal.svp"), Read(profiles / "ecal~8eb8f39d.svp"));
}

TEST_F(PurgeProfTest, FormFollowsTheList)
{
    TestApp();
    WriteProfile(profiles / "A.svp", "A", "");
    WriteProfile(profiles / "B.svp", "B", "");
    PurgeProfForm form(profiles.string());
    if (const char* folder = std::getenv("ETALONIX_SCREENSHOTS")) {
        form.show();
        QApplication::processEvents();
        form.grab().save(QString("%1/purgeprof.png").arg(folder));
    }
    ASSERT_EQ(form.ComboBox1()->count(), 2);
    EXPECT_EQ(form.ComboBox1()->itemText(1), "B");
    EXPECT_TRUE(form.ButtonDelete()->isEnabled());
    form.ComboBox1()->setCurrentIndex(1);
    EXPECT_EQ(form.Logic().SelectedPath(), (profiles / "B.svp").string());
    boxes->answers = {platform::IDYES, platform::IDYES};
    form.ButtonDelete()->click();
    ASSERT_EQ(form.ComboBox1()->count(), 1);
    EXPECT_EQ(form.ComboBox1()->itemText(0), "A");
    form.ButtonDelete()->click();
    EXPECT_EQ(form.ComboBox1()->itemText(0), "Не обнаружено");
    EXPECT_FALSE(form.ComboBox1()->isEnabled());
    EXPECT_FALSE(form.ButtonDelete()->isEnabled());
    EXPECT_FALSE(form.ButtonSave()->isEnabled());
}

// By keyboard alone: Tab walks the list and the buttons in the order shown, and Enter presses the button that
// has the focus, as Space does.
TEST_F(PurgeProfTest, KeyboardAloneWorksTheWindow)
{
    TestApp();
    WriteProfile(profiles / "A.svp", "A", "");
    WriteProfile(profiles / "B.svp", "B", "");
    PurgeProfForm form(profiles.string());
    EXPECT_EQ(form.ComboBox1()->nextInFocusChain(), form.ButtonDelete());
    EXPECT_EQ(form.ButtonDelete()->nextInFocusChain(), form.ButtonSave());
    EXPECT_EQ(form.ButtonSave()->nextInFocusChain(), form.ButtonExit());
    form.show();
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        boxes->texts.clear();
        boxes->answers = {platform::IDNO};
        form.ButtonDelete()->setFocus();
        QTest::keyClick(form.ButtonDelete(), key);
        ASSERT_EQ(boxes->texts.size(), 1u);
        EXPECT_NE(boxes->texts[0].find("удалить выбранный профиль"), std::string::npos);
    }
    EXPECT_EQ(form.ComboBox1()->count(), 2);
    form.ButtonExit()->setFocus();
    QTest::keyClick(form.ButtonExit(), Qt::Key_Return);
    EXPECT_FALSE(form.isVisible());
}

TEST_F(PurgeProfTest, ProfilesShowTheirSchemeAndFolderAndTheQuestionNamesThem)
{
    WriteProfile(profiles / "ecal_vx7~c7ff38fc.svp", "ecal_vx7", "/home/u/Схемы/ecal_vx7.sms");
    WriteProfile(profiles / "gating.svp", "gating", "");
    WriteProfile(profiles / "old~0badf00d.svp", "old", "");
    CPurgeProf p(profiles.string(), "/opt/schemes");
    p.Fill();
    EXPECT_EQ(p.Items(), (std::vector<std::string>{"ecal_vx7 (/home/u/Схемы)", "gating (/opt/schemes)",
                                                   "old~0badf00d"}));
    EXPECT_EQ(p.SelectedScheme(), "ecal_vx7");
    boxes->answers = {platform::IDNO};
    EXPECT_FALSE(p.Delete());
    ASSERT_EQ(boxes->texts.size(), 1u);
    const std::string& question = boxes->texts[0];
    for (const char* part : {"Вы действительно хотите удалить выбранный профиль?", "ecal_vx7", "/home/u/Схемы",
                             "ecal_vx7~c7ff38fc.svp"})
        EXPECT_NE(question.find(part), std::string::npos) << part;
}

// A default profile names its scheme's folder, and the list shows it: a folder of 100,000 characters (a damaged
// or hostile profile whose name carries the folder's mark) made the open list 1.2 million pixels wide. The list
// shows the item's beginning.
TEST_F(PurgeProfTest, AFolderOfAHundredThousandCharactersKeepsTheOpenListNarrow)
{
    TestApp();
    std::string folder = "/";
    for (int i = 0; i < 100000; ++i) folder += "Ж";
    std::uint32_t mark = 2166136261u;  // the folder's mark in the name: FNV-1a of its path
    for (unsigned char c : folder) mark = (mark ^ c) * 16777619u;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(mark));
    WriteProfile(profiles / ("x~" + std::string(hex) + ".svp"), "x", folder + "/x.sms");
    PurgeProfForm form(profiles.string());
    ASSERT_EQ(form.ComboBox1()->count(), 1);
    EXPECT_TRUE(form.ComboBox1()->itemText(0).startsWith(QString::fromUtf8("x (/ЖЖЖ")));
    EXPECT_LE(form.ComboBox1()->itemText(0).size(), 4001);
    form.show();
    form.ComboBox1()->showPopup();
    QApplication::processEvents();
    EXPECT_LT(form.width(), 100000);
    EXPECT_LT(form.ComboBox1()->view()->window()->width(), 100000);
}

// Every item names one profile: profiles of one scheme whose folder is unknown, or of one scheme and folder
// (one from before the schemes folder was chosen, with its folder's mark), show their own names.
TEST_F(PurgeProfTest, ItemsTellEveryProfileApart)
{
    WriteProfile(profiles / "old1~11111111.svp", "old1", "");
    WriteProfile(profiles / "old1~22222222.svp", "old1", "");
    WriteProfile(profiles / "gating.svp", "gating", "/opt/schemes/gating.sms");
    WriteProfile(profiles / "gating~3f191e24.svp", "gating", "/opt/schemes/gating.sms");
    WriteProfile(profiles / "ecal~8eb8f39d.svp", "ecal", "/home/u/ecal.sms");
    CPurgeProf p(profiles.string(), "/opt/schemes");
    p.Fill();
    EXPECT_EQ(p.Items(), (std::vector<std::string>{"ecal (/home/u)", "gating", "gating~3f191e24", "old1~11111111",
                                                   "old1~22222222"}));
}

// Only files that are default profiles are listed: profile documents whose name is the one the scheme
// controller gives the scheme they name. The user's own profiles, other programs' files and profiles under
// other names stay out, so the program can never delete them.
TEST_F(PurgeProfTest, OnlyDefaultProfilesAreListed)
{
    const struct {
        const char* file;
        const char* scheme;  // nullptr: the file is written as given in text
        const char* schemePath;
        const char* text;
        bool listed;
    } cases[] = {
        {"sweep_vx7.svp", "sweep_vx7", "/opt/schemes/sweep_vx7.sms", nullptr, true},
        {"my settings.svp", "sweep_vx7", "/opt/schemes/sweep_vx7.sms", nullptr, false},  // saved by the user
        {"ecal~8eb8f39d.svp", "ecal", "/home/u/ecal.sms", nullptr, true},
        {"ecal~00000000.svp", "ecal", "/home/u/ecal.sms", nullptr, false},  // another folder's mark
        {"ecal.svp", "ecal", "/home/u/ecal.sms", nullptr, false},  // not a scheme of the schemes folder
        {"old~0badf00d.svp", "old", "", nullptr, true},  // an older profile: no scheme path to check the mark
        {"old~0BADF00D.svp", "old", "", nullptr, false},
        {"old~0badf00.svp", "old", "", nullptr, false},
        {"old~0badf00dd.svp", "old", "", nullptr, false},
        {"notes.svp", nullptr, nullptr, "Заметки другой программы\n", false},
        {"plain.svp", nullptr, nullptr, "<profile scheme=\"plain\"/>", false},  // no signature
        {"scheme.svp", nullptr, nullptr, "SVP\x01<scheme name=\"scheme\"/>", false},
        {"nameless.svp", "", "", nullptr, false},
    };
    for (const auto& c : cases) {
        if (c.scheme)
            WriteProfile(profiles / c.file, c.scheme, c.schemePath);
        else
            Write(profiles / c.file, c.text);
    }
    CPurgeProf p(profiles.string(), "/opt/schemes");
    p.Fill();
    std::vector<std::string> listed;
    for (const auto& c : cases)
        if (c.listed)
            listed.push_back(fs::path(c.file).stem().string());
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> names;
    for (int i = 0; p.Found() && i < static_cast<int>(p.Items().size()); ++i) {
        p.Select(i);
        names.push_back(p.SelectedName());
    }
    EXPECT_EQ(names, listed);

    // A listed file that became something else before the deletion is not deleted.
    p.Select(static_cast<int>(std::find(names.begin(), names.end(), "sweep_vx7") - names.begin()));
    ASSERT_EQ(p.SelectedName(), "sweep_vx7");
    Write(profiles / "sweep_vx7.svp", "Чужой файл");
    boxes->answers = {platform::IDYES};
    EXPECT_FALSE(p.Delete());
    EXPECT_EQ(Read(profiles / "sweep_vx7.svp"), "Чужой файл");
    ASSERT_EQ(boxes->texts.size(), 2u);
    EXPECT_NE(boxes->texts[1].find("не является профилем по умолчанию"), std::string::npos) << boxes->texts[1];
}

// A listed profile that became something else than a file before the deletion (an empty folder of its name,
// a link to nothing) is not deleted either.
TEST_F(PurgeProfTest, AProfileThatBecameAFolderOrALinkIsNotDeleted)
{
    const std::function<void(const fs::path&)> becomes[] = {
        [](const fs::path& p) { fs::create_directory(p); },
        [&](const fs::path& p) { fs::create_symlink(dir / "nothing", p); },
    };
    for (const auto& become : becomes) {
        const fs::path file = profiles / "gating.svp";
        WriteProfile(file, "gating", "");
        CPurgeProf p(profiles.string(), "/opt/schemes");
        p.Fill();
        ASSERT_EQ(p.SelectedName(), "gating");
        fs::remove(file);
        become(file);
        boxes->texts.clear();
        boxes->answers = {platform::IDYES};
        EXPECT_FALSE(p.Delete());
        std::error_code ec;
        EXPECT_TRUE(fs::exists(fs::symlink_status(file, ec))) << "removed";
        ASSERT_EQ(boxes->texts.size(), 2u);
        EXPECT_NE(boxes->texts[1].find("не является профилем по умолчанию"), std::string::npos) << boxes->texts[1];
        fs::remove(file);
    }
}

// The program as a user runs it: its window in its own event loop, real message boxes and the file dialog
// answered with mouse and key events. The program must live through every question and end when closed.
TEST_F(PurgeProfTest, SessionAnswersBothWaysAndEndsWhenClosed)
{
    TestApp();
    platform::SetMessageBoxService(platform::MakeGuiMessageBoxService());
    WriteProfile(profiles / "first.svp", "first", "");
    WriteProfile(profiles / "second.svp", "second", "");
    Write(dir / "copy.svp", "old copy");
    const std::string secondBytes = Read(profiles / "second.svp");
    PurgeProfForm form(profiles.string(), "/schemes");
    form.show();
    using namespace testsupport;
    CUiScript script;
    auto idle = [&] { return !QApplication::activeModalWidget() && form.isVisible(); };
    std::string question;
    script.Add("delete, answered No", idle, [&] { QTest::mouseClick(form.ButtonDelete(), Qt::LeftButton); });
    script.Add("question", [] { return ActiveBox() != nullptr; }, [&] {
        question = ActiveBox()->text().toStdString();
        Answer(QMessageBox::No);
    });
    script.Add("second profile", idle, [&] {
        EXPECT_TRUE(fs::exists(profiles / "first.svp"));
        form.ComboBox1()->setFocus();
        QTest::keyClick(form.ComboBox1(), Qt::Key_Down);
        QTest::mouseClick(form.ButtonSave(), Qt::LeftButton);
    });
    script.Add("save as", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
               [&] { TypeFileName(QString::fromStdString((dir / "copy.svp").string())); });
    script.Add("overwrite, answered No", [] { return ActiveBox() != nullptr; }, [] { Answer(QMessageBox::No); });
    script.Add("save as again", idle, [&] {
        EXPECT_EQ(Read(dir / "copy.svp"), "old copy");
        QTest::mouseClick(form.ButtonSave(), Qt::LeftButton);
    });
    script.Add("file name", [] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()); },
               [&] { TypeFileName(QString::fromStdString((dir / "copy.svp").string())); });
    script.Add("overwrite, answered Yes", [] { return ActiveBox() != nullptr; },
               [] { Answer(QMessageBox::Yes); });
    script.Add("delete, answered Yes", idle, [&] { QTest::mouseClick(form.ButtonDelete(), Qt::LeftButton); });
    script.Add("question again", [] { return ActiveBox() != nullptr; }, [] { Answer(QMessageBox::Yes); });
    script.Add("exit", idle, [&] { QTest::mouseClick(form.ButtonExit(), Qt::LeftButton); });
    script.Start();
    const int code = QApplication::exec();
    platform::SetMessageBoxService(boxes);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(script.Finished()) << "ended while waiting for: " << script.Waiting();
    EXPECT_FALSE(form.isVisible());
    EXPECT_NE(question.find("first"), std::string::npos) << question;
    EXPECT_EQ(Read(dir / "copy.svp"), secondBytes);
    EXPECT_TRUE(fs::exists(profiles / "first.svp"));
    EXPECT_FALSE(fs::exists(profiles / "second.svp"));
    // Started again, the program lists what is left.
    PurgeProfForm again(profiles.string(), "/schemes");
    ASSERT_EQ(again.ComboBox1()->count(), 1);
    EXPECT_EQ(again.ComboBox1()->itemText(0), "first (/schemes)");
}

}  // namespace
