/*
 * Provides a gtest fixture that builds a scheme manager on a real processor, a headless
 * environment and a module factory over the plug-in folder, with each test working in its own
 * scratch folder. Tests write scheme XML with Write or OpenNodes. Start initialises the modules
 * and runs the processor thread; Stop halts the thread and finalises. TearDown stops the thread
 * and destroys the scheme before the other members go. States and Count read module state back by
 * serialising every node into a throwaway profile.
 */
#pragma once
// A scheme manager over the test plug-in libraries, with a real processor and a headless environment.
#include <map>
#include <memory>
#include <string>

#include "ControllerTestUtil.h"
#include "Environment.h"
#include "ModulesFactory.h"
#include "Processor.h"
#include "SchemeManager.h"
#include "SvFolders.h"
#include "XmlHelpers.h"

namespace ctltest {

// The folder that "[schemes]" names.
inline std::string SchemesFolder()
{
    return GetSVDir(SVD_SCHEMES);
}

struct SchemeFixture : ::testing::Test {
    void SetUp() override
    {
        EnsureGuiThread();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The folder is named after the suite and the test, for example
        // "SchemeFixture.OpenReads…", so tests never share files.
        dir = ScratchDir(std::string(info->test_suite_name()) + "." + info->name());
        // Both timeouts are 5000, the same value TearDown and Stop pass to ThreadStop.
        scheme->SetReadyFinalizeTimeout(5000);
        scheme->SetCloseTimeout(5000);
    }
    void TearDown() override
    {
        // The thread is stopped before the scheme is destroyed so the processor is not running
        // while modules are torn down.
        processor.ThreadStop(5000);
        scheme.reset();
    }

    std::string Write(const std::string& name, const std::string& xml)
    {
        const std::string path = dir + "/" + name;
        WriteText(path, xml);
        return path;
    }
    // Opens a scheme file written from the given nodes.
    int OpenNodes(const std::string& nodes, const std::string& file = "scheme.sms")
    {
        return scheme->Open(Write(file, "<scheme name=\"test\" version=\"3\">" + nodes + "</scheme>").c_str());
    }
    void Start()
    {
        // ASSERT inside a void helper only returns from the helper; the calling test continues
        // after a failed start.
        ASSERT_EQ(scheme->InitializeNodes(&env, true), 0);
        scheme->SetInitialized(true);
        ASSERT_TRUE(processor.ThreadStart());
    }
    void Stop()
    {
        // Reverses Start: the thread stops first so that modules are not finalised while the
        // processor may still run them.
        processor.ThreadStop(5000);
        scheme->FinalizeNodes();
    }
    // Every module's serialised state by module name.
    std::map<std::string, std::map<std::string, std::string>> States()
    {
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("profile");
        scheme->SerializeNodes(root, nullptr);
        std::map<std::string, std::map<std::string, std::string>> result;
        // Each node's parameters attributes become a name-to-value map; for example, a node "src"
        // with parameters count="3" gives result["src"]["count"] == "3".
        for (pugi::xml_node n : root.children("node"))
            for (pugi::xml_attribute a : n.child("parameters").attributes())
                result[n.attribute("name").value()][a.name()] = a.value();
        return result;
    }
    int Count(const std::string& module, const char* attr = "count")
    {
        auto s = States();
        // A missing module or attribute reads as empty text, which atoi turns into 0.
        return std::atoi(s[module][attr].c_str());
    }

    CLogRecorder log;
    std::string dir;
    CHeadlessEnvironment env;
    CProcessor processor;
    // Declared after env and processor because it is built from them, and members are built in
    // declaration order.
    CModulesFactory factory{PluginDir().c_str(), &env, &processor};
    // Declared last, so it is built after the factory, environment and processor it uses and
    // destroyed before them.
    std::unique_ptr<CSchemeManager> scheme = std::make_unique<CSchemeManager>(&factory, &env, &processor);
};

}  // namespace ctltest
