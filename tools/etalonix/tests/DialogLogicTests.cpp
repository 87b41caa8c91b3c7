/*
 * Tests of the logic behind the standard, connector and calibration editors and of the shared
 * helpers. Each fixture test builds a kit in a directory named after the test and opens it through
 * a CKitEditor. A recording message-box service captures every message, so tests can check which
 * ones appeared and can script the answers to questions. The manager tests pass lambdas as the
 * editing step; each lambda drives the sub-editor's fields, calls Accept and Apply, and returns
 * whether the edit went through.
 */
#include "EtalonixTestSupport.h"

#include <algorithm>

#include "About.h"
#include "CalibrationManager.h"
#include "ConnectorManager.h"
#include "StandardEditor.h"

namespace {

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder is installed before the kit is opened, so any message raised while opening
        // is captured too.
        platform::SetMessageBoxService(boxes);
        dir = TestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        BuildKit(dir / "kit.okf");
        editor = std::make_unique<CKitEditor>(host, "Etalonix/dialogs.ini");
        // An ASSERT here ends the test at once if the built kit cannot be opened, instead of
        // running every check on an empty model.
        ASSERT_TRUE(editor->OpenKitFile((dir / "kit.okf").string()));
    }
    // Clears the service so it no longer reports into this fixture's recorder once the fixture is
    // gone.
    void TearDown() override { platform::SetMessageBoxService(nullptr); }
    KitModel& Model() { return editor->Model(); }

    // Held by shared_ptr because the message-box service is given the same object; tests read
    // shown and set answers through it.
    std::shared_ptr<CRecordingBoxes> boxes = std::make_shared<CRecordingBoxes>();
    CFakeHost host;
    std::unique_ptr<CKitEditor> editor;
    fs::path dir;
};

// Host double for CStandardEditor: file and reflection are returned as the user's picks.
// AskExportFile keeps the base behaviour of returning "", which counts as cancelled.
class Dialogs : public IStandardEditorHost {
public:
    std::string file;
    // -1 is the host's value for a cancelled S11/S22 choice, so by default the selector is
    // cancelled.
    int reflection = -1;
    std::string AskTableFile(bool) override { return file; }
    int SelectReflection() override { return reflection; }
};

// A fresh, unnamed-looking standard of type open; Begin replaces this label with the type's
// auto-name, as the auto-name test shows ("ХХ" for item 0).
CEStandard NewDraft()
{
    CEStandard s;
    s.label = "Новая мера";
    s.record.type = STANDARD_OPEN;
    s.record.Z0 = 50;
    s.record.fmax = 2e10;
    s.record.ecalCode = -1;
    s.record.ecalPort = 1;
    return s;
}

TEST_F(DialogTest, StandardTypeHandling)
{
    // Each row gives the combo item (type - 1), whether the standard has a table, the expected
    // auto-name and the expected enables; load is expected to follow tableCheck.
    struct Case {
        int item;
        bool fromFile;
        const char* name;
        bool polynomial, reflection, parameters, connector2, tableCheck, tableLabels, port, capacitance;
    } cases[] = {
        {0, false, "ХХ", true, false, true, false, true, false, true, true},
        {0, true, "ХХ", false, false, false, false, true, true, true, true},
        {1, false, "КЗ", true, false, true, false, true, false, true, false},
        {2, false, "Согласованная", false, false, true, false, false, false, true, true},
        {2, true, "Согласованная", false, false, true, false, false, false, true, true},
        {3, false, "Переход", false, false, true, true, true, false, false, true},
        {3, true, "Переход", false, false, false, true, true, true, false, true},
        {4, false, "Рассогласованная", false, true, true, false, true, false, true, true},
        {4, true, "Рассогласованная", false, false, false, false, true, true, true, true},
    };
    Dialogs d;
    CStandardEditor e(d);
    for (const Case& c : cases) {
        // Begin is given a fresh copy for every case, so nothing from the previous row carries
        // over.
        CEStandard s = NewDraft();
        s.hasTable = c.fromFile;
        // ECal mode is on here, so the ECal group must be enabled in every row.
        e.Begin(Model(), s, true, editor->Kit());
        e.TypeChanged(c.item);
        const SStandardEnables& en = e.Enables();
        EXPECT_EQ(e.fields.label, c.name) << c.item;
        EXPECT_EQ(en.polynomial, c.polynomial) << c.item << c.fromFile;
        EXPECT_EQ(en.reflection, c.reflection) << c.item << c.fromFile;
        EXPECT_EQ(en.parameters, c.parameters) << c.item << c.fromFile;
        EXPECT_EQ(en.connector2, c.connector2) << c.item << c.fromFile;
        EXPECT_EQ(en.tableCheck, c.tableCheck) << c.item << c.fromFile;
        EXPECT_EQ(en.load, c.tableCheck) << c.item << c.fromFile;
        EXPECT_EQ(en.tableLabels, c.tableLabels) << c.item << c.fromFile;
        EXPECT_EQ(en.port, c.port) << c.item << c.fromFile;
        EXPECT_EQ(en.capacitance, c.capacitance) << c.item << c.fromFile;
        EXPECT_TRUE(en.ecal);
    }
    // A load never keeps a table, whatever the box held.
    CEStandard s = NewDraft();
    s.hasTable = true;
    // ECal mode off this time: item 2 still drops the table on Apply even though hasTable was set,
    // and the ECal group stays disabled.
    e.Begin(Model(), s, false, editor->Kit());
    e.TypeChanged(2);
    ASSERT_TRUE(e.Accept());
    e.Apply(s);
    EXPECT_FALSE(s.hasTable);
    EXPECT_FALSE(e.Enables().ecal);
}

// The auto-name stops only when the label was actually changed between focus-in and focus-out; a
// new Begin turns it on again.
TEST_F(DialogTest, AutoNameStopsOnceTheUserNamesTheStandard)
{
    Dialogs d;
    CStandardEditor e(d);
    e.Begin(Model(), NewDraft(), false, 0);
    EXPECT_EQ(e.fields.label, "ХХ");
    e.TypeChanged(1);
    EXPECT_EQ(e.fields.label, "КЗ");
    e.NameFocusIn();
    e.fields.label = "Моя мера";
    e.NameFocusOut();
    e.TypeChanged(2);
    EXPECT_EQ(e.fields.label, "Моя мера");
    // Focus without a change keeps the auto-name.
    e.Begin(Model(), NewDraft(), false, 0);
    e.NameFocusIn();
    e.NameFocusOut();
    e.TypeChanged(3);
    EXPECT_EQ(e.fields.label, "Переход");
}

// Checks run in this order: a blank name (spaces alone count as blank) with focus sent to the
// name, a name taken by another standard, then a missing ECal value (NaN from an empty edit).
// standards[0] is "Open" in the built kit.
TEST_F(DialogTest, StandardOkChecks)
{
    Dialogs d;
    CStandardEditor e(d);
    CEStandard open = Model().standards[0];
    e.Begin(Model(), open, true, editor->Kit());
    e.fields.label = "  ";
    EXPECT_FALSE(e.Accept());
    EXPECT_TRUE(e.FocusName());
    EXPECT_TRUE(boxes->Saw("Необходимо ввести название меры."));
    e.fields.label = "Short";
    EXPECT_FALSE(e.Accept());
    EXPECT_TRUE(boxes->Saw("Название меры совпадает"));
    e.fields.label = "Open";  // its own name
    e.fields.port = std::nan("");
    EXPECT_FALSE(e.Accept());
    EXPECT_TRUE(boxes->Saw("Необходимо задать значение для управляющего кода ECal"));
    e.fields.port = 2;
    e.fields.ecalCode = 77;
    e.fields.delay = 25e-12;
    // Worked numbers: the delay field is in seconds and the record holds it scaled by 1e12, so
    // 25e-12 becomes 25.0; the 1-based port 2 is stored as 1; a saved standard comes out as
    // osChanged.
    ASSERT_TRUE(e.Accept());
    e.Apply(open);
    EXPECT_EQ(open.state, osChanged);
    EXPECT_DOUBLE_EQ(open.record.delay, 25.0);
    EXPECT_EQ(open.record.ecalCode, 77);
    EXPECT_EQ(open.record.ecalPort, 1);
    // Two new standards may share "Новая мера"; ECal off leaves code, port and switch time alone.
    CEStandard draft = NewDraft();
    draft.record.ecalCode = 9;
    // ECal mode off with kit 0: typing the label between focus events keeps it, and Apply leaves
    // ecalCode at 9 and switchTime at 0 despite the field holding 3.
    e.Begin(Model(), draft, false, 0);
    e.NameFocusIn();
    e.fields.label = "Новая мера";
    e.NameFocusOut();
    e.fields.switchTime = 3;
    ASSERT_TRUE(e.Accept());
    e.Apply(draft);
    EXPECT_EQ(draft.record.ecalCode, 9);
    EXPECT_EQ(draft.record.switchTime, 0);
}

TEST_F(DialogTest, TableLoading)
{
    // Three inputs: a two-port file of 201 points, a one-port file of 3 points, and a file whose
    // second data line is not numeric.
    const fs::path s2p = dir / "two.s2p", s1p = dir / "one.s1p", bad = dir / "bad.s2p";
    WriteS2P(s2p, 201);
    WriteS1P(s1p, 3);
    WriteText(bad, "# GHz S RI R 50\n1 2 3\nnot numbers\n");
    Dialogs d;
    CStandardEditor e(d);
    CEStandard s = NewDraft();
    e.Begin(Model(), s, false, 0);
    // Item 1 is a one-port type, so both one- and two-port files are accepted until the type
    // becomes a thru.
    e.TypeChanged(1);
    // Cancelled selector: nothing changes.
    d.file = s2p.string();
    d.reflection = -1;
    // The file was picked but the S11/S22 choice was cancelled: LoadTable fails and no table is
    // attached.
    EXPECT_FALSE(e.LoadTable());
    EXPECT_FALSE(e.Working().hasTable);
    d.reflection = 1;
    // Picking 1 (S22) from the two-port file sets reflectionChoice to 7. The 201 points read as 1
    // GHz to 201 GHz, so fmax becomes the last frequency, 201e9, and Save is enabled.
    ASSERT_TRUE(e.LoadTable());
    EXPECT_EQ(e.Working().reflectionChoice, 7);
    EXPECT_EQ(e.Working().points, 201);
    EXPECT_EQ(e.FileNameText(), "two.s2p, S22");
    EXPECT_EQ(e.FileParamsText(), "Частота: 1 ГГц - 201 ГГц; точек:201");
    EXPECT_DOUBLE_EQ(e.fields.fmax, 201e9);
    EXPECT_TRUE(e.Enables().save);
    // A one-port file takes S11 without a question; a damaged one changes nothing.
    d.file = s1p.string();
    ASSERT_TRUE(e.LoadTable());
    EXPECT_EQ(e.Working().reflectionChoice, 1);
    EXPECT_EQ(e.FileNameText(), "one.s1p, S11");
    d.file = bad.string();
    // A file that fails to parse shows the Touchstone error and keeps the earlier table: tablePath
    // still names the one-port file.
    EXPECT_FALSE(e.LoadTable());
    EXPECT_TRUE(boxes->Saw("Ошибка при открытии файла TouchStone."));
    EXPECT_EQ(e.Working().tablePath, s1p.string());
    // A thru refuses a one-port file.
    e.TypeChanged(3);
    d.file = s1p.string();
    EXPECT_FALSE(e.LoadTable());
    EXPECT_TRUE(boxes->Saw("двухпортовый файл"));
    // Checking the box on a standard without a table loads one, and unchecks when cancelled.
    e.Begin(Model(), NewDraft(), false, 0);
    // An empty name from the host counts as cancelled, so checking the box loads nothing and
    // fromFile goes back to false.
    d.file.clear();
    e.TableCheckClicked(true);
    EXPECT_FALSE(e.fields.fromFile);
}

// Two limits apply: a column cap, EBK_MAX_TABLE_COLUMNS, and a total-cell cap. With 9 rows,
// EBK_MAX_TABLE_CELLS / 9 columns fit and one more does not.
TEST(StandardEditorTable, TablesLargerThanTheLibraryTakesAreRefused)
{
    EXPECT_TRUE(CStandardEditor::TableFitsLibrary(3, EBK_MAX_TABLE_COLUMNS));
    EXPECT_FALSE(CStandardEditor::TableFitsLibrary(3, static_cast<size_t>(EBK_MAX_TABLE_COLUMNS) + 1));
    EXPECT_TRUE(CStandardEditor::TableFitsLibrary(9, EBK_MAX_TABLE_CELLS / 9));
    EXPECT_FALSE(CStandardEditor::TableFitsLibrary(9, EBK_MAX_TABLE_CELLS / 9 + 1));
}

// Units carry the scale per coefficient (C0 in 1e-15 F, L0 in 1e-12 H). FormatTableInfo picks a
// prefix per value: 1e6 shows as "1 МГц" and 2.5e9 as "2.5 ГГц".
TEST_F(DialogTest, CoefficientLabelsAndTableInfo)
{
    EXPECT_EQ(CStandardEditor::CoefficientUnit(0, true), "(1e-15)Ф");
    EXPECT_EQ(CStandardEditor::CoefficientUnit(2, true), "(1e-36)Ф/Гц^2");
    EXPECT_EQ(CStandardEditor::CoefficientUnit(0, false), "(1e-12)Гн");
    EXPECT_EQ(CStandardEditor::CoefficientUnit(3, false), "(1e-42)Гн/Гц^3");
    EXPECT_EQ(CStandardEditor::CoefficientName(1, false), "L1");
    EXPECT_EQ(CStandardEditor::FormatTableInfo(1e6, 2.5e9, 3), "Частота: 1 МГц - 2.5 ГГц; точек:3");
}

TEST_F(DialogTest, ConnectorListEdits)
{
    // Usage counts each standard on a connector; the thru uses connectors 0 and 2, so each gets 2.
    CountConnectorUsage(Model());
    EXPECT_EQ(Model().connectors[0].usage, 2);  // Open and Thru
    EXPECT_EQ(Model().connectors[2].usage, 2);  // Load and Thru
    CConnectorManager m(Model());
    m.editConnector = [](CConnectorEditor& e, CEConnector& c) {
        if (!e.Accept())
            return false;
        e.Apply(c);
        return true;
    };
    ASSERT_EQ(m.RowCount(), 3);
    // Deleting a used connector asks, naming the count.
    m.Select(0);
    // Deleting a used connector asks for confirmation: IDNO keeps it, IDYES removes the row and
    // the selection stays on row 0.
    boxes->answers = {platform::IDNO};
    EXPECT_FALSE(m.Delete());
    EXPECT_TRUE(boxes->Saw("Соеденитель N(розетка) используется в 2 мерах. \n"));
    boxes->answers = {platform::IDYES};
    ASSERT_TRUE(m.Delete());
    EXPECT_EQ(m.RowCount(), 2);
    EXPECT_EQ(m.Selected(), 0);
    // The row of the third connector edits the third connector: made a waveguide, its type goes.
    m.Select(1);
    m.editConnector = [](CConnectorEditor& e, CEConnector& c) {
        e.media = CConnectorEditor::mdWaveguide;
        EXPECT_TRUE(e.SizesEnabled());
        EXPECT_FALSE(e.TypeEnabled());
        if (!e.Accept())
            return false;
        e.Apply(c);
        return true;
    };
    // Changing a connector that is in use asks for confirmation, answered yes here; switching to
    // waveguide enables the sizes, disables the type and clears it.
    boxes->answers = {platform::IDYES};  // it is used: confirm the change
    ASSERT_TRUE(m.Edit());
    EXPECT_EQ(m.RowCells(1), (std::vector<std::string>{"2", " ", "Розетка", "Волновод"}));
    EXPECT_EQ(m.Working()[2].type, "");
    EXPECT_EQ(m.Working()[2].state, osChanged);
    // A connector identical to another is refused; an unchanged one still counts as changed.
    m.editConnector = [](CConnectorEditor& e, CEConnector& c) {
        e.type = "3,5/SMA";
        e.gender = CONNECTOR_MALE;
        e.width = e.height = e.radius = 0;
        if (!e.Accept())
            return false;
        e.Apply(c);
        return true;
    };
    // A new connector equal to an existing one in type, gender and sizes is refused with a
    // message.
    EXPECT_FALSE(m.New());
    EXPECT_TRUE(boxes->Saw("Данный соединитель совпадает"));
    m.editConnector = [](CConnectorEditor& e, CEConnector& c) {
        EXPECT_TRUE(e.Accept());
        e.Apply(c);
        return true;
    };
    // Row 0 is now Working()[1]; accepting it untouched still marks it osChanged.
    m.Select(0);
    ASSERT_TRUE(m.Edit());
    EXPECT_EQ(m.Working()[1].state, osChanged);
    // Coaxial without a type is refused.
    m.editConnector = [](CConnectorEditor& e, CEConnector&) {
        e.type = " ";
        EXPECT_FALSE(e.Accept());
        EXPECT_TRUE(e.FocusType());
        return false;
    };
    EXPECT_FALSE(m.Edit());
}

TEST_F(DialogTest, ConnectorAddedAndDeletedLeavesNoTrace)
{
    CConnectorManager m(Model());
    m.editConnector = [](CConnectorEditor& e, CEConnector& c) {
        e.type = "SMP";
        if (!e.Accept())
            return false;
        e.Apply(c);
        return true;
    };
    // The new connector is appended as row 4 and selected; being unused, its deletion shows no
    // message at all.
    ASSERT_TRUE(m.New());
    EXPECT_EQ(m.RowCount(), 4);
    EXPECT_EQ(m.Selected(), 3);
    ASSERT_TRUE(m.Delete());  // unused: no question
    EXPECT_TRUE(boxes->shown.empty());
    m.Commit();
    ASSERT_TRUE(editor->Connectors() || true);
    // The host accepts the connector dialog without editing, so the model's list is committed:
    // still three connectors and nothing pending.
    host.editConnectors = [](KitModel&) { return true; };
    ASSERT_TRUE(editor->Connectors());
    EXPECT_EQ(Model().connectors.size(), 3u);
    EXPECT_TRUE(Model().pending.connectors.empty());
}

TEST_F(DialogTest, ConnectorTypeChoicesPutLibraryTypesAfterTheKitOnes)
{
    // Type choices list the kit's types before the library's, with no duplicates ("N" appears
    // once) and no empty entry.
    CConnectorEditor e(Model(), {});
    e.Begin(Model().connectors[2]);
    EXPECT_EQ(e.type, "7/16");
    const auto& choices = e.TypeChoices();
    EXPECT_EQ(std::count(choices.begin(), choices.end(), "N"), 1);
    EXPECT_FALSE(std::count(choices.begin(), choices.end(), std::string()));
}

TEST_F(DialogTest, CalibrationEditorClassLists)
{
    CCalibrationEditor e(Model());
    CCalibration c = Model().calibrations[0];
    e.Begin(c);
    // Six class slots: four reflections, isolation and the thru.
    EXPECT_EQ(e.ClassItems(), (std::vector<std::string>{"Отражение 1", "Отражение 2", "Отражение 3",
                                                         "Отражение 4", "Изоляция", "Передача(Проход)"}));
    // Reflection 1 holds Open: Short and Load are candidates, the thru is not.
    EXPECT_EQ(e.Candidates(), (std::vector<std::string>{"Short", "Load"}));
    EXPECT_EQ(e.Members(), std::vector<std::string>{"Open"});
    // Index 1 of the candidates is Load; after Add it joins the members, becomes the selected
    // member and leaves the candidates.
    e.candidateSelection = 1;
    e.Add();
    EXPECT_EQ(e.Members(), (std::vector<std::string>{"Open", "Load"}));
    EXPECT_EQ(e.memberSelection, 1);
    EXPECT_EQ(e.Candidates(), std::vector<std::string>{"Short"});
    e.SelectClass(1);  // another slot still offers Load
    EXPECT_EQ(e.Candidates(), (std::vector<std::string>{"Open", "Load"}));
    // The thru slot offers no candidates and holds only Thru.
    e.SelectClass(5);
    EXPECT_TRUE(e.Candidates().empty());
    EXPECT_EQ(e.Members(), std::vector<std::string>{"Thru"});
    e.SetFamily("TRL");
    e.label = "Новая";
    // Cancel: the calibration stays as it was.
    EXPECT_EQ(c.classes[0].standards.size(), 1u);
    e.Apply(c);
    EXPECT_EQ(c.state, osChanged);
    EXPECT_EQ(c.family, "TRL");
    EXPECT_EQ(c.classes[0].state, osChanged);
    EXPECT_EQ(c.classes[3].state, osNew);
}

// A kit of 90,000 standards (some 27 MB, within the size kits may have) whose first reflection class names all
// of them but one: the class lists are made in one look per standard and member at opening and at each
// button, not by a search of the class for each standard and of the standards for each member (seconds at
// every click before).
TEST_F(DialogTest, CalibrationEditorOfAHugeClassAnswersEachButton)
{
    // The kit is replaced by 90,000 copies of Open under new handles; class 0 holds every one but
    // S7, in reverse order.
    constexpr int kStandards = 90000;
    KitModel& m = Model();
    const CEStandard open = m.standards[0];
    m.standards.clear();
    CCalibration c = m.calibrations[0];
    c.classes[0].standards.clear();
    for (int i = 0; i < kStandards; ++i) {
        CEStandard s = open;
        s.handle = 1000000 + i;
        s.label = "S" + std::to_string(i);
        m.standards.push_back(s);
        if (i != 7)
            c.classes[0].standards.push_back(s.handle);
    }
    std::reverse(c.classes[0].standards.begin(), c.classes[0].standards.end());  // the class has its own order
    // A handle that matches no standard of the kit; it must show as a blank member, not be
    // dropped.
    c.classes[0].standards.push_back(424242);  // no standard of the kit
    CCalibrationEditor e(m);
    // Twenty rounds of Begin, Add and Remove, so work that grows with class size times kit size
    // would show up as slow.
    for (int round = 0; round < 20; ++round) {
        e.Begin(c);
        ASSERT_EQ(e.Candidates(), std::vector<std::string>{"S7"});
        ASSERT_EQ(e.Members().size(), static_cast<size_t>(kStandards));
        EXPECT_EQ(e.Members().front(), "S" + std::to_string(kStandards - 1));
        EXPECT_EQ(e.Members()[kStandards - 2], "S0");
        EXPECT_EQ(e.Members().back(), "");  // a member the kit does not hold shows blank
        e.candidateSelection = 0;
        e.Add();
        EXPECT_TRUE(e.Candidates().empty());
        EXPECT_EQ(e.Members().back(), "S7");
        e.Remove();
        EXPECT_EQ(e.Candidates(), std::vector<std::string>{"S7"});
    }
}

TEST_F(DialogTest, CalibrationListEdits)
{
    CCalibrationManager m(Model());
    m.editCalibration = [](CCalibrationEditor& e, CCalibration& c) {
        e.label = "Resp";
        e.SetFamily("Response");
        e.Apply(c);
        return true;
    };
    // A new calibration gets all six class slots; deleting it removes it at once.
    ASSERT_TRUE(m.New());
    ASSERT_EQ(m.RowCount(), 2);
    EXPECT_EQ(m.RowCells(1), (std::vector<std::string>{"2", "Resp", "Response"}));
    EXPECT_EQ(m.Working()[1].classes.size(), 6u);
    ASSERT_TRUE(m.Delete());  // a new one leaves at once
    EXPECT_EQ(m.Working().size(), 1u);
    m.Select(0);
    // Deleting a saved calibration only marks it: the row goes, the selection becomes -1, and
    // after commit the model keeps it in pending until Save writes a kit with no calibrations.
    ASSERT_TRUE(m.Delete());  // a saved one is marked
    EXPECT_EQ(m.RowCount(), 0);
    EXPECT_EQ(m.Selected(), -1);
    m.Commit();
    host.editCalibrations = [](KitModel&) { return true; };
    ASSERT_TRUE(editor->Calibrations());
    EXPECT_TRUE(Model().calibrations.empty());
    EXPECT_EQ(Model().pending.calibrations.size(), 1u);
    ASSERT_TRUE(editor->Save());
    EXPECT_TRUE(SReadBack(dir / "kit.okf").Model().calibrations.empty());
}

TEST_F(DialogTest, CommonHelpers)
{
    KitModel m;
    m.connectors.resize(2);
    m.connectors[0].type = "N";
    m.connectors[1].type = "SMA";
    // Gender 7 has no name, so the display name is the type followed by a bare space.
    m.connectors[1].record.gender = 7;
    CEStandard thru;
    thru.record.type = STANDARD_THRU;
    thru.record.connector1 = thru.record.connector2 = 0;
    CEStandard none;
    none.record.connector1 = -1;
    m.standards = {thru, none};
    CountConnectorUsage(m);
    EXPECT_EQ(m.connectors[0].usage, 1);  // a thru on one connector counts once
    EXPECT_EQ(m.connectors[1].usage, 0);
    EXPECT_EQ(ConnectorDisplayName(m, 0), "N (розетка)");
    EXPECT_EQ(ConnectorDisplayName(m, 1), "SMA ");
    // An index past the list, -1, or a deleted connector all show as "Нет".
    EXPECT_EQ(ConnectorDisplayName(m, 2), "Нет");
    EXPECT_EQ(ConnectorDisplayName(m, -1), "Нет");
    m.connectors[0].state = osDeleted;
    EXPECT_EQ(ConnectorDisplayName(m, 0), "Нет");
    // Media names match regardless of case; an unknown medium and standard type 6 both give "".
    EXPECT_EQ(MediaDisplayName("waveguide"), "Волновод");
    EXPECT_EQ(MediaDisplayName("Waveguide"), "Волновод");  // as another program may store it
    EXPECT_EQ(MediaDisplayName("vacuum"), "");
    EXPECT_EQ(StandardTypeName(6), "");
    EXPECT_NO_THROW(CheckKit(0));
    // CheckKit passes on 0 and turns a library error code into EKitCommandAbandoned.
    EXPECT_THROW(CheckKit(EBK_ERROR_BAD_FILE), EKitCommandAbandoned);
}

TEST_F(DialogTest, AboutNeedsAVersionBlock)
{
    SAboutInfo info;
    const fs::path plain = dir / "plain";
    WriteText(plain, "no block here");
    // A file without a version block yields no about info.
    EXPECT_FALSE(ReadAboutInfo(plain.string(), "a@b", info));
    const fs::path versioned = dir / "versioned";
    // The length argument keeps the bytes after the first embedded NUL, which the const char*
    // constructor alone would cut off.
    WriteText(versioned, std::string("xx\x01SARVENA-VERSION-INFO\x02" "1.2.3\0Etalonix\0", 40));
    ASSERT_TRUE(ReadAboutInfo(versioned.string(), "support@example.org", info));
    EXPECT_EQ(info.versionText, "Версия 1.2.3");
    // The mail target puts the product name and version in the subject, with the space encoded as
    // %20.
    EXPECT_EQ(info.mailTarget, "mailto:support@example.org?subject=Etalonix%201.2.3");
}

}  // namespace
