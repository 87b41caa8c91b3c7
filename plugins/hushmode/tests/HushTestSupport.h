/*
 * Gives each test a fresh folder under the configuration home and lets it capture what the program
 * shows and logs. SBoxes puts a CBoxRecorder in place as the message-box service for its scope.
 * CLogLines subscribes to the log for its lifetime, so both must exist before the calls they
 * watch. Each recorder guards its list with a mutex, so calls from another thread are recorded
 * while the test reads.
 */
#pragma once
// Files of one test under the test program's own root, and recorders of message boxes and log lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Folders.h>
#include <Log.h>
#include <MessageBox.h>

namespace hushtest {

// An empty folder for the running test.
inline std::string TestFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Named after the suite and the test and wiped first, so files left by an earlier run of the
    // same test never leak in.
    const std::string dir = platform::ConfigHome() + "/hush/" + info->test_suite_name() + "." + info->name();
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void WriteAll(const std::string& path, const std::string& text, mode_t mode = 0644)
{
    // Opening truncates any old file, and the stream closes at the end of this statement, so chmod
    // sets the mode of the finished file.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

inline unsigned Mode(const std::string& path)
{
    struct stat st {};
    // Keeps only the permission bits; 0 means the file could not be stat-ed, for example because
    // it is missing.
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

struct SBox {
    std::string text, caption;
    unsigned flags;
};

class CBoxRecorder : public platform::IMessageBoxService {
public:
    int Show(const std::string& text, const std::string& caption, unsigned flags) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_boxes.push_back({text, caption, flags});
        // Answers as the box's default button would, so code waiting on a box goes on without a
        // user.
        return platform::DefaultMessageBoxAnswer(flags);
    }
    void ShowAsync(const std::string& text, const std::string& caption, unsigned flags) override
    {
        // Recorded at once, so a test sees an asynchronous box right after the call.
        Show(text, caption, flags);
    }
    std::vector<SBox> Boxes() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_boxes;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> t;
        for (const auto& b : Boxes()) t.push_back(b.text);
        return t;
    }

private:
    mutable std::mutex m_lock;
    std::vector<SBox> m_boxes;
};

// Installs a recorder for the scope.
struct SBoxes {
    std::shared_ptr<CBoxRecorder> recorder = std::make_shared<CBoxRecorder>();
    SBoxes() { platform::SetMessageBoxService(recorder); }
    // Resets to no service, not to an earlier one.
    ~SBoxes() { platform::SetMessageBoxService(nullptr); }
};

class CLogLines {
public:
    CLogLines()
    {
        m_id = SubscribeLog([this](const std::string& t) {
            std::lock_guard<std::mutex> g(m_lock);
            m_lines.push_back(t);
        });
    }
    ~CLogLines() { UnsubscribeLog(m_id); }
    int Count(const std::string& part) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        int n = 0;
        for (const auto& l : m_lines) n += l.find(part) != std::string::npos;
        return n;
    }
    bool Has(const std::string& part) const
    {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& l : m_lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }

private:
    int m_id = 0;
    mutable std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace hushtest
