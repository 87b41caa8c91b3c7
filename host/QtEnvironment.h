#pragma once
// The host's environment over a Qt main window: plug-in menu items become actions of the window's menu
// bar, tool windows become docks, and the toolbar layout is the window's saved state.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QMargins>

#include "Environment.h"

class QAction;
class QMainWindow;
class QMenu;
class QRect;

// A window's place as stored (a profile of a larger screen, of a screen unplugged since, or of a window moved
// partly off the screen), brought where the user can reach it: no larger than the available area of the
// screen that holds most of it, and moved the least that puts its title bar (the top of its frame, all of
// its width) on that screen. A place off every screen of today is centred on the primary screen. frame is
// what the window manager puts around the place (none known: the place's own top counts as the title bar).
QRect OnScreenGeometry(const QRect& stored, const QMargins& frame = QMargins());
// Moves a framed window (the main window, a floating tool window) the least that puts its title bar on a
// screen, and shrinks one larger than the screen (OnScreenGeometry of its frame).
void KeepTitleBarOnScreen(QWidget& window);

class CQtEnvironment : public IEnvironmentInterface, public CCommandMessenger {
public:
    explicit CQtEnvironment(QMainWindow* window);
    ~CQtEnvironment() override;

    QWidget* GetParent() override;
    CCommandMessenger* GetCommandMessenger() override { return this; }
    IMenuItem* CreateMenuItem(QWidget* parent, const char* path, bool checkable) override;
    void DestroyMenuItem(IMenuItem* item) override;
    int CreateToolWindow(IToolWindow** window, QWidget* parent, const char* dockName, const char* caption, int flags,
                         bool visible, const char* shortCut) override;
    void DestroyToolWindow(IToolWindow* window) override;
    int ProcessMessage(const char* target, const char* command) override;
    int SaveToolbarPositions(QWidget* owner, pugi::xml_node element) override;
    // A layout longer than kMaxLayoutBytes is not applied (a line in the log says so).
    int LoadToolbarPositions(QWidget* owner, pugi::xml_node element) override;
    // Of a layout's text: far beyond the layout of thousands of tool windows, far below the bound of profiles.
    static constexpr std::size_t kMaxLayoutBytes = std::size_t(4) << 20;
    // Levels of a menu item's path, the item's own included: deeper ones are not made (a line in the log says so).
    static constexpr std::size_t kMaxMenuLevels = 16;
    // Tool windows of one window: more are not made (a line in the log says so, once). Each is laid out beside
    // the others, at a cost that grows faster than their number: thousands held the window for minutes.
    static constexpr std::size_t kMaxToolWindows = 256;

    std::vector<IMenuItem*> MenuItems() const;
    std::vector<IToolWindow*> ToolWindows() const;
    // The menu of the menu bar with that title (as given, with its '&'); null when there is none.
    QMenu* FindMenu(const std::string& title) const;
    // The show/hide action of every tool window (checked while it is shown), for the host's view menu.
    QList<QAction*> ToolWindowActions() const;
    // Takes the layout as it is while the window is still shown: closing the window hides the floating tool
    // windows, and a layout saved after that would bring them back hidden.
    void KeepLayoutBeforeClose();

private:
    QMainWindow* m_window;
    std::vector<std::unique_ptr<IMenuItem>> m_items;
    std::vector<std::unique_ptr<IToolWindow>> m_windows;
    QByteArray m_closingLayout;
    bool m_toolWindowsRefused = false;  // said once in the log
};
