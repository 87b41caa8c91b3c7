#include "EtalonixTestSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cmath>

#include "CalibrationManager.h"
#include "ConnectorManager.h"
#include "Settings.h"
#include "StandardEditor.h"
#include "Touchstone.h"

namespace {

class KitEditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageBoxService(boxes);
        dir = TestDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        kitPath = dir / "kit.okf";
        BuildKit(kitPath);
    }
    void TearDown() override { platform::SetMessageBoxService(nullptr); }

    // An editor with the example kit open.
    CKitEditor& Open(const fs::path& path)
    {
        editor = std::make_unique<CKitEditor>(host, "Etalonix/test.ini");
        EXPECT_TRUE(editor->OpenKitFile(path.string()));
        return *editor;
    }
    // A second editor (another program) opens the kit file, changes it and saves it.
    void AnotherEditorRewrites(const fs::path& path)
    {
        CKitEditor second(host, "Etalonix/test.ini");
        ASSERT_TRUE(second.OpenKitFile(path.string()));
        second.SetLabel("Набор второго редактора");
        ASSERT_TRUE(second.Save());
    }
    int IndexOf(const std::string& label) const
    {
        const auto& s = editor->Model().standards;
        for (size_t i = 0; i < s.size(); ++i)
            if (s[i].label == label)
                return static_cast<int>(i);
        return -1;
    }
    // Runs the connector list dialog's logic with a script.
    void Connectors(const std::function<void(CConnectorManager&)>& script)
    {
        host.editConnectors = [&](KitModel& m) {
            CConnectorManager manager(m);
            manager.editConnector = [](CConnectorEditor& e, CEConnector& c) {
                if (!e.Accept())
                    return false;
                e.Apply(c);
                return true;
            };
            script(manager);
            manager.Commit();
            return true;
        };
        ASSERT_TRUE(editor->Connectors());
    }
    void AddConnector(CConnectorManager& m, const std::string& type)
    {
        auto saved = m.editConnector;
        m.editConnector = [&](CConnectorEditor& e, CEConnector& c) {
            e.type = type;
            e.Accept();
            e.Apply(c);
            return true;
        };
        ASSERT_TRUE(m.New());
        m.editConnector = saved;
    }
    // Edits a standard with a script over the standard editor's logic.
    bool EditStandard(int index, const std::function<void(CStandardEditor&)>& script,
                      IStandardEditorHost* dialogs = nullptr)
    {
        IStandardEditorHost none;
        host.editStandard = [&](KitModel& m, CEStandard& s, bool ecal) {
            CStandardEditor e(dialogs ? *dialogs : none);
            e.Begin(m, s, ecal, editor->Kit());
            script(e);
            if (!e.Accept())
                return false;
            e.Apply(s);
            return true;
        };
        editor->Select(index);
        return index < 0 ? editor->NewStandard() : editor->EditStandard();
    }

    std::shared_ptr<CRecordingBoxes> boxes = std::make_shared<CRecordingBoxes>();
    CFakeHost host;
    std::unique_ptr<CKitEditor> editor;
    fs::path dir, kitPath;
};

TEST_F(KitEditorTest, ReadsTheKitIntoTheModel)
{
    CKitEditor& e = Open(kitPath);
    const KitModel& m = e.Model();
    ASSERT_EQ(m.standards.size(), 4u);
    ASSERT_EQ(m.connectors.size(), 3u);
    ASSERT_EQ(m.calibrations.size(), 1u);
    EXPECT_EQ(e.Label(), "Тестовый набор");
    EXPECT_EQ(e.SerialNumber(), "42");
    EXPECT_TRUE(e.Loaded());
    EXPECT_FALSE(e.Modified());
    EXPECT_FALSE(e.ECal());
    EXPECT_EQ(e.Selected(), 0);
    EXPECT_EQ(e.Caption(), "kit.okf  -  Редактор наборов калибровочных мер");
    EXPECT_EQ(e.StandardRow(3), (std::vector<std::string>{"4", "Thru", "Проход/линия/перемычка", "N (розетка)",
                                                           "7/16 (розетка)", "0"}));
    EXPECT_EQ(e.StandardRow(1)[4], "Нет");  // a one-port shows no second connector
    // Slots: three reflections, one empty, isolation and transmission.
    const CCalibration& c = m.calibrations[0];
    ASSERT_EQ(c.classes.size(), 6u);
    EXPECT_EQ(c.classes[3].state, osNew);
    EXPECT_TRUE(c.classes[3].standards.empty());
    EXPECT_EQ(c.classes[5].standards.size(), 1u);
    // The catalogue holds each type once.
    for (const char* t : {"N", "3,5/SMA", "7/16"})
        EXPECT_EQ(std::count(m.connectorTypeCatalogue.begin(), m.connectorTypeCatalogue.end(), t), 1) << t;
}

TEST_F(KitEditorTest, UnchangedKitSavesAsItWas)
{
    CKitEditor& e = Open(kitPath);
    ASSERT_TRUE(e.Save());  // unchanged: only the kit texts are written
    SReadBack back(kitPath);
    EXPECT_EQ(back.Model().standards.size(), 4u);
    EXPECT_EQ(back.ConnectorOf("Thru", 2), "7/16");
    EXPECT_EQ(back.Members(5), std::vector<std::string>{"Thru"});
}

TEST_F(KitEditorTest, ClassOverflowLeavesNothingToSave)
{
    // A second isolation class.
    EbkHandle kit = 0, cal = 0, cls = 0, s = 0;
    ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
    EbkGetCalibration(kit, 0, &cal);
    EbkGetStandard(kit, 2, &s);
    EbkAddClass(cal, &cls);
    EbkSetParameter(cls, L"type", L"isolation");
    EbkAddClassStandard(cls, s, -1);
    ASSERT_EQ(EbkSaveKitToFile(kit, L""), 0);
    EbkUnloadKit(kit);
    const std::string before = ReadText(kitPath);

    editor = std::make_unique<CKitEditor>(host, "Etalonix/test.ini");
    EXPECT_FALSE(editor->OpenKitFile(kitPath.string()));
    EXPECT_TRUE(boxes->Saw("Количество классов калибровок отражения, изоляции или передачи в калибровке SOLT 1"));
    EXPECT_TRUE(editor->Model().standards.empty());
    EXPECT_FALSE(editor->Loaded());
    editor->SetLabel("чужой");
    EXPECT_FALSE(editor->Modified());
    EXPECT_FALSE(editor->Save());
    EXPECT_EQ(ReadText(kitPath), before);
}

TEST_F(KitEditorTest, DamagedFileKeepsTheOpenKit)
{
    CKitEditor& e = Open(kitPath);
    e.SetLabel("правка");
    const fs::path bad = dir / "bad.okf";
    WriteText(bad, "<calkit version=\"1\"><broken");
    boxes->answers = {platform::IDNO};  // do not save the changes
    host.openPaths = {bad.string()};
    EXPECT_FALSE(e.Open());
    EXPECT_TRUE(e.Loaded());
    EXPECT_EQ(e.Label(), "правка");
    EXPECT_EQ(e.FileName(), kitPath.string());
}

TEST_F(KitEditorTest, DeletedUnsavedConnectorMovesLaterReferences)
{
    CKitEditor& e = Open(kitPath);
    // Two new connectors X (3) and Y (4); Short goes onto Y.
    Connectors([&](CConnectorManager& m) {
        AddConnector(m, "X");
        AddConnector(m, "Y");
    });
    ASSERT_TRUE(EditStandard(IndexOf("Short"), [](CStandardEditor& s) { s.fields.connector1 = 4; }));
    // X deleted in a later dialog, before any save.
    Connectors([&](CConnectorManager& m) {
        m.Select(3);
        ASSERT_TRUE(m.Delete());
    });
    EXPECT_EQ(e.Model().connectors.size(), 4u);
    EXPECT_EQ(e.StandardRow(IndexOf("Short"))[3], "Y (розетка)");
    ASSERT_TRUE(e.Save());
    SReadBack back(kitPath);
    EXPECT_EQ(back.ConnectorOf("Short"), "Y");
    EXPECT_EQ(back.ConnectorOf("Thru", 2), "7/16");
}

// A kit of 100,000 connectors and 60,000 standards (within the size kits may have): OK in the connector list
// moves the standards' references in one pass over the standards, not in one per connector (seconds at every
// OK before); a deletion still moves every later reference by one and clears the deleted one's.
TEST_F(KitEditorTest, ConnectorListOfAHugeKitClosesAtOnce)
{
    constexpr int kConnectors = 100000, kStandards = 60000;
    CKitEditor& e = Open(kitPath);
    KitModel& m = e.Model();
    const CEConnector connector = m.connectors[0];
    const CEStandard standard = m.standards[0];
    m.connectors.assign(kConnectors, connector);
    m.standards.clear();
    for (int i = 0; i < kStandards; ++i) {
        CEStandard s = standard;
        s.record.type = STANDARD_THRU;
        s.record.connector1 = i;
        s.record.connector2 = kConnectors - 1 - i;
        m.standards.push_back(s);
    }
    m.standards.back().record.connector1 = kConnectors + 5;  // no connector of the kit: left as it is
    for (int round = 0; round < 10; ++round)
        Connectors([](CConnectorManager&) {});
    ASSERT_EQ(m.connectors.size(), static_cast<size_t>(kConnectors));
    EXPECT_EQ(m.standards[7].record.connector1, 7);
    Connectors([](CConnectorManager& manager) {
        manager.Select(3);
        ASSERT_TRUE(manager.Delete());
    });
    ASSERT_EQ(m.connectors.size(), static_cast<size_t>(kConnectors - 1));
    EXPECT_EQ(m.standards[2].record.connector1, 2);
    EXPECT_EQ(m.standards[3].record.connector1, -1);
    EXPECT_EQ(m.standards[4].record.connector1, 3);
    EXPECT_EQ(m.standards[4].record.connector2, kConnectors - 1 - 4 - 1);
    EXPECT_EQ(m.standards[kStandards - 1].record.connector1, kConnectors + 5);
}

TEST_F(KitEditorTest, SavedStandardsNameTheConnectorShownAfterADeletion)
{
    struct Case {
        const char* name;
        bool toggleECal;
    } cases[] = {{"edit", false}, {"ecal toggle", true}};
    for (const Case& c : cases) {
        BuildKit(kitPath);
        CKitEditor& e = Open(kitPath);
        boxes->answers = {platform::IDYES};  // N is used: confirm its deletion
        Connectors([&](CConnectorManager& m) {
            m.Select(0);
            ASSERT_TRUE(m.Delete());
        });
        if (c.toggleECal)
            e.SetECal(true), e.SetECal(false);
        else
            ASSERT_TRUE(EditStandard(IndexOf("Load"), [](CStandardEditor& s) { s.fields.sn = "7"; }));
        EXPECT_EQ(e.StandardRow(IndexOf("Load"))[3], "7/16 (розетка)") << c.name;
        ASSERT_TRUE(e.Save()) << c.name;
        SReadBack back(kitPath);
        EXPECT_EQ(back.Model().connectors.size(), 2u) << c.name;
        EXPECT_EQ(back.ConnectorOf("Load"), "7/16") << c.name;
        EXPECT_EQ(back.ConnectorOf("Short"), "3,5/SMA") << c.name;
        EXPECT_EQ(back.ConnectorOf("Open"), "none") << c.name;
        EXPECT_EQ(back.ConnectorOf("Thru", 2), "7/16") << c.name;
    }
}

TEST_F(KitEditorTest, UnsavedStandardsKeepTheirOwnClassMemberships)
{
    CKitEditor& e = Open(kitPath);
    ASSERT_TRUE(EditStandard(-1, [](CStandardEditor& s) { s.fields.label = "Open 2"; }));
    ASSERT_TRUE(EditStandard(-1, [](CStandardEditor& s) {
        s.TypeChanged(1);
        s.fields.label = "Short 2";
    }));
    ASSERT_NE(e.Model().standards[4].handle, e.Model().standards[5].handle);
    // "Open 2" into reflection 4, "Short 2" into reflection 2 after Short.
    host.editCalibrations = [](KitModel& m) {
        CCalibrationManager manager(m);
        manager.editCalibration = [](CCalibrationEditor& ed, CCalibration& c) {
            ed.SelectClass(3);
            ed.candidateSelection = static_cast<int>(
                std::find(ed.Candidates().begin(), ed.Candidates().end(), "Open 2") - ed.Candidates().begin());
            ed.Add();
            ed.SelectClass(1);
            ed.candidateSelection = static_cast<int>(
                std::find(ed.Candidates().begin(), ed.Candidates().end(), "Short 2") - ed.Candidates().begin());
            ed.Add();
            ed.Apply(c);
            return true;
        };
        manager.Select(0);
        manager.Edit();
        manager.Commit();
        return true;
    };
    ASSERT_TRUE(e.Calibrations());
    ASSERT_TRUE(e.Save());
    SReadBack back(kitPath);
    EXPECT_EQ(back.Members(3), std::vector<std::string>{"Open 2"});
    EXPECT_EQ(back.Members(1), (std::vector<std::string>{"Short", "Short 2"}));
    EXPECT_EQ(back.Members(0), std::vector<std::string>{"Open"});
}

class FakeDialogs : public IStandardEditorHost {
public:
    std::string file;
    int reflection = -1;
    int selectorCalls = 0;
    std::string AskTableFile(bool) override { return file; }
    int SelectReflection() override
    {
        ++selectorCalls;
        return reflection;
    }
};

TEST_F(KitEditorTest, TwoPortTableKeptOnAOnePortTypeAsksForItsReflection)
{
    const fs::path s2p = dir / "thru.s2p";
    WriteS2P(s2p, 5);
    CKitEditor& e = Open(kitPath);
    FakeDialogs dialogs;
    dialogs.file = s2p.string();
    ASSERT_TRUE(EditStandard(IndexOf("Thru"), [](CStandardEditor& s) { ASSERT_TRUE(s.LoadTable()); }, &dialogs));
    EXPECT_EQ(dialogs.selectorCalls, 0);
    // The thru becomes a short: OK asks S11 or S22 (cancel keeps the dialog open).
    dialogs.reflection = -1;
    EXPECT_FALSE(EditStandard(IndexOf("Thru"), [](CStandardEditor& s) { s.TypeChanged(1); }, &dialogs));
    dialogs.reflection = 1;
    ASSERT_TRUE(EditStandard(IndexOf("Thru"), [](CStandardEditor& s) { s.TypeChanged(1); }, &dialogs));
    EXPECT_EQ(e.Model().standards[IndexOf("Thru")].reflectionChoice, 7);
    ASSERT_TRUE(e.Save());

    EbkHandle kit = 0, s = 0;
    ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
    EbkGetStandard(kit, 3, &s);
    int rows = 0, columns = 0;
    EbkGetDataSize(s, &rows, &columns);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(columns, 5);
    double f = 0, re = 0, im = 0;
    EbkGetDataValue(s, 0, 4, &f);
    EbkGetDataValue(s, 1, 4, &re);
    EbkGetDataValue(s, 2, 4, &im);
    EXPECT_DOUBLE_EQ(f, 5e9);
    EXPECT_DOUBLE_EQ(re, -0.5);  // S22 at the last point
    EXPECT_DOUBLE_EQ(im, 0.2);
    EbkUnloadKit(kit);
}

// The kit's own table (no file chosen in this session) must suit the type too: a one-port table kept when a
// standard becomes a thru would give the thru no transmission, and every calibration with it fails. A thru
// keeps its own two-port table.
TEST_F(KitEditorTest, AKitsOnePortTableIsRefusedForAThru)
{
    const fs::path s1p = dir / "open.s1p", s2p = dir / "thru.s2p";
    WriteS1P(s1p, 4);
    WriteS2P(s2p, 5);
    Open(kitPath);
    FakeDialogs dialogs;
    dialogs.file = s1p.string();
    ASSERT_TRUE(EditStandard(IndexOf("Open"), [](CStandardEditor& s) { ASSERT_TRUE(s.LoadTable()); }, &dialogs));
    dialogs.file = s2p.string();
    ASSERT_TRUE(EditStandard(IndexOf("Thru"), [](CStandardEditor& s) { ASSERT_TRUE(s.LoadTable()); }, &dialogs));
    ASSERT_TRUE(editor->Save());

    CKitEditor& e = Open(kitPath);
    boxes->shown.clear();
    EXPECT_FALSE(EditStandard(IndexOf("Open"), [](CStandardEditor& s) { s.TypeChanged(3); }, &dialogs));  // thru
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "Для перехода нужен двухпортовый файл TouchStone.");
    EXPECT_EQ(e.Model().standards[IndexOf("Open")].record.type, STANDARD_OPEN);
    // The thru's own table and the open's as a one-port are as they were.
    boxes->shown.clear();
    EXPECT_TRUE(EditStandard(IndexOf("Thru"), [](CStandardEditor& s) { s.fields.sn = "7"; }, &dialogs));
    EXPECT_TRUE(EditStandard(IndexOf("Open"), [](CStandardEditor& s) { s.TypeChanged(1); }, &dialogs));  // short
    EXPECT_TRUE(boxes->shown.empty());
}

// A table file says at which impedance its data are (the R of its option line); the kit holds its tables at the
// kit's own impedance, at which the calibration takes them. A 75 ohm load measured in a 75 ohm system is no
// match in a 50 ohm kit, and a 50 ohm file in a 75 ohm kit is renormalised the other way.
TEST_F(KitEditorTest, TableFileOfAnotherImpedanceIsKeptAtTheKitsImpedance)
{
    using cd = std::complex<double>;
    // S at zTo from S at zFrom through the impedance matrix, apart from the editor's rule.
    const auto convert = [](cd s11, cd s21, cd s12, cd s22, double zFrom, double zTo) {
        const cd d = (1.0 - s11) * (1.0 - s22) - s12 * s21;  // det(I - S)
        const cd z11 = zFrom * ((1.0 + s11) * (1.0 - s22) + s12 * s21) / d, z12 = zFrom * 2.0 * s12 / d;
        const cd z21 = zFrom * 2.0 * s21 / d, z22 = zFrom * ((1.0 - s11) * (1.0 + s22) + s12 * s21) / d;
        const cd e = (z11 + zTo) * (z22 + zTo) - z12 * z21;  // S' = (Z - zTo)(Z + zTo)^-1
        return std::array<cd, 4>{((z11 - zTo) * (z22 + zTo) - z12 * z21) / e, 2.0 * zTo * z21 / e,
                                 2.0 * zTo * z12 / e, ((z11 + zTo) * (z22 - zTo) - z12 * z21) / e};
    };
    struct Case {
        const char* kitZ0;  // nullptr: the kit's 50 ohms
        const char* standard;
        const char* file;
        int reflection;  // the two-port file's S11 (0) or S22 (1) for a one-port standard
        double fileR;
    };
    const Case cases[] = {
        {nullptr, "Open", "# GHz S RI R 75\n1 0 0\n2 0.5 0.1\n", -1, 75},
        {"75", "Open", "# GHz S RI R 50\n1 0 0\n2 0.5 0.1\n", -1, 50},
        {"75", "Open", "# GHz S RI R 75\n1 0 0\n2 0.5 0.1\n", -1, 75},  // already the kit's
        {nullptr, "Thru", "# GHz S RI R 75\n1 0 0 0.5 0 0.5 0 0 0\n2 0.1 0 0.3 0.2 0.3 0.2 -0.2 0.1\n", -1, 75},
        {nullptr, "Short", "# GHz S RI R 75\n1 0 0 0.5 0 0.5 0 0 0\n2 0.1 0 0.3 0.2 0.3 0.2 -0.2 0.1\n", 1, 75},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.standard) + " R " + std::to_string(c.fileR) + " kit " + (c.kitZ0 ? c.kitZ0 : "50"));
        BuildKit(kitPath);
        const double kitZ = c.kitZ0 ? std::stod(c.kitZ0) : 50;
        if (c.kitZ0) {
            EbkHandle kit = 0;
            ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
            ASSERT_EQ(EbkSetParameter(kit, L"z0", Utf8ToWide(c.kitZ0).c_str()), 0);
            ASSERT_EQ(EbkSaveKitToFile(kit, Utf8ToWide(kitPath.string()).c_str()), 0);
            EbkUnloadKit(kit);
        }
        const bool twoPort = c.reflection >= 0 || std::string(c.standard) == "Thru";
        const fs::path file = dir / ("t" + std::to_string(++n) + (twoPort ? ".s2p" : ".s1p"));
        WriteText(file, c.file);
        SVCore::CDoubleTable given;
        ASSERT_EQ(SVCore::LoadTouchstone(file.string(), given), SVCore::TS_OK);
        CKitEditor& e = Open(kitPath);
        FakeDialogs dialogs;
        dialogs.file = file.string();
        dialogs.reflection = c.reflection;
        const int index = IndexOf(c.standard);
        ASSERT_TRUE(EditStandard(index, [](CStandardEditor& s) { ASSERT_TRUE(s.LoadTable()); }, &dialogs));
        ASSERT_TRUE(e.Save());
        editor.reset();

        EbkHandle kit = 0, s = 0;
        ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
        EbkGetStandard(kit, index, &s);
        int rows = 0, columns = 0;
        EbkGetDataSize(s, &rows, &columns);
        ASSERT_EQ(columns, 2);
        for (int p = 0; p < 2; ++p) {
            const double* g = given.Row(std::size_t(p));
            const auto at = [&](int k) { return cd(g[2 * k + 1], g[2 * k + 2]); };
            std::array<cd, 4> want;
            if (given.Cols() == 3 || c.reflection >= 0) {
                // a one-port standard: its reflection alone, as the two ports of a decoupled pair
                const cd r = at(c.reflection == 1 ? 3 : 0);
                want = convert(r, 0, 0, r, c.fileR, kitZ);
            } else {
                want = convert(at(0), at(1), at(2), at(3), c.fileR, kitZ);
            }
            const std::vector<cd> expect =
                twoPort && c.reflection < 0 ? std::vector<cd>(want.begin(), want.end())
                                            : std::vector<cd>{want[0]};
            ASSERT_EQ(rows, 1 + 2 * int(expect.size()));
            for (std::size_t k = 0; k < expect.size(); ++k) {
                double re = 0, im = 0;
                EbkGetDataValue(s, int(2 * k + 1), p, &re);
                EbkGetDataValue(s, int(2 * k + 2), p, &im);
                EXPECT_NEAR(re, expect[k].real(), 1e-12) << "point " << p << " parameter " << k;
                EXPECT_NEAR(im, expect[k].imag(), 1e-12) << "point " << p << " parameter " << k;
            }
        }
        EbkUnloadKit(kit);
    }
}

// An exported table says R 50: the data of a 75 ohm kit's table, or of a 75 ohm file chosen for it, are written
// at 50 ohms, so that the file read again describes the same standard.
TEST_F(KitEditorTest, ExportedTableHoldsItsDataAtTheImpedanceItsFileStates)
{
    struct Exporter : FakeDialogs {
        std::string exportTo;
        std::string AskExportFile(const std::string&) override { return exportTo; }
    };
    BuildKit(kitPath);
    {
        EbkHandle kit = 0;
        ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
        ASSERT_EQ(EbkSetParameter(kit, L"z0", L"75"), 0);
        ASSERT_EQ(EbkSaveKitToFile(kit, Utf8ToWide(kitPath.string()).c_str()), 0);
        EbkUnloadKit(kit);
    }
    const fs::path file = dir / "load75.s1p";
    WriteText(file, "# GHz S RI R 75\n1 0 0\n2 0.6 0\n");  // a 75 ohm match, then 300 ohms
    const double want[2] = {0.2, (300.0 - 50) / (300.0 + 50)};
    Exporter dialogs;
    dialogs.file = file.string();
    for (const bool saved : {false, true}) {
        SCOPED_TRACE(saved ? "from the kit" : "from the chosen file");
        CKitEditor& e = Open(kitPath);
        dialogs.exportTo = (dir / (saved ? "kit.s1p" : "file.s1p")).string();
        ASSERT_TRUE(EditStandard(IndexOf("Open"), [&](CStandardEditor& s) {
            if (!saved) ASSERT_TRUE(s.LoadTable());
            ASSERT_TRUE(s.SaveTable());
        }, &dialogs));
        if (!saved) ASSERT_TRUE(e.Save());
        SVCore::CDoubleTable back;
        SVCore::STouchstoneInfo info;
        ASSERT_EQ(SVCore::LoadTouchstone(dialogs.exportTo, back, &info), SVCore::TS_OK);
        EXPECT_EQ(info.referenceImpedance, 50);
        ASSERT_EQ(back.Rows(), 2u);
        for (std::size_t p = 0; p < 2; ++p) {
            EXPECT_NEAR(back(p, 1), want[p], 1e-12) << "point " << p;
            EXPECT_NEAR(back(p, 2), 0, 1e-12) << "point " << p;
        }
    }
}

TEST_F(KitEditorTest, WriteRefusesATableRowItCannotRead)
{
    const fs::path s2p = dir / "net.s2p";
    WriteS2P(s2p, 3);
    CKitEditor& e = Open(kitPath);
    const std::string before = ReadText(kitPath);
    CEStandard& s = e.Model().standards[IndexOf("Short")];
    s.hasTable = true;
    s.tablePath = s2p.string();
    s.reflectionChoice = -5;
    s.state = osChanged;
    e.SetLabel("x");
    EXPECT_FALSE(e.Save());
    EXPECT_TRUE(boxes->Saw("не выбран параметр отражения"));
    EXPECT_TRUE(e.Modified());
    EXPECT_EQ(ReadText(kitPath), before);
}

TEST_F(KitEditorTest, UnreadableTableFileKeepsTheStoredTableAndSaves)
{
    const fs::path s1p = dir / "open.s1p";
    WriteS1P(s1p, 4);
    CKitEditor& e = Open(kitPath);
    FakeDialogs dialogs;
    dialogs.file = s1p.string();
    ASSERT_TRUE(EditStandard(-1, [](CStandardEditor& s) {
        s.fields.label = "Табличная";
        ASSERT_TRUE(s.LoadTable());
    }, &dialogs));
    ASSERT_TRUE(e.Save());
    // A new table chosen from a file that is gone by the time of the save: the stored table stays, the rest
    // of the kit is saved, and the user is told once.
    const fs::path longer = dir / "longer.s1p";
    WriteS1P(longer, 6);
    dialogs.file = longer.string();
    ASSERT_TRUE(EditStandard(IndexOf("Табличная"), [](CStandardEditor& s) { ASSERT_TRUE(s.LoadTable()); },
                             &dialogs));
    fs::remove(longer);
    e.SetLabel("Переименованный");
    ASSERT_TRUE(e.Save());
    EXPECT_FALSE(e.Modified());
    const auto told = [&] {
        return std::count_if(boxes->shown.begin(), boxes->shown.end(), [](const auto& b) {
            return b.text.find("Не удалось прочитать таблицу меры \"Табличная\"") != std::string::npos &&
                   b.text.find("файл не найден") != std::string::npos &&  // the reason, in Russian
                   b.text.find("оставлена без изменений") != std::string::npos;
        });
    };
    EXPECT_EQ(told(), 1);
    // The warning names the file and says why in Russian: no reader's English ("cannot open", strerror).
    for (const auto& b : boxes->shown)
        if (b.text.find("Не удалось прочитать таблицу меры") != std::string::npos) {
            EXPECT_NE(b.text.find(longer.string() + ": файл не найден"), std::string::npos) << b.text;
            std::string rest = b.text;
            rest.erase(rest.find(longer.string()), longer.string().size());
            EXPECT_EQ(std::count_if(rest.begin(), rest.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }), 0)
                << b.text;
        }
    EXPECT_EQ(e.Model().standards[IndexOf("Табличная")].points, 4);  // the row shows what the kit holds
    e.SetSerialNumber("7");
    ASSERT_TRUE(e.Save());
    EXPECT_EQ(told(), 1);
    SReadBack back(kitPath);
    EXPECT_EQ(back.editor.Label(), "Переименованный");
    EXPECT_EQ(back.Model().standards.size(), 5u);
    EXPECT_EQ(back.Standard("Табличная").points, 4);
}

// A table written to the kit is the kit's own from then on, as it is after the kit is opened again: its file,
// gone or rewritten later, neither refuses the next edit of the standard nor comes into the kit unasked.
TEST_F(KitEditorTest, ATableOnceSavedNoLongerDependsOnItsFile)
{
    const fs::path s2p = dir / "thru.s2p";
    WriteS2P(s2p, 5);
    CKitEditor& e = Open(kitPath);
    FakeDialogs dialogs;
    dialogs.file = s2p.string();
    ASSERT_TRUE(EditStandard(IndexOf("Thru"), [](CStandardEditor& s) {
        s.fields.fromFile = true;
        ASSERT_TRUE(s.LoadTable());
    }, &dialogs));
    ASSERT_TRUE(e.Save());
    WriteS2P(s2p, 7);  // a new measurement in the same file
    boxes->shown.clear();
    ASSERT_TRUE(EditStandard(IndexOf("Thru"), [](CStandardEditor& s) { s.fields.label = "Переход"; }, &dialogs));
    ASSERT_TRUE(e.Save());
    EXPECT_EQ(SReadBack(kitPath).Standard("Переход").points, 5);
    fs::remove(s2p);
    EXPECT_TRUE(EditStandard(IndexOf("Переход"), [](CStandardEditor& s) { s.fields.label = "Thru"; }, &dialogs));
    ASSERT_TRUE(e.Save());
    EXPECT_TRUE(boxes->shown.empty()) << boxes->shown[0].text;
    EXPECT_EQ(SReadBack(kitPath).Standard("Thru").points, 5);
}

TEST_F(KitEditorTest, ValuesThatAreNoNumbersAreRefusedByName)
{
    struct {
        const char* name;
        std::function<void(EbkHandle kit)> spoil;
        const char* expected;
    } cases[] = {
        {"delay", [](EbkHandle kit) {
             EbkHandle s = 0;
             ASSERT_EQ(EbkGetStandard(kit, 1, &s), 0);
             StandardRecord r{};
             ASSERT_EQ(EbkGetStandardParams(s, &r), 0);
             r.delay = std::nan("");
             ASSERT_EQ(EbkSetStandardParams(s, &r), 0);
         }, "Мера \"Short\": недопустимое значение NaN в поле \"Задержка\""},
        {"upper frequency", [](EbkHandle kit) {
             EbkHandle s = 0;
             ASSERT_EQ(EbkGetStandard(kit, 0, &s), 0);
             StandardRecord r{};
             ASSERT_EQ(EbkGetStandardParams(s, &r), 0);
             r.fmax = INFINITY;
             ASSERT_EQ(EbkSetStandardParams(s, &r), 0);
         }, "Мера \"Open\": недопустимое значение +inf в поле \"Конечная частота\""},
        {"table cell", [](EbkHandle kit) {
             EbkHandle s = 0;
             ASSERT_EQ(EbkGetStandard(kit, 0, &s), 0);
             ASSERT_EQ(EbkSetDataSize(s, 3, 2), 0);
             for (int c = 0; c < 2; ++c) {
                 EbkSetDataValue(s, 0, c, 1e9 * (c + 1));
                 EbkSetDataValue(s, 1, c, c == 1 ? std::nan("") : 0.5);
                 EbkSetDataValue(s, 2, c, 0.0);
             }
         }, "Мера \"Open\": недопустимое значение NaN в таблице (строка 2, точка 2)"},
        {"connector", [](EbkHandle kit) {
             EbkHandle c = 0;
             ASSERT_EQ(EbkGetConnector(kit, 1, &c), 0);
             ConnectorRecord r{};
             ASSERT_EQ(EbkGetConnectorParams(c, &r), 0);
             r.width = -INFINITY;
             ASSERT_EQ(EbkSetConnectorParams(c, &r), 0);
         }, "Соединитель \"3,5/SMA\": недопустимое значение -inf в поле \"Ширина\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path spoiled = dir / (std::string(c.name) + ".okf");
        {
            EbkHandle kit = 0;
            ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
            c.spoil(kit);
            const int saved = EbkSaveKitToFile(kit, Utf8ToWide(spoiled.string()).c_str());
            EbkUnloadKit(kit);
            if (saved != 0)
                continue;  // the library itself refuses to store it: nothing for the editor to read
        }
        boxes->shown.clear();
        CKitEditor e(host, "Etalonix/test.ini");
        EXPECT_FALSE(e.OpenKitFile(spoiled.string()));
        EXPECT_TRUE(boxes->Saw(c.expected)) << (boxes->shown.empty() ? "no box" : boxes->shown.back().text);
        EXPECT_FALSE(e.Loaded());
    }
}

TEST_F(KitEditorTest, HelpWithoutAViewerNamesTheHelpFile)
{
    CKitEditor& e = Open(kitPath);
    SetOpenDocumentHandler([](const std::string&) { return false; });
    EXPECT_FALSE(e.ShowHelp());
    SetOpenDocumentHandler(nullptr);
    ASSERT_FALSE(boxes->shown.empty());
    EXPECT_NE(boxes->shown.back().text.find(e.HelpTarget()), std::string::npos) << boxes->shown.back().text;
}

TEST_F(KitEditorTest, SavedClassEqualsTheSlot)
{
    // Reflection 1 holds Open, Short and Load; the editor removes two of them.
    EbkHandle kit = 0, cal = 0, cls = 0, s = 0;
    ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
    EbkGetCalibration(kit, 0, &cal);
    EbkGetClass(cal, 0, &cls);
    for (int i : {1, 2}) {
        EbkGetStandard(kit, i, &s);
        EbkAddClassStandard(cls, s, -1);
    }
    ASSERT_EQ(EbkSaveKitToFile(kit, L""), 0);
    EbkUnloadKit(kit);

    CKitEditor& e = Open(kitPath);
    host.editCalibrations = [](KitModel& m) {
        CCalibrationManager manager(m);
        manager.editCalibration = [](CCalibrationEditor& ed, CCalibration& c) {
            ed.SelectClass(0);
            EXPECT_EQ(ed.Members().size(), 3u);
            ed.memberSelection = 0;
            ed.Remove();
            ed.memberSelection = 1;
            ed.Remove();
            ed.Apply(c);
            return true;
        };
        manager.Edit();
        manager.Commit();
        return true;
    };
    ASSERT_TRUE(e.Calibrations());
    ASSERT_TRUE(e.Save());
    SReadBack back(kitPath);
    EXPECT_EQ(back.Members(0), std::vector<std::string>{"Short"});
}

TEST_F(KitEditorTest, PendingDeletionsLeaveTheListOnceDone)
{
    CKitEditor& e = Open(kitPath);
    editor->Select(IndexOf("Load"));
    boxes->answers = {platform::IDYES};
    ASSERT_TRUE(e.DeleteStandard());
    e.Model().pending.standards.push_back(987654321);  // cannot be deleted
    EXPECT_FALSE(e.Save());
    EXPECT_EQ(e.Model().pending.standards, std::vector<std::int32_t>{987654321});
}

TEST_F(KitEditorTest, ReadingClearsTheECalMark)
{
    const fs::path coded = dir / "coded.okf";
    BuildKit(coded, true);
    // Partly coded: every standard but one has a code.
    EbkHandle kit = 0, s = 0;
    ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
    EbkGetStandard(kit, 0, &s);
    StandardRecord r{};
    EbkGetStandardParams(s, &r);
    r.ecalCode = 5;
    EbkSetStandardParams(s, &r);
    EbkSaveKitToFile(kit, L"");
    EbkUnloadKit(kit);

    CKitEditor& e = Open(coded);
    EXPECT_TRUE(e.ECal());
    ASSERT_TRUE(e.OpenKitFile(kitPath.string()));
    EXPECT_FALSE(e.ECal());
    EXPECT_FALSE(e.ECalModeChanged());
    e.SetLabel("новое имя");
    ASSERT_TRUE(e.Save());
    SReadBack back(kitPath);
    EXPECT_EQ(back.Standard("Open").record.ecalCode, 5);  // the code of the partly coded kit survives
}

TEST_F(KitEditorTest, ECalToggleRewritesCodesAndKeepsThemInTheModel)
{
    BuildKit(kitPath, true);
    CKitEditor& e = Open(kitPath);
    ASSERT_TRUE(e.ECal());
    e.SetECal(false);
    ASSERT_TRUE(e.Save());
    EXPECT_EQ(SReadBack(kitPath).Standard("Short").record.ecalCode, -1);
    e.SetECal(true);
    ASSERT_TRUE(e.Save());
    EXPECT_EQ(SReadBack(kitPath).Standard("Short").record.ecalCode, 11);
}

TEST_F(KitEditorTest, DropAsksBeforeLeavingAChangedKit)
{
    CKitEditor& e = Open(kitPath);
    const fs::path other = dir / "other.okf";
    BuildKit(other);
    EXPECT_FALSE(e.DropFiles({(dir / "notes.txt").string()}));
    e.SetLabel("несохранённое");
    boxes->answers = {platform::IDCANCEL};
    EXPECT_FALSE(e.DropFiles({other.string()}));
    EXPECT_EQ(e.FileName(), kitPath.string());
    // Yes with a save that fails (the file became a folder) abandons the drop as well.
    fs::remove(kitPath);
    fs::create_directory(kitPath);
    boxes->answers = {platform::IDYES};
    EXPECT_FALSE(e.DropFiles({other.string(), kitPath.string()}));
    EXPECT_EQ(e.Label(), "несохранённое");
    boxes->answers = {platform::IDNO};
    EXPECT_TRUE(e.DropFiles({other.string(), kitPath.string()}));
    EXPECT_EQ(e.FileName(), other.string());
}

// A kit file rewritten by another program (a second editor) while this one has it open is not replaced by
// Save unasked: «Нет» keeps the other program's kit and this one's edits; «Да» replaces it; the editor's own
// saves ask nothing.
TEST_F(KitEditorTest, SaveAsksBeforeReplacingAFileChangedByAnotherProgram)
{
    CKitEditor& e = Open(kitPath);
    e.SetSerialNumber("правка первого");
    ASSERT_NO_FATAL_FAILURE(AnotherEditorRewrites(kitPath));
    boxes->shown.clear();
    boxes->answers = {platform::IDNO};
    EXPECT_FALSE(e.Save());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_NE(boxes->shown[0].text.find(kitPath.string()), std::string::npos) << boxes->shown[0].text;
    EXPECT_EQ(platform::DefaultMessageBoxAnswer(boxes->shown[0].flags), platform::IDNO);
    EXPECT_EQ(SReadBack(kitPath).editor.Label(), "Набор второго редактора");
    EXPECT_TRUE(e.Modified());
    // Closing with the edits: «Да» to saving meets the same question, and «Нет» to it keeps the window open.
    boxes->answers = {platform::IDYES, platform::IDNO};
    EXPECT_FALSE(e.PromptSaveChanges());
    EXPECT_EQ(SReadBack(kitPath).editor.Label(), "Набор второго редактора");

    boxes->shown.clear();
    boxes->answers = {platform::IDYES};
    EXPECT_TRUE(e.Save());
    EXPECT_EQ(SReadBack(kitPath).editor.Label(), "Тестовый набор");
    EXPECT_FALSE(e.Modified());
    e.SetSerialNumber("вторая правка");
    EXPECT_TRUE(e.Save());
    EXPECT_EQ(boxes->shown.size(), 1u);
    // A file gone meanwhile is simply written again.
    fs::remove(kitPath);
    e.SetSerialNumber("третья правка");
    EXPECT_TRUE(e.Save());
    EXPECT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(fs::exists(kitPath));
}

// «Сохранить как» onto the kit's own file (the name the dialog proposes, under any spelling) is a save of it:
// another program's work written there since is not replaced unasked. Another file is the dialog's to confirm.
TEST_F(KitEditorTest, SaveAsOntoTheOpenFileAsksWhenAnotherProgramChangedIt)
{
    const fs::path other = dir / "other.okf";
    BuildKit(other);
    const std::string spellings[] = {kitPath.string(), (dir / "." / "kit.okf").string(), (dir / "kit").string()};
    for (const std::string& target : spellings) {
        SCOPED_TRACE(target);
        BuildKit(kitPath);
        CKitEditor& e = Open(kitPath);
        e.SetSerialNumber("правка первого");
        ASSERT_NO_FATAL_FAILURE(AnotherEditorRewrites(kitPath));
        boxes->shown.clear();
        host.savePaths = {target};
        EXPECT_FALSE(e.SaveAs());  // the question's default, «Нет»
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_NE(boxes->shown[0].text.find(kitPath.string()), std::string::npos) << boxes->shown[0].text;
        EXPECT_EQ(SReadBack(kitPath).editor.Label(), "Набор второго редактора");
        EXPECT_TRUE(e.Modified());
        // «Да» replaces it; the next Save is then the editor's own again.
        boxes->answers = {platform::IDYES};
        host.savePaths = {target};
        EXPECT_TRUE(e.SaveAs());
        EXPECT_EQ(SReadBack(kitPath).editor.SerialNumber(), "правка первого");
        e.SetSerialNumber("вторая правка");
        EXPECT_TRUE(e.Save());
        EXPECT_EQ(boxes->shown.size(), 2u);
    }
    // Saved as another kit's file: that is the file dialog's question, not this one.
    boxes->shown.clear();
    host.savePaths = {other.string()};
    EXPECT_TRUE(editor->SaveAs());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(SReadBack(other).editor.SerialNumber(), "вторая правка");
}

// Started by the kit list for one kit, the editor edits that kit only: a kit file dropped on it is not opened
// in its place (the list would read its own kit back unchanged while the edits went to the other file).
TEST_F(KitEditorTest, EmbeddedEditorKeepsItsKitWhenAFileIsDropped)
{
    editor = std::make_unique<CKitEditor>(host, "Etalonix/test.ini");
    editor->RunCommandLine({"-g", "-f", kitPath.string()});
    ASSERT_EQ(editor->FileName(), kitPath.string());
    const fs::path other = dir / "other.okf";
    BuildKit(other);
    EXPECT_FALSE(editor->DropFiles({other.string()}));
    EXPECT_EQ(editor->FileName(), kitPath.string());
    EXPECT_TRUE(editor->Loaded());
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(KitEditorTest, FailedSaveAsKeepsTheKitUnnamed)
{
    editor = std::make_unique<CKitEditor>(host, "Etalonix/test.ini");
    ASSERT_TRUE(editor->New());
    EXPECT_TRUE(editor->Unnamed());
    EXPECT_EQ(editor->FileName(), "Безымянный");
    host.savePaths = {(dir / "missing-folder" / "new.okf").string()};
    EXPECT_FALSE(editor->Save());
    EXPECT_TRUE(editor->Unnamed());
    // The box names the file and the system's reason.
    ASSERT_FALSE(boxes->shown.empty());
    EXPECT_NE(boxes->shown.back().text.find((dir / "missing-folder" / "new.okf").string() + ":\n"), std::string::npos);
    EXPECT_NE(boxes->shown.back().text.find(SystemReasonText(ENOENT)), std::string::npos) << boxes->shown.back().text;
    host.savePaths = {};  // the dialog cancelled: nothing saved
    EXPECT_FALSE(editor->Save());
    EXPECT_EQ(host.saveAsked, 2);
    host.savePaths = {(dir / "new").string()};
    EXPECT_TRUE(editor->Save());
    EXPECT_FALSE(editor->Unnamed());
    EXPECT_EQ(editor->FileName(), (dir / "new.okf").string());
    EXPECT_TRUE(fs::exists(dir / "new.okf"));
    // A kit file that became a folder: Save says so and the kit stays changed.
    fs::remove(dir / "new.okf");
    fs::create_directory(dir / "new.okf");
    editor->SetLabel("правка");
    boxes->shown.clear();
    EXPECT_FALSE(editor->Save());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_NE(boxes->shown.back().text.find("это папка"), std::string::npos) << boxes->shown.back().text;
    EXPECT_TRUE(editor->Modified());
}

// A kit opened by a relative path (from the command line) is known by its full path: «Сохранить как»
// proposes it in its own folder, and the recent files name it whole.
TEST_F(KitEditorTest, AKitOpenedByARelativePathKeepsItsFolder)
{
    const fs::path before = fs::current_path();
    fs::current_path(dir.parent_path());
    editor = std::make_unique<CKitEditor>(host, "Etalonix/test.ini");
    editor->RunCommandLine({"-f", (dir.filename() / "." / "kit.okf").string()});
    fs::current_path(before);
    ASSERT_TRUE(editor->Loaded());
    EXPECT_EQ(editor->FileName(), kitPath.string());
    EXPECT_EQ(editor->RecentFiles().front(), kitPath.string());
    EXPECT_FALSE(editor->SaveAs());  // the dialog cancelled
    EXPECT_EQ(host.proposedSave, kitPath.string());
}

// «Отмена» in the busy window of an open: the kit on screen stays as it was, nothing is asked or told.
TEST_F(KitEditorTest, ACancelledOpenKeepsTheKitOnScreen)
{
    CKitEditor& e = Open(kitPath);
    EXPECT_EQ(host.cancellableRuns, 1) << "every open can be cancelled";
    e.SetLabel("правка");
    const fs::path other = dir / "other.okf";
    fs::copy_file(kitPath, other);
    host.cancelLongWork = true;
    boxes->shown.clear();
    EXPECT_FALSE(e.OpenKitFile(other.string()));
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(e.Loaded());
    EXPECT_EQ(e.Label(), "правка");
    EXPECT_EQ(e.FileName(), kitPath.string());
    EXPECT_EQ(e.RecentFiles().front(), kitPath.string());
    host.cancelLongWork = false;
    EXPECT_TRUE(e.OpenKitFile(other.string()));
}

TEST_F(KitEditorTest, StandardsListCommands)
{
    CKitEditor& e = Open(kitPath);
    // Moves: saved order follows the list.
    e.Select(0);
    ASSERT_TRUE(e.MoveStandard(false));
    EXPECT_EQ(e.Selected(), 1);
    e.Select(0);
    EXPECT_FALSE(e.MoveStandard(true));
    e.Select(3);
    EXPECT_FALSE(e.MoveStandard(false));
    // Delete Load (in two classes): it leaves them; the row after it is selected.
    e.Select(IndexOf("Load"));
    boxes->answers = {platform::IDNO};
    EXPECT_FALSE(e.DeleteStandard());
    boxes->answers = {platform::IDYES};
    ASSERT_TRUE(e.DeleteStandard());
    EXPECT_EQ(e.Selected(), 2);
    ASSERT_TRUE(e.Save());
    SReadBack back(kitPath);
    std::vector<std::string> order;
    for (const CEStandard& s : back.Model().standards)
        order.push_back(s.label);
    EXPECT_EQ(order, (std::vector<std::string>{"Short", "Open", "Thru"}));
    EXPECT_TRUE(back.Members(2).empty());
    EXPECT_TRUE(back.Members(4).empty());
    // Deleting the last and then the only standards.
    e.Select(2);
    boxes->answers = {platform::IDYES, platform::IDYES, platform::IDYES};
    ASSERT_TRUE(e.DeleteStandard());
    EXPECT_EQ(e.Selected(), 1);
    ASSERT_TRUE(e.DeleteStandard());
    ASSERT_TRUE(e.DeleteStandard());
    EXPECT_EQ(e.Selected(), -1);
    EXPECT_FALSE(e.EditDeleteEnabled());
}

TEST_F(KitEditorTest, LongNamesAreCutToCharacters)
{
    CKitEditor& e = Open(kitPath);
    std::string longName;
    for (int i = 0; i < 300; ++i)
        longName += "Ж";
    e.SetLabel(longName);
    ASSERT_TRUE(EditStandard(0, [&](CStandardEditor& s) { s.fields.label = longName + "%1"; }));
    ASSERT_TRUE(e.Save());
    SReadBack back(kitPath);
    EXPECT_EQ(Utf8Length(back.editor.Label()), 255u);
    EXPECT_EQ(Utf8Length(back.Model().standards[0].label), 255u);

    // A kit whose file holds a longer text (written by hand) opens with the text cut, not refused.
    std::string text = ReadText(kitPath);
    const std::string kept = back.editor.Label();
    ASSERT_NE(text.find(kept), std::string::npos);
    text.replace(text.find(kept), kept.size(), longName);
    const fs::path handMade = kitPath.parent_path() / "hand-made.okf";
    WriteText(handMade, text);
    SReadBack cut(handMade);
    EXPECT_EQ(cut.editor.Label(), kept);
}

// A text cut on reading is told in the window, naming the file, and Save writes the kit as it is shown.
TEST_F(KitEditorTest, ATextCutOnOpeningIsToldAndCanBeSaved)
{
    std::string longName;
    for (int i = 0; i < 300; ++i)
        longName += "Ж";
    std::string text = ReadText(kitPath);
    ASSERT_NE(text.find("Тестовый набор"), std::string::npos);
    text.replace(text.find("Тестовый набор"), std::string("Тестовый набор").size(), longName);
    WriteText(kitPath, text);

    CKitEditor& e = Open(kitPath);
    EXPECT_EQ(Utf8Length(e.Label()), 255u);
    ASSERT_EQ(boxes->shown.size(), 1u);
    const std::string told = boxes->shown.front().text;
    EXPECT_NE(told.find(kitPath.string()), std::string::npos) << told;
    EXPECT_NE(told.find("сокращён до 255 символов"), std::string::npos) << told;
    EXPECT_NE(told.find("label"), std::string::npos) << told;
    EXPECT_EQ(boxes->shown.front().caption, "Внимание");
    EXPECT_TRUE(e.Modified()) << "Save stays disabled: the file keeps the long text";
    ASSERT_TRUE(e.Save());
    EXPECT_EQ(ReadText(kitPath).find(longName), std::string::npos);
    boxes->shown.clear();
    SReadBack back(kitPath);
    EXPECT_EQ(back.editor.Label(), e.Label());
    EXPECT_TRUE(boxes->shown.empty()) << "the saved kit still had something to cut";
}

// A file larger than a kit file may be is refused with that reason, and the box names the file; a kit that
// fails to open leaves no caption with an empty name.
TEST_F(KitEditorTest, AnOversizedFileIsRefusedWithItsReason)
{
    const fs::path big = dir / "big.okf";
    WriteText(big, ReadText(kitPath));
    fs::resize_file(big, static_cast<std::uintmax_t>(EBK_MAX_FILE_BYTES) + 1);  // sparse: no disk taken
    CKitEditor e(host, "Etalonix/test.ini");
    EXPECT_FALSE(e.OpenKitFile(big.string()));
    ASSERT_EQ(boxes->shown.size(), 1u);
    const std::string told = boxes->shown.front().text;
    EXPECT_NE(told.find(big.string()), std::string::npos) << told;
    EXPECT_NE(told.find("64 МиБ"), std::string::npos) << told;
    EXPECT_EQ(told.find("не является файлом"), std::string::npos) << told;
    EXPECT_EQ(e.Caption().find("  -  "), std::string::npos) << e.Caption();

    // A kit on screen stays as it was when the next file does not open.
    CKitEditor& opened = Open(kitPath);
    boxes->shown.clear();
    EXPECT_FALSE(opened.OpenKitFile(big.string()));
    EXPECT_EQ(opened.Caption(), "kit.okf  -  Редактор наборов калибровочных мер");

    // The same for a damaged file: its name is in the box.
    const fs::path damaged = dir / "damaged.okf";
    WriteText(damaged, "<calkit version=\"1\"><standards>");
    boxes->shown.clear();
    EXPECT_FALSE(opened.OpenKitFile(damaged.string()));
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_NE(boxes->shown.front().text.find(damaged.string()), std::string::npos);
}

struct SCommandLineCase {
    const char* name;
    std::vector<std::string> args;  // "KIT" stands for the kit path, "DIR" for the test folder
    bool opened;
    bool embedded;
    std::string openFolder;  // "DIR" or ""
};

TEST_F(KitEditorTest, CommandLine)
{
    const fs::path spaced = dir / "kit with blanks.okf";
    fs::copy_file(kitPath, spaced);
    const SCommandLineCase cases[] = {
        {"embedded", {"-g", "-f", "KIT"}, true, true, ""},
        {"lone kit", {"KIT"}, true, false, ""},
        {"lone .okf", {".okf"}, false, false, ""},
        {"-f without value", {"-f"}, false, false, ""},
        {"-d without value", {"-d"}, false, false, ""},
        {"-d folder", {"-d", "DIR", "-f", "KIT"}, true, false, "DIR"},
        {"-d missing", {"-d", "DIR/none"}, false, false, ""},
        {"missing kit", {"-f", "DIR/none.okf"}, false, false, ""},
        {"-g without kit", {"-g"}, false, true, ""},
        {"folder as kit", {"-f", "DIR"}, false, false, ""},
        {"FIFO as kit", {"-f", "DIR/pipe.okf"}, false, false, ""},
        {"lone folder", {"DIR/folder.okf"}, false, false, ""},
    };
    ASSERT_EQ(::mkfifo((dir / "pipe.okf").c_str(), 0600), 0);
    fs::create_directory(dir / "folder.okf");
    for (const SCommandLineCase& c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (a == "KIT")
                a = spaced.string();
            else if (a.rfind("DIR", 0) == 0)
                a = dir.string() + a.substr(3);
            args.push_back(a);
        }
        CKitEditor e(host, "Etalonix/cmdline.ini");
        boxes->shown.clear();
        e.RunCommandLine(args);
        // Something that is there but no kit file gets the error File › Open gives; nothing else asks.
        const bool notAFile = std::string(c.name).find("as kit") != std::string::npos ||
                              std::string(c.name) == "lone folder";
        EXPECT_EQ(boxes->shown.size(), notAFile ? 1u : 0u) << c.name;
        if (notAFile && !boxes->shown.empty()) {
            const std::string shown = boxes->shown.front().text;
            boxes->shown.clear();
            CKitEditor viaOpen(host, "Etalonix/cmdline.ini");
            EXPECT_FALSE(viaOpen.OpenKitFile(args.back()));
            ASSERT_EQ(boxes->shown.size(), 1u);
            EXPECT_EQ(boxes->shown.front().text, shown) << c.name;
        }
        EXPECT_EQ(e.FileName() == spaced.string(), c.opened) << c.name;
        EXPECT_EQ(e.Embedded(), c.embedded) << c.name;
        EXPECT_TRUE(e.Loaded()) << c.name;  // otherwise a new kit
        EXPECT_EQ(e.OpenFolder(), c.openFolder.empty() ? "" : dir.string()) << c.name;
        if (c.embedded) {
            EXPECT_EQ(e.Caption(), "Редактор наборов калибровочных мер") << c.name;
        }
        if (!c.opened) {
            EXPECT_TRUE(e.Unnamed()) << c.name;
        }
    }
}

TEST_F(KitEditorTest, EmbeddedModeLeavesTheIniAlone)
{
    const std::string ini = "Etalonix/embedded.ini";
    {
        platform::CSettings s(ini);
        s.SetString("Files", "MRU1", "/old/kit.okf");
        ASSERT_TRUE(s.Save());
    }
    const std::string file = platform::CSettings(ini).FileName();
    const std::string before = ReadText(file);
    {
        CKitEditor e(host, ini);
        e.RunCommandLine({"-g", "-f", kitPath.string()});
        EXPECT_TRUE(e.RecentFiles().empty());
        e.Shutdown();
    }
    EXPECT_EQ(ReadText(file), before);
    // Not embedded: the opened kit joins the list at exit.
    {
        CKitEditor e(host, ini);
        e.RunCommandLine({kitPath.string()});
        e.Shutdown();
    }
    EXPECT_EQ(platform::CSettings(ini).GetString("Files", "MRU1"), kitPath.string());
    EXPECT_EQ(platform::CSettings(ini).GetString("Files", "MRU2"), "/old/kit.okf");
    // A read-only ini stays as it is.
    ::chmod(file.c_str(), 0444);
    const std::string readOnly = ReadText(file);
    const fs::path other = dir / "other.okf";
    BuildKit(other);
    {
        CKitEditor e(host, ini);
        e.RunCommandLine({other.string()});
        e.Shutdown();
    }
    EXPECT_EQ(ReadText(file), readOnly);
    ::chmod(file.c_str(), 0644);
}

TEST_F(KitEditorTest, MissingRecentFileIsDropped)
{
    {
        platform::CSettings s("Etalonix/recent.ini");
        s.SetString("Files", "MRU1", (dir / "gone.okf").string());
        s.SetString("Files", "MRU2", kitPath.string());
        s.Save();
    }
    CKitEditor e(host, "Etalonix/recent.ini");
    ASSERT_EQ(e.RecentFiles().size(), 2u);
    EXPECT_FALSE(e.OpenRecent(0));
    EXPECT_TRUE(boxes->Saw("Файл не найден."));
    ASSERT_EQ(e.RecentFiles().size(), 1u);
    EXPECT_TRUE(e.OpenRecent(0));
    EXPECT_EQ(e.FileName(), kitPath.string());
}

TEST_F(KitEditorTest, CalibrationEmptiedIsRemovedAndMadeAgain)
{
    CKitEditor& e = Open(kitPath);
    auto edit = [&](bool fill) {
        host.editCalibrations = [fill](KitModel& m) {
            CCalibrationManager manager(m);
            manager.editCalibration = [fill](CCalibrationEditor& ed, CCalibration& c) {
                for (int slot = 0; slot < kClassSlotCount; ++slot) {
                    ed.SelectClass(slot);
                    ed.RemoveAll();
                }
                if (fill) {
                    ed.SelectClass(5);
                    ed.Add();
                }
                ed.Apply(c);
                return true;
            };
            manager.Edit();
            manager.Commit();
            return true;
        };
        ASSERT_TRUE(e.Calibrations());
        ASSERT_TRUE(e.Save());
    };
    edit(false);
    EXPECT_EQ(e.Model().calibrations.size(), 1u);
    EXPECT_TRUE(SReadBack(kitPath).Model().calibrations.empty());
    edit(true);
    SReadBack back(kitPath);
    ASSERT_EQ(back.Model().calibrations.size(), 1u);
    EXPECT_EQ(back.Members(5), std::vector<std::string>{"Thru"});
}

TEST_F(KitEditorTest, ExampleKitOpens)
{
    CKitEditor& e = Open(ETALONIX_EXAMPLE_KIT);
    ASSERT_EQ(e.Model().standards.size(), 4u);
    ASSERT_EQ(e.Model().calibrations.size(), 2u);
    const CEStandard& thru = e.Model().standards[3];
    EXPECT_EQ(thru.record.type, STANDARD_THRU);
    EXPECT_TRUE(thru.hasTable);
    EXPECT_EQ(thru.points, 18);
    EXPECT_EQ(e.Model().calibrations[0].family, "SOLT");
    EXPECT_EQ(e.Model().calibrations[1].family, "Response");
    EXPECT_EQ(e.StandardRow(3)[4], "N (вилка)");
}

}  // namespace

// OK in every dialog without an edit, then Save, stores the kit exactly as it was: tables of every kind of
// standard, reserved bytes, values the dialogs show converted or not at all, waveguide and wafer connectors,
// class labels, and calibrations whose classes the dialogs have no slot for; in and out of ECal mode.
// A kit holding what the dialogs cannot show: waveguide and wafer connectors, a standard of type 0, a
// one-port that names a second connector, tables, reserved bytes, a class with reordered members and a TRL
// calibration of line classes only.
void BuildRichKit(const fs::path& kitPath, bool ecal)
{
    BuildKit(kitPath, ecal);
    EbkHandle kit = 0;
    ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(kitPath.string()).c_str()), 0);
    EbkSetParameter(kit, L"description", L"Описание набора");
    // Then as another program may write them: a type and the media in capitals, a media no button shows and
    // none at all, both without a type.
    for (const auto& [type, media] :
         {std::pair{L"", L"waveguide"}, std::pair{L"", L"wafer"}, std::pair{L"WR-90", L"Waveguide"},
          std::pair{L"", L"Stripline"}, std::pair{L"", L""}}) {
        EbkHandle c = 0;
        ASSERT_EQ(EbkAddConnector(kit, &c), 0);
        EbkSetParameter(c, L"type", type);
        EbkSetParameter(c, L"media", media);
        ConnectorRecord r{};
        r.gender = CONNECTOR_SEXLESS;
        r.width = 0.0228600001;
        r.height = 0.01016;
        r.radius = 0.0004;
        r.reserved[3] = 0x7e;
        ASSERT_EQ(EbkSetConnectorParams(c, &r), 0);
    }
    for (const int type : {STANDARD_ARBITRARY, STANDARD_NONE}) {
        EbkHandle s = 0;
        ASSERT_EQ(EbkAddStandard(kit, &s), 0);
        EbkSetParameter(s, L"label", type ? L"Arbitrary" : L"None");
        StandardRecord r{};
        r.type = type;
        r.reflection = 0.3;
        r.connector1 = 3;
        r.connector2 = type == STANDARD_ARBITRARY ? 4 : -1;  // a one-port does not show it
        r.ecalCode = ecal ? 20 + type : -1;
        r.ecalPort = 1;
        ASSERT_EQ(EbkSetStandardParams(s, &r), 0);
    }
    for (int i = 0; i < 6; ++i) {
        EbkHandle s = 0;
        ASSERT_EQ(EbkGetStandard(kit, i, &s), 0);
        EbkSetParameter(s, L"sn", L"SN-7");
        StandardRecord r{};
        ASSERT_EQ(EbkGetStandardParams(s, &r), 0);
        r.reserved[0] = 0x5a;
        r.C1 = 0.1;
        r.delay = 12.345678901234;
        r.loss = 2.2;
        r.fmin = 1e6;
        r.switchTime = 0.002;
        ASSERT_EQ(EbkSetStandardParams(s, &r), 0);
        const int rows = r.type == STANDARD_THRU ? 9 : 3;
        ASSERT_EQ(EbkSetDataSize(s, rows, 2), 0);
        for (int row = 0; row < rows; ++row)
            for (int c = 0; c < 2; ++c)
                ASSERT_EQ(EbkSetDataValue(s, row, c, row == 0 ? 1e9 * (c + 1) : 0.01 * row + c), 0);
    }
    EbkHandle solt = 0, first = 0, open = 0, arbitrary = 0;
    ASSERT_EQ(EbkGetCalibration(kit, 0, &solt), 0);
    ASSERT_EQ(EbkGetClass(solt, 0, &first), 0);
    EbkSetParameter(first, L"label", L"ХХ");
    ASSERT_EQ(EbkGetStandard(kit, 0, &open), 0);
    ASSERT_EQ(EbkGetStandard(kit, 4, &arbitrary), 0);
    ASSERT_EQ(EbkRemoveClassStandard(first, open), 0);
    ASSERT_EQ(EbkAddClassStandard(first, arbitrary, -1), 0);
    ASSERT_EQ(EbkAddClassStandard(first, open, -1), 0);
    EbkHandle thru = 0, cal = 0, line = 0;
    ASSERT_EQ(EbkGetStandard(kit, 3, &thru), 0);
    ASSERT_EQ(EbkAddCalibration(kit, &cal), 0);
    EbkSetParameter(cal, L"label", L"TRL 1");
    EbkSetParameter(cal, L"family", L"TRL");
    ASSERT_EQ(EbkAddClass(cal, &line), 0);
    EbkSetParameter(line, L"type", L"line");
    EbkSetParameter(line, L"label", L"Линия");
    ASSERT_EQ(EbkAddClassStandard(line, thru, -1), 0);
    ASSERT_EQ(EbkSaveKitToFile(kit, Utf8ToWide(kitPath.string()).c_str()), 0);
    EbkUnloadKit(kit);
}

TEST_F(KitEditorTest, OkWithoutAnEditInEveryDialogKeepsTheKitAsStored)
{
    for (const bool ecal : {false, true}) {
        SCOPED_TRACE(ecal ? "ECal kit" : "kit");
        ASSERT_NO_FATAL_FAILURE(BuildRichKit(kitPath, ecal));
        // The library writes a kit the same way whoever saves it: an unchanged kit gives the same bytes.
        const std::string before = ReadText(kitPath);

        CKitEditor& e = Open(kitPath);
        ASSERT_EQ(e.ECal(), ecal);
        for (int i = 0; i < static_cast<int>(e.Model().standards.size()); ++i)
            ASSERT_TRUE(EditStandard(i, [](CStandardEditor&) {}));
        Connectors([](CConnectorManager& m) {
            for (int row = 0; row < m.RowCount(); ++row) {
                m.Select(row);
                ASSERT_TRUE(m.Edit());
            }
        });
        host.editCalibrations = [](KitModel& m) {
            CCalibrationManager manager(m);
            manager.editCalibration = [](CCalibrationEditor& ed, CCalibration& c) {
                ed.Apply(c);
                return true;
            };
            for (int row = 0; row < manager.RowCount(); ++row) {
                manager.Select(row);
                EXPECT_TRUE(manager.Edit());
            }
            manager.Commit();
            return true;
        };
        ASSERT_TRUE(e.Calibrations());
        ASSERT_TRUE(e.Save());
        EXPECT_TRUE(boxes->shown.empty()) << boxes->shown.front().text;
        EXPECT_EQ(ReadText(kitPath), before);
        editor.reset();
    }
}

// One field changed in one dialog (or one record added or deleted) changes that and nothing else: the saved
// kit is the stored one with the same change made by the library itself, byte for byte.
TEST_F(KitEditorTest, ASmallEditChangesOnlyWhatWasEdited)
{
    using FKit = std::function<void(EbkHandle)>;
    const auto standard = [](EbkHandle kit, int index, const std::function<void(StandardRecord&)>& change) {
        EbkHandle s = 0;
        ASSERT_EQ(EbkGetStandard(kit, index, &s), 0);
        StandardRecord r{};
        ASSERT_EQ(EbkGetStandardParams(s, &r), 0);
        change(r);
        ASSERT_EQ(EbkSetStandardParams(s, &r), 0);
    };
    const auto connector = [](EbkHandle kit, int index, const std::function<void(ConnectorRecord&)>& change) {
        EbkHandle c = 0;
        ASSERT_EQ(EbkGetConnector(kit, index, &c), 0);
        ConnectorRecord r{};
        ASSERT_EQ(EbkGetConnectorParams(c, &r), 0);
        change(r);
        ASSERT_EQ(EbkSetConnectorParams(c, &r), 0);
    };
    const auto standardAt = [](int index) {
        return [index](EbkHandle kit) {
            EbkHandle s = 0;
            EbkGetStandard(kit, index, &s);
            return s;
        };
    };
    const auto editStandard = [&](const char* label, const std::function<void(SStandardFields&)>& change) {
        return [&, label, change] {
            ASSERT_TRUE(EditStandard(IndexOf(label), [&](CStandardEditor& e) { change(e.fields); }));
        };
    };
    const auto editConnector = [&](int row, const std::function<void(CConnectorEditor&)>& change) {
        return [&, row, change] {
            host.editConnectors = [&](KitModel& m) {
                CConnectorManager manager(m);
                manager.editConnector = [&](CConnectorEditor& e, CEConnector& c) {
                    change(e);
                    if (!e.Accept())
                        return false;
                    e.Apply(c);
                    return true;
                };
                manager.Select(row);
                EXPECT_TRUE(manager.Edit());
                manager.Commit();
                return true;
            };
            boxes->answers.push_back(platform::IDYES);  // «изменить» a connector in use
            ASSERT_TRUE(editor->Connectors());
        };
    };
    const auto editCalibration = [&](const std::function<void(CCalibrationEditor&)>& change) {
        return [&, change] {
            host.editCalibrations = [&](KitModel& m) {
                CCalibrationManager manager(m);
                manager.editCalibration = [&](CCalibrationEditor& ed, CCalibration& c) {
                    change(ed);
                    ed.Apply(c);
                    return true;
                };
                manager.Select(0);
                EXPECT_TRUE(manager.Edit());
                manager.Commit();
                return true;
            };
            ASSERT_TRUE(editor->Calibrations());
        };
    };
    const auto deleteConnector = [&](int row) {
        host.editConnectors = [row](KitModel& m) {
            CConnectorManager manager(m);
            manager.Select(row);
            EXPECT_TRUE(manager.Delete());
            manager.Commit();
            return true;
        };
        boxes->answers.push_back(platform::IDYES);
        ASSERT_TRUE(editor->Connectors());
    };
    const auto deleteInLibrary = [](int (*remove)(EbkHandle, EbkHandle), int (*get)(EbkHandle, int, EbkHandle*),
                                    int index) {
        return [=](EbkHandle kit) {
            EbkHandle h = 0;
            ASSERT_EQ(get(kit, index, &h), 0);
            ASSERT_EQ(remove(kit, h), 0);
        };
    };
    const auto lastStandardGone = [](EbkHandle kit) {
        EbkHandle h = 0;
        ASSERT_EQ(EbkGetStandard(kit, EbkGetStandardCount(kit) - 1, &h), 0);
        ASSERT_EQ(EbkDeleteStandard(kit, h), 0);
    };
    const auto lastConnectorGone = [](EbkHandle kit) {
        EbkHandle h = 0;
        ASSERT_EQ(EbkGetConnector(kit, EbkGetConnectorCount(kit) - 1, &h), 0);
        ASSERT_EQ(EbkDeleteConnector(kit, h), 0);
    };

    struct SCase {
        const char* what;
        bool ecalOnly;
        std::function<void()> edit;  // through the dialogs
        FKit expected;               // the same change on the stored kit
        FKit undoAdded;              // for an added record: its removal from the saved kit
    };
    const SCase cases[] = {
        {"label", false, editStandard("Open", [](SStandardFields& f) { f.label = "Open 9"; }),
         [&](EbkHandle k) { ASSERT_EQ(EbkSetParameter(standardAt(0)(k), L"label", L"Open 9"), 0); }, {}},
        {"sn", false, editStandard("Short", [](SStandardFields& f) { f.sn = "SN-8"; }),
         [&](EbkHandle k) { ASSERT_EQ(EbkSetParameter(standardAt(1)(k), L"sn", L"SN-8"), 0); }, {}},
        {"connector 1", false, editStandard("Load", [](SStandardFields& f) { f.connector1 = 1; }),
         [&](EbkHandle k) { standard(k, 2, [](StandardRecord& r) { r.connector1 = 1; }); }, {}},
        {"connector 2", false, editStandard("Thru", [](SStandardFields& f) { f.connector2 = 1; }),
         [&](EbkHandle k) { standard(k, 3, [](StandardRecord& r) { r.connector2 = 1; }); }, {}},
        {"C2", false, editStandard("Open", [](SStandardFields& f) { f.coef[2] = 7.5; }),
         [&](EbkHandle k) { standard(k, 0, [](StandardRecord& r) { r.C2 = 7.5; }); }, {}},
        {"reflection", false, editStandard("Arbitrary", [](SStandardFields& f) { f.reflection = 0.6; }),
         [&](EbkHandle k) { standard(k, 4, [](StandardRecord& r) { r.reflection = 0.6; }); }, {}},
        {"delay", false, editStandard("Short", [](SStandardFields& f) { f.delay = 3e-11; }),
         [&](EbkHandle k) { standard(k, 1, [](StandardRecord& r) { r.delay = 3e-11 * 1e12; }); }, {}},
        {"loss", false, editStandard("Open", [](SStandardFields& f) { f.loss = 4e9; }),
         [&](EbkHandle k) { standard(k, 0, [](StandardRecord& r) { r.loss = 4e9 * 1e-9; }); }, {}},
        {"Z0", false, editStandard("Load", [](SStandardFields& f) { f.z0 = 75; }),
         [&](EbkHandle k) { standard(k, 2, [](StandardRecord& r) { r.Z0 = 75; }); }, {}},
        {"fmin", false, editStandard("Thru", [](SStandardFields& f) { f.fmin = 2e6; }),
         [&](EbkHandle k) { standard(k, 3, [](StandardRecord& r) { r.fmin = 2e6; }); }, {}},
        {"fmax", false, editStandard("None", [](SStandardFields& f) { f.fmax = 9e9; }),
         [&](EbkHandle k) { standard(k, 5, [](StandardRecord& r) { r.fmax = 9e9; }); }, {}},
        {"ECal code", true, editStandard("Open", [](SStandardFields& f) { f.ecalCode = 33; }),
         [&](EbkHandle k) { standard(k, 0, [](StandardRecord& r) { r.ecalCode = 33; }); }, {}},
        {"ECal port", true, editStandard("Short", [](SStandardFields& f) { f.port = 2; }),
         [&](EbkHandle k) { standard(k, 1, [](StandardRecord& r) { r.ecalPort = 1; }); }, {}},
        {"switch time", true, editStandard("Load", [](SStandardFields& f) { f.switchTime = 0.005; }),
         [&](EbkHandle k) { standard(k, 2, [](StandardRecord& r) { r.switchTime = 0.005; }); }, {}},
        {"gender", false, editConnector(0, [](CConnectorEditor& e) { e.gender = CONNECTOR_MALE; }),
         [&](EbkHandle k) { connector(k, 0, [](ConnectorRecord& r) { r.gender = CONNECTOR_MALE; }); }, {}},
        {"connector type", false, editConnector(1, [](CConnectorEditor& e) { e.type = "7/16"; }),
         [&](EbkHandle k) {
             EbkHandle c = 0;
             ASSERT_EQ(EbkGetConnector(k, 1, &c), 0);
             ASSERT_EQ(EbkSetParameter(c, L"type", L"7/16"), 0);
         }, {}},
        {"width", false, editConnector(3, [](CConnectorEditor& e) { e.width = 0.019; }),
         [&](EbkHandle k) { connector(k, 3, [](ConnectorRecord& r) { r.width = 0.019; }); }, {}},
        {"radius", false, editConnector(3, [](CConnectorEditor& e) { e.radius = 0.0005; }),
         [&](EbkHandle k) { connector(k, 3, [](ConnectorRecord& r) { r.radius = 0.0005; }); }, {}},
        {"gender of a waveguide stored in capitals", false,
         editConnector(5, [](CConnectorEditor& e) { e.gender = CONNECTOR_FEMALE; }),
         [&](EbkHandle k) { connector(k, 5, [](ConnectorRecord& r) { r.gender = CONNECTOR_FEMALE; }); }, {}},
        {"height of a waveguide stored in capitals", false,
         editConnector(5, [](CConnectorEditor& e) { e.height = 0.011; }),
         [&](EbkHandle k) { connector(k, 5, [](ConnectorRecord& r) { r.height = 0.011; }); }, {}},
        {"calibration label", false, editCalibration([](CCalibrationEditor& e) { e.label = "SOLT 9"; }),
         [&](EbkHandle k) {
             EbkHandle c = 0;
             ASSERT_EQ(EbkGetCalibration(k, 0, &c), 0);
             ASSERT_EQ(EbkSetParameter(c, L"label", L"SOLT 9"), 0);
         }, {}},
        {"class member removed", false,
         editCalibration([](CCalibrationEditor& e) {
             e.SelectClass(0);
             e.memberSelection = 0;
             e.Remove();
         }),
         [&](EbkHandle k) {
             EbkHandle c = 0, first = 0, member = 0;
             ASSERT_EQ(EbkGetCalibration(k, 0, &c), 0);
             ASSERT_EQ(EbkGetClass(c, 0, &first), 0);
             ASSERT_EQ(EbkGetClassStandard(first, 0, &member), 0);
             ASSERT_EQ(EbkRemoveClassStandard(first, member), 0);
         }, {}},
        {"standard deleted", false,
         [&] {
             editor->Select(IndexOf("Short"));
             boxes->answers.push_back(platform::IDYES);
             ASSERT_TRUE(editor->DeleteStandard());
         },
         deleteInLibrary(EbkDeleteStandard, EbkGetStandard, 1), {}},
        {"connector deleted", false, [&] { deleteConnector(0); },
         deleteInLibrary(EbkDeleteConnector, EbkGetConnector, 0), {}},
        {"connector deleted, then a one-port edited", false,
         [&] {
             deleteConnector(0);
             ASSERT_TRUE(EditStandard(IndexOf("Arbitrary"), [](CStandardEditor& e) { e.fields.sn = "SN-9"; }));
         },
         [&](EbkHandle k) {
             deleteInLibrary(EbkDeleteConnector, EbkGetConnector, 0)(k);
             ASSERT_EQ(EbkSetParameter(standardAt(4)(k), L"sn", L"SN-9"), 0);
         }, {}},
        {"standard of a line class deleted", false,
         [&] {
             editor->Select(IndexOf("Thru"));
             boxes->answers.push_back(platform::IDYES);
             ASSERT_TRUE(editor->DeleteStandard());
         },
         deleteInLibrary(EbkDeleteStandard, EbkGetStandard, 3), {}},
        {"connector deleted and another added", false,
         [&] {
             host.editConnectors = [&](KitModel& m) {
                 CConnectorManager manager(m);
                 manager.Select(0);
                 boxes->answers.push_back(platform::IDYES);
                 EXPECT_TRUE(manager.Delete());
                 AddConnector(manager, "2,4");
                 manager.Commit();
                 return true;
             };
             ASSERT_TRUE(editor->Connectors());
             ASSERT_TRUE(EditStandard(IndexOf("Thru"), [](CStandardEditor& e) { e.fields.sn = "SN-9"; }));
         },
         [&](EbkHandle k) {
             deleteInLibrary(EbkDeleteConnector, EbkGetConnector, 0)(k);
             ASSERT_EQ(EbkSetParameter(standardAt(3)(k), L"sn", L"SN-9"), 0);
         },
         lastConnectorGone},
        {"standard moved up", false,
         [&] {
             editor->Select(IndexOf("Thru"));
             ASSERT_TRUE(editor->MoveStandard(true));
         },
         [&](EbkHandle k) { ASSERT_EQ(EbkMoveStandard(k, standardAt(3)(k), 2), 0); }, {}},
        {"standard added", false,
         [&] { ASSERT_TRUE(EditStandard(-1, [](CStandardEditor& e) { e.fields.label = "Open 2"; })); }, {},
         lastStandardGone},
        {"connector added", false,
         [&] {
             host.editConnectors = [&](KitModel& m) {
                 CConnectorManager manager(m);
                 AddConnector(manager, "2,4");
                 manager.Commit();
                 return true;
             };
             ASSERT_TRUE(editor->Connectors());
         },
         {}, lastConnectorGone},
    };
    const fs::path expectedPath = dir / "expected.okf";
    for (const bool ecal : {false, true}) {
        for (const SCase& c : cases) {
            if (c.ecalOnly && !ecal)
                continue;
            SCOPED_TRACE(std::string(ecal ? "ECal kit: " : "kit: ") + c.what);
            ASSERT_NO_FATAL_FAILURE(BuildRichKit(kitPath, ecal));
            const auto transform = [](const fs::path& from, const fs::path& to, const FKit& change) {
                EbkHandle kit = 0;
                ASSERT_EQ(EbkCreateKit(&kit, Utf8ToWide(from.string()).c_str()), 0);
                if (change)
                    change(kit);
                ASSERT_EQ(EbkSaveKitToFile(kit, Utf8ToWide(to.string()).c_str()), 0);
                EbkUnloadKit(kit);
            };
            ASSERT_NO_FATAL_FAILURE(transform(kitPath, expectedPath, c.expected));
            boxes->answers.clear();
            boxes->shown.clear();
            Open(kitPath);
            ASSERT_NO_FATAL_FAILURE(c.edit());
            ASSERT_TRUE(editor->Save());
            editor.reset();
            if (c.undoAdded) {
                ASSERT_NO_FATAL_FAILURE(transform(kitPath, kitPath, c.undoAdded));
            }
            EXPECT_EQ(ReadText(kitPath), ReadText(expectedPath));
        }
    }
}

// A standard added to an ECal kit takes the code its dialog shows, so the kit reopens as an ECal kit.
TEST_F(KitEditorTest, AStandardAddedToAnECalKitKeepsTheKitECal)
{
    BuildKit(kitPath, true);
    CKitEditor& e = Open(kitPath);
    ASSERT_TRUE(e.ECal());
    ASSERT_TRUE(EditStandard(-1, [](CStandardEditor& s) { s.fields.label = "Open 2"; }));
    ASSERT_TRUE(e.Save());
    SReadBack back(kitPath);
    EXPECT_TRUE(back.editor.ECal());
    EXPECT_EQ(back.Standard("Open 2").record.ecalCode, 0);
}
