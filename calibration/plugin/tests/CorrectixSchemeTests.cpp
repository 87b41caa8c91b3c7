// The calibration plug-in in real schemes with its peers: the simulated VX7 behind the device plug-in, the
// example plug-in that feeds the calibration plug-in, the simulated electronic calibrator and the operator
// of the calibration example. Guided and automatic (electronic calibrator) two-port calibrations end to end,
// wizard measurements with averaging, calibration files with their faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <Environment.h>
#include <MessageBox.h>
#include <Processor.h>
#include <RootSchemeManager.h>
#include <XMLDocument.h>

#include "CalibrationOperator.h"

namespace {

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
    void Open(const char* scheme)
    {
        ASSERT_EQ(root->Open(scheme), 0);
        IBasePluginInterface *c = nullptr, *o = nullptr;
        root->GetPlugin(c, "correctix");
        root->GetPlugin(o, "operator");
        cal = dynamic_cast<TCorrectix*>(c);
        op = dynamic_cast<TExOperator*>(o);
        ASSERT_TRUE(cal && op);
        ASSERT_EQ(root->Start(false), 0);
        ASSERT_TRUE(PumpUntil([&] { return cal->DeviceAnswered() && cal->CurrentSweep().nSweepType == SWEEP_FREQUENCY; },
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

    CHeadlessEnvironment env;
    std::shared_ptr<CBoxes> boxes;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CBenchFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TCorrectix* cal = nullptr;
    TExOperator* op = nullptr;
    sim::SSimConfig truth;
};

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
    const std::string dir = ::testing::TempDir();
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

    // Reset (answered Yes) drops the data; the saved file brings it back.
    boxes->answer = platform::IDYES;
    cal->OnClickResetCalibration(nullptr);
    EXPECT_EQ(tp12->GetCorrectionMask(), 0);
    EXPECT_EQ(cal->LoadCalibrationFromFile(good, true), 0);
    EXPECT_EQ(tp12->GetCorrectionMask(), 15);
    EXPECT_LT(Measure(), 1e-4);
}

TEST_F(Bench, WizardAveragesAMeasurementOverItsSweeps)
{
    ASSERT_NO_FATAL_FAILURE(Open("examples/calibrate_vx7.sms"));
    SCalParams* p = cal->GetCalibrationParams();
    p->KitFileName[0] = std::filesystem::absolute("examples/kits/vx7_solt.okf").string();
    for (SEConnector& con : p->Connectors) con = SEConnector{0, 0.023, 0.01, 0.001, "3,5/SMA", "coaxial"};
    p->Family = "SOLT";
    p->Type = "SP1";
    ASSERT_TRUE(cal->RunWizard(CALMODE_GUIDED));
    CCalibrationStep* step = cal->GetCalibrationStep(cal->WizardStep());
    ASSERT_TRUE(step && step->Measurement[0]);
    step->Measurement[0]->SetAveragingCount(3);
    op->Connect(StepConnection(*cal, cal->WizardStep()));
    Pump(50);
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

TEST_F(Bench, AutomaticCalibrationSwitchesTheElectronicCalibrator)
{
    ASSERT_NO_FATAL_FAILURE(Open("calibration/plugin/tests/schemes/ecal_vx7.sms"));
    // Connect the calibrator and read its description into the wizard's kit.
    cal->OnECalConnect();
    ASSERT_TRUE(PumpUntil([&] { return cal->ECalConnected(); }, 5000));
    cal->OnECalKitLoad();
    ASSERT_TRUE(PumpUntil([&] { return !cal->ECalTempFile().empty(); }, 5000));
    SCalParams* p = cal->GetCalibrationParams();
    ASSERT_NE(p->KitHandle, 0);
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
