/*
 * Joins the modules of a folder-loaded CModulesFactory with one extra class, TClient, at the index
 * just past them. Lower indices go to the folder factory; the last one answers with clientClass,
 * file name and description "test" and version "1". Client instances are made with new and
 * recognized on destruction by their dynamic type, and every other module goes back to the folder
 * factory.
 */
#pragma once
// The plug-in folder's classes plus one client module of the test, so that a scheme file can name the client.
#include <cstdlib>
#include <string>

#include <ModulesFactory.h>

template <class TClient>
class CFolderAndClientFactory : public IModulesFactory {
public:
    // The folder comes from an environment variable when set, otherwise from the
    // SWEEPRIG_PLUGIN_DIR macro.
    CFolderAndClientFactory(IEnvironmentInterface* env, IProcessor* processor, const char* clientClass)
        : m_plugins(std::getenv("SARVENA_PLUGIN_DIR") ? std::getenv("SARVENA_PLUGIN_DIR") : SWEEPRIG_PLUGIN_DIR, env,
                    processor),
          m_clientClass(clientClass)
    {
    }
    std::string GetInfoString() override { return {}; }
    int Count() override { return m_plugins.Count() + 1; }
    std::string GetClass(int i) override { return i < m_plugins.Count() ? m_plugins.GetClass(i) : m_clientClass; }
    std::string GetFileName(int i) override { return i < m_plugins.Count() ? m_plugins.GetFileName(i) : "test"; }
    std::string GetVersion(int i) override { return i < m_plugins.Count() ? m_plugins.GetVersion(i) : "1"; }
    std::string GetDescription(int i) override { return i < m_plugins.Count() ? m_plugins.GetDescription(i) : "test"; }
    int CreateInstance(IBasePluginInterface*& module, int i, const char* name) override
    {
        if (i < m_plugins.Count()) return m_plugins.CreateInstance(module, i, name);
        module = new TClient();
        module->SetName(name);
        return 0;
    }
    int DestroyInstance(IBasePluginInterface* module) override
    {
        if (dynamic_cast<TClient*>(module)) {
            delete module;
            return 0;
        }
        return m_plugins.DestroyInstance(module);
    }

private:
    CModulesFactory m_plugins;
    std::string m_clientClass;
};
