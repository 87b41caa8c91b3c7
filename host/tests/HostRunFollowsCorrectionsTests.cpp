// The calibration plug-in's run control in the host's window, where the host's messages (and the plug-in's
// own notices) are handled in the waits: a correction in force gets its ports whatever came first.
#include <gtest/gtest.h>

#include <QMainWindow>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <AutomationObject.h>
#include <Environment.h>
#include <Log.h>
#include <MessageBox.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>
#include <SvFolders.h>
#include <XMLDocument.h>

#include "CalibrationOperator.h"
#include "HostWindowScheme.h"
#include "QtTestApp.h"
#include "SchemeTestSupport.h"
#include "SimInstrument.h"

namespace {

std::string ReadAll(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of this process for the files a test writes.
std::string OwnTempDir()
{
    const std::string dir = ::testing::TempDir() + "/host_run_follows." + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

AutoPtr<IAutomationObject> CalibratorOf(CRootSchemeManager& root)
{
    AutoPtr<IAutomationObject> scheme = root.GetAutomationInterface();
    Variant v;
    if (!scheme || FAILED(scheme->GetProperty("Plugin", {Variant("correctix")}, v))) return {};
    return v.AsObject();
}

struct HostRun : ::testing::Test {
    void SetUp() override
    {
        std::filesystem::current_path(HOST_RUN_SOURCE_ROOT);  // the schemes' paths are from the repository root
        TestApp();
        boxes = std::make_shared<testsupport::CRecordedBoxes>();
        platform::SetMessageBoxService(boxes);
        Make();
    }
    void TearDown() override
    {
        End();
        platform::SetMessageBoxService(nullptr);
    }
    void Make()
    {
        testsupport::MakeHostWindow(window, env, processor, factory, root, [](CQtEnvironment* e, CProcessor* p) {
            return std::make_unique<CBenchFactory>(SARVENA_TEST_PLUGIN_DIR, e, p);
        });
        started = false;
    }
    void End() { testsupport::EndHostWindow(started, window, env, processor, factory, root); }
    // Opens and starts the scheme in the window (from its default profile when asked); `rightAfterStart` runs
    // at once after the start, before the device has answered.
    void Open(const std::string& scheme, bool fromProfile = false, const std::function<void()>& rightAfterStart = {})
    {
        ASSERT_EQ(root->Open(scheme.c_str()), 0);
        IBasePluginInterface *c = nullptr, *o = nullptr;
        root->GetPlugin(c, "correctix");
        root->GetPlugin(o, "operator");
        cal = dynamic_cast<TCorrectix*>(c);
        op = dynamic_cast<TExOperator*>(o);
        ASSERT_TRUE(cal && op);
        ASSERT_EQ(root->Start(fromProfile), 0);
        started = true;
        if (rightAfterStart) {
            ASSERT_NO_FATAL_FAILURE(rightAfterStart());
        }
        window->show();
        ASSERT_TRUE(PumpUntil([&] { return cal->DeviceAnswered() && cal->CurrentSweep().nSweepType == SWEEP_FREQUENCY; },
                              10000));
        truth = sim::SSimConfig();
        SVCore::CXMLDocument doc;
        ASSERT_TRUE(doc.Open(scheme));
        ASSERT_TRUE(sim::SSimConfig::FromXml(
            doc.Doc().select_node("/scheme/node[@class='TSimInstrument']/parameters").node(), truth, nullptr));
    }

    std::shared_ptr<testsupport::CRecordedBoxes> boxes;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<CQtEnvironment> env;
    std::unique_ptr<CProcessor> processor;
    std::unique_ptr<CBenchFactory> factory;
    std::unique_ptr<CRootSchemeManager> root;
    TCorrectix* cal = nullptr;
    TExOperator* op = nullptr;
    sim::SSimConfig truth;
    bool started = false;
};

// Whatever came first, the correction or the device's run, a correction in force that needs both ports gets a
// run of both ports and the trace goes on: a network kept in the default profile, a network written in the
// scheme, a file a script loads right after the start, a new run of port 1 alone after a stop.
TEST_F(HostRun, ACorrectionInForceGetsBothPortsWhateverTheOrderOfTheStart)
{
    const std::string dir = OwnTempDir();
    const std::string scheme = dir + "/window_start_order_vx7.sms";
    const std::string withNetwork = dir + "/window_start_order_network_vx7.sms";
    const std::string file = dir + "/window_start_order_tp12.vx7c";
    const std::string original = ReadAll("calibration/plugin/tests/schemes/continuous_vx7.sms");
    std::ofstream(scheme) << original;
    ASSERT_NO_FATAL_FAILURE(Open(scheme));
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
        const std::string end = "<kit device_filename=\"vx7_builtin.okf\"/>";
        ASSERT_NE(original.find(end), std::string::npos);
        std::ofstream(withNetwork) << Replaced(original, end, end + nets.str());
    }
    End();  // the stop writes the default profile
    Make();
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
        ASSERT_NO_FATAL_FAILURE(Open(order.scheme, order.fromProfile, order.rightAfterStart));
        ASSERT_TRUE(ConnectConfirmed(*op, "dut"));
        if (order.thenOnPort1) {
            ASSERT_NO_FATAL_FAILURE(order.thenOnPort1());
        }
        op->ClearPoints();
        EXPECT_TRUE(PumpUntil([&] { return op->Covered(2); }, 20000))
            << "no trace of both ports; the device runs " << std::hex << cal->DeviceRunWord();
        EXPECT_TRUE(cal->Running());
        End();  // a fresh window for the next order
        Make();
    }
}

}  // namespace
