#pragma once
// What a host offers the modules: its parent window, a command messenger that lets it run its pending
// messages, host menu items and tool windows. The host installs its implementation with SetEnvironment;
// headless hosts and tests use CHeadlessEnvironment, which records what the modules ask for.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "NexolinTypes.h"

class QWidget;

// A host menu item.
class IMenuItem {
public:
    virtual ~IMenuItem() = default;
    // The full path given at creation ("&Калибровка\Открыть..."); levels separated by '\' (or by '/' in a path without '\').
    virtual std::string GetPath() const = 0;
    // The last level of the path.
    virtual std::string GetCaption() const = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual bool GetEnabled() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool GetChecked() const = 0;
    virtual void SetChecked(bool checked) = 0;
    virtual bool GetVisible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    // Runs when the user picks the item (in the GUI thread).
    virtual void SetOnClick(std::function<void(IMenuItem*)> handler) = 0;
    // Acts as if the user picked the item.
    virtual void Click() = 0;
    // The item's keyboard shortcut as text ("Ctrl+Alt+S"); hosts without a keyboard may ignore it.
    virtual void SetShortCut(const std::string& text) { (void)text; }
    virtual std::string GetShortCut() const { return {}; }
};

// A docked host tool window; a module puts its own widget into it.
class IToolWindow {
public:
    virtual ~IToolWindow() = default;
    virtual std::string GetCaption() const = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual std::string GetDockName() const = 0;
    virtual bool GetVisible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    // The window's content; the tool window owns it from then on. Headless hosts keep no widget.
    virtual void SetContent(QWidget* widget) = 0;
    virtual QWidget* GetContent() const = 0;
    // The tool window itself as a widget; null headless.
    virtual QWidget* GetWidget() const = 0;
};

// Lets the host act on a named command while a module waits; ("application", "process") runs the host's
// pending messages. 0 when the command was known.
class CCommandMessenger {
public:
    virtual ~CCommandMessenger() = default;
    virtual int ProcessMessage(const char* target, const char* command) = 0;
};

class IEnvironmentInterface {
public:
    virtual ~IEnvironmentInterface() = default;
    // The window that owns the modules' dialogs and menus; null in a headless host.
    virtual QWidget* GetParent() = 0;
    virtual CCommandMessenger* GetCommandMessenger() = 0;
    // A menu item at the path below the parent's menu (null parent: the host's main menu); the flag
    // asks for a check item. Null when the host cannot make it. The host owns the item until
    // DestroyMenuItem.
    virtual IMenuItem* CreateMenuItem(QWidget* parent, const char* path, bool checkable) = 0;
    virtual void DestroyMenuItem(IMenuItem* item) = 0;
    // A tool window (result 0) or an error code; *window receives it. The host owns it until
    // DestroyToolWindow.
    virtual int CreateToolWindow(IToolWindow** window, QWidget* parent, const char* dockName, const char* caption,
                                 int flags, bool visible, const char* shortCut) = 0;
    virtual void DestroyToolWindow(IToolWindow* window) = 0;
    // The toolbar layout of the owner's window under `element` (TBXmlSavePositions/TBXmlLoadPositions);
    // 0 on success. Hosts without toolbars keep the defaults.
    virtual int SaveToolbarPositions(QWidget* owner, pugi::xml_node element)
    {
        (void)owner;
        (void)element;
        return SVA_ERROR;
    }
    virtual int LoadToolbarPositions(QWidget* owner, pugi::xml_node element)
    {
        (void)owner;
        (void)element;
        return SVA_ERROR;
    }
};

// The process-wide environment; null until a host sets one.
NEXOLIN_API IEnvironmentInterface* GetEnvironment();
NEXOLIN_API void SetEnvironment(IEnvironmentInterface* environment);

// ProcessMessage("application", "process") on the environment's messenger, when there is one.
NEXOLIN_API int ProcessHostMessages(IEnvironmentInterface* environment = nullptr);

// The headless host: no windows; menu items and tool windows are recorded, clicks can be simulated,
// "application"/"process" runs Qt's pending events when an application object exists.
class NEXOLIN_API CHeadlessEnvironment : public IEnvironmentInterface, public CCommandMessenger {
public:
    CHeadlessEnvironment();
    ~CHeadlessEnvironment() override;

    QWidget* GetParent() override { return nullptr; }
    CCommandMessenger* GetCommandMessenger() override { return this; }
    IMenuItem* CreateMenuItem(QWidget* parent, const char* path, bool checkable) override;
    void DestroyMenuItem(IMenuItem* item) override;
    int CreateToolWindow(IToolWindow** window, QWidget* parent, const char* dockName, const char* caption, int flags,
                         bool visible, const char* shortCut) override;
    void DestroyToolWindow(IToolWindow* window) override;
    int ProcessMessage(const char* target, const char* command) override;
    // No toolbars headless: nothing to store, nothing to restore.
    int SaveToolbarPositions(QWidget*, pugi::xml_node) override { return SVA_OK; }
    int LoadToolbarPositions(QWidget*, pugi::xml_node) override { return SVA_OK; }

    // Records for tests and the headless host.
    std::vector<IMenuItem*> MenuItems() const;
    IMenuItem* FindMenuItem(const std::string& path) const;
    std::vector<IToolWindow*> ToolWindows() const;
    int ProcessMessageCount() const;

private:
    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<IMenuItem>> m_items;
    std::vector<std::unique_ptr<IToolWindow>> m_windows;
    int m_processCount = 0;
};
