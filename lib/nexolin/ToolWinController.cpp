/*
 * Keeps one process-wide list of window entries, each holding a window name, its window and its
 * controllers with an active flag, all behind one recursive mutex. Registering under a name
 * creates the entry or joins it; unregistering drops the controller and removes the entry with the
 * last one. Refreshes go through RunInGuiThread, which runs a call at once in the GUI thread or
 * posts it to one QObject living there, and DeliverGuiCalls runs such posts ahead of the event
 * loop. A posted refresh finds its controller again under the lock, so one unregistered in between
 * is skipped.
 */
#include "ToolWinController.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include "PropertyToolWindow.h"

CToolWinController::~CToolWinController() = default;

int CToolWinController::GetControlKind(int)
{
    return 0;
}

void CToolWinController::ControlChanged(int) {}

namespace {

struct SEntry {
    std::string name;
    CPropertyToolWindow* window = nullptr;
    std::vector<std::pair<CToolWinController*, bool>> controllers;  // (controller, active)
};

// Recursive: a window's OnUpdate runs under it and asks the registry about its controllers.
std::recursive_mutex& RegistryLock()
{
    static std::recursive_mutex m;
    return m;
}

std::vector<SEntry>& Entries()
{
    static std::vector<SEntry> e;
    return e;
}

// The pointers the Find functions return point into Entries(), which push_back and erase may move,
// so they are used only while the lock is held.
SEntry* FindByName(const std::string& name)
{
    for (SEntry& e : Entries())
        if (e.name == name) return &e;
    return nullptr;
}

SEntry* FindByController(CToolWinController* c)
{
    for (SEntry& e : Entries())
        for (auto& p : e.controllers)
            if (p.first == c) return &e;
    return nullptr;
}

SEntry* FindByWindow(const CPropertyToolWindow* w)
{
    for (SEntry& e : Entries())
        if (e.window == w) return &e;
    return nullptr;
}

bool InGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // With no application object there is no loop to post to, so the caller counts as the GUI
    // thread and calls run at once.
    return !app || app->thread() == QThread::currentThread();
}

void UpdateNow(CToolWinController* controller)
{
    // The lookup and OnUpdate happen under one lock, so the controller cannot be unregistered
    // between them.
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    SEntry* e = FindByController(controller);
    if (e && e->window) e->window->OnUpdate(controller);
}

}  // namespace

bool IsRegistered(const std::string& windowName)
{
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    return FindByName(windowName) != nullptr;
}

void RegisterController(const std::string& windowName, CToolWinController* controller, CPropertyToolWindow* window)
{
    // A null controller is ignored; a new name with a null window makes an entry without a window,
    // which a later registration with a window fills.
    if (!controller) return;
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    SEntry* e = FindByName(windowName);
    if (!e) {
        Entries().push_back(SEntry{windowName, window, {}});
        e = &Entries().back();
    }
    if (window) e->window = window;
    // A controller registered twice under one name keeps its first place and active flag; only the
    // window given replaces the entry's.
    for (auto& p : e->controllers)
        if (p.first == controller) return;
    e->controllers.emplace_back(controller, false);
}

bool UnRegisterController(CToolWinController* controller)
{
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    auto& entries = Entries();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        auto& list = it->controllers;
        auto c = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.first == controller; });
        if (c == list.end()) continue;
        list.erase(c);
        // false also when the controller was found nowhere; the entry is erased only after its
        // list is empty, and the loop ends at once so the erased iterator is not used again.
        if (!list.empty()) return false;
        entries.erase(it);
        return true;
    }
    return false;
}

CPropertyToolWindow* GetPropToolWin(const std::string& windowName)
{
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    SEntry* e = FindByName(windowName);
    return e ? e->window : nullptr;
}

CPropertyToolWindow* GetControllerWindow(CToolWinController* controller)
{
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    SEntry* e = FindByController(controller);
    return e ? e->window : nullptr;
}

void ActivateController(CToolWinController* controller, bool active)
{
    {
        // The flag is set under the lock, which is released first; UpdateToolWin takes it again
        // itself when the refresh runs.
        std::lock_guard<std::recursive_mutex> g(RegistryLock());
        SEntry* e = FindByController(controller);
        if (!e) return;
        for (auto& p : e->controllers)
            if (p.first == controller) p.second = active;
    }
    UpdateToolWin(controller);
}

bool IsActiveController(CToolWinController* controller)
{
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    SEntry* e = FindByController(controller);
    if (!e) return false;
    for (auto& p : e->controllers)
        if (p.first == controller) return p.second;
    return false;
}

int GetControllerCount(const CPropertyToolWindow* window)
{
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    SEntry* e = FindByWindow(window);
    return e ? static_cast<int>(e->controllers.size()) : 0;
}

CToolWinController* GetController(const CPropertyToolWindow* window, int index)
{
    std::lock_guard<std::recursive_mutex> g(RegistryLock());
    SEntry* e = FindByWindow(window);
    // An index outside 0 .. count - 1, or an unknown window, gives null.
    if (!e || index < 0 || index >= static_cast<int>(e->controllers.size())) return nullptr;
    return e->controllers[static_cast<std::size_t>(index)].first;
}

namespace {

// The receiver of the posted calls alone, so that they can be delivered before a library unloads.
QObject* GuiCalls()
{
    // Made once and never deleted; it is reached only when an application object exists, since
    // RunInGuiThread posts only after InGuiThread has found one and DeliverGuiCalls checks for it.
    static QObject* calls = [] {
        auto* o = new QObject;
        o->moveToThread(QCoreApplication::instance()->thread());
        return o;
    }();
    return calls;
}

}  // namespace

void RunInGuiThread(std::function<void()> f)
{
    if (InGuiThread()) {
        f();
        return;
    }
    // The queued call runs in the thread GuiCalls() lives in, the GUI thread, when its event loop
    // reaches it.
    QMetaObject::invokeMethod(GuiCalls(), std::move(f), Qt::QueuedConnection);
}

void DeliverGuiCalls()
{
    if (!InGuiThread() || !QCoreApplication::instance()) return;
    // Only the queued calls of GuiCalls() are run, now and in this thread; other posted events
    // wait for the loop.
    QCoreApplication::sendPostedEvents(GuiCalls(), QEvent::MetaCall);
}

void UpdateToolWin(CToolWinController* controller)
{
    if (!controller) return;
    // Posted calls look the controller up again: one that left meanwhile is not touched.
    RunInGuiThread([controller] { UpdateNow(controller); });
}
