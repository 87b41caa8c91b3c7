#pragma once
// The host's wiring for the tests that run a scheme under a main window in the test's own (GUI) thread:
// the window and its environment, a processor, the factory and the root scheme manager, made and ended in
// the host's order. The test keeps the pieces as its own members; these only fill and empty them.
#include <QMainWindow>

#include <memory>

#include <Environment.h>
#include <Processor.h>
#include <QtEnvironment.h>
#include <RootSchemeManager.h>

namespace testsupport {

// `make(env, processor)` returns the factory; the waits are short so that a test never stalls on one.
template <class Factory, class Make>
void MakeHostWindow(std::unique_ptr<QMainWindow>& window, std::unique_ptr<CQtEnvironment>& env,
                    std::unique_ptr<CProcessor>& processor, std::unique_ptr<Factory>& factory,
                    std::unique_ptr<CRootSchemeManager>& root, Make make)
{
    window = std::make_unique<QMainWindow>();
    window->resize(800, 560);
    env = std::make_unique<CQtEnvironment>(window.get());
    SetEnvironment(env.get());
    processor = std::make_unique<CProcessor>();
    processor->SetWaitTimeout(20);
    factory = make(env.get(), processor.get());
    root = std::make_unique<CRootSchemeManager>(factory.get(), env.get(), processor.get());
    root->SetStopTimeout(5000);
}

// Stops the scheme when it was started, then ends the pieces in the reverse order of their making.
template <class Factory>
void EndHostWindow(bool started, std::unique_ptr<QMainWindow>& window, std::unique_ptr<CQtEnvironment>& env,
                   std::unique_ptr<CProcessor>& processor, std::unique_ptr<Factory>& factory,
                   std::unique_ptr<CRootSchemeManager>& root)
{
    if (started) root->Stop();
    root->Close();
    root.reset();
    processor->ThreadStop(5000);
    factory.reset();
    SetEnvironment(nullptr);
    env.reset();
    window.reset();
}

}  // namespace testsupport
