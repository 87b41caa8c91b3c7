// The calibration plug-in in real schemes with its peers: the simulated VX7 behind the device plug-in, the
// example plug-in that feeds the calibration plug-in, the simulated electronic calibrator and the operator
// of the calibration example. Guided and automatic (electronic calibrator) two-port calibrations end to end,
// wizard measurements with averaging, calibration files with their faults.
#include <gtest/gtest.h>

#include <Assert.h>
#include <dlfcn.h>
#include <QAbstractEventDispatcher>
#include <QTimer>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>

#include <DevCommand.h>
#include <Environment.h>
#include <InputLimits.h>
#include <Log.h>
#include <MessageBox.h>
#include <PacketQueue.h>
#include <Packets.h>
#include <Processor.h>
#include <RootSchemeManager.h>
#include <SvFolders.h>
#include <XMLDocument.h>

#include <AutomationObject.h>
#include <AutomationServer.h>
#include <ErrorInfo.h>

#include "CalDialogs.h"
#include "CalibrationOperator.h"
#include "Calibration2Port.h"
#include "CalKitList.h"
#include "ConversionZ.h"
#include "CorrectionNetwork.h"
#include "MixerCalibration.h"
#include "NetworkCorrectionList.h"
#include "NetworkModelSettings.h"
#include "SimConnection.h"
#include "SimLevels.h"
#include "VX7Calibrator_COM.h"

namespace {

// The device echoes a setting within milliseconds; this bound only ends a wait that failed, also on a loaded machine.
constexpr int kEchoMs = 20000;

class CBoxes : public platform::IMessageBoxService {
public:
    int Show(const std::string& t, const std::string& c, unsigned f) override
    {
        ShowAsync(t, c, f);
        return answer ? answer : platform::DefaultMessageBoxAnswer(f);
    }
    void ShowAsync(const std::string& t, const std::string& c, unsigned) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        texts.push_back(c + ": " + t);
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& t : texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> texts;
    int answer = 0;

private:
    std::mutex m_lock;
};

class CFakeKitList;

// A folder of this process for files a test writes (copies of the suite may run side by side).
std::string OwnTempDir()
{
    const std::string dir = ::testing::TempDir() + "/correctix_scheme_tests." + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

std::string ReadAll(const std::string& file);

struct Bench : ::testing::Test {
    void SetUp() override
    {
        if (!std::getenv("SARVENA_ROOT")) setenv("SARVENA_ROOT", CORRECTIX_TEST_ROOT, 1);
        std::filesystem::current_path(CORRECTIX_SOURCE_ROOT);  // the schemes' paths are from the repository root
        platform::EnsureCoreApplication();
        boxes = std::make_shared<CBoxes>();
        platform::SetMessageBoxService(boxes);
        SetEnvironment(&env);
        processor = std::make_unique<CProcessor>();
        processor->SetWaitTimeout(20);
        factory = std::make_unique<CBenchFactory>(CORRECTIX_PLUGIN_DIR, &env, processor.get());
        root = std::make_unique<CRootSchemeManager>(factory.get(), &env, processor.get());
        root->SetStopTimeout(5000);
    }
    void TearDown() override
    {
        root.reset();
        processor->ThreadStop(5000);
        factory.reset();
        SetEnvironment(nullptr);
        platform::SetMessageBoxService(nullptr);
    }
    // Opens and starts the scheme (from its default profile when asked); `rightAfterStart` runs at once after
    // the start, before the device has answered; the start is done once the device sweeps `sweepType`.
    void Open(const char* scheme, bool fromProfile = false, const std::function<void()>& rightAfterStart = {},
              std::uint8_t sweepType = SWEEP_FREQUENCY)
    {
        ASSERT_EQ(root->Open(scheme), 0);
        IBasePluginInterface *c = nullptr, *o = nullptr;
        root->GetPlugin(c, "correctix");
        root->GetPlugin(o, "operator");
        cal = dynamic_cast<TCorrectix*>(c);
        op = dynamic_cast<TExOperator*>(o);
        ASSERT_TRUE(cal && op);
        ASSERT_EQ(root->Start(fromProfile), 0);
        if (rightAfterStart) {
            ASSERT_NO_FATAL_FAILURE(rightAfterStart());
        }
        ASSERT_TRUE(PumpUntil([&] { return cal->DeviceAnswered() && cal->CurrentSweep().nSweepType == sweepType; },
                              10000));
        truth = sim::SSimConfig();
        SVCore::CXMLDocument doc;
        ASSERT_TRUE(doc.Open(scheme));
        std::string error;
        ASSERT_TRUE(sim::SSimConfig::FromXml(
            doc.Doc().select_node("/scheme/node[@class='TSimInstrument']/parameters").node(), truth, &error));
    }
    double Measure()
    {
        const double d = MeasureDeviceUnderTest(*cal, *op, truth.dut);
        EXPECT_GE(d, 0) << "no sweep";
        return d;
    }
    // S11 as port 1 sees the device: with port 2's load match behind it, which a one-port correction keeps.
    double MeasurePort1()
    {
        const sim::SDeviceUnderTest& dut = truth.dut;
        const std::complex<double> el = truth.errors.el;
        const double d = MeasureDeviceUnderTest(
            *cal, *op,
            [&](double f, std::complex<double>* s) {
                dut.SParameters(f, s);
                s[0] += s[1] * s[2] * el / (1.0 - s[3] * el);
            },
            1);
        EXPECT_GE(d, 0) << "no sweep";
        return d;
    }
    // One sweep of the device under test from a stopped device: the points the operator saw, the device
    // stopped again.
    std::vector<TExOperator::SPoint> Sweep()
    {
        StopTheRun();
        EXPECT_TRUE(ConnectConfirmed(*op, "dut"));
        op->ClearPoints();
        cal->RunByMask(1);
        EXPECT_TRUE(PumpUntil([&] { return op->Covered(2); }, 20000));
        StopTheRun();
        return op->Points();
    }
    // A script's view: the example kit as the host's kit list gives it ("VX7 SOLT №1"), and the calibration
    // plug-in's automation object.
    AutoPtr<IAutomationObject> ScriptWithExampleKit(CFakeKitList& kits,
                                                    const char* kitFile = "examples/kits/vx7_solt.okf");
    // The record as the kit and calibration pages would leave it for a one-port calibration with the example kit
    // (3,5/SMA connectors, port 1 only).
    bool ScriptedSoltReachesTheFinalPage(IAutomationObject& o, int thruMethod, const std::string& thru);
    SCalParams* ExampleOnePortRecord()
    {
        SCalParams* p = cal->GetCalibrationParams();
        p->KitFileName[0] = std::filesystem::absolute("examples/kits/vx7_solt.okf").string();
        for (SEConnector& con : p->Connectors) con = SEConnector{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
        p->Family = "SOLT";
        p->Type = "SP1";
        p->Ports = 1;
        return p;
    }
    // The power bench (21 points in one piece) at 0.15 s a point, written as `name` in the test's own folder,
    // opened and started: a piece of 3.15 s, the bench's limit 2 s.
    void OpenTheLongPiecePowerBench(const char* name)
    {
        const std::string scheme = OwnTempDir() + "/" + name;
        std::string text = ReadAll("calibration/plugin/tests/schemes/power_vx7.sms");
        const std::string mode = "mode=\"VX7\" dut=";
        const std::size_t at = text.find(mode);
        ASSERT_NE(at, std::string::npos);
        text.insert(at, "time_per_point=\"0.15\" ");
        std::ofstream(scheme) << text;
        ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str()));
    }
    // The power bench opened, port 1's source power calibrated through the dialogs (unwired again) and saved to
    // `file`.
    void SavePort1sSourcePowerCalibration(const std::string& file)
    {
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        ASSERT_NO_FATAL_FAILURE(CalibrateSourcePowerOfPort1(source));
        cal->SetPowerDialogs(nullptr, nullptr);
        ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
    }
    // The device stopped: the run under way cancelled and its end awaited.
    void StopTheRun()
    {
        cal->CancelRun();
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    // The power dialogs wired in, the source power one shown, and the power meter connected through it.
    void ConnectThePowerMeter(CLoggingSourcePowerDialog& source, CLoggingReceiversDialog& receivers)
    {
        cal->SetPowerDialogs(&source, &receivers);
        source.Showing = true;
        source.ClickConnect();
        ASSERT_TRUE(PumpUntil([&] { return cal->PowerMeterConnected() && source.GetPowerMeterInfo() != "-"; }, 5000));
    }
    // Port 1's source power calibrated as the power tests do it, and said to be done.
    void CalibrateSourcePowerOfPort1(CLoggingSourcePowerDialog& source)
    {
        source.ClickCalibrate(0, 0.1, 0);
        ASSERT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    }
    // Awaits (up to `timeoutMs`) every point of `sweep` published by `port` within 0.01 dB of `target`; a level
    // that is no number is never within it. `worst` is the worst error last seen.
    static bool LevelledTo(const CSweepParameters& sweep, int port, double target, double& worst,
                           int timeoutMs = 5000)
    {
        return PumpUntil(
            [&] {
                worst = 0;
                for (unsigned i = 0; i < sweep.nFreqPoints; ++i) {
                    double level = 0;
                    if (!sim::PublishedOutputLevel(port, double(sweep.GetFreq(i)), level, true) || !std::isfinite(level))
                        return false;
                    worst = std::max(worst, std::fabs(level - target));
                }
                return worst <= 0.01;
            },
            timeoutMs);
    }

    CHeadlessEnvironment env;
    std::shared_ptr<CBoxes> boxes;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CBenchFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TCorrectix* cal = nullptr;
    TExOperator* op = nullptr;
    sim::SSimConfig truth;
};

// The kit list as the kit list dialog keeps it; removals and additions are recorded.
class CFakeKitList : public ICalKitList {
public:
    int GetKitCount() override { return int(kits.size()); }
    SKit GetKit(int index) override { return kits.at(std::size_t(index)); }
    void UpdateKitList() override { ++updates; }
    bool AddKit(const std::string& fileName, bool quiet) override
    {
        added.push_back(fileName + (quiet ? " quiet" : " asked"));
        return addResult;
    }
    bool RemoveKit(int index) override
    {
        if (!removeResult) return false;
        kits.erase(kits.begin() + index);
        return true;
    }
    std::vector<SKit> kits;
    std::vector<std::string> added;
    int updates = 0;
    bool addResult = true;
    bool removeResult = true;
};

SEConnector Connector(const char* type, int gender)
{
    return SEConnector{gender, 0.023, 0.01, 0.001, type, "coaxial"};
}

// The calibration plug-in's object, asked by module name from the scheme's own automation object.
AutoPtr<IAutomationObject> CalibratorOf(CRootSchemeManager& root)
{
    AutoPtr<IAutomationObject> scheme = root.GetAutomationInterface();
    Variant v;
    if (!scheme || FAILED(scheme->GetProperty("Plugin", {Variant("correctix")}, v))) return {};
    return v.AsObject();
}

AutoPtr<IAutomationObject> Bench::ScriptWithExampleKit(CFakeKitList& kits, const char* kitFile)
{
    kits.kits = {SKit{"VX7 SOLT", "1", std::filesystem::absolute(kitFile).string(),
                      {Connector("3,5/SMA", 0)}, "", ""}};
    cal->SetKitList(&kits);
    return CalibratorOf(*root);
}

using cplx = std::complex<double>;

// The raw readings of the simulated analyser for S-parameters s (S11, S21, S12, S22): port 1 drives through
// its own terms, port 2 through its own.
void RawReadings(const sim::SSimConfig& c, const cplx s[4], cplx m[4])
{
    c.errors.Measure(s, m[0], m[1], m[2], m[3]);
    if (c.port2Errors) {
        const cplx turned[4] = {s[3], s[2], s[1], s[0]};
        cplx unused[2];
        c.errorsPort2.Measure(turned, m[3], m[2], unused[0], unused[1]);
    }
}

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST_F(Bench, GuidedTwoPortCalibrationCorrectsTheDeviceAndRoundTripsThroughFiles)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    // After the first echo every menu item is usable; without data the reset and save stay off.
    ASSERT_TRUE(PumpUntil([&] { return cal->MenuItem("Мастер")->GetEnabled(); }, 2000));
    EXPECT_FALSE(cal->MenuItem("С&брос")->GetEnabled());
    cal->SetCorrectionEnabled(false);
    EXPECT_GT(Measure(), 1e-2);
    cal->SetCorrectionEnabled(true);

    std::ostringstream log;
    std::string error;
    // Every measurement of an open or a short is averaged over two sweeps.
    cal->OnStepEnded = [] {};
    ASSERT_TRUE(RunGuidedCalibration(*cal, *op, "examples/kits/vx7_solt.okf", "SOLT", "TP12", log, error)) << error;
    CCustomCalibration* tp12 = cal->GetCalibration("TP12");
    ASSERT_EQ(tp12->GetCorrectionMask(), 15);
    EXPECT_EQ(cal->ActiveMask(), 3);
    EXPECT_TRUE(cal->MenuItem("С&брос")->GetEnabled());
    EXPECT_LT(Measure(), 1e-4);

    // Saved, then a damaged copy is refused as a whole: the calibration in use stays.
    const std::string dir = OwnTempDir();
    const std::string good = dir + "/tp12.vx7c", bad = dir + "/tp12_bad.vx7c";
    ASSERT_EQ(cal->SaveCalibrationToFile(good), 0);
    std::string text = ReadAll(good);
    ASSERT_NE(text.find("type=\"TP12\""), std::string::npos);
    const auto at = text.find("<column", text.find("type=\"TP12\""));
    const auto num = text.find('>', at) + 1;
    text.replace(num, 3, "x1y");
    std::ofstream(bad, std::ios::binary) << text;
    EXPECT_EQ(cal->LoadCalibrationFromFile(bad, true), 1);
    EXPECT_TRUE(boxes->Has("Неверный формат файла"));
    EXPECT_EQ(tp12->GetCorrectionMask(), 15);
    EXPECT_LT(Measure(), 1e-4);
    // A file that is not there: nothing shown, nothing changed; a save that cannot be written says so.
    EXPECT_NE(cal->LoadCalibrationFromFile(dir + "/missing.vx7c", true), 0);
    EXPECT_NE(cal->SaveCalibrationToFile("/proc/no/such/folder/x.vx7c"), 0);
    // Through the menu, the box names the reason as well as the file.
    cal->ChooseCalibrationFile = [&](bool) { return dir + "/no/such/folder/x.vx7c"; };
    cal->OnSaveCalibration(nullptr);
    cal->ChooseCalibrationFile = nullptr;
    EXPECT_TRUE(boxes->Has("Не удалось сохранить калибровочные данные в файл")) << ::testing::PrintToString(boxes->texts);
    EXPECT_TRUE(boxes->Has("нет такого файла или папки")) << ::testing::PrintToString(boxes->texts);

    // Reset (answered Yes) drops the data; the saved file brings it back.
    boxes->answer = platform::IDYES;
    cal->OnClickResetCalibration(nullptr);
    EXPECT_EQ(tp12->GetCorrectionMask(), 0);
    EXPECT_EQ(cal->LoadCalibrationFromFile(good, true), 0);
    EXPECT_EQ(tp12->GetCorrectionMask(), 15);
    EXPECT_LT(Measure(), 1e-4);
}

// A calibration file that would not load again is not saved: the menu's box, the automation result and the
// event log name the bound, and the file already there stays as it was. At the bound it saves and loads back.
TEST_F(Bench, ACalibrationFileBeyondWhatLoadsIsNotSaved)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    const std::string dir = OwnTempDir() + "/bound";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const std::string source = dir + "/source.vx7c", kept = dir + "/kept.vx7c";
    {
        std::ofstream(source) << TwoPortFileOf(truth);
    }
    ASSERT_EQ(cal->LoadCalibrationFromFile(source, true), 0);
    CCustomCalibration* tp12 = cal->GetCalibration("TP12");
    ASSERT_EQ(tp12->GetCorrectionMask(), 15);
    ASSERT_EQ(cal->SaveCalibrationToFile(kept), 0);
    const std::string before = ReadAll(kept);
    const std::size_t size = before.size();  // the text of this calibration, as the writer writes it

    cal->SetCalibrationFileBound(size - 1);
    const std::string named = "документ больше допустимого для документов этого вида размера (" +
                              std::to_string(size - 1) + " байт, в нём " + std::to_string(size) + " байт)";
    // The scheme's modules log from their own threads too.
    std::mutex logLock;
    std::vector<std::string> log;
    const int logId = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(logLock);
        log.push_back(t);
    });
    std::string reason;
    EXPECT_NE(cal->SaveCalibrationToFile(kept, &reason), 0);
    EXPECT_NE(reason.find(named), std::string::npos) << reason;
    cal->ChooseCalibrationFile = [&](bool) { return kept; };
    cal->OnSaveCalibration(nullptr);
    cal->ChooseCalibrationFile = nullptr;
    EXPECT_TRUE(boxes->Has("Не удалось сохранить калибровочные данные в файл \"" + kept + "\"\n\n" + named))
        << ::testing::PrintToString(boxes->texts);
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->CallMethod("SaveCalibrationToFile", {Variant(kept)}), E_FAIL);
    SErrorInfo info;
    ASSERT_EQ(GetErrorInfo(info), S_OK);
    EXPECT_NE(info.description.find(named), std::string::npos) << info.description;
    UnsubscribeLog(logId);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [&](const std::string& t) { return t.find(named) != std::string::npos; }),
              3)
        << ::testing::PrintToString(log);
    EXPECT_EQ(ReadAll(kept), before);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
    EXPECT_EQ(files, 2u) << "a save that was refused left a file behind";

    // At the bound: saved, and read back with the same bound.
    cal->SetCalibrationFileBound(size);
    const std::string exact = dir + "/exact.vx7c";
    ASSERT_EQ(cal->SaveCalibrationToFile(exact), 0);
    EXPECT_EQ(ReadAll(exact), before);
    boxes->answer = platform::IDYES;
    cal->OnClickResetCalibration(nullptr);
    ASSERT_EQ(tp12->GetCorrectionMask(), 0);
    EXPECT_EQ(cal->LoadCalibrationFromFile(exact, true), 0);
    EXPECT_EQ(tp12->GetCorrectionMask(), 15);
    cal->SetCalibrationFileBound(0);
}

// Every door through which a correction that needs both ports comes into force while the device sweeps
// port 1 alone: the plug-in restarts the run with both ports, the trace file goes on being rewritten and the
// corrected trace is what it should be.
TEST_F(Bench, EveryDoorThatBringsAPortPairCorrectionKeepsTheTraceMoving)
{
    struct SDoor {
        const char* name;
        // Brings the correction into force; `tp12` is the two-port calibration of `file`, already loaded and
        // switched off where the door only switches it on.
        std::function<void(TCorrectix&, CRootSchemeManager&, const std::string& file)> open;
        bool loadedFirst;  // the file is loaded (and switched off) before the device is put on port 1
        bool corrected;    // the trace is the device under test corrected
        double tolerance = 1e-6;
    };
    // The guided two-port calibration in the wizard, started while the device sweeps (the wizard ends by
    // restoring the run), the device under test connected again afterwards.
    const auto wizard = [this](TCorrectix& c, CRootSchemeManager&, const std::string&) {
        SCalParams* p = c.GetCalibrationParams();
        p->KitFileName[0] = p->KitFileName[1] = std::filesystem::absolute("examples/kits/vx7_solt.okf").string();
        for (SEConnector& con : p->Connectors) con = SEConnector{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
        p->Family = "SOLT";
        p->Label.clear();
        p->Type = "TP12";
        ASSERT_TRUE(c.RunWizard(CALMODE_GUIDED));
        for (int guard = 0; guard < 64 && p->Calibration; ++guard) {
            const unsigned page = c.WizardStep();
            if (page >= p->Calibration->GetStepCount() + SETUP_STEPS) break;
            ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(c, page)));
            ASSERT_TRUE(c.Next(true, true));
            ASSERT_TRUE(PumpUntil([&] { return c.WizardStep() != page && !c.Measuring(); }, 30000)) << page;
        }
        ASSERT_TRUE(p->Calibration);
        ASSERT_FALSE(c.WizardView().errorState) << c.WizardView().text;
        ASSERT_TRUE(c.Next(true, true));
        ASSERT_EQ(p->Calibration, nullptr);
        ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
    };
    const SDoor doors[] = {
        {"menu file", [](TCorrectix& c, CRootSchemeManager&, const std::string& f) {
             c.ChooseCalibrationFile = [f](bool) { return f; };
             c.OnLoadCalibration(nullptr);
             c.ChooseCalibrationFile = nullptr;
         }, false, true},
        {"automation", [](TCorrectix&, CRootSchemeManager& r, const std::string& f) {
             AutoPtr<IAutomationObject> o = CalibratorOf(r);
             ASSERT_TRUE(o);
             ASSERT_EQ(o->CallMethod("LoadCalibrationFromFile", {Variant(f)}), S_OK);
         }, false, true},
        {"information tick", [](TCorrectix& c, CRootSchemeManager&, const std::string&) {
             c.OnCalibrationEnabled(c.GetCalibration("TP12"), true);
         }, true, true},
        {"correction switched back on", [](TCorrectix& c, CRootSchemeManager&, const std::string&) {
             c.OnSwitchDisableCorrection(nullptr);
         }, true, true},
        {"wizard end", wizard, false, true, 1e-4},
        {"network (automation)", [](TCorrectix&, CRootSchemeManager& r, const std::string&) {
             AutoPtr<IAutomationObject> o = CalibratorOf(r);
             ASSERT_TRUE(o);
             // A line of the network list's own model on port 1, switched on.
             ASSERT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(2)}), S_OK);
             ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(0), Variant(0), Variant(true)}), S_OK);
         }, false, false},
        {"port configuration", [](TCorrectix& c, CRootSchemeManager&, const std::string&) {
             c.EditPortConfiguration = [](SPortConfiguration& pc) {
                 pc.impedance2 = 75;
                 pc.useConversion = true;
                 return true;
             };
             c.OnPortConfigClick(nullptr);
             c.EditPortConfiguration = nullptr;
         }, false, false},
    };
    for (const SDoor& door : doors) {
        SCOPED_TRACE(door.name);
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
        ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
        ASSERT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));
        const std::string file = OwnTempDir() + "/continuous_tp12.vx7c";
        {
            std::ofstream(file) << TwoPortFileOf(truth);
        }
        if (door.loadedFirst) {
            ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
            if (std::string(door.name) == "information tick")
                cal->OnCalibrationEnabled(cal->GetCalibration("TP12"), false);
            else
                cal->OnSwitchDisableCorrection(nullptr);
            // The device back on port 1 alone, as the scheme's own start left it.
            ASSERT_EQ(cal->Run(RUN_PORT1), 0);
            ASSERT_TRUE(PumpUntil([&] { return cal->DeviceRunWord() == RUN_PORT1; }, 5000));
        }
        ASSERT_NO_FATAL_FAILURE(door.open(*cal, *root, file));
        op->ClearPoints();
        const std::string trace = FormatPath("[traces]/vx7_continuous.csv");
        std::filesystem::remove(trace);
        ASSERT_TRUE(PumpUntil([&] { return op->Covered(2) && std::filesystem::exists(trace); }, 20000))
            << "the corrected trace stopped";
        if (door.corrected) {
            EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
            const sim::SDeviceUnderTest& dut = truth.dut;
            EXPECT_LT(WorstDeviation(op->Points(), [&](double f, cplx* sp) { dut.SParameters(f, sp); }), door.tolerance);
        }
        EXPECT_TRUE(cal->Running());
        TearDown();  // a fresh bench for the next door
        SetUp();
    }
}

// A two-port calibration made on another grid (500 and 1500 MHz) corrects the device's sweep whatever its grid:
// one point, a narrow band far from 0 Hz, a list out of order that reaches outside the calibration, a list of
// one point; the trace of both ports is the device under test (the bench's terms are flat over frequency).
TEST_F(Bench, ACalibrationOfAnotherGridCorrectsEveryGridOfTheDevice)
{
    const struct {
        const char* name;
        std::vector<std::pair<const char*, std::string>> sweep;
        std::size_t points;
    } grids[] = {
        {"one point", {{"start", "1000000000"}, {"points", "1"}}, 1},
        {"narrow band", {{"start", "1200000000"}, {"step", "1"}, {"points", "11"}}, 11},
        {"list out of order", {{"list", "1500000000 700000000 3000000000 900000000 20000000 1200000000"}}, 6},
        {"list of one point", {{"list", "800000000"}}, 1},
    };
    const std::string original = ReadAll("calibration/plugin/tests/schemes/continuous_vx7.sms");
    for (const auto& g : grids) {
        SCOPED_TRACE(g.name);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(original.c_str()));
        pugi::xml_node start = doc.select_node("/scheme/node[@class='TExSweepStart']/parameters").node();
        for (const auto& [key, value] : g.sweep) {
            if (!start.attribute(key)) start.append_attribute(key);
            start.attribute(key).set_value(value.c_str());
        }
        const std::string scheme = OwnTempDir() + "/grid_vx7.sms";
        ASSERT_TRUE(doc.save_file(scheme.c_str()));
        ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str(), false, {},
                                     g.sweep.front().first == std::string("list") ? SWEEP_FREQUENCY_LIST : SWEEP_FREQUENCY));
        ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
        const std::string file = OwnTempDir() + "/grid_tp12.vx7c";
        std::ofstream(file) << TwoPortFileOf(truth);
        ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
        op->ClearPoints();
        ASSERT_TRUE(PumpUntil([&] { return op->Covered(2); }, 20000)) << "no trace of both ports";
        const std::vector<TExOperator::SPoint> points = op->Points();
        EXPECT_EQ(points.size(), g.points);
        const sim::SDeviceUnderTest& dut = truth.dut;
        EXPECT_LT(WorstDeviation(points, [&](double f, cplx* sp) { dut.SParameters(f, sp); }), 1e-6);
        TearDown();  // a fresh bench for the next grid
        SetUp();
    }
}

// Whatever came first, the correction or the device's run, a correction in force that needs both ports gets a
// run of both ports and the trace goes on: a network kept in the default profile, a network written in the
// scheme, a file a script loads right after the start, a new run of port 1 alone after a stop.
TEST_F(Bench, ACorrectionInForceGetsBothPortsWhateverTheOrderOfTheStart)
{
    const std::string dir = OwnTempDir();
    const std::string scheme = dir + "/start_order_vx7.sms";
    const std::string withNetwork = dir + "/start_order_network_vx7.sms";
    const std::string file = dir + "/start_order_tp12.vx7c";
    const std::string original = ReadAll("calibration/plugin/tests/schemes/continuous_vx7.sms");
    std::ofstream(scheme) << original;
    // A line network on port 1 added through the script interface: stopping the scheme keeps it in the
    // default profile; its form is also written into a copy of the scheme.
    ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str()));
    std::ofstream(file) << TwoPortFileOf(truth);
    {
        AutoPtr<IAutomationObject> o = CalibratorOf(*root);
        ASSERT_TRUE(o);
        ASSERT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(2)}), S_OK);
        ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(0), Variant(0), Variant(true)}), S_OK);
        pugi::xml_document state;
        ASSERT_EQ(cal->Serialize(state.append_child("parameters"), nullptr), 0);
        std::ostringstream nets;
        state.child("parameters").child("net_corrections").print(nets, "", pugi::format_raw);
        ASSERT_NE(nets.str().find("<correction"), std::string::npos);
        std::string text = original;
        const std::string end = "<kit device_filename=\"vx7_builtin.okf\"/>";
        const std::size_t at = text.find(end);
        ASSERT_NE(at, std::string::npos);
        text.insert(at + end.size(), nets.str());
        std::ofstream(withNetwork) << text;
    }
    TearDown();  // writes the default profile
    SetUp();
    const auto loadByScript = [this, &file] {
        AutoPtr<IAutomationObject> o = CalibratorOf(*root);
        ASSERT_TRUE(o);
        ASSERT_EQ(o->CallMethod("LoadCalibrationFromFile", {Variant(file)}), S_OK);
    };
    const struct {
        const char* name;
        const std::string& scheme;
        bool fromProfile;
        std::function<void()> rightAfterStart;
        std::function<void()> thenOnPort1;  // brings the device to a run of port 1 alone
    } orders[] = {
        {"network in the default profile", scheme, true, {}, {}},
        {"network in the scheme", withNetwork, false, {}, {}},
        {"file loaded by a script right after the start", scheme, false, loadByScript, {}},
        {"a new run of port 1 after a stop", scheme, false, {}, [this, &file] {
             ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
             ASSERT_TRUE(PumpUntil([&] { return (cal->DeviceRunWord() & RUN_REVERSE) != 0; }, 5000));
             cal->CancelRun();
             ASSERT_TRUE(PumpUntil([&] { return !cal->Running(); }, 5000));
             ASSERT_EQ(cal->Run(RUN_PORT1), 0);
         }},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        ASSERT_NO_FATAL_FAILURE(Open(order.scheme.c_str(), order.fromProfile, order.rightAfterStart));
        ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
        if (order.thenOnPort1) {
            ASSERT_NO_FATAL_FAILURE(order.thenOnPort1());
        }
        op->ClearPoints();
        const std::string trace = FormatPath("[traces]/vx7_continuous.csv");
        std::filesystem::remove(trace);
        EXPECT_TRUE(PumpUntil([&] { return op->Covered(2) && std::filesystem::exists(trace); }, 20000))
            << "no trace of both ports; the device runs " << std::hex << cal->DeviceRunWord();
        EXPECT_TRUE(cal->Running());
        TearDown();  // a fresh bench for the next order
        SetUp();
    }
}

// One sweep of both ports with a two-port correction: switching the correction off, or back on, while the
// sweep's port-2 half comes passes on every point that was measured, with both halves.
TEST_F(Bench, SwitchingTheCorrectionWithinASweepKeepsWhatWasMeasured)
{
    // A device that takes its time over a sweep (a second per port, in pieces of 50 points), so that the
    // switch comes within the port-2 half.
    const std::string scheme = OwnTempDir() + "/switch_vx7.sms";
    {
        std::string text = ReadAll("calibration/plugin/tests/schemes/continuous_vx7.sms");
        const std::string mode = "mode=\"VX7\" dut=";
        const std::size_t at = text.find(mode);
        ASSERT_NE(at, std::string::npos);
        text.insert(at, "time_per_point=\"0.005\" ");
        const std::string bandwidth = "bandwidth=\"1000\"";
        const std::size_t b = text.find(bandwidth);
        ASSERT_NE(b, std::string::npos);
        text.replace(b, bandwidth.size(), "bandwidth=\"100\"");
        std::ofstream(scheme) << text;
    }
    const std::string file = OwnTempDir() + "/switch_tp12.vx7c";
    const auto port2Begun = [this] {
        for (const TExOperator::SPoint& p : op->Points())
            if (p.updates[1] > 0) return true;
        return false;
    };
    const auto everyPointWhole = [this] {
        const std::vector<TExOperator::SPoint> points = op->Points();
        for (const TExOperator::SPoint& p : points)
            if (p.updates[0] < 1 || p.updates[1] < 1) return false;
        return !points.empty();
    };
    for (const bool switchOn : {false, true}) {
        SCOPED_TRACE(switchOn ? "switched on" : "switched off");
        ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str()));
        ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
        ASSERT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));  // the scheme's own run, stopped next
        cal->CancelRun();
        ASSERT_TRUE(PumpUntil([&] { return !cal->Running(); }, 5000));
        std::ofstream(file) << TwoPortFileOf(truth);
        ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
        if (switchOn) cal->OnSwitchDisableCorrection(nullptr);
        ASSERT_EQ(cal->GetCorrectionEnabled(), !switchOn);
        op->ClearPoints();
        ASSERT_EQ(cal->Run(TCorrectix::RestartModeFor(RUN_FORWARD, RUN_FORWARD | RUN_REVERSE)), 0);  // one sweep
        ASSERT_TRUE(PumpUntil(port2Begun, 20000));
        EXPECT_TRUE(cal->Running()) << "the sweep ended before the switch";
        cal->OnSwitchDisableCorrection(nullptr);
        ASSERT_TRUE(PumpUntil([&] { return !cal->Running(); }, 20000));
        EXPECT_TRUE(PumpUntil(everyPointWhole, 5000)) << "points of the sweep were lost";
        // Each point as a whole is what the device under test is (corrected) or what the device read (raw),
        // never a correction applied to half a point.
        const sim::SDeviceUnderTest& dut = truth.dut;
        for (const TExOperator::SPoint& p : op->Points()) {
            cplx s[4], m[4];
            dut.SParameters(p.frequency * 1e6, s);
            RawReadings(truth, s, m);
            double corrected = 0, raw = 0;
            for (int k = 0; k < 4; ++k) {
                corrected = std::max(corrected, std::abs(p.s[k] - s[k]));
                raw = std::max(raw, std::abs(p.s[k] - m[k]));
            }
            ASSERT_LT(std::min(corrected, raw), 1e-6) << p.frequency << " MHz";
        }
        TearDown();  // a fresh bench for the next switch
        SetUp();
    }
}

// A single sweep during which a two-port file comes into force: the run is restarted with both ports and
// stays one sweep (the device stops after it), never becoming a continuous run.
TEST_F(Bench, ASingleSweepRestartedForBothPortsStaysOneSweep)
{
    // The bench with a device that takes its time over a sweep (a second per port), so that the file comes
    // while the sweep is still on.
    const std::string scheme = OwnTempDir() + "/slow_vx7.sms";
    {
        std::string text = ReadAll("calibration/plugin/tests/schemes/continuous_vx7.sms");
        const std::string mode = "mode=\"VX7\" dut=";
        const std::size_t at = text.find(mode);
        ASSERT_NE(at, std::string::npos);
        text.insert(at, "time_per_point=\"0.005\" ");
        std::ofstream(scheme) << text;
    }
    ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str()));
    ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
    ASSERT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));  // the scheme's own run, stopped next
    cal->CancelRun();
    ASSERT_TRUE(PumpUntil([&] { return !cal->Running(); }, 5000));
    const std::string file = OwnTempDir() + "/single_tp12.vx7c";
    {
        std::ofstream(file) << TwoPortFileOf(truth);
    }
    ASSERT_EQ(cal->Run(RUN_FORWARD), 0);  // one sweep, port 1
    ASSERT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));
    op->ClearPoints();
    ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
    ASSERT_TRUE(PumpUntil([&] { return op->Covered(1); }, 20000)) << "no sweep of both ports";
    EXPECT_TRUE(PumpUntil([&] { return !cal->Running(); }, 20000)) << "the single sweep became a continuous run";
}

// A single sweep that a source power or receiver run interrupts comes back as one sweep when the run ends: the
// device plug-in sweeps once more and stops, it does not go on sweeping.
TEST_F(Bench, ASingleSweepInterruptedByAPowerRunStaysOneSweep)
{
    // The power bench (its start is one sweep) with a device that takes its time over a sweep, so that the
    // power run comes while the sweep is still on.
    const std::string scheme = OwnTempDir() + "/slow_power_vx7.sms";
    {
        std::string text = ReadAll("calibration/plugin/tests/schemes/power_vx7.sms");
        const std::string mode = "mode=\"VX7\" dut=";
        const std::size_t at = text.find(mode);
        ASSERT_NE(at, std::string::npos);
        text.insert(at, "time_per_point=\"0.05\" ");
        // The receiver's own sweep takes longer than the bench's time limit for silence.
        const std::string limit = "power_timeout=\"2000\"";
        const std::size_t l = text.find(limit);
        ASSERT_NE(l, std::string::npos);
        text.replace(l, limit.size(), "power_timeout=\"10000\"");
        std::ofstream(scheme) << text;
    }
    const struct {
        const char* name;
        std::function<void(CLoggingSourcePowerDialog&, CLoggingReceiversDialog&)> click;
        const char* success;
    } doors[] = {
        {"source power", [](CLoggingSourcePowerDialog& s, CLoggingReceiversDialog&) { s.ClickCalibrate(0, 0.1, 0); },
         "Калибровка выходной мощности: Калибровка успешно завершена!"},
        {"receiver", [](CLoggingSourcePowerDialog&, CLoggingReceiversDialog& r) { r.ClickCalibrate(0, 0, true); },
         "Калибровка приёмника: Калибровка успешно завершена!"},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.name);
        ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str()));
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        receivers.Showing = true;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        ASSERT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));  // the scheme's own single sweep
        door.click(source, receivers);
        EXPECT_TRUE(boxes->Has(door.success)) << ::testing::PrintToString(boxes->texts);
        EXPECT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000)) << "the sweep was not resumed";
        EXPECT_TRUE(PumpUntil([&] { return !cal->Running(); }, 20000)) << "the single sweep became a continuous run";
        cal->SetPowerDialogs(nullptr, nullptr);
        TearDown();  // a fresh bench for the next door
        SetUp();
    }
}

// A source power run started while the device measures a piece that takes longer than an echo's time limit:
// the device answers the stop, and every command after it, only when that piece is done; the run's echo waits
// count from the stop's answer and the run levels the port.
TEST_F(Bench, ASourcePowerRunWithinALongPieceCountsItsWaitsFromTheStop)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheLongPiecePowerBench("long_piece_power_vx7.sms"));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
    ASSERT_TRUE(PumpUntil([&] { return cal->Running(); }, 5000));  // the scheme's own sweep, one long piece
    source.ClickCalibrate(0, 0.1, 0);
    EXPECT_TRUE(boxes->Has("Калибровка выходной мощности: Калибровка успешно завершена!"))
        << ::testing::PrintToString(boxes->texts);
    EXPECT_EQ(cal->GetCalibration("SRC1")->GetCorrectionMask(), 16);
    cal->SetPowerDialogs(nullptr, nullptr);
}

// A receiver run whose own sweep is one piece longer than an echo's time limit: the device answers the run at
// once and then measures the piece; the data wait counts from the run's echo and the run ends with its result,
// not with «Прибор не передал данные измерения».
TEST_F(Bench, AReceiverRunOfPiecesLongerThanTheLimitWaitsForThem)
{
    ASSERT_NO_FATAL_FAILURE(OpenTheLongPiecePowerBench("long_piece_receiver_vx7.sms"));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    cal->SetPowerDialogs(&source, &receivers);
    receivers.Showing = true;
    receivers.ClickConnect();
    ASSERT_TRUE(PumpUntil([&] { return cal->PowerMeterConnected() && receivers.GetPowerMeterInfo() != "-"; }, 5000));
    receivers.ClickCalibrate(0, 0, true);
    EXPECT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    EXPECT_EQ(cal->GetCalibration("RCVA1")->GetCorrectionMask(), 64);
    cal->SetPowerDialogs(nullptr, nullptr);
}

// A profile is a small file once packed, yet each network correction in it loads its own copy of its network
// file and acts on every sweep: a profile opened from the menu keeps the first corrections up to the bound, loads
// no file for the rest, and says how many it left out.
TEST_F(Bench, AProfileOfMoreNetworkCorrectionsThanTheBoundKeepsTheFirstAndSaysSo)
{
    const std::string profile = OwnTempDir() + "/many_networks.svp";
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    ASSERT_EQ(root->SaveProfile(profile.c_str(), nullptr), 0);
    const std::size_t bound = TCorrectix::kMaxNetworkCorrections, beyond = 5;
    {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        ASSERT_TRUE(doc.Open(profile));
        pugi::xml_node nets = doc.Doc().select_node("/profile/node[@name='correctix']/parameters/net_corrections").node();
        ASSERT_TRUE(nets);
        const std::string s2p = std::filesystem::absolute("examples/kits/thru-line-50ps.s2p").string();
        for (std::size_t i = 0; i < bound + beyond; ++i) {
            // Port 1 up to the bound, port 2 beyond it; data networks naming one file.
            pugi::xml_node c = nets.append_child("correction");
            c.append_attribute("port") = i < bound ? 1 : 2;
            c.append_attribute("network") = 0;
            c.append_attribute("enabled") = true;
            c.append_child("parameters").append_attribute("filename") = s2p.c_str();
        }
        ASSERT_TRUE(doc.Save(profile));
    }
    std::vector<std::string> log;
    std::mutex logLock;
    const int id = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(logLock);
        log.push_back(t);
    });
    EXPECT_EQ(root->OpenProfile(profile.c_str(), nullptr), 0);
    UnsubscribeLog(id);
    ASSERT_EQ(cal->NetCorrections().size(), bound);
    for (CNetworkCorrection* n : cal->NetCorrections()) EXPECT_EQ(n->GetPort(), 0);  // port 1
    const std::string told = SVCore::LimitText(bound, "цепей");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [&](const std::string& t) {
                                return t.find("(" + std::to_string(beyond) + "): " + told) != std::string::npos;
                            }),
              1);
}

// A damaged or hostile profile may hold countless corrections whose file cannot be taken (here a kit, no network;
// a file of hundreds of megabytes alike): each read its whole file again, so that a profile of a few kilobytes held
// the opening (and the sweeps, whose lock it holds) for as long as it liked. No more files are read for corrections
// that fail than for those kept, nor more than one file at the reader's size bound; the rest are counted in the
// line that says how many were left out.
TEST_F(Bench, AProfileOfCountlessUnreadableNetworkCorrectionsReadsABoundedNumberOfFiles)
{
    const std::string base = OwnTempDir() + "/unreadable_networks.svp";
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    ASSERT_EQ(root->SaveProfile(base.c_str(), nullptr), 0);
    const std::size_t bound = TCorrectix::kMaxNetworkCorrections;
    // Three fifths of the reader's bound, of zeros (sparse: no disk taken), read whole before it fails.
    const std::string large = OwnTempDir() + "/zeros.s2p";
    {
        std::ofstream(large, std::ios::binary).close();
        std::filesystem::resize_file(large, SVCore::SInputLimits::kMaxFileBytes / 5 * 3);
    }
    const struct {
        const char* what;
        std::string file;
        std::size_t count, read;
        std::string reason;
    } cases[] = {
        {"countless small files", std::filesystem::absolute("examples/kits/vx7_solt.okf").string(), 3 * bound, bound,
         SVCore::LimitText(bound, "цепей")},
        {"files at the reader's size bound", large, 8, 2,
         SVCore::LimitText(SVCore::SInputLimits::kMaxFileBytes, "байт")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string profile = OwnTempDir() + "/unreadable_networks_case.svp";
        {
            SVCore::CXMLDocument doc;
            doc.SetSignature(std::string("SVP\x01", 4));
            doc.SetCompression(true);
            ASSERT_TRUE(doc.Open(base));
            pugi::xml_node nets =
                doc.Doc().select_node("/profile/node[@name='correctix']/parameters/net_corrections").node();
            ASSERT_TRUE(nets);
            for (std::size_t i = 0; i < c.count; ++i) {
                pugi::xml_node n = nets.append_child("correction");
                n.append_attribute("port") = 1;
                n.append_attribute("network") = 0;
                n.append_attribute("enabled") = true;
                n.append_child("parameters").append_attribute("filename") = c.file.c_str();
            }
            ASSERT_TRUE(doc.Save(profile));
        }
        std::vector<std::string> log;
        std::mutex logLock;
        const int id = SubscribeLog([&](const std::string& t) {
            std::lock_guard<std::mutex> g(logLock);
            log.push_back(t);
        });
        EXPECT_EQ(root->OpenProfile(profile.c_str(), nullptr), 0);
        UnsubscribeLog(id);
        EXPECT_TRUE(cal->NetCorrections().empty());
        const auto lines = [&](const std::string& part) {
            return std::count_if(log.begin(), log.end(),
                                 [&](const std::string& t) { return t.find(part) != std::string::npos; });
        };
        EXPECT_EQ(lines("не прочитана и пропущена"), std::ptrdiff_t(c.read)) << "one file read for each";
        EXPECT_EQ(lines("(" + std::to_string(c.count - c.read) + "): " + c.reason), 1);
    }
}

// A profile may name one large network file in every correction, by several paths: opened from the menu, the
// corrections hold the file's data once (else each held its own copy, 4.8 GB for 64 corrections of a file at the
// reader's point bound), and each keeps the path it named.
TEST_F(Bench, AProfileNamingOneNetworkFileInEveryCorrectionHoldsItsDataOnce)
{
    const std::filesystem::path dir = std::filesystem::path(OwnTempDir()) / "one_network";
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::copy_file("examples/kits/thru-line-50ps.s2p", dir / "line.s2p",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(dir / "link.s2p");
    std::filesystem::create_symlink(dir / "line.s2p", dir / "link.s2p");
    const std::string names[] = {(dir / "line.s2p").string(), (dir / "." / "line.s2p").string(),
                                 (dir / "sub" / ".." / "line.s2p").string(), (dir / "link.s2p").string()};
    const std::string profile = OwnTempDir() + "/one_network.svp";
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    ASSERT_EQ(root->SaveProfile(profile.c_str(), nullptr), 0);
    {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        ASSERT_TRUE(doc.Open(profile));
        pugi::xml_node nets = doc.Doc().select_node("/profile/node[@name='correctix']/parameters/net_corrections").node();
        ASSERT_TRUE(nets);
        for (std::size_t i = 0; i < TCorrectix::kMaxNetworkCorrections; ++i) {
            pugi::xml_node c = nets.append_child("correction");
            c.append_attribute("port") = 1 + int(i % 2);
            c.append_attribute("network") = 0;
            c.append_attribute("enabled") = true;
            c.append_child("parameters").append_attribute("filename") = names[i % std::size(names)].c_str();
        }
        ASSERT_TRUE(doc.Save(profile));
    }
    EXPECT_EQ(root->OpenProfile(profile.c_str(), nullptr), 0);
    ASSERT_EQ(cal->NetCorrections().size(), TCorrectix::kMaxNetworkCorrections);
    std::set<const SVCore::CDoubleTable*> tables;
    for (std::size_t i = 0; i < cal->NetCorrections().size(); ++i) {
        const auto* data = dynamic_cast<const CDataNetwork*>(cal->NetCorrections()[i]->GetNetwork());
        ASSERT_NE(data, nullptr);
        ASSERT_NE(data->GetData(), nullptr);
        tables.insert(data->GetData());
        EXPECT_EQ(data->GetFileName(), names[i % std::size(names)]);
    }
    EXPECT_EQ(tables.size(), 1u);
}

// The kind of run the device had decides the kind of the restart; the ports come from the mask.
// A kit named by a folder word and a path of a great many slashes (a small packed profile can hold megabytes of
// them) opens at once: the slashes after the word go in one cut, not one at a time (2 M of them took 40 s,
// the 32 MB a profile may hold hours).
TEST_F(Bench, AProfileNamingAKitAfterAMillionSlashesOpensAtOnce)
{
    const std::string profile = OwnTempDir() + "/slashes.svp";
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    ASSERT_EQ(root->SaveProfile(profile.c_str(), nullptr), 0);
    {
        SVCore::CXMLDocument doc;
        doc.SetSignature(std::string("SVP\x01", 4));
        doc.SetCompression(true);
        ASSERT_TRUE(doc.Open(profile));
        pugi::xml_node params = doc.Doc().select_node("/profile/node[@name='correctix']/parameters").node();
        ASSERT_TRUE(params);
        pugi::xml_node kit = params.child("kit") ? params.child("kit") : params.append_child("kit");
        kit.remove_attribute("filename");
        kit.append_attribute("filename") = ("[calkits]" + std::string(2'000'000, '/') + "none.okf").c_str();
        ASSERT_TRUE(doc.Save(profile));
    }
    const auto start = std::chrono::steady_clock::now();
    root->OpenProfile(profile.c_str(), nullptr);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0);
    EXPECT_EQ(cal->GetCalibrationParams()->KitFileName[0], GetSVDir(SVD_CALKITS) + "/none.okf");
}

TEST(RestartMode, KeepsTheKindOfRun)
{
    const std::uint16_t both = RUN_FORWARD | RUN_REVERSE;
    const std::uint16_t onePass = 1u << RUN_COUNT_SHIFT;
    const struct {
        std::uint32_t device;
        std::uint16_t flags, mode;
    } cases[] = {
        {RUN_PORT1, both, RUN_BOTH_PORTS},                       // continuous stays continuous
        {RUN_FORWARD, both, std::uint16_t(RUN_BOTH_PORTS | onePass)},  // one sweep stays one sweep
        {RUN_PORT1 | onePass, both, std::uint16_t(RUN_BOTH_PORTS | onePass)},
        {RUN_PORT1 | (5u << RUN_COUNT_SHIFT), both, RUN_BOTH_PORTS},
        {RUN_PORT1, RUN_ALL_STREAMS, RUN_ALL_STREAMS},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCorrectix::RestartModeFor(c.device, c.flags), c.mode) << std::hex << c.device;
}

// The mixer calibration's parameter dialog, held open by the user while the device sweeps: the data path
// goes on meanwhile (no lock of it is held while the dialog waits), and no output stalls.
TEST_F(Bench, TheMixerParameterDialogLeavesTheDataPathRunning)
{
    root->SetStallReportTime(1000);
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    ASSERT_TRUE(PumpUntil([&] { return cal->Running() && op->Matrices() > 0; }, 5000));
    std::atomic<int> stalls{0};
    const int logId = SubscribeLog([&](const std::string& t) {
        if (t.find("не читается дольше") != std::string::npos) ++stalls;
    });
    struct CHeldForm : ICalDialogs {
        TExOperator* op = nullptr;
        int shown = 0, before = 0, after = 0;
        int ShowMessage(const std::string&, const std::string&, unsigned) override { return 1; }
        int ExecuteMixerForm(SMixerFormFields&) override
        {
            ++shown;
            before = op->Matrices();
            Pump(2500);  // the user reads the dialog
            after = op->Matrices();
            return 2;
        }
    } form;
    form.op = op;
    ICalDialogs* previous = GetCalDialogs();
    SetCalDialogs(&form);
    SCalParams* p = cal->GetCalibrationParams();
    p->KitFileName[0] = p->KitFileName[1] = std::filesystem::absolute("examples/kits/vx7_solt.okf").string();
    for (SEConnector& con : p->Connectors) con = SEConnector{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
    p->Family = "SOLT";
    p->Label.clear();
    p->Type = "MIXER";
    EXPECT_FALSE(cal->RunWizard(CALMODE_GUIDED));  // cancelled in the dialog
    SetCalDialogs(previous);
    UnsubscribeLog(logId);
    ASSERT_EQ(form.shown, 1);
    EXPECT_GE(form.after - form.before, 3) << "the corrected trace stood still while the dialog was open";
    EXPECT_EQ(stalls.load(), 0);
}

TEST_F(Bench, WizardAveragesAMeasurementOverItsSweeps)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    SCalParams* p = ExampleOnePortRecord();
    ASSERT_TRUE(cal->RunWizard(CALMODE_GUIDED));
    ASSERT_EQ(p->Calibration, cal->GetCalibration("SP1"));
    CCalibrationStep* step = cal->GetCalibrationStep(cal->WizardStep());
    ASSERT_TRUE(step && step->Measurement[0]);
    step->Measurement[0]->SetAveragingCount(3);
    ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep())));
    int notices = 0;
    cal->OnStepEnded = [&] { ++notices; };
    const unsigned page = cal->WizardStep();
    ASSERT_TRUE(cal->Next(true, true));
    EXPECT_TRUE(cal->Measuring());
    ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() != page; }, 20000));
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(step->Measurement[0]->IsComplete(true));
    EXPECT_EQ(step->Measurement[0]->GetCurrentAveragingPassCount(), 2u);  // three passes: 0, 1, 2
    EXPECT_DOUBLE_EQ(cal->WizardView().progress, 1.0);
    cal->CancelWizard();
    EXPECT_EQ(cal->WizardView().modalResult, 2);
    EXPECT_EQ(p->KitHandle, 0);
    EXPECT_EQ(p->Calibration, nullptr);
}

TEST_F(Bench, CustomOrderOnePortCalibrationMeasuresTheStandardsInAnyOrder)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    SCalParams* p = ExampleOnePortRecord();  // port 1 only: the one-port method at port 1
    p->Label.clear();
    StopTheRun();
    ASSERT_TRUE(cal->RunWizard(CALMODE_CUSTOM));
    ASSERT_TRUE(p->Calibration);
    const unsigned steps = p->Calibration->GetStepCount();
    ASSERT_GT(steps, 1u);
    // Next is refused (disabled) until every standard is measured; the standards go last to first.
    EXPECT_FALSE(cal->WizardView().allowForward);
    for (int i = int(steps) - 1; i >= 0; --i) {
        cal->Wizard().OnSetStep(i);
        ASSERT_EQ(cal->WizardStep(), unsigned(i) + SETUP_STEPS);
        ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep())));
        cal->Wizard().OnUnguidedMeasure();
        ASSERT_TRUE(PumpUntil([&] { return !cal->Measuring(); }, 20000)) << "step " << i;
        EXPECT_EQ(cal->WizardStep(), unsigned(i) + SETUP_STEPS);  // custom order stays on the page
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    EXPECT_TRUE(cal->WizardView().allowForward);
    ASSERT_TRUE(cal->Next(false, true));  // the final page
    ASSERT_TRUE(cal->WizardView().lastStep);
    ASSERT_FALSE(cal->WizardView().errorState) << cal->WizardView().text;
    ASSERT_TRUE(cal->Next(false, true));  // finish
    EXPECT_EQ(p->Calibration, nullptr);
    EXPECT_EQ(p->KitHandle, 0);
    EXPECT_NE(cal->GetCalibration("SP1")->GetCorrectionMask(), 0);
    EXPECT_LT(MeasurePort1(), 1e-4);
}

TEST_F(Bench, AutomaticCalibrationSwitchesTheElectronicCalibrator)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/ecal_vx7.sms"));
    // Connect the calibrator and read its description into the wizard's kit.
    cal->OnECalConnect();
    ASSERT_TRUE(PumpUntil([&] { return cal->ECalConnected(); }, 5000));
    cal->OnECalKitLoad();
    ASSERT_TRUE(PumpUntil([&] { return !cal->ECalTempFile().empty(); }, 5000));
    SCalParams* p = cal->GetCalibrationParams();
    // The description is the kit page's own until the page is accepted (one owner of the kit).
    ASSERT_NE(cal->HeadlessFrames().KitFrame().OwnKit(), 0);
    EXPECT_EQ(p->KitHandle, 0);
    for (SEConnector& con : p->Connectors) con = SEConnector{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
    p->Family = "SOLT";
    p->Type = "TP12";
    const std::string temp = cal->ECalTempFile();
    ASSERT_TRUE(cal->RunWizard(CALMODE_ECAL));
    // Steps that need no hand run one after another; the operator only presses Next where asked.
    for (int guard = 0; guard < 32 && p->Calibration; ++guard) {
        const unsigned page = cal->WizardStep();
        if (page >= p->Calibration->GetStepCount() + SETUP_STEPS) break;
        ASSERT_TRUE(cal->Next(true, true));
        ASSERT_TRUE(PumpUntil([&] { return cal->WizardStep() != page && !cal->Measuring(); }, 20000))
            << "page " << page;
    }
    ASSERT_TRUE(p->Calibration);
    ASSERT_FALSE(cal->WizardView().errorState) << cal->WizardView().text;
    cal->Next(true, true);
    EXPECT_EQ(p->Calibration, nullptr);
    EXPECT_FALSE(cal->ECalConnected());
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
    EXPECT_LT(Measure(), 1e-4);
}

// A stop right after an automatic step leaves no timer of the plug-in behind: one left in Qt's dispatcher
// would run (or be destroyed) after the plug-in's library is unloaded, and the program would crash at exit.
TEST_F(Bench, StopRightAfterAnAutomaticStepLeavesNoTimerOfThePlugin)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    ASSERT_TRUE(dispatcher);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const auto before = dispatcher->children().size();
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/ecal_vx7.sms"));
        cal->OnECalConnect();
        ASSERT_TRUE(PumpUntil([&] { return cal->ECalConnected(); }, 5000));
        cal->OnECalKitLoad();
        ASSERT_TRUE(PumpUntil([&] { return !cal->ECalTempFile().empty(); }, 5000));
        SCalParams* p = cal->GetCalibrationParams();
        for (SEConnector& con : p->Connectors) con = SEConnector{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
        p->Family = "SOLT";
        p->Type = "TP12";
        ASSERT_TRUE(cal->RunWizard(CALMODE_ECAL));
        for (int guard = 0; guard < 8 && !cal->Measuring(); ++guard) ASSERT_TRUE(cal->Next(true, true));
        ASSERT_TRUE(cal->Measuring());  // the calibrator was switched: its answer has a time limit
        root->Stop();
        root->Close();
        cal = nullptr;
        op = nullptr;
        EXPECT_EQ(dispatcher->children().size(), before);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The automation object, called by member name as a host script does.

// The connector list names each connector once, whole: one whose name ends another's ("SMA" and "3,5/SMA") is
// listed too, not taken for one already there.
TEST_F(Bench, TheAutomationConnectorListNamesEveryConnectorOnce)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CFakeKitList kits;
    kits.kits = {SKit{"A", "", "/kits/a.okf", {Connector("3,5/SMA", 0), Connector("TNC", 2)}, "", ""},
                 SKit{"B", "", "/kits/b.okf", {Connector("SMA", 0), Connector("N", 2), Connector("3,5/SMA", 0)}, "", ""}};
    cal->SetKitList(&kits);
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    Variant v;
    ASSERT_EQ(o->GetProperty("ConnectorList", v), S_OK);
    EXPECT_EQ(v.AsText(), "3,5/SMA розетка,TNC,SMA розетка,N");
}

TEST_F(Bench, AutomationObjectAnswersEveryMemberByName)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CFakeKitList kits;
    kits.kits = {SKit{"SOLT 3,5", "A12", "/kits/a.okf", {Connector("3,5/SMA", 0), Connector("3,5/SMA", 1)}, "", ""},
                 SKit{"N, 50 ohm", "", "/kits/b.okf", {Connector("N", 1)}, "", ""}};
    cal->SetKitList(&kits);
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->GetProgID(), "Correctix.VX7Calibrator_COM");
    EXPECT_EQ(o->GetTypeName(), "IVX7Calibrator_COM");
    // Member ids as scripts compiled against the type library know them.
    const std::pair<const char*, DISPID> ids[] = {
        {"LoadCalibrationFromFile", 1}, {"SaveCalibrationToFile", 2}, {"Correction", 3}, {"SetNetworkEnabled", 4},
        {"SetNetworkType", 5}, {"LoadNetworkData", 6}, {"CalKitCount", 7}, {"RunCalibration", 8}, {"SetCalKit", 9},
        {"SetConnector", 10}, {"UpdateKitList", 11}, {"SetCalMethod", 12}, {"CalNextStep", 13},
        {"AbortCalibration", 14}, {"CalStepCount", 15}, {"CalThruMethod", 16}, {"CalIsolation", 17},
        {"CalKitList", 18}, {"RemoveCalKit", 19}, {"AddCalKit", 20}, {"CalKitListByPort", 21},
        {"OptionList", 22}, {"ConnectorList", 23}, {"CalStepDesc", 24}, {"CalTwoPortCorrection", 25}};
    for (const auto& [name, id] : ids) EXPECT_EQ(o->GetIDsOfNames(name), id) << name;

    Variant v;
    // Correction on reads VARIANT_TRUE (-1); a put switches the plug-in.
    ASSERT_EQ(o->GetProperty("Correction", v), S_OK);
    EXPECT_EQ(v, Variant(VARIANT_TRUE));
    ASSERT_EQ(o->PutProperty("Correction", Variant(false)), S_OK);
    EXPECT_FALSE(cal->GetCorrectionEnabled());
    ASSERT_EQ(o->PutProperty("Correction", Variant(true)), S_OK);
    EXPECT_TRUE(cal->GetCorrectionEnabled());

    // Kits: display names with the serial, commas in labels as they are.
    ASSERT_EQ(o->GetProperty("CalKitCount", v), S_OK);
    EXPECT_EQ(v.AsInt(), 2);
    ASSERT_EQ(o->GetProperty("CalKitList", v), S_OK);
    EXPECT_EQ(v.AsText(), "SOLT 3,5 №A12,N, 50 ohm");
    ASSERT_EQ(o->GetProperty("ConnectorList", v), S_OK);
    EXPECT_EQ(v.AsText(), "3,5/SMA розетка,3,5/SMA вилка,N вилка");
    EXPECT_EQ(o->CallMethod("UpdateKitList", {}), S_OK);
    EXPECT_EQ(kits.updates, 1);
    SCalParams* p = cal->GetCalibrationParams();
    EXPECT_EQ(o->CallMethod("SetCalKit", {Variant(1), Variant("SOLT 3,5 №A12")}), S_OK);
    EXPECT_EQ(p->KitFileName[1], "/kits/a.okf");
    EXPECT_EQ(o->CallMethod("SetCalKit", {Variant(0), Variant("SOLT 3,5")}), E_INVALIDARG);  // label alone
    EXPECT_EQ(o->CallMethod("SetCalKit", {Variant(0), Variant("N, 50 ohm")}), S_OK);
    EXPECT_EQ(p->KitFileName[0], "/kits/b.okf");

    // Connectors: words in any case (Cyrillic too), missing words give defaults.
    struct SConnectorCase {
        const char* text;
        const char* type;
        int gender;
        const char* media;
    };
    const SConnectorCase connectors[] = {{"N male", "N", 1, "coaxial"},
                                         {"N FEMALE", "N", 0, "coaxial"},
                                         {"3,5/SMA РОЗЕТКА", "3,5/SMA", 0, "coaxial"},
                                         {"3,5/SMA Вилка coax2", "3,5/SMA", 1, "coax2"},
                                         {"N other", "N", 2, "coaxial"},
                                         {"", "", 2, "coaxial"}};
    for (const auto& c : connectors) {
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(0), Variant(c.text)}), S_OK) << c.text;
        EXPECT_EQ(p->Connectors[0].type, c.type) << c.text;
        EXPECT_EQ(p->Connectors[0].gender, c.gender) << c.text;
        EXPECT_EQ(p->Connectors[0].media, c.media) << c.text;
    }
    ASSERT_EQ(o->CallMethod("SetConnector", {Variant(1), Variant("N вилка")}), S_OK);
    ASSERT_EQ(o->GetProperty("CalKitListByPort", {Variant(1)}, v), S_OK);
    EXPECT_EQ(v.AsText(), "N, 50 ohm");
    ASSERT_EQ(o->CallMethod("SetConnector", {Variant(0), Variant("3,5/SMA вилка")}), S_OK);
    ASSERT_EQ(o->GetProperty("CalKitListByPort", {Variant(0)}, v), S_OK);
    EXPECT_EQ(v.AsText(), "SOLT 3,5 №A12");

    // Adding needs an existing file and asks nothing; removing deletes through the list.
    EXPECT_EQ(o->CallMethod("AddCalKit", {Variant("/no/such/kit.okf")}), E_INVALIDARG);
    EXPECT_EQ(o->CallMethod("AddCalKit", {Variant("examples/kits/vx7_solt.okf")}), S_OK);
    EXPECT_EQ(kits.added, std::vector<std::string>{"examples/kits/vx7_solt.okf quiet"});
    kits.addResult = false;
    EXPECT_EQ(o->CallMethod("AddCalKit", {Variant("examples/kits/vx7_solt.okf")}), E_FAIL);
    EXPECT_EQ(o->CallMethod("RemoveCalKit", {Variant("SOLT 3,5")}), E_INVALIDARG);
    kits.removeResult = false;
    EXPECT_EQ(o->CallMethod("RemoveCalKit", {Variant("N, 50 ohm")}), E_FAIL);
    kits.removeResult = true;
    EXPECT_EQ(o->CallMethod("RemoveCalKit", {Variant("N, 50 ohm")}), S_OK);
    EXPECT_EQ(kits.GetKitCount(), 1);

    // Methods fill the wizard's record.
    struct SMethodCase {
        int method;
        const char* family;
        const char* type;
        int port;
    };
    const SMethodCase methods[] = {{0, "SOLT", "TP12", 0},     {1, "SOLT", "ER1", 0},     {2, "SOLT", "ER2", 0},
                                   {3, "Response", "RT1", 0}, {4, "Response", "RT2", 0}, {5, "SOLT", "SP1", 1},
                                   {6, "SOLT", "SP2", 2},     {7, "Response", "RR1", 1}, {8, "Response", "RR2", 2},
                                   {9, "TRL", "TRL", 0},      {42, "SOLT", "TP12", 0}};
    for (const auto& m : methods) {
        p->Label = "old";
        ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(m.method)}), S_OK) << m.method;
        EXPECT_EQ(p->Family, m.family) << m.method;
        EXPECT_EQ(p->Type, m.type) << m.method;
        EXPECT_EQ(p->Port, m.port) << m.method;
        EXPECT_EQ(p->Label, "") << m.method;
    }

    // Options of the chosen calibration (TP12 now), written directly.
    ASSERT_EQ(o->PutProperty("CalThruMethod", Variant(1)), S_OK);
    ASSERT_EQ(o->GetProperty("CalThruMethod", v), S_OK);
    EXPECT_EQ(v.AsInt(), 1);
    ASSERT_EQ(o->PutProperty("CalIsolation", Variant(true)), S_OK);
    ASSERT_EQ(o->GetProperty("CalIsolation", v), S_OK);
    EXPECT_EQ(v, Variant(VARIANT_TRUE));
    ASSERT_EQ(o->PutProperty("CalIsolation", Variant(false)), S_OK);
    ASSERT_EQ(o->GetProperty("CalIsolation", v), S_OK);
    EXPECT_EQ(v, Variant(VARIANT_FALSE));
    ASSERT_EQ(o->PutProperty("CalThruMethod", Variant(0)), S_OK);
    // One-port calibrations have no thru.
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(7)}), S_OK);
    EXPECT_EQ(o->GetProperty("CalThruMethod", v), E_FAIL);

    // Two-port correction type, under the data lock.
    ASSERT_EQ(o->PutProperty("CalTwoPortCorrection", Variant(2)), S_OK);
    EXPECT_EQ(dynamic_cast<CTwoPortCalibration*>(cal->GetCalibration("TP12"))->GetCorrType(), 2);
    ASSERT_EQ(o->GetProperty("CalTwoPortCorrection", v), S_OK);
    EXPECT_EQ(v.AsInt(), 2);
    EXPECT_EQ(o->PutProperty("CalTwoPortCorrection", Variant(7)), E_INVALIDARG);
    ASSERT_EQ(o->PutProperty("CalTwoPortCorrection", Variant(0)), S_OK);

    // Options the device announced.
    ASSERT_EQ(o->GetProperty("OptionList", v), S_OK);
    std::string options = v.AsText();
    EXPECT_TRUE(options.empty() || options.front() != ',') << options;

    // Without a wizard calibration.
    ASSERT_EQ(o->GetProperty("CalStepCount", v), E_FAIL);
    EXPECT_EQ(v.AsInt(), 0);
    EXPECT_EQ(o->GetProperty("CalStepDesc", v), E_FAIL);
    EXPECT_EQ(o->CallMethod("CalNextStep", {}), E_FAIL);
    EXPECT_EQ(o->CallMethod("AbortCalibration", {}), S_OK);
    EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(1)}), E_NOTIMPL);
    EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(2)}), E_NOTIMPL);

    // Files: missing or damaged calibration files leave the state; a failed save is a failure, with its reason.
    EXPECT_EQ(o->CallMethod("LoadCalibrationFromFile", {Variant("/no/such/file.vx7c")}), E_INVALIDARG);
    EXPECT_EQ(o->CallMethod("SaveCalibrationToFile", {Variant("/proc/no/such/folder/x.vx7c")}), E_FAIL);
    SErrorInfo info;
    ASSERT_EQ(GetErrorInfo(info), S_OK);
    EXPECT_NE(info.description.find("Не удалось сохранить калибровочные данные в файл \"/proc/no/such/folder/x.vx7c\""),
              std::string::npos)
        << info.description;
    cal->SetKitList(nullptr);
}

// Without a host's list the plug-in scans the kit folder itself: automation and the menu command work on it.
TEST_F(Bench, KitFolderListServesAutomationWithoutAHostList)
{
    namespace fs = std::filesystem;
    const fs::path folder = GetSVDir(SVD_CALKITS);
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file("examples/kits/vx7_solt.okf", folder / "solt.okf");
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    ASSERT_EQ(cal->GetKitList(), static_cast<ICalKitList*>(cal->FolderKitList()));
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    Variant v;
    ASSERT_EQ(o->GetProperty("CalKitList", v), S_OK);
    EXPECT_EQ(v.AsText(), "Пример: набор SOLT 3,5 мм №EX-1");
    // A kit with other connectors goes in under the first free name, quietly.
    EXPECT_EQ(o->CallMethod("AddCalKit", {Variant("examples/kits/coax-n-example.okf")}), S_OK);
    EXPECT_TRUE(fs::exists(folder / "calkit.okf"));
    // SetConnector keeps the waveguide sizes; the example's coaxial kit has none.
    SEConnector& port0 = cal->GetCalibrationParams()->Connectors[0];
    port0.wgWidth = port0.wgHeight = port0.wgRadius = 0;
    ASSERT_EQ(o->CallMethod("SetConnector", {Variant(0), Variant("N вилка")}), S_OK);
    ASSERT_EQ(o->GetProperty("CalKitListByPort", {Variant(0)}, v), S_OK);
    EXPECT_EQ(v.AsText(), "Коаксиальный набор N (пример) №EX-0001");
    EXPECT_TRUE(boxes->texts.empty());

    // Headless the menu command opens no dialog (its modal answer is Cancel) and changes nothing.
    IMenuItem* item = cal->MenuItem("наборов");
    ASSERT_TRUE(item);
    item->Click();
    EXPECT_EQ(cal->FolderKitList()->GetKitCount(), 2);
    EXPECT_TRUE(boxes->texts.empty());

    EXPECT_EQ(o->CallMethod("RemoveCalKit", {Variant("Пример: набор SOLT 3,5 мм №EX-1")}), S_OK);
    EXPECT_FALSE(fs::exists(folder / "solt.okf"));
    ASSERT_EQ(o->GetProperty("CalKitCount", v), S_OK);
    EXPECT_EQ(v.AsInt(), 1);
    fs::remove_all(folder);
}

// The network dialog's logic on the running instrument: an embedded network changes the data, the same
// network de-embedded as well gives the data back.
TEST_F(Bench, EmbeddingThenDeembeddingANetworkReturnsTheData)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    auto worst = [](const std::vector<TExOperator::SPoint>& a, const std::vector<TExOperator::SPoint>& b) {
        EXPECT_EQ(a.size(), b.size());
        double w = 0;
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            for (int k = 0; k < 4; ++k) w = std::max(w, std::abs(a[i].s[k] - b[i].s[k]));
        return w;
    };
    // The reference: the two-port data with the network path on, through a lossless matched line of no
    // length.
    NetworkCorrectionList& list = cal->NetworkList();
    list.PrepareShow();
    list.Editor().model = 2;
    list.Line() = {0, 50, 0, 0};
    list.OnAdd();
    ASSERT_TRUE(list.OnOK());
    const auto plain = Sweep();
    ASSERT_FALSE(plain.empty());

    list.PrepareShow();
    list.Editor().model = 0;
    const std::string file = std::filesystem::absolute("examples/kits/thru-line-50ps.s2p").string();
    list.Editor().port = 0;
    list.Editor().embedding = true;
    list.SetS2PFileName(file);
    list.OnAdd();
    ASSERT_TRUE(list.OnOK());
    ASSERT_EQ(cal->NetCorrections().size(), 2u);
    const auto embedded = Sweep();
    EXPECT_GT(worst(plain, embedded), 0.05) << "the line turns the phase of S11";

    list.PrepareShow();
    list.Editor().model = 0;
    list.Editor().embedding = false;
    list.SetS2PFileName(file);
    list.OnAdd();
    ASSERT_TRUE(list.OnOK());
    ASSERT_EQ(cal->NetCorrections().size(), 3u);
    EXPECT_LT(worst(plain, Sweep()), 1e-6);
    EXPECT_TRUE(boxes->texts.empty());
}

// The port configuration command: the dialog's values reach the conversion and the "parameter" output;
// Cancel changes and sends nothing.
TEST_F(Bench, PortConfigurationSendsTheReferenceImpedances)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    IMenuItem* item = cal->MenuItem("портов");
    ASSERT_TRUE(item);
    auto texts = [&] { return op->ParameterTexts(); };
    ASSERT_TRUE(PumpUntil([&] { return texts().size() >= 2; }, 5000)) << "the scheme state sends them once";
    EXPECT_EQ(texts()[0], "reference_impedance_re_port1=50");

    // Headless without a dialog the command is cancelled.
    std::size_t before = texts().size();
    item->Click();
    SPortConfiguration seen;
    cal->EditPortConfiguration = [&](SPortConfiguration& c) {
        seen = c;
        c.impedance1 = 75;
        c.impedance2 = 1e9;  // clamped to 1e6
        c.useConversion = false;
        c.port2PowerOffset = 3;
        return false;
    };
    item->Click();
    Pump(50);
    EXPECT_EQ(texts().size(), before);
    EXPECT_EQ(seen.impedance1, 50);
    EXPECT_EQ(cal->GetPortConfiguration().impedance1, 50);

    // Conversion off: the base impedances go out whatever the targets.
    cal->EditPortConfiguration = [](SPortConfiguration& c) {
        c.impedance1 = 75;
        c.useConversion = false;
        return true;
    };
    item->Click();
    ASSERT_TRUE(PumpUntil([&] { return texts().size() >= before + 2; }, 5000));
    EXPECT_EQ(texts()[before], "reference_impedance_re_port1=50");
    EXPECT_EQ(cal->GetPortConfiguration().impedance1, 75);

    before = texts().size();
    cal->EditPortConfiguration = [](SPortConfiguration& c) {
        c.useConversion = true;
        c.impedance2 = 1e9;
        c.port2PowerOffset = -100;
        return true;
    };
    item->Click();
    ASSERT_TRUE(PumpUntil([&] { return texts().size() >= before + 2; }, 5000));
    EXPECT_EQ(texts()[before], "reference_impedance_re_port1=75");
    EXPECT_EQ(texts()[before + 1], "reference_impedance_re_port2=1000000");
    const SPortConfiguration now = cal->GetPortConfiguration();
    EXPECT_TRUE(now.useConversion);
    // The offset also follows the device's echoes: an echo of the earlier setting may still be on its way,
    // so the clamped value is awaited rather than read at once.
    EXPECT_TRUE(PumpUntil([&] { return cal->GetPortConfiguration().port2PowerOffset == -40; }, 5000))
        << cal->GetPortConfiguration().port2PowerOffset;
    cal->EditPortConfiguration = nullptr;
}

TEST_F(Bench, AutomationObjectRefusesBadArgumentsAndMissingPieces)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    // Ports other than 0 and 1.
    struct SCall {
        const char* member;
        VariantArgs args;
        unsigned kind;
    };
    const SCall badPorts[] = {
        {"SetCalKit", {Variant(2), Variant("x")}, DISPATCH_METHOD},
        {"SetCalKit", {Variant(-1), Variant("x")}, DISPATCH_METHOD},
        {"SetConnector", {Variant(2), Variant("N")}, DISPATCH_METHOD},
        {"CalKitListByPort", {Variant(5)}, DISPATCH_PROPERTYGET},
        {"SetNetworkEnabled", {Variant(2), Variant(0), Variant(true)}, DISPATCH_METHOD},
        {"SetNetworkType", {Variant(-1), Variant(0), Variant(3)}, DISPATCH_METHOD},
        {"LoadNetworkData", {Variant(3), Variant(0), Variant("examples/kits/thru-line-50ps.s2p")}, DISPATCH_METHOD},
    };
    for (const auto& c : badPorts) {
        Variant r;
        EXPECT_EQ(o->InvokeByName(c.member, c.kind, c.args, &r), E_INVALIDARG) << c.member;
    }
    EXPECT_TRUE(cal->NetCorrections().empty());

    // Kit members answer E_FAIL rather than crash when a host took the kit list away.
    cal->SetKitList(nullptr);
    Variant v;
    EXPECT_EQ(o->GetProperty("CalKitList", v), E_FAIL);
    EXPECT_EQ(o->CallMethod("SetCalKit", {Variant(0), Variant("x")}), E_FAIL);

    // Null out-pointers of direct callers.
    auto* impl = static_cast<TVX7Calibrator_COMImpl*>(o.Get());
    EXPECT_EQ(impl->get_Correction(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalKitCount(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalStepCount(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalThruMethod(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalIsolation(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalKitList(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalKitListByPort(0, nullptr), E_POINTER);
    EXPECT_EQ(impl->get_OptionList(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_ConnectorList(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalStepDesc(nullptr), E_POINTER);
    EXPECT_EQ(impl->get_CalTwoPortCorrection(nullptr), E_POINTER);

    // At most five sinks.
    std::vector<AutoPtr<CEventSink>> sinks;
    std::vector<std::uint32_t> cookies;
    for (int i = 0; i < 6; ++i) {
        sinks.push_back(MakeAuto<CEventSink>([](DISPID, const VariantArgs&) {}));
        std::uint32_t cookie = 0;
        EXPECT_EQ(o->Advise(sinks.back().Get(), cookie), i < 5 ? S_OK : CONNECT_E_ADVISELIMIT) << i;
        if (cookie) cookies.push_back(cookie);
    }
    for (std::uint32_t c : cookies) EXPECT_EQ(o->Unadvise(c), S_OK);

    // After the scheme closes, the object a script still holds answers E_POINTER.
    root->Stop();
    root->Close();
    cal = nullptr;
    EXPECT_EQ(o->GetProperty("Correction", v), E_POINTER);
    EXPECT_EQ(o->CallMethod("SetCalMethod", {Variant(0)}), E_POINTER);
    EXPECT_EQ(o->CallMethod("LoadCalibrationFromFile", {Variant("x.vx7c")}), E_POINTER);

    // An object made through the class (by ProgID or class id) has no plug-in. (The plug-in library probed
    // from the folder took the class with it when it was unloaded; this binary's copy offers it again.)
    ASSERT_EQ(CorrectixRegisterServer(), S_OK);
    for (const char* name : {"Correctix.VX7Calibrator_COM", "{CFFA7C09-E8F8-4EEC-9BDF-C06F27930C85}"}) {
        AutoPtr<IAutomationObject> made;
        ASSERT_EQ(CreateAutomationObject(name, made), S_OK) << name;
        EXPECT_EQ(made->GetProperty("Correction", v), E_POINTER);
    }
}

TEST_F(Bench, AutomationNetworksFollowTheMaskAndSurviveABadFile)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    // Port 2, embedding: one disabled data network made; without its data it is not switched on (one log
    // line says why, instead of a report for every row of every sweep).
    std::vector<std::string> refusals;
    std::mutex refusalLock;
    const int logId = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(refusalLock);
        if (t.find("не загружены данные цепи") != std::string::npos || t.find(kContractReportHead) != std::string::npos)
            refusals.push_back(t);
    });
    const int maskBefore = cal->ActiveMask();
    EXPECT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(1), Variant(1), Variant(true)}), E_FAIL);
    ASSERT_EQ(cal->NetCorrections().size(), 1u);
    CNetworkCorrection* n = cal->NetCorrections()[0];
    EXPECT_EQ(n->GetPort(), 1);
    EXPECT_EQ(n->GetCorrectionType(), 1);
    EXPECT_FALSE(n->IsEnabled());
    EXPECT_EQ(cal->ActiveMask(), maskBefore);
    op->ClearPoints();
    cal->RunByMask(1);
    EXPECT_TRUE(PumpUntil([&] { return op->Covered(1); }, 10000));  // a sweep goes by without a report
    UnsubscribeLog(logId);
    {
        std::lock_guard<std::mutex> g(refusalLock);
        ASSERT_EQ(refusals.size(), 1u) << ::testing::PrintToString(refusals);
        EXPECT_NE(refusals[0].find("порта 2"), std::string::npos) << refusals[0];
    }

    // Data: a good file replaces the network; a missing or damaged one keeps it.
    ASSERT_EQ(o->CallMethod("LoadNetworkData", {Variant(1), Variant(1), Variant("examples/kits/thru-line-50ps.s2p")}),
              S_OK);
    // With its data it is switched on, and both ports are asked for at once; a second call finds it.
    ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(1), Variant(1), Variant(true)}), S_OK);
    ASSERT_EQ(cal->NetCorrections().size(), 1u);
    EXPECT_TRUE(n->IsEnabled());
    EXPECT_EQ(cal->ActiveMask(), 3);
    ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(1), Variant(1), Variant(false)}), S_OK);
    EXPECT_FALSE(n->IsEnabled());
    auto* data = dynamic_cast<CDataNetwork*>(n->GetNetwork());
    ASSERT_TRUE(data);
    ASSERT_TRUE(data->GetData());
    const std::string bad = OwnTempDir() + "/bad.s2p";
    std::ofstream(bad) << "# GHz S RI R 50\n1 0 0 x\n";
    for (const std::string& file : {std::string("/no/such/net.s2p"), bad}) {
        EXPECT_EQ(o->CallMethod("LoadNetworkData", {Variant(1), Variant(1), Variant(file)}), E_INVALIDARG) << file;
        EXPECT_EQ(n->GetNetwork(), data) << file;
        EXPECT_TRUE(data->GetData()) << file;
    }
    ASSERT_EQ(cal->NetCorrections().size(), 1u);

    // Network types: 3 (the library's data) selects the data model; unknown codes are refused.
    ASSERT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(2)}), S_OK);
    ASSERT_EQ(cal->NetCorrections().size(), 2u);
    EXPECT_EQ(cal->NetCorrections()[1]->GetNetwork()->m_nType, 2);
    ASSERT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(3)}), S_OK);
    EXPECT_EQ(cal->NetCorrections()[1]->GetNetwork()->m_nType, 0);
    EXPECT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(9)}), E_INVALIDARG);
    EXPECT_NE(cal->NetCorrections()[1]->GetNetwork(), nullptr);

    // An enabled line turned into a data network has no data yet: it is switched off, with one log line,
    // and the sweeps go on without a report.
    ASSERT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(2)}), S_OK);
    ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(0), Variant(0), Variant(true)}), S_OK);
    CNetworkCorrection* line = cal->NetCorrections()[1];
    ASSERT_TRUE(line->IsEnabled());
    const int logAgain = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(refusalLock);
        if (t.find("не загружены данные цепи") != std::string::npos || t.find("Assertion failed") != std::string::npos)
            refusals.push_back(t);
    });
    {
        std::lock_guard<std::mutex> g(refusalLock);
        refusals.clear();
    }
    ASSERT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(3)}), S_OK);
    EXPECT_EQ(line->GetNetwork()->m_nType, 0);
    EXPECT_FALSE(line->IsEnabled());
    op->ClearPoints();
    cal->RunByMask(1);
    EXPECT_TRUE(PumpUntil([&] { return op->Covered(1); }, 10000));
    UnsubscribeLog(logAgain);
    std::lock_guard<std::mutex> g(refusalLock);
    ASSERT_EQ(refusals.size(), 1u) << ::testing::PrintToString(refusals);
    EXPECT_NE(refusals[0].find("выключена"), std::string::npos) << refusals[0];
}

// A network set up by a script acts on the sweep: the line embedded at port 1 is in the corrected data.
TEST_F(Bench, ScriptedNetworkCorrectionActsOnTheSweep)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    AutoPtr<IAutomationObject> o = CalibratorOf(*root);
    ASSERT_TRUE(o);
    const auto plain = Sweep();
    ASSERT_FALSE(plain.empty());
    const std::string file = std::filesystem::absolute("examples/kits/thru-line-50ps.s2p").string();
    ASSERT_EQ(o->CallMethod("LoadNetworkData", {Variant(0), Variant(1), Variant(file)}), S_OK);
    ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(0), Variant(1), Variant(true)}), S_OK);
    const auto embedded = Sweep();
    ASSERT_EQ(embedded.size(), plain.size());
    CDataNetwork line;
    ASSERT_EQ(line.LoadFromFile(file), 0);
    double worst = 0, moved = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const auto& p = plain[i];
        CSParamMatrix N, R;
        line.GetValue(p.frequency * 1e6, N);
        CascadeNetworks(N, CSParamMatrix(p.s[0], p.s[1], p.s[2], p.s[3]), R);
        const cplx want[4] = {R.S(1, 1), R.S(2, 1), R.S(1, 2), R.S(2, 2)};
        for (int k = 0; k < 4; ++k) {
            worst = std::max(worst, std::abs(embedded[i].s[k] - want[k]));
            moved = std::max(moved, std::abs(embedded[i].s[k] - p.s[k]));
        }
    }
    EXPECT_GT(moved, 0.05) << "the line turns the phase of S11";
    EXPECT_LT(worst, 1e-9);
}

TEST_F(Bench, ScriptedGuidedCalibrationHearsEveryStepEnd)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits);
    ASSERT_TRUE(o);
    int ended = 0;
    std::uint32_t self = 0;
    // The first sink leaves during its first event: the fire goes on with a copy of the sinks.
    auto leaving = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) {
        if (id == 1 && self) {
            o->Unadvise(self);
            self = 0;
        }
    });
    auto counting = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) { ended += id == 1; });
    std::uint32_t cookie = 0;
    ASSERT_EQ(o->Advise(leaving.Get(), self), S_OK);
    ASSERT_EQ(o->Advise(counting.Get(), cookie), S_OK);

    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(5)}), S_OK);  // one-port at port 1
    ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(0), Variant("VX7 SOLT №1")}), S_OK);
    ASSERT_EQ(o->CallMethod("SetConnector", {Variant(0), Variant("3,5/SMA розетка")}), S_OK);
    StopTheRun();
    ASSERT_EQ(o->CallMethod("RunCalibration", {Variant(0)}), S_OK);
    Variant v;
    ASSERT_EQ(o->GetProperty("CalStepCount", v), S_OK);
    const int steps = v.AsInt();
    ASSERT_GT(steps, 0);
    for (int i = 0; i < steps; ++i) {
        ASSERT_EQ(o->GetProperty("CalStepDesc", v), S_OK);
        ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep()))) << i;
        ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << i;
        ASSERT_TRUE(PumpUntil([&] { return ended == i + 1; }, 30000)) << "step " << i;
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    EXPECT_EQ(self, 0u);
    EXPECT_EQ(o->CallMethod("CalNextStep", {}), S_OK);  // the final page finishes
    EXPECT_EQ(cal->GetCalibration("SP1")->GetCorrectionMask() != 0, true);
    EXPECT_EQ(o->Unadvise(cookie), S_OK);
    cal->SetKitList(nullptr);
}

// A script's guided calibrations through the automation object, one after another in one scheme: every
// method the object offers corrects what it covers within a ten-thousandth of what that method makes of the
// simulator's model (the device itself for the full two-port methods; the one-port and enhanced-response
// methods keep the other port's load match, the response methods the terms they do not measure).
TEST_F(Bench, ScriptedGuidedCalibrationsCorrectTheDeviceWithinATenThousandth)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/methods_vx7.sms"));
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits, "calibration/plugin/tests/schemes/methods_vx7.okf");
    ASSERT_TRUE(o);
    printf("at open TP12 mask %d\n", cal->GetCalibration("TP12")->GetCorrectionMask());
    int ended = 0;
    auto counting = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) { ended += id == 1; });
    std::uint32_t cookie = 0;
    ASSERT_EQ(o->Advise(counting.Get(), cookie), S_OK);
    // A method the calibration page does not offer (one port's, with both ports chosen) is refused, not
    // replaced by another.
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(correctix_automation::QSOLT1)}), S_OK);
    for (int port = 0; port < 2; ++port) {
        ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
    }
    cal->GetCalibrationParams()->Ports = 0;
    StopTheRun();
    EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), E_FAIL);
    EXPECT_FALSE(cal->Wizard().Active());
    EXPECT_EQ(cal->GetCalibrationParams()->Calibration, nullptr);
    EXPECT_EQ(cal->GetCalibrationParams()->KitHandle, 0);

    // The standards as the simulator connects them.
    sim::CSimConnection standards;
    ASSERT_TRUE(standards.LoadKit("calibration/plugin/tests/schemes/methods_vx7.okf", nullptr));
    auto standard = [&](const char* connection, double f) {
        std::array<cplx, 4> s{};
        EXPECT_TRUE(standards.Connect(connection, nullptr) && standards.SParameters(f, s.data())) << connection;
        return s;
    };
    auto raw = [&](const cplx* s) {
        std::array<cplx, 4> m{};
        RawReadings(truth, s, m.data());
        return m;
    };
    const cplx el1 = truth.errors.el, el2 = truth.port2Errors ? truth.errorsPort2.el : truth.errors.el;
    // What each method makes of the device at f, into s (S11, S21, S12, S22).
    using SExpected = std::function<void(double, const cplx*, cplx*)>;
    const SExpected full = [](double, const cplx*, cplx*) {};
    const SExpected onePort1 = [&](double, const cplx* d, cplx* s) { s[0] = d[0] + d[1] * d[2] * el1 / (1.0 - d[3] * el1); };
    const SExpected onePort2 = [&](double, const cplx* d, cplx* s) { s[3] = d[3] + d[2] * d[1] * el2 / (1.0 - d[0] * el2); };
    // Response on reflection: the tracking is the mean of the open's and the short's.
    const SExpected reflection1 = [&](double f, const cplx* d, cplx* s) {
        const auto o = standard("port1=open", f), sh = standard("port1=short", f);
        s[0] = raw(d)[0] / ((raw(o.data())[0] / o[0] + raw(sh.data())[0] / sh[0]) / 2.0);
    };
    const SExpected reflection2 = [&](double f, const cplx* d, cplx* s) {
        const auto o = standard("port2=open", f), sh = standard("port2=short", f);
        s[3] = raw(d)[3] / ((raw(o.data())[3] / o[3] + raw(sh.data())[3] / sh[3]) / 2.0);
    };
    // Response on transmission: the thru's reading is the tracking.
    const SExpected thru1 = [&](double f, const cplx* d, cplx* s) {
        const auto t = standard("thru", f);
        s[1] = raw(d)[1] / raw(t.data())[1] * t[1];
    };
    const SExpected thru2 = [&](double f, const cplx* d, cplx* s) {
        const auto t = standard("thru", f);
        s[2] = raw(d)[2] / raw(t.data())[2] * t[2];
    };
    // Enhanced response: a full one-port at the driving port; the transmission keeps the far port's match.
    const SExpected enhanced1 = [&](double f, const cplx* d, cplx* s) {
        onePort1(f, d, s);
        s[1] = d[1] / (1.0 - el1 * d[3]);
    };
    const SExpected enhanced2 = [&](double f, const cplx* d, cplx* s) {
        onePort2(f, d, s);
        s[2] = d[2] / (1.0 - el2 * d[0]);
    };
    struct SCase {
        const char* name;
        int method;
        const char* type;
        int ports;      // ports given a kit and a connector: bit 0 port 1, bit 1 port 2
        int mask;       // correction mask of the result
        unsigned covers;  // S-parameters compared (bit k: S11, S21, S12, S22)
        const SExpected* expected;
        int thru = correctix_automation::defined;
    };
    using namespace correctix_automation;
    const SCase cases[] = {
        {"SOLT of both ports", SOLT, "TP12", 3, 15, 15, &full},
        {"SOLT with an unknown thru", SOLT, "TP12", 3, 15, 15, &full, unknown},
        {"TRL", TRL, "TRL", 3, 15, 15, &full},
        {"one-port at port 1", QSOLT1, "SP1", 1, 1, 1, &onePort1},
        {"one-port at port 2", QSOLT2, "SP2", 2, 4, 8, &onePort2},
        {"response on reflection at port 1", RESP1, "RR1", 1, 1, 1, &reflection1},
        {"response on reflection at port 2", RESP2, "RR2", 2, 4, 8, &reflection2},
        {"enhanced response from port 1", EnhResp1, "ER1", 3, 3, 3, &enhanced1},
        {"enhanced response from port 2", EnhResp2, "ER2", 3, 12, 12, &enhanced2},
        {"response thru from port 1", THRU1, "RT1", 3, 2, 2, &thru1},
        {"response thru from port 2", THRU2, "RT2", 3, 8, 4, &thru2},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(c.method)}), S_OK);
        for (int port = 0; port < 2; ++port) {
            if (!(c.ports & (1 << port))) continue;
            ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
            ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
        }
        if (c.method == SOLT) {
            ASSERT_EQ(o->PutProperty("CalThruMethod", Variant(c.thru)), S_OK);
        }
        {
            // Each method corrects alone.
            CSafeLock lock(*cal);
            for (const SCase& other : cases) cal->GetCalibration(other.type)->SetEnabled(other.type == c.type);
        }
        StopTheRun();
        ASSERT_EQ(o->CallMethod("RunCalibration", {Variant(guided)}), S_OK);
        Variant v;
        ASSERT_EQ(o->GetProperty("CalStepCount", v), S_OK);
        const int steps = v.AsInt();
        ASSERT_GT(steps, 0);
        if (c.method == SOLT) {
            ASSERT_EQ(o->GetProperty("CalThruMethod", v), S_OK);
            EXPECT_EQ(v.AsInt(), c.thru);
        }
        ended = 0;
        for (int i = 0; i < steps; ++i) {
            ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep()))) << i;
            ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << i;
            ASSERT_TRUE(PumpUntil([&] { return ended == i + 1; }, 30000)) << "step " << i;
            PumpUntil([&] { return !cal->Running(); }, 2000);
        }
        ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << cal->WizardView().text;  // the final page finishes
        EXPECT_EQ(cal->GetCalibrationParams()->Calibration, nullptr);
        EXPECT_EQ(cal->GetCalibration(c.type)->GetCorrectionMask(), c.mask);
        const sim::SDeviceUnderTest& dut = truth.dut;
        const double worst = MeasureDeviceUnderTest(
            *cal, *op,
            [&](double f, cplx* s) {
                dut.SParameters(f, s);
                const cplx d[4] = {s[0], s[1], s[2], s[3]};
                (*c.expected)(f, d, s);
            },
            c.covers);
        EXPECT_GE(worst, 0) << "no sweep";
        EXPECT_LT(worst, 1e-4);
    }
    // Isolation that the kit cannot give (it has no isolation standards): the script is refused rather than
    // given a calibration without it, and the option reads back false.
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(SOLT)}), S_OK);
    ASSERT_EQ(o->PutProperty("CalIsolation", Variant(true)), S_OK);
    StopTheRun();
    EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(guided)}), E_FAIL);
    EXPECT_FALSE(cal->Wizard().Active());
    Variant isolation;
    ASSERT_EQ(o->GetProperty("CalIsolation", isolation), S_OK);
    EXPECT_EQ(isolation, Variant(VARIANT_FALSE));
    EXPECT_EQ(o->Unadvise(cookie), S_OK);
    cal->SetKitList(nullptr);
}

// The methods scheme with the kit that holds two cables outside its variants, and a sweep of its own (the sweep
// starter's settings), written into the test's folder.
std::string RootsScheme(const std::string& name, const std::vector<std::pair<const char*, std::string>>& sweep)
{
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_file("calibration/plugin/tests/schemes/methods_vx7.sms"));
    doc.select_node("/scheme/node[@class='TSimInstrument']/parameters").node().attribute("kit").set_value(
        "calibration/plugin/tests/schemes/roots_vx7.okf");
    pugi::xml_node start = doc.select_node("/scheme/node[@class='TExSweepStart']/parameters").node();
    for (const auto& [key, value] : sweep) {
        if (!start.attribute(key)) start.append_attribute(key);
        start.attribute(key).set_value(value.c_str());
    }
    const std::string file = OwnTempDir() + "/" + name + ".sms";
    EXPECT_TRUE(doc.save_file(file.c_str()));
    return file;
}

// A script calibrates both ports with SOLT over the sweep of the scheme, the thru step connecting `thru` (the
// simulator's connection), and stops on the final page: true when it offers to finish.
bool Bench::ScriptedSoltReachesTheFinalPage(IAutomationObject& o, int thruMethod, const std::string& thru)
{
    using namespace correctix_automation;
    int ended = 0;
    auto counting = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) { ended += id == 1; });
    std::uint32_t cookie = 0;
    EXPECT_EQ(o.Advise(counting.Get(), cookie), S_OK);
    EXPECT_EQ(o.CallMethod("SetCalMethod", {Variant(SOLT)}), S_OK);
    for (int port = 0; port < 2; ++port) {
        EXPECT_EQ(o.CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
        EXPECT_EQ(o.CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
    }
    EXPECT_EQ(o.PutProperty("CalThruMethod", Variant(thruMethod)), S_OK);
    {
        CSafeLock lock(*cal);
        for (const char* type : {"TP12", "SP1", "SP2"}) cal->GetCalibration(type)->SetEnabled(std::string(type) == "TP12");
    }
    StopTheRun();
    bool ok = o.CallMethod("RunCalibration", {Variant(guided)}) == S_OK;
    Variant v;
    ok = ok && o.GetProperty("CalStepCount", v) == S_OK && v.AsInt() > 0;
    const int steps = ok ? v.AsInt() : 0;
    for (int i = 0; ok && i < steps; ++i) {
        const std::string connection = StepConnection(*cal, cal->WizardStep());
        ok = ConnectConfirmed(*op, connection == "thru" ? thru : connection) && o.CallMethod("CalNextStep", {}) == S_OK &&
             PumpUntil([&] { return ended == i + 1; }, 30000);
        EXPECT_TRUE(ok) << "step " << i;
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    EXPECT_EQ(o.Unadvise(cookie), S_OK);
    return ok && cal->WizardView().lastStep && !cal->WizardView().forwardDisabled;
}

// The sign of an unknown thru's transmission through the plug-in and the simulator: a sweep whose phase decides
// it ends on «Калибровка завершена» and corrects the device; one that cannot (one frequency, a band far from
// 0 Hz, steps too coarse) ends on the final page with the reason and what to change, and «Готово» stays off.
// A frequency list in no order corrects at its own points.
TEST_F(Bench, ScriptedUnknownThruIsRightOrRefusedOnTheFinalPage)
{
    using namespace correctix_automation;
    auto list = [](std::initializer_list<double> ghz) {
        std::string t;
        for (double f : ghz) t += (t.empty() ? "" : " ") + std::to_string(std::llround(f * 1e9));
        return t;
    };
    std::string fineShuffled;  // 0.5-1.5 GHz in 5 MHz steps, its upper half first
    for (int half = 1; half >= 0; --half)
        for (int i = half * 100; i < (half + 1) * 100; ++i) fineShuffled += std::to_string(500000000 + i * 5000000) + " ";
    struct SCase {
        const char* what;
        std::vector<std::pair<const char*, std::string>> sweep;
        int thruMethod;
        const char* thru;     // the simulator's connection at the thru step
        const char* refusal;  // nullptr: finished, and the device corrected
    } cases[] = {
        {"CW 2.5 GHz, a 150 ps thru", {{"start", "2500000000"}, {"step", "0"}, {"points", "3"}}, unknown,
         "thru=cable150ps", "двух разных частот"},
        {"11 points over 4.95-5.05 GHz, a 1 ns cable", {{"start", "4950000000"}, {"step", "10000000"}, {"points", "11"}},
         unknown, "thru=cable1ns", "с более низкой частоты"},
        {"1, 4.5 and 8 GHz, a 150 ps thru", {{"start", "1000000000"}, {"step", "3500000000"}, {"points", "3"}}, unknown,
         "thru=cable150ps", "Уменьшите шаг по частоте"},
        {"0.5-1.5 GHz in 201 points, a 1 ns cable", {{"start", "500000000"}, {"step", "5000000"}, {"points", "201"}},
         unknown, "thru=cable1ns", nullptr},
        {"a list of two bands in no order, defined thru", {{"list", list({8.0, 8.1, 8.2, 1.0, 1.1, 1.2})}}, defined,
         "thru", nullptr},
        {"a list of two bands in no order, a 150 ps thru", {{"list", list({8.0, 8.1, 8.2, 1.0, 1.1, 1.2})}}, unknown,
         "thru=cable150ps", "Уменьшите шаг по частоте"},
        {"a fine list in no order, a 1 ns cable", {{"list", fineShuffled}}, unknown, "thru=cable1ns", nullptr},
        // A flush thru over 0.1-8 GHz in 61 points could as well be a 3.8 ns cable of alternating sign: the note
        // names the step to use, and a sweep with it finishes.
        {"0.1-8 GHz in 61 points, a flush thru", {{"start", "100000000"}, {"step", "131000000"}, {"points", "61"}},
         unknown, "thru", "Уменьшите шаг по частоте до 89 МГц"},
        {"0.1-7.8 GHz in steps of 89 MHz, a flush thru", {{"start", "100000000"}, {"step", "89000000"}, {"points", "88"}},
         unknown, "thru", nullptr},
    };
    int k = 0;
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (k++) {
            TearDown();
            SetUp();
        }
        const bool isList = c.sweep.front().first == std::string("list");
        const std::string scheme = RootsScheme("roots" + std::to_string(k), c.sweep);
        ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str(), false, {}, isList ? SWEEP_FREQUENCY_LIST : SWEEP_FREQUENCY));
        CFakeKitList kits;
        AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits, "calibration/plugin/tests/schemes/roots_vx7.okf");
        ASSERT_TRUE(o);
        const bool offered = ScriptedSoltReachesTheFinalPage(*o, c.thruMethod, c.thru);
        const SWizardView page = cal->WizardView();
        if (!c.refusal) {
            ASSERT_TRUE(offered) << page.text;
            EXPECT_EQ(page.caption, "Калибровка завершена");
            ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK);  // «Готово»
            EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
            const double worst = Measure();
            EXPECT_GE(worst, 0);
            EXPECT_LT(worst, 1e-4);
        } else {
            EXPECT_FALSE(offered);
            EXPECT_TRUE(page.lastStep);
            EXPECT_TRUE(page.forwardDisabled);
            EXPECT_EQ(page.caption, "Ошибка при калибровке!");
            EXPECT_NE(page.text.find("Калибровка с неизвестной перемычкой невозможна"), std::string::npos) << page.text;
            EXPECT_NE(page.text.find(c.refusal), std::string::npos) << page.text;
            EXPECT_EQ(o->CallMethod("CalNextStep", {}), E_FAIL);
            EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 0);
            EXPECT_EQ(o->CallMethod("AbortCalibration", {}), S_OK);
        }
        cal->SetKitList(nullptr);
    }
}

// Source power calibration of each port through the device plug-in, read by the simulated power meter: once
// the table is in force, the simulated output at every point of the corrected sweep is on the target.
TEST_F(Bench, SourcePowerRunLevelsTheSimulatedPortWithinAHundredthOfADecibel)
{
    Open("calibration/plugin/tests/schemes/power_vx7.sms");
    // A power calibration has no kit: no kit library error may come up on the way (headless, the engine's
    // messages go to the log), and the readings break no contract.
    std::vector<std::string> faults;
    std::mutex faultLock;
    const int logId = SubscribeLog([&](const std::string& t) {
        std::lock_guard<std::mutex> g(faultLock);
        if (t.rfind("Ошибка", 0) == 0 || t.find(kContractReportHead) != std::string::npos) faults.push_back(t);
    });
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
    const CSweepParameters sweep = cal->CurrentSweep();
    for (int port = 0; port < 2; ++port) {
        SCOPED_TRACE(port + 1);
        boxes->texts.clear();
        const double target = port == 0 ? sweep.dPower - sweep.V1 : sweep.dPower - sweep.V2 + sweep.dPower2Offset;
        source.ClickCalibrate(port, 0.1, 0);
        EXPECT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
        EXPECT_EQ(cal->GetCalibration(port == 0 ? "SRC1" : "SRC2")->GetCorrectionMask(), port == 0 ? 16 : 32);
        // A sweep driven by the port with the table in force.
        StopTheRun();
        cal->Run(port == 0 ? 3 : 5);
        double worst = 1e9;
        EXPECT_TRUE(LevelledTo(sweep, port, target, worst)) << "worst remaining error " << worst << " dB";
    }
    cal->SetPowerDialogs(nullptr, nullptr);
    UnsubscribeLog(logId);
    std::lock_guard<std::mutex> g(faultLock);
    EXPECT_EQ(faults, std::vector<std::string>{});
}

// A source power run over a frequency list out of order levels every point of it: the device looks its table
// up by frequency, whatever order the sweep took the points in.
TEST_F(Bench, SourcePowerRunOverAListOutOfOrderLevelsEveryPoint)
{
    const std::string scheme = OwnTempDir() + "/power_list_vx7.sms";
    {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file("calibration/plugin/tests/schemes/power_vx7.sms"));
        pugi::xml_node start = doc.select_node("/scheme/node[@class='TExSweepStart']/parameters").node();
        start.append_attribute("list").set_value("1500000000 600000000 2500000000 900000000 2000000000 700000000");
        ASSERT_TRUE(doc.save_file(scheme.c_str()));
    }
    ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str(), false, {}, SWEEP_FREQUENCY_LIST));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
    const CSweepParameters sweep = cal->CurrentSweep();
    ASSERT_EQ(sweep.nFreqPoints, 6u);
    const double target = sweep.dPower - sweep.V1;
    ASSERT_NO_FATAL_FAILURE(CalibrateSourcePowerOfPort1(source));
    StopTheRun();
    cal->Run(3);
    double worst = 1e9;
    EXPECT_TRUE(LevelledTo(sweep, 0, target, worst)) << "worst remaining error " << worst << " dB";
    cal->SetPowerDialogs(nullptr, nullptr);
}

// The output power changed by another client of the device after a source power calibration: the device plug-in
// leaves its table mode on every output power it is given, and the correction in force still levels the port
// at the new power.
TEST_F(Bench, ASourcePowerCorrectionOutlivesAPowerChangeOfAnotherClient)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
    ASSERT_NO_FATAL_FAILURE(CalibrateSourcePowerOfPort1(source));
    StopTheRun();
    // The sweep starter, another client of the device plug-in, sets the output power 5 dB lower.
    const CSweepParameters before = cal->CurrentSweep();
    const double power = before.dPower - 5;
    IBasePluginInterface* s = nullptr;
    root->GetPlugin(s, "start");
    auto* starter = dynamic_cast<CExBasePlugin*>(s);
    ASSERT_TRUE(starter);
    auto* prm = new CDevParameter(P_RF_OUTPUT, 10, 4, 2, MI_SET);
    prm->Head()->FlagA = 5;
    for (int i = 0; i < 10; ++i) prm->SetValue(i, 0);
    prm->SetValue(1, before.nPwrInt1);
    prm->SetValue(2, before.V1);
    prm->SetValue(4, power);
    prm->SetValue(7, before.V2);
    prm->SetValue(9, power);
    ASSERT_EQ(starter->GetOutLinkPoint("command")->Send(prm), 0);
    ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().dPower == power; }, 5000));
    const CSweepParameters sweep = cal->CurrentSweep();
    const double target = sweep.dPower - sweep.V1;
    cal->Run(3);
    double worst = 1e9;
    EXPECT_TRUE(LevelledTo(sweep, 0, target, worst)) << "worst remaining error " << worst << " dB";
    cal->SetPowerDialogs(nullptr, nullptr);
}

// A source power calibration loaded by a script right after the start, before the device has said that it
// cannot take power tables: once it says so, the calibration is not left looking in force while the device
// ignores it.
TEST_F(Bench, ASourcePowerFileLoadedBeforeTheDeviceRefusesTablesIsNotLeftInForce)
{
    const std::string file = OwnTempDir() + "/src1.vx7c";
    {
        ASSERT_NO_FATAL_FAILURE(SavePort1sSourcePowerCalibration(file));
        TearDown();
        SetUp();
    }
    const std::string scheme = OwnTempDir() + "/no_power_list_vx7.sms";
    {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file("calibration/plugin/tests/schemes/power_vx7.sms"));
        doc.select_node("/scheme/node[@class='TSimInstrument']/parameters").node().append_attribute("power_list").set_value(
            "no");
        ASSERT_TRUE(doc.save_file(scheme.c_str()));
    }
    // The load races the device's first answer: before it, the file loads and is dropped when the answer
    // comes; after it, the file is refused at once. Either way it must not be left in force.
    int loaded = -2;
    ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str(), false, [&] { loaded = cal->LoadCalibrationFromFile(file, true); }));
    ASSERT_TRUE(loaded == 0 || loaded == 1) << loaded;
    CCustomCalibration* src1 = cal->GetCalibration("SRC1");
    ASSERT_TRUE(PumpUntil([&] { return !src1->GetOptionList()->GetOption("power_list")->Value; }, 5000));
    EXPECT_TRUE(PumpUntil([&] { return src1->GetCorrectionMask() == 0 || !src1->IsEnabled(); }, 2000))
        << "the source power correction still looks in force on a device that ignores its table";
    // A file taken before the answer is dropped with the usual warning; a script's refused load has its result.
    if (loaded == 0)
        EXPECT_TRUE(PumpUntil([&] { return boxes->Has("не поддерживает функцию коррекции выходной мощности"); }, 2000))
            << ::testing::PrintToString(boxes->texts);
}

// "Подключить" in a scheme whose calibration module has no power meter wired: the dialog says so instead of
// doing nothing, and the meter stays disconnected.
TEST_F(Bench, ConnectWithNoPowerMeterWiredSaysSo)
{
    const std::string scheme = OwnTempDir() + "/no_meter_vx7.sms";
    {
        std::string text = ReadAll("calibration/plugin/tests/schemes/power_vx7.sms");
        const std::string wire = "<output name=\"pm_connect\"><link node=\"meter\" linkpoint=\"pm_connect\"/></output>";
        const std::size_t at = text.find(wire);
        ASSERT_NE(at, std::string::npos);
        text.erase(at, wire.size());
        std::ofstream(scheme) << text;
    }
    ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str()));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    cal->SetPowerDialogs(&source, &receivers);
    source.Showing = receivers.Showing = true;
    const struct {
        const char* caption;
        std::function<void()> click;
    } doors[] = {
        {"Калибровка выходной мощности", [&] { source.ClickConnect(); }},
        {"Калибровка приёмника", [&] { receivers.ClickConnect(); }},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.caption);
        boxes->texts.clear();
        door.click();
        EXPECT_TRUE(boxes->Has(std::string(door.caption) + ": Измеритель мощности не подключен к схеме"))
            << ::testing::PrintToString(boxes->texts);
        EXPECT_FALSE(cal->PowerMeterConnected());
    }
    cal->SetPowerDialogs(nullptr, nullptr);
}

// One run at a time: the power runs are refused while a wizard run is under way (they would take its record).
TEST_F(Bench, PowerRunsAreRefusedWhileTheWizardRuns)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    cal->SetPowerDialogs(&source, &receivers);
    SCalParams* p = ExampleOnePortRecord();
    StopTheRun();
    ASSERT_TRUE(cal->RunWizard(CALMODE_CUSTOM));
    CCustomCalibration* sp1 = p->Calibration;
    ASSERT_EQ(sp1, cal->GetCalibration("SP1"));
    const unsigned page = cal->WizardStep();
    source.ClickCalibrate(0);
    EXPECT_TRUE(boxes->Has("Калибровка выходной мощности: Мастер калибровки уже запущен."))
        << ::testing::PrintToString(boxes->texts);
    receivers.ClickCalibrate(0, 0, false);
    EXPECT_TRUE(boxes->Has("Калибровка приёмника: Мастер калибровки уже запущен."))
        << ::testing::PrintToString(boxes->texts);
    EXPECT_EQ(p->Calibration, sp1);
    EXPECT_EQ(p->Mode, CALMODE_CUSTOM);
    EXPECT_EQ(cal->WizardStep(), page);
    cal->CancelWizard();
    cal->SetPowerDialogs(nullptr, nullptr);
}

// Receiver A1 (fed from port 1) with the meter, through the device plug-in and the data path: the simulated
// readings carry the port's real output (flatness included) and A1's gain error; the corrected readings are
// the incident level the meter read, so the norm is exactly the inverse of the gain error.
TEST_F(Bench, ReceiverRunWithTheMeterTakesOutTheReceiversGainError)
{
    Open("calibration/plugin/tests/schemes/power_vx7.sms");
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    cal->SetPowerDialogs(&source, &receivers);
    receivers.Showing = true;
    receivers.ClickConnect();
    ASSERT_TRUE(PumpUntil([&] { return cal->PowerMeterConnected() && receivers.GetPowerMeterInfo() != "-"; }, 5000));
    receivers.ClickCalibrate(0, 0, true);
    EXPECT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    CCustomCalibration* a1 = cal->GetCalibration("RCVA1");
    ASSERT_EQ(a1->GetCorrectionMask(), 64);
    CErrorFactor* norm = a1->CCustomCalibration::GetErrorFactor("norm", 0);
    ASSERT_TRUE(norm);
    ASSERT_EQ(norm->Size(), std::size_t(cal->CurrentSweep().nFreqPoints));
    for (std::size_t i = 0; i < norm->Size(); ++i)
        EXPECT_NEAR(20 * std::log10(std::abs(norm->Value(i))), -truth.receiverGainDb[0], 0.01) << i;
    cal->SetPowerDialogs(nullptr, nullptr);
}

TEST_F(Bench, MixerUploadConnectsTheSimulatedGeneratorAndItsResetReleasesIt)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    IBasePluginInterface* g = nullptr;
    root->GetPlugin(g, "generator");
    auto* gen = dynamic_cast<TSimGenerator*>(g);
    ASSERT_TRUE(gen);
    auto* mixer = dynamic_cast<CMixerCalibration*>(cal->GetCalibration("MIXER"));
    ASSERT_TRUE(mixer);
    SHeterodyne lo;
    lo.LOstart = lo.LOstop = 2.5e9;
    lo.power = -7;
    mixer->SetHeterodyne(lo);
    cal->SetMixerSettleTime(0);
    auto received = [&](const std::string& last) {
        return PumpUntil([&] {
            const auto r = gen->Received();
            return !r.empty() && r.back() == last;
        }, 5000);
    };

    // A generator that refuses: nothing is set up on it. The refusal is awaited until the plug-in has taken it
    // (the generator's answer is still on its way when the request has arrived).
    std::atomic<bool> refused{false};
    const int logId = SubscribeLog([&](const std::string& t) {
        if (t.find("генератор не подключен: генератор не найден") != std::string::npos) refused = true;
    });
    gen->SetErrorText("генератор не найден");
    cal->SendParametersToDevice(mixer);
    ASSERT_TRUE(received("connect=1"));
    const bool refusalTaken = PumpUntil([&] { return refused.load(); }, 5000);
    UnsubscribeLog(logId);
    ASSERT_TRUE(refusalTaken);
    EXPECT_FALSE(cal->GenConnected());
    EXPECT_EQ(gen->Received().size(), 1u);

    // Connected: the LO's mode, frequency, power and reference in order.
    gen->SetErrorText("");
    gen->ClearReceived();
    cal->SendParametersToDevice(mixer);
    ASSERT_TRUE(received("P17=0,10000000"));
    EXPECT_TRUE(cal->GenConnected());
    EXPECT_EQ(gen->Received(), (std::vector<std::string>{"connect=1", "C1", "P8=0,0,10,0,0", "P7=0,0,0,0,2",
                                                         "P0=2500000000", "P79=0,0,0,0,-7", "P17=0,10000000"}));
    EXPECT_DOUBLE_EQ(gen->Frequency(), 2.5e9);

    // The mixer calibration's reset releases it once it has answered the power parameter.
    gen->ClearReceived();
    mixer->OnReset(mixer);
    ASSERT_TRUE(received("connect=0")) << ::testing::PrintToString(gen->Received());
    EXPECT_FALSE(gen->Connected());
    EXPECT_FALSE(cal->GenReleasing());
    const auto r = gen->Received();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].rfind("P79=0,0,", 0), 0u) << r[0];
    EXPECT_EQ(r[1], "C1:FFFFFFFF");
}

// The controller's queues into the data path, without a processor, so that pieces wait until the test lets the
// plug-in run: a stop's echo drops the whole pieces already queued as the queues' readers must, looking at each
// packet before passing it (a pass without a look breaks the queue's contract and is logged).
// The library's exports as the controller binds them: a null module is nothing to destroy.
TEST(CorrectixLibrary, DestroyInstanceTakesANullModule)
{
    void* lib = dlopen(CORRECTIX_PLUGIN_DIR "/Correctix.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto name = reinterpret_cast<GetPluginNameFunc>(dlsym(lib, "GetPluginName"));
    auto destroy = reinterpret_cast<DestroyInstanceFunc>(dlsym(lib, "DestroyInstance"));
    ASSERT_TRUE(name && destroy);
    EXPECT_STREQ(name(), "TCorrectix");
    EXPECT_EQ(destroy(nullptr), 0);
    // Left loaded: its automation class stays registered for the rest of the program.
}

TEST(ControllerQueues, AStopDropsTheQueuedPiecesThroughTheQueuesContract)
{
    platform::EnsureCoreApplication();
    CHeadlessEnvironment env;
    SetEnvironment(&env);
    auto boxes = std::make_shared<CBoxes>();
    platform::SetMessageBoxService(boxes);
    {
        TCorrectix c;
        c.SetName("correctix");
        c.DoRegister(pugi::xml_node());
        struct SFeed {
            std::unique_ptr<COutLinkPoint> out;
            std::unique_ptr<CPacketQueue> queue;
        };
        std::map<std::string, SFeed> feeds;
        for (const char* name : {"data", "src_data", "reset", "port", "averaging", "command"}) {
            SFeed& f = feeds[name];
            f.out = std::make_unique<COutLinkPoint>(name, c.GetInLinkPoint(name)->GetClassSet(), nullptr);
            f.queue = std::make_unique<CPacketQueue>(50, nullptr, f.out.get());
            f.out->SetDispatcher(f.queue.get());
            ASSERT_EQ(c.GetInLinkPoint(name)->AddSubscription(f.queue.get()), 0);
        }
        pugi::xml_document doc;
        doc.load_string("<parameters><kit device_filename=\"builtin.okf\"/></parameters>");
        c.DoInitialize(&env, doc.child("parameters"));
        std::vector<std::string> assertions;
        const int logId = SubscribeLog([&](const std::string& t) {
            if (t.find(kContractReportHead) != std::string::npos) assertions.push_back(t);
        });
        auto send = [&](const char* name, CBasePacket* p) { ASSERT_EQ(feeds[name].out->Send(p), SVA_OK) << name; };
        for (int piece = 0; piece < 2; ++piece) {
            auto* m = new CDoubleMatrix();
            auto* s = new CDoubleMatrix();
            for (int k = 0; k < 7; ++k) m->InsertColumn(new CDoubleVectorPart(4, 8, 4 * piece));
            for (int k = 0; k < 9; ++k) s->InsertColumn(new CDoubleVectorPart(4, 8, 4 * piece));
            send("data", m);
            send("src_data", s);
            send("reset", new CDoublePacket(piece == 0));
            send("port", new CDoublePacket(0));
            send("averaging", new CStringPacket("1/1"));
        }
        send("command", new CDevCommand(MI_RESET));
        c.DoProcess();
        UnsubscribeLog(logId);
        EXPECT_EQ(assertions, std::vector<std::string>{});
        for (auto& [name, f] : feeds) EXPECT_EQ(f.queue->QueueLen(), 0) << name;
        c.DoFinalize();
        for (auto& [name, f] : feeds) c.GetInLinkPoint(name.c_str())->RemoveSubscriptions();
    }
    SetEnvironment(nullptr);
    platform::SetMessageBoxService(nullptr);
}

// «Да» to the question of a loaded calibration whose power differs: the device's output follows the calibration's
// power on every later sweep, as the plug-in's sweep says it does, whether or not a source power table is in force.
TEST_F(Bench, TheLoadedCalibrationsPowerReachesTheOutput)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
    const CSweepParameters sweep = cal->CurrentSweep();
    const double f = double(sweep.GetFreq(0));
    auto sweepAgain = [&] {
        StopTheRun();
        cal->Run(3);
    };
    sweepAgain();
    double before = 0;
    // The level of port 1 while it drives (-150 dBm before the sweep reaches it).
    ASSERT_TRUE(PumpUntil([&] { return sim::PublishedOutputLevel(0, f, before, true) && before > -100; }, 5000));
    std::string text = TwoPortFileOf(truth);
    const double stored = sweep.dPower - 7;
    text.replace(text.find("<param power=\"0\"/>"), 18, "<param power=\"" + std::to_string(stored) + "\"/>");
    text.replace(text.find("500 1500"), 8, "600 1600");  // another sweep, so the question is asked
    const std::string file = OwnTempDir() + "/power_yes.vx7c";
    std::ofstream(file) << text;
    boxes->answer = platform::IDYES;
    ASSERT_EQ(cal->LoadCalibrationFromFile(file, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().dPower == stored; }, 5000));
    // A new sweep: the output has the calibration's power.
    sweepAgain();
    double after = 0;
    PumpUntil([&] { return sim::PublishedOutputLevel(0, f, after, true) && std::fabs(after - before + 7) < 0.01; },
              3000);
    EXPECT_NEAR(after - before, -7, 0.01) << "the output stayed at " << after << " dBm";
}

// A source power file whose offsets are damaged (a point that is no number, infinite, or beyond any level) is
// refused as a damaged file, and the correction in force stays: its table would set the port's output to no number
// (or to 1e30 dBm) at that point while the load passed for a success.
TEST_F(Bench, ASourcePowerFileWithAnOffsetThatIsNoNumberIsRefused)
{
    const std::string file = OwnTempDir() + "/src1_damaged.vx7c";
    ASSERT_NO_FATAL_FAILURE(SavePort1sSourcePowerCalibration(file));
    const std::string saved = ReadAll(file.c_str());
    const CSweepParameters sweep = cal->CurrentSweep();
    const double target = sweep.dPower - sweep.V1;
    const std::string pattern = "type=\"offset\" port=\"1\" part=\"re\"";
    for (const char* damage : {"nan", "inf", "-inf", "1e300", "-1e300", "1e30"}) {
        SCOPED_TRACE(damage);
        std::string text = saved;
        const std::size_t at = text.find(pattern);
        ASSERT_NE(at, std::string::npos);
        const std::size_t body = text.find('>', at) + 1;
        text.replace(body, text.find(' ', body) - body, damage);  // the first point
        std::ofstream(file, std::ios::trunc) << text;
        boxes->texts.clear();
        EXPECT_NE(cal->LoadCalibrationFromFile(file, false), 0);
        EXPECT_TRUE(boxes->Has("Неверный формат файла")) << ::testing::PrintToString(boxes->texts);
        // A sweep driven by port 1: the table in force is still the measured one.
        StopTheRun();
        cal->Run(3);
        double worst = 1e9;
        EXPECT_TRUE(LevelledTo(sweep, 0, target, worst, kEchoMs)) << "worst remaining error " << worst << " dB";
    }
    const HRESULT scripted = cal->GetAutomationInterface()->LoadCalibrationFromFile(file);
    EXPECT_NE(scripted, S_OK) << "a script is told the file was not loaded";
}

// A script's calibration file arriving while a power run measures (its waits let the host's messages run): the
// file is refused and the script told so, and the run ends with its own calibration. Loaded, the file replaced the
// very calibration the run was filling and the program ended in the run's last point.
TEST_F(Bench, AScriptsLoadWithinAPowerRunIsRefused)
{
    const std::string file = OwnTempDir() + "/src_power_run.vx7c";
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    receivers.Showing = true;
    ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
    ASSERT_NO_FATAL_FAILURE(CalibrateSourcePowerOfPort1(source));
    receivers.ClickCalibrate(0, 0, true);
    ASSERT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!"));
    ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
    const struct {
        const char* run;
        const char* done;
        std::function<void()> click;
    } runs[] = {
        {"source power", "Калибровка выходной мощности: Калибровка успешно завершена!",
         [&] { source.ClickCalibrate(0, 0.1, 0); }},
        {"receiver", "Калибровка приёмника: Калибровка успешно завершена!", [&] { receivers.ClickCalibrate(0, 0, true); }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.run);
        HRESULT scripted = S_OK;
        bool asked = false;
        // At the run's first look at the host's messages.
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (asked) return;
            asked = true;
            scripted = cal->GetAutomationInterface()->LoadCalibrationFromFile(file);
        });
        timer.start();
        boxes->texts.clear();
        run.click();
        timer.stop();
        ASSERT_TRUE(asked);
        EXPECT_NE(scripted, S_OK) << "a file loaded under the run";
        EXPECT_TRUE(boxes->Has(run.done)) << ::testing::PrintToString(boxes->texts);
    }
    EXPECT_EQ(cal->GetCalibration("SRC1")->GetCorrectionMask(), 16);
    EXPECT_EQ(cal->GetCalibration("RCVA1")->GetCorrectionMask(), 64);
    cal->SetPowerDialogs(nullptr, nullptr);
}

// The same within a wizard's measurement: the script's file is refused and the wizard's run ends with its
// calibration in force. Loaded, the file emptied the steps measured so far and the step under way never ended.
TEST_F(Bench, AScriptsLoadWithinAWizardMeasurementIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    ASSERT_TRUE(PumpUntil([&] { return cal->MenuItem("Мастер")->GetEnabled(); }, 2000));
    std::ostringstream log;
    std::string error;
    cal->OnStepEnded = [] {};
    ASSERT_TRUE(RunGuidedCalibration(*cal, *op, "examples/kits/vx7_solt.okf", "SOLT", "TP12", log, error)) << error;
    const std::string file = OwnTempDir() + "/tp12_wizard.vx7c";
    ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
    boxes->answer = platform::IDYES;
    cal->OnClickResetCalibration(nullptr);
    ASSERT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 0);
    HRESULT scripted = S_OK;
    int looks = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        // At the third look at the host's messages within a step's measurement.
        if (cal->Measuring() && ++looks == 3) scripted = cal->GetAutomationInterface()->LoadCalibrationFromFile(file);
    });
    timer.start();
    const bool calibrated = RunGuidedCalibration(*cal, *op, "examples/kits/vx7_solt.okf", "SOLT", "TP12", log, error);
    timer.stop();
    ASSERT_GE(looks, 3);
    EXPECT_TRUE(calibrated) << error;
    EXPECT_NE(scripted, S_OK);
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
    EXPECT_LT(Measure(), 1e-4);
}

// A script's wizard run asked for while a receiver or source power run measures is refused: the power run owns the
// device and the wizard's record, and the receiver run ended in «no data» once the wizard had taken them.
TEST_F(Bench, AScriptsWizardRunWithinAPowerRunIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    cal->SetPowerDialogs(&source, &receivers);
    source.Showing = receivers.Showing = true;
    receivers.ClickConnect();
    ASSERT_TRUE(PumpUntil([&] { return cal->PowerMeterConnected() && receivers.GetPowerMeterInfo() != "-"; }, 5000));
    ExampleOnePortRecord();
    const struct {
        const char* run;
        const char* done;
        std::function<void()> click;
    } runs[] = {
        {"receiver", "Калибровка приёмника: Калибровка успешно завершена!", [&] { receivers.ClickCalibrate(0, 0, true); }},
        {"source power", "Калибровка выходной мощности: Калибровка успешно завершена!",
         [&] { source.ClickCalibrate(0, 0.1, 0); }},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.run);
        bool asked = false;
        HRESULT started = S_OK;
        QTimer timer;
        timer.setInterval(0);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // At the run's first look at the host's messages.
            if (asked) return;
            asked = true;
            started = cal->GetAutomationInterface()->RunCalibration(correctix_automation::guided);
        });
        timer.start();
        boxes->texts.clear();
        run.click();
        timer.stop();
        ASSERT_TRUE(asked);
        EXPECT_NE(started, S_OK);
        EXPECT_FALSE(cal->Wizard().Active());
        EXPECT_TRUE(boxes->Has(run.done)) << ::testing::PrintToString(boxes->texts);
        cal->CancelWizard();
    }
    cal->SetPowerDialogs(nullptr, nullptr);
}

// A two-port file whose settings for the device are damaged (a port 2 power offset, an impedance or a power that is
// no number, infinite or far beyond what the port configuration takes) is refused as a damaged file: loaded, it
// gave the device an offset or power that is no number while the load passed for a success.
TEST_F(Bench, ACalibrationFileWithDamagedDeviceSettingsIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
    const CSweepParameters sweep = cal->CurrentSweep();
    const double f = double(sweep.GetFreq(0));
    const std::string file = OwnTempDir() + "/damaged_settings.vx7c";
    boxes->answer = platform::IDYES;
    const char* const params[] = {
        "power=\"0\" power2offset=\"nan\"",       "power=\"0\" power2offset=\"inf\"",
        "power=\"0\" power2offset=\"1e300\"",     "power=\"0\" impedance_port1=\"nan\"",
        "power=\"0\" impedance_port2=\"-inf\"",   "power=\"inf\"",
        "power=\"-1e300\"",
    };
    for (const char* param : params) {
        SCOPED_TRACE(param);
        std::string text = TwoPortFileOf(truth);
        text.replace(text.find("<param power=\"0\"/>"), 18, std::string("<param ") + param + "/>");
        text.replace(text.find("500 1500"), 8, "600 1600");  // another sweep, so the power would be set
        std::ofstream(file, std::ios::trunc) << text;
        boxes->texts.clear();
        EXPECT_NE(cal->LoadCalibrationFromFile(file, false), 0);
        EXPECT_TRUE(boxes->Has("Неверный формат файла")) << ::testing::PrintToString(boxes->texts);
        const CSweepParameters now = cal->CurrentSweep();
        EXPECT_EQ(now.dPower2Offset, sweep.dPower2Offset);
        StopTheRun();
        cal->Run(7);
        for (int port = 0; port < 2; ++port) {
            double level = 0;
            EXPECT_TRUE(PumpUntil([&] { return sim::PublishedOutputLevel(port, f, level, true) && level > -100; }, kEchoMs));
            EXPECT_TRUE(std::isfinite(level)) << "port " << port + 1 << " puts out " << level;
        }
    }
}

// A sweep calibration taken from its stop down (a falling grid) loads, and with «Да» the device sweeps that very
// grid, from its start down, corrected to the truth: the device is given the sweep the file holds, not a sweep
// it cannot run.
TEST_F(Bench, ASweepFileWhoseGridFallsIsSweptAsItStands)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    std::string text = TwoPortFileOf(truth);
    text.replace(text.find("500 1500"), 8, "1600 600");
    const std::string file = OwnTempDir() + "/falling.vx7c";
    std::ofstream(file) << text;
    boxes->answer = platform::IDYES;
    ASSERT_EQ(cal->LoadCalibrationFromFile(file, false), 0);
    ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().nFreqStart == 1600000000; }, kEchoMs));
    EXPECT_EQ(cal->CurrentSweep().nFreqStop, 600000000);
    EXPECT_EQ(cal->CurrentSweep().GetFreq(0), 1600000000);
    EXPECT_LT(Measure(), 1e-4);
}


// A port-2 power offset set in the port configuration while the device sweeps both ports for a two-port
// correction: the device then runs each port's step with its own output setting, and the trace goes on,
// corrected to the device under test (the simulated device took the switch of port 2 in that setting for the
// point count of the next run: one point, and the run stopped with an error).
TEST_F(Bench, APort2PowerOffsetSetWhileATwoPortTraceRunsKeepsItGoing)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    const std::string file = OwnTempDir() + "/offset_tp12.vx7c";
    std::ofstream(file) << TwoPortFileOf(truth);
    ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
    ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
    op->ClearPoints();
    ASSERT_TRUE(PumpUntil([&] { return op->Covered(2); }, 20000));
    cal->EditPortConfiguration = [](SPortConfiguration& c) {
        c.port2PowerOffset = 3;
        return true;
    };
    cal->OnPortConfigClick(nullptr);
    cal->EditPortConfiguration = nullptr;
    op->ClearPoints();
    EXPECT_TRUE(PumpUntil([&] { return op->Covered(2); }, 20000))
        << "the trace stopped; boxes " << ::testing::PrintToString(boxes->texts);
    EXPECT_EQ(boxes->texts, std::vector<std::string>{});
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
    const sim::SDeviceUnderTest& dut = truth.dut;
    EXPECT_LT(WorstDeviation(op->Points(), [&](double f, cplx* sp) { dut.SParameters(f, sp); }), 1e-6);
    EXPECT_TRUE(cal->Running());
    EXPECT_EQ(cal->GetPortConfiguration().port2PowerOffset, 3);
}


// A script loads a calibration file while a power dialog is open and the user then presses OK: the loaded
// source power and receiver corrections stay in force (the dialog had shown the switches of the old ones, all
// off, and its OK switched the loaded ones off: port 1 was 0.79 dB off its level); a switch the user turns off
// after the load still counts.
TEST_F(Bench, AFileLoadedWhileAPowerDialogIsOpenKeepsItsCorrectionsAfterOK)
{
    const std::string file = OwnTempDir() + "/power_dialog_load.vx7c";
    {
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        ASSERT_NO_FATAL_FAILURE(CalibrateSourcePowerOfPort1(source));
        boxes->texts.clear();
        receivers.ClickCalibrate(0, 0, true);
        ASSERT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!"));
        cal->SetPowerDialogs(nullptr, nullptr);
        ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
        TearDown();
        SetUp();
    }
    const struct {
        const char* name;
        bool receiverDialog;
        bool userSwitchesOff;  // after the load, in the dialog
    } cases[] = {
        {"source power dialog", false, false},
        {"source power dialog, switched off after the load", false, true},
        {"receivers dialog", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        cal->SetPowerDialogs(&source, &receivers);
        auto load = [&] {
            AutoPtr<IAutomationObject> o = CalibratorOf(*root);
            ASSERT_TRUE(o);
            ASSERT_EQ(o->CallMethod("LoadCalibrationFromFile", {Variant(file)}), S_OK);
        };
        source.WhileShown = [&] {
            load();
            if (c.userSwitchesOff) source.Checked[0] = false;
        };
        receivers.WhileShown = load;
        if (c.receiverDialog)
            cal->OnReceiversCalibrationClick(nullptr);
        else
            cal->OnSourcePowerCalibrationClick(nullptr);
        EXPECT_EQ(cal->GetCalibration("SRC1")->GetCorrectionMask(), 16);
        EXPECT_EQ(cal->GetCalibration("SRC1")->IsEnabled(), !c.userSwitchesOff);
        EXPECT_TRUE(cal->GetCalibration("RCVA1")->IsEnabled());
        const CSweepParameters sweep = cal->CurrentSweep();
        StopTheRun();
        cal->Run(3);
        double worst = 1e9;
        EXPECT_EQ(LevelledTo(sweep, 0, sweep.dPower - sweep.V1, worst, c.userSwitchesOff ? 500 : 5000),
                  !c.userSwitchesOff)
            << "worst remaining error " << worst << " dB";
        cal->SetPowerDialogs(nullptr, nullptr);
        TearDown();  // a fresh bench for the next case
        SetUp();
    }
}

// A port-2 power offset set in «Конфигурация портов», then port 2's source power calibrated: the sweeps drive port 2
// at its target (the power plus the offset), not the offset twice over (the device plug-in adds the offset to the
// sweeps' port-2 power, and the run's table had taken it in as well: 3 dB too much for a 3 dB offset); a receiver
// calibrated without the meter from that port then reads the receiver's own gain error.
TEST_F(Bench, APort2SourcePowerCalibrationWithAPortOffsetLevelsThePortAtItsTarget)
{
    for (double offset : {3.0, -2.5}) {
        SCOPED_TRACE(offset);
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        cal->EditPortConfiguration = [offset](SPortConfiguration& c) {
            c.port2PowerOffset = offset;
            return true;
        };
        cal->OnPortConfigClick(nullptr);
        cal->EditPortConfiguration = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().dPower2Offset == offset; }, kEchoMs));
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        const CSweepParameters sweep = cal->CurrentSweep();
        source.ClickCalibrate(1, 0.1, 0);
        ASSERT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
        StopTheRun();
        cal->Run(5);
        double worst = 1e9;
        EXPECT_TRUE(LevelledTo(sweep, 1, sweep.dPower - sweep.V2 + offset, worst))
            << "worst remaining error " << worst << " dB";
        // Receiver A2, fed from port 2, with the port's correction in force and without the meter.
        receivers.Showing = true;
        boxes->texts.clear();
        boxes->answer = platform::IDOK;
        receivers.ClickCalibrate(2, 0, false);
        ASSERT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!"))
            << ::testing::PrintToString(boxes->texts);
        CErrorFactor* norm = cal->GetCalibration("RCVA2")->CCustomCalibration::GetErrorFactor("norm", 1);
        ASSERT_TRUE(norm);
        ASSERT_EQ(norm->Size(), std::size_t(sweep.nFreqPoints));
        for (std::size_t i = 0; i < norm->Size(); ++i)
            EXPECT_NEAR(20 * std::log10(std::abs(norm->Value(i))), -truth.receiverGainDb[2], 0.02) << i;
        cal->SetPowerDialogs(nullptr, nullptr);
        TearDown();  // a fresh bench for the next offset
        SetUp();
    }
}

// A port-2 power offset set in «Конфигурация портов» stays the offset of port 2's level through every door that
// gives the device a power or a table: a port-1 source power calibration (whose restore the device echoes with the
// offset in it) leaves the uncorrected port 2 where it was; a port-2 calibration saved to a file levels port 2 at its
// target when the file is loaded in a new session, whatever offset that session had, and after the offset is
// changed while the trace runs. (The device plug-in took the echoed port-2 power, offset included, as the power it
// adds the offset to: port 2 went up by the offset after any power run, and the port-2 table that made up for it
// left port 2 short by the offset once loaded from its file.)
TEST_F(Bench, APort2PowerOffsetIsCountedOnceThroughEveryDoorOfTheSourcePower)
{
    auto setOffset = [&](double o) {
        cal->EditPortConfiguration = [o](SPortConfiguration& c) {
            c.port2PowerOffset = o;
            return true;
        };
        cal->OnPortConfigClick(nullptr);
        cal->EditPortConfiguration = nullptr;
        return PumpUntil([&] { return cal->CurrentSweep().dPower2Offset == o; }, kEchoMs);
    };
    auto port2Levels = [&](const CSweepParameters& sweep, std::vector<double>& levels) {
        levels.assign(sweep.nFreqPoints, 0);
        for (unsigned i = 0; i < sweep.nFreqPoints; ++i)
            if (!sim::PublishedOutputLevel(1, double(sweep.GetFreq(i)), levels[i], true) || !std::isfinite(levels[i]))
                return false;
        return true;
    };
    {
        SCOPED_TRACE("port 1 calibrated, port 2 uncorrected");
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        ASSERT_TRUE(setOffset(3));
        const CSweepParameters sweep = cal->CurrentSweep();
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        ASSERT_NO_FATAL_FAILURE(CalibrateSourcePowerOfPort1(source));
        cal->SetPowerDialogs(nullptr, nullptr);
        StopTheRun();
        cal->Run(7);
        // Port 2 has no correction: its level is the power plus the offset, give or take its flatness error.
        double worst = 0;
        std::vector<double> levels;
        EXPECT_TRUE(PumpUntil(
            [&] {
                if (!port2Levels(sweep, levels)) return false;
                worst = 0;
                for (double l : levels) worst = std::max(worst, std::fabs(l - (sweep.dPower - sweep.V2 + 3)));
                return worst <= truth.flatness[1] + 0.01;
            },
            5000))
            << "worst " << worst << " dB from the power plus the offset";
        TearDown();
        SetUp();
    }
    // Port 2 calibrated with the offset (and 1 dB of the dialog's «Смещение»); then the offset changed while the
    // trace runs, or the file loaded in a new session that had another offset (the file brings its own back).
    struct Case {
        const char* door;
        double calibratedWith, thenSet;
        bool fromFile;
        double filePower;  // the power the file is edited to hold (the load then asks to set it): NaN for none
    };
    const double same = std::nan("");
    const std::string file = OwnTempDir() + "/src2_offset.vx7c";
    for (const Case& c : {Case{"offset changed while running", 3, 0, false, same},
                          Case{"file, new session", 3, 0, true, same},
                          Case{"file, new session with the same offset", 3, 3, true, same},
                          Case{"file, negative offset", -2, 0, true, same},
                          Case{"file of another power, its power set on loading", 3, -2, true, -5}}) {
        SCOPED_TRACE(c.door);
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        ASSERT_TRUE(setOffset(c.calibratedWith));
        const CSweepParameters sweep = cal->CurrentSweep();
        {
            CLoggingSourcePowerDialog source;
            CLoggingReceiversDialog receivers;
            ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
            source.ClickCalibrate(1, 0.1, 1.0);
            ASSERT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
            cal->SetPowerDialogs(nullptr, nullptr);
        }
        double expected = c.thenSet, power = sweep.dPower;
        if (c.fromFile) {
            ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
            if (!std::isnan(c.filePower)) {
                std::string text = ReadAll(file.c_str());
                const std::size_t at = text.find("<param power=\"");
                ASSERT_NE(at, std::string::npos);
                const std::size_t value = at + 14;
                text.replace(value, text.find('"', value) - value, std::to_string(c.filePower));
                std::ofstream(file, std::ios::trunc) << text;
                power = c.filePower;
            }
            TearDown();
            SetUp();
            ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
            if (c.thenSet != 0) {
                ASSERT_TRUE(setOffset(c.thenSet));
            }
            StopTheRun();
            cal->Run(7);
            boxes->answer = platform::IDYES;
            ASSERT_EQ(cal->LoadCalibrationFromFile(file, false), 0);
            expected = c.calibratedWith;
            ASSERT_TRUE(PumpUntil(
                [&] { return cal->CurrentSweep().dPower2Offset == expected && cal->CurrentSweep().dPower == power; },
                kEchoMs));
        } else {
            StopTheRun();
            cal->Run(7);
            ASSERT_TRUE(setOffset(c.thenSet));
        }
        for (int kind : {5, 7}) {
            SCOPED_TRACE(kind);
            StopTheRun();
            cal->Run(kind);
            double worst = 1e9;
            EXPECT_TRUE(LevelledTo(sweep, 1, power - sweep.V2 + expected + 1, worst))
                << "worst remaining error " << worst << " dB";
        }
        TearDown();
        SetUp();
    }
}

// A power sweep, then a frequency sweep again, then port 2's source power calibrated: port 2 is levelled at the
// power, as before the power sweep (the power sweep's stop power had been taken for port 2's level value from its
// echo, and the run and every later restore set port 2 by it: 3 dB off for a stop 3 dB below the power, while the
// calibration said it had succeeded).
TEST_F(Bench, APowerSweepsStopPowerIsNotTakenForPort2sLevel)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
    StopTheRun();
    const CSweepParameters before = cal->CurrentSweep();
    IBasePluginInterface* s = nullptr;
    root->GetPlugin(s, "start");
    auto* starter = dynamic_cast<CExBasePlugin*>(s);
    ASSERT_TRUE(starter);
    // The sweep starter, another client, sets a power sweep of both ports from P - 10 to P - 3 dBm in 8 points.
    auto* power = new CDevParameter(P_RF_OUTPUT, 16, 4, 2, MI_SET);
    power->Head()->FlagA = 8;
    const double values[16] = {1, double(before.nPwrInt1), before.V1, 0, before.dPower - 10, 8, 1, before.dPower - 3,
                               1, double(before.nPwrInt1), before.V2, 0, before.dPower - 10, 8, 1, before.dPower - 3};
    for (int i = 0; i < 16; ++i) power->SetValue(i, values[i]);
    ASSERT_EQ(starter->GetOutLinkPoint("command")->Send(power), 0);
    ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().nSweepType == SWEEP_POWER; }, 5000));
    // Then its frequency sweep again.
    const CFrequencyParameter* f = before.GetFreqPrm();
    ASSERT_TRUE(f);
    auto* frequency = new CDevParameter(f->ParameterID(), int(f->ValuesCount()), 6, 0, MI_SET);
    for (unsigned i = 0; i < f->ValuesCount(); ++i) frequency->SetValue(int(i), f->Value(i));
    ASSERT_EQ(starter->GetOutLinkPoint("command")->Send(frequency), 0);
    ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().nSweepType == SWEEP_FREQUENCY; }, 5000));
    CLoggingSourcePowerDialog source;
    CLoggingReceiversDialog receivers;
    ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
    const CSweepParameters sweep = cal->CurrentSweep();
    source.ClickCalibrate(1, 0.1, 0);
    ASSERT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
    cal->SetPowerDialogs(nullptr, nullptr);
    StopTheRun();
    cal->Run(5);
    double worst = 1e9;
    EXPECT_TRUE(LevelledTo(sweep, 1, sweep.dPower - before.V2, worst)) << "worst remaining error " << worst << " dB";
}


// A receiver calibrated with the meter while its port's source power correction is in force (port 1; port 2 with
// a port-2 power offset): the meter reads the level the receiver saw, so the norm is the receiver's own gain error.
// (The meter's step set each point's power without the table the receiver's sweep had in force: the norm took in
// the port's flatness error, up to 0.8 dB here, and the run said it had succeeded.)
TEST_F(Bench, AReceiverCalibratedWithTheMeterOverASourceCorrectionTakesOutOnlyItsGainError)
{
    struct SCase {
        int port;
        double offset;
        bool switchedOff;  // the correction switched off before the receiver's run
    } cases[] = {{0, 0, false}, {1, 3, false}, {0, 0, true}, {1, 3, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << "port " << c.port + 1 << (c.switchedOff ? ", switched off" : ""));
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        cal->EditPortConfiguration = [&](SPortConfiguration& pc) {
            pc.port2PowerOffset = c.offset;
            return true;
        };
        cal->OnPortConfigClick(nullptr);
        cal->EditPortConfiguration = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().dPower2Offset == c.offset; }, kEchoMs));
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        source.ClickCalibrate(c.port, 0.1, 0);
        ASSERT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
        receivers.Showing = true;
        boxes->texts.clear();
        boxes->answer = platform::IDOK;
        const int receiver = c.port == 0 ? 0 : 2;
        if (c.switchedOff) cal->SetCorrectionEnabled(false);
        receivers.ClickCalibrate(receiver, 0, true);
        ASSERT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!"))
            << ::testing::PrintToString(boxes->texts);
        CErrorFactor* norm =
            cal->GetCalibration(c.port == 0 ? "RCVA1" : "RCVA2")->CCustomCalibration::GetErrorFactor("norm", c.port);
        ASSERT_TRUE(norm);
        for (std::size_t i = 0; i < norm->Size(); ++i)
            EXPECT_NEAR(20 * std::log10(std::abs(norm->Value(i))), -truth.receiverGainDb[receiver], 0.02) << i;
        cal->SetPowerDialogs(nullptr, nullptr);
        TearDown();
        SetUp();
    }
}

// A source power calibration run again over the one in force, and a receiver calibrated without the meter over it:
// the run's own settings are made without the table in force (the device leaves its table at each of them), so the
// second table is the whole correction again, the port stays levelled at its target, and the receiver's norm is
// its own gain error alone; port 2 with its power offset as well.
TEST_F(Bench, ASecondSourcePowerRunOverAFirstKeepsThePortAndItsReceiverTrue)
{
    for (int port : {0, 1}) {
        SCOPED_TRACE(port);
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
        cal->EditPortConfiguration = [&](SPortConfiguration& pc) {
            pc.port2PowerOffset = 2;
            return true;
        };
        cal->OnPortConfigClick(nullptr);
        cal->EditPortConfiguration = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().dPower2Offset == 2; }, kEchoMs));
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        for (int k = 0; k < 2; ++k) {
            boxes->texts.clear();
            source.ClickCalibrate(port, 0.1, 0);
            ASSERT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
        }
        receivers.Showing = true;
        boxes->texts.clear();
        boxes->answer = platform::IDOK;
        const int receiver = port == 0 ? 0 : 2;
        receivers.ClickCalibrate(receiver, 0, false);
        ASSERT_TRUE(boxes->Has("Калибровка приёмника: Калибровка успешно завершена!"))
            << ::testing::PrintToString(boxes->texts);
        CErrorFactor* norm =
            cal->GetCalibration(port == 0 ? "RCVA1" : "RCVA2")->CCustomCalibration::GetErrorFactor("norm", port);
        ASSERT_TRUE(norm);
        for (std::size_t i = 0; i < norm->Size(); ++i)
            EXPECT_NEAR(20 * std::log10(std::abs(norm->Value(i))), -truth.receiverGainDb[receiver], 0.05) << i;
        StopTheRun();
        cal->Run(3);
        const CSweepParameters sweep = cal->CurrentSweep();
        const double target = port == 0 ? sweep.dPower - sweep.V1 : sweep.dPower - sweep.V2 + sweep.dPower2Offset;
        double worst = 1e9;
        EXPECT_TRUE(LevelledTo(sweep, port, target, worst)) << "worst remaining error " << worst << " dB";
        cal->SetPowerDialogs(nullptr, nullptr);
        TearDown();
        SetUp();
    }
}

// The kit editor stores a waveguide (and an on-wafer connector) without a type: a script names it by its media
// with the sizes of the last run (SetConnector leaves them), or runs on the record the last run left. Such a
// run was refused as "no connector given" for every port, so no kit of guides made in the editor could be
// calibrated from a script. Sizes that fit none of the kit's guides are still refused, saying why.
TEST_F(Bench, AScriptCalibratesAWaveguideOfTheKitEditorsMaking)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    // The example kit's standards on a guide of 500 × 200 mm (cut-off 0.3 GHz, below the sweep), and a second,
    // narrower guide of the same gender beside it.
    const SEConnector guide{2, 0.5, 0.2, 0, "", "waveguide"}, narrow{2, 0.4, 0.2, 0, "", "waveguide"};
    std::string text = ReadAll("examples/kits/vx7_solt.okf");
    const std::string coaxial = "<connector type=\"3,5/SMA\" media=\"coaxial\" gender=\"0\" width=\"0.023\" "
                                "height=\"0.01\" radius=\"0.001\"";
    const std::size_t at = text.find(coaxial);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, coaxial.size(),
                 "<connector media=\"waveguide\" gender=\"2\" width=\"0.5\" height=\"0.2\" radius=\"0\" "
                 "reserved=\"00000000\" />\n  <connector media=\"waveguide\" gender=\"2\" width=\"0.4\" "
                 "height=\"0.2\" radius=\"0\"");
    const std::string kit = OwnTempDir() + "/two_guides.okf";
    std::ofstream(kit) << text;
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits, kit.c_str());
    ASSERT_TRUE(o);
    kits.kits[0].connectors = {guide, narrow};
    const SEConnector elsewhere{2, 0.3, 0.1, 0, "", "waveguide"};
    const struct {
        const char* connector;  // the script's words; none: the record as the last run left it
        SEConnector last;       // the connector of the last run
        HRESULT result;
        const char* said;
    } rows[] = {
        {"  waveguide", guide, S_OK, ""},
        {nullptr, guide, S_OK, ""},
        {"  waveguide", elsewhere, E_FAIL, "несколько соединителей « универс.» разных линий передачи или размеров"},
        {"", guide, E_FAIL, "Не указан соединитель для порта 1"},
    };
    for (int method : {correctix_automation::QSOLT1, correctix_automation::SOLT})
        for (const auto& row : rows) {
            SCOPED_TRACE(std::to_string(method) + " " + (row.connector ? row.connector : "(record)") + " " +
                         std::to_string(row.last.wgWidth));
            boxes->texts.clear();
            ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(method)}), S_OK);
            for (int port = 0; port < 2; ++port) {
                ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
                cal->GetCalibrationParams()->Connectors[port] = row.last;
                if (row.connector)
                    ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant(row.connector)}), S_OK);
            }
            StopTheRun();
            EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), row.result);
            if (row.result == S_OK) {
                EXPECT_TRUE(boxes->texts.empty()) << ::testing::PrintToString(boxes->texts);
                ASSERT_TRUE(cal->Wizard().Active());
                const int ports = method == correctix_automation::SOLT ? 2 : 1;
                for (int port = 0; port < ports; ++port) {
                    const SEConnector& taken = cal->GetCalibrationParams()->Connectors[port];
                    EXPECT_TRUE(IsSameConnector(taken, guide)) << port << " " << taken.wgWidth;
                }
                cal->Wizard().CancelWizard();
            } else {
                EXPECT_FALSE(cal->Wizard().Active());
                EXPECT_TRUE(std::any_of(boxes->texts.begin(), boxes->texts.end(),
                                        [&](const std::string& t) { return t.find(row.said) != std::string::npos; }))
                    << ::testing::PrintToString(boxes->texts);
            }
            if (cal->Wizard().Active()) cal->Wizard().CancelWizard();
        }
    cal->SetKitList(nullptr);
}

// A script's connector the kit does not hold (the gender swapped, a connector of another kit) gives the port no
// standard of the kit: the run is refused naming the kit and the connector (it was refused as "no calibration
// chosen", the methods having vanished with no reason given), and nothing is left behind.
TEST_F(Bench, AScriptsConnectorTheKitLacksIsRefusedSayingWhy)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits);
    ASSERT_TRUE(o);
    const struct {
        int method;
        int port;
        const char* connector;
    } rows[] = {
        {correctix_automation::QSOLT1, 0, "3,5/SMA вилка"},
        {correctix_automation::QSOLT1, 0, "N розетка"},
        {correctix_automation::SOLT, 1, "3,5/SMA вилка"},
        {correctix_automation::SOLT, 1, "3,5/SMA"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.connector);
        boxes->texts.clear();
        ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(row.method)}), S_OK);
        for (int port = 0; port < 2; ++port) {
            ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
            ASSERT_EQ(o->CallMethod("SetConnector",
                                    {Variant(port), Variant(port == row.port ? row.connector : "3,5/SMA розетка")}),
                      S_OK);
        }
        StopTheRun();
        const HRESULT hr = o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)});
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_FALSE(cal->Wizard().Active());
        EXPECT_EQ(cal->GetCalibrationParams()->KitHandle, 0);
        const std::string said = std::string("порта ") + std::to_string(row.port + 1) + " («Пример: набор SOLT 3,5 мм») не содержит соединитель";
        EXPECT_TRUE(std::any_of(boxes->texts.begin(), boxes->texts.end(),
                                [&](const std::string& t) { return t.find(said) != std::string::npos; }))
            << ::testing::PrintToString(boxes->texts);
        if (cal->Wizard().Active()) cal->Wizard().CancelWizard();
    }
    cal->SetKitList(nullptr);
}

namespace {
// The worst difference of two traces of the same grid (a grid of another size differs by 1e9).
double WorstBetween(const std::vector<TExOperator::SPoint>& a, const std::vector<TExOperator::SPoint>& b)
{
    double w = a.size() == b.size() ? 0 : 1e9;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        for (int k = 0; k < 4; ++k) w = std::max(w, std::abs(a[i].s[k] - b[i].s[k]));
    return w;
}
// The worst deviation of a sweep from the simulated device under test renormalised from 50 Ω to z on both ports.
double DeviationAt(TCorrectix& cal, TExOperator& op, const sim::SSimConfig& truth, double z)
{
    const sim::SDeviceUnderTest& dut = truth.dut;
    const double g = (z - 50) / (z + 50);
    return MeasureDeviceUnderTest(cal, op, [&](double f, cplx* s) {
        dut.SParameters(f, s);  // S11, S21, S12, S22
        // S' = (S - g I)(I - g S)^-1
        const cplx a = 1.0 - g * s[0], b = -g * s[2], c = -g * s[1], d = 1.0 - g * s[3];
        const cplx det = a * d - b * c;
        const cplx i11 = d / det, i12 = -b / det, i21 = -c / det, i22 = a / det;
        const cplx m11 = s[0] - g, m12 = s[2], m21 = s[1], m22 = s[3] - g;
        s[0] = m11 * i11 + m12 * i21;
        s[2] = m11 * i12 + m12 * i22;
        s[1] = m21 * i11 + m22 * i21;
        s[3] = m21 * i12 + m22 * i22;
    });
}
}  // namespace

// The impedance conversion switched on in the port configuration outlives the session: the next one, opened from
// the profile, converts its first traces as this one did and shows what it converts. (The profile kept only the
// impedances in force, which came back as the calibration's too: the dialog showed 75 Ω and the conversion on while
// the trace was the unconverted 50 Ω one.)
TEST_F(Bench, TheImpedanceConversionKeptInTheProfileConvertsTheNextSessionsTrace)
{
    const std::string scheme = OwnTempDir() + "/conversion_vx7.sms";
    std::ofstream(scheme) << ReadAll("calibration/plugin/tests/schemes/continuous_vx7.sms");
    const auto traceOfBothPorts = [this] {
        op->ClearPoints();
        EXPECT_TRUE(PumpUntil([&] { return op->Covered(2); }, 20000))
            << "no trace of both ports; the device runs " << std::hex << cal->DeviceRunWord();
        return op->Points();
    };
    ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str()));
    ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
    ASSERT_EQ(cal->Run(RUN_BOTH_PORTS), 0);
    const auto plain = traceOfBothPorts();
    cal->EditPortConfiguration = [](SPortConfiguration& pc) {
        pc.impedance1 = 75;
        pc.impedance2 = 60;
        pc.useConversion = true;
        return true;
    };
    cal->OnPortConfigClick(nullptr);
    cal->EditPortConfiguration = nullptr;
    const auto converted = traceOfBothPorts();
    ASSERT_GT(WorstBetween(plain, converted), 0.05) << "the conversion changes the trace";
    TearDown();  // writes the default profile
    SetUp();

    ASSERT_NO_FATAL_FAILURE(Open(scheme.c_str(), true));
    ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
    const SPortConfiguration shown = cal->GetPortConfiguration();
    EXPECT_TRUE(shown.useConversion);
    EXPECT_EQ(shown.impedance1, 75);
    EXPECT_EQ(shown.impedance2, 60);
    EXPECT_LT(WorstBetween(converted, traceOfBothPorts()), 1e-9);
    EXPECT_EQ(op->ParameterTexts().back(), "reference_impedance_re_port2=60");

    // A state whose calibration impedance is no impedance the port configuration takes converts nothing, as a
    // state written before they were kept.
    pugi::xml_document state;
    pugi::xml_node parameters = state.append_child("parameters");
    ASSERT_EQ(cal->Serialize(parameters, nullptr), 0);
    pugi::xml_attribute kept = parameters.child("port_configuration").child("impedance").attribute("calibration_port1");
    ASSERT_TRUE(kept);
    for (const char* bad : {"x", "0", "-50", "1e300", "nan", "inf", ""}) {
        SCOPED_TRACE(bad);
        kept.set_value(bad);
        ASSERT_EQ(cal->Deserialize(parameters, nullptr), 0);
        EXPECT_TRUE(cal->GetPortConfiguration().useConversion);
        EXPECT_LT(WorstBetween(plain, traceOfBothPorts()), 1e-9);
    }
}

// A file a script loads while the port configuration dialog is open shows its port configuration there: the
// dialog's OK, with nothing typed, keeps the file's port-2 power offset and its conversion off (it put back what the
// dialog had shown of the old configuration, and port 2 came out at the old offset from the calibration's level).
TEST_F(Bench, AFileLoadedWhileThePortConfigurationIsOpenKeepsItsValuesAfterOK)
{
    const std::string file = OwnTempDir() + "/port_configuration_src2.vx7c";
    const auto configure = [this](const std::function<bool(SPortConfiguration&)>& edit) {
        cal->EditPortConfiguration = edit;
        cal->OnPortConfigClick(nullptr);
        cal->EditPortConfiguration = nullptr;
    };
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
    configure([](SPortConfiguration& pc) {
        pc.port2PowerOffset = 3;
        return true;
    });
    ASSERT_TRUE(PumpUntil([&] { return cal->CurrentSweep().dPower2Offset == 3; }, kEchoMs));
    const CSweepParameters sweep = cal->CurrentSweep();
    {
        CLoggingSourcePowerDialog source;
        CLoggingReceiversDialog receivers;
        ASSERT_NO_FATAL_FAILURE(ConnectThePowerMeter(source, receivers));
        source.ClickCalibrate(1, 0.1, 0);
        ASSERT_TRUE(boxes->Has("Калибровка успешно завершена!")) << ::testing::PrintToString(boxes->texts);
        cal->SetPowerDialogs(nullptr, nullptr);
    }
    ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
    TearDown();
    SetUp();

    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/power_vx7.sms"));
    configure([](SPortConfiguration& pc) {
        pc.impedance2 = 75;
        pc.useConversion = true;
        pc.port2PowerOffset = 0;
        return true;
    });
    SPortConfiguration shownAtOK;
    configure([&](SPortConfiguration& pc) {
        AutoPtr<IAutomationObject> o = CalibratorOf(*root);
        EXPECT_TRUE(o);
        if (o) EXPECT_EQ(o->CallMethod("LoadCalibrationFromFile", {Variant(file)}), S_OK);
        shownAtOK = pc;
        return true;  // OK, nothing typed
    });
    EXPECT_EQ(shownAtOK.port2PowerOffset, 3);
    EXPECT_FALSE(shownAtOK.useConversion);
    EXPECT_FALSE(cal->GetPortConfiguration().useConversion);
    // An echo of an earlier setting may come first.
    EXPECT_TRUE(PumpUntil([&] { return cal->GetPortConfiguration().port2PowerOffset == 3; }, kEchoMs))
        << cal->GetPortConfiguration().port2PowerOffset;
    StopTheRun();
    ASSERT_EQ(cal->Run(RUN_PORT2), 0);
    double worst = 1e9;
    EXPECT_TRUE(LevelledTo(sweep, 1, sweep.dPower - sweep.V2 + 3, worst)) << "worst remaining error " << worst << " dB";
}

// A correction that needs both ports switched off and on again while the device keeps sweeping both ports (no
// restart follows, and a continuous run marks only its first sweep as a sweep's start): the trace is corrected
// again from the next sweep on, as it was before. (It stayed uncorrected until the run was restarted, while the
// correction showed as on.)
TEST_F(Bench, APortPairCorrectionSwitchedOffAndOnWithinAContinuousRunCorrectsTheNextSweeps)
{
    const auto network = [this](bool on) {
        AutoPtr<IAutomationObject> o = CalibratorOf(*root);
        ASSERT_TRUE(o);
        ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(0), Variant(0), Variant(on)}), S_OK);
    };
    const struct {
        const char* door;
        std::function<void(TCorrectix&, bool on)> set;
        bool againstTruth;  // the trace in force is the device under test (else: the de-embedded one)
    } doors[] = {
        {"correction switch", [](TCorrectix& c, bool on) {
             if (c.GetCorrectionEnabled() != on) c.OnSwitchDisableCorrection(nullptr);
         }, true},
        {"information tick", [](TCorrectix& c, bool on) { c.OnCalibrationEnabled(c.GetCalibration("TP12"), on); },
         true},
        {"automation", [this](TCorrectix&, bool on) {
             AutoPtr<IAutomationObject> o = CalibratorOf(*root);
             ASSERT_TRUE(o);
             ASSERT_EQ(o->PutProperty("Correction", Variant(on)), S_OK);
         }, true},
        // The calibration switched off: the network alone needs both ports.
        {"network (automation)", [&](TCorrectix&, bool on) { network(on); }, false},
    };
    for (const auto& door : doors) {
        SCOPED_TRACE(door.door);
        ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
        ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
        const std::string file = OwnTempDir() + "/switched_tp12.vx7c";
        std::ofstream(file) << TwoPortFileOf(truth);
        ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
        if (!door.againstTruth) {
            AutoPtr<IAutomationObject> o = CalibratorOf(*root);
            ASSERT_TRUE(o);
            ASSERT_EQ(o->CallMethod("SetNetworkType", {Variant(0), Variant(0), Variant(2)}), S_OK);
            ASSERT_NO_FATAL_FAILURE(network(true));
            cal->OnCalibrationEnabled(cal->GetCalibration("TP12"), false);
        }
        const auto trace = [&] {
            op->ClearPoints();
            EXPECT_TRUE(PumpUntil([&] { return op->Covered(2); }, 20000)) << "the trace stopped";
            EXPECT_EQ(cal->DeviceRunWord(), std::uint32_t(RUN_BOTH_PORTS));
            return op->Points();
        };
        const auto inForce = trace();
        if (door.againstTruth) {
            const sim::SDeviceUnderTest& dut = truth.dut;
            EXPECT_LT(WorstDeviation(inForce, [&](double f, cplx* sp) { dut.SParameters(f, sp); }), 1e-6);
        }
        for (int round = 0; round < 2; ++round) {
            ASSERT_NO_FATAL_FAILURE(door.set(*cal, false));
            EXPECT_GT(WorstBetween(inForce, trace()), 1e-2) << "the trace without the correction";
            ASSERT_NO_FATAL_FAILURE(door.set(*cal, true));
            EXPECT_LT(WorstBetween(inForce, trace()), 1e-9) << "round " << round;
        }
        EXPECT_TRUE(cal->Running());
        TearDown();  // a fresh bench for the next door
        SetUp();
    }
}

// A two-port calibration made while the port configuration converts to 75 Ω: its standards are the kit's, of
// 50 Ω, so its corrected data are 50 Ω ones. The trace after the wizard, and after its file is loaded again, is
// the device at the impedances the program names (the device and the dialog are told), whatever the conversion.
// (The calibration was recorded at 75 Ω with the conversion off: the trace was the 50 Ω one under a 75 Ω name.)
TEST_F(Bench, ACalibrationMadeWhileAConversionIsOnKeepsTheTraceAtTheImpedanceItNames)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/methods_vx7.sms"));
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits, "calibration/plugin/tests/schemes/methods_vx7.okf");
    ASSERT_TRUE(o);
    printf("at open TP12 mask %d\n", cal->GetCalibration("TP12")->GetCorrectionMask());
    int ended = 0;
    auto counting = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) { ended += id == 1; });
    std::uint32_t cookie = 0;
    ASSERT_EQ(o->Advise(counting.Get(), cookie), S_OK);
    cal->EditPortConfiguration = [](SPortConfiguration& pc) {
        pc.impedance1 = pc.impedance2 = 75;
        pc.useConversion = true;
        return true;
    };
    cal->OnPortConfigClick(nullptr);
    cal->EditPortConfiguration = nullptr;
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(correctix_automation::SOLT)}), S_OK);
    for (int port = 0; port < 2; ++port) {
        ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
    }
    StopTheRun();
    ASSERT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), S_OK);
    Variant v;
    ASSERT_EQ(o->GetProperty("CalStepCount", v), S_OK);
    for (int i = 0; i < v.AsInt(); ++i) {
        ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep()))) << i;
        ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << i;
        ASSERT_TRUE(PumpUntil([&] { return ended == i + 1; }, 30000)) << "step " << i;
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << cal->WizardView().text;  // the final page finishes
    ASSERT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
    // The device under test renormalised from 50 Ω to the impedance z named on both ports.
    // The impedance the device is told, once it is the one the port configuration shows.
    const auto named = [&] {
        const std::string head = "reference_impedance_re_port2=";
        const auto told = [&] {
            const std::string said = op->ParameterTexts().empty() ? std::string() : op->ParameterTexts().back();
            return said.rfind(head, 0) == 0 ? std::atof(said.c_str() + head.size()) : -1.0;
        };
        EXPECT_TRUE(PumpUntil([&] { return told() == cal->GetPortConfiguration().impedance2; }, 5000))
            << told() << " told, " << cal->GetPortConfiguration().impedance2 << " shown";
        return told();
    };
    const auto deviation = [&](double z) { return DeviationAt(*cal, *op, truth, z); };
    const double afterWizard = named();
    EXPECT_EQ(afterWizard, 75) << "the impedance the user chose";
    EXPECT_LT(deviation(afterWizard), 1e-4) << "after the wizard, at " << afterWizard << " Ω";
    const std::string file = OwnTempDir() + "/converted_tp12.vx7c";
    ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
    ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
    const double afterLoad = named();
    EXPECT_LT(deviation(afterLoad), 1e-4) << "after the file's load, at " << afterLoad << " Ω";
    EXPECT_EQ(o->Unadvise(cookie), S_OK);
    cal->SetKitList(nullptr);
}

// «Сброс калибровок» drops the calibrations, not the port configuration: with a network still correcting the trace,
// the conversion that stays on (the dialog shows it, the device is told its impedances) goes on converting it. (It
// was dropped with the calibrations: the trace came unconverted under the converted impedances' name.)
TEST_F(Bench, TheCalibrationsResetLeavesTheConversionConverting)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    const std::string file = OwnTempDir() + "/reset_tp12.vx7c";
    std::ofstream(file) << TwoPortFileOf(truth);
    ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
    NetworkCorrectionList& list = cal->NetworkList();
    list.PrepareShow();
    list.Editor().model = 2;
    list.Line() = {0, 50, 0, 0};  // a lossless matched line of no length: the network path alone
    list.OnAdd();
    ASSERT_TRUE(list.OnOK());
    const auto conversion = [this](bool on) {
        cal->EditPortConfiguration = [on](SPortConfiguration& pc) {
            pc.impedance1 = pc.impedance2 = 75;
            pc.useConversion = on;
            return true;
        };
        cal->OnPortConfigClick(nullptr);
        cal->EditPortConfiguration = nullptr;
    };
    conversion(true);
    boxes->answer = platform::IDYES;
    cal->OnClickResetCalibration(nullptr);
    boxes->answer = 0;
    ASSERT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 0);
    ASSERT_TRUE(cal->GetPortConfiguration().useConversion);
    const auto afterReset = Sweep();
    conversion(false);
    const auto unconverted = Sweep();
    conversion(true);
    const auto converted = Sweep();
    ASSERT_GT(WorstBetween(unconverted, converted), 0.05) << "the conversion changes the trace";
    EXPECT_LT(WorstBetween(afterReset, converted), 1e-9);
}

// A profile opened while a calibration is in force: the conversion starts from that calibration's impedances, the ones
// its data are at, whatever calibration the profile was saved with; the profile gives the impedances wanted and the
// switch. (A profile saved with a 75 Ω calibration in force named 75 Ω over the 50 Ω data of the one in force now.)
TEST_F(Bench, AProfileOpenedOverACalibrationConvertsFromThatCalibrationsImpedance)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/continuous_vx7.sms"));
    ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
    const std::string file = OwnTempDir() + "/profile_tp12.vx7c";
    std::ofstream(file) << TwoPortFileOf(truth);  // 50 Ω
    const struct {
        const char* name;
        const char* impedance;  // the profile's impedance element
        double named;           // the impedance the trace is at and the device is told
    } rows[] = {
        {"saved with a 75 Ω calibration", R"(<impedance port1="75" port2="75" conversion="false"/>)", 50},
        {"saved converting a 60 Ω calibration to 75 Ω",
         R"(<impedance port1="75" port2="75" conversion="true" calibration_port1="60" calibration_port2="60"/>)", 75},
        {"saved converting, from before the calibration's impedances were kept",
         R"(<impedance port1="75" port2="75" conversion="true"/>)", 75},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
        pugi::xml_document state;
        ASSERT_TRUE(state.load_string(
            (std::string("<parameters><port_configuration port2_power_offset=\"0\">") + row.impedance +
             "</port_configuration></parameters>")
                .c_str()));
        ASSERT_EQ(cal->Deserialize(state.child("parameters"), nullptr), 0);
        const std::string told = "reference_impedance_re_port2=" + std::to_string(int(row.named));
        EXPECT_TRUE(PumpUntil([&] { return !op->ParameterTexts().empty() && op->ParameterTexts().back() == told; }, 5000))
            << (op->ParameterTexts().empty() ? std::string() : op->ParameterTexts().back());
        EXPECT_LT(DeviationAt(*cal, *op, truth, row.named), 1e-6);
    }
}

// A one-port calibration of each port, port 1's with a 50 Ω kit and port 2's with a 75 Ω one, the port configuration
// at 50 Ω: each port's data are at its own kit's impedance, so port 1's reflection is the device's at 50 Ω after the
// wizard, after the file's load and after a profile opened over them. (The second calibration's 75 Ω was taken as
// both ports' base: port 1's 50 Ω data were converted as 75 Ω ones, a matched port read 0.2.)
TEST_F(Bench, OnePortCalibrationsOfKitsOfTwoImpedancesEachKeepTheirPortsImpedance)
{
    // A device of port 1 alone (reflections, no transmission): its S11 is the same whatever port 2 is terminated in.
    std::string scheme = ReadAll("calibration/plugin/tests/schemes/methods_vx7.sms");
    const std::string filter = "dut=\"filter\" dut_f0=\"1000000000\" dut_q=\"5\"";
    ASSERT_NE(scheme.find(filter), std::string::npos);
    scheme.replace(scheme.find(filter), filter.size(), "dut=\"reflections\" dut_reflections=\"0.3@0,0.2@0.6\"");
    const std::string bench = OwnTempDir() + "/two_kits_vx7.sms";
    std::ofstream(bench) << scheme;
    ASSERT_NO_FATAL_FAILURE(Open(bench.c_str()));
    std::string text = ReadAll("calibration/plugin/tests/schemes/methods_vx7.okf");
    const std::string z50 = "sn=\"EX-1\" z0=\"50\"";
    ASSERT_NE(text.find(z50), std::string::npos);
    text.replace(text.find(z50), z50.size(), "sn=\"EX-1\" z0=\"75\"");
    const std::string kit75 = OwnTempDir() + "/methods_75.okf";
    std::ofstream(kit75) << text;
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits, "calibration/plugin/tests/schemes/methods_vx7.okf");
    ASSERT_TRUE(o);
    kits.kits.push_back(SKit{"VX7 SOLT 75", "1", kit75, {Connector("3,5/SMA", 0)}, "", ""});
    int ended = 0;
    auto counting = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) { ended += id == 1; });
    std::uint32_t cookie = 0;
    ASSERT_EQ(o->Advise(counting.Get(), cookie), S_OK);
    const struct {
        int method, port;
        const char* kit;
    } runs[] = {{correctix_automation::QSOLT1, 0, "VX7 SOLT №1"}, {correctix_automation::QSOLT2, 1, "VX7 SOLT 75 №1"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.kit);
        ended = 0;
        ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(run.method)}), S_OK);
        ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(run.port), Variant(run.kit)}), S_OK);
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(run.port), Variant("3,5/SMA розетка")}), S_OK);
        StopTheRun();
        ASSERT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), S_OK);
        Variant v;
        ASSERT_EQ(o->GetProperty("CalStepCount", v), S_OK);
        for (int i = 0; i < v.AsInt(); ++i) {
            ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep()))) << i;
            ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << i;
            ASSERT_TRUE(PumpUntil([&] { return ended == i + 1; }, 30000)) << "step " << i;
            PumpUntil([&] { return !cal->Running(); }, 2000);
        }
        ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << cal->WizardView().text;
    }
    ASSERT_NE(cal->GetCalibration("SP1")->GetCorrectionMask(), 0);
    ASSERT_NE(cal->GetCalibration("SP2")->GetCorrectionMask(), 0);
    ASSERT_EQ(cal->GetPortConfiguration().impedance1, 50);
    // The simulated bench's standards are its kit's, of 50 Ω: port 1's reflection is checked against the truth.
    const auto port1 = [&] { return MeasureDeviceUnderTest(*cal, *op, [&](double f, cplx* s) { truth.dut.SParameters(f, s); }, 1); };
    EXPECT_LT(port1(), 1e-4) << "after the wizards";
    pugi::xml_document profile;
    pugi::xml_node state = profile.append_child("parameters");
    ASSERT_EQ(cal->Serialize(state, nullptr), 0);
    const std::string file = OwnTempDir() + "/two_kits_sp.vx7c";
    ASSERT_EQ(cal->SaveCalibrationToFile(file), 0);
    ASSERT_EQ(cal->LoadCalibrationFromFile(file, true), 0);
    EXPECT_EQ(cal->GetPortConfiguration().impedance1, 50);
    EXPECT_LT(port1(), 1e-4) << "after the file's load";
    ASSERT_EQ(cal->Deserialize(state, nullptr), 0);
    EXPECT_EQ(cal->GetPortConfiguration().impedance1, 50);
    EXPECT_LT(port1(), 1e-4) << "after the profile";
    // Port 1's calibration, not the reference, gives port 1's impedance: one beyond the port configuration's range
    // is a damaged file as the reference's would be, and the device is told no such impedance.
    std::string saved = ReadAll(file);
    const std::string sp1 = "type=\"SP1\"";
    const std::string z1 = "impedance_port1=\"50\"";
    ASSERT_NE(saved.find(sp1), std::string::npos);
    const std::size_t at = saved.find(z1, saved.find(sp1));
    ASSERT_NE(at, std::string::npos);
    ASSERT_LT(at, saved.find("</calibration>", saved.find(sp1)));
    saved.replace(at, z1.size(), "impedance_port1=\"2e6\"");
    const std::string damaged = OwnTempDir() + "/two_kits_sp_damaged.vx7c";
    std::ofstream(damaged) << saved;
    EXPECT_NE(cal->LoadCalibrationFromFile(damaged, true), 0);
    EXPECT_EQ(cal->GetPortConfiguration().impedance1, 50);
    EXPECT_LT(port1(), 1e-4) << "after the damaged file";
    EXPECT_EQ(o->Unadvise(cookie), S_OK);
    cal->SetKitList(nullptr);
}

// A script's calibration refused (the kit offers no calibration of the method named) leaves the script's record
// as it was: the calibration page had put its own fallback method, variant and kit choices in the record, and the
// script's next start (another kit, the method not named again) ran that other method, reported as started.
TEST_F(Bench, AScriptsRefusedCalibrationLeavesItsChoicesAsTheScriptSetThem)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits);
    ASSERT_TRUE(o);
    SCalParams& p = *cal->GetCalibrationParams();
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(correctix_automation::TRL)}), S_OK);
    p.KitFileName[1].clear();
    ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(0), Variant("VX7 SOLT №1")}), S_OK);
    for (int port = 0; port < 2; ++port)
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
    const SCalParams before = p;
    StopTheRun();
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(::testing::Message() << "attempt " << attempt + 1);
        EXPECT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), E_FAIL);
        EXPECT_FALSE(cal->Wizard().Active());
        EXPECT_EQ(p.KitHandle, 0);
        EXPECT_EQ(p.Family, before.Family);
        EXPECT_EQ(p.Type, before.Type);
        EXPECT_EQ(p.Label, before.Label);
        EXPECT_EQ(p.Ports, before.Ports);
        for (int port = 0; port < 2; ++port) {
            EXPECT_EQ(p.KitFileName[port], before.KitFileName[port]);
            EXPECT_TRUE(IsSameConnector(p.Connectors[port], before.Connectors[port]));
        }
        if (cal->Wizard().Active()) cal->CancelWizard();
    }
    cal->SetKitList(nullptr);
}

// The options of a calibration under way are the ones its steps were planned with: a script that writes one
// after RunCalibration (an unknown thru turned into the kit's thru) is refused, the option reads back as the
// run took it, and the run ends with a correction that corrects (it was solved the other way, wrong by the
// whole reading, and every call answered S_OK).
TEST_F(Bench, AScriptsOptionWrittenDuringItsCalibrationIsRefused)
{
    using namespace correctix_automation;
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits);
    ASSERT_TRUE(o);
    int ended = 0;
    auto counting = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) { ended += id == 1; });
    std::uint32_t cookie = 0;
    ASSERT_EQ(o->Advise(counting.Get(), cookie), S_OK);
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(SOLT)}), S_OK);
    for (int port = 0; port < 2; ++port) {
        ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
    }
    ASSERT_EQ(o->PutProperty("CalThruMethod", Variant(unknown)), S_OK);
    ASSERT_EQ(o->PutProperty("CalIsolation", Variant(false)), S_OK);
    {
        CSafeLock lock(*cal);
        for (const char* type : {"TP12", "SP1", "SP2"}) cal->GetCalibration(type)->SetEnabled(std::string(type) == "TP12");
    }
    StopTheRun();
    ASSERT_EQ(o->CallMethod("RunCalibration", {Variant(guided)}), S_OK);
    const struct {
        const char* property;
        Variant written, inForce;
    } options[] = {{"CalThruMethod", Variant(defined), Variant(unknown)},
                   {"CalIsolation", Variant(true), Variant(VARIANT_FALSE)}};
    for (const auto& opt : options) {
        SCOPED_TRACE(opt.property);
        EXPECT_EQ(o->PutProperty(opt.property, opt.written), E_FAIL);
        Variant v;
        ASSERT_EQ(o->GetProperty(opt.property, v), S_OK);
        EXPECT_EQ(v.AsInt(), opt.inForce.AsInt());
    }
    Variant v;
    ASSERT_EQ(o->GetProperty("CalStepCount", v), S_OK);
    const int steps = v.AsInt();
    for (int i = 0; i < steps; ++i) {
        ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep()))) << i;
        ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << i;
        ASSERT_TRUE(PumpUntil([&] { return ended == i + 1; }, 30000)) << "step " << i;
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    EXPECT_EQ(cal->WizardView().caption, "Калибровка завершена") << cal->WizardView().text;
    ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK);  // «Готово»
    EXPECT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
    EXPECT_LT(Measure(), 1e-4);
    // The run over, the options are the script's again.
    ASSERT_EQ(o->PutProperty("CalThruMethod", Variant(defined)), S_OK);
    EXPECT_EQ(o->Unadvise(cookie), S_OK);
    cal->SetKitList(nullptr);
}

// A bench of 75 Ω (its standards and the kit that describes them at 75 Ω): the calibration's data are at 75 Ω and the
// port configuration goes on showing 50 Ω. A fixture of 75 Ω (a matched pad whose file says R 75) removed from port 1:
// the trace is the device with the pad taken off, at the 50 Ω the program names. (The network, kept at 50 Ω, was
// cascaded with the 75 Ω data as it stood: another fixture was removed, the trace 0.3 off.)
TEST_F(Bench, ANetworkIsRemovedAtTheImpedanceOfTheCalibrationsData)
{
    std::string text = ReadAll("calibration/plugin/tests/schemes/methods_vx7.okf");
    const std::string z50 = "sn=\"EX-1\" z0=\"50\"";
    ASSERT_NE(text.find(z50), std::string::npos);
    text.replace(text.find(z50), z50.size(), "sn=\"EX-1\" z0=\"75\"");
    const std::string kit75 = OwnTempDir() + "/methods_75.okf";
    std::ofstream(kit75) << text;
    std::string scheme = ReadAll("calibration/plugin/tests/schemes/methods_vx7.sms");
    const std::string simKit = "kit=\"calibration/plugin/tests/schemes/methods_vx7.okf\"";
    ASSERT_NE(scheme.find(simKit), std::string::npos);
    scheme.replace(scheme.find(simKit), simKit.size(), "kit=\"" + kit75 + "\"");
    const std::string bench = OwnTempDir() + "/bench75_vx7.sms";
    std::ofstream(bench) << scheme;
    ASSERT_NO_FATAL_FAILURE(Open(bench.c_str()));
    const double t = 0.8;  // the pad's transmission; matched at 75 Ω
    const std::string pad = OwnTempDir() + "/pad75.s2p";
    std::ofstream(pad) << "# Hz S RI R 75\n1 0 0 " << t << " 0 " << t << " 0 0 0\n30000000000 0 0 " << t << " 0 " << t
                       << " 0 0 0\n";
    CFakeKitList kits;
    AutoPtr<IAutomationObject> o = ScriptWithExampleKit(kits, kit75.c_str());
    ASSERT_TRUE(o);
    int ended = 0;
    auto counting = MakeAuto<CEventSink>([&](DISPID id, const VariantArgs&) { ended += id == 1; });
    std::uint32_t cookie = 0;
    ASSERT_EQ(o->Advise(counting.Get(), cookie), S_OK);
    ASSERT_EQ(o->CallMethod("SetCalMethod", {Variant(correctix_automation::SOLT)}), S_OK);
    for (int port = 0; port < 2; ++port) {
        ASSERT_EQ(o->CallMethod("SetCalKit", {Variant(port), Variant("VX7 SOLT №1")}), S_OK);
        ASSERT_EQ(o->CallMethod("SetConnector", {Variant(port), Variant("3,5/SMA розетка")}), S_OK);
    }
    StopTheRun();
    ASSERT_EQ(o->CallMethod("RunCalibration", {Variant(correctix_automation::guided)}), S_OK);
    Variant v;
    ASSERT_EQ(o->GetProperty("CalStepCount", v), S_OK);
    for (int i = 0; i < v.AsInt(); ++i) {
        ASSERT_TRUE(ConnectConfirmed(*op, StepConnection(*cal, cal->WizardStep()))) << i;
        ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << i;
        ASSERT_TRUE(PumpUntil([&] { return ended == i + 1; }, 30000)) << "step " << i;
        PumpUntil([&] { return !cal->Running(); }, 2000);
    }
    ASSERT_EQ(o->CallMethod("CalNextStep", {}), S_OK) << cal->WizardView().text;
    ASSERT_EQ(cal->GetCalibration("TP12")->GetCorrectionMask(), 15);
    ASSERT_EQ(cal->GetPortConfiguration().impedance1, 50);
    ASSERT_EQ(cal->GetPortConfiguration().impedance2, 50);
    // The device's S-parameters as the 75 Ω bench gives them, the pad taken off port 1 when asked, at 50 Ω.
    const auto at50 = [&](bool padOff) {
        return [&, padOff](double f, cplx* s) {
            truth.dut.SParameters(f, s);  // S11, S21, S12, S22
            if (padOff) {
                s[0] /= t * t;
                s[1] /= t;
                s[2] /= t;
            }
            CSParamMatrix S;
            S[0][0] = s[0], S[1][0] = s[1], S[0][1] = s[2], S[1][1] = s[3];
            const double g = (50.0 - 75) / (50.0 + 75);
            ASSERT_TRUE(CConversionZ::Renormalise(S, g, g));
            s[0] = S[0][0], s[1] = S[1][0], s[2] = S[0][1], s[3] = S[1][1];
        };
    };
    EXPECT_LT(MeasureDeviceUnderTest(*cal, *op, at50(false)), 1e-4) << "the bench itself";
    ASSERT_EQ(o->CallMethod("LoadNetworkData", {Variant(0), Variant(0), Variant(pad)}), S_OK);
    ASSERT_EQ(o->CallMethod("SetNetworkEnabled", {Variant(0), Variant(0), Variant(true)}), S_OK);
    EXPECT_LT(MeasureDeviceUnderTest(*cal, *op, at50(true)), 1e-4) << "the pad removed";
    EXPECT_EQ(o->Unadvise(cookie), S_OK);
    cal->SetKitList(nullptr);
}

// The simulator's device from a file of another reference impedance is the device the file describes, seen by
// its 50 ohm ports: the trace compared with its truth would otherwise be compared with another device.
TEST(SimulatedDeviceFile, DataOfAnotherReferenceImpedanceAreTakenAt50Ohms)
{
    struct Case {
        const char* name;
        const char* text;
        std::complex<double> s[4];  // S11, S21, S12, S22 at 1 GHz at 50 ohms
    };
    // a 75 ohm match: 0.2 at 50 ohms; a 75 ohm matched 6 dB pad (S21 0.5) seen by 50 ohm ports
    const double g = -0.2, a = 1 - g * g, d = 1 - g * g * 0.25;
    const Case cases[] = {
        {"load75.s1p", "# GHz S RI R 75\n1 0 0\n", {0.2, 0, 0, 0}},
        {"pad75.s2p", "# GHz S RI R 75\n1 0 0 0.5 0 0.5 0 0 0\n",
         {-g * (1 - 0.25) / d, 0.5 * a / d, 0.5 * a / d, -g * (1 - 0.25) / d}},
        {"pad50.s2p", "# GHz S RI R 50\n1 0 0 0.5 0 0.5 0 0 0\n", {0, 0.5, 0.5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = OwnTempDir() + "/" + c.name;
        {
            std::ofstream f(path);
            f << c.text;
        }
        sim::SDeviceUnderTest dut;
        dut.kind = "file";
        dut.file = path;
        std::string error;
        ASSERT_TRUE(dut.Load(&error)) << error;
        std::complex<double> s[4];
        dut.SParameters(1e9, s);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(s[k].real(), c.s[k].real(), 1e-12) << "parameter " << k;
            EXPECT_NEAR(s[k].imag(), c.s[k].imag(), 1e-12) << "parameter " << k;
        }
    }
}
