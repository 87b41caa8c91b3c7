// The calibration plug-in wired to probes (no scheme controller): link points and menus, the data path's
// assembling of pieces, its refusal of bad input, device echoes, the port mask, the scheme state, the
// factory calibration input and the electronic calibrator's link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <limits>
#include <memory>
#include <ranges>
#include <string>

#include <QCoreApplication>
#include <QTimer>

#include <Assert.h>
#include <DevCommand.h>
#include <DeviceIDs.h>
#include <Environment.h>
#include <InputLimits.h>
#include <Log.h>
#include <MessageBox.h>
#include <MessageWindow.h>
#include <Packets.h>

#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "Correctix.h"
#include "DirectWire.h"
#include "EnhancedResponseCalibration.h"
#include "MixerCalibration.h"
#include "ReceiverCalibration.h"
#include "SimInstrument.h"
#include "SimPowerMeter.h"
#include "VX7Calibrator_COM.h"

// Reaches the plug-in's private state for the cases that only a running wizard would set up.
class CCorrectixTestAccess {
public:
    explicit CCorrectixTestAccess(TCorrectix& c) : m_c(c) {}
    void SetECalSwitching(bool measuring)
    {
        CSafeLock lock(m_c);
        m_c.m_bECalSwitching = true;
        m_c.m_bMeasuring = measuring;
    }
    bool ECalSwitching()
    {
        CSafeLock lock(m_c);
        return m_c.m_bECalSwitching;
    }
    // A wizard measurement that waits for the calibrator's state code with a settling time.
    void AwaitECalState(int code, int settleMs)
    {
        CSafeLock lock(m_c);
        m_c.m_bECalSwitching = true;
        m_c.m_bMeasuring = true;
        m_c.m_nCurMeasurement = 0;
        m_c.m_nECalStates[0] = code;
        m_c.m_nECalSettleTimes[0] = settleMs;
    }
    // The wizard's measurement ends as a page change or «Отмена» ends it.
    void StopMeasuring()
    {
        CSafeLock lock(m_c);
        m_c.MeasureStopped();
    }
    void SetCurrentMeasurement(int index)
    {
        CSafeLock lock(m_c);
        m_c.m_nCurMeasurement = index;
    }
    // A wizard measurement just started, as a step starts it: it waits for a sweep of its own run.
    void StartMeasuring()
    {
        CSafeLock lock(m_c);
        m_c.m_bMeasuring = true;
        m_c.m_bWaitReset = true;
        m_c.ExpectOwnRun();
    }
    bool WaitsForSweep()
    {
        CSafeLock lock(m_c);
        return m_c.m_bWaitReset;
    }
    std::size_t Buffered()
    {
        CSafeLock lock(m_c);
        return m_c.m_vPortBuffer.size();
    }

private:
    TCorrectix& m_c;
};

namespace {

using simwire::CProbe;

class CBoxes : public platform::IMessageBoxService {
public:
    int Show(const std::string& t, const std::string& c, unsigned f) override
    {
        texts.push_back(c + ": " + t);
        if (during) during();  // what goes on while the user reads the box
        return answer ? answer : platform::DefaultMessageBoxAnswer(f);
    }
    void ShowAsync(const std::string& t, const std::string& c, unsigned) override
    {
        texts.push_back(c + ": " + t);
    }
    bool Has(const std::string& part) const
    {
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> texts;
    int answer = 0;
    std::function<void()> during;
};

// An element of an enhanced-response calibration of the port that leaves data unchanged.
std::string IdentityER(int port)
{
    std::string s = "<calibration type=\"ER" + std::to_string(port) + "\"><param power=\"0\"/>";
    s += "<column type=\"frequency\" mode=\"FreqSweep\" size=\"2\">100 20000</column>";
    for (const char* t : {"ed", "er", "es", "et", "ex", "el"}) {
        const bool one = std::string(t) == "er" || std::string(t) == "et";
        for (const char* part : {"re", "im"})
            s += std::string("<column type=\"") + t + "\" port=\"" + std::to_string(port) + "\" part=\"" + part +
                 "\" size=\"2\">" + (one && std::string(part) == "re" ? "1 1" : "0 0") + "</column>";
    }
    return s + "</calibration>";
}

// A file of a one-port calibration that leaves data unchanged, on the grid given (MHz, `size` points); its path.
// er, when given, replaces the tracking's real parts.
std::string WriteIdentitySP1(const std::string& name, const std::string& grid, int size, const std::string& er = "")
{
    std::string ones, zeros;
    for (int i = 0; i < size; ++i) {
        ones += i ? " 1" : "1";
        zeros += i ? " 0" : "0";
    }
    const std::string n = std::to_string(size);
    std::string xml = "<calibData><calibration type=\"SP1\"><param power=\"0\"/>"
                      "<column type=\"frequency\" mode=\"FreqSweep\" size=\"" +
                      n + "\">" + grid + "</column>";
    for (const char* t : {"ed", "er", "es"})
        for (const char* part : {"re", "im"})
            xml += std::string("<column type=\"") + t + "\" port=\"1\" part=\"" + part + "\" size=\"" + n + "\">" +
                   (std::string(t) == "er" && std::string(part) == "re" ? (er.empty() ? ones : er) : zeros) +
                   "</column>";
    xml += "</calibration></calibData>";
    const std::string file = ::testing::TempDir() + "/" + name + "." + std::to_string(::getpid()) + ".vx7c";
    std::ofstream(file) << xml;
    return file;
}

// A log listener for the length of a scope: a failed check's early return ends it too, so no later test's log
// line reaches a listener whose captures are gone.
class CLogListener {
public:
    explicit CLogListener(LogSubscriber listener) : m_id(SubscribeLog(std::move(listener))) {}
    ~CLogListener() { End(); }
    CLogListener(const CLogListener&) = delete;
    CLogListener& operator=(const CLogListener&) = delete;
    void End()
    {
        if (m_id) UnsubscribeLog(m_id);
        m_id = 0;
    }

private:
    int m_id;
};

struct Rig : ::testing::Test {
    void SetUp() override
    {
        platform::EnsureCoreApplication();
        SetEnvironment(&env);
        boxes = std::make_shared<CBoxes>();
        platform::SetMessageBoxService(boxes);
        c = std::make_unique<TCorrectix>();
        c->SetName("correctix");
        c->DoRegister(pugi::xml_node());
        const CClassSet mat(CDoubleMatrix::Class()), dbl(CDoublePacket::Class()), str(CStringPacket::Class()),
            cmd(CDevCommand::Class()), st(CStructure::Class());
        in("data", data, mat);
        in("src_data", src, mat);
        in("reset", reset, dbl);
        in("port", port, dbl);
        in("averaging", averaging, str);
        in("command", echo, cmd);
        in("mask", mask, dbl);
        in("def_calibr", defcal, str);
        in("ec_error", ecError, str);
        in("ec_kitdata", ecKit, str);
        in("ecal", ecalIn, cmd);
        in("gen_error", genError, str);
        in("pm_error", pmError, str);
        in("pm", pmIn, cmd);
        out("pm", outPm, cmd);
        out("pm_connect", pmConnect, dbl);
        out("data", outData, mat);
        out("src_data", outSrc, mat);
        out("port", outPort, dbl);
        out("reset", outReset, dbl);
        out("command", outCmd, cmd);
        out("ecal", outEcal, cmd);
        out("mask", outMask, dbl);
        out("info", outInfo, st);
        out("src_info", outSrcInfo, st);
        out("parameter", outPrm, str);
        out("ec_connect", ecConnect, dbl);
        out("ec_filename", ecFile, str);
        doc.load_string("<parameters><kit device_filename=\"builtin.okf\"/></parameters>");
        c->DoInitialize(&env, doc.child("parameters"));
    }
    void TearDown() override
    {
        c->DoFinalize();
        wires.Clear();
        c.reset();
        SetEnvironment(nullptr);
        platform::SetMessageBoxService(nullptr);
    }
    void in(const char* name, std::unique_ptr<CProbe>& p, const CClassSet& cls)
    {
        p = std::make_unique<CProbe>(name, cls);
        wires.Connect(p->Out(), c->GetInLinkPoint(name), 100);
    }
    void out(const char* name, std::unique_ptr<CProbe>& p, const CClassSet& cls)
    {
        p = std::make_unique<CProbe>(name, cls);
        wires.Connect(c->GetOutLinkPoint(name), p->In(), 100);
    }
    // One piece of one port: column 0 the frequency (MHz), the others value(column, row).
    void Piece(int p, int offset, int size, int full, bool isReset, const std::string& avg = "1/1", int cols = 7)
    {
        auto* m = new CDoubleMatrix();
        for (int k = 0; k < cols; ++k) {
            auto* v = new CDoubleVectorPart(size, full, offset);
            for (int i = 0; i < size; ++i) v->Values()[std::size_t(i)] = k == 0 ? 100.0 + offset + i : 0.1 * k + p;
            m->InsertColumn(v);
        }
        auto* s = new CDoubleMatrix();
        for (int k = 0; k < 9; ++k) s->InsertColumn(new CDoubleVectorPart(size, full, offset));
        data->Send(m);
        src->Send(s);
        reset->Send(new CDoublePacket(isReset ? 1 : 0));
        port->Send(new CDoublePacket(p));
        averaging->Send(new CStringPacket(avg));
        if (run) run->Send(new CDoublePacket(pieceRun));
    }
    void Echo(CDevCommand* cmd) { echo->Send(cmd); }
    CDevParameter* Param(int id, std::initializer_list<double> values, int status = 0)
    {
        auto* prm = new CDevParameter(id, int(values.size()), 8, 2, MI_SET);
        int i = 0;
        for (double v : values) prm->SetValue(i++, v);
        prm->SetStatus(status);
        return prm;
    }
    template <class T>
    T* Last(CProbe& p)
    {
        auto v = p.Packets();
        return v.empty() ? nullptr : dynamic_cast<T*>(v.back());
    }
    void TwoPortsNeeded()
    {
        // The reference-impedance conversion with another impedance needs both ports, like a two-port calibration.
        ASSERT_EQ(c->GetConversionZ()->SetImpedances(75, 50), 0);
        c->GetConversionZ()->SetEnabled(true);
        c->UpdateMask();
    }

    CHeadlessEnvironment env;
    std::shared_ptr<CBoxes> boxes;
    simwire::CWiring wires;
    std::unique_ptr<TCorrectix> c;
    pugi::xml_document doc;
    std::unique_ptr<CProbe> data, src, reset, port, averaging, echo, mask, defcal, ecError, ecKit, ecalIn, genError,
        pmError;
    std::unique_ptr<CProbe> run;  // linked by the tests of numbered runs only
    double pieceRun = 1;          // the run number Piece sends when it is
    std::unique_ptr<CProbe> outData, outSrc, outPort, outReset, outCmd, outEcal, outMask, outInfo, outSrcInfo, outPrm,
        ecConnect, ecFile;
    std::unique_ptr<CProbe> pmIn, outPm, pmConnect;
};

}  // namespace

TEST_F(Rig, LinkPointsCalibrationListAndMenus)
{
    EXPECT_EQ(c->GetInLinkPointCount(), 17);
    EXPECT_EQ(c->GetOutLinkPointCount(), 16);
    EXPECT_STREQ(c->GetInLinkPoint(0)->Name(), "reset");
    EXPECT_STREQ(c->GetInLinkPoint(15)->Name(), "ecal_progress");
    ASSERT_EQ(c->Calibrations().size(), 19u);
    EXPECT_EQ(c->GetCalibration("RCVB2"), c->Calibrations()[15]);
    EXPECT_EQ(c->GetCalibration("XYZ"), nullptr);
    EXPECT_EQ(c->Calibrations().back(), c->GetConversionZ());
    EXPECT_EQ(c->BaseKitName(), "builtin.okf");
    // Eleven items; before the device answers only the kit list can be used.
    ASSERT_EQ(c->MenuItems().size(), 11u);
    for (IMenuItem* mi : c->MenuItems())
        EXPECT_EQ(mi->GetEnabled(), mi->GetPath().find("наборов") != std::string::npos) << mi->GetPath();
    // The first echo: capability probes 70 and 72, and the menus come alive in the GUI thread.
    Echo(new CDevCommand(MI_RESET));
    auto sent = outCmd->Packets();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(dynamic_cast<CDevParameter*>(sent[0])->ParameterID(), 70);
    EXPECT_EQ(dynamic_cast<CDevParameter*>(sent[1])->ParameterID(), 72);
    for (int i = 0; i < 20 && !c->MenuItem("Мастер")->GetEnabled(); ++i) platform::ProcessMessages();
    EXPECT_TRUE(c->MenuItem("Мастер")->GetEnabled());
    EXPECT_TRUE(c->MenuItem("Загрузить")->GetEnabled());
    EXPECT_FALSE(c->MenuItem("С&брос")->GetEnabled());  // no data
    EXPECT_FALSE(c->MenuItem("Сохранить")->GetEnabled());
    Echo(new CDevCommand(MI_RESET));
    EXPECT_EQ(outCmd->Count(), 2u);  // probed once
}

TEST_F(Rig, PiecesWithoutCorrectionGoStraightThrough)
{
    Piece(0, 0, 5, 5, true);
    auto* m = Last<CDoubleMatrix>(*outData);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->Cols(), 13);
    EXPECT_EQ(m->Rows(), 5);
    EXPECT_DOUBLE_EQ(m->GetValue(0, 2), 102);
    EXPECT_DOUBLE_EQ(m->GetValue(1, 0), 0.1);  // port 1's reflection
    EXPECT_DOUBLE_EQ(m->GetValue(7, 0), 1.0);  // port 2 absent: its transmission is 1
    EXPECT_DOUBLE_EQ(m->GetValue(5, 0), 0.0);
    EXPECT_EQ(Last<CDoublePacket>(*outPort)->Value(), 0);
    EXPECT_EQ(Last<CDoublePacket>(*outReset)->Value(), 1);
    // Indicators: no calibration, "Н/К" with its hint in entry 0.
    auto* info = Last<CStructure>(*outInfo);
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->Count(), 4);
    auto* first = dynamic_cast<CStringPacket*>(dynamic_cast<CStructure*>(info->GetElement(0))->GetElement(0));
    EXPECT_NE(first->GetString().find("indicator=left;5;Н/К;"), std::string::npos);
    ASSERT_NE(Last<CStructure>(*outSrcInfo), nullptr);
    EXPECT_EQ(Last<CStructure>(*outSrcInfo)->Count(), 5);
}

// A calibration of another band, loaded quietly (as a script does), still corrects with its end points; its
// indicator is marked and says so, and the log tells it once, not every sweep. The mark follows the grid of the
// calibration loaded last (grids of the same size, one after another).
TEST_F(Rig, ACalibrationOfAnotherBandIsMarkedAndToldOnce)
{
    std::vector<std::string> log;
    const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    Echo(Param(P_FREQUENCY, {500e6, 5, 250e6, 1500e6}));
    auto load = [&](const char* grid) {
        const std::string file = WriteIdentitySP1("other_band", grid, 2);
        ASSERT_EQ(c->LoadCalibrationFromFile(file, true), 0);
        ASSERT_NE(c->GetCalibration("SP1")->GetCorrectionMask(), 0);
    };
    auto s11 = [&] {
        auto* info = Last<CStructure>(*outInfo);
        return info ? dynamic_cast<CStringPacket*>(dynamic_cast<CStructure*>(info->GetElement(0))->GetElement(0))
                          ->GetString()
                    : std::string();
    };
    load("2500 3500");
    for (int sweep = 0; sweep < 3; ++sweep) Piece(0, 0, 5, 5, true);
    EXPECT_NE(s11().find("(!)"), std::string::npos) << s11();
    EXPECT_NE(s11().find("вне диапазона частот калибровки"), std::string::npos) << s11();
    const auto told = std::count_if(log.begin(), log.end(), [](const std::string& t) {
        return t.find("2500 - 3500 МГц") != std::string::npos && t.find("500 - 1500 МГц") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << ::testing::PrintToString(log);
    const struct {
        const char* grid;
        bool marked;
    } next[] = {{"400 1600", false}, {"2500 3500", true}, {"500 1500", false}, {"600 1500", true}};
    for (const auto& n : next) {
        load(n.grid);
        Piece(0, 0, 5, 5, true);
        EXPECT_EQ(s11().find("вне диапазона частот калибровки") != std::string::npos, n.marked) << n.grid << ": " << s11();
    }
    UnsubscribeLog(id);
}

// A file chosen in the menu that cannot be read (cut short by a crash, in another encoding, gone) says so and
// why: the calibration in force stays, and the user must not take the silence for a loaded file. A script
// (quiet) gets the failure as its result.
TEST_F(Rig, AFileTheMenuCannotReadSaysSoAndKeepsTheCalibration)
{
    const std::string good = WriteIdentitySP1("menu_good", "500 1500", 2);
    ASSERT_EQ(c->LoadCalibrationFromFile(good, true), 0);
    std::string text;
    {
        std::ifstream in(good, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::string dir = ::testing::TempDir();
    const struct {
        const char* name;
        std::string content;  // empty: no file
        const char* reason;
    } cases[] = {
        {"cut short", text.substr(0, text.size() / 2), "ошибка XML"},
        {"another encoding", std::string("\xFF\xFE<\0c\0", 6), "UTF-8"},
        {"gone", "", "не прочитан"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string file = dir + "/menu_bad_" + std::to_string(::getpid()) + "_" + std::to_string(&k - cases) + ".vx7c";
        std::remove(file.c_str());
        if (!k.content.empty()) std::ofstream(file, std::ios::binary) << k.content;
        boxes->texts.clear();
        c->ChooseCalibrationFile = [&](bool) { return file; };
        c->OnLoadCalibration(nullptr);
        c->ChooseCalibrationFile = nullptr;
        EXPECT_TRUE(boxes->Has(file)) << ::testing::PrintToString(boxes->texts);
        EXPECT_TRUE(boxes->Has(k.reason)) << ::testing::PrintToString(boxes->texts);
        EXPECT_NE(c->GetCalibration("SP1")->GetCorrectionMask(), 0);
        boxes->texts.clear();
        EXPECT_NE(c->LoadCalibrationFromFile(file, true), 0);
        EXPECT_TRUE(boxes->texts.empty()) << ::testing::PrintToString(boxes->texts);
        std::remove(file.c_str());
    }
    std::remove(good.c_str());
}

// A frequency list need not be in order: its range is that of all its points, not of its first and last. A
// list that begins and ends within the calibration but reaches outside it in between is marked.
TEST_F(Rig, AFrequencyListOutOfOrderIsMarkedByAllItsPoints)
{
    const std::string file = WriteIdentitySP1("list_band", "500 1500", 2);
    ASSERT_EQ(c->LoadCalibrationFromFile(file, true), 0);
    std::remove(file.c_str());
    auto s11 = [&] {
        auto* info = Last<CStructure>(*outInfo);
        return info ? dynamic_cast<CStringPacket*>(dynamic_cast<CStructure*>(info->GetElement(0))->GetElement(0))
                          ->GetString()
                    : std::string();
    };
    const struct {
        std::initializer_list<double> list;  // MHz, in the order the sweep takes them
        bool marked;
    } cases[] = {
        {{1500, 500, 3000, 1000, 800}, true},
        {{800, 20, 1500}, true},
        {{1500, 500, 1000}, false},
        {{1000}, false},
        {{1000, 1600}, true},
    };
    for (const auto& k : cases) {
        std::vector<double> values = {0, double(k.list.size())};
        for (double f : k.list) values.push_back(f * 1e6);
        auto* prm = new CDevParameter(P_FREQUENCY_LIST2, int(values.size()), 8, 2, MI_SET);
        for (std::size_t i = 0; i < values.size(); ++i) prm->SetValue(int(i), values[i]);
        Echo(prm);
        const int n = int(k.list.size());
        Piece(0, 0, n, n, true);
        SCOPED_TRACE(::testing::PrintToString(std::vector<double>(k.list)));
        EXPECT_EQ(s11().find("вне диапазона частот калибровки") != std::string::npos, k.marked) << s11();
    }
}

// Terms that cannot correct some points (a tracking of 0 at 102 and 103 MHz): the line names the module, the
// calibration and how many points of the piece were written as 0; the next pieces only add to its count.
TEST_F(Rig, TheBadDataLineNamesTheModuleAndItsPoints)
{
    std::vector<std::string> log;
    CLogListener listener([&](const std::string& t) {
        if (t.find("Некорректные калибровочные данные!") != std::string::npos) log.push_back(t);
    });
    Echo(Param(P_FREQUENCY, {100e6, 5, 1e6, 104e6}));
    const std::string file = WriteIdentitySP1("bad_points", "100 102 103 200", 4, "1 0 0 1");
    ASSERT_EQ(c->LoadCalibrationFromFile(file, true), 0);
    ASSERT_NE(c->GetCalibration("SP1")->GetCorrectionMask(), 0);
    for (int sweep = 0; sweep < 3; ++sweep) Piece(0, 0, 5, 5, true);
    listener.End();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[0].rfind("correctix: ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find("(" + c->GetCalibration("SP1")->GetParameter("name")), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("Точек: 2."), std::string::npos) << log[0];
}

// A file of another band asks whether the sweep should follow it: the range notice waits for the answer and
// is given only when it is still true (No), not for the sweeps that go by while the question is open.
TEST_F(Rig, TheRangeNoticeOfALoadedFileWaitsForTheSweepQuestion)
{
    const std::string file = WriteIdentitySP1("band_question", "2500 3500", 2);
    for (const int answer : {platform::IDYES, platform::IDNO}) {
        SCOPED_TRACE(answer == platform::IDYES ? "Yes" : "No");
        Echo(Param(P_FREQUENCY, {500e6, 5, 250e6, 1500e6}));
        std::vector<std::string> log;
        CLogListener listener([&](const std::string& t) {
            if (t.find("помечены (!)") != std::string::npos) log.push_back(t);
        });
        boxes->answer = answer;
        boxes->during = [&] { Piece(0, 0, 5, 5, true); };
        ASSERT_EQ(c->LoadCalibrationFromFile(file, false), 0);
        boxes->during = nullptr;
        EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
        if (answer == platform::IDYES) {
            // The device takes the file's sweep; its pieces are within the calibration.
            Echo(Param(P_FREQUENCY, {2500e6, 2, 1000e6, 3500e6}));
            Piece(0, 0, 2, 2, true);
            EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
        } else {
            Piece(0, 0, 5, 5, true);
            EXPECT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
        }
        listener.End();
        c->GetCalibration("SP1")->UpdateState(CORR_S11);  // the next round loads afresh
    }
    std::remove(file.c_str());
}

// The indicator marks a sweep whose points lie between the calibration's points; a sweep of 2N - 1 points over
// a calibration of N points (every other point half-way) is not marked.
TEST_F(Rig, HalfWayPointsAreNotMarkedInterpolated)
{
    const std::string file = WriteIdentitySP1("half_way", "100 101 102 103 104", 5);
    ASSERT_EQ(c->LoadCalibrationFromFile(file, true), 0);
    std::remove(file.c_str());
    const struct {
        int points;
        bool marked;
    } cases[] = {{9, false}, {5, false}, {7, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.points);
        const double step = 4.0 / (k.points - 1);
        Echo(Param(P_FREQUENCY, {100e6, double(k.points), step * 1e6, 104e6}));
        auto* m = new CDoubleMatrix();
        for (int col = 0; col < 7; ++col) {
            auto* v = new CDoubleVectorPart(k.points, k.points, 0);
            for (int i = 0; i < k.points; ++i) v->Values()[std::size_t(i)] = col == 0 ? 100.0 + step * i : 0.1;
            m->InsertColumn(v);
        }
        auto* s = new CDoubleMatrix();
        for (int col = 0; col < 9; ++col) s->InsertColumn(new CDoubleVectorPart(k.points, k.points, 0));
        data->Send(m);
        src->Send(s);
        reset->Send(new CDoublePacket(1));
        port->Send(new CDoublePacket(0));
        averaging->Send(new CStringPacket("1/1"));
        auto* info = Last<CStructure>(*outInfo);
        ASSERT_NE(info, nullptr);
        const std::string s11 =
            dynamic_cast<CStringPacket*>(dynamic_cast<CStructure*>(info->GetElement(0))->GetElement(0))->GetString();
        EXPECT_EQ(s11.find("(!)") != std::string::npos, k.marked) << s11;
    }
}

// A calibration file is read up to what its calibrations can hold: every calibration of the list, written
// with the longest numbers, stays within the bound and loads; the bound for the largest grid the engine takes
// is that of every document, and a file beyond it is refused unread with a message that names it, leaving the
// calibrations as they were.
TEST_F(Rig, ACalibrationFileIsReadUpToWhatItsCalibrationsCanHold)
{
    const std::string dir = ::testing::TempDir() + "/calfile_bound." + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::size_t n = 2000;
    std::string xml = "<calibData>";
    std::string grid, term;
    for (std::size_t i = 0; i < n; ++i) {
        grid += (i ? " " : "") + std::to_string(100000 + i) + ".12345678901234";  // MHz, rising
        term += i ? " -2.2250738585072014e-308" : "-2.2250738585072014e-308";
    }
    for (const CCustomCalibration* cal : c->Calibrations()) {
        const std::string id = cal->GetParameter("id");
        if (id.empty() || id == "MIXER") continue;  // the mixer's needs an option that this device lacks
        xml += "<calibration type=\"" + id + "\"><param power=\"0\"/>";
        xml += "<column type=\"frequency\" mode=\"FreqSweep\" size=\"" + std::to_string(n) + "\">" + grid + "</column>";
        for (const CErrorFactor* f : cal->GetErrorFactors())
            for (const char* part : {"re", "im"}) {
                if (!f->complex && std::string(part) == "im") continue;
                xml += "<column type=\"" + f->name + "\" port=\"" + std::to_string(f->port + 1) + "\" part=\"" + part +
                       "\" size=\"" + std::to_string(n) + "\">" + term + "</column>";
            }
        xml += "</calibration>";
    }
    xml += "</calibData>";
    const std::string longest = dir + "/longest.vx7c";
    std::ofstream(longest) << xml;
    std::vector<std::string> log;
    int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    ASSERT_EQ(c->LoadCalibrationFromFile(longest, true), 0) << ::testing::PrintToString(log);
    UnsubscribeLog(id);
    std::size_t loaded = 0;
    for (const CCustomCalibration* cal : c->Calibrations())
        if (cal->GetCorrectionMask() != 0) {
            ++loaded;
            EXPECT_EQ(cal->GetFrequencies().size(), n) << cal->GetParameter("id");
        }
    EXPECT_EQ(loaded, c->Calibrations().size() - 2);  // all but the mixer's and the impedance conversion
    const std::string written = dir + "/written.vx7c";
    ASSERT_EQ(c->SaveCalibrationToFile(written), 0);
    const std::size_t bound = c->CalibrationFileMaxBytes(n);
    EXPECT_LE(std::filesystem::file_size(written), bound);
    EXPECT_GT(std::filesystem::file_size(written), bound / 2);  // a bound, not a guess far above it

    // The largest grid makes a file beyond what any document may hold: the document's bound is the one.
    EXPECT_GT(c->CalibrationFileMaxBytes(SVCore::SInputLimits::kMaxPoints), SVCore::SInputLimits::kMaxDocumentBytes);
    const std::string big = dir + "/big.vx7c";
    {
        std::ofstream create(big);
    }
    std::filesystem::resize_file(big, SVCore::SInputLimits::kMaxDocumentBytes + 1);  // sparse: costs nothing
    log.clear();
    id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    EXPECT_NE(c->LoadCalibrationFromFile(big, false), 0);
    UnsubscribeLog(id);
    const std::string named = "документ больше допустимого для документов этого вида размера (" +
                              std::to_string(SVCore::SInputLimits::kMaxDocumentBytes) + " байт)";
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& t) { return t.find(named) != std::string::npos; }))
        << ::testing::PrintToString(log);
    EXPECT_TRUE(boxes->Has(named)) << ::testing::PrintToString(boxes->texts);  // the user who chose it is told why
    EXPECT_EQ(c->GetCalibration("TP12")->GetFrequencies().size(), n);  // what was loaded stays
    std::filesystem::remove_all(dir);
}

// Calibration files are written in UTF-8 only: one in UTF-16 or Latin-1 is refused by its encoding, before a
// converted copy is made beside it, and the calibrations loaded stay.
TEST_F(Rig, ACalibrationFileInAnotherEncodingIsRefusedByName)
{
    const std::string dir = ::testing::TempDir() + "/calfile_encoding." + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string good = WriteIdentitySP1("encoding", "100 200", 2);
    ASSERT_EQ(c->LoadCalibrationFromFile(good, true), 0);
    std::string utf16 = "\xFF\xFE";
    for (char ch : std::string("<calibData junk=\"x\"/>")) utf16 += std::string(1, ch) + '\0';
    const struct {
        const char* name;
        std::string text;
    } files[] = {
        {"utf16.vx7c", utf16},
        {"latin1.vx7c", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><calibData junk=\"\xE9\xE9\"/>"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const std::string path = dir + "/" + f.name;
        std::ofstream(path, std::ios::binary) << f.text;
        std::vector<std::string> log;
        const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
        EXPECT_NE(c->LoadCalibrationFromFile(path, true), 0);
        UnsubscribeLog(id);
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& t) { return t.find("документ не в кодировке UTF-8") != std::string::npos; }),
                  1) << ::testing::PrintToString(log);
        EXPECT_NE(c->GetCalibration("SP1")->GetCorrectionMask(), 0);  // what was loaded stays
    }
    std::filesystem::remove_all(dir);
}

// A receiver correction scales its receiver's absolute reading (the source data) and leaves the
// S-parameters that a two-port calibration has made exact as they are.
TEST_F(Rig, AReceiverCorrectionScalesItsReadingAndLeavesTheSParametersAlone)
{
    Echo(Param(P_FREQUENCY, {100e6, 2, 1e6, 101e6}));
    auto column = [](const std::string& type, int port, const char* part, const char* values) {
        return "<column type=\"" + type + "\" port=\"" + std::to_string(port) + "\" part=\"" + part +
               "\" size=\"2\">" + values + "</column>";
    };
    const std::string grid = "<param power=\"0\"/><column type=\"frequency\" mode=\"FreqSweep\" size=\"2\">100 101</column>";
    // A two-port calibration of an ideal analyser (corrected = raw), and A1's factor 2.
    std::string xml = "<calibData><calibration type=\"TP12\">" + grid;
    for (int p = 1; p <= 2; ++p)
        for (const char* t : {"ed", "er", "es", "ex", "et", "el"}) {
            const bool one = std::string(t) == "er" || std::string(t) == "et";
            xml += column(t, p, "re", one ? "1 1" : "0 0") + column(t, p, "im", "0 0");
        }
    xml += "</calibration><calibration type=\"RCVA1\">" + grid + column("norm", 1, "re", "2 2") +
           column("norm", 1, "im", "0 0") + "</calibration></calibData>";
    const std::string file = ::testing::TempDir() + "/tp12_rcva1." + std::to_string(::getpid()) + ".vx7c";
    {
        std::ofstream(file) << xml;
    }
    ASSERT_EQ(c->LoadCalibrationFromFile(file, true), 0);
    std::remove(file.c_str());
    ASSERT_EQ(c->GetCalibration("TP12")->GetCorrectionMask(), 15);
    ASSERT_EQ(c->GetCalibration("RCVA1")->GetCorrectionMask(), 64);
    // Both ports of one sweep; the source data carry the receivers' readings 1 + column.
    for (int p = 0; p < 2; ++p) {
        auto* m = new CDoubleMatrix();
        auto* s = new CDoubleMatrix();
        for (int k = 0; k < 9; ++k) {
            auto* v = new CDoubleVectorPart(2, 2, 0);
            auto* w = new CDoubleVectorPart(2, 2, 0);
            for (int i = 0; i < 2; ++i) {
                v->Values()[std::size_t(i)] = k == 0 ? 100.0 + i : 0.1 * k + p;
                w->Values()[std::size_t(i)] = k == 0 ? 100.0 + i : 1.0 + k;
            }
            if (k < 7) m->InsertColumn(v);
            else delete v;
            s->InsertColumn(w);
        }
        data->Send(m);
        src->Send(s);
        reset->Send(new CDoublePacket(1));
        port->Send(new CDoublePacket(p));
        averaging->Send(new CStringPacket("1/1"));
    }
    auto* m = Last<CDoubleMatrix>(*outData);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(Last<CDoublePacket>(*outPort)->Value(), 2);
    // S11, S21 of port 1's piece and S22, S12 of port 2's, as measured.
    EXPECT_NEAR(m->GetValue(1, 0), 0.1, 1e-12);
    EXPECT_NEAR(m->GetValue(3, 0), 0.3, 1e-12);
    EXPECT_NEAR(m->GetValue(5, 0), 1.1, 1e-12);
    EXPECT_NEAR(m->GetValue(7, 0), 1.3, 1e-12);
    auto* s = Last<CDoubleMatrix>(*outSrc);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->GetValue(1, 0), 2 * 2.0, 1e-12);  // A1 scaled
    EXPECT_NEAR(s->GetValue(2, 0), 2 * 3.0, 1e-12);
    EXPECT_NEAR(s->GetValue(3, 0), 4.0, 1e-12);  // B1 as read
}

TEST_F(Rig, PortsAreAssembledByPositionAndShape)
{
    TwoPortsNeeded();
    Piece(0, 0, 4, 8, true);
    EXPECT_EQ(outData->Count(), 0u);  // waits for port 2
    Piece(1, 0, 4, 8, true);
    ASSERT_EQ(outData->Count(), 1u);
    EXPECT_EQ(Last<CDoublePacket>(*outPort)->Value(), 2);
    Piece(0, 0, 4, 8, false);  // replaces the buffered piece of port 1
    ASSERT_EQ(outData->Count(), 2u);
    EXPECT_EQ(Last<CDoublePacket>(*outPort)->Value(), 0);
    // A piece of another size at the same position is not paired with the buffered one.
    Piece(1, 0, 3, 8, false);
    EXPECT_EQ(outData->Count(), 2u);
    // Port 1's piece of a new sweep empties the buffer.
    Piece(0, 0, 4, 8, true);
    EXPECT_EQ(CCorrectixTestAccess(*c).Buffered(), 1u);
}

// A correction that needs both ports comes into force within a sweep by another door than the correction switch
// (a file, a network, the impedance conversion): the port-2 half of that sweep, whose port-1 partners went out
// alone, goes out too instead of waiting for partners that never come; the next sweep waits for both ports.
TEST_F(Rig, ATwoPortNeedThatComesWithinASweepKeepsItsSecondHalf)
{
    c->UpdateMask();
    Piece(0, 0, 4, 8, true);
    Piece(0, 4, 4, 8, false);
    ASSERT_EQ(outData->Count(), 2u);
    TwoPortsNeeded();
    Piece(1, 0, 4, 8, false);
    Piece(1, 4, 4, 8, false);
    EXPECT_EQ(outData->Count(), 4u) << "the second half of the sweep was held back";
    Piece(0, 0, 4, 8, true);
    EXPECT_EQ(outData->Count(), 4u);
    Piece(1, 0, 4, 8, false);
    ASSERT_EQ(outData->Count(), 5u);
    EXPECT_EQ(Last<CDoublePacket>(*outPort)->Value(), 2);
}

TEST_F(Rig, AfterAStopPiecesAreDroppedUntilASweepStarts)
{
    Echo(new CDevCommand(MI_RESET));
    Piece(0, 4, 4, 8, false);
    EXPECT_EQ(outData->Count(), 0u);
    EXPECT_EQ(outSrc->Count(), 1u);  // the source data still go out
    Piece(0, 0, 4, 8, false);
    EXPECT_EQ(outData->Count(), 1u);
    Piece(0, 4, 4, 8, false);
    EXPECT_EQ(outData->Count(), 2u);
}

TEST_F(Rig, AStopDropsOnlyWholePieces)
{
    // Half of a piece has come when the stop's echo arrives: its other half must still find it, not
    // the next piece.
    auto* half = new CDoubleMatrix();
    for (int k = 0; k < 7; ++k) half->InsertColumn(new CDoubleVectorPart(4, 4, 0));
    data->Send(half);
    src->Send(new CDoubleMatrix(9, 4));
    Echo(new CDevCommand(MI_RESET));
    reset->Send(new CDoublePacket(1));
    port->Send(new CDoublePacket(1));
    averaging->Send(new CStringPacket("1/1"));
    ASSERT_EQ(outData->Count(), 1u);
    EXPECT_EQ(Last<CDoublePacket>(*outPort)->Value(), 1);
    Piece(0, 0, 4, 4, true);
    ASSERT_EQ(outData->Count(), 2u);
    EXPECT_EQ(Last<CDoublePacket>(*outPort)->Value(), 0);
    EXPECT_DOUBLE_EQ(Last<CDoubleMatrix>(*outData)->GetValue(0, 0), 100);
}

TEST_F(Rig, AMeasurementTakesOnlySweepsOfTheRunItStarted)
{
    in("run", run, CClassSet(CDoublePacket::Class()));
    CCorrectixTestAccess access(*c);
    Echo(new CDevCommand(MI_RESET));
    auto startRun = [&]() -> CDevCommand* {
        access.StartMeasuring();
        EXPECT_EQ(c->Run(3), 0);
        auto* sent = Last<CDevCommand>(*outCmd);
        return sent && sent->Command() == MI_RUN ? sent : nullptr;
    };
    auto echoOf = [&](CDevCommand* sent, double number) {
        CDevCommand* e = sent->Copy();
        e->Head()->Reserved = std::uint16_t(number);
        Echo(e);
    };
    // The device goes on sweeping for an older run (no stop between steps): its sweeps do not count, before
    // our run's echo, nor after it; neither do another client's run nor a piece of ours that starts no sweep.
    CDevCommand* ours = startRun();
    ASSERT_NE(ours, nullptr);
    EXPECT_NE(ours->Head()->Word16, 0);
    pieceRun = 4;
    Piece(0, 0, 4, 4, true);
    EXPECT_TRUE(access.WaitsForSweep());
    auto* other = new CDevCommand(MI_RUN, 0, 0, 0, 3, 0);
    other->Head()->Reserved = 5;
    Echo(other);
    pieceRun = 6;
    Piece(0, 0, 4, 4, true);
    EXPECT_TRUE(access.WaitsForSweep()) << "our run's number is not known yet";
    echoOf(ours, 6);
    pieceRun = 5;
    Piece(0, 0, 4, 4, true);
    EXPECT_TRUE(access.WaitsForSweep());
    pieceRun = 6;
    Piece(0, 0, 4, 4, false);
    EXPECT_TRUE(access.WaitsForSweep());
    Piece(0, 0, 4, 4, true);
    EXPECT_FALSE(access.WaitsForSweep());
    // Numbers wrap at 16 bits in the echo; the data carry the whole number.
    struct SCase {
        double echoed, piece;
        bool counts;
    } cases[] = {{65535, 65535, true}, {65535, 65536, true}, {65535, 65534, false}, {2, 65535, false},
                 {2, 65538, true},     {7, 8, true},         {7, -1, false}};
    for (const SCase& k : cases) {
        SCOPED_TRACE(std::to_string(k.echoed) + " / " + std::to_string(k.piece));
        CDevCommand* sent = startRun();
        ASSERT_NE(sent, nullptr);
        echoOf(sent, k.echoed);
        pieceRun = k.piece;
        Piece(0, 0, 4, 4, true);
        EXPECT_EQ(!access.WaitsForSweep(), k.counts);
    }
    // After a stop, whose echo names the run it ended, that run's pieces still on the way are dropped, even
    // a sweep's first piece; a later run's pass.
    auto* stop = new CDevCommand(MI_RESET);
    stop->Head()->Reserved = 9;
    Echo(stop);
    const std::size_t before = outData->Count();
    pieceRun = 9;
    Piece(0, 0, 4, 4, true);
    EXPECT_EQ(outData->Count(), before);
    pieceRun = 10;
    Piece(0, 0, 4, 4, true);
    EXPECT_EQ(outData->Count(), before + 1);
}

TEST_F(Rig, BadPiecesAreRefusedWithoutOutput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct SCase {
        const char* what;
        std::function<void()> send;
    } cases[] = {
        {"port 7", [&] { Piece(7, 0, 4, 4, true); }},
        {"a column count of 5", [&] { Piece(0, 0, 4, 4, true, "1/1", 5); }},
        {"a piece beyond its sweep", [&] { Piece(0, 6, 4, 8, true); }},
        {"a port that is not a number",
         [&] {
             data->Send(new CDoubleMatrix(7, 3));
             src->Send(new CDoubleMatrix(9, 3));
             reset->Send(new CDoublePacket(1));
             port->Send(new CDoublePacket(nan));
             averaging->Send(new CStringPacket("1/1"));
         }},
        {"a reset of the wrong class",
         [&] {
             data->Send(new CDoubleMatrix(7, 3));
             src->Send(new CDoubleMatrix(9, 3));
             reset->Send(new CStringPacket("1"));
             port->Send(new CDoublePacket(0));
             averaging->Send(new CStringPacket("1/1"));
         }},
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.what);
        k.send();
        EXPECT_EQ(outData->Count(), 0u);
        EXPECT_EQ(outSrc->Count(), 0u);
        EXPECT_EQ(outPort->Count(), 0u);
    }
    // Bad averaging texts do not stop the piece: it counts as one pass.
    for (const char* avg : {"3/0", "5/2", "x/y", "-1/4"}) Piece(0, 0, 4, 4, true, avg);
    EXPECT_EQ(outData->Count(), 4u);
}

TEST_F(Rig, EchoesAreReadWithinTheirValues)
{
    Echo(Param(P_FREQUENCY, {1e9, 11, 1e8}));  // relayed request: start, points, step
    CSweepParameters s = c->CurrentSweep();
    EXPECT_EQ(s.nSweepType, SWEEP_FREQUENCY);
    EXPECT_EQ(s.nFreqPoints, 11u);
    EXPECT_EQ(s.nFreqStop, 2000000000);
    auto* range = Param(P_FREQUENCY, {1e7, 2, 8e9});
    range->Head()->Word10 = 100;
    Echo(range);
    s = c->CurrentSweep();
    EXPECT_EQ(s.nFreqMin, 10000000);
    EXPECT_EQ(s.nFreqMax, 8010000000);
    EXPECT_EQ(s.nFreqStop, 2000000000);  // the sweep itself unchanged
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Short, huge and not-a-number values change nothing.
    Echo(Param(P_FREQUENCY, {5e8, 3}));
    Echo(Param(P_FREQUENCY, {nan, 11, 1e8, 2e9}));
    Echo(Param(P_FREQUENCY, {1e9, 1e300, 1e8, 2e9}));
    Echo(Param(P_FREQUENCY_LIST2, {0, 5, 1e9}));
    Echo(Param(79, {0, 0, 1}));
    s = c->CurrentSweep();
    EXPECT_EQ(s.nFreqStart, 1000000000);
    EXPECT_EQ(s.nFreqPoints, 11u);
    EXPECT_EQ(s.nSweepType, SWEEP_FREQUENCY);
    Echo(Param(P_FREQUENCY_LIST2, {0, 3, 1e9, 2e9, 3e9}));
    s = c->CurrentSweep();
    EXPECT_EQ(s.nSweepType, SWEEP_FREQUENCY_LIST);
    EXPECT_EQ(s.nFreqStop, 3000000000);
    // Parameter 76 refused: the power list is off in the six power calibrations.
    Echo(Param(76, {0}, -32766));
    for (const char* id : {"SRC1", "SRC2", "RCVA1", "RCVB1", "RCVA2", "RCVB2"}) {
        if (SOption* o = c->GetCalibration(id)->GetOptionList()->GetOption("power_list")) {
            EXPECT_FALSE(o->Value) << id;
        }
    }
    // The run and stop echoes follow the device.
    Echo(new CDevCommand(MI_RUN, 0, 2, 0x80, 7, 0));
    EXPECT_TRUE(c->Running());
    Echo(new CDevCommand(MI_RESET));
    EXPECT_FALSE(c->Running());
}

TEST_F(Rig, MaskFollowsCorrectionsAndIsQueuedOnce)
{
    const std::size_t before = outMask->Count();
    mask->Send(new CDoublePacket(8));
    EXPECT_EQ(c->ActiveMask(), 8);
    mask->Send(new CDoublePacket(8));
    EXPECT_EQ(outMask->Count(), before + 1);
    EXPECT_EQ(Last<CDoublePacket>(*outMask)->Value(), 8);
    mask->Send(new CDoublePacket(std::numeric_limits<double>::infinity()));
    EXPECT_EQ(c->ActiveMask(), 8);
    // An enabled network correction asks for both ports.
    auto* n = new CNetworkCorrection();
    n->SetNetworkType(2);
    n->SetCorrectionType(0);
    n->CompleteCalibration();
    c->AddNetCorrection(n);
    EXPECT_EQ(c->ActiveMask(), 3);
    EXPECT_TRUE(c->CheckCorrectionData(ctNetworks));
}

TEST_F(Rig, SchemeStateHasDefaultsAndRoundTrips)
{
    pugi::xml_document d;
    pugi::xml_node empty = d.append_child("correctix");
    ASSERT_EQ(c->Deserialize(empty, ""), 0);
    SCalParams* p = c->GetCalibrationParams();
    EXPECT_EQ(p->Type, "TP12");
    EXPECT_EQ(p->Family, "SOLT");
    EXPECT_TRUE(p->Integrated);
    // The impedances go out on "parameter" with the next processing.
    mask->Send(new CDoublePacket(3));
    ASSERT_GE(outPrm->Count(), 2u);
    EXPECT_EQ(dynamic_cast<CStringPacket*>(outPrm->Packets()[0])->GetString(), "reference_impedance_re_port1=50");

    pugi::xml_document s;
    pugi::xml_node el = s.append_child("correctix");
    el.append_child("last_calibration").append_attribute("label") = "L";
    ASSERT_EQ(c->Deserialize(el, ""), 0);
    EXPECT_EQ(p->Type, "");
    p->Connectors[1].gender = 1;
    p->Connectors[1].type = "N";
    p->Type = "SP2";
    c->GetConversionZ()->Init(75, 60);
    pugi::xml_document w;
    pugi::xml_node saved = w.append_child("correctix");
    ASSERT_EQ(c->Serialize(saved, ""), 0);
    // A network correction that cannot be read is dropped, the others kept.
    pugi::xml_node nets = saved.child("net_corrections");
    pugi::xml_node bad = nets.append_child("correction");
    bad.append_attribute("network") = 7;
    c->GetConversionZ()->Init(50, 50);
    p->Type.clear();
    ASSERT_EQ(c->Deserialize(saved, ""), 0);
    EXPECT_EQ(p->Type, "SP2");
    EXPECT_EQ(p->Connectors[1].type, "N");
    EXPECT_EQ(p->Connectors[1].gender, 1);
    EXPECT_EQ(c->GetConversionZ()->GetImpedancePort1(false), 75);
    EXPECT_TRUE(c->NetCorrections().empty());
}

// A profile whose network correction cannot be read (its data file moved away or damaged) opens without that
// correction; the user is told which, instead of reading a trace that is no longer de-embedded as if it were.
TEST_F(Rig, ANetworkOfTheProfileThatCannotBeReadIsToldNotDroppedInSilence)
{
    const std::string dir = ::testing::TempDir();
    const std::string gone = dir + "/net_gone_" + std::to_string(::getpid()) + ".s2p";
    const std::string damaged = dir + "/net_damaged_" + std::to_string(::getpid()) + ".s2p";
    std::remove(gone.c_str());
    std::ofstream(damaged) << "# HZ S RI R 50\nnot a number at all\n";
    for (const std::string& file : {gone, damaged}) {
        SCOPED_TRACE(file);
        boxes->texts.clear();
        pugi::xml_document d;
        pugi::xml_node el = d.append_child("correctix");
        pugi::xml_node n = el.append_child("net_corrections").append_child("correction");
        n.append_attribute("port") = 1;
        n.append_attribute("correction") = 0;
        n.append_attribute("network") = 0;
        n.append_attribute("enabled") = true;
        n.append_child("parameters").append_attribute("filename") = file.c_str();
        ASSERT_EQ(c->Deserialize(el, ""), 0);
        EXPECT_TRUE(c->NetCorrections().empty());
        EXPECT_TRUE(boxes->Has(file)) << ::testing::PrintToString(boxes->texts);
    }
    std::remove(damaged.c_str());
}

// A port-2 power offset out of the port configuration dialog's range is brought into it, sent so and logged.
TEST_F(Rig, PortTwoPowerOffsetOfTheSchemeIsClampedToTheDialogsRange)
{
    std::vector<std::string> log;
    const int id = SubscribeLog([&](const std::string& t) { log.push_back(t); });
    for (const auto& [text, want] : {std::pair<const char*, double>{"1e300", 40}, {"-55", -40}, {"12.5", 12.5}}) {
        SCOPED_TRACE(text);
        log.clear();
        pugi::xml_document d;
        pugi::xml_node el = d.append_child("correctix");
        el.append_child("port_configuration").append_attribute("port2_power_offset") = text;
        const std::size_t before = outCmd->Count();
        ASSERT_EQ(c->Deserialize(el, ""), 0);
        CDevParameter* sent = nullptr;
        for (std::size_t i = before; i < outCmd->Count(); ++i)
            if (auto* p = dynamic_cast<CDevParameter*>(outCmd->Packets()[i]); p && p->ParameterID() == 217) sent = p;
        ASSERT_NE(sent, nullptr);
        EXPECT_EQ(sent->Value(0), want);
        EXPECT_EQ(c->CurrentSweep().dPower2Offset, want);
        const bool told = std::any_of(log.begin(), log.end(), [](const std::string& t) {
            return t.find("смещение мощности порта 2") != std::string::npos;
        });
        EXPECT_EQ(told, want != 12.5);
    }
    UnsubscribeLog(id);
}

TEST_F(Rig, FactoryCalibrationIsTakenWholeOrNotAtAll)
{
    const std::string good = "<calibData>" + IdentityER(1) + IdentityER(2) + "</calibData>";
    defcal->Send(new CStringPacket("<calibData>" + IdentityER(1) + "</calibData>"));
    EXPECT_TRUE(boxes->Has("Неверный формат файла фабричной калибровки"));
    EXPECT_TRUE(c->DefCalibrations().empty());
    defcal->Send(new CStringPacket("<calibData>" + IdentityER(1) +
                                   "<calibration type=\"ER2\"><column type=\"frequency\" size=\"2\">1 x</column>"
                                   "</calibration></calibData>"));
    EXPECT_TRUE(c->DefCalibrations().empty());  // a damaged ER2 keeps no ER1 either
    boxes->texts.clear();
    defcal->Send(new CStringPacket("not xml at all"));
    EXPECT_TRUE(boxes->texts.empty());
    defcal->Send(new CStringPacket(std::string()));
    defcal->Send(new CStringPacket(good));
    ASSERT_EQ(c->DefCalibrations().size(), 2u);
    defcal->Send(new CStringPacket(good));  // a second text replaces, never adds
    EXPECT_EQ(c->DefCalibrations().size(), 2u);
    // An identity factory calibration leaves the data as they were.
    Piece(0, 0, 3, 3, true);
    auto* m = Last<CDoubleMatrix>(*outData);
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR(m->GetValue(1, 0), 0.1, 1e-12);
    // Reset answered Yes re-enables both.
    c->DefCalibrations()[0]->SetEnabled(false);
    boxes->answer = platform::IDYES;
    c->OnClickResetCalibration(nullptr);
    EXPECT_TRUE(c->DefCalibrations()[0]->IsEnabled());
}

TEST_F(Rig, ElectronicCalibratorLink)
{
    // An error text before any connection: still not connected, nothing sent.
    ecError->Send(new CStringPacket("нет связи"));
    EXPECT_FALSE(c->ECalConnected());
    EXPECT_EQ(outEcal->Count(), 0u);
    c->OnECalConnect();
    ASSERT_EQ(ecConnect->Count(), 1u);
    EXPECT_EQ(Last<CDoublePacket>(*ecConnect)->Value(), 1);
    ecError->Send(new CStringPacket(""));
    ecError->Send(new CStringPacket(""));
    EXPECT_TRUE(c->ECalConnected());
    EXPECT_EQ(outEcal->Count(), 1u);  // one stop command
    // Once connected, the kit page asks for the calibrator's description; the page's button asks again.
    ASSERT_EQ(ecFile->Count(), 1u);
    c->OnECalKitLoad();
    ASSERT_EQ(ecFile->Count(), 2u);
    EXPECT_EQ(Last<CStringPacket>(*ecFile)->GetString(), "builtin.okf");
    EXPECT_FALSE(c->WizardView().enabled);
    ecKit->Send(new CDoublePacket(0.5));
    EXPECT_DOUBLE_EQ(c->WizardView().progress, 0.5);
    ecKit->Send(new CStringPacket(""));
    EXPECT_TRUE(boxes->Has("Электронный калибратор не содержит описания"));
    EXPECT_TRUE(c->WizardView().enabled);
    EXPECT_TRUE(c->ECalTempFile().empty());
    // A state that does not exist is never sent, nor one wider than the command's two bytes.
    for (int code : {-1, 65536, 70000}) {
        EXPECT_NE(c->SwitchECal(code), 0) << code;
    }
    EXPECT_EQ(outEcal->Count(), 1u);
    // A state whose echo never comes ends the measurement after the time limit.
    c->SetECalTimeout(10);
    CCorrectixTestAccess access(*c);
    access.SetECalSwitching(true);
    ASSERT_EQ(c->SwitchECal(3), 0);
    EXPECT_EQ(outEcal->Count(), 2u);
    for (int i = 0; i < 500 && access.ECalSwitching(); ++i) {
        platform::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(access.ECalSwitching());
    EXPECT_FALSE(c->Measuring());
    EXPECT_TRUE(c->WizardView().errorState);
    c->SetECalConnection(false);
    EXPECT_FALSE(c->ECalConnected());
}

TEST_F(Rig, AStopEndsTheCalibratorsSettlingWait)
{
    CCorrectixTestAccess access(*c);
    access.AwaitECalState(2, 60000);
    // The scheme's stop asks while the settling wait pumps the host's messages.
    bool readyDuringWait = true;
    QTimer::singleShot(5, [&] { readyDuringWait = c->GetReadyFinalize(); });
    auto* echo73 = new CDevParameter(73, 1, 2, 0, MI_SET);
    echo73->SetValue(0, 2);
    ecalIn->Send(echo73);
    EXPECT_FALSE(readyDuringWait);
    EXPECT_TRUE(c->GetReadyFinalize());  // unwound
    EXPECT_EQ(outCmd->Count(), 0u);      // and no run was started for a stopping scheme
}

// A calibrator's answer that came within its time limit voids the limit at once: the limit's timer, which runs
// during the settling wait, does not end the measurement, and a second answer during the settling is not
// served again (one run for the step).
TEST_F(Rig, ACalibratorAnswerVoidsItsTimeLimitBeforeTheSettling)
{
    CCorrectixTestAccess access(*c);
    c->SetECalTimeout(20);
    access.AwaitECalState(2, 300);
    ASSERT_EQ(c->SwitchECal(2), 0);  // the 20 ms limit starts
    auto answer = [] {
        auto* echo = new CDevParameter(73, 1, 2, 0, MI_SET);
        echo->SetValue(0, 2);
        return echo;
    };
    QTimer::singleShot(100, [&] { ecalIn->Send(answer()); });
    ecalIn->Send(answer());  // settles 300 ms, the window's timers running meanwhile
    EXPECT_FALSE(c->WizardView().errorState) << c->WizardView().text;
    int runs = 0;
    for (CBasePacket* p : outCmd->Packets())
        if (auto* cmd = dynamic_cast<CDevCommand*>(p); cmd && cmd->Command() == MI_RUN) ++runs;
    EXPECT_EQ(runs, 1);
}

// A measurement that ends while its calibrator's answer settles («Отмена», the title bar, a script's cancel)
// gets no run when the settling is over: the device is left as the wizard left it.
TEST_F(Rig, AMeasurementEndedDuringTheSettlingGetsNoRun)
{
    CCorrectixTestAccess access(*c);
    access.AwaitECalState(2, 300);
    QTimer::singleShot(20, [&] { access.StopMeasuring(); });
    auto* echo73 = new CDevParameter(73, 1, 2, 0, MI_SET);
    echo73->SetValue(0, 2);
    ecalIn->Send(echo73);  // settles 300 ms
    int runs = 0;
    for (CBasePacket* p : outCmd->Packets())
        if (auto* cmd = dynamic_cast<CDevCommand*>(p); cmd && cmd->Command() == MI_RUN) ++runs;
    EXPECT_EQ(runs, 0) << "a run was sent for a measurement that had ended";
}

// ---- power calibrations: the plug-in against the simulated VX7 model and the simulated power meter, both
// answering at once on their wires; the dialogs are the logging stand-ins.
namespace {

// A command that waits for room in a full command queue pumps the window's messages: a restart of the run that
// the corrections ask for meanwhile goes out after that command, never before it, and never undoes a stop.
TEST_F(Rig, ARestartAskedForWhileACommandWaitsForRoomComesAfterIt)
{
    const struct {
        const char* name;
        std::function<void()> send;  // the command that finds the queue full
        bool restartAfter;           // whether the corrections' restart follows it
    } cases[] = {
        {"a stop", [&] { c->CancelRun(); }, false},
        {"a run of port 1", [&] { c->Run(RUN_PORT1); }, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c->GetConversionZ()->SetEnabled(false);
        c->UpdateMask();
        Echo(new CDevCommand(MI_RUN, 0, 2, 0x80, RUN_PORT1, 0));  // the device sweeps port 1 alone
        ASSERT_TRUE(c->Running());
        // The command output on a queue of ten that nobody reads until the timer below drains it.
        COutLinkPoint* out = c->GetOutLinkPoint("command");
        IDispatcher* rigWire = out->GetDispatcher();
        simwire::CWire tiny(out, 10);
        CInLinkPoint reader("command", CClassSet(CDevCommand::Class()), nullptr);
        std::vector<std::uint32_t> order;  // the stops (as ~0) and the run words, in the order they went out
        bool blocked = true;
        auto take = [&](ISubscriber* s) {
            while (CBasePacket* p = s->GetPacketCopyAndRelease()) {
                if (auto* d = dynamic_cast<CDevCommand*>(p); d && (d->Command() == MI_RUN || d->Command() == MI_RESET))
                    order.push_back(d->Command() == MI_RUN ? d->Head()->RunWord : 0xFFFFFFFFu);
                delete p;
            }
        };
        reader.SetEventHandler([&](ISubscriber* s, CBasePacket*, bool& handled) {
            handled = true;
            if (!blocked) take(s);
        });
        out->SetDispatcher(&tiny);
        ASSERT_EQ(reader.AddSubscription(&tiny), 0);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(out->Send(new CDevCommand(0, 0, 0, 0, 0, 0)), 0);
        TwoPortsNeeded();  // posts the restart to the window
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            blocked = false;
            take(tiny.Subscriber(&reader));
        });
        timer.start(30);
        k.send();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();  // the deferred restart, if any
        out->SetDispatcher(rigWire);
        reader.RemoveSubscriptions();
        ASSERT_FALSE(order.empty());
        const std::uint32_t first = k.restartAfter ? RUN_PORT1 : 0xFFFFFFFFu;
        EXPECT_EQ(order.front(), first) << ::testing::PrintToString(order);
        if (k.restartAfter) {
            ASSERT_EQ(order.size(), 2u) << ::testing::PrintToString(order);
            EXPECT_EQ(order.back() & (RUN_FORWARD | RUN_REVERSE), std::uint32_t(RUN_FORWARD | RUN_REVERSE));
        } else {
            EXPECT_EQ(order.size(), 1u) << "a run undid the stop: " << ::testing::PrintToString(order);
        }
        Echo(new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    }
}

// No message of the plug-in's window is served inside a command's wait for room: each is served after that
// command has gone, in the order posted (here the notice of the device's first answer, which enables the menus).
TEST_F(Rig, TheWindowsMessagesWaitForACommandThatWaitsForRoom)
{
    Echo(new CDevCommand(MI_RUN, 0, 2, 0x80, RUN_PORT1, 0));
    for (int i = 0; i < 20 && !c->MenuItem("Мастер")->GetEnabled(); ++i) platform::ProcessMessages();
    c->MenuItem("Мастер")->SetEnabled(false);
    COutLinkPoint* out = c->GetOutLinkPoint("command");
    IDispatcher* rigWire = out->GetDispatcher();
    simwire::CWire tiny(out, 10);
    CInLinkPoint reader("command", CClassSet(CDevCommand::Class()), nullptr);
    bool blocked = true, stopWent = false, enabledBeforeStop = false;
    auto take = [&](ISubscriber* s) {
        while (CBasePacket* p = s->GetPacketCopyAndRelease()) {
            if (auto* d = dynamic_cast<CDevCommand*>(p); d && d->Command() == MI_RESET && !stopWent) {
                stopWent = true;
                enabledBeforeStop = c->MenuItem("Мастер")->GetEnabled();
            }
            delete p;
        }
    };
    reader.SetEventHandler([&](ISubscriber* s, CBasePacket*, bool& handled) {
        handled = true;
        if (!blocked) take(s);
    });
    out->SetDispatcher(&tiny);
    ASSERT_EQ(reader.AddSubscription(&tiny), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(out->Send(new CDevCommand(0, 0, 0, 0, 0, 0)), 0);
    ASSERT_TRUE(c->PostToWizard(WM_CORRECTIX_DEVICE_ANSWERED, 0, 0));
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        blocked = false;
        take(tiny.Subscriber(&reader));
    });
    timer.start(30);
    EXPECT_EQ(c->CancelRun(), 0);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    out->SetDispatcher(rigWire);
    reader.RemoveSubscriptions();
    ASSERT_TRUE(stopWent);
    EXPECT_FALSE(enabledBeforeStop) << "the window's message was served inside the stop's wait";
    EXPECT_TRUE(c->MenuItem("Мастер")->GetEnabled()) << "the held message was never served";
    Echo(new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
}

struct PowerRig : Rig {
    void SetUp() override
    {
        Rig::SetUp();
        sim::SSimConfig config;
        config.model = sim::smVX7;
        device = std::make_unique<sim::CSimInstrument>(config);
        outCmd->SetHook([this](CBasePacket* p) {
            auto* cmd = dynamic_cast<CDevCommand*>(p);
            if (!cmd || !deviceAnswers) return;
            const bool run = cmd->Command() == MI_RUN;
            for (auto& a : device->Handle(*cmd)) Echo(a.release());
            // The receiver run's first step: the device sweeps once from the feeding port.
            if (run && sweepOnRun) QTimer::singleShot(0, [this] { ReceiverSweep(); });
        });
        sim::SPowerMeterConfig exact;
        exact.noise = 0;  // the runs' numbers are checked to the reading
        meter = std::make_unique<sim::CSimPowerMeter>(exact, [this](int port, double f, double& dBm) {
            dBm = levels ? levels(port, f) : device->OutputLevel(port, f);
            return true;
        });
        outPm->SetHook([this](CBasePacket* p) {
            auto* text = dynamic_cast<CStringPacket*>(p);
            if (!text) return;
            std::string line = text->GetString();
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (onCommand) onCommand(line);
            for (const std::string& a : meter->Handle(text->GetString())) pmIn->Send(new CStringPacket(a));
        });
        pmConnect->SetHook([this](CBasePacket* p) {
            auto* d = dynamic_cast<CDoublePacket*>(p);
            if (d && d->Value() == 1) pmError->Send(new CStringPacket(connectReport));
        });
        c->SetPowerDialogs(&source, &receivers);
        c->SetPowerTimeout(50);
        // The sweep the runs take: 1 GHz to 2 GHz in 11 points, P = -10 dBm, V1 = 0, V2 = 0.
        Echo(Param(P_FREQUENCY, {1e9, 11, 1e8}));
        CDevParameter* rf = Param(79, {1, 0, 0, 1, -10, 1, 0, 0, 1, -10});
        rf->Head()->FlagA = 5;
        Echo(rf);
        source.Showing = receivers.Showing = true;
    }
    void TearDown() override
    {
        outCmd->SetHook(nullptr);
        outPm->SetHook(nullptr);
        pmConnect->SetHook(nullptr);
        c->SetPowerDialogs(nullptr, nullptr);
        Rig::TearDown();
    }
    void Connect()
    {
        source.ClickConnect();
        ASSERT_TRUE(c->PowerMeterConnected());
    }
    std::vector<CDevParameter*> Sent(int id)
    {
        std::vector<CDevParameter*> v;
        for (CDevParameter* p : outCmd->PacketsOf<CDevParameter>())
            if (p->ParameterID() == id) v.push_back(p);
        return v;
    }
    std::vector<double> Offsets(const char* id)
    {
        std::vector<double> v;
        CCustomCalibration* cal = c->GetCalibration(id);
        CErrorFactor* f = cal->CCustomCalibration::GetErrorFactor("offset", unsigned(cal->GetPort() - 1));
        for (std::size_t i = 0; f && i < f->Size(); ++i) v.push_back(f->Value(i).real());
        return v;
    }
    int Count(const std::string& command) const
    {
        int n = 0;
        for (const std::string& r : meter->Received()) n += r == command;
        return n;
    }

    // The level the feeding port puts out at f and the raw reading of receiver r with its gain error.
    double Level(int port, double f) const { return -10 + device->FlatnessError(port, f); }
    std::complex<double> Reading(int r, int port, double f) const
    {
        return std::polar(std::pow(10.0, (Level(port, f) + gains[r]) / 20.0), 0.3 * r + f * 1e-9);
    }
    // One whole sweep of the port that the last parameter 70 named, as the device plug-in gives it.
    void ReceiverSweep()
    {
        const int n = 11;
        const int p = feedingPort;
        auto* m = new CDoubleMatrix();
        auto* sm = new CDoubleMatrix();
        for (int k = 0; k < 7; ++k) {
            auto* v = new CDoubleVectorPart(n, n, 0);
            for (int i = 0; i < n; ++i) v->Values()[std::size_t(i)] = k == 0 ? 1000.0 + 100 * i : 0.0;
            m->InsertColumn(v);
        }
        for (int k = 0; k < 9; ++k) {
            auto* v = new CDoubleVectorPart(n, n, 0);
            for (int i = 0; i < n; ++i) {
                const double f = 1e9 + 1e8 * i;
                const std::complex<double> r = k ? Reading((k - 1) / 2, p, f) : 0.0;
                v->Values()[std::size_t(i)] = k == 0 ? f * 1e-6 : (k % 2 ? r.real() : r.imag());
            }
            sm->InsertColumn(v);
        }
        data->Send(m);
        src->Send(sm);
        reset->Send(new CDoublePacket(1));
        port->Send(new CDoublePacket(p));
        averaging->Send(new CStringPacket("1/1"));
    }
    // |norm| * |raw reading| in dBm at every point of a receiver calibration.
    std::vector<double> CorrectedLevels(const char* id, int receiver, int p)
    {
        std::vector<double> v;
        CCustomCalibration* cal = c->GetCalibration(id);
        CErrorFactor* norm = cal->CCustomCalibration::GetErrorFactor("norm", unsigned(cal->GetPort() - 1));
        for (std::size_t i = 0; norm && i < norm->Size(); ++i)
            v.push_back(20 * std::log10(std::abs(norm->Value(i)) * std::abs(Reading(receiver, p, 1e9 + 1e8 * double(i)))));
        return v;
    }

    std::unique_ptr<sim::CSimInstrument> device;
    std::unique_ptr<sim::CSimPowerMeter> meter;
    bool sweepOnRun = true;
    int feedingPort = 0;
    double gains[4] = {0.5, -0.7, 0.3, -0.4};
    std::function<double(int, double)> levels;        // replaces the device's output when set
    std::function<void(const std::string&)> onCommand;  // sees every meter command first
    std::string connectReport;
    bool deviceAnswers = true;
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
};

}  // namespace

TEST_F(PowerRig, MeterLinkConnectsIdentifiesAndDropsWhatNobodyAsked)
{
    // A driver error keeps the meter disconnected; commands are not sent then.
    connectReport = "нет связи";
    source.ClickConnect();
    EXPECT_FALSE(c->PowerMeterConnected());
    EXPECT_EQ(c->SendPowerMeterCommand("*CLS"), -1);
    EXPECT_EQ(outPm->Count(), 0u);
    connectReport = "";
    Connect();
    ASSERT_EQ(meter->Received().size(), 4u);
    EXPECT_EQ(meter->Received(), (std::vector<std::string>{"ABORt", "*CLS", "*RST", "*IDN?"}));
    for (CStringPacket* p : outPm->PacketsOf<CStringPacket>()) EXPECT_EQ(p->GetString().back(), '\n');
    EXPECT_TRUE(source.Connected());
    EXPECT_EQ(source.GetPowerMeterInfo(), meter->Config().identification);
    // A second report while connected sends nothing.
    pmError->Send(new CStringPacket(""));
    EXPECT_EQ(meter->Received().size(), 4u);
    // Answers nobody asked for, packets of the wrong class: logged, the identification stays.
    pmIn->Send(new CStringPacket("Другой"));
    pmIn->Send(new CDoublePacket(1));
    pmError->Send(new CDoublePacket(0));
    EXPECT_EQ(source.GetPowerMeterInfo(), meter->Config().identification);
    EXPECT_TRUE(c->PowerMeterConnected());
    // The connect button of a connected meter disconnects it.
    source.ClickConnect();
    EXPECT_FALSE(c->PowerMeterConnected());
    EXPECT_EQ(Last<CDoublePacket>(*pmConnect)->Value(), 0);
    EXPECT_FALSE(source.Connected());
    EXPECT_EQ(source.GetPowerMeterInfo(), "-");
}

TEST_F(PowerRig, SourcePowerRunLevelsEveryPointAndRestoresTheDevice)
{
    Connect();
    meter->MutableConfig().fault = "blanks";  // " \t<number>\r\n" reads as the number
    const double offset = 1.0;
    source.ClickCalibrate(0, 0.5, offset);
    EXPECT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    CCustomCalibration* cal = c->GetCalibration("SRC1");
    EXPECT_EQ(cal->GetCorrectionMask(), 16);
    EXPECT_EQ(cal->GetParameter("calkit"), meter->Config().identification);
    // The target is P - V1 + offset; what the table holds takes the flatness error out.
    const std::vector<double> table = Offsets("SRC1");
    ASSERT_EQ(table.size(), 11u);
    for (unsigned i = 0; i < 11; ++i)
        EXPECT_NEAR(table[i], offset - device->FlatnessError(0, 1e9 + 1e8 * i), 1e-5) << i;
    // The dialogue with the meter, in order, for the first point.
    const std::vector<std::string>& r = meter->Received();
    const std::vector<std::string> start = {":SYSTem:PRESet DEF", ":INITiate:CONTinuous 0", ":SENSe:AVERage:COUNt:AUTO 1",
                                            ":SYSTem:ERRor?", ":SENSe:FREQuency 1000000000Hz", ":INITiate:IMMediate",
                                            "*OPC?", ":FETCh?"};
    ASSERT_GE(r.size(), 4 + start.size());
    EXPECT_EQ(std::vector<std::string>(r.begin() + 4, r.begin() + 4 + long(start.size())), start);
    // Device: P_MODE 16, port 1, the point frequencies, 79 with the correction on port 1 only; the restore
    // sends the sweep's own frequency parameter and the RF parameter with values 0 and 3 cleared.
    ASSERT_FALSE(Sent(P_MODE).empty());
    EXPECT_EQ(Sent(P_MODE).back()->Value(0), 16);
    EXPECT_EQ(Sent(70).back()->Value(0), 1);
    const auto freqs = Sent(P_FREQUENCY);
    ASSERT_EQ(freqs.size(), 12u);
    EXPECT_EQ(freqs[10]->Value(0), 2e9);
    EXPECT_EQ(freqs.back()->ValuesCount(), 3);
    EXPECT_EQ(freqs.back()->Value(1), 11);
    const auto rf = Sent(79);
    ASSERT_GE(rf.size(), 12u);
    for (std::size_t k = 0; k + 1 < rf.size(); ++k) {
        EXPECT_EQ(rf[k]->Head()->FlagA, 5);
        EXPECT_EQ(rf[k]->Value(0), 1);
        EXPECT_EQ(rf[k]->Value(9), -10);  // port 2 without correction
    }
    EXPECT_EQ(rf.back()->Value(0), 0);
    EXPECT_EQ(rf.back()->Value(3), 0);
    EXPECT_EQ(rf.back()->Value(4), -10);
    EXPECT_FALSE(c->Measuring());
    EXPECT_FALSE(source.IsRunning());
    // The table went to the device.
    ASSERT_FALSE(Sent(222).empty());
    EXPECT_EQ(Sent(222).back()->Value(1), 11);
}

TEST_F(PowerRig, LevellingTakesTheEdgeAndGivesUpAtTheTenthReading)
{
    Connect();
    // Port 2, P = -10, V2 = 0, O2 = 0, offset 1: the target is -9 dBm.
    struct Case {
        const char* name;
        std::function<double(int readings)> reading;  // what the meter reads at the n-th reading of a point
        bool levelled;
        double firstCorrection;
    };
    const Case cases[] = {
        {"exactly at the edge", [](int) { return -9 + 0.5; }, true, -0.5},
        {"first reading inside stores T - R", [](int) { return -9.2; }, true, 0.2},
        {"levelled at the tenth reading", [](int n) { return n < 10 ? -7.0 : -9.0; }, true, -18.0},
        {"never levelled", [](int) { return -7.0; }, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        boxes->texts.clear();
        int readings = 0;
        onCommand = [&](const std::string& cmd) {
            if (cmd.rfind(":SENSe:FREQuency", 0) == 0) readings = 0;
            if (cmd == ":FETCh?") ++readings;
        };
        levels = [&](int, double) { return k.reading(readings); };
        c->GetCalibration("SRC2")->ClearMeasurements();
        source.ClickCalibrate(1, 0.5, 1.0);
        const std::vector<double> table = Offsets("SRC2");
        if (k.levelled) {
            EXPECT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
            ASSERT_EQ(table.size(), 11u);
            EXPECT_NEAR(table[0], k.firstCorrection, 1e-9);
        } else {
            EXPECT_TRUE(boxes->Has("Невозможно обеспечить заданную точность установки выходной мощности порта 2"));
            EXPECT_FALSE(boxes->Has("успешно"));
            EXPECT_EQ(readings, 10);
        }
    }
    // Value 4 (port 1) kept P while port 2 was levelled.
    for (CDevParameter* p : Sent(79)) EXPECT_EQ(p->Value(4), -10);
}

TEST_F(PowerRig, BadReadingsAndSilenceEndTheRunWithNothingApplied)
{
    Connect();
    struct Case {
        const char* fault;
        const char* command;
        std::string systemError;
        const char* message;
    };
    const Case cases[] = {
        {"nan", ":FETCh?", "+0,\"No error\"", "Ошибка измерителя мощности:\nNaN"},
        {"text", ":FETCh?", "+0,\"No error\"", "Ошибка измерителя мощности:\noverload"},
        {"huge", ":FETCh?", "+0,\"No error\"", "Ошибка измерителя мощности:\n1e308"},
        {"silence", ":FETCh?", "+0,\"No error\"", "Измеритель мощности не отвечает"},
        {"silence", "*OPC?", "+0,\"No error\"", "Измеритель мощности не отвечает"},
        {"", "", "-100,\"Command error\"", "Ошибка измерителя мощности:\n-100,\"Command error\""},
        {"", "", "+0,\"No error\"\n", "Ошибка измерителя мощности:\n+0,\"No error\"\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.fault) + " " + k.command + " " + k.systemError);
        // A meter that lost an answer is connected again: what it still owes is forgotten.
        source.ClickConnect();
        source.ClickConnect();
        ASSERT_TRUE(c->PowerMeterConnected());
        boxes->texts.clear();
        meter->MutableConfig().fault = k.fault;
        meter->MutableConfig().faultCommand = k.command;
        meter->MutableConfig().systemError = k.systemError;
        const std::size_t before = Sent(79).size();
        source.ClickCalibrate(0, 0.5, 0);
        EXPECT_TRUE(boxes->Has(k.message)) << ::testing::PrintToString(boxes->texts);
        EXPECT_FALSE(boxes->Has("успешно"));
        EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 0);
        EXPECT_TRUE(Sent(222).empty());
        // The device is restored all the same.
        ASSERT_GT(Sent(79).size(), before);
        EXPECT_EQ(Sent(79).back()->Value(0), 0);
        EXPECT_FALSE(c->Measuring());
        EXPECT_FALSE(source.IsRunning());
    }
}

TEST_F(PowerRig, ALateAnswerIsNeverTakenForTheNextQuery)
{
    Connect();
    // The first "*OPC?" is answered only with the next query's answer: the run times out on it.
    meter->MutableConfig().fault = "late";
    meter->MutableConfig().faultCommand = "*OPC?";
    meter->MutableConfig().faultCount = 1;
    source.ClickCalibrate(0, 0.5, 0);
    EXPECT_TRUE(boxes->Has("Измеритель мощности не отвечает"));
    boxes->texts.clear();
    // The next run: the late "1" arrives before the no-error answer and is dropped, so the preparation
    // reads the right answer and the readings stay in step.
    source.ClickCalibrate(0, 0.5, 0);
    EXPECT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 16);
}

TEST_F(PowerRig, ALostAnswerFailsOnlyItsOwnRun)
{
    Connect();
    // The meter stays silent once on "*OPC?": that run ends on its time limit, and the query it gave up is
    // owed nothing, so the next runs (without connecting again) read every answer in step.
    meter->MutableConfig().fault = "silence";
    meter->MutableConfig().faultCommand = "*OPC?";
    meter->MutableConfig().faultCount = 1;
    source.ClickCalibrate(0, 0.5, 0);
    EXPECT_TRUE(boxes->Has("Измеритель мощности не отвечает"));
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE(run);
        boxes->texts.clear();
        source.ClickCalibrate(0, 0.5, 0);
        EXPECT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
        EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 16);
    }
}

TEST_F(PowerRig, StopsRefusalsAndASilentDevice)
{
    // Without a meter, without a frequency sweep, with a cancelled prompt: no run.
    source.ClickCalibrate(0);
    EXPECT_TRUE(boxes->Has("Не подключен измеритель мощности!"));
    Connect();
    boxes->answer = platform::IDCANCEL;
    source.ClickCalibrate(0);
    boxes->answer = 0;
    EXPECT_EQ(Count(":SYSTem:ERRor?"), 0);
    // The user stops at the third reading: every wait ends, the levelling message, nothing applied.
    int fetches = 0;
    levels = [](int, double) { return -7.0; };
    onCommand = [&](const std::string& cmd) {
        if (cmd == ":FETCh?" && ++fetches == 3) source.ClickCalibrate(0);  // "Прервать"
        // A second run asked for inside the first one's waits is ignored.
        if (cmd == ":FETCh?" && fetches == 2) c->OnPowerCalibration(1, 0.5, 0);
    };
    source.ClickCalibrate(0, 0.5, 0);
    EXPECT_EQ(fetches, 3) << ::testing::PrintToString(boxes->texts);
    EXPECT_TRUE(boxes->Has("Невозможно обеспечить"));
    EXPECT_EQ(Count(":SYSTem:ERRor?"), 1);
    EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 0);
    EXPECT_EQ(Sent(79).back()->Value(0), 0);
    // A device that does not echo: the run ends after the time limit with a message and restores.
    levels = nullptr;
    onCommand = nullptr;
    boxes->texts.clear();
    deviceAnswers = false;
    source.ClickCalibrate(0, 0.5, 0);
    EXPECT_TRUE(boxes->Has("Прибор не ответил на команду"));
    EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 0);
    EXPECT_FALSE(c->Measuring());
    deviceAnswers = true;
    // The scheme's stop ends the run at its next wait, without boxes (the device goes silent so that the
    // wait pumps the host's messages, where the stop comes in).
    boxes->texts.clear();
    bool readyDuringRun = true;
    onCommand = [&](const std::string& cmd) {
        if (cmd != "*OPC?" || !deviceAnswers) return;
        deviceAnswers = false;
        QTimer::singleShot(0, [&] { readyDuringRun = c->GetReadyFinalize(); });
    };
    source.ClickCalibrate(0, 0.5, 0);
    EXPECT_FALSE(readyDuringRun);
    EXPECT_EQ(boxes->texts.size(), 1u) << ::testing::PrintToString(boxes->texts);  // the prompt only
    EXPECT_FALSE(c->Measuring());
    EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 0);
}

// A stop that never reaches the device (its command queue stays full) has no echo to wait for: the power run
// goes on at once to its next command, instead of showing itself running for ten echo limits.
TEST_F(PowerRig, AStopThatCannotBeQueuedIsNotWaitedFor)
{
    Connect();
    sweepOnRun = false;
    ASSERT_EQ(c->Run(RUN_PORT1), 0);
    ASSERT_TRUE(c->Running());
    c->SetSendTimeout(20);
    c->SetPowerTimeout(60000);  // the stop's echo wait would be ten minutes
    COutLinkPoint* out = c->GetOutLinkPoint("command");
    IDispatcher* rigWire = out->GetDispatcher();
    simwire::CWire full(out, 10);
    CInLinkPoint reader("command", CClassSet(CDevCommand::Class()), nullptr);
    reader.SetEventHandler([](ISubscriber*, CBasePacket*, bool& handled) { handled = true; });
    out->SetDispatcher(&full);
    ASSERT_EQ(reader.AddSubscription(&full), 0);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(out->Send(new CDevCommand(0, 0, 0, 0, 0, 0)), 0);
    // The bound of this test: the run is stopped from its dialog if it still waits after three seconds.
    bool stuck = false;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        stuck = true;
        source.ClickCalibrate(0);  // "Прервать"
    });
    watchdog.start(3000);
    source.ClickCalibrate(0, 0.5, 0);
    watchdog.stop();
    out->SetDispatcher(rigWire);
    reader.RemoveSubscriptions();
    EXPECT_FALSE(stuck) << "the run waited for the echo of a stop that never went out";
    EXPECT_FALSE(c->Measuring());
    EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 0);
}

TEST_F(PowerRig, WithoutAKnownFrequencySweepNoRunStarts)
{
    Connect();
    CDevParameter* powerSweep = Param(79, {1, 0, 0, 1, -10, 11, 1, 0, 0, 0, 0, 0, 1, -10, 11, 1});
    powerSweep->Head()->FlagA = 8;  // a power sweep: no frequencies to calibrate
    Echo(powerSweep);
    source.ClickCalibrate(0);
    receivers.ClickCalibrate(0, 0, true);
    EXPECT_TRUE(boxes->Has("Калибровка возможна только в режиме сканирования по частоте!"));
    EXPECT_EQ(Count(":SYSTem:ERRor?"), 0);
    EXPECT_TRUE(Sent(P_MODE).empty());
}

TEST_F(PowerRig, ReceiverRunWithTheMeterMakesReadingsAbsolute)
{
    Connect();
    // B2 is fed from port 1: step 1 sweeps port 1 (parameter 70 = 1), step 2 reads the meter there.
    feedingPort = 0;
    receivers.ClickCalibrate(3, 0, true);
    EXPECT_TRUE(boxes->Has("Шаг 1: Соедините порт 1 с приемником B2 и нажмите \"OK\" для продолжения"));
    EXPECT_TRUE(boxes->Has("Шаг 2: Подключите измеритель мощности к порту 1"));
    EXPECT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    EXPECT_EQ(Sent(70).back()->Value(0), 1);
    CCustomCalibration* cal = c->GetCalibration("RCVB2");
    EXPECT_EQ(cal->GetCorrectionMask(), 512);
    EXPECT_EQ(cal->GetParameter("calkit"), meter->Config().identification);
    EXPECT_TRUE(receivers.Switch[3]);
    // Corrected readings are the level the meter saw: the port's output with its flatness error, not the
    // nominal -10 dBm.
    const std::vector<double> levels = CorrectedLevels("RCVB2", 3, 0);
    ASSERT_EQ(levels.size(), 11u);
    for (unsigned i = 0; i < 11; ++i) EXPECT_NEAR(levels[i], Level(0, 1e9 + 1e8 * i), 0.01) << i;
    EXPECT_EQ(Count(":FETCh?"), 11);
    // Step 2 changed the device's frequency and RF output: both restored.
    EXPECT_EQ(Sent(P_FREQUENCY).back()->ValuesCount(), 3);
    EXPECT_EQ(Sent(79).back()->Value(0), 0);
    EXPECT_FALSE(c->Measuring());
    EXPECT_EQ(c->GetCalibrationParams()->Calibration, nullptr);
}

TEST_F(PowerRig, ReceiverRunWithoutTheMeterTakesTheNominalLevelWhateverStepTheWizardLeft)
{
    // A wizard measurement index left behind must not send the data path elsewhere.
    CCorrectixTestAccess(*c).SetCurrentMeasurement(3);
    // B1 is fed from port 2; port 2 has no source power correction: the advice is shown, Yes goes on.
    feedingPort = 1;
    receivers.ClickCalibrate(1, 2.0, false);
    EXPECT_TRUE(boxes->Has("рекомендуется выполнить коррекцию выходной мощности порта 2"));
    EXPECT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    EXPECT_EQ(Sent(70).back()->Value(0), 2);
    auto* cal = dynamic_cast<CReceiverCalibration*>(c->GetCalibration("RCVB1"));
    EXPECT_EQ(cal->GetCorrectionMask(), 128);
    EXPECT_EQ(cal->GetPowerOffset(), 2.0);
    // Nominal level P - V2 + O2 + offset = -8 dBm at every point; no meter command, no frequency or RF sent.
    for (double l : CorrectedLevels("RCVB1", 1, 1)) EXPECT_NEAR(l, -8.0, 1e-6);
    EXPECT_EQ(outPm->Count(), 0u);
    EXPECT_TRUE(Sent(P_FREQUENCY).empty());
    EXPECT_TRUE(Sent(79).empty());
    // Closing the dialog with OK stores the switches of all four receivers.
    receivers.Switch[1] = false;
    receivers.WhileShown = [&] { receivers.Switch[1] = false; };
    c->OnReceiversCalibrationClick(nullptr);
    EXPECT_FALSE(cal->IsEnabled());
    EXPECT_FALSE(receivers.Present[0]);
    EXPECT_TRUE(receivers.Present[1]);
}

TEST_F(PowerRig, ReceiverRunEndsOnASilentDeviceOrAStopAndAppliesNothing)
{
    Connect();
    // No sweep ever comes: the time limit ends step 1 with a message, no step 2.
    sweepOnRun = false;
    receivers.ClickCalibrate(0, 0, true);
    EXPECT_TRUE(boxes->Has("Прибор не передал данные измерения"));
    EXPECT_FALSE(boxes->Has("Шаг 2"));
    EXPECT_EQ(c->GetCalibration("RCVA1")->GetCorrectionMask(), 0);
    EXPECT_FALSE(c->Measuring());
    // The user stops step 1; the step-2 prompt still comes and is cancelled: nothing applied, no restore.
    boxes->texts.clear();
    const std::size_t rfBefore = Sent(79).size();
    QTimer::singleShot(5, [&] {
        boxes->answer = platform::IDCANCEL;
        receivers.ClickCalibrate(0);  // "Прервать"
    });
    boxes->answer = 0;
    receivers.ClickCalibrate(0, 0, true);
    boxes->answer = 0;
    EXPECT_TRUE(boxes->Has("Шаг 2"));
    EXPECT_FALSE(boxes->Has("успешно"));
    EXPECT_EQ(c->GetCalibration("RCVA1")->GetCorrectionMask(), 0);
    EXPECT_EQ(Sent(79).size(), rfBefore);
    EXPECT_FALSE(receivers.IsRunning());
    EXPECT_EQ(c->GetCalibrationParams()->Calibration, nullptr);
}

// A power or receiver run takes the device over and gives it back as it found it: a continuous run comes back
// continuous, one sweep comes back as one sweep (a repeat of one pass), a device that stood stays standing.
TEST_F(PowerRig, ThePowerRunsGiveTheRunBackOfTheKindTheyFound)
{
    Connect();
    const struct {
        const char* name;
        std::function<void()> click;
        const char* success;
    } doors[] = {
        {"source power", [&] { source.ClickCalibrate(0, 0.5, 0); }, "Калибровка успешно завершена!"},
        {"receiver with the meter", [&] { receivers.ClickCalibrate(0, 0, true); },
         "Калибровка приёмника: Калибровка успешно завершена!"},
        {"receiver without the meter", [&] { receivers.ClickCalibrate(0, 0, false); },
         "Калибровка приёмника: Калибровка успешно завершена!"},
    };
    const std::uint16_t onePass = 1u << RUN_COUNT_SHIFT;
    const struct {
        std::uint16_t run;  // what the device runs when the door opens (0: it stands)
        bool single;
    } kinds[] = {{RUN_PORT1, false}, {RUN_FORWARD, true}, {std::uint16_t(RUN_PORT1 | onePass), true}, {0, false}};
    auto runs = [&] {
        std::vector<std::uint32_t> words;
        for (CDevCommand* p : outCmd->PacketsOf<CDevCommand>())
            if (p->Command() == MI_RUN) words.push_back(p->Head()->RunWord);
        return words;
    };
    for (const auto& door : doors) {
        for (const auto& kind : kinds) {
            SCOPED_TRACE(testing::Message() << door.name << ", run " << kind.run);
            if (kind.run) {
                sweepOnRun = false;  // the run before the door brings no data of its own
                ASSERT_EQ(c->Run(kind.run), 0);
                sweepOnRun = true;
                ASSERT_EQ(c->DeviceRunWord(), kind.run);
            } else {
                c->CancelRun();
                ASSERT_FALSE(c->Running());
            }
            const std::size_t before = runs().size();
            boxes->texts.clear();
            door.click();
            ASSERT_TRUE(boxes->Has(door.success)) << ::testing::PrintToString(boxes->texts);
            const std::vector<std::uint32_t> after = runs();
            ASSERT_GE(after.size(), before);
            if (!kind.run) {
                // Only the receiver's own sweep of step 1, nothing resumed.
                for (std::size_t k = before; k < after.size(); ++k) EXPECT_EQ(after[k] >> RUN_COUNT_SHIFT, 0u);
                EXPECT_EQ(after.size() - before, std::string(door.name).rfind("receiver", 0) == 0 ? 1u : 0u);
                continue;
            }
            ASSERT_GT(after.size(), before) << "the run was not resumed";
            const std::uint32_t resumed = after.back();
            EXPECT_TRUE(resumed & RUN_REPEAT);  // the only word that sweeps every port of the mask
            EXPECT_EQ(resumed >> RUN_COUNT_SHIFT, kind.single ? 1u : 0u) << std::hex << resumed;
            // The ports are the mask's (both ports of the bench), not the port the device happened to sweep.
            ASSERT_EQ(c->ActiveMask() & (PORT_MASK_PORT1 | PORT_MASK_PORT2), PORT_MASK_PORT1 | PORT_MASK_PORT2);
            EXPECT_EQ(resumed & (RUN_FORWARD | RUN_REVERSE | RUN_THIRD), std::uint32_t(RUN_FORWARD | RUN_REVERSE));
        }
    }
}

TEST_F(PowerRig, DialogSwitchesAndTheResetHookReachTheDevice)
{
    Connect();
    source.ClickCalibrate(0, 0.5, 0);
    ASSERT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 16);
    // Port 1's tables sent so far (the device drops a port's table when it gets one with no points).
    auto port1 = [&] {
        std::vector<double> points;
        for (CDevParameter* p : Sent(222))
            if (p->Value(0) == 0) points.push_back(p->Value(1));
        return points;
    };
    // Cancel: the meter is disconnected, no switch changes, nothing sent.
    const std::size_t tables = port1().size();
    const std::size_t all = Sent(222).size();
    source.ExecuteResult = platform::IDCANCEL;
    source.WhileShown = [&] { source.Checked[0] = false; };
    c->OnSourcePowerCalibrationClick(nullptr);
    EXPECT_FALSE(c->PowerMeterConnected());
    EXPECT_TRUE(c->GetCalibration("SRC1")->IsEnabled());
    EXPECT_EQ(Sent(222).size(), all);
    EXPECT_TRUE(source.CheckEnabled[0]);
    EXPECT_FALSE(source.CheckEnabled[1]);
    // OK without a change re-sends the enabled table; OK with port 1 switched off sends an empty one.
    source.ExecuteResult = platform::IDOK;
    source.WhileShown = nullptr;
    c->OnSourcePowerCalibrationClick(nullptr);
    ASSERT_EQ(port1().size(), tables + 1);
    EXPECT_EQ(port1().back(), 11);
    source.WhileShown = [&] { source.Checked[0] = false; };
    c->OnSourcePowerCalibrationClick(nullptr);
    EXPECT_FALSE(c->GetCalibration("SRC1")->IsEnabled());
    ASSERT_EQ(port1().size(), tables + 2);
    EXPECT_EQ(port1().back(), 0);
    // Resetting the calibrations tells the device to drop the port's table.
    c->GetCalibration("SRC1")->SetEnabled(true);
    c->OnClickResetCalibration(nullptr);
    EXPECT_EQ(c->GetCalibration("SRC1")->GetCorrectionMask(), 0);
    ASSERT_EQ(port1().size(), tables + 3);
    EXPECT_EQ(port1().back(), 0);
    // Without power-list support the dialog is not shown.
    Echo(Param(76, {0}, -32766));
    source.ClearLog();
    c->OnSourcePowerCalibrationClick(nullptr);
    EXPECT_TRUE(boxes->Has("Данный прибор не поддерживает функцию коррекции выходной мощности!"));
    EXPECT_TRUE(source.Log().empty());
}

namespace {

// The calibration plug-in with its generator link wired to probes; the mixer calibration reached directly.
struct GenRig : Rig {
    void SetUp() override
    {
        Rig::SetUp();
        const CClassSet dbl(CDoublePacket::Class()), cmd(CDevCommand::Class());
        in("gen", genIn, cmd);
        out("gen", outGen, cmd);
        out("gen_connect", genConnect, dbl);
        c->SetMixerSettleTime(0);
        mixer = dynamic_cast<CMixerCalibration*>(c->GetCalibration("MIXER"));
        ASSERT_TRUE(mixer);
    }
    // Each packet as "C<command>[:<run word>]" or "P<id>=<values>", from index `from` on.
    static std::vector<std::string> Texts(CProbe& p, std::size_t from = 0)
    {
        std::vector<std::string> texts;
        const auto packets = p.Packets();
        for (std::size_t i = from; i < packets.size(); ++i) {
            char number[32];
            if (auto* d = dynamic_cast<CDoublePacket*>(packets[i])) {
                std::snprintf(number, sizeof number, "%g", d->Value());
                texts.push_back(number);
            } else if (auto* prm = dynamic_cast<CDevParameter*>(packets[i])) {
                std::string t = "P" + std::to_string(prm->ParameterID()) + "=";
                for (int k = 0; k < prm->ValuesCount(); ++k) {
                    std::snprintf(number, sizeof number, "%.10g", prm->Value(k));
                    t += (k ? "," : "") + std::string(number);
                }
                texts.push_back(t);
            } else if (auto* cmd = dynamic_cast<CDevCommand*>(packets[i])) {
                std::string t = "C" + std::to_string(cmd->Command());
                if (cmd->Head()->RunWord) {
                    std::snprintf(number, sizeof number, ":%X", unsigned(cmd->Head()->RunWord));
                    t += number;
                }
                texts.push_back(t);
            }
        }
        return texts;
    }
    void Answer79(double value0, double power = -3)
    {
        auto* prm = new CDevParameter(79, 5, 4, 2, MI_SET);
        const double v[5] = {value0, 0, 0, 0, power};
        for (int i = 0; i < 5; ++i) prm->SetValue(i, v[i]);
        genIn->Send(prm);
    }
    void Connect()
    {
        c->SendParametersToDevice(mixer);
        genError->Send(new CStringPacket(""));
        ASSERT_TRUE(c->GenConnected());
    }
    void PumpFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 2000 && !done(); ++i) {
            platform::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::unique_ptr<CProbe> genIn, outGen, genConnect;
    CMixerCalibration* mixer = nullptr;
};

SHeterodyne LO(double start, double stop, double power = -3)
{
    SHeterodyne h;
    h.LOstart = start;
    h.LOstop = stop;
    h.LOoffset = 5e8;
    h.LOratio = 1;
    h.C1 = 1;
    h.C2 = -1;
    h.power = power;
    return h;
}

}  // namespace

TEST_F(GenRig, MixerModeRowsFollowTheLOSettings)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct SCase {
        const char* name;
        SHeterodyne lo;
        std::vector<std::string> gen;  // after the connection request and its confirmation
        std::vector<std::string> analyser;
    };
    SHeterodyne noWait = LO(1e9, 2e9), nanMultipliers = LO(2e9, 2e9), manual = LO(2e9, 2e9), extRef = LO(2e9, nan);
    noWait.no_wait_sync_gen = true;
    nanMultipliers.C1 = nanMultipliers.C2 = nan;
    manual.unknown_gen = true;
    extRef.ext_ref_gen = true;
    const SCase cases[] = {
        {"fixed LO",
         LO(2e9, 2e9),
         {"C1", "P8=0,0,10,0,0", "P7=0,0,0,0,2", "P0=2000000000", "P79=0,0,0,0,-3", "P17=0,10000000"},
         {"C1", "P216=0,2000000000,2000000000,500000000,1,1,1,-1,0", "P8=0,0,0,0,0", "P7=0,0,0,0,2", "P17=0,10000000"}},
        {"swept LO",
         LO(1e9, 2e9),
         {"C1", "P8=3,0,10,0,0", "P7=2,0,0,0,2", "P79=0,0,0,0,-3", "P17=0,10000000"},
         {"C1", "P216=0,1000000000,2000000000,500000000,1,1,1,-1,0", "P8=2,0,0,0,0", "P7=3,0,0,0,2", "P17=0,10000000"}},
        {"swept LO, no wait for its sync",
         noWait,
         {"C1", "P8=3,0,10,0,0", "P7=2,0,0,0,2", "P79=0,0,0,0,-3", "P17=0,10000000"},
         {"C1", "P216=0,1000000000,2000000000,500000000,1,1,1,-1,0", "P8=2,0,0,0,0", "P7=0,0,0,0,2", "P17=0,10000000"}},
        {"NaN multipliers",
         nanMultipliers,
         {"C1", "P8=0,0,10,0,0", "P7=0,0,0,0,2", "P0=2000000000", "P79=0,0,0,0,-3", "P17=0,10000000"},
         {"C1", "P216=0,2000000000,2000000000,500000000,1,1,1,-1,0", "P8=0,0,0,0,0", "P7=0,0,0,0,2", "P17=0,10000000"}},
        // A NaN stop counts as not swept; the generator's reference follows its own setting.
        {"NaN stop, external reference",
         extRef,
         {"C1", "P8=0,0,10,0,0", "P7=0,0,0,0,2", "P0=2000000000", "P79=0,0,0,0,-3", "P17=1,10000000"},
         {"C1", "P216=0,2000000000,nan,500000000,1,1,1,-1,0", "P8=0,0,0,0,0", "P7=0,0,0,0,2", "P17=0,10000000"}},
        // A generator set up by hand: no connection, only the analyser's part.
        {"manual LO", manual, {}, {"C1", "P216=0,2000000000,2000000000,500000000,1,1,1,-1,0", "P8=0,0,0,0,0",
                                   "P7=0,0,0,0,2", "P17=0,10000000"}},
    };
    for (const SCase& k : cases) {
        SCOPED_TRACE(k.name);
        c->SetGenConnection(false);  // a clean start: nothing connected, nothing waited for
        Answer79(0);
        const std::size_t gen0 = outGen->Count(), cmd0 = outCmd->Count(), con0 = genConnect->Count();
        mixer->SetHeterodyne(k.lo);
        c->SendParametersToDevice(mixer);
        if (!k.gen.empty()) {
            // The generator is asked for first; nothing is set up before it confirms.
            EXPECT_EQ(Texts(*genConnect, con0), std::vector<std::string>{"1"});
            EXPECT_EQ(outGen->Count(), gen0);
            EXPECT_EQ(Texts(*outCmd, cmd0), std::vector<std::string>{"C1"});
            genError->Send(new CStringPacket(""));
            EXPECT_TRUE(c->GenConnected());
            // A second confirmation while connected sends nothing again.
            genError->Send(new CStringPacket(""));
        }
        EXPECT_EQ(Texts(*outGen, gen0), k.gen);
        EXPECT_EQ(Texts(*outCmd, cmd0), k.analyser);
    }
}

TEST_F(GenRig, ReleaseWaitsForTheGeneratorAndNeverTakesALaterOne)
{
    mixer->SetHeterodyne(LO(2e9, 2e9));
    // A release with nothing connected reaches no generator: nothing is waited for, no request withdrawn...
    c->SetGenConnection(false);
    EXPECT_EQ(Texts(*outCmd), std::vector<std::string>{"P7=0,0,0,0,2"});
    EXPECT_FALSE(c->GenReleasing());
    EXPECT_EQ(genConnect->Count(), 0u);
    // ...so the mixer mode's power echo of a generator connected later does not release it.
    Connect();
    Answer79(0);
    EXPECT_TRUE(c->GenConnected());
    EXPECT_EQ(Texts(*genConnect), std::vector<std::string>{"1"});

    // A connected generator: the analyser leaves the mixer mode at once, the generator is released when it
    // answers its power parameter with value 0 = 0, and only then.
    std::size_t gen0 = outGen->Count(), cmd0 = outCmd->Count();
    c->SetGenConnection(false);
    EXPECT_FALSE(c->GenConnected());
    EXPECT_TRUE(c->GenReleasing());
    EXPECT_EQ(Texts(*outCmd, cmd0), std::vector<std::string>{"P7=0,0,0,0,2"});
    EXPECT_EQ(Texts(*outGen, gen0), (std::vector<std::string>{"P79=0,0,0,0,-3", "C1:FFFFFFFF"}));
    Answer79(5);                        // another value 0
    auto* other = new CDevParameter(8, 1, 4, 0, MI_SET);  // another parameter
    genIn->Send(other);
    genIn->Send(new CDevCommand(MI_RESET));
    EXPECT_EQ(genConnect->Count(), 1u);
    Answer79(0);
    EXPECT_EQ(Texts(*genConnect), (std::vector<std::string>{"1", "0"}));
    EXPECT_FALSE(c->GenReleasing());
    Answer79(0);
    EXPECT_EQ(genConnect->Count(), 2u);

    // A connection request clears a release still waiting: the new generator's echo keeps it.
    Connect();
    c->SetGenConnection(false);
    EXPECT_TRUE(c->GenReleasing());
    c->SendParametersToDevice(mixer);
    EXPECT_FALSE(c->GenReleasing());
    genError->Send(new CStringPacket(""));
    Answer79(0);
    EXPECT_TRUE(c->GenConnected());
    EXPECT_EQ(Texts(*genConnect), (std::vector<std::string>{"1", "0", "1", "1"}));

    // The reset hook of the mixer calibration runs the release.
    gen0 = outGen->Count();
    mixer->OnReset(mixer);
    EXPECT_FALSE(c->GenConnected());
    EXPECT_EQ(Texts(*outGen, gen0), (std::vector<std::string>{"P79=0,0,0,0,-3", "C1:FFFFFFFF"}));
}

TEST_F(GenRig, RefusalsWrongPacketsAndSilenceLeaveTheGeneratorFree)
{
    mixer->SetHeterodyne(LO(2e9, 2e9));
    c->SetGenTimeout(10);
    // A refusal: not connected, nothing set up; the next upload asks again.
    c->SendParametersToDevice(mixer);
    genError->Send(new CStringPacket("генератор не найден"));
    EXPECT_FALSE(c->GenConnected());
    EXPECT_EQ(outGen->Count(), 0u);
    c->SendParametersToDevice(mixer);
    EXPECT_EQ(Texts(*genConnect), (std::vector<std::string>{"1", "1"}));

    // A request nobody answers in time: a late confirmation is not taken.
    PumpFor([&] { return !c->GenConnecting(); });
    EXPECT_FALSE(c->GenConnecting());
    genError->Send(new CStringPacket(""));
    EXPECT_FALSE(c->GenConnected());
    EXPECT_EQ(outGen->Count(), 0u);

    // A request withdrawn by a release before its answer: withdrawn on the link, a late answer not taken.
    c->SendParametersToDevice(mixer);
    c->SetGenConnection(false);
    EXPECT_FALSE(c->GenReleasing());
    EXPECT_EQ(Texts(*genConnect), (std::vector<std::string>{"1", "1", "1", "0"}));
    genError->Send(new CStringPacket(""));
    EXPECT_FALSE(c->GenConnected());

    // A release the generator never answers frees it after the time limit.
    Connect();
    c->SetGenConnection(false);
    ASSERT_TRUE(c->GenReleasing());
    PumpFor([&] { return !c->GenReleasing(); });
    EXPECT_FALSE(c->GenReleasing());
    EXPECT_EQ(Texts(*genConnect).back(), "0");

    // Packets of the wrong class or none at all are reported and change nothing.
    struct SNoQueue : ISubscriber {
        CBasePacket* GetPacketRef() override { return nullptr; }
        bool GetPacketReady() override { return false; }
        CBasePacket* GetPacketCopyAndRelease() override { return nullptr; }
        int ReleasePacket() override { return 0; }
        void NotifySubscriber() override {}
        CInLinkPoint* GetInLinkPoint() override { return nullptr; }
    } queue;
    const unsigned long reports = AssertReportCount();
    bool flag = false;
    CDoublePacket number(1);
    c->OnGenError(&queue, &number, flag);
    c->OnGenError(&queue, nullptr, flag);
    c->OnGenCommand(&queue, &number, flag);
    c->OnGenCommand(nullptr, nullptr, flag);
    EXPECT_GE(AssertReportCount(), reports + 4);
    EXPECT_FALSE(c->GenConnected());
}

TEST_F(GenRig, AStopEndsTheMixerSettlingWait)
{
    mixer->SetHeterodyne(LO(2e9, 2e9));
    c->SetMixerSettleTime(60000);
    bool readyDuringWait = true;
    QTimer::singleShot(5, [&] { readyDuringWait = c->GetReadyFinalize(); });
    c->SendParametersToDevice(mixer);
    EXPECT_FALSE(readyDuringWait);
    EXPECT_EQ(genConnect->Count(), 0u);  // a stopping scheme connects nothing
    EXPECT_TRUE(c->WizardView().allowForward);
}

// A converter calibration file of three points from startMHz to stopMHz, its LO offsetMHz above, set up by hand
// (no generator to connect), with the port 2 power offset given; its path.
std::string WriteMixerFile(const CMixerCalibration& mixer, const std::string& name, double startMHz, double stopMHz,
                           double offsetMHz, double power2)
{
    auto num = [](double v) {
        char b[32];
        std::snprintf(b, sizeof b, "%.10g", v);
        return std::string(b);
    };
    std::string xml = "<calibData><calibration type=\"MIXER\"><param power=\"0\" power2offset=\"" + num(power2) +
                      "\"/><column type=\"frequency\" mode=\"FreqSweep\" size=\"3\">" + num(startMHz) + " " +
                      num((startMHz + stopMHz) / 2) + " " + num(stopMHz) + "</column>";
    for (const CErrorFactor* f : mixer.GetErrorFactors())
        for (const char* part : {"re", "im"}) {
            if (!f->complex && std::string(part) == "im") continue;
            xml += "<column type=\"" + f->name + "\"";
            if (unsigned(f->port) != NO_PORT) xml += " port=\"" + std::to_string(f->port + 1) + "\"";
            xml += std::string(" part=\"") + part + "\" size=\"3\">" +
                   (std::string(part) == "re" ? "1 1 1" : "0 0 0") + "</column>";
        }
    xml += "<heterodyne LOratio=\"1\" LOoffset=\"" + num(offsetMHz) +
           "\" power=\"-3\" nFreqVX7=\"1\" nFreqSQ5=\"-1\" unknown_gen=\"1\"/></calibration></calibData>";
    const std::string file = ::testing::TempDir() + "/" + name + "." + std::to_string(::getpid()) + ".vx7c";
    std::ofstream(file) << xml;
    return file;
}

// A converter calibration's upload waits for the device to settle while the host's messages run. A second file
// chosen from the menu, or the correction switched, within that wait is served after the first load has
// ended: the device is left with the sweep, LO and power offset of the calibration in force, and the switch holds.
TEST_F(GenRig, WorkArrivingWhileAConverterUploadSettlesWaitsForIt)
{
    mixer->GetOptionList()->GetOption("SPA")->Value = true;
    Echo(new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));  // the device has answered: the menus are usable
    PumpFor([&] { return c->MenuItem("Загрузить")->GetEnabled(); });
    const std::string a = WriteMixerFile(*mixer, "mixer_a", 1000, 2000, 500, 3);
    const std::string b = WriteMixerFile(*mixer, "mixer_b", 3000, 4000, 700, -4);
    boxes->answer = platform::IDYES;  // the sweep follows each calibration
    c->SetMixerSettleTime(100);
    // The last value of each kind the analyser got.
    auto last = [&](int id) {
        for (const std::string& t : Texts(*outCmd) | std::views::reverse)
            if (t.rfind("P" + std::to_string(id) + "=", 0) == 0) return t;
        return std::string();
    };
    {
        SCOPED_TRACE("a second file from the menu");
        c->ChooseCalibrationFile = [&](bool) { return b; };
        QTimer::singleShot(0, [&] { c->MenuItem("Загрузить")->Click(); });
        ASSERT_EQ(c->LoadCalibrationFromFile(a, false), 0);
        PumpFor([&] { return last(P_PORT2_POWER_OFFSET) == "P" + std::to_string(P_PORT2_POWER_OFFSET) + "=-4"; });
        c->ChooseCalibrationFile = nullptr;
        EXPECT_NEAR(mixer->GetLOStart(), 3700e6, 1) << "the file in force is the second one";
        EXPECT_EQ(last(P_PORT2_POWER_OFFSET), "P" + std::to_string(P_PORT2_POWER_OFFSET) + "=-4");
        EXPECT_EQ(last(P_CONVERSION).rfind("P216=0,3700000000,4700000000,", 0), 0u) << last(P_CONVERSION);
        const std::string f = last(P_FREQUENCY);
        EXPECT_EQ(f.rfind("P" + std::to_string(P_FREQUENCY) + "=3000000000,", 0), 0u) << f;
    }
    {
        SCOPED_TRACE("the correction switched off");
        QTimer::singleShot(0, [&] { c->MenuItem("Отключить")->Click(); });
        ASSERT_EQ(c->LoadCalibrationFromFile(a, false), 0);
        PumpFor([&] { return !c->GetCorrectionEnabled(); });
        EXPECT_FALSE(c->GetCorrectionEnabled()) << "the switch made during the upload was undone by it";
    }
    {
        SCOPED_TRACE("a script's load: refused, and says so");
        HRESULT scripted = S_OK;
        QTimer::singleShot(0, [&] { scripted = c->GetAutomationInterface()->LoadCalibrationFromFile(b); });
        ASSERT_EQ(c->LoadCalibrationFromFile(a, false), 0);
        EXPECT_NE(scripted, S_OK);
        EXPECT_NEAR(mixer->GetLOStart(), 1500e6, 1);
    }
    std::remove(a.c_str());
    std::remove(b.c_str());
}

// A factory correction unticked in the information dialog while a converter calibration's upload settles is served
// after the upload; the factory calibration sent again meanwhile replaces the one the tick named: the tick is then
// let go (the dialog shows the new ones), instead of being served on the calibration already deleted.
TEST_F(GenRig, ATickOnAFactoryCalibrationReplacedWhileItWaitsIsLetGo)
{
    mixer->GetOptionList()->GetOption("SPA")->Value = true;
    const std::string factory = "<calibData>" + IdentityER(1) + IdentityER(2) + "</calibData>";
    defcal->Send(new CStringPacket(factory));
    ASSERT_EQ(c->DefCalibrations().size(), 2u);
    const std::string a = WriteMixerFile(*mixer, "mixer_tick", 1000, 2000, 500, 3);
    c->SetMixerSettleTime(100);
    bool ticked = false;
    QTimer::singleShot(10, [&] {
        c->OnCalibrationEnabled(c->DefCalibrations()[0], false);
        defcal->Send(new CStringPacket(factory));
        ticked = true;
    });
    ASSERT_EQ(c->LoadCalibrationFromFile(a, true), 0);
    ASSERT_TRUE(ticked);
    // The work put off is served by the messages the upload's end posted.
    for (int i = 0; i < 3; ++i) platform::ProcessMessages();
    ASSERT_EQ(c->DefCalibrations().size(), 2u);
    EXPECT_TRUE(c->DefCalibrations()[0]->IsEnabled());
    std::remove(a.c_str());
}

// A network file gives the network over its own frequencies only: a sweep reaching beyond them was embedded
// (or de-embedded) with the file's end values and nothing marked it; the network's indicator is marked as a
// calibration's beyond its band is. The pieces are at 100 ... 104 MHz.
TEST_F(Rig, ANetworkFileThatEndsInsideTheSweepIsMarked)
{
    Echo(Param(P_FREQUENCY, {100e6, 5, 1e6, 104e6}));
    TVX7Calibrator_COMImpl* o = c->GetAutomationInterface();
    ASSERT_TRUE(o);
    auto net = [&] {
        auto* info = Last<CStructure>(*outInfo);
        return info ? dynamic_cast<CStringPacket*>(dynamic_cast<CStructure*>(info->GetElement(0))->GetElement(1))
                          ->GetString()
                    : std::string();
    };
    const struct {
        const char* rows;  // GHz
        bool marked;
    } cases[] = {
        {"0.1 0 0 1 0 1 0 0 0\n0.102 0 0 1 0 1 0 0 0\n", true},
        {"0.05 0 0 1 0 1 0 0 0\n0.2 0 0 1 0 1 0 0 0\n", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.rows);
        const std::string file = ::testing::TempDir() + "/net." + std::to_string(::getpid()) + ".s2p";
        std::ofstream(file) << "# GHz S RI R 50\n" << k.rows;
        ASSERT_EQ(o->CallMethod("LoadNetworkData", {Variant(0), Variant(1), Variant(file)}), S_OK);
        std::remove(file.c_str());
        ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(0), Variant(1), Variant(true)}), S_OK);
        for (int sweep = 0; sweep < 2; ++sweep)
            for (int p = 0; p < 2; ++p) Piece(p, 0, 5, 5, true);
        ASSERT_NE(net().find("indicator=left;10;"), std::string::npos) << net();
        EXPECT_EQ(net().find("(!)") != std::string::npos, k.marked) << net();
    }
}

TEST_F(Rig, AutomationNetworkSwitchMovesAOnePortMask)
{
    mask->Send(new CDoublePacket(1));  // the scheme asks for port 1 only
    ASSERT_EQ(c->ActiveMask(), 1);
    TVX7Calibrator_COMImpl* o = c->GetAutomationInterface();
    ASSERT_TRUE(o);
    const std::string file = ::testing::TempDir() + "/thru." + std::to_string(::getpid()) + ".s2p";
    {
        std::ofstream(file) << "# GHz S RI R 50\n1 0 0 1 0 1 0 0 0\n2 0 0 1 0 1 0 0 0\n";
    }
    ASSERT_EQ(o->CallMethod("LoadNetworkData", {Variant(1), Variant(1), Variant(file)}), S_OK);
    std::remove(file.c_str());
    // A network at port 2 needs both ports' data at once, and only while it is enabled.
    ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(1), Variant(1), Variant(true)}), S_OK);
    EXPECT_EQ(c->ActiveMask(), 3);
    ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(1), Variant(1), Variant(false)}), S_OK);
    EXPECT_EQ(c->ActiveMask(), 1);
}

// A scheme closed before its start deletes the plug-in without Finalize: a script still holding the
// calibrator's automation object gets "no plug-in", not the deleted one.
TEST(CorrectixAutomation, OutlivesAPlugInDeletedWithoutFinalize)
{
    platform::EnsureCoreApplication();
    auto c = std::make_unique<TCorrectix>();
    c->SetName("correctix");
    c->DoRegister(pugi::xml_node());
    AutoPtr<IAutomationObject> a = AutoPtr<IAutomationObject>::Adopt(c->GetAutomationObject());
    ASSERT_TRUE(a);
    c.reset();
    Variant r;
    EXPECT_EQ(a->GetProperty("Correction", VariantArgs{}, r), E_POINTER);
}

// The range notice of a frequency list looks at every frequency of the list, in whatever order the user gave
// them: a list that leaves the calibration between its first and last entries is noticed, and one that stays
// within it is not, however it starts and ends.
TEST_F(Rig, TheRangeNoticeOfAFrequencyListLooksAtEveryFrequency)
{
    const std::string file = WriteIdentitySP1("list_range", "100 101 102 103 104", 5);
    ASSERT_EQ(c->LoadCalibrationFromFile(file, true), 0);
    std::remove(file.c_str());
    const struct {
        std::initializer_list<double> list;  // 0, count, frequencies (Hz)
        bool told;
    } cases[] = {{{0, 3, 104e6, 100e6, 102e6}, false}, {{0, 4, 101e6, 200e6, 99e6, 103e6}, true}};  // told once
    for (const auto& k : cases) {
        SCOPED_TRACE(k.told);
        std::vector<std::string> log;
        const int id = SubscribeLog([&](const std::string& t) {
            if (t.find("помечены (!)") != std::string::npos) log.push_back(t);
        });
        Echo(Param(P_FREQUENCY_LIST2, k.list));
        const int points = int(*(k.list.begin() + 1));
        Piece(0, 0, points, points, true);
        UnsubscribeLog(id);
        EXPECT_EQ(log.size(), k.told ? 1u : 0u) << ::testing::PrintToString(log);
    }
}

// A converter calibration file whose LO settings are damaged (an LO that comes out infinite, far beyond any
// frequency or below 0 Hz, a multiplier or a generator power far beyond what the program stores) is refused as a
// damaged file, and the calibration in force stays: loaded, it passed for a success and gave the analyser an
// infinite or negative LO and the LO generator a power that is no number.
TEST_F(GenRig, AConverterFileWithDamagedLOSettingsIsRefused)
{
    mixer->GetOptionList()->GetOption("SPA")->Value = true;
    Echo(new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    PumpFor([&] { return c->MenuItem("Загрузить")->GetEnabled(); });
    boxes->answer = platform::IDYES;
    const std::string good = WriteMixerFile(*mixer, "mixer_sound", 1000, 2000, 500, 3);
    ASSERT_EQ(c->LoadCalibrationFromFile(good, true), 0);
    ASSERT_NEAR(mixer->GetLOStart(), 1500e6, 1);
    const std::string file = WriteMixerFile(*mixer, "mixer_damaged", 3000, 4000, 700, -4);
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    const struct {
        const char* from;
        const char* to;
    } cases[] = {
        {"LOratio=\"1\"", "LOratio=\"1e300\""},      {"LOoffset=\"700\"", "LOoffset=\"1e300\""},
        {"LOratio=\"1\"", "LOratio=\"-5\""},         {"power=\"-3\"", "power=\"1e300\""},
        {"power=\"-3\"", "power=\"-1e300\""},        {"nFreqVX7=\"1\"", "nFreqVX7=\"1e300\""},
        {"nFreqSQ5=\"-1\"", "nFreqSQ5=\"-1e300\""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.to);
        std::string damaged = text;
        const std::size_t at = damaged.find(k.from);
        ASSERT_NE(at, std::string::npos);
        damaged.replace(at, std::strlen(k.from), k.to);
        std::ofstream(file, std::ios::trunc) << damaged;
        const std::size_t fromCmd = outCmd->Packets().size(), fromGen = outGen->Packets().size();
        boxes->texts.clear();
        EXPECT_NE(c->LoadCalibrationFromFile(file, false), 0);
        for (int i = 0; i < 3; ++i) platform::ProcessMessages();
        EXPECT_TRUE(boxes->Has("Неверный формат файла")) << ::testing::PrintToString(boxes->texts);
        EXPECT_NEAR(mixer->GetLOStart(), 1500e6, 1) << "the calibration in force stays";
        for (const std::string& t : Texts(*outCmd, fromCmd))
            EXPECT_NE(t.rfind("P" + std::to_string(P_CONVERSION) + "=", 0), 0u) << t;
        for (const std::string& t : Texts(*outGen, fromGen))
            EXPECT_EQ(t.find("inf"), std::string::npos) << t;
    }
    std::remove(good.c_str());
    std::remove(file.c_str());
}

// A calibration file whose frequency grid lies below 0 Hz (in whole or in part) is refused as a damaged file and the
// device's sweep stays: loaded, it passed for a success and, the sweep following the calibration, gave the device a
// start frequency below 0 Hz.
TEST_F(GenRig, ACalibrationFileWithAGridBelowZeroIsRefused)
{
    Echo(new CDevCommand(MI_RESET, 0, 0, 0, 0, 0));
    PumpFor([&] { return c->MenuItem("Загрузить")->GetEnabled(); });
    boxes->answer = platform::IDYES;  // the sweep would follow the calibration
    for (const char* grid : {"-300 -200 -100", "-100 0 100"}) {
        SCOPED_TRACE(grid);
        const std::string file = WriteIdentitySP1("grid_below_zero", grid, 3);
        const std::size_t from = outCmd->Packets().size();
        boxes->texts.clear();
        EXPECT_NE(c->LoadCalibrationFromFile(file, false), 0);
        std::remove(file.c_str());
        for (int i = 0; i < 3; ++i) platform::ProcessMessages();
        EXPECT_TRUE(boxes->Has("Неверный формат файла")) << ::testing::PrintToString(boxes->texts);
        for (CBasePacket* p : outCmd->Packets() | std::views::drop(from))
            if (auto* prm = dynamic_cast<CDevParameter*>(p))
                EXPECT_NE(prm->ParameterID(), P_FREQUENCY) << "the device was given the file's sweep";
    }
    const std::string sound = WriteIdentitySP1("grid_from_zero", "0 50 100", 3);
    EXPECT_EQ(c->LoadCalibrationFromFile(sound, true), 0) << "a grid from 0 Hz is one the device takes";
    std::remove(sound.c_str());
}
