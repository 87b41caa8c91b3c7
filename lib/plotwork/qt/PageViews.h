#pragma once
// Qt widgets over the plain page controls: a page's frame, its toolbar and its menu. The widgets follow
// the controls (each change the page makes is shown at once) and hand the person's actions to them.
#include <functional>

class CPageControlSet;
class CPageMenuItem;
class QMenu;
class QToolBar;
class QWidget;

// Runs one of the person's actions on a page's controls. A page may change its filters at once (Enter in a
// field applies), so the diagram passes one that holds the lock its filters run under; none: run as is.
using PageAction = std::function<void(const std::function<void()>& act)>;

// The page's frame with every control at its place; the widget is `frame`'s size.
QWidget* CreatePageFrameWidget(CPageControlSet* frame, QWidget* parent = nullptr, PageAction run = {});
// The page's toolbar: buttons as checkable actions, spin edits as toolbar spin-edit items.
QToolBar* CreatePageToolBar(CPageControlSet* bar, QWidget* parent = nullptr, PageAction run = {});
// Fills a Qt menu with the items of `root`; `afterAction` runs after each click or accepted text (the
// diagram applies there). The items must live while the menu is shown.
void FillQtMenu(QMenu* menu, CPageMenuItem* root, std::function<void()> afterAction);
