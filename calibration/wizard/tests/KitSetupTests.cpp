#include <gtest/gtest.h>

#include <complex>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <Assert.h>
#include <MessageBox.h>
#include <SafeObject.h>
#include <TextHelpers.h>

#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Calibration.h"
#include "Calibration2Port.h"
#include "CalibrationMeasurement.h"
#include "CalibrationSetup.h"
#include "FakeKitList.h"
#include "HeadlessWizard.h"
#include "TestBoxes.h"
#include "UserCalibrationFrame.h"
#include "WizardFakes.h"
#include "Watchdog.h"
#include "Etalonbank.h"
#include "ResponseCalibration.h"
#include "KitSetup.h"
#include "SweepParameters.h"

namespace {

SEConnector Coax(const char* type, int gender)
{
    return SEConnector{gender, 0, 0, 0, type, "coaxial"};
}

// A kit file: its connectors, and standards (type, connector index, ECal port) on them.
struct SStd {
    int type;
    int connector;
    int ecalPort;
    int ecalCode = -1;
};

std::string WriteKit(const std::string& name, const char* label, const char* sn, const std::vector<SEConnector>& cons,
                     const std::vector<SStd>& stds, bool withCalibration = true, const char* description = "")
{
    EbkHandle kit = 0;
    EbkCreateKit(&kit, nullptr);
    EbkSetParameter(kit, L"label", Utf8ToWide(label).c_str());
    EbkSetParameter(kit, L"SN", Utf8ToWide(sn).c_str());
    EbkSetParameter(kit, L"description", Utf8ToWide(description).c_str());
    for (const SEConnector& c : cons) {
        EbkHandle h = 0;
        EbkAddConnector(kit, &h);
        ConnectorRecord r{};
        r.gender = c.gender;
        r.width = c.wgWidth;
        r.height = c.wgHeight;
        r.radius = c.wgRadius;
        EbkSetConnectorParams(h, &r);
        EbkSetParameter(h, L"type", Utf8ToWide(c.type).c_str());
        EbkSetParameter(h, L"media", Utf8ToWide(c.media).c_str());
    }
    for (const SStd& s : stds) {
        EbkHandle h = 0;
        EbkAddStandard(kit, &h);
        StandardRecord r{};
        EbkGetStandardParams(h, &r);
        r.type = s.type;
        r.connector1 = s.connector;
        r.connector2 = s.type == STANDARD_THRU ? s.connector : -1;
        r.ecalPort = s.ecalPort;
        r.ecalCode = s.ecalCode;
        r.fmax = 30e9;
        EbkSetStandardParams(h, &r);
    }
    if (withCalibration) {
        EbkHandle cal = 0;
        EbkAddCalibration(kit, &cal);
        EbkSetParameter(cal, L"family", L"SOLT");
        EbkSetParameter(cal, L"label", L"Основная");
    }
    const std::string path = (std::filesystem::path(::testing::TempDir()) / name).string();
    EXPECT_EQ(EbkSaveKitToFile(kit, Utf8ToWide(path).c_str()), 0);
    EbkUnloadKit(kit);
    return path;
}

std::vector<StandardRecord> Standards(int kit)
{
    std::vector<StandardRecord> out;
    for (int i = 0; i < EbkGetStandardCount(kit); ++i) {
        EbkHandle h = 0;
        EbkGetStandard(kit, i, &h);
        StandardRecord r{};
        EbkGetStandardParams(h, &r);
        out.push_back(r);
    }
    return out;
}

class KitSetupTest : public ::testing::Test {
protected:
    void SetUp() override { platform::ClearMessageBoxAnswers(); }
    void TearDown() override
    {
        if (kit) EbkUnloadKit(kit);
    }
    int kit = 0;
};

TEST_F(KitSetupTest, TwoKitsMakeOneKitOfEachPortsConnectorAndStandards)
{
    const SEConnector sma = Coax("3,5/SMA", 0), n = Coax("N", 1);
    // Kit A: SMA (index 1) with an open, a load and a thru, plus a standard of another connector.
    const std::string a = WriteKit("kit_a.okf", "A", "1", {n, sma},
                                   {{STANDARD_OPEN, 1, -1}, {STANDARD_THRU, 1, -1}, {STANDARD_LOAD, 1, -1},
                                    {STANDARD_SHORT, 0, -1}});
    // Kit B: N (index 0) with a short, and a load that belongs to the calibrator's port 1 only.
    const std::string b = WriteKit("kit_b.okf", "B", "2", {n, sma}, {{STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, 0}});
    SCalParams p;
    p.Ports = 0;
    p.KitFileName[0] = a;
    p.KitFileName[1] = b;
    p.Connectors[0] = sma;
    p.Connectors[1] = n;
    ASSERT_EQ(OpenSetupKit(p, kit), 0);
    ASSERT_NE(kit, 0);
    EXPECT_EQ(GetKitParameter(kit, "label"), "A; B");
    EXPECT_EQ(GetKitParameter(kit, "SN"), "1; 2");
    ASSERT_EQ(EbkGetConnectorCount(kit), 2);
    SEConnector c0, c1;
    ASSERT_TRUE(GetKitConnector(kit, 0, c0));
    ASSERT_TRUE(GetKitConnector(kit, 1, c1));
    EXPECT_TRUE(IsSameConnector(c0, sma));
    EXPECT_TRUE(IsSameConnector(c1, n));
    // Port 1: A's open and load, moved to connector 0 (its port); the thru and the other connector's short
    // stay out. Port 2: B's short on connector 0 -> 1; the load of the calibrator's port 1 stays out.
    const std::vector<StandardRecord> s = Standards(kit);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].type, STANDARD_OPEN);
    EXPECT_EQ(s[0].connector1, 0);
    EXPECT_EQ(s[1].type, STANDARD_LOAD);
    EXPECT_EQ(s[1].connector1, 0);
    EXPECT_EQ(s[2].type, STANDARD_SHORT);
    EXPECT_EQ(s[2].connector1, 1);
}

TEST_F(KitSetupTest, TwoKitsWithLongNamesStillMakeOneKit)
{
    // Each name fits a kit alone; joined they do not: the joined name is cut, never the calibration refused.
    const std::string longLabel(200, 'L'), longSn = std::string(150, 'S') + "\xF0\x9F\x93\x8F";
    const SEConnector sma = Coax("3,5/SMA", 0);
    const std::string a = WriteKit("long_a.okf", longLabel.c_str(), longSn.c_str(), {sma}, {{STANDARD_OPEN, 0, -1}});
    const std::string b = WriteKit("long_b.okf", longLabel.c_str(), longSn.c_str(), {sma}, {{STANDARD_SHORT, 0, -1}});
    SCalParams p;
    p.Ports = 0;
    p.KitFileName[0] = a;
    p.KitFileName[1] = b;
    p.Connectors[0] = p.Connectors[1] = sma;
    ASSERT_EQ(OpenSetupKit(p, kit), 0);
    ASSERT_NE(kit, 0);
    EXPECT_EQ(GetKitParameter(kit, "label"), Utf8Left(longLabel + "; " + longLabel, EBK_MAX_TEXT_LENGTH));
    EXPECT_EQ(GetKitParameter(kit, "SN"), Utf8Left(longSn + "; " + longSn, EBK_MAX_TEXT_LENGTH));
    EXPECT_EQ(Standards(kit).size(), 2u);
}

TEST_F(KitSetupTest, WhichFileIsOpened)
{
    const std::string a = WriteKit("one_a.okf", "A", "", {Coax("N", 0)}, {{STANDARD_OPEN, 0, -1}});
    const std::string b = WriteKit("one_b.okf", "B", "", {Coax("N", 0)}, {{STANDARD_OPEN, 0, -1}});
    struct SCase {
        int ports;
        std::string f0, f1;
        const char* label;  // of the opened kit; null: refused
    };
    const SCase cases[] = {
        {0, a, a, "A"},        // the same file for both ports: opened once, as it is
        {1, a, b, "A"},        // port 1 only
        {2, a, b, "B"},        // port 2 only
        {0, a, "", "A"},       // one file named
        {1, "", b, nullptr},   // port 1 without its file
        {0, "", "", nullptr},  // nothing named
        {0, a, "/no/such/kit.okf", nullptr},  // a combined kit that cannot be built leaves nothing open
        {1, "/no/such/kit.okf", "", nullptr},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.ports) + " " + c.f0 + " " + c.f1);
        SCalParams p;
        p.Ports = c.ports;
        p.KitFileName[0] = c.f0;
        p.KitFileName[1] = c.f1;
        int h = 0;
        EXPECT_EQ(OpenSetupKit(p, h), c.label ? 0 : -1);
        if (c.label) {
            EXPECT_EQ(GetKitParameter(h, "label"), c.label);
            EbkUnloadKit(h);
        } else {
            EXPECT_EQ(h, 0);
        }
    }
}

class CAnyCalibration : public CCustomCalibration {
public:
    CAnyCalibration(const char* id, int check) : CCustomCalibration("any"), m_id(id), m_check(check) {}
    int Apply(bool) override { return 0; }
    void ProcessData(const SDataMatrixView*, int) override {}
    std::string GetParameter(const char* key) const override
    {
        return std::string(key) == "id" ? m_id : std::string(key) == "name" ? "Калибровка " + m_id : "";
    }
    int SetCalibration(SCalParams*, int, bool checkOnly) override
    {
        if (!checkOnly && m_check == 0) AddStep(AddMeasurement("reflection", 0), nullptr, nullptr, nullptr, 0, "", "");
        return m_check;
    }

private:
    std::string m_id;
    int m_check;
};

TEST_F(KitSetupTest, CalibrationPageOffersTheTypesTheVariantAllows)
{
    CSafeObject lock;
    CAnyCalibration tp12("TP12", 0), sp1("SP1", 0), trl("TRL", -2), nf("NF", 0);
    std::vector<CCustomCalibration*> list{&tp12, &sp1, &trl, &nf};
    CCalibrationSetup setup([&] { return list; }, lock);
    // A kit without calibrations gets generated ones.
    const std::string bare = WriteKit("bare.okf", "Bare", "", {Coax("N", 0)},
                                      {{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}}, false);
    SCalParams p;
    CSweepParameters sweep;
    p.Sweep = &sweep;
    p.KitFileName[0] = bare;
    ASSERT_EQ(OpenSetupKit(p, kit), 0);
    p.KitHandle = kit;
    p.Type = "SP1";
    p.Family = "Response";
    ASSERT_EQ(setup.SetParameters(p), 1);
    ASSERT_GE(setup.Variants().size(), 2u);
    EXPECT_EQ(setup.Variants()[std::size_t(setup.SelectedVariant())].family, "Response");
    // The range rules TRL out (with the warning); the record's type is preselected.
    ASSERT_EQ(setup.Types().size(), 3u);
    EXPECT_EQ(setup.Types()[std::size_t(setup.SelectedType())], &sp1);
    EXPECT_NE(setup.Warning().find("Некоторые типы калибровок недоступны"), std::string::npos);
    ASSERT_EQ(setup.ApplyParams(p), 0);
    EXPECT_EQ(p.Calibration, &sp1);
    EXPECT_EQ(p.Type, "SP1");
    EXPECT_EQ(p.Family, "Response");
    // A noise calibration needs its noise source file; nothing selected is refused.
    setup.SelectCalibration(2);
    setup.EnrFile = "/no/such/file.ngd";
    EXPECT_EQ(setup.ApplyParams(p), -1);
    setup.SelectCalibration(-1);
    EXPECT_EQ(setup.ApplyParams(p), -1);
}

// A calibration whose options the test sets; it notes the option it was told of.
class COptionCalibration : public CAnyCalibration {
public:
    using CAnyCalibration::CAnyCalibration;
    void OptionChanged(SOption* option) override
    {
        changed.push_back(option);
        // Checking the first option locks the second, as a method may do.
        if (option == GetOptionList()->GetItem(0)) GetOptionList()->GetItem(1)->disabled = option->Value;
    }
    std::vector<SOption*> changed;
};

TEST_F(KitSetupTest, CalibrationPageOptionBoxes)
{
    CSafeObject lock;
    COptionCalibration cal("TP12", 0), many("SP1", 0), nf("NF", 0);
    CCalibrationOptionList& o = *cal.GetOptionList();  // its first option is the verification option
    o.Add("Изоляция", "Измерять изоляцию");
    o.Add("Скрытая", "")->visible = false;
    o.Add("Запертая", "")->disabled = true;
    o.GetItem(3)->Value = true;
    for (int i = 0; i < 5; ++i) many.GetOptionList()->Add(("Опция " + std::to_string(i)).c_str(), "");
    std::vector<CCustomCalibration*> list{&cal, &many, &nf};
    CCalibrationSetup setup([&] { return list; }, lock);
    const std::string path = WriteKit("options.okf", "K", "", {Coax("N", 0)}, {{STANDARD_OPEN, 0, -1}});
    SCalParams p;
    p.KitFileName[0] = path;
    ASSERT_EQ(OpenSetupKit(p, kit), 0);
    p.KitHandle = kit;
    ASSERT_EQ(setup.SetParameters(p), 1);
    // One variant: shown, not to be changed; three types to choose from.
    ASSERT_EQ(setup.Variants().size(), 1u);
    EXPECT_EQ(setup.Variants()[0].text, "Основная (Векторная калибровка SOLT)");
    EXPECT_FALSE(setup.VariantsEnabled());
    EXPECT_TRUE(setup.TypesEnabled());
    // Box i shows option i: hidden options leave their box hidden, locked ones a disabled box.
    struct SBoxCase {
        const char* caption;
        bool visible, checked, enabled;
    };
    const SBoxCase boxes[] = {{"Верификация калибровки", true, false, true},
                              {"Изоляция", true, false, true},
                              {"", false, false, true},
                              {"Запертая", true, true, false},
                              {"", false, false, true}};
    for (std::size_t i = 0; i < MAX_OPTIONS_CNT; ++i) {
        SCOPED_TRACE(i);
        const CCalibrationSetup::SOptionBox& b = setup.Options()[i];
        EXPECT_EQ(b.caption, boxes[i].caption);
        EXPECT_EQ(b.visible, boxes[i].visible);
        EXPECT_EQ(b.checked, boxes[i].checked);
        EXPECT_EQ(b.enabled, boxes[i].enabled);
    }
    EXPECT_EQ(setup.Options()[1].hint, "Измерять изоляцию");
    EXPECT_FALSE(setup.NoiseVisible());
    // A click: the shown options take the boxes' states, the calibration hears of the clicked one, and
    // the boxes show what it made of it.
    setup.OptionClicked(0, true);
    EXPECT_TRUE(o.GetItem(0)->Value);
    EXPECT_TRUE(o.GetItem(3)->Value);
    ASSERT_EQ(cal.changed.size(), 1u);
    EXPECT_EQ(cal.changed[0], o.GetItem(0));
    EXPECT_FALSE(setup.Options()[1].enabled);
    EXPECT_FALSE(setup.Options()[2].visible);
    setup.OptionClicked(2, true);  // a hidden box is no option to click
    EXPECT_EQ(cal.changed.size(), 1u);
    // Six options: five boxes, the sixth reported.
    const unsigned long reports = AssertReportCount();
    setup.SelectCalibration(1);
    EXPECT_EQ(AssertReportCount(), reports + 1);
    for (const CCalibrationSetup::SOptionBox& b : setup.Options()) EXPECT_TRUE(b.visible);
    EXPECT_EQ(setup.Options()[4].caption, "Опция 3");
    setup.SelectCalibration(2);
    EXPECT_TRUE(setup.NoiseVisible());
    // Back on the page with a kit that has no calibration at all: nothing of the last kit stays offered.
    EbkHandle empty = 0;
    ASSERT_EQ(EbkCreateKit(&empty, L""), 0);
    SCalParams bare = p;
    bare.KitHandle = empty;
    EXPECT_EQ(setup.SetParameters(bare), 0);
    EXPECT_TRUE(setup.Variants().empty());
    EXPECT_TRUE(setup.Types().empty());
    EXPECT_EQ(setup.SelectedCalibration(), nullptr);
    EXPECT_FALSE(setup.NoiseVisible());
    for (const CCalibrationSetup::SOptionBox& b : setup.Options()) EXPECT_FALSE(b.visible);
    auto boxesShown = std::make_shared<CBoxes>();
    platform::SetMessageBoxService(boxesShown);
    EXPECT_EQ(setup.ApplyParams(bare), -1);
    platform::SetMessageBoxService(nullptr);
    ASSERT_EQ(boxesShown->shown.size(), 1u);
    EXPECT_EQ(boxesShown->shown[0].text, "Не выбрана калибровка");
    EXPECT_EQ(boxesShown->shown[0].caption, "Ошибка установки параметров");
    EXPECT_EQ(bare.Calibration, nullptr);
    EbkUnloadKit(empty);
}

// A kit without a thru leaves the two-port calibration the unknown thru only: an adapter characterisation ticked
// with a kit that has a thru goes off when the page comes back with the thru-less kit, and cannot be ticked there.
// (It stayed ticked: the run measured the characterisation's steps, solved an unknown thru, wrote no adapter
// file and reported success.)
TEST_F(KitSetupTest, AnAdapterOptionDoesNotStayBesideTheUnknownThruOfAKitWithoutAThru)
{
    CSafeObject lock;
    CTwoPortCalibration tp12("tp");
    std::vector<CCustomCalibration*> list{&tp12};
    CCalibrationSetup setup([&] { return list; }, lock);
    const std::vector<SStd> oneport = {{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}};
    std::vector<SStd> withThru = oneport;
    withThru.push_back({STANDARD_THRU, 0, -1});
    const std::string pathThru = WriteKit("thru.okf", "T", "", {Coax("N", 0)}, withThru, false);
    const std::string pathBare = WriteKit("nothru.okf", "B", "", {Coax("N", 0)}, oneport, false);
    CSweepParameters sweep;
    sweep.nSweepType = SWEEP_FREQUENCY;
    sweep.nFreqStart = 1000000000;
    sweep.nFreqStop = 2000000000;
    sweep.nFreqPoints = 11;
    sweep.nFreqStep = 100000000;
    SCalParams p;
    p.Sweep = &sweep;
    p.Connectors[0] = p.Connectors[1] = Coax("N", 0);
    p.Type = "TP12";
    p.Family = "SOLT";
    auto open = [&](const std::string& path) {
        if (kit) EbkUnloadKit(kit);
        kit = 0;
        p.KitFileName[0] = p.KitFileName[1] = path;
        ASSERT_EQ(OpenSetupKit(p, kit), 0);
        p.KitHandle = kit;
        ASSERT_EQ(setup.SetParameters(p), 1);
        ASSERT_EQ(setup.SelectedCalibration(), &tp12);
    };
    // Boxes: verification, isolation, unknown thru, adapter removal (hidden), characterisation.
    constexpr std::size_t kUnknown = 2, kCharacterisation = 4;
    open(pathThru);
    ASSERT_EQ(setup.Options()[kCharacterisation].caption, "Характеризация адаптера");
    setup.OptionClicked(kCharacterisation, true);
    EXPECT_TRUE(setup.Options()[kCharacterisation].checked);
    open(pathBare);
    EXPECT_TRUE(setup.Options()[kUnknown].checked);
    EXPECT_FALSE(setup.Options()[kUnknown].enabled);
    EXPECT_FALSE(setup.Options()[kCharacterisation].checked);
    setup.OptionClicked(kCharacterisation, true);  // refused: the kit has no thru to characterise with
    EXPECT_TRUE(setup.Options()[kUnknown].checked);
    EXPECT_FALSE(setup.Options()[kCharacterisation].checked);
    ASSERT_EQ(setup.ApplyParams(p), 0);
    ASSERT_EQ(p.Calibration, &tp12);
    // The steps are the unknown thru's: each port's three standards, then the thru.
    EXPECT_EQ(tp12.GetStepCount(), 7u);
    EXPECT_TRUE(tp12.GetReflections2().empty());
}

// A response calibration by reflection always measures one side: with a kit that has a short and no open, the
// short cannot be unticked while it is the only side shown. (The open, hidden but still ticked from the start,
// was taken for the side left: the page showed none ticked, only the load was measured, and the run ended in
// an assertion without a calibration.)
TEST_F(KitSetupTest, TheOnlySideOfAResponseCalibrationShownCannotBeUnticked)
{
    CSafeObject lock;
    CResponseReflectionCalibration rr(0, "rr");
    std::vector<CCustomCalibration*> list{&rr};
    CCalibrationSetup setup([&] { return list; }, lock);
    const struct {
        const char* what;
        std::vector<SStd> standards;
        const char* side;  // the one side the kit shows
    } cases[] = {
        {"a short, no open", {{STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}}, "Нагрузка КЗ"},
        {"an open, no short", {{STANDARD_OPEN, 0, -1}, {STANDARD_LOAD, 0, -1}}, "Нагрузка ХХ"},
    };
    CSweepParameters sweep;
    sweep.nSweepType = SWEEP_FREQUENCY;
    sweep.nFreqStart = 1000000000;
    sweep.nFreqStop = 2000000000;
    sweep.nFreqPoints = 11;
    sweep.nFreqStep = 100000000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteKit("oneside.okf", "R", "", {Coax("N", 0)}, c.standards, false);
        SCalParams p;
        p.Sweep = &sweep;
        p.Connectors[0] = p.Connectors[1] = Coax("N", 0);
        p.Ports = 1;
        p.Type = "RR1";
        p.Family = "Response";
        p.KitFileName[0] = p.KitFileName[1] = path;
        if (kit) EbkUnloadKit(kit);
        kit = 0;
        ASSERT_EQ(OpenSetupKit(p, kit), 0);
        p.KitHandle = kit;
        ASSERT_EQ(setup.SetParameters(p), 1);
        ASSERT_EQ(setup.SelectedCalibration(), &rr);
        auto box = [&](const char* caption) -> const CCalibrationSetup::SOptionBox* {
            for (const CCalibrationSetup::SOptionBox& o : setup.Options())
                if (o.visible && o.caption == caption) return &o;
            return nullptr;
        };
        const CCalibrationSetup::SOptionBox* side = box(c.side);
        ASSERT_NE(side, nullptr);
        ASSERT_TRUE(side->checked);
        setup.OptionClicked(std::size_t(side - setup.Options().data()), false);
        const CCalibrationSetup::SOptionBox* arbitrary = box("Произвольная нагрузка");
        ASSERT_NE(arbitrary, nullptr);
        EXPECT_TRUE(box(c.side)->checked || arbitrary->checked) << "no side is ticked";
        const unsigned long reports = AssertReportCount();
        SCalParams run = p;
        ASSERT_EQ(setup.ApplyParams(run), 0);
        EXPECT_EQ(AssertReportCount(), reports);
        // The side shown is measured: a step besides the load's, or the load alone is never all.
        const bool loadTicked = box("Согласованная нагрузка") && box("Согласованная нагрузка")->checked;
        EXPECT_EQ(rr.GetStepCount(), loadTicked ? 2u : 1u);
    }
}

TEST_F(KitSetupTest, VariantTextsAndWarnings)
{
    CSafeObject lock;
    struct SCase {
        const char* label;
        const char* family;
        int check;  // what the one type's check gives
        const char* text;
        const char* warning;  // part of it; "" none
    };
    const SCase cases[] = {
        {"Основная", "SOLT", 0, "Основная (Векторная калибровка SOLT)", ""},
        {"", "TRL", 0, "Векторная калибровка TRL", ""},
        {"", "Response", -2, "Калибровка частотной неравномерности", "Невозможно выполнить калибровку"},
        {"X", "Other", -1, "X (Unknown calibration family)", ""},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.text);
        EbkHandle h = 0, cal = 0;
        ASSERT_EQ(EbkCreateKit(&h, L""), 0);
        EbkAddCalibration(h, &cal);
        EbkSetParameter(cal, L"label", Utf8ToWide(c.label).c_str());
        EbkSetParameter(cal, L"family", Utf8ToWide(c.family).c_str());
        CAnyCalibration any("TP12", c.check);
        CCalibrationSetup setup([&] { return std::vector<CCustomCalibration*>{&any}; }, lock);
        SCalParams p;
        p.KitHandle = h;
        ASSERT_EQ(setup.SetParameters(p), 1);
        EXPECT_EQ(setup.Variants()[0].text, c.text);
        EXPECT_EQ(setup.Types().size(), c.check == 0 ? 1u : 0u);
        EXPECT_FALSE(setup.TypesEnabled());
        if (*c.warning)
            EXPECT_NE(setup.Warning().find(c.warning), std::string::npos);
        else
            EXPECT_EQ(setup.Warning(), "");
        EbkUnloadKit(h);
    }
    // Back on the page after a run: the variant of the same label and family is chosen again.
    EbkHandle h = 0, cal = 0;
    ASSERT_EQ(EbkCreateKit(&h, L""), 0);
    for (const wchar_t* label : {L"Первая", L"Вторая"}) {
        EbkAddCalibration(h, &cal);
        EbkSetParameter(cal, L"label", label);
        EbkSetParameter(cal, L"family", L"SOLT");
    }
    CAnyCalibration any("TP12", 0);
    CCalibrationSetup setup([&] { return std::vector<CCustomCalibration*>{&any}; }, lock);
    SCalParams p;
    p.KitHandle = h;
    p.Label = "Вторая";
    p.Family = "SOLT";
    ASSERT_EQ(setup.SetParameters(p), 1);
    EXPECT_EQ(setup.SelectedVariant(), 1);
    EXPECT_TRUE(setup.VariantsEnabled());
    EbkUnloadKit(h);
}

// ---- the kit page

// True while the handle names an open kit.
bool Open(int kit)
{
    return kit != 0 && EbkGetConnectorCount(kit) >= 0;
}

// The kit library's errors as the engine shows them.
class CLibraryErrors : public ICalDialogs {
public:
    int ShowMessage(const std::string& text, const std::string&, unsigned) override
    {
        shown.push_back(text);
        return 1;
    }
    std::vector<std::string> shown;
};

class KitPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetMessageBoxService(boxes);
        sma = Coax("3,5/SMA", 0);
        n = Coax("N", 1);
        const std::vector<SStd> stds{{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}};
        a = WriteKit("page_a.okf", "A %1", "", {sma}, stds, true, "Набор A");
        b = WriteKit("page_b.okf", "B", "7", {n, sma},
                     {{STANDARD_OPEN, 0, -1}, {STANDARD_LOAD, 0, -1}, {STANDARD_OPEN, 1, -1}, {STANDARD_LOAD, 1, -1}});
        kits.kits = {SKit{"A %1", "", a, {sma}, "Набор A", "SOLT"}, SKit{"B", "7", b, {n, sma}, "", "SOLT"}};
        page.ChooseKitFile = [this](const std::string& folder) {
            folders.push_back(folder);
            return chosen;
        };
        page.OnECalKitRequest = [this] { ++kitRequests; };
        page.OnECalConnectRequest = [this] { ++connectRequests; };
    }
    void TearDown() override
    {
        platform::SetMessageBoxService(nullptr);
        if (params.KitHandle) EbkUnloadKit(params.KitHandle);
    }
    std::vector<std::string> Texts(const SKitSetupBox& box)
    {
        std::vector<std::string> out;
        for (const auto& i : box.items) out.push_back(i.text);
        return out;
    }
    // Both ports SMA, each with its kit file, given to the page and applied; the page's result.
    int ApplyKits(SCalParams& p, const std::string& kit1, const std::string& kit2)
    {
        p.Connectors[0] = p.Connectors[1] = sma;
        p.Ports = 0;
        p.KitFileName[0] = kit1;
        p.KitFileName[1] = kit2;
        page.SetParams(&p);
        return page.ApplyParams(p);
    }
    std::string LastBox() const { return boxes->shown.empty() ? std::string() : boxes->shown.back().text; }

    std::shared_ptr<CBoxes> boxes = std::make_shared<CBoxes>();
    SEConnector sma, n;
    std::string a, b, chosen;
    CKits kits;
    CKitSetup page{&kits};
    SCalParams params;
    std::vector<std::string> folders;
    int kitRequests = 0, connectRequests = 0;
};

// Guides of two sizes (which the kit editor stores without a type), or a guide and a line of one name: each
// entry of the connector boxes says which it is. They read alike, and the one picked decided the band whose
// standards were taken (another guide's, with success, where the two bands share the sweep).
TEST_F(KitPageTest, ConnectorsThatReadAlikeAreToldApartInTheBoxes)
{
    const SEConnector wr90{0, 0.02286, 0.01016, 0, "", "waveguide"}, wr75{0, 0.01905, 0.009525, 0, "", "waveguide"};
    const SEConnector named90{2, 0.02286, 0.01016, 0, "WR-90", "waveguide"}, namedLine{2, 0.023, 0.01, 0.001, "WR-90", "coaxial"};
    kits.kits = {SKit{"G", "", a, {wr90, wr75, sma}, "", "SOLT"}, SKit{"M", "", b, {named90, namedLine, n}, "", "SOLT"}};
    params.Connectors[0] = wr75;
    params.Connectors[1] = namedLine;
    page.SetParams(&params);
    const std::vector<std::string> texts = Texts(page.View().connectors[0]);
    EXPECT_EQ(texts, (std::vector<std::string>{" розетка (Волновод 22.86 мм × 10.16 мм)", " розетка (Волновод 19.05 мм × 9.525 мм)",
                                               "3,5/SMA розетка", "WR-90 универс. (Волновод 22.86 мм × 10.16 мм)",
                                               "WR-90 универс. (Коаксиал)", "N вилка"}));
    EXPECT_EQ(page.View().connectors[0].selected, 1);
    EXPECT_EQ(page.View().connectors[1].selected, 4);
}

TEST_F(KitPageTest, FillsConnectorsKitsAndDescriptions)
{
    params.Connectors[0] = sma;
    params.Connectors[1] = n;
    params.KitFileName[1] = b;
    page.SetParams(&params);
    const SKitSetupView& v = page.View();
    // Connectors of all kits, each once, in kit order; the record's connectors are selected.
    ASSERT_EQ(page.Connectors().size(), 2u);
    EXPECT_TRUE(IsSameConnector(page.Connectors()[0], sma));
    EXPECT_EQ(v.connectors[0].items.size(), 2u);
    EXPECT_EQ(v.connectors[0].items[1].text, "N вилка");
    EXPECT_EQ(v.connectors[0].selected, 0);
    EXPECT_EQ(v.connectors[1].selected, 1);
    // Port 1 (SMA) is served by both kits, port 2 (N) by B only; a kit without serial number has no " №",
    // and a "%1" in a label is shown as it is.
    EXPECT_EQ(Texts(v.kits[0]), (std::vector<std::string>{"A %1", "B №7"}));
    EXPECT_EQ(Texts(v.kits[1]), (std::vector<std::string>{"B №7"}));
    EXPECT_EQ(v.kits[0].selected, 0);
    EXPECT_EQ(v.description[0], "Набор A");
    EXPECT_EQ(v.description[1], "-");  // B has no description
    EXPECT_EQ(v.kits[0].hint, "A %1");
    EXPECT_EQ(page.Params().KitFileName[0], a);
    EXPECT_EQ(page.Params().KitFileName[1], b);
    EXPECT_TRUE(v.kitListVisible);
    EXPECT_FALSE(v.fileVisible);
    // Another kit chosen: its file and description follow.
    page.SelectKit(0, 1);
    EXPECT_EQ(page.Params().KitFileName[0], b);
    EXPECT_EQ(page.View().description[0], "-");
    // Another connector: the kit boxes are offered anew.
    page.SelectConnector(0, 1);
    EXPECT_EQ(Texts(page.View().kits[0]), (std::vector<std::string>{"B №7"}));
    EXPECT_TRUE(IsSameConnector(page.Params().Connectors[0], n));
}

// A kit whose file (some 25 MB, within the size kits may have) lists 250,000 connectors of distinct types, a
// tenth of them twice: the page lists each once in kit order within the test's time, instead of comparing
// them pair by pair for minutes at each showing.
TEST_F(KitPageTest, ManyDistinctConnectorsAreListedOnceEachWithoutAHang)
{
    constexpr int kConnectors = 250000;
    SKit many{"M", "1", a, {}, "", "SOLT"};
    for (int i = 0; i < kConnectors; ++i) {
        many.connectors.push_back(Coax(("T" + std::to_string(i)).c_str(), i % 3));
        if (i % 10 == 0)
            many.connectors.push_back(many.connectors.back());
    }
    many.connectors.push_back(sma);  // the first kit's, listed there first
    // The same sizes written in two ways are one connector: 0 and -0 compare equal.
    SEConnector wave = Coax("", 0), waveNegative = Coax("", 0);
    wave.media = waveNegative.media = "waveguide";
    wave.wgRadius = 0.0;
    waveNegative.wgRadius = -0.0;
    many.connectors.push_back(wave);
    many.connectors.push_back(waveNegative);
    // ... and so is the same media written in capitals, as the kit library reads it.
    SEConnector waveCapitals = wave;
    waveCapitals.media = "WaveGuide";
    many.connectors.push_back(waveCapitals);
    kits.kits.push_back(many);
    params.Connectors[0] = sma;
    params.Connectors[1] = many.connectors[5];
    page.SetParams(&params);
    const auto& listed = page.Connectors();
    ASSERT_EQ(listed.size(), 2u + kConnectors + 1u);  // SMA and N of the first kits, then the new ones
    EXPECT_TRUE(IsSameConnector(listed[0], sma));
    EXPECT_TRUE(IsSameConnector(listed[1], n));
    EXPECT_EQ(listed[2].type, "T0");
    EXPECT_EQ(listed[2 + kConnectors - 1].type, "T" + std::to_string(kConnectors - 1));
    EXPECT_EQ(listed.back().media, "waveguide");
    EXPECT_EQ(page.View().connectors[1].selected, 2 + 4);  // T4: the fifth new one (T0 came twice)
}

TEST_F(KitPageTest, PortsDecideWhatIsEnabledAndWhichKitOpens)
{
    struct SCase {
        int ports;
        const char* kitA;  // kit file of port 1 (the same for port 2 unless kitB)
        const char* kitB;
        bool enabled1, enabled2;
        const char* label;
        int connectors;
    };
    const SCase cases[] = {
        {0, "a", "a", true, true, "A %1", 1},    // both ports, one kit: opened once, as it is
        {0, "a", "b", true, true, "A %1; B", 2},  // two kits: the combined kit
        {1, "a", "b", true, false, "A %1", 1},
        {2, "a", "b", false, true, "B", 2},       // only port 2's kit is opened
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.ports);
        SCalParams p;
        p.Connectors[0] = p.Connectors[1] = sma;
        p.KitFileName[0] = std::string(c.kitA) == "a" ? a : b;
        p.KitFileName[1] = std::string(c.kitB) == "a" ? a : b;
        p.Ports = c.ports;
        page.SetParams(&p);
        const SKitSetupView& v = page.View();
        EXPECT_EQ(v.ports, c.ports);
        EXPECT_EQ(v.connectors[0].enabled, c.enabled1);
        EXPECT_EQ(v.kits[0].enabled, c.enabled1);
        EXPECT_EQ(v.portEnabled[0], c.enabled1);
        EXPECT_EQ(v.connectors[1].enabled, c.enabled2);
        EXPECT_EQ(v.kits[1].enabled, c.enabled2);
        EXPECT_EQ(v.portEnabled[1], c.enabled2);
        ASSERT_EQ(page.ApplyParams(p), 0);
        EXPECT_EQ(GetKitParameter(p.KitHandle, "label"), c.label);
        EXPECT_EQ(EbkGetConnectorCount(p.KitHandle), c.connectors);
        EXPECT_EQ(page.OwnKit(), 0);
        EXPECT_EQ(p.Ports, c.ports);
        // Shown again: the record's kit goes (the page opens its own anew when accepted).
        const int old = p.KitHandle;
        page.SetParams(&p);
        EXPECT_EQ(p.KitHandle, 0);
        EXPECT_FALSE(Open(old));
    }
    // The radio group changes the ports.
    page.SelectPorts(1);
    EXPECT_FALSE(page.View().kits[1].enabled);
    EXPECT_EQ(page.Params().Ports, 1);
    EXPECT_TRUE(boxes->shown.empty());
}

// «Далее» reads each kit file once (a kit file may be tens of megabytes: it was opened once per port to check
// the port's connector and once more for the calibration; a script's record, once per port to take the port's
// connector and again for the calibration). Rows: one kit for both ports, one kit for port 1 only, a kit per port
// (joined); each from the page's lists and from a script's record.
TEST_F(KitPageTest, NextReadsEachKitFileOnce)
{
    // Files of this test's own: another test's reads of the fixture's files would be counted too.
    const auto own = [](const std::string& file, const char* name) {
        const auto path = std::filesystem::path(::testing::TempDir()) / (std::to_string(getpid()) + name);
        std::filesystem::copy_file(file, path, std::filesystem::copy_options::overwrite_existing);
        return path.string();
    };
    const std::string ownA = own(a, "_once_a.okf"), ownB = own(b, "_once_b.okf");
    kits.kits = {SKit{"A %1", "", ownA, {sma}, "Набор A", "SOLT"}, SKit{"B", "7", ownB, {n, sma}, "", "SOLT"}};
    struct SRemove {
        const std::string &a, &b;
        ~SRemove()
        {
            std::filesystem::remove(a);
            std::filesystem::remove(b);
        }
    } remove{ownA, ownB};
    struct SRow {
        int ports;
        bool two, record;
    } rows[] = {{0, false, false}, {1, false, false}, {0, true, false},
                {0, false, true},  {1, false, true},  {0, true, true}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.ports) + (row.two ? " two kits" : " one kit") + (row.record ? " record" : ""));
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Closes are watched too: the kernel folds an event into the same one queued just before it.
        const int watchA = inotify_add_watch(watch, ownA.c_str(), IN_OPEN | IN_CLOSE);
        const int watchB = inotify_add_watch(watch, ownB.c_str(), IN_OPEN | IN_CLOSE);
        ASSERT_GE(watchA, 0);
        ASSERT_GE(watchB, 0);
        SCalParams p;
        p.Connectors[0] = p.Connectors[1] = sma;
        p.Ports = row.ports;
        p.KitFileName[0] = ownA;
        p.KitFileName[1] = row.two ? ownB : ownA;
        page.SetParams(&p);
        ASSERT_EQ(row.record ? page.ApplyRecordChoices(p) : page.ApplyParams(p), 0) << LastBox();
        ASSERT_NE(p.KitHandle, 0);
        EbkUnloadKit(p.KitHandle);
        int opens[2] = {};
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & IN_OPEN)
                    ++opens[e->wd == watchA ? 0 : 1];
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        close(watch);
        EXPECT_EQ(opens[0], 1);
        EXPECT_EQ(opens[1], row.two ? 1 : 0);
    }
}

// The kit of a run with a kit file for each port models every standard as its own kit does, the kit's
// reference impedance included: two 75 Ω kits give the values of 75 Ω standards, not of the same standards
// against 50 Ω. Kits of different reference impedances make no one kit: that is refused, saying why.
TEST_F(KitPageTest, TwoKitsKeepTheirReferenceImpedance)
{
    // An offset open and short of 75 Ω lines, in a kit of the reference impedance given ("" the default).
    const auto write = [&](const char* name, const char* label, const wchar_t* z0) {
        const std::string path = WriteKit(name, label, "", {sma}, {{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}});
        EbkHandle kit = 0;
        EXPECT_EQ(EbkCreateKit(&kit, Utf8ToWide(path).c_str()), 0);
        EXPECT_EQ(EbkSetParameter(kit, L"z0", z0), 0);
        for (int i = 0; i < 2; ++i) {
            EbkHandle h = 0;
            StandardRecord r{};
            EbkGetStandard(kit, i, &h);
            EbkGetStandardParams(h, &r);
            r.C0 = 40;
            r.delay = 30;
            r.loss = 1.5;
            r.Z0 = 75;
            EbkSetStandardParams(h, &r);
        }
        EXPECT_EQ(EbkSaveKitToFile(kit, L""), 0);
        EbkUnloadKit(kit);
        return path;
    };
    const std::string a75 = write("z75_a.okf", "A75", L"75"), b75 = write("z75_b.okf", "B75", L"75"),
                      c50 = write("z50_c.okf", "C50", L"");
    kits.kits = {SKit{"A75", "", a75, {sma}, "", "SOLT"}, SKit{"B75", "", b75, {sma}, "", "SOLT"},
                 SKit{"C50", "", c50, {sma}, "", "SOLT"}};
    // The value of standard i of a kit file at 6 GHz.
    const auto value = [](int kit, int i) {
        EbkHandle h = 0;
        std::complex<double> v[4] = {};
        EXPECT_EQ(EbkGetStandard(kit, i, &h), 0);
        EXPECT_EQ(EbkGetInterpolatedDataValue(h, 6e9, v), 0);
        return v[0];
    };
    EbkHandle source = 0;
    ASSERT_EQ(EbkCreateKit(&source, Utf8ToWide(a75).c_str()), 0);
    const std::complex<double> open = value(source, 0), shortValue = value(source, 1);
    EbkUnloadKit(source);
    SCalParams p;
    ASSERT_EQ(ApplyKits(p, a75, b75), 0);
    ASSERT_EQ(EbkGetStandardCount(p.KitHandle), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(std::abs(value(p.KitHandle, i) - (i % 2 ? shortValue : open)), 1e-12);
    }
    EXPECT_TRUE(boxes->shown.empty());
    // A 75 Ω kit on port 1 and a 50 Ω kit on port 2.
    page.SetParams(&p);
    p.KitFileName[1] = c50;
    page.SetParams(&p);
    EXPECT_EQ(page.ApplyParams(p), -1);
    EXPECT_EQ(p.KitHandle, 0);
    EXPECT_EQ(page.OwnKit(), 0);
    EXPECT_EQ(LastBox(), "Наборы калибровочных мер портов 1 и 2 описаны для разных опорных сопротивлений "
                         "(75 Ом и 50 Ом): мера каждого порта имеет смысл только при сопротивлении своего набора. "
                         "Выберите для обоих портов наборы с одним опорным сопротивлением.");
}

// Two kit files of the same connector, one per port: each port is calibrated with the standards of its own
// kit, not with the first kit's standard that fits both ports' connector.
TEST_F(KitPageTest, TwoKitsOfOneConnectorServeEachItsOwnPort)
{
    const std::vector<SStd> own{{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}};
    const std::string first = WriteKit("same_a.okf", "A", "1", {sma}, own);
    const std::string second = WriteKit("same_b.okf", "B", "2", {sma}, own);
    kits.kits = {SKit{"A", "1", first, {sma}, "", "SOLT"}, SKit{"B", "2", second, {sma}, "", "SOLT"}};
    SCalParams p;
    ASSERT_EQ(ApplyKits(p, first, second), 0);
    // The combined kit holds port 1's open, short and load, then port 2's; the calibrations are made from them.
    ASSERT_EQ(EbkGetStandardCount(p.KitHandle), 6);
    EbkHandle standards[6] = {};
    for (int i = 0; i < 6; ++i) EbkGetStandard(p.KitHandle, i, &standards[i]);
    ASSERT_EQ(EbkGenerateCalibrations(p.KitHandle, CALMODE_GUIDED), 0);
    EbkHandle solt = 0;
    ASSERT_EQ(EbkGetCalibration(p.KitHandle, 0, &solt), 0);
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        std::vector<int> found;
        for (int c = 0; c < EbkGetClassCount(solt); ++c) {
            EbkHandle cls = 0;
            EbkGetClass(solt, c, &cls);
            if (GetKitParameter(cls, "type") != "reflection") continue;
            int last = 0;
            for (int s : SelectStandards(cls, port, 0, &p, last)) found.push_back(s);
        }
        EXPECT_EQ(found, (std::vector<int>{standards[3 * port], standards[3 * port + 1], standards[3 * port + 2]}));
    }
    // Isolation: each port ends in its own kit's load.
    CSweepParameters sweep;
    sweep.nSweepType = SWEEP_FREQUENCY;
    sweep.nFreqStart = 1000000000;
    sweep.nFreqStop = 2000000000;
    sweep.nFreqPoints = 11;
    sweep.nFreqStep = 100000000;
    p.Sweep = &sweep;
    p.Mode = CALMODE_GUIDED;
    CTwoPortCalibration cal("Двухпортовая SOLT (порт 1-2)");
    ASSERT_EQ(cal.SetCalibration(&p, solt, true), 0);
    ASSERT_TRUE(cal.GetIsolationOption()->visible);
    cal.GetIsolationOption()->Value = true;
    ASSERT_EQ(cal.SetCalibration(&p, solt, false), 0);
    int isolation[2] = {};
    for (unsigned k = 0; k < cal.GetMeasurementCount(); ++k)
        if (CCalibrationMeasurement* m = cal.GetMeasurement(k); m->GetName() == "isolation")
            isolation[m->GetPort()] = m->GetStandard(-1);
    EXPECT_EQ(isolation[0], standards[2]);
    EXPECT_EQ(isolation[1], standards[5]);
}

// The same in custom order: a port's step offers the standards of the kit chosen for that port only. Both kits'
// opens were offered at either port, under one caption when the kits name them alike, and the one pressed was
// measured: another kit's open taken for the one connected, reported as measured.
TEST_F(KitPageTest, TwoKitsOfOneConnectorOfferEachPortItsOwnKitsStandardsInCustomOrder)
{
    const std::vector<SStd> own{{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}};
    const std::string first = WriteKit("custom_a.okf", "A", "1", {sma}, own);
    const std::string second = WriteKit("custom_b.okf", "B", "2", {sma}, own);
    kits.kits = {SKit{"A", "1", first, {sma}, "", "SOLT"}, SKit{"B", "2", second, {sma}, "", "SOLT"}};
    SCalParams p;
    p.Mode = CALMODE_CUSTOM;
    ASSERT_EQ(ApplyKits(p, first, second), 0);
    ASSERT_EQ(EbkGetStandardCount(p.KitHandle), 6);
    EbkHandle standards[6] = {};
    for (int i = 0; i < 6; ++i) EbkGetStandard(p.KitHandle, i, &standards[i]);
    ASSERT_EQ(EbkGenerateCalibrations(p.KitHandle, CALMODE_CUSTOM), 0);
    EbkHandle solt = 0;
    ASSERT_EQ(EbkGetCalibration(p.KitHandle, 0, &solt), 0);
    CTestCalibration cal;
    CUserCalibrationFrame frame(&cal, &p, [] {});
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port);
        std::vector<int> offered;
        for (int c = 0; c < EbkGetClassCount(solt); ++c) {
            EbkHandle cls = 0;
            EbkGetClass(solt, c, &cls);
            if (GetKitParameter(cls, "type") != "reflection") continue;
            CCalibrationMeasurement* m = cal.AddMeasurement("reflection", port);
            m->SetKitClass(cls);
            cal.AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
            ASSERT_EQ(frame.SetStep(cal.GetStep(cal.GetStepCount() - 1)), 0);
            for (std::size_t r = 0; r < frame.ShownRows(); ++r) offered.push_back(frame.Rows()[r].standard);
        }
        EXPECT_EQ(offered, (std::vector<int>{standards[3 * port], standards[3 * port + 1], standards[3 * port + 2]}));
    }
}

// The kit list is read once: a kit file edited since may no longer hold the connector the list showed for
// it. A run with a kit per port is refused naming that kit, instead of building a kit whose port has no
// standard (the two-port methods then vanished without a word).
TEST_F(KitPageTest, AKitFileThatNoLongerHoldsThePortsConnectorIsRefused)
{
    const std::vector<SStd> own{{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}};
    const std::string first = WriteKit("stale_a.okf", "A", "1", {n}, own);  // held SMA when listed
    const std::string second = WriteKit("stale_b.okf", "B", "2", {sma}, own);
    kits.kits = {SKit{"A", "1", first, {sma}, "", "SOLT"}, SKit{"B", "2", second, {sma}, "", "SOLT"}};
    SCalParams p;
    EXPECT_EQ(ApplyKits(p, first, second), -1);
    EXPECT_EQ(p.KitHandle, 0);
    EXPECT_EQ(page.OwnKit(), 0);
    EXPECT_EQ(LastBox(), "Набор калибровочных мер порта 1 («A») не содержит соединитель «3,5/SMA розетка». "
                         "Обновите список наборов и выберите набор заново.");
}

TEST_F(KitPageTest, OneKitWhoseFileNoLongerHoldsThePortsConnectorIsRefused)
{
    // Listed while its WR-90 was coaxial; edited since into a waveguide. The coaxial connector the page offers
    // would reach the calibration with the waveguide's standards (an unknown thru then takes its sign along
    // frequency, not along the guide).
    SEConnector listed = Coax("WR-90", 2), edited = listed;
    edited.media = "waveguide";
    const std::string file = WriteKit("stale_wg.okf", "WG", "3", {edited},
                                      {{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}});
    kits.kits = {SKit{"WG", "3", file, {listed}, "", "SOLT"}};
    for (int ports : {0, 1, 2}) {
        SCOPED_TRACE(ports);
        boxes->shown.clear();
        SCalParams p;
        p.Connectors[0] = p.Connectors[1] = listed;
        p.Ports = ports;
        p.KitFileName[0] = p.KitFileName[1] = file;
        page.SetParams(&p);
        EXPECT_EQ(page.ApplyParams(p), -1);
        EXPECT_EQ(p.KitHandle, 0);
        EXPECT_EQ(LastBox(), "Набор калибровочных мер порта " + std::to_string(ports == 2 ? 2 : 1) +
                                 " («WG») не содержит соединитель «WR-90 универс.». "
                                 "Обновите список наборов и выберите набор заново.");
    }
    // The list read again: the page offers the kit's own connector and the calibration takes it.
    kits.kits = {SKit{"WG", "3", file, {edited}, "", "SOLT"}};
    params.Connectors[0] = params.Connectors[1] = edited;
    params.Ports = 0;
    params.KitFileName[0] = params.KitFileName[1] = file;
    page.SetParams(&params);
    ASSERT_EQ(page.ApplyParams(params), 0);
    EXPECT_EQ(params.Connectors[0].media, "waveguide");
    EXPECT_EQ(params.Connectors[1].media, "waveguide");
}

// A waveguide as the kit editor makes it has no type: its size names it. Listed at WR-90 and resized since to
// WR-112, it would reach the calibration at the listed size beside the file's standards (the unknown thru then
// reads its sign along the wrong guide).
TEST_F(KitPageTest, OneKitWhoseGuideWasResizedSinceListedIsRefused)
{
    const SEConnector listed{2, 0.02286, 0.01016, 0, "", "waveguide"}, edited{2, 0.028499, 0.012624, 0, "", "waveguide"};
    const std::string file = WriteKit("resized_wg.okf", "WG", "5", {edited},
                                      {{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}});
    kits.kits = {SKit{"WG", "5", file, {listed}, "", "SOLT"}};
    SCalParams p;
    p.Connectors[0] = p.Connectors[1] = listed;
    p.KitFileName[0] = p.KitFileName[1] = file;
    page.SetParams(&p);
    EXPECT_EQ(page.ApplyParams(p), -1);
    EXPECT_EQ(p.KitHandle, 0);
    EXPECT_NE(LastBox().find("Набор калибровочных мер порта 1 («WG») не содержит соединитель"), std::string::npos)
        << LastBox();
}

// One kit of two waveguide bands whose ranges overlap (WR-112 and WR-90, as the kit editor makes them: no type,
// the guide's size tells them apart). Each port takes the standards of the guide chosen for it, not those of
// the first connector of the same type and gender.
TEST_F(KitPageTest, OneKitOfTwoGuidesGivesEachPortItsOwnGuidesStandards)
{
    const SEConnector wr112{2, 0.028499, 0.012624, 0, "", "waveguide"}, wr90{2, 0.02286, 0.01016, 0, "", "waveguide"};
    const std::string file = WriteKit("two_guides.okf", "WG", "4", {wr112, wr90},
                                      {{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1},
                                       {STANDARD_OPEN, 1, -1}, {STANDARD_SHORT, 1, -1}, {STANDARD_LOAD, 1, -1}},
                                      false);
    kits.kits = {SKit{"WG", "4", file, {wr112, wr90}, "", "SOLT"}};
    struct SRow {
        int ports;
        int guide[2];  // index in the page's connector list, per port
    } rows[] = {{1, {1, 0}}, {2, {0, 1}}, {0, {1, 0}}, {0, {0, 1}}};
    for (const SRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.ports) + " " + std::to_string(row.guide[0]) + std::to_string(row.guide[1]));
        SCalParams p;
        p.Ports = row.ports;
        p.KitFileName[0] = p.KitFileName[1] = file;
        page.SetParams(&p);
        for (int port = 0; port < 2; ++port) page.SelectConnector(port, row.guide[port]);
        ASSERT_EQ(page.ApplyParams(p), 0) << LastBox();
        ASSERT_EQ(EbkGetStandardCount(p.KitHandle), 6);
        EbkHandle standards[6] = {};
        for (int i = 0; i < 6; ++i) EbkGetStandard(p.KitHandle, i, &standards[i]);
        ASSERT_EQ(EbkGenerateCalibrations(p.KitHandle, CALMODE_GUIDED), 0);
        EbkHandle solt = 0;
        ASSERT_EQ(EbkGetCalibration(p.KitHandle, 0, &solt), 0);
        for (int port = 0; port < 2; ++port) {
            if ((port == 0 && row.ports == 2) || (port == 1 && row.ports == 1)) continue;
            SCOPED_TRACE(port);
            std::vector<int> found;
            for (int c = 0; c < EbkGetClassCount(solt); ++c) {
                EbkHandle cls = 0;
                EbkGetClass(solt, c, &cls);
                if (GetKitParameter(cls, "type") != "reflection") continue;
                int last = 0;
                for (int s : SelectStandards(cls, port, 0, &p, last)) found.push_back(s);
            }
            const int g = row.guide[port];
            EXPECT_EQ(found, (std::vector<int>{standards[3 * g], standards[3 * g + 1], standards[3 * g + 2]}));
        }
        EbkUnloadKit(p.KitHandle);
    }
}

TEST_F(KitPageTest, RefusalsSayWhyAndLeaveNothingOpen)
{
    // No kits, so no connector to choose.
    kits.kits.clear();
    params.Connectors[0] = params.Connectors[1] = sma;
    page.SetParams(&params);
    EXPECT_EQ(page.ApplyParams(params), -1);
    EXPECT_EQ(LastBox(), "Не указан соединитель для порта 1");
    EXPECT_EQ(boxes->shown.back().caption, "Ошибка установки параметров");
    // The kit's file deleted while the page shows it: the library's error, nothing open, the page stays.
    const std::string gone = WriteKit("page_gone.okf", "Gone", "", {sma}, {{STANDARD_OPEN, 0, -1}});
    for (bool combined : {false, true}) {
        SCOPED_TRACE(combined);
        WriteKit("page_gone.okf", "Gone", "", {sma}, {{STANDARD_OPEN, 0, -1}});
        kits.kits = {SKit{"Gone", "", gone, {sma}, "", "SOLT"}, SKit{"A", "", a, {sma}, "", "SOLT"}};
        params.KitFileName[0] = gone;
        params.KitFileName[1] = combined ? a : gone;
        page.SetParams(&params);
        std::filesystem::remove(gone);
        CLibraryErrors errors;
        SetCalDialogs(&errors);
        EXPECT_EQ(page.ApplyParams(params), -1);
        SetCalDialogs(nullptr);
        ASSERT_EQ(errors.shown.size(), 1u);
        EXPECT_EQ(errors.shown[0], "Не удалось открыть файл калибровочного набора");
        EXPECT_EQ(params.KitHandle, 0);
        EXPECT_EQ(page.OwnKit(), 0);
    }
    // An empty kit list: the list button says so.
    kits.kits.clear();
    int listShown = 0;
    page.ShowKitList = [&] { ++listShown; };
    page.KitListClicked();
    EXPECT_EQ(listShown, 1);
    EXPECT_EQ(LastBox(), "Список доступных калибровочных наборов пуст!");
    EXPECT_TRUE(page.View().kits[0].items.empty());
}

// ---- automatic mode: the calibrator's description

class ECalPageTest : public KitPageTest {
protected:
    void SetUp() override
    {
        KitPageTest::SetUp();
        // Ports of the calibrator: a thru first (never a port's default), then per port an open; port 2's
        // first open names a connector the description does not hold.
        description = WriteKit("ecal.okf", "ECal", "55", {n, sma},
                               {{STANDARD_THRU, 0, -1, 9}, {STANDARD_OPEN, 1, 0, 1}, {STANDARD_OPEN, 7, 1, 2},
                                {STANDARD_SHORT, 0, 1, 3}},
                               true, "Калибратор");
        badPort2 = WriteKit("ecal_bad.okf", "Bad", "", {n}, {{STANDARD_OPEN, 0, 0, 1}, {STANDARD_OPEN, 5, 1, 2}});
        noCodes = WriteKit("nocodes.okf", "Plain", "", {n}, {{STANDARD_OPEN, 0, 0}});
        params.Mode = CALMODE_ECAL;
    }
    std::string description, badPort2, noCodes;
};

TEST_F(ECalPageTest, DescriptionGivesConnectorsKitAndIsHandedOver)
{
    page.SetParams(&params);
    EXPECT_EQ(connectRequests, 1);  // the page asks for the calibrator
    EXPECT_TRUE(page.View().fileVisible);
    EXPECT_FALSE(page.View().kitListVisible);
    EXPECT_FALSE(page.View().connectors[0].enabled);
    EXPECT_FALSE(page.View().kits[0].enabled);
    EXPECT_EQ(page.View().description[0], "-");
    // Not connected: refused, and the page asks to connect.
    EXPECT_EQ(page.ApplyParams(params), -1);
    EXPECT_EQ(LastBox(), "Не установлено подключение к электронному калибратору");
    EXPECT_EQ(connectRequests, 2);
    // Connected: the description is asked for and arrives.
    page.SetECalConnected(true);
    EXPECT_EQ(kitRequests, 1);
    ASSERT_EQ(page.LoadECalKit(description), 0);
    const SKitSetupView& v = page.View();
    ASSERT_EQ(v.connectors[0].items.size(), 2u);
    EXPECT_EQ(v.connectors[0].selected, 1);  // port 1: the open's SMA
    EXPECT_EQ(v.connectors[1].selected, 0);  // port 2: the short's N (the open before it names no connector)
    EXPECT_EQ(Texts(v.kits[0]), (std::vector<std::string>{"ECal №55"}));
    EXPECT_EQ(v.kits[1].selected, 0);
    EXPECT_EQ(v.description[1], "Калибратор");
    EXPECT_EQ(v.fileName, "");
    EXPECT_FALSE(v.useFile);
    const int kit = page.OwnKit();
    ASSERT_EQ(page.ApplyParams(params), 0);
    EXPECT_EQ(params.KitHandle, kit);
    EXPECT_EQ(page.OwnKit(), 0);
    EXPECT_TRUE(params.UseECalDescription);
    EXPECT_TRUE(IsSameConnector(params.Connectors[0], sma));
    EXPECT_TRUE(IsSameConnector(params.Connectors[1], n));
    // Back on the page: the description moves back to the page (one owner), and out again on accept.
    page.SetParams(&params);
    EXPECT_EQ(params.KitHandle, 0);
    EXPECT_EQ(page.OwnKit(), kit);
    ASSERT_EQ(page.ApplyParams(params), 0);
    EXPECT_EQ(params.KitHandle, kit);
    // The page released without a record: its own kit goes, the record's stays.
    page.SetParams(&params);
    page.SetParams(nullptr);
    EXPECT_FALSE(Open(kit));
}

TEST_F(ECalPageTest, APortWithoutAReadableConnectorIsRefused)
{
    page.SetParams(&params);
    page.SetECalConnected(true);
    ASSERT_EQ(page.LoadECalKit(badPort2), 0);
    EXPECT_EQ(page.View().connectors[1].selected, -1);
    EXPECT_EQ(page.ApplyParams(params), -1);
    EXPECT_EQ(LastBox(), "Не указан соединитель для порта 2");
    // Port 1 alone can be calibrated with it.
    page.SelectPorts(1);
    ASSERT_EQ(page.ApplyParams(params), 0);
    EXPECT_NE(params.KitHandle, 0);
}

// A description whose standards belong to no port of the calibrator (a plain kit, as the example bench's
// simulated calibrator holds): the page says what is wrong, not only that a connector is missing.
TEST_F(ECalPageTest, ADescriptionWithoutCalibratorStandardsIsNamed)
{
    const std::string plain = WriteKit("plain_solt.okf", "SOLT", "", {n, sma},
                                       {{STANDARD_OPEN, 1, -1}, {STANDARD_SHORT, 1, -1}, {STANDARD_LOAD, 1, -1},
                                        {STANDARD_THRU, 1, -1}});
    page.SetParams(&params);
    page.SetECalConnected(true);
    ASSERT_EQ(page.LoadECalKit(plain), 0);
    EXPECT_EQ(page.ApplyParams(params), -1);
    EXPECT_EQ(LastBox(), "Описание электронного калибратора не содержит калибровочных мер для порта 1: ни одна "
                         "мера описания не отнесена к порту калибратора. Загрузите описание электронного "
                         "калибратора.");
    EXPECT_EQ(params.KitHandle, 0);
}

TEST_F(ECalPageTest, DescriptionFileFlow)
{
    page.SetParams(&params);
    EXPECT_TRUE(page.Params().UseECalDescription);  // no file named: the calibrator's own
    EXPECT_FALSE(page.View().useFile);
    // Connected without a description: accept asks for a file.
    page.SetECalConnected(true);
    chosen = "";
    EXPECT_EQ(page.ApplyParams(params), -1);
    EXPECT_EQ(LastBox(), "Не задано описание электронного калибратора.\nТребуется загрузить его из файла");
    EXPECT_EQ(folders.size(), 1u);
    struct SCase {
        const char* what;
        bool checkBox;         // the check box clicked on (else the "..." button)
        std::string file;      // "" cancelled
        bool loaded, useFile;  // afterwards
        const char* box;       // message, or null
    };
    const SCase cases[] = {
        {"cancelled", true, "", false, false, nullptr},
        {"without codes", true, noCodes, false, false, "Выбранный набор не поддерживается электронным калибратором"},
        {"button", false, description, true, true, nullptr},
        {"cancel keeps the file", true, "", true, true, nullptr},
        {"without codes keeps the kit", false, noCodes, true, true,
         "Выбранный набор не поддерживается электронным калибратором"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        chosen = c.file;
        const std::size_t shown = boxes->shown.size();
        if (c.checkBox)
            page.UseFileClicked(true);
        else
            page.OnLoadKitClick();
        EXPECT_EQ(page.OwnKit() != 0, c.loaded);
        EXPECT_EQ(page.View().useFile, c.useFile);
        if (c.box)
            EXPECT_EQ(LastBox(), c.box);
        else
            EXPECT_EQ(boxes->shown.size(), shown);
    }
    EXPECT_EQ(page.View().fileName, "ecal.okf");
    EXPECT_EQ(page.Params().KitFileName[0], description);
    EXPECT_FALSE(page.Params().UseECalDescription);
    EXPECT_EQ(folders.back(), std::filesystem::path(description).parent_path().string());
    // Unchecked while not connected: stays checked, nothing asked.
    page.SetECalConnected(false);
    const int requests = kitRequests;
    page.UseFileClicked(false);
    EXPECT_TRUE(page.View().useFile);
    EXPECT_EQ(kitRequests, requests);
    // Connected: the calibrator's description is asked for; its arrival clears the box.
    page.SetECalConnected(true);
    page.UseFileClicked(false);
    EXPECT_EQ(kitRequests, requests + 1);
    EXPECT_TRUE(page.View().useFile);
    page.LoadECalKit(description);
    EXPECT_FALSE(page.View().useFile);
    EXPECT_TRUE(page.Params().UseECalDescription);
    // A file description named by the record is opened when the page is shown.
    SCalParams p;
    p.Mode = CALMODE_ECAL;
    p.KitFileName[0] = description;
    page.SetParams(nullptr);
    page.SetParams(&p);
    EXPECT_TRUE(Open(page.OwnKit()));
    EXPECT_TRUE(page.View().useFile);
    EXPECT_EQ(page.View().fileName, "ecal.okf");
}

// ---- the headless kit frame (scripts): the page's rules over what a script wrote into the record

TEST_F(ECalPageTest, HeadlessFrameChecksTheCalibratorAndTakesTheDescriptionsConnectors)
{
    struct SRow {
        const char* name;
        bool connected;
        int ports;  // written by the script after the page was shown
        int result;
        const char* message;
    };
    const SRow rows[] = {
        {"ecal.okf", false, 0, -1, "Не установлено подключение к электронному калибратору"},
        {"ecal_bad.okf", true, 0, -1, "Не указан соединитель для порта 2"},
        {"ecal_bad.okf", true, 1, 0, ""},
        {"ecal.okf", true, 0, 0, ""},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " ports " + std::to_string(row.ports));
        boxes->shown.clear();
        CHeadlessKitFrame frame;
        frame.SetECalConnected(row.connected);
        ASSERT_EQ(frame.LoadECalKit((std::filesystem::path(::testing::TempDir()) / row.name).string()), 0);
        const int description = frame.OwnKit();
        SCalParams rec;
        rec.Mode = CALMODE_ECAL;
        rec.Connectors[0] = rec.Connectors[1] = Coax("7/16", 1);  // the script's, not the calibrator's
        frame.SetParams(&rec);
        rec.Ports = row.ports;
        EXPECT_EQ(frame.ApplyParams(rec), row.result);
        EXPECT_EQ(LastBox(), row.message);
        EXPECT_EQ(rec.Ports, row.ports);
        if (row.result != 0) {
            // Refused: the description stays the frame's, the record holds none.
            EXPECT_EQ(rec.KitHandle, 0);
            EXPECT_EQ(frame.OwnKit(), description);
            continue;
        }
        EXPECT_EQ(rec.KitHandle, description);
        EXPECT_EQ(frame.OwnKit(), 0);
        EXPECT_TRUE(rec.UseECalDescription);
        EXPECT_TRUE(IsSameConnector(rec.Connectors[0], row.ports == 0 ? sma : n));
        EXPECT_FALSE(IsSameConnector(rec.Connectors[0], Coax("7/16", 1)));
        EbkUnloadKit(rec.KitHandle);
        rec.KitHandle = 0;
    }
}

TEST_F(KitPageTest, HeadlessFrameTakesTheScriptsChoicesAndRefusesAPortWithoutConnector)
{
    // No kit list without a screen: the record's files stand as the script wrote them.
    const SEConnector none{};
    struct SRow {
        int ports;
        SEConnector port2;
        bool twoKits;
        int result;
        const char* message;
    };
    const SRow rows[] = {
        {0, none, false, -1, "Не указан соединитель для порта 2"},
        {1, none, false, 0, ""},
        {0, n, true, 0, ""},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(std::to_string(row.ports) + (row.twoKits ? " two kits" : " one kit"));
        boxes->shown.clear();
        CHeadlessKitFrame frame;
        // The calibrator connected before the run: its description waits in the frame.
        frame.SetECalConnected(true);
        ASSERT_EQ(frame.LoadECalKit(b), 0);
        const int description = frame.OwnKit();
        const unsigned long reports = AssertReportCount();
        SCalParams rec;
        frame.SetParams(&rec);
        // Written between showing and accepting the page, as a script through the automation object does.
        rec.Ports = row.ports;
        rec.Connectors[0] = sma;
        rec.Connectors[1] = row.port2;
        rec.KitFileName[0] = a;
        rec.KitFileName[1] = row.twoKits ? b : a;
        rec.Type = "TP12";
        EXPECT_EQ(frame.ApplyParams(rec), row.result);
        EXPECT_EQ(LastBox(), row.message);
        EXPECT_EQ(frame.OwnKit(), description);  // kept, without a contract report
        EXPECT_EQ(AssertReportCount(), reports);
        EXPECT_EQ(rec.Type, "TP12");
        EXPECT_EQ(rec.KitFileName[1], row.twoKits ? b : a);
        if (row.result != 0) {
            EXPECT_EQ(rec.KitHandle, 0);
            continue;
        }
        ASSERT_NE(rec.KitHandle, 0);
        EXPECT_EQ(GetKitParameter(rec.KitHandle, "label"), row.twoKits ? "A %1; B" : "A %1");
        EbkUnloadKit(rec.KitHandle);
        rec.KitHandle = 0;
    }
}

// A script names a port's connector by type and gender (the media "coaxial" unless written, the sizes of an
// earlier run): the run takes the kit's own connector of that type and gender, so that a waveguide port's
// unknown thru is read along the guide (a coaxial reading turned S21 and S12 by 180 degrees, reported as
// success). A kit of several such connectors the script's words cannot tell apart is refused, saying why.
TEST_F(KitPageTest, AScriptsConnectorIsTheKitsOwnOfThatTypeAndGender)
{
    // A kit of WR-90 connectors (media, width in m) with an open, short and load on the first.
    const auto write = [&](const char* name, const std::vector<std::pair<const char*, double>>& guides) {
        std::vector<SEConnector> cons;
        for (std::size_t i = 0; i < guides.size(); ++i) cons.push_back(Coax("WR-90", 2));
        const std::string path = WriteKit(name, name, "", cons,
                                          {{STANDARD_OPEN, 0, -1}, {STANDARD_SHORT, 0, -1}, {STANDARD_LOAD, 0, -1}});
        EbkHandle kit = 0;
        EXPECT_EQ(EbkCreateKit(&kit, Utf8ToWide(path).c_str()), 0);
        for (std::size_t i = 0; i < guides.size(); ++i) {
            EbkHandle h = 0;
            EXPECT_EQ(EbkGetConnector(kit, int(i), &h), 0);
            ConnectorRecord r{};
            EbkGetConnectorParams(h, &r);
            r.width = guides[i].second;
            r.height = 0.01016;
            EXPECT_EQ(EbkSetConnectorParams(h, &r), 0);
            EXPECT_EQ(EbkSetParameter(h, L"media", Utf8ToWide(guides[i].first).c_str()), 0);
        }
        EXPECT_EQ(EbkSaveKitToFile(kit, L""), 0);
        EbkUnloadKit(kit);
        return path;
    };
    const std::string one = write("wr90_a.okf", {{"waveguide", 0.02286}}),
                      other = write("wr90_b.okf", {{"Waveguide", 0.02286}}),
                      two = write("wr90_two.okf", {{"waveguide", 0.02286}, {"waveguide", 0.019}}),
                      mixed = write("wr90_mixed.okf", {{"waveguide", 0.02286}, {"coaxial", 0}});
    // What SetConnector writes for "WR-90" with nothing more.
    SEConnector script = Coax("WR-90", 2);
    script.wgWidth = 0.023;
    script.wgHeight = 0.01;
    struct SRow {
        std::string kit1, kit2;
        const char* media;  // the script's
        int result;
        const char* takenMedia;
        double takenWidth;
        const char* message;
    } rows[] = {
        {one, one, "coaxial", 0, "waveguide", 0.02286, ""},
        {one, other, "coaxial", 0, "waveguide", 0.02286, ""},
        {mixed, mixed, "WAVEGUIDE", 0, "waveguide", 0.02286, ""},
        // The media a script leaves picks the coaxial line, on which no standard stands: said so.
        {mixed, mixed, "coaxial", -1, "", 0,
         "Набор калибровочных мер порта 1 («wr90_mixed.okf») не содержит мер для соединителя «WR-90 универс.» "
         "(coaxial). Укажите соединитель в мастере калибровки."},
        {two, two, "waveguide", -1, "", 0,
         "Набор калибровочных мер содержит несколько соединителей «WR-90 универс.» разных линий передачи или размеров: "
         "соединитель порта 1 не определяется однозначно. Укажите соединитель в мастере калибровки."},
    };
    for (const SRow& row : rows) {
        SCOPED_TRACE(row.kit1 + " " + row.kit2 + " " + row.media);
        boxes->shown.clear();
        CHeadlessKitFrame frame;
        SCalParams rec;
        frame.SetParams(&rec);
        rec.Ports = 0;
        rec.Connectors[0] = rec.Connectors[1] = script;
        rec.Connectors[0].media = rec.Connectors[1].media = row.media;
        rec.KitFileName[0] = row.kit1;
        rec.KitFileName[1] = row.kit2;
        ASSERT_EQ(frame.ApplyParams(rec), row.result);
        EXPECT_EQ(LastBox(), row.message);
        if (row.result != 0) {
            EXPECT_EQ(rec.KitHandle, 0);
            continue;
        }
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(rec.Connectors[p].media, row.kit2 == other && p == 1 ? "Waveguide" : row.takenMedia);
            EXPECT_EQ(rec.Connectors[p].wgWidth, row.takenWidth);
            EXPECT_EQ(rec.Connectors[p].type, "WR-90");
        }
        // Every standard is there for both ports: two kits give each port its own.
        EXPECT_EQ(EbkGetStandardCount(rec.KitHandle), row.kit1 == row.kit2 ? 3 : 6);
        EbkUnloadKit(rec.KitHandle);
    }
}

}  // namespace

// A script names a guide by its media, with the sizes of the last run: a kit of many guides of one gender (a
// generated kit of 150,000 sizes, some 16 MB) is looked through once, not each guide against every one found
// before it (nearly a minute of the run held before the refusal, or before the last guide was taken).
TEST_F(KitPageTest, AScriptsGuideIsLookedForAtOnceAmongCountlessGuides)
{
    constexpr int kGuides = 150000;
    std::vector<SEConnector> guides;
    for (int i = 0; i < kGuides; ++i) guides.push_back(SEConnector{2, 0.01 + i * 1e-7, 0.01, 0, "", "waveguide"});
    const int last = kGuides - 1;
    const std::string file = WriteKit("countless_guides.okf", "MG", "", guides,
                                      {{STANDARD_OPEN, last, -1}, {STANDARD_SHORT, last, -1}, {STANDARD_LOAD, last, -1}});
    const struct {
        double width;  // of the last run
        int result;
    } rows[] = {{0.5, -1}, {guides.back().wgWidth, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.width);
        boxes->shown.clear();
        CHeadlessKitFrame frame;
        SCalParams rec;
        frame.SetParams(&rec);
        rec.Ports = 1;
        rec.Connectors[0] = SEConnector{2, row.width, 0.01, 0, "", "waveguide"};
        rec.KitFileName[0] = file;
        {
            testsupport::CWatchdog watchdog("a script's guide looked for among countless guides");
            ASSERT_EQ(frame.ApplyParams(rec), row.result);
        }
        if (row.result != 0) {
            EXPECT_NE(LastBox().find("несколько соединителей"), std::string::npos) << LastBox();
            continue;
        }
        EXPECT_TRUE(IsSameConnector(rec.Connectors[0], guides.back()));
        EbkUnloadKit(rec.KitHandle);
    }
}
