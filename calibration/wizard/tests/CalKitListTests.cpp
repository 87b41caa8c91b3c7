// The calibration-kit list without widgets: scan, summaries, adding, replacing, removing and editing kits in a
// real folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <FileUtil.h>
#include <Log.h>
#include <MessageBox.h>

#include "CalKitList.h"
#include "TestBoxes.h"

namespace fs = std::filesystem;

namespace {

// Builds the text of a kit file. The first connector is "3,5/SMA" and every later one "N", with
// gender i % 2. A single standard on connector 0 is written only when there is at least one
// connector. Each family becomes one calibration whose label and family are both that name. Values
// go in unescaped, so callers pass entities such as &quot; themselves. Example: connectors = 2
// gives 3,5/SMA with gender 0 and N with gender 1, which is what the scan test reads back from
// c.Okf.
std::string KitXml(const std::string& label, const std::string& sn, const std::string& description,
                   const std::vector<std::string>& families, int connectors = 1)
{
    std::ostringstream x;
    x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<calkit version=\"1\" label=\"" << label
      << "\" description=\"" << description << "\" sn=\"" << sn << "\" z0=\"50\">\n <connectors>\n";
    for (int i = 0; i < connectors; ++i)
        x << "  <connector type=\"" << (i ? "N" : "3,5/SMA") << "\" media=\"coaxial\" gender=\"" << i % 2
          << "\" width=\"0\" height=\"0\" radius=\"0\" reserved=\"00000000\" />\n";
    x << " </connectors>\n <standards>\n";
    // With connectors = 0 the standards section stays empty, giving the connector-less kit that
    // the scan and AddKit tests expect to be refused.
    if (connectors > 0)
        x << "  <standard label=\"L\" sn=\"\" type=\"3\" c0=\"0\" c1=\"0\" c2=\"0\" c3=\"0\" fmin=\"0\" "
             "fmax=\"2e10\" delay=\"0\" loss=\"0\" z0=\"50\" reflection=\"0\" switch_time=\"0\" connector1=\"0\" "
             "connector2=\"-1\" ecal_code=\"-1\" ecal_port=\"-1\" reserved=\"00000000\" />\n";
    x << " </standards>\n <calibrations>\n";
    // Duplicates are written as given, so {"SOLT", "SOLT"} tests that the summary lists a family
    // once.
    for (const auto& f : families)
        x << "  <calibration label=\"" << f << "\" family=\"" << f << "\">\n   <class type=\"reflection\" "
          << "standards=\"0\" />\n  </calibration>\n";
    x << " </calibrations>\n</calkit>\n";
    return x.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    // Binary mode writes the bytes unchanged, so ReadText comparisons are exact. The temporary
    // stream is closed at the end of this statement, so the file is complete before the caller
    // goes on. A failure to open is silent.
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // Reads the whole file; a missing or unreadable file gives an empty string.
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class KitListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Each test gets its own folder, named after the test. It is removed first, so files left
        // by an earlier run cannot change what a scan finds.
        m_root = std::string(SARVENA_TEST_ROOT) + "/kitlist/" + info->name();
        fs::remove_all(m_root);
        m_kits = m_root + "/kits";
        // The space in this folder's name means every AddKit from Src passes a path containing a
        // space.
        m_src = m_root + "/source files";
        fs::create_directories(m_kits);
        fs::create_directories(m_src);
        m_boxes = std::make_shared<CBoxes>();
        // Routes message boxes to the recorder, whose shown list and answers queue the tests read
        // and fill; TearDown detaches it again.
        platform::SetMessageBoxService(m_boxes);
    }
    void TearDown() override { platform::SetMessageBoxService(nullptr); }

    std::string Src(const std::string& name, const std::string& xml)
    {
        const std::string p = m_src + "/" + name;
        WriteText(p, xml);
        return p;
    }
    std::string Kit(const std::string& name) const { return m_kits + "/" + name; }
    // A list with n kits "K0".."K(n-1)" shown in the dialog.
    void Fill(CalKitList& list, int n)
    {
        for (int i = 0; i < n; ++i)
            WriteText(Kit("k" + std::to_string(i) + ".okf"), KitXml("K" + std::to_string(i), "1", "", {"SOLT"}));
        list.PrepareShow();
    }
    std::vector<std::string> RowLabels(const CalKitList& list) const
    {
        std::vector<std::string> labels;
        for (unsigned r = 0; r < list.GetRowCount(); ++r) {
            SKitRow t;
            // "?" marks a row whose texts cannot be read, so that failure shows up in the compared
            // vector instead of dropping the row.
            labels.push_back(list.GetRowTexts(r, t) ? t.label : "?");
        }
        return labels;
    }

    std::string m_root, m_kits, m_src;
    std::shared_ptr<CBoxes> m_boxes;
};

// Large junk named as kits (sparse files of 63 MB) costs the scan a look at each head and one log line each.
TEST_F(KitListTest, JunkInTheKitFolderIsSkippedWithOneLineEach)
{
    WriteText(Kit("good.okf"), KitXml("G", "1", "", {"SOLT"}));
    for (int i = 0; i < 3; ++i) {
        WriteText(Kit("junk" + std::to_string(i) + ".okf"), "");
        // 63u << 20 is 66,060,288 bytes. Resizing an empty file makes it sparse, so the test costs
        // no disk space but still looks huge to the scan.
        fs::resize_file(Kit("junk" + std::to_string(i) + ".okf"), 63u << 20);
    }
    std::vector<std::string> log;
    const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    // Reads the process's total bytes read (rchar) from /proc/self/io. Without that file the
    // stream fails, the value stays -1 and the byte check below is skipped.
    auto bytesRead = [] {
        std::ifstream io("/proc/self/io");
        long long value = -1;
        // Each key that is not "rchar:" has its value read past; the loop stops on "rchar:", and
        // the next read takes its value.
        for (std::string key; io >> key && key != "rchar:";) io >> value;
        io >> value;
        return value;
    };
    const long long before = bytesRead();
    CalKitList list(m_kits);
    list.UpdateKitList();
    const long long read = bytesRead() - before;
    UnsubscribeLog(id);
    ASSERT_EQ(list.GetKitCount(), 1);
    EXPECT_EQ(list.KitAt(0)->label, "G");
    if (before >= 0) {
        // 4 MiB is far below a single 63 MiB junk file, so the scan must have looked only at the
        // start of each file.
        EXPECT_LT(read, 4 << 20);
    }
    // Exactly one log line per junk file, in the order junk0, junk1, junk2, each naming its file.
    ASSERT_EQ(log.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NE(log[i].find("junk" + std::to_string(i) + ".okf"), std::string::npos) << log[i];
}

TEST_F(KitListTest, ScanListsValidKitFilesSortedWithAnyCaseExtension)
{
    CalKitList list(m_kits);
    list.UpdateKitList();
    EXPECT_EQ(list.GetKitCount(), 0);

    WriteText(Kit("b.okf"), KitXml("B", "2", "", {"SOLT"}));
    WriteText(Kit("A.OKF"), KitXml("A", "1", "d", {}));
    // Besides its own families, this kit checks that the extension is matched in any case and that
    // a repeated SOLT is listed once, in first-seen order.
    WriteText(Kit("c.Okf"), KitXml("C", "3", "", {"SOLT", "Response", "SOLT", "TRL"}, 2));
    WriteText(Kit("d.txt"), KitXml("D", "4", "", {"SOLT"}));
    WriteText(Kit("noconn.okf"), KitXml("E", "5", "", {"SOLT"}, 0));
    WriteText(Kit("garbage.okf"), "not a kit");
    WriteText(Kit("empty.okf"), "");
    fs::create_directories(Kit("folder.okf"));
    list.UpdateKitList();

    // Of the eight entries only three count: d.txt has the wrong extension, and the connector-less
    // kit, the garbage, the empty file and the folder are all refused.
    ASSERT_EQ(list.GetKitCount(), 3);
    EXPECT_EQ(list.KitAt(0)->fileName, Kit("A.OKF"));
    EXPECT_EQ(list.KitAt(1)->fileName, Kit("b.okf"));
    EXPECT_EQ(list.KitAt(2)->fileName, Kit("c.Okf"));
    EXPECT_EQ(list.KitAt(2)->families, "SOLT Response TRL");
    ASSERT_EQ(list.KitAt(2)->connectors.size(), 2u);
    EXPECT_EQ(list.KitAt(2)->connectors[1].type, "N");
    EXPECT_EQ(list.KitAt(2)->connectors[1].media, "coaxial");
    EXPECT_EQ(list.KitAt(2)->connectors[1].gender, 1);
    EXPECT_EQ(list.KitAt(3), nullptr);
    EXPECT_TRUE(list.GetKit(3).fileName.empty());  // the interface's copy: empty, no read past the end
    EXPECT_TRUE(list.GetKit(-1).label.empty());
    EXPECT_EQ(list.FindKit("B", "2"), 1);
    EXPECT_EQ(list.FindKit("B", "3"), -1);
    // FindKit matches label and serial number exactly; a different case in the label or another
    // serial number gives -1.
    EXPECT_EQ(list.FindKit("b", "2"), -1);
}

TEST_F(KitListTest, RowTexts)
{
    struct SCase {
        std::string sn, description;
        std::vector<std::string> families;
        SKitRow want;
    } cases[] = {
        {"", "", {}, {"Kit", "н/у", "-", "-"}},
        {"12", "Описание", {"SOLT", "SOLT"}, {"Kit", "12", "SOLT", "Описание"}},
        {"%1", "\"", {"Response", "TRL"}, {"Kit", "%1", "Response TRL", "\""}},
    };
    for (const auto& c : cases) {
        // KitXml does not escape values, so the quote goes in as &quot;, and the reader must give
        // back the bare character.
        std::string desc = c.description == "\"" ? "&quot;" : c.description;
        WriteText(Kit("k.okf"), KitXml("Kit", c.sn, desc, c.families));
        auto kit = ReadKitSummary(Kit("k.okf"));
        ASSERT_TRUE(kit);
        const SKitRow row = MakeKitRow(*kit);
        EXPECT_EQ(row.label, c.want.label);
        EXPECT_EQ(row.serialNumber, c.want.serialNumber);
        EXPECT_EQ(row.families, c.want.families);
        EXPECT_EQ(row.description, c.want.description);
    }
}

TEST_F(KitListTest, AddedKitsTakeTheFirstFreeCalkitName)
{
    CalKitList list(m_kits);
    list.PrepareShow();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(list.AddKit(Src("s" + std::to_string(i) + ".okf", KitXml("K" + std::to_string(i), "1", "", {})),
                                false));
    // New kits get the names calkit.okf, calkit1.okf, calkit2.okf, ... in order, taking the first
    // free one.
    EXPECT_EQ(list.KitAt(0)->fileName, Kit("calkit.okf"));
    EXPECT_EQ(list.KitAt(1)->fileName, Kit("calkit1.okf"));
    EXPECT_EQ(list.KitAt(2)->fileName, Kit("calkit2.okf"));
    EXPECT_EQ(list.GetRowCount(), 3u);

    ASSERT_TRUE(list.RemoveKit(1));
    EXPECT_FALSE(fs::exists(Kit("calkit1.okf")));
    EXPECT_EQ(RowLabels(list), (std::vector<std::string>{"K0", "K2"}));
    // A file of that name that is no kit still takes the name.
    WriteText(Kit("calkit1.okf"), "foreign");
    ASSERT_TRUE(list.AddKit(Src("s3.okf", KitXml("K3", "1", "", {})), false));
    // calkit1 is blocked by the foreign file and calkit2 is taken, so K3 gets calkit3. It is
    // appended at index 2, after K2, because the list keeps the order in which kits were added.
    EXPECT_EQ(list.KitAt(2)->fileName, Kit("calkit3.okf"));
    fs::remove(Kit("calkit1.okf"));
    ASSERT_TRUE(list.AddKit(Src("s4.okf", KitXml("K4", "1", "", {})), true));
    // With the foreign file gone, calkit1 is the first free name again, even though its kit ends
    // up last in the list.
    EXPECT_EQ(list.KitAt(3)->fileName, Kit("calkit1.okf"));
    EXPECT_EQ(ReadText(Kit("calkit1.okf")), ReadText(m_src + "/s4.okf"));
    EXPECT_TRUE(m_boxes->shown.empty());
    EXPECT_FALSE(list.RemoveKit(4));
    EXPECT_FALSE(list.RemoveKit(-1));
    // No temporary file is left behind.
    int files = 0;
    for (auto& e : fs::directory_iterator(m_kits))
        files += e.is_regular_file();
    // The four kits are calkit, calkit1, calkit2 and calkit3; any extra regular file would be a
    // leftover copy.
    EXPECT_EQ(files, 4);
}

TEST_F(KitListTest, BadKitFilesAreRefusedEvenSilently)
{
    CalKitList list(m_kits);
    list.PrepareShow();
    const std::string bad[] = {Src("noconn.okf", KitXml("E", "5", "", {"SOLT"}, 0)), Src("junk.okf", "<x/>"),
                               m_src + "/missing.okf"};
    for (const auto& path : bad) {
        m_boxes->shown.clear();
        // Passing true does not hide a refusal: each bad file still shows exactly one box, whose
        // caption names the file.
        EXPECT_FALSE(list.AddKit(path, true)) << path;
        ASSERT_EQ(m_boxes->shown.size(), 1u);
        EXPECT_EQ(m_boxes->shown[0].text, "Неверный формат файла калибровочного набора");
        EXPECT_EQ(m_boxes->shown[0].caption, "Добавление набора " + fs::path(path).filename().string());
    }
    EXPECT_EQ(list.GetKitCount(), 0);
    EXPECT_TRUE(fs::is_empty(m_kits));
}

// A file larger than any kit file is refused with that reason, not as a damaged kit.
TEST_F(KitListTest, AKitFileOverTheBoundIsRefusedAsTooLarge)
{
    CalKitList list(m_kits);
    list.PrepareShow();
    const std::string big = Src("big.okf", KitXml("B", "1", "", {"SOLT"}));
    fs::resize_file(big, static_cast<std::uintmax_t>(EBK_MAX_FILE_BYTES) + 1);  // sparse
    m_boxes->shown.clear();
    EXPECT_FALSE(list.AddKit(big, true));
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    // The refusal must name the size bound, not the damaged-kit text used in the test above.
    EXPECT_NE(m_boxes->shown[0].text.find("64 МиБ"), std::string::npos) << m_boxes->shown[0].text;
    EXPECT_TRUE(fs::is_empty(m_kits));
}

TEST_F(KitListTest, ReplacingAKitAsksAndTakesTheNewSummary)
{
    CalKitList list(m_kits);
    WriteText(Kit("a.okf"), KitXml("A", "1", "old", {"SOLT"}));
    WriteText(Kit("b.okf"), KitXml("B", "1", "", {}));
    list.PrepareShow();
    const std::string replacement = Src("new.okf", KitXml("A", "1", "new", {"TRL", "Response"}, 2));

    // The first answer is No, so the existing kit with the same label and serial number stays
    // unchanged.
    m_boxes->answers = {platform::IDNO};
    EXPECT_FALSE(list.AddKit(replacement, false));
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    EXPECT_EQ(m_boxes->shown[0].text, "В списке уже имеется набор A с серийным номером 1. Заменить его?");
    EXPECT_EQ(list.KitAt(0)->description, "old");

    // No answer is queued this time, so the recorder's default reply lets the replacement go
    // ahead. The file name a.okf is kept and its content is overwritten byte for byte.
    EXPECT_TRUE(list.AddKit(replacement, false));
    ASSERT_EQ(list.GetKitCount(), 2);
    const SKit& kit = *list.KitAt(0);
    EXPECT_EQ(kit.fileName, Kit("a.okf"));
    EXPECT_EQ(kit.description, "new");
    EXPECT_EQ(kit.families, "TRL Response");
    EXPECT_EQ(kit.connectors.size(), 2u);
    EXPECT_EQ(ReadText(Kit("a.okf")), ReadText(replacement));
    EXPECT_EQ(list.GetRowCount(), 2u);

    // Silent replacement does not ask; another serial number is another kit.
    m_boxes->shown.clear();
    EXPECT_TRUE(list.AddKit(Src("new2.okf", KitXml("A", "1", "newer", {})), true));
    EXPECT_TRUE(list.AddKit(Src("other.okf", KitXml("A", "2", "", {})), false));
    EXPECT_TRUE(m_boxes->shown.empty());
    EXPECT_EQ(list.KitAt(0)->description, "newer");
    // A different serial number counts as a new kit, so it takes the first free name, calkit.okf.
    EXPECT_EQ(list.KitAt(2)->fileName, Kit("calkit.okf"));
}

TEST_F(KitListTest, AddingTheFoldersOwnFileCopiesNothing)
{
    CalKitList list(m_kits);
    const std::string own = Kit("own.okf");
    WriteText(own, KitXml("A", "1", "d", {"SOLT"}));
    list.PrepareShow();
    struct stat before {};
    ASSERT_EQ(::stat(own.c_str(), &before), 0);
    EXPECT_TRUE(list.AddKit(own, false));
    // The "/./" spelling names the same file, and it must be recognised as the folder's own file
    // too.
    EXPECT_TRUE(list.AddKit(m_kits + "/./own.okf", false));
    struct stat after {};
    ASSERT_EQ(::stat(own.c_str(), &after), 0);
    // The inode is unchanged, so the file was never replaced by a copy or a rename.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_TRUE(m_boxes->shown.empty());
    EXPECT_EQ(list.GetKitCount(), 1);
    EXPECT_EQ(ReadText(own), KitXml("A", "1", "d", {"SOLT"}));
}

TEST_F(KitListTest, ReadOnlyFiles)
{
    CalKitList list(m_kits);
    list.PrepareShow();
    // A read-only source gives a writable copy.
    const std::string src = Src("ro.okf", KitXml("A", "1", "", {}));
    ::chmod(src.c_str(), 0444);
    // The source is read-only, but the kit copied into the folder must not inherit that.
    ASSERT_TRUE(list.AddKit(src, false));
    EXPECT_FALSE(platform::IsReadOnlyFile(Kit("calkit.okf")));

    // A read-only kit in the folder refuses the overwrite, before anything is renamed over it.
    ::chmod(Kit("calkit.okf").c_str(), 0444);
    const std::string before = ReadText(Kit("calkit.okf"));
    // Same label and serial, so the user is asked first. The default reply agrees, and the
    // overwrite then fails on the read-only file.
    EXPECT_FALSE(list.AddKit(Src("new.okf", KitXml("A", "1", "changed", {})), false));
    ASSERT_EQ(m_boxes->shown.size(), 2u);  // the question, then the error
    EXPECT_FALSE(m_boxes->shown[1].text.empty());
    EXPECT_EQ(m_boxes->shown[1].caption, "Добавление набора new.okf");
    EXPECT_FALSE(list.LastError().empty());
    EXPECT_EQ(ReadText(Kit("calkit.okf")), before);
    EXPECT_TRUE(platform::IsReadOnlyFile(Kit("calkit.okf")));
    EXPECT_EQ(list.KitAt(0)->description, "");

    // ... but is made writable and deleted on removal.
    EXPECT_TRUE(list.RemoveKit(0));
    EXPECT_FALSE(fs::exists(Kit("calkit.okf")));
    EXPECT_EQ(list.GetRowCount(), 0u);
}

TEST_F(KitListTest, RemovingSelectsTheRowAfterTheLastRemovedOne)
{
    struct SCase {
        std::vector<unsigned> selected;
        std::vector<std::string> rowsLeft;
        std::vector<std::string> selectedLeft;
    } cases[] = {
        {{1, 2}, {"K0", "K3", "K4"}, {"K3"}},
        {{3, 4}, {"K0", "K1", "K2"}, {"K2"}},
        {{0}, {"K1", "K2", "K3", "K4"}, {"K1"}},
        {{0, 1, 2, 3, 4}, {}, {}},
    };
    for (const auto& c : cases) {
        fs::remove_all(m_kits);
        fs::create_directories(m_kits);
        CalKitList list(m_kits);
        Fill(list, 5);
        // Cases: removing rows 1 and 2 of five selects K3, the row after them. Removing the last
        // rows selects the new last row. Removing every row leaves no selection.
        list.SetSelection(c.selected);
        EXPECT_TRUE(list.CanEditOrRemove());
        // The confirmation is answered with the recorder's default reply, which lets the removal
        // go ahead.
        list.OnRemove();
        EXPECT_EQ(RowLabels(list), c.rowsLeft);
        std::vector<std::string> sel;
        for (unsigned r : list.Selection())
            sel.push_back(RowLabels(list)[r]);
        EXPECT_EQ(sel, c.selectedLeft);
        EXPECT_EQ(list.GetKitCount(), int(c.rowsLeft.size()));
    }
    ASSERT_FALSE(m_boxes->shown.empty());
    EXPECT_EQ(m_boxes->shown[0].text, "Вы действительно хотите удалить выбранные наборы из списка?");
    EXPECT_EQ(m_boxes->shown[0].caption, "Удаление наборов");
}

TEST_F(KitListTest, RemoveAnsweredNoOrWithoutSelectionDeletesNothing)
{
    CalKitList list(m_kits);
    Fill(list, 3);
    list.OnRemove();
    EXPECT_TRUE(m_boxes->shown.empty());
    // Row 7 does not exist among three rows, so SetSelection drops it and keeps only row 1.
    list.SetSelection({1, 7});
    EXPECT_EQ(list.Selection(), std::vector<unsigned>{1});
    m_boxes->answers = {platform::IDNO};
    list.OnRemove();
    EXPECT_EQ(list.GetKitCount(), 3);
    EXPECT_EQ(list.GetRowCount(), 3u);
}

TEST_F(KitListTest, AFailedRemovalKeepsWhatWasDoneAndNamesTheKit)
{
    CalKitList list(m_kits);
    Fill(list, 4);
    list.SetSelection({0, 1, 2});
    // Rows are removed in order: k0's file is deleted, k1's removal fails, and removal stops
    // there, so k2 is kept.
    fs::remove(Kit("k1.okf"));  // gone behind the list's back: its removal fails
    list.OnRemove();
    EXPECT_FALSE(fs::exists(Kit("k0.okf")));
    EXPECT_TRUE(fs::exists(Kit("k2.okf")));
    EXPECT_EQ(RowLabels(list), (std::vector<std::string>{"K1", "K2", "K3"}));
    ASSERT_EQ(m_boxes->shown.size(), 2u);
    EXPECT_EQ(m_boxes->shown[1].caption, "Ошибка");
    EXPECT_NE(m_boxes->shown[1].text.find("K1 (k1.okf)"), std::string::npos);
    // Only K1's row, now row 0, stays selected: the kit whose removal failed.
    EXPECT_EQ(list.Selection(), std::vector<unsigned>{0});
    EXPECT_EQ(list.GetKitCount(), 3);
}

TEST_F(KitListTest, RowsHoldPathsAcrossRescans)
{
    CalKitList list(m_kits);
    Fill(list, 3);
    list.SetSelection({2});
    fs::remove(Kit("k1.okf"));
    // A rescan while rows are shown drops K1's row. The selection follows K2 from row 2 to row 1,
    // because rows are tied to file paths.
    list.UpdateKitList();  // as automation would, while the dialog shows its rows
    EXPECT_EQ(RowLabels(list), (std::vector<std::string>{"K0", "K2"}));
    EXPECT_EQ(list.Selection(), std::vector<unsigned>{1});
    // Removal through automation drops the row too.
    EXPECT_TRUE(list.RemoveKit(0));
    EXPECT_EQ(RowLabels(list), (std::vector<std::string>{"K2"}));
}

class KitEditorTest : public KitListTest {
protected:
    // A stand-in editor: records its arguments, then rewrites the kit with what the test prepared.
    std::string StandIn(const std::string& newKit)
    {
        const std::string script = m_root + "/editor.sh";
        WriteText(m_root + "/next.okf", newKit);
        // The script writes each argument on its own line to args.txt, then copies next.okf over
        // its third argument, the kit path. The paths are wrapped in single quotes.
        WriteText(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + m_root + "/args.txt'\ncat '" + m_root +
                              "/next.okf' > \"$3\"\n");
        ::chmod(script.c_str(), 0755);
        return script;
    }
};

TEST_F(KitEditorTest, EditRunsTheEditorWithAnArgumentListAndRereadsTheKit)
{
    CalKitList list(m_kits);
    // A leading dash, double quotes, a space and %1 in the name. It sorts before a.okf, so this
    // kit is row 0.
    const std::string odd = Kit("-odd \"name\" %1.okf");
    WriteText(Kit("a.okf"), KitXml("A", "1", "", {}));
    WriteText(odd, KitXml("B", "1", "before", {}));
    list.PrepareShow();
    ASSERT_EQ(list.KitAt(0)->fileName, odd);
    list.SetEditorProgram(StandIn(KitXml("B", "1", "after", {"SOLT"}, 2)));
    std::vector<bool> busy;
    list.OnEditorBusy = [&](bool b) {
        busy.push_back(b);
        if (b) {
            EXPECT_EQ(list.Caption(), "Наборы калибровочных мер (редактирование)");
        }
    };
    list.SetSelection({0});
    ASSERT_TRUE(list.OnEditKit());
    // The path arrives as one unchanged argument after -g and -f, so it was not split, quoted or
    // substituted.
    EXPECT_EQ(ReadText(m_root + "/args.txt"), "-g\n-f\n" + odd + "\n");
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(list.Caption(), "Наборы калибровочных мер");
    EXPECT_EQ(list.KitAt(0)->description, "after");
    EXPECT_EQ(list.KitAt(0)->families, "SOLT");
    EXPECT_EQ(list.KitAt(0)->fileName, odd);
    EXPECT_EQ(list.Selection(), std::vector<unsigned>{0});
    EXPECT_TRUE(m_boxes->shown.empty());
}

TEST_F(KitEditorTest, AKitTheEditorSpoiledIsDroppedAndAMissingEditorIsReported)
{
    CalKitList list(m_kits);
    Fill(list, 2);
    list.SetSelection({1});
    // A new list has no selection, so editing is refused.
    EXPECT_FALSE(CalKitList(m_kits).OnEditKit());  // nothing selected
    list.SetEditorProgram(StandIn("spoiled"));
    // The edit itself succeeds, but the rewritten file is no longer a kit: its row and kit are
    // dropped and the selection is cleared.
    ASSERT_TRUE(list.OnEditKit());
    EXPECT_EQ(RowLabels(list), std::vector<std::string>{"K0"});
    EXPECT_EQ(list.GetKitCount(), 1);
    EXPECT_TRUE(list.Selection().empty());

    list.SetSelection({0});
    // A program path that does not exist: the edit fails with one box and the kit stays.
    list.SetEditorProgram(m_root + "/no such editor");
    EXPECT_FALSE(list.OnEditKit());
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    EXPECT_EQ(m_boxes->shown[0].caption, "Редактор наборов калибровочных мер");
    EXPECT_EQ(list.GetKitCount(), 1);
}

}  // namespace
