#pragma once
// The start the targets without a scheme share: the process's scratch folder (user folders inside it) and
// the Qt core application the plug-ins' timers and messages need; and a plug-in module made as a scheme
// without wires makes it, for the targets that feed one module's handlers.
#include <pugixml.hpp>

#include <Environment.h>
#include <MessageWindow.h>

#include "FuzzSupport.h"

namespace fuzz {

inline void StartHeadless()
{
    ScratchDir();
    platform::EnsureCoreApplication();
}

// A module of class T named `name`, registered and initialised with no parameters in a headless
// environment; both live to the end of the process.
template <class T>
T* MakeModule(const char* name)
{
    StartHeadless();
    auto* env = new CHeadlessEnvironment();
    SetEnvironment(env);
    auto* module = new T();
    module->SetName(name);
    pugi::xml_document doc;
    const pugi::xml_node parameters = doc.append_child("parameters");
    module->DoRegister(parameters);
    module->DoInitialize(env, parameters);
    return module;
}

}  // namespace fuzz
