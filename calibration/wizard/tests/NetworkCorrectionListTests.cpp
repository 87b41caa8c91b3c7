// The network correction list without widgets: rows, editor, pending entries and every command, against a
// list that automation changes meanwhile.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Assert.h>

#include "CorrectionNetwork.h"
#include "NetworkCorrectionList.h"
#include "NetworkModelSettings.h"
#include "TestBoxes.h"

namespace fs = std::filesystem;

namespace {

// The plug-in's side: the live list and its lock.
class CHost : public INetworkCorrectionHost {
public:
    // Owns the live list: every correction still listed when the host dies is deleted here, while
    // those taken out by AutomationRemove were already deleted there, so nothing is freed twice.
    ~CHost() override
    {
        for (CNetworkCorrection* c : list) delete c;
    }
    std::vector<CNetworkCorrection*>& NetCorrectionList() override { return list; }
    // Runs the change with a flag raised: a nested call fails the expectation, and the count of
    // locks lets a test check whether anything was committed, since an Apply that fails early
    // leaves it unchanged.
    void WithCalibrationLock(const std::function<void()>& change) override
    {
        EXPECT_FALSE(locked) << "the lock is not taken twice";
        locked = true;
        ++locks;
        change();
        locked = false;
    }
    // Counts the host's change notices; the Apply test only needs the count to rise above zero.
    void NetCorrectionsChanged() override { ++changes; }

    // What automation does: a correction made and listed behind the dialog's back.
    CNetworkCorrection* Automation(int port, std::uint8_t type, std::uint8_t network, size_t at)
    {
        // Builds a finished correction of the given port, correction type and network type and
        // slips it into the live list at position at, clamped to the list's size, so for a list of
        // one an at of 5 appends at index 1.
        auto* c = new CNetworkCorrection();
        c->SetPort(port);
        c->SetCorrectionType(type);
        c->SetNetworkType(network);
        c->CompleteCalibration();
        list.insert(list.begin() + std::ptrdiff_t(std::min(at, list.size())), c);
        return c;
    }
    void AutomationRemove(CNetworkCorrection* c)
    {
        // The correction is erased and deleted while the dialog may still hold entries for it; the
        // vanished-correction tests rely on this.
        std::erase(list, c);
        delete c;
    }

    // Raw pointers the host owns; the tests compare them for identity to see which correction an
    // Apply touched.
    std::vector<CNetworkCorrection*> list;
    bool locked = false;
    int locks = 0;
    int changes = 0;
};

// A Touchstone two-port file in GHz, S parameters in real/imaginary pairs against 50 ohms: three
// frequency points of eight values each, which the loader accepts.
const char* const kThru =
    "! thru\n# GHz S RI R 50\n"
    "1 0 0 1 0 1 0 0 0\n"
    "2 0 0 0.5 -0.5 0.5 -0.5 0 0\n"
    "3 0 0 0 -1 0 -1 0 0\n";

// Each test works in its own emptied directory under the test root, named after the test, records
// every message box and answers the S2P file chooser from m_choice.
class NetListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = std::string(SARVENA_TEST_ROOT) + "/netlist/" + info->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_boxes = std::make_shared<CBoxes>();
        platform::SetMessageBoxService(m_boxes);
        // The stubbed chooser counts its calls and returns m_choice; an empty m_choice plays a
        // cancelled choice.
        m_list.ChooseS2PFile = [this] {
            ++m_chooserCalls;
            return m_choice;
        };
    }
    // Drops the recorder as the message box service before the fixture goes away.
    void TearDown() override { platform::SetMessageBoxService(nullptr); }

    // Written in binary so the text reaches the file byte for byte; returns the full path.
    std::string File(const std::string& name, const std::string& text)
    {
        const std::string p = m_dir + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Adds an S2P entry through the editor.
    void AddFileEntry(int port, bool embedding, const std::string& file)
    {
        m_list.Editor().port = port;
        m_list.Editor().embedding = embedding;
        m_list.Editor().model = 0;
        m_list.SetS2PFileName(file);
        m_list.OnAdd();
    }
    std::string Cell(unsigned row, unsigned col) { return m_list.GetRowTexts(row).at(col); }
    // Null when the correction's network is not a data network, which the callers assert against.
    const CDataNetwork* Data(const CNetworkCorrection* c) { return dynamic_cast<const CDataNetwork*>(c->GetNetwork()); }

    std::string m_dir;
    std::shared_ptr<CBoxes> m_boxes;
    CHost m_host;
    // Declared after m_host so the host is built first and outlives the list that refers to it.
    NetworkCorrectionList m_list{m_host};
    std::string m_choice;
    int m_chooserCalls = 0;
};

TEST_F(NetListTest, EmptyListShowsOneEmptyRowAndAResetEditor)
{
    m_list.Editor().port = 1;
    m_list.Editor().model = 2;
    m_list.PrepareShow();
    EXPECT_EQ(m_list.GetRowCount(), 0u);
    // With no corrections the row count is zero, yet row 0 still reads as the empty last row of
    // four blank cells.
    EXPECT_EQ(m_list.GetRowTexts(0), (std::vector<std::string>{"", "", "", ""}));
    EXPECT_FALSE(m_list.CanRemove());
    EXPECT_FALSE(m_list.CanApply());
    EXPECT_EQ(m_list.Editor().port, 0);
    EXPECT_FALSE(m_list.Editor().embedding);
    EXPECT_EQ(m_list.Editor().model, 0);
    EXPECT_EQ(NetworkCorrectionList::ColumnTitles(), (std::vector<std::string>{"*", "Порт №", "Действие", "Модель цепи"}));
    // The empty last row (and rows before the first) cannot be selected.
    for (int row : {-1, 0, 1}) EXPECT_FALSE(m_list.SelectRow(row)) << row;
    EXPECT_EQ(m_list.ModelPane().value, "");
}

TEST_F(NetListTest, RowsMirrorTheListAndLoadTheEditor)
{
    const std::string thru = File("thru.s2p", kThru);
    // Network type 0 is a data (S2P) network, 1 a parametric circuit and 2 a line, as the casts
    // and row texts below show.
    CNetworkCorrection* a = m_host.Automation(1, 1, 0, 0);
    ASSERT_EQ(static_cast<CDataNetwork*>(a->GetNetwork())->LoadFromFile(thru), 0);
    CNetworkCorrection* b = m_host.Automation(0, 0, 1, 1);
    // Topology 2 with 3 nH first, which the editor's circuit and the pane read back as "Посл. L,
    // шунт C".
    static_cast<CParamNetwork*>(b->GetNetwork())->SetParameters(2, 3e-9f, 4e-12f, 10, 20);
    b->SetInversion(true);
    // A disabled correction adds "(отключена)" to its model cell.
    b->SetEnabled(false);
    m_host.Automation(0, 1, 2, 2);

    m_list.PrepareShow();
    ASSERT_EQ(m_list.GetRowCount(), 3u);
    // The port cell is one-based: port 1 shows as "2"; the action cell is the correction's own
    // "name" parameter.
    EXPECT_EQ(m_list.GetRowTexts(0), (std::vector<std::string>{"", "2", a->GetParameter("name"), "S2P"}));
    EXPECT_EQ(Cell(1, 3), "Параметрическая цепь (отключена)");  // switched off
    EXPECT_EQ(Cell(2, 3), "Линия");
    // The first row is in the editor.
    EXPECT_EQ(m_list.CurrentRow(), 0);
    EXPECT_EQ(m_list.Editor().port, 1);
    EXPECT_TRUE(m_list.Editor().embedding);
    EXPECT_EQ(m_list.S2PFileName(), thru);
    EXPECT_EQ(m_list.ModelPane().value, "thru.s2p");
    EXPECT_EQ(m_list.ModelPane().caption, "Имя файла:");
    EXPECT_TRUE(m_list.CanRemove());

    ASSERT_TRUE(m_list.SelectRow(1));
    EXPECT_TRUE(m_list.Editor().inversion);
    EXPECT_TRUE(m_list.Editor().disabled);
    EXPECT_EQ(m_list.Circuit().model, 2);
    EXPECT_FLOAT_EQ(m_list.Circuit().c1, 3e-9f);
    EXPECT_EQ(m_list.ModelPane().value, "Посл. L, шунт C");
    EXPECT_EQ(m_list.ModelPane().button, "Настроить...");
    // The S2P name belongs to the file row only.
    EXPECT_EQ(m_list.S2PFileName(), "");
    EXPECT_FALSE(m_list.Pending());
    // Showing and selecting rows never take the calibration lock.
    EXPECT_EQ(m_host.locks, 0);
}

TEST_F(NetListTest, UnusableS2PChoicesAddNothing)
{
    struct SCase {
        const char* name;
        const char* text;
        const char* box;
    } cases[] = {
        {nullptr, nullptr, "Не выбран файл описания S2P"},
        {"text.s2p", "this is not a touchstone file\n", "Неверный формат файла"},
        {"one.s2p", "# GHz S RI R 50\n1 0.5 0\n2 0.4 0\n", "Неверный формат файла"},
        {"empty.s2p", "", "Неверный формат файла"},
        {"missing.s2p", nullptr, "Неверный формат файла"},
    };
    m_list.PrepareShow();
    for (const auto& c : cases) {
        m_boxes->shown.clear();
        std::string file;
        // A case without text names a path that is never written, so the file is missing rather
        // than malformed.
        if (c.name) file = c.text ? File(c.name, c.text) : m_dir + "/" + c.name;
        AddFileEntry(0, false, file);
        // Every unusable choice leaves the row count and pending state unchanged and shows exactly
        // one box that names the reason and, when there is one, the path.
        EXPECT_EQ(m_list.GetRowCount(), 0u) << (c.name ? c.name : "(none)");
        EXPECT_FALSE(m_list.Pending());
        ASSERT_EQ(m_boxes->shown.size(), 1u);
        EXPECT_EQ(m_boxes->shown[0].caption, "Ошибка при открытии файла");
        EXPECT_NE(m_boxes->shown[0].text.find(c.box), std::string::npos) << m_boxes->shown[0].text;
        if (c.name) {
            EXPECT_NE(m_boxes->shown[0].text.find(file), std::string::npos);
        }
    }
}

TEST_F(NetListTest, AddReplaceRemoveApplyAndCancel)
{
    const std::string thru = File("thru.s2p", kThru);
    CNetworkCorrection* listed = m_host.Automation(0, 0, 2, 0);
    m_list.PrepareShow();

    // Added entries come after the listed ones, marked, and the new one is selected.
    AddFileEntry(1, true, thru);
    ASSERT_EQ(m_list.GetRowCount(), 2u);
    // A pending row is marked "*" in the first cell; embedding shows as "Встраивание" and port 1
    // as "2".
    EXPECT_EQ(m_list.GetRowTexts(1), (std::vector<std::string>{"*", "2", "Встраивание", "S2P"}));
    EXPECT_EQ(m_list.CurrentRow(), 1);
    EXPECT_TRUE(m_list.CanApply());
    EXPECT_EQ(m_host.list.size(), 1u) << "nothing reaches the list before Apply";

    // Replace: the listed line becomes a de-embedded circuit on port 2.
    ASSERT_TRUE(m_list.SelectRow(0));
    m_list.Editor().port = 1;
    m_list.Editor().model = 1;
    // Topology 5 with its two element values; Apply is later checked to carry the model and the
    // second value into the live circuit.
    m_list.Circuit() = {5, 1e-12f, 2e-9f, 100, 0};
    m_list.OnModelChange(true);
    EXPECT_EQ(Cell(0, 0), "*");
    EXPECT_EQ(Cell(0, 3), "Параметрическая цепь");
    EXPECT_EQ(m_list.CurrentRow(), 0);
    // The live correction keeps network type 2 (line) until Apply.
    EXPECT_EQ(listed->GetNetwork()->m_nType, 2) << "the live correction waits for Apply";

    // A third entry, removed again before Apply, never becomes a correction.
    m_list.Editor().model = 2;
    // A 2.5 ns, 50 ohm line, the same field order that the pane later prints as "2.5 нс, 75 Ом".
    m_list.Line() = {2.5f, 50, 0, 0};
    m_list.OnAdd();
    ASSERT_EQ(m_list.GetRowCount(), 3u);
    // Removing an entry that was never listed drops its row at once, and the selection moves to
    // the row above, index 1.
    m_list.OnRemove();
    EXPECT_EQ(m_list.GetRowCount(), 2u);
    EXPECT_EQ(m_list.CurrentRow(), 1) << "the row above";

    ASSERT_TRUE(m_list.OnOK());
    ASSERT_EQ(m_host.list.size(), 2u);
    EXPECT_EQ(m_host.list[0], listed);
    EXPECT_EQ(listed->GetPort(), 1);
    SCircuitParameters p;
    auto* circuit = dynamic_cast<CParamNetwork*>(listed->GetNetwork());
    ASSERT_TRUE(circuit);
    circuit->GetParameters(p);
    EXPECT_EQ(p.model, 5);
    EXPECT_FLOAT_EQ(p.c2, 2e-9f);
    CNetworkCorrection* added = m_host.list[1];
    EXPECT_EQ(added->GetCorrectionType(), 1);
    EXPECT_EQ(added->GetPort(), 1);
    // A correction added by Apply gets mask 15, as AddNetworkCorrectionToList gives one.
    EXPECT_EQ(added->GetCorrectionMask(), 15) << "marked as holding data";
    ASSERT_TRUE(Data(added));
    EXPECT_EQ(Data(added)->GetFileName(), thru);
    EXPECT_FALSE(m_list.Pending());
    EXPECT_FALSE(m_list.CanApply());
    // Once applied, the row loses its pending mark.
    EXPECT_EQ(Cell(1, 0), "");
    EXPECT_GT(m_host.changes, 0);

    // Removing a listed correction destroys it at Apply; Cancel instead leaves the list as it was.
    m_list.SelectRow(0);
    m_list.OnRemove();
    // Cancel drops the pending removal; the next PrepareShow rebuilds unmarked rows from the
    // untouched list.
    m_list.OnCancel();
    EXPECT_EQ(m_host.list.size(), 2u);
    m_list.PrepareShow();
    EXPECT_EQ(m_list.GetRowCount(), 2u);
    EXPECT_EQ(Cell(0, 0), "");
    m_list.SelectRow(0);
    m_list.OnRemove();
    // Apply commits the removal and the listed correction is destroyed, leaving only the added
    // one.
    ASSERT_TRUE(m_list.OnApply());
    ASSERT_EQ(m_host.list.size(), 1u);
    EXPECT_EQ(m_host.list[0], added);
}

// Edits wait while automation changes the list: each pending entry stays with its own correction.
TEST_F(NetListTest, PendingEntriesKeepTheirCorrectionsWhileAutomationChangesTheList)
{
    const std::string thru = File("thru.s2p", kThru);
    CNetworkCorrection* first = m_host.Automation(0, 0, 2, 0);
    CNetworkCorrection* second = m_host.Automation(1, 0, 2, 1);
    m_list.PrepareShow();
    // Row 0 (first) is edited, row 1 (second) is removed.
    m_list.Editor().inversion = true;
    // OnReplace stores the editor into the current row's pending entry, here row 0 for first.
    m_list.OnReplace();
    m_list.SelectRow(1);
    m_list.OnRemove();
    ASSERT_TRUE(m_list.Pending());

    // Meanwhile automation puts a correction in front of them.
    CNetworkCorrection* front = m_host.Automation(1, 1, 0, 0);
    ASSERT_TRUE(m_list.OnApply());
    ASSERT_EQ(m_host.list.size(), 2u);
    EXPECT_EQ(m_host.list[0], front);
    EXPECT_FALSE(front->GetInversion()) << "not the edited one";
    EXPECT_EQ(front->GetCorrectionType(), 1);
    EXPECT_EQ(m_host.list[1], first);
    EXPECT_TRUE(first->GetInversion());
    (void)second;  // destroyed by Apply: the list no longer holds it

    // A changed entry whose correction automation removed is reported, not written elsewhere.
    const bool frontEnabled = front->IsEnabled();
    m_list.SelectRow(1);
    m_list.Editor().disabled = true;
    m_list.OnReplace();
    // The replaced entry's correction is removed and deleted behind the dialog before OK.
    m_host.AutomationRemove(first);
    m_boxes->shown.clear();
    // OK refuses with a single "уже удалена" box, writes nothing to the remaining correction and
    // keeps the entry pending.
    EXPECT_FALSE(m_list.OnOK());
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    EXPECT_NE(m_boxes->shown[0].text.find("уже удалена"), std::string::npos);
    EXPECT_EQ(front->IsEnabled(), frontEnabled);
    EXPECT_EQ(m_host.list, std::vector<CNetworkCorrection*>{front});
    EXPECT_TRUE(m_list.Pending());
}

TEST_F(NetListTest, ApplyLoadsIntoANewNetworkAndKeepsTheOldOneOnFailure)
{
    const std::string thru = File("thru.s2p", kThru);
    const std::string other = File("other.s2p", kThru);
    CNetworkCorrection* listed = m_host.Automation(0, 0, 0, 0);
    ASSERT_EQ(static_cast<CDataNetwork*>(listed->GetNetwork())->LoadFromFile(thru), 0);
    const CNetwork* oldNetwork = listed->GetNetwork();
    m_list.PrepareShow();

    // Entry 0 takes another file, then an entry is added; the changed file goes bad before Apply.
    m_list.SetS2PFileName(other);
    m_list.Editor().embedding = true;
    m_list.OnReplace();
    AddFileEntry(1, false, thru);
    // Truncates the replacement file, so it no longer parses when Apply loads it.
    std::ofstream(other, std::ios::binary) << "damaged";
    const int locks = m_host.locks;
    m_boxes->shown.clear();
    // The failed load is reported naming the bad file, and the live correction keeps its very
    // network object, file and type.
    EXPECT_FALSE(m_list.OnOK()) << "OK stays open";
    ASSERT_EQ(m_boxes->shown.size(), 1u);
    EXPECT_EQ(m_boxes->shown[0].caption, "Ошибка при открытии файла");
    EXPECT_NE(m_boxes->shown[0].text.find(other), std::string::npos);
    EXPECT_EQ(listed->GetNetwork(), oldNetwork) << "the old network stays";
    EXPECT_EQ(Data(listed)->GetFileName(), thru);
    EXPECT_EQ(listed->GetCorrectionType(), 0);
    EXPECT_EQ(m_host.list.size(), 1u) << "entries after the failed one wait too";
    // The lock count is unchanged, so the load failed before the calibration lock was taken, and
    // the added entry after it is not listed either.
    EXPECT_EQ(m_host.locks, locks) << "nothing was committed";
    EXPECT_TRUE(m_list.Pending());
    EXPECT_EQ(Cell(0, 0), "*");
    EXPECT_EQ(Cell(1, 0), "*");

    // Repaired, the same Apply goes through once; an applied entry is not added twice.
    std::ofstream(other, std::ios::binary) << kThru;
    ASSERT_TRUE(m_list.OnApply());
    ASSERT_EQ(m_host.list.size(), 2u);
    EXPECT_EQ(Data(listed)->GetFileName(), other);
    EXPECT_EQ(listed->GetCorrectionType(), 1);
    EXPECT_TRUE(m_list.OnApply());
    EXPECT_EQ(m_host.list.size(), 2u);
}

// Switching a circuit row to "Файл S2P" asks for a file rather than taking the file of another row;
// cancelling the choice reverts the editor and changes nothing.
TEST_F(NetListTest, TheS2PNameFollowsItsRow)
{
    const std::string thru = File("thru.s2p", kThru);
    CNetworkCorrection* file = m_host.Automation(0, 0, 0, 0);
    ASSERT_EQ(static_cast<CDataNetwork*>(file->GetNetwork())->LoadFromFile(thru), 0);
    m_host.Automation(1, 0, 1, 1);
    m_list.PrepareShow();
    ASSERT_TRUE(m_list.SelectRow(1));
    m_list.Editor().model = 0;
    // Switching a circuit row to the file model asks the chooser; its empty answer puts the editor
    // back on model 1 and leaves nothing pending.
    m_list.OnModelChange(true);
    EXPECT_EQ(m_chooserCalls, 1);
    EXPECT_EQ(m_list.Editor().model, 1) << "reverted to the row";
    EXPECT_FALSE(m_list.Pending());
    EXPECT_EQ(Cell(1, 3), "Параметрическая цепь");

    // Chosen: the row becomes a file row with its own file.
    const std::string other = File("other.s2p", kThru);
    // With a choice the row becomes a file row holding that file, while row 0's entry keeps thru.
    m_choice = other;
    m_list.Editor().model = 0;
    m_list.OnModelChange(true);
    EXPECT_EQ(Cell(1, 3), "S2P");
    EXPECT_EQ(m_list.S2PFileName(), other);
    EXPECT_EQ(m_list.PendingEntries()[1].fileName, other);
    EXPECT_EQ(m_list.PendingEntries()[0].fileName, thru);

    // Switched to a circuit and back, the row gets its own file back without being asked.
    m_list.Editor().model = 1;
    m_list.OnModelChange(true);
    EXPECT_EQ(Cell(1, 3), "Параметрическая цепь");
    m_list.Editor().model = 0;
    m_list.OnModelChange(true);
    // The count stays at 2: on the way back to the file model the row reuses its own stored file
    // without asking.
    EXPECT_EQ(m_chooserCalls, 2);
    EXPECT_EQ(Cell(1, 3), "S2P");
    EXPECT_EQ(m_list.PendingEntries()[1].fileName, other);

    // The file button of a file row: a cancelled choice keeps the file.
    m_choice.clear();
    // On a file row the model button asks again; a cancelled answer keeps the current file.
    m_list.OnModelButton();
    EXPECT_EQ(m_list.S2PFileName(), other);
}

// The panel shows a line's values as it shows a circuit's type, and a row says when its network is off.
TEST_F(NetListTest, LineSummaryAndSwitchedOffRows)
{
    m_host.Automation(0, 1, 2, 0);
    m_list.PrepareShow();
    // The pane is computed from the current line values: 2.5 and 75 print as "2.5 нс, 75 Ом".
    m_list.Line() = {2.5f, 75, 0, 0};
    const SModelPane pane = m_list.ModelPane();
    EXPECT_EQ(pane.caption, "Линия:");
    EXPECT_EQ(pane.value, "2.5 нс, 75 Ом");
    ASSERT_TRUE(m_list.SelectRow(0));
    EXPECT_EQ(Cell(0, 3), "Линия");
    m_list.Editor().disabled = true;
    // Disabling through OnReplace adds the "(отключена)" suffix to the line's cell.
    m_list.OnReplace();
    EXPECT_EQ(Cell(0, 3), "Линия (отключена)");
}

TEST_F(NetListTest, ModelDialogsCancelledRevertTheEditor)
{
    m_host.Automation(0, 0, 1, 0);
    m_host.Automation(0, 0, 2, 1);
    m_list.PrepareShow();
    // Unset dialogs answer Cancel (headless).
    m_list.Circuit().model = 7;
    // With no circuit dialog set the button acts as Cancel and the editor's circuit goes back to
    // the row's, away from 7.
    m_list.OnModelButton();
    EXPECT_NE(m_list.Circuit().model, 7);
    EXPECT_FALSE(m_list.Pending());

    // A stub line dialog that changes the delay and confirms, so the second row's entry takes 2.5
    // and is marked.
    m_list.EditLine = [](SLineParameters& l) {
        l.dt = 2.5f;
        return true;
    };
    ASSERT_TRUE(m_list.SelectRow(1));
    m_list.OnModelButton();
    EXPECT_TRUE(m_list.Pending());
    EXPECT_FLOAT_EQ(m_list.PendingEntries()[1].line.dt, 2.5f);
    EXPECT_EQ(Cell(1, 0), "*");
}

// A row whose correction vanished behind the dialog is not loaded: reported, and the rows follow the list.
TEST_F(NetListTest, SelectingARowOfAVanishedCorrectionStops)
{
    CNetworkCorrection* a = m_host.Automation(0, 0, 2, 0);
    m_host.Automation(1, 0, 2, 1);
    m_list.PrepareShow();
    // Row 0 now belongs to a correction that no longer exists.
    m_host.AutomationRemove(a);
    const unsigned long reports = AssertReportCount();
    // Row 0's remaining correction is on port 1, so a port still 0 afterwards shows that nothing
    // was loaded into the editor.
    m_list.Editor().port = 0;
    EXPECT_FALSE(m_list.SelectRow(0));
    // The refusal raises exactly one assertion report, and the rows are rebuilt to match the one
    // correction left.
    EXPECT_EQ(AssertReportCount(), reports + 1);
    EXPECT_EQ(m_list.Editor().port, 0) << "nothing loaded";
    EXPECT_EQ(m_list.GetRowCount(), 1u);
}

TEST_F(NetListTest, ListOperationsAndUpdateKeepTheOldNetworkOnFailure)
{
    const std::string thru = File("thru.s2p", kThru);
    auto* c = new CNetworkCorrection();
    c->SetNetworkType(2);
    // Adding returns the same correction and marks it with mask 15; an index past the end reads as
    // null.
    ASSERT_EQ(m_list.AddNetworkCorrectionToList(c), c);
    EXPECT_EQ(c->GetCorrectionMask(), 15);
    EXPECT_EQ(m_list.GetNetworkCorrectionCount(), 1u);
    EXPECT_EQ(m_list.GetNetworkCorrection(0), c);
    EXPECT_EQ(m_list.GetNetworkCorrection(1), nullptr);

    const CNetwork* line = c->GetNetwork();
    m_list.Editor().model = 0;
    m_list.SetS2PFileName("");
    // Model 0 with an empty file name fails with the "not selected" box; a file that does not
    // parse fails too, and the network object stays the same.
    EXPECT_FALSE(m_list.UpdateNetCorrectionParameters(c));
    m_list.SetS2PFileName(File("bad.s2p", "nothing"));
    EXPECT_FALSE(m_list.UpdateNetCorrectionParameters(c));
    EXPECT_EQ(c->GetNetwork(), line);
    ASSERT_EQ(m_boxes->shown.size(), 2u);
    EXPECT_EQ(m_boxes->shown[0].text, "Не выбран файл описания исключаемой/встраиваемой цепи");

    m_list.SetS2PFileName(thru);
    m_list.Editor().port = 1;
    // With a valid file the correction gets a data network holding that file and the editor's
    // port.
    ASSERT_TRUE(m_list.UpdateNetCorrectionParameters(c));
    ASSERT_TRUE(Data(c));
    EXPECT_EQ(Data(c)->GetFileName(), thru);
    EXPECT_EQ(c->GetPort(), 1);

    // Index 5 is past the end and removes nothing.
    m_list.RemoveNetworkCorrection(5);
    EXPECT_EQ(m_list.GetNetworkCorrectionCount(), 1u);
    m_list.RemoveNetworkCorrection(0);
    EXPECT_EQ(m_list.GetNetworkCorrectionCount(), 0u);
}

}  // namespace

// ---- circuit topologies and the port configuration's ranges

TEST(CircuitTopologyTest, ElementsFollowTheTopology)
{
    struct SCase {
        unsigned k;
        const char *name, *e1, *e2;
    } cases[] = {
        {0, "Посл. C, шунт C", "C1", "C2"}, {1, "Посл. C, шунт L", "C1", "L1"}, {2, "Посл. L, шунт C", "L1", "C1"},
        {3, "Посл. L, шунт L", "L1", "L2"}, {4, "Шунт C, посл. C", "C1", "C2"}, {5, "Шунт C, посл. L", "C1", "L1"},
        {6, "Шунт L, посл. C", "L1", "C1"}, {7, "Шунт L, посл. L", "L1", "L2"}, {99, "Шунт L, посл. L", "L1", "L2"},
    };
    // Indices 0 to 7 each name their topology and element captions; 99, beyond the last, yields
    // the same as 7.
    for (const auto& c : cases) {
        const SCircuitTopology t = CircuitTopology(c.k);
        EXPECT_EQ(t.name, c.name) << c.k;
        EXPECT_EQ(t.element1.caption, c.e1) << c.k;
        EXPECT_EQ(t.element2.caption, c.e2) << c.k;
        for (const SElementControl* e : {&t.element1, &t.element2}) {
            // Inductors are set in henries, shown in nH, from 1 nH to 1 H; capacitors in farads,
            // shown in pF, from 1 pF to 1 mF.
            if (e->inductor) {
                EXPECT_EQ(e->units, "Гн");
                EXPECT_EQ(e->displayExponent, -9);
                EXPECT_EQ(e->minimum, 1e-9);
                EXPECT_EQ(e->maximum, 1);
            } else {
                EXPECT_EQ(e->units, "Ф");
                EXPECT_EQ(e->displayExponent, -12);
                EXPECT_EQ(e->minimum, 1e-12);
                EXPECT_EQ(e->maximum, 1e-3);
            }
        }
    }
    // A topology's picture path ends in its index, as resources/3.bmp for 3.
    EXPECT_NE(CircuitTopology(3).picture.find("/resources/3.bmp"), std::string::npos);
}

TEST(PortConfigurationTest, ValuesAreClampedAndNaNKeepsTheCurrentOne)
{
    // The current values only fill in where a wanted value is NaN; the flag always comes from the
    // wanted side.
    const SPortConfiguration current{60, 70, true, 1};
    const double nan = std::nan("");
    struct SCase {
        SPortConfiguration wanted, want;
    } cases[] = {
        {{75, 50, false, 3}, {75, 50, false, 3}},
        {{0, 1e9, true, -100}, {1, 1e6, true, -40}},
        {{nan, nan, false, nan}, {60, 70, false, 1}},
        {{-5, INFINITY, true, INFINITY}, {1, 1e6, true, 40}},
    };
    // Impedances are clamped to 1 .. 1e6 and the power offset to -40 .. 40: 0 becomes 1, 1e9
    // becomes 1e6, -100 becomes -40, and infinity takes the upper bound.
    for (const auto& c : cases) {
        const SPortConfiguration got = ClampPortConfiguration(c.wanted, current);
        EXPECT_EQ(got.impedance1, c.want.impedance1);
        EXPECT_EQ(got.impedance2, c.want.impedance2);
        EXPECT_EQ(got.useConversion, c.want.useConversion);
        EXPECT_EQ(got.port2PowerOffset, c.want.port2PowerOffset);
    }
}
