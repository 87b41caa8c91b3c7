#pragma once
// Shared helpers of the controller's tests: the GUI thread (the test's main thread), a log recorder,
// scratch folders and waits that keep the GUI thread's messages flowing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Log.h"
#include "MessageWindow.h"

namespace ctltest {

inline std::string PluginDir()
{
    return CONTROLLER_TEST_PLUGIN_DIR;
}

inline std::string PluginPath(const char* name)
{
    return PluginDir() + "/ctl_test_" + name + ".so";
}

// The same tag the test modules report for the thread that ran their handler.
inline std::string ThreadTag()
{
    return std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

inline void EnsureGuiThread()
{
    platform::EnsureCoreApplication();
}

// Records every log line while it lives.
class CLogRecorder {
public:
    CLogRecorder()
    {
        m_id = SubscribeLog([this](const std::string& t) {
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(t);
        });
    }
    ~CLogRecorder() { UnsubscribeLog(m_id); }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    // Lines that contain the text.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const auto& l : Lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }
    bool Has(const std::string& text) const { return Count(text) > 0; }
    // Every line, for a failure message.
    std::string Text() const
    {
        std::string all;
        for (const auto& l : Lines()) all += l + "\n";
        return all;
    }
    // The "[t] <module> <step>" traces of the test modules, without the prefix.
    std::vector<std::string> Traces() const
    {
        std::vector<std::string> t;
        for (const auto& l : Lines())
            if (l.rfind("[t] ", 0) == 0) t.push_back(l.substr(4));
        return t;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }

private:
    int m_id = 0;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// A fresh folder for one test, under the test's root folder.
inline std::string ScratchDir(const std::string& name)
{
    const char* root = std::getenv("SARVENA_ROOT");
    std::filesystem::path p = std::filesystem::path(root ? root : std::filesystem::temp_directory_path().string()) /
                              "scratch" / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Keeps the GUI thread's messages flowing until the condition holds or the time is out.
inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace ctltest
