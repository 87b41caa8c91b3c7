/*
 * Builds the bench for root scheme manager tests: a factory that can make only TStateModule, an
 * environment that keeps the toolbar layout as one attribute, and a fixture that owns a processor
 * and a manager over all three. Each test gets a scratch folder named after its suite and test,
 * and SARVENA_ROOT points into it until TearDown puts the earlier value back. Modules log init,
 * fin and destroy lines, so tests can check the order of life steps. Each module keeps a string
 * value that Deserialize reads and Serialize writes. The helpers write scheme files into the
 * scratch folder and find modules by name.
 */
#pragma once
// A root scheme over modules made inside the test (no libraries): each keeps a "value" in its state, counts
// its life steps, and may offer an automation object. The profile folder is moved into the test's own
// scratch folder, so that tests running side by side never share profiles.
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AutomationObject.h"
#include "BasePlugin.h"
#include "ControllerTestUtil.h"
#include "Environment.h"
#include "ModulesFactory.h"
#include "Packets.h"
#include "Processor.h"
#include "RootSchemeManager.h"
#include "XmlHelpers.h"

namespace ctltest {

// Automation object with one property, number 1 named Name, which returns the name given at
// construction. The lambda reads m_name through this, so the object must outlive every call of
// that property.
class TGainAutomation : public CAutomationObject {
public:
    explicit TGainAutomation(std::string name) : CAutomationObject("Test.Gain", "IGain"), m_name(std::move(name))
    {
        AddPropertyGet(1, "Name", [this](std::string* r) {
            *r = m_name;
            return S_OK;
        });
    }

private:
    std::string m_name;
};

// Parameters: @value (state), @noserialize, @ready="0", @automation="1", @throwautomation="1".
class TStateModule : public CExBasePlugin {
public:
    // Registers one input and one output point, both for double packets, then reads the test
    // switches. Only @ready is read with a default of true. A present @noserialize is inverted, so
    // it turns serialisation off.
    int Register(pugi::xml_node parameters) override
    {
        m_in = RegisterInLinkPoint("in", CClassSet(CDoublePacket::Class()));
        RegisterOutLinkPoint("out", CClassSet(CDoublePacket::Class()));
        m_serialize = !GetNodeBoolValue(parameters, "@noserialize");
        ready = GetNodeBoolValue(parameters, "@ready", true);
        m_automation = GetNodeBoolValue(parameters, "@automation");
        m_throwAutomation = GetNodeBoolValue(parameters, "@throwautomation");
        return 0;
    }
    int Initialize(IEnvironmentInterface*, pugi::xml_node) override
    {
        ++initialized;
        LogEvent("[t] " + std::string(Name()) + " init");
        return 0;
    }
    int Finalize() override
    {
        ++finalized;
        LogEvent("[t] " + std::string(Name()) + " fin");
        return 0;
    }
    // Counts every read, whether from the scheme file or from a profile. An element without @value
    // keeps the current value, so a profile node without it leaves the scheme's value in place.
    int Deserialize(pugi::xml_node element, const char*) override
    {
        ++deserialized;
        value = GetNodeStringValue(element, "@value", value);
        return 0;
    }
    // Under @noserialize this returns -1 and writes nothing, which gives tests a module that
    // refuses to save.
    int Serialize(pugi::xml_node element, const char*) override
    {
        if (!m_serialize) return -1;
        AddAttribute(element, "value", value);
        return 0;
    }
    // Drains the input and deletes each copy it takes at once, so packets do not pile up while the
    // scheme runs.
    int Process() override
    {
        while (m_in->GetPacketReady()) delete m_in->GetPacketCopyAndRelease();
        return 0;
    }
    // The manager asks this while it waits for modules to be ready to finalize. A false value
    // makes that wait run out its timeout.
    bool GetReadyFinalize() override { return ready; }
    // Throws when @throwautomation is set and returns null unless @automation is set. Otherwise it
    // hands the caller a new TGainAutomation named after the module, released from its holder by
    // Detach.
    IAutomationObject* GetAutomationObject() override
    {
        if (m_throwAutomation) throw std::runtime_error("automation broken");
        if (!m_automation) return nullptr;
        return MakeAuto<TGainAutomation>(Name()).Detach();
    }
    // The destroy line lets tests check that destruction comes after finalisation.
    ~TStateModule() override { LogEvent("[t] " + std::string(Name()) + " destroy"); }

    // Public, so tests can set the state before a save and read it after a load.
    std::string value;
    bool ready = true;
    // These counters let tests check how many times each life step ran.
    int initialized = 0;
    int finalized = 0;
    int deserialized = 0;

private:
    CInLinkPoint* m_in = nullptr;
    bool m_serialize = true;
    bool m_automation = false;
    bool m_throwAutomation = false;
};

// One class, "TState".
class CStateFactory : public IModulesFactory {
public:
    std::string GetInfoString() override { return {}; }
    int Count() override { return 1; }
    std::string GetClass(int index) override { return index == 0 ? "TState" : ""; }
    std::string GetFileName(int) override { return "test"; }
    std::string GetVersion(int) override { return "1"; }
    std::string GetDescription(int) override { return "test"; }
    // Only index 0 makes a module; any other index returns -10 and leaves module unset. The module
    // is named before it is handed back, so its log lines carry the node name.
    int CreateInstance(IBasePluginInterface*& module, int index, const char* name) override
    {
        if (index != 0) return -10;
        module = new TStateModule();
        module->SetName(name);
        return 0;
    }
    // Deletes a module made by CreateInstance, and the module's destructor logs its destroy line.
    int DestroyInstance(IBasePluginInterface* module) override
    {
        delete module;
        return 0;
    }
};

// Keeps the toolbar layout as one attribute, so that tests see what was stored and restored.
class CToolbarEnvironment : public CHeadlessEnvironment {
public:
    int SaveToolbarPositions(QWidget*, pugi::xml_node element) override
    {
        AddAttribute(element, "layout", layout);
        return 0;
    }
    // Counts loads so tests can tell whether a layout was applied. An element without @layout sets
    // the layout to an empty string.
    int LoadToolbarPositions(QWidget*, pugi::xml_node element) override
    {
        layout = GetNodeStringValue(element, "@layout", "");
        ++loads;
        return 0;
    }
    std::string layout = "default";
    int loads = 0;
};

// Members are built top to bottom and destroyed in reverse. So root, which uses env, processor and
// factory, goes first, and log goes last, still recording what teardown writes.
struct RootFixture : ::testing::Test {
    void SetUp() override
    {
        EnsureGuiThread();
        // Keeps any earlier value so that TearDown can restore it.
        if (const char* before = std::getenv("SARVENA_ROOT")) savedRoot = before;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A folder named suite.test, so no two tests share one.
        dir = ScratchDir(std::string(info->test_suite_name()) + "." + info->name());
        // Every folder of this test, the profile folder among them, lives in its scratch folder.
        setenv("SARVENA_ROOT", (dir + "/root").c_str(), 1);
        processor.SetWaitTimeout(20);
        root = Make(&processor);
    }
    void TearDown() override
    {
        // The manager goes while the processor still exists. Only then is the worker stopped, with
        // a five-second limit.
        root.reset();
        processor.ThreadStop(5000);
        // The next test's folder goes beside this one, not inside it.
        if (savedRoot)
            setenv("SARVENA_ROOT", savedRoot->c_str(), 1);
        else
            unsetenv("SARVENA_ROOT");
    }
    // Builds a manager over the fixture's factory and environment, with any processor, including a
    // foreign one or null. Its timeouts run from three to five seconds. Tests also use it for a
    // second manager over the same profiles.
    std::unique_ptr<CRootSchemeManager> Make(IProcessor* p)
    {
        auto r = std::make_unique<CRootSchemeManager>(&factory, &env, p);
        r->SetReadyFinalizeTimeout(3000);
        r->SetCloseTimeout(3000);
        r->SetStopTimeout(5000);
        return r;
    }
    // Writes inside the scratch folder and returns the full path.
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string path = dir + "/" + name;
        WriteText(path, text);
        return path;
    }
    // A scheme file of modules "a" and "b" (values from the file), version and extra attributes as given.
    std::string WriteScheme(const std::string& name = "scheme.sms", int version = 3, const std::string& extra = "",
                            const std::string& body = "")
    {
        // Modules a and b take their values from their parameters elements. The version and extra
        // attributes go on the scheme element, and body follows the two nodes.
        return Write(name, "<scheme name=\"Тест\" version=\"" + std::to_string(version) + "\" " + extra + ">" +
                               "<node name=\"a\" class=\"TState\"><parameters value=\"a-file\"/></node>"
                               "<node name=\"b\" class=\"TState\"><parameters value=\"b-file\"/></node>" +
                               body + "</scheme>");
    }
    // Returns null when the manager has no such module, or when the module is not a TStateModule.
    // r picks a manager other than the fixture's own.
    TStateModule* Module(const char* name, CRootSchemeManager* r = nullptr)
    {
        IBasePluginInterface* m = nullptr;
        (r ? r : root.get())->GetPlugin(m, name);
        return dynamic_cast<TStateModule*>(m);
    }
    // Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
    static std::string ReadBytes(const std::string& path)
    {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    CLogRecorder log;
    std::optional<std::string> savedRoot;
    std::string dir;
    CToolbarEnvironment env;
    CProcessor processor;
    CStateFactory factory;
    std::unique_ptr<CRootSchemeManager> root;
};

}  // namespace ctltest
