/*
 * Keeps the process-wide environment in an atomic pointer and implements the headless host. Its
 * menu items and tool windows are in-memory records, owned through unique_ptr vectors guarded by
 * one mutex, so a returned pointer stays valid until the matching Destroy call or the
 * environment's destruction. The ("application", "process") command counts each accepted call and
 * runs Qt's pending events only on the application's own thread. ProcessHostMessages sends that
 * command through whichever environment it is given or the installed one.
 */
#include "Environment.h"

#include <QCoreApplication>
#include <QThread>

#include <Log.h>
#include <MessageWindow.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {
std::atomic<IEnvironmentInterface*> g_environment{nullptr};

// Trailing separators are dropped before the cut at the last '\' or '/': "A\B\" gives "B", "Open"
// stays "Open", and "\" gives "".
std::string LastLevel(const std::string& path)
{
    std::string p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    size_t cut = p.find_last_of("\\/");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

class CRecordedMenuItem : public IMenuItem {
public:
    CRecordedMenuItem(std::string path, bool checkable) : m_path(std::move(path)), m_checkable(checkable)
    {
        // The caption is derived once; SetCaption later changes only the caption, never the path.
        m_caption = LastLevel(m_path);
    }
    std::string GetPath() const override { return m_path; }
    std::string GetCaption() const override { return m_caption; }
    void SetCaption(const std::string& caption) override { m_caption = caption; }
    bool GetEnabled() const override { return m_enabled; }
    void SetEnabled(bool enabled) override { m_enabled = enabled; }
    bool GetChecked() const override { return m_checked; }
    void SetChecked(bool checked) override { m_checked = checked; }
    bool GetVisible() const override { return m_visible; }
    void SetVisible(bool visible) override { m_visible = visible; }
    void SetOnClick(std::function<void(IMenuItem*)> handler) override { m_onClick = std::move(handler); }
    void Click() override
    {
        // A disabled item neither toggles nor calls its handler. A checkable item toggles first,
        // so the handler already sees the new checked state.
        if (!m_enabled) return;
        if (m_checkable) m_checked = !m_checked;
        if (m_onClick) m_onClick(this);
    }
    void SetShortCut(const std::string& text) override { m_shortCut = text; }
    std::string GetShortCut() const override { return m_shortCut; }

private:
    std::string m_path;
    std::string m_caption;
    std::string m_shortCut;
    bool m_checkable;
    bool m_enabled = true;
    bool m_checked = false;
    bool m_visible = true;
    std::function<void(IMenuItem*)> m_onClick;
};

class CRecordedToolWindow : public IToolWindow {
public:
    CRecordedToolWindow(std::string dock, std::string caption, bool visible)
        : m_dock(std::move(dock)), m_caption(std::move(caption)), m_visible(visible)
    {
    }
    std::string GetCaption() const override { return m_caption; }
    void SetCaption(const std::string& caption) override { m_caption = caption; }
    std::string GetDockName() const override { return m_dock; }
    bool GetVisible() const override { return m_visible; }
    void SetVisible(bool visible) override { m_visible = visible; }
    void SetContent(QWidget* widget) override { m_content = widget; }
    QWidget* GetContent() const override { return m_content; }
    QWidget* GetWidget() const override { return nullptr; }

private:
    std::string m_dock;
    std::string m_caption;
    bool m_visible;
    QWidget* m_content = nullptr;
};
}  // namespace

IEnvironmentInterface* GetEnvironment()
{
    return g_environment.load();
}

// Only swaps the pointer; the previous environment is not deleted and the caller keeps the new one
// alive.
void SetEnvironment(IEnvironmentInterface* environment)
{
    g_environment.store(environment);
}

int ProcessHostMessages(IEnvironmentInterface* environment)
{
    if (!environment) environment = GetEnvironment();
    // SVA_ERROR when no environment is given or installed, or when it has no messenger.
    if (!environment) return SVA_ERROR;
    CCommandMessenger* m = environment->GetCommandMessenger();
    return m ? m->ProcessMessage("application", "process") : SVA_ERROR;
}

CHeadlessEnvironment::CHeadlessEnvironment() = default;

CHeadlessEnvironment::~CHeadlessEnvironment()
{
    // Clears the global only when this instance is the installed one, so destroying another
    // instance leaves the current host in place.
    if (g_environment.load() == this) g_environment.store(nullptr);
}

IMenuItem* CHeadlessEnvironment::CreateMenuItem(QWidget*, const char* path, bool checkable)
{
    std::lock_guard<std::mutex> g(m_lock);
    // A null path is recorded as an empty one. Nothing rejects duplicate paths.
    m_items.push_back(std::make_unique<CRecordedMenuItem>(path ? path : "", checkable));
    return m_items.back().get();
}

void CHeadlessEnvironment::DestroyMenuItem(IMenuItem* item)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find_if(m_items.begin(), m_items.end(), [item](const auto& p) { return p.get() == item; });
    // An unknown or already destroyed pointer is ignored. Erasing deletes the item, so pointers
    // copied earlier from MenuItems must not be used afterwards.
    if (it != m_items.end()) m_items.erase(it);
}

int CHeadlessEnvironment::CreateToolWindow(IToolWindow** window, QWidget*, const char* dockName, const char* caption,
                                           int, bool visible, const char*)
{
    // Fails without recording anything when there is no out pointer; flags and shortCut are
    // ignored.
    if (!window) return SVA_ERROR;
    std::lock_guard<std::mutex> g(m_lock);
    m_windows.push_back(std::make_unique<CRecordedToolWindow>(dockName ? dockName : "", caption ? caption : "", visible));
    *window = m_windows.back().get();
    return SVA_OK;
}

void CHeadlessEnvironment::DestroyToolWindow(IToolWindow* window)
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [window](const auto& p) { return p.get() == window; });
    if (it != m_windows.end()) m_windows.erase(it);
}

int CHeadlessEnvironment::ProcessMessage(const char* target, const char* command)
{
    // Only the exact pair is accepted; any other command returns SVA_ERROR and is not counted.
    if (!target || !command || std::strcmp(target, "application") != 0 || std::strcmp(command, "process") != 0)
        return SVA_ERROR;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // The lock is released before events run, so an event handler calling back into these
        // methods does not block on the non-recursive mutex.
        ++m_processCount;
    }
    // Only the application's own thread may run its events.
    QCoreApplication* app = QCoreApplication::instance();
    // Called from another thread or with no application object, the call is still counted and
    // returns SVA_OK without running events.
    if (app && app->thread() == QThread::currentThread()) {
        platform::CMessagePump pump;
        QCoreApplication::processEvents();
    }
    return SVA_OK;
}

// Returns a snapshot; the items stay owned by the environment.
std::vector<IMenuItem*> CHeadlessEnvironment::MenuItems() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<IMenuItem*> r;
    for (const auto& i : m_items) r.push_back(i.get());
    return r;
}

IMenuItem* CHeadlessEnvironment::FindMenuItem(const std::string& path) const
{
    std::lock_guard<std::mutex> g(m_lock);
    // Compares the full path exactly and returns the earliest recorded match.
    for (const auto& i : m_items)
        if (i->GetPath() == path) return i.get();
    return nullptr;
}

std::vector<IToolWindow*> CHeadlessEnvironment::ToolWindows() const
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<IToolWindow*> r;
    for (const auto& w : m_windows) r.push_back(w.get());
    return r;
}

int CHeadlessEnvironment::ProcessMessageCount() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_processCount;
}
