#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <MessageBox.h>
#include <SafeObject.h>

#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Calibration.h"
#include "CalibrationSetup.h"
#include "Etalonbank.h"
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
};

std::string WriteKit(const std::string& name, const char* label, const char* sn, const std::vector<SEConnector>& cons,
                     const std::vector<SStd>& stds, bool withCalibration = true)
{
    EbkHandle kit = 0;
    EbkCreateKit(&kit, nullptr);
    EbkSetParameter(kit, L"label", Utf8ToWide(label).c_str());
    EbkSetParameter(kit, L"SN", Utf8ToWide(sn).c_str());
    for (const SEConnector& c : cons) {
        EbkHandle h = 0;
        EbkAddConnector(kit, &h);
        ConnectorRecord r{};
        r.gender = c.gender;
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

}  // namespace
