#pragma once
// Helpers of the tests that run real schemes in the test's own thread as the GUI thread: a message-box
// service that records instead of showing, and a pump of the GUI thread's loop until a condition holds.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <MessageBox.h>
#include <MessageWindow.h>

namespace testsupport {

// Records every box as "caption: text" and answers with its default button.
class CRecordedBoxes : public platform::IMessageBoxService {
public:
    int Show(const std::string& t, const std::string& c, unsigned f) override
    {
        ShowAsync(t, c, f);
        return platform::DefaultMessageBoxAnswer(f);
    }
    void ShowAsync(const std::string& t, const std::string& c, unsigned) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_texts.push_back(c + ": " + t);
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_texts;
    }
    bool Has(const std::string& part)
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& t : m_texts)
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_texts;
};

// Runs the calling (GUI) thread's event loop until the condition holds; false when the time is out.
inline bool PumpUntil(const std::function<bool()>& done, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        platform::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testsupport
