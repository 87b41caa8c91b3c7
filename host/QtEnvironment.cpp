#include "QtEnvironment.h"

#include <QAction>
#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QKeySequence>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <algorithm>
#include <cstring>

#include "FormatArgs.h"
#include "InputLimits.h"
#include "Log.h"
#include "MessageWindow.h"
#include "XmlHelpers.h"

namespace {

std::vector<std::string> Levels(const std::string& path)
{
    std::vector<std::string> levels;
    std::string current;
    // A path with backslashes keeps its slashes inside captions ("Встраивание/исключение цепей...").
    const char slash = path.find('\\') != std::string::npos ? '\\' : '/';
    for (char c : path) {
        if (c == '\\' || c == slash) {
            if (!current.empty()) levels.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) levels.push_back(current);
    return levels;
}

class CQtMenuItem : public IMenuItem {
public:
    CQtMenuItem(std::string path, QAction* action) : m_path(std::move(path)), m_action(action)
    {
        QObject::connect(action, &QAction::triggered, [this](bool) {
            if (m_onClick) m_onClick(this);
        });
    }
    ~CQtMenuItem() override
    {
        if (!m_action) return;
        QMenu* menu = qobject_cast<QMenu*>(m_action->parent());
        delete m_action.data();
        // Menus that the plug-ins' items made go with their last item.
        while (menu && menu->actions().isEmpty()) {
            QMenu* up = qobject_cast<QMenu*>(menu->parent());
            delete menu;
            menu = up;
        }
    }
    std::string GetPath() const override { return m_path; }
    std::string GetCaption() const override { return m_action ? m_action->text().toStdString() : std::string(); }
    void SetCaption(const std::string& caption) override
    {
        if (m_action) m_action->setText(QString::fromStdString(caption));
    }
    bool GetEnabled() const override { return m_action && m_action->isEnabled(); }
    void SetEnabled(bool enabled) override
    {
        if (m_action) m_action->setEnabled(enabled);
    }
    bool GetChecked() const override { return m_action && m_action->isChecked(); }
    void SetChecked(bool checked) override
    {
        if (m_action) m_action->setChecked(checked);
    }
    bool GetVisible() const override { return m_action && m_action->isVisible(); }
    void SetVisible(bool visible) override
    {
        if (m_action) m_action->setVisible(visible);
    }
    void SetOnClick(std::function<void(IMenuItem*)> handler) override { m_onClick = std::move(handler); }
    void Click() override
    {
        if (m_action) m_action->trigger();
    }
    void SetShortCut(const std::string& text) override
    {
        if (m_action) m_action->setShortcut(QKeySequence(QString::fromStdString(text)));
    }
    std::string GetShortCut() const override
    {
        return m_action ? m_action->shortcut().toString().toStdString() : std::string();
    }

private:
    std::string m_path;
    QPointer<QAction> m_action;
    std::function<void(IMenuItem*)> m_onClick;
};

class CQtToolWindow : public IToolWindow {
public:
    CQtToolWindow(std::string dockName, QDockWidget* dock) : m_dockName(std::move(dockName)), m_dock(dock) {}
    ~CQtToolWindow() override { delete m_dock.data(); }
    std::string GetCaption() const override { return m_dock ? m_dock->windowTitle().toStdString() : std::string(); }
    void SetCaption(const std::string& caption) override
    {
        if (m_dock) m_dock->setWindowTitle(QString::fromStdString(caption));
    }
    std::string GetDockName() const override { return m_dockName; }
    bool GetVisible() const override { return m_dock && m_dock->isVisible(); }
    void SetVisible(bool visible) override
    {
        if (m_dock) m_dock->setVisible(visible);
    }
    void SetContent(QWidget* widget) override
    {
        if (m_dock) m_dock->setWidget(widget);
    }
    QWidget* GetContent() const override { return m_dock ? m_dock->widget() : nullptr; }
    QWidget* GetWidget() const override { return m_dock.data(); }

private:
    std::string m_dockName;
    QPointer<QDockWidget> m_dock;
};

}  // namespace

CQtEnvironment::CQtEnvironment(QMainWindow* window) : m_window(window) {}

CQtEnvironment::~CQtEnvironment()
{
    m_items.clear();
    m_windows.clear();
}

QWidget* CQtEnvironment::GetParent()
{
    return m_window;
}

QMenu* CQtEnvironment::FindMenu(const std::string& title) const
{
    for (QAction* a : m_window->menuBar()->actions())
        if (a->menu() && a->text().toStdString() == title) return a->menu();
    return nullptr;
}

IMenuItem* CQtEnvironment::CreateMenuItem(QWidget*, const char* path, bool checkable)
{
    const std::string full = path ? path : "";
    const std::vector<std::string> levels = Levels(full);
    if (levels.empty()) return nullptr;
    // Each level is a submenu made inside the one above it, at a cost that grows with the depth: a path of a
    // damaged or hostile scheme nested thousands of levels deep held the window's start for minutes. A menu
    // of this window is a few levels deep.
    if (levels.size() > kMaxMenuLevels) {
        std::string shown;
        for (std::size_t i = 0; i < kMaxMenuLevels; ++i) shown += levels[i] + "\\";
        LogEvent(FormatArgs(TrSarvena("Пункт меню \"%0…\" не создан: он вложен глубже %1 уровней"), shown.c_str(),
                            std::to_string(kMaxMenuLevels).c_str()));
        return nullptr;
    }
    QMenu* menu = nullptr;
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const QString title = QString::fromStdString(levels[i]);
        QMenu* next = nullptr;
        const QList<QAction*> actions = menu ? menu->actions() : m_window->menuBar()->actions();
        for (QAction* a : actions)
            if (a->menu() && a->text() == title) next = a->menu();
        if (!next) next = menu ? menu->addMenu(title) : m_window->menuBar()->addMenu(title);
        menu = next;
    }
    QAction* action = nullptr;
    if (menu && levels.back() == "---") {
        action = menu->addSeparator();  // a separator entry of a plug-in's menu
    } else if (menu) {
        action = menu->addAction(QString::fromStdString(levels.back()));
    } else {
        // A single level: an item of the menu bar itself.
        action = m_window->menuBar()->addAction(QString::fromStdString(levels.back()));
    }
    action->setCheckable(checkable);
    m_items.push_back(std::make_unique<CQtMenuItem>(full, action));
    return m_items.back().get();
}

void CQtEnvironment::DestroyMenuItem(IMenuItem* item)
{
    auto it = std::find_if(m_items.begin(), m_items.end(), [item](const auto& p) { return p.get() == item; });
    if (it != m_items.end()) m_items.erase(it);
}

int CQtEnvironment::CreateToolWindow(IToolWindow** window, QWidget*, const char* dockName, const char* caption, int,
                                     bool visible, const char* shortCut)
{
    if (!window) return SVA_ERROR;
    // A scheme of thousands of modules, each with its window (a damaged or hostile one), held the window's start
    // and every later change of its size for minutes.
    if (m_windows.size() >= kMaxToolWindows) {
        if (!m_toolWindowsRefused)
            LogEvent(FormatArgs(TrSarvena("Панели сверх %0 не созданы: их модули работают без своих окон"),
                                std::to_string(kMaxToolWindows).c_str()));
        m_toolWindowsRefused = true;
        *window = nullptr;
        return SVA_ERROR;
    }
    auto* dock = new QDockWidget(QString::fromUtf8(caption ? caption : ""), m_window);
    // The saved window state finds docks by their object name.
    dock->setObjectName(QString::fromUtf8(dockName ? dockName : ""));
    m_window->addDockWidget(Qt::RightDockWidgetArea, dock);
    if (shortCut && *shortCut) {
        QAction* toggle = dock->toggleViewAction();
        toggle->setShortcut(QKeySequence(QString::fromUtf8(shortCut)));
        m_window->addAction(toggle);
    }
    dock->setVisible(visible);
    m_windows.push_back(std::make_unique<CQtToolWindow>(dockName ? dockName : "", dock));
    *window = m_windows.back().get();
    return SVA_OK;
}

void CQtEnvironment::DestroyToolWindow(IToolWindow* window)
{
    auto it = std::find_if(m_windows.begin(), m_windows.end(), [window](const auto& p) { return p.get() == window; });
    if (it != m_windows.end()) m_windows.erase(it);
}

int CQtEnvironment::ProcessMessage(const char* target, const char* command)
{
    if (!target || !command || std::strcmp(target, "application") != 0 || std::strcmp(command, "process") != 0)
        return SVA_ERROR;
    platform::CMessagePump pump;
    QCoreApplication::processEvents();
    return SVA_OK;
}

void CQtEnvironment::KeepLayoutBeforeClose()
{
    if (m_window->isVisible()) m_closingLayout = m_window->saveState();
}

int CQtEnvironment::SaveToolbarPositions(QWidget*, pugi::xml_node element)
{
    if (!element) return SVA_ERROR;
    const QByteArray state = !m_window->isVisible() && !m_closingLayout.isEmpty() ? m_closingLayout : m_window->saveState();
    AddAttribute(element, "state", state.toBase64().toStdString());
    return SVA_OK;
}

QRect OnScreenGeometry(const QRect& stored, const QMargins& frame)
{
    // The screen that holds most of the window.
    const QRect outer = stored.marginsAdded(frame);
    QScreen* onScreen = nullptr;
    qint64 most = 0;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(outer);
        const qint64 size = qint64(common.width()) * common.height();
        if (size > most) {
            most = size;
            onScreen = screen;
        }
    }
    QScreen* screen = onScreen ? onScreen : QGuiApplication::primaryScreen();
    if (!screen) return stored;
    const QRect area = screen->availableGeometry();
    const QSize room(std::max(1, area.width() - frame.left() - frame.right()),
                     std::max(1, area.height() - frame.top() - frame.bottom()));
    QRect r(stored.topLeft(), stored.size().boundedTo(room));
    if (!onScreen) {
        r.moveCenter(area.center());
        return r;
    }
    // The title bar, all of its width, on the screen: neither above its top nor below its bottom, nor off a
    // side. The window may go on below the bottom edge.
    constexpr int kReach = 32;  // of the window's top that stays on the screen when no frame is known
    const QRect o = r.marginsAdded(frame);
    const int reach = std::min(o.height(), std::max(frame.top(), kReach));
    const int left = std::clamp(o.left(), area.left(), std::max(area.left(), area.right() + 1 - o.width()));
    const int top = std::clamp(o.top(), area.top(), std::max(area.top(), area.bottom() + 1 - reach));
    r.moveTopLeft(QPoint(left + frame.left(), top + frame.top()));
    return r;
}

void KeepTitleBarOnScreen(QWidget& window)
{
    // A place kept at the ends of the integers (a damaged layout of a floating tool window) has edges that ran
    // over: the window is first moved within a widget's own range, where no sum below runs over.
    const QRect kept = window.frameGeometry();
    const auto within = [](int value) { return std::clamp(value, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
    if (within(kept.left()) != kept.left() || within(kept.top()) != kept.top())
        window.move(within(kept.left()), within(kept.top()));
    const QRect frame = window.frameGeometry();
    const QRect place = OnScreenGeometry(frame);
    // A window larger than the screen with its frame (one sized before it was framed) loses the difference,
    // and so does a minimum that would keep it as large (a scheme's, bounded by the screen before the frame
    // was known).
    if (place.size() != frame.size()) {
        const QSize size = window.size() - (frame.size() - place.size());
        window.setMinimumSize(window.minimumSize().boundedTo(size));
        window.resize(size);
    }
    // move() places the frame: the title bar lands where it is put, whatever its height.
    if (place.topLeft() != frame.topLeft()) window.move(place.topLeft());
}

namespace {

// The window reads a layout's areas by recursion, one call per level of nesting, and takes a dock area's number
// from the layout unchecked: a damaged layout nested deeply overflows the stack, and one that names a fifth
// area writes out of place. Layouts are walked here first as the window would read them. Markers and fields
// are those the window writes: a sequence or tabs of items, each a tool window (name, flags and four numbers)
// or a sequence nested in it; dock areas; groups of floating tabs and toolbars, which the host's window has
// none of.
constexpr quint8 kSequence = 0xfc, kTabs = 0xfa, kToolWindow = 0xfb;
constexpr quint8 kDockAreas = 0xfd, kFloatingTabs = 0xf9, kToolbars = 0xfe, kToolbarsEx = 0xfc;
// Each level is a split of docks: a window of hundreds of tool windows nests far less deeply.
constexpr int kMaxLayoutDepth = 64;

bool ReadLayoutArea(QDataStream& s, int depth)
{
    if (depth > kMaxLayoutDepth) return false;
    quint8 marker = 0, orientation = 0;
    s >> marker;
    if (marker == kTabs) {
        qint32 current;
        s >> current;
    } else if (marker != kSequence) {
        return false;
    }
    qint32 count = 0;
    s >> orientation >> count;
    if (s.status() != QDataStream::Ok || count < 0) return false;
    // Each item takes bytes of the layout: a count larger than it holds ends with the data.
    for (qint32 i = 0; i < count; ++i) {
        quint8 item = 0;
        s >> item;
        if (item == kToolWindow) {
            QString name;
            quint8 flags;
            s >> name >> flags;
        } else if (item != kSequence) {
            return false;
        }
        qint32 numbers[4];
        for (qint32& n : numbers) s >> n;
        if (s.status() != QDataStream::Ok) return false;
        if (item == kSequence && !ReadLayoutArea(s, depth + 1)) return false;
    }
    return true;
}

bool LayoutReadable(const QByteArray& state)
{
    QDataStream s(state);
    s.setVersion(QDataStream::Qt_5_0);
    qint32 version = 0, number = 0;
    s >> version >> number;  // the window itself refuses a version it does not write
    while (s.status() == QDataStream::Ok && !s.atEnd()) {
        quint8 marker = 0;
        s >> marker;
        if (marker == kDockAreas) {
            qint32 areas = 0;
            s >> areas;
            if (areas < 0 || areas > 4) return false;
            for (qint32 i = 0; i < areas; ++i) {
                qint32 area = -1, width, height;
                s >> area >> width >> height;
                if (area < 0 || area >= 4 || !ReadLayoutArea(s, 1)) return false;
            }
            qint32 central[2], corners[4];
            for (qint32& n : central) s >> n;
            for (qint32& n : corners) s >> n;
        } else if (marker == kFloatingTabs) {
            // Groups of floating tabs come only from dragging with docks grouped, which the host's window does
            // not: the window would make one window for each (its cost growing with the square of their number)
            // and ends the process at one without a tool window.
            return false;
        } else if (marker == kToolbars || marker == kToolbarsEx) {
            qint32 lines = -1;
            s >> lines;
            if (lines != 0) return false;
        } else {
            return false;
        }
    }
    return s.status() == QDataStream::Ok;
}

}  // namespace

int CQtEnvironment::LoadToolbarPositions(QWidget*, pugi::xml_node element)
{
    const std::string state = GetNodeStringValue(element, "@state", "");
    if (state.empty()) return SVA_ERROR;
    // The window keeps what a layout says of tool windows it has not and writes it back at every save: a
    // layout of megabytes (a damaged profile or scheme) would be written back with the modules' states beyond
    // the bound of profiles, and every later save would fail. A real one is a few kilobytes.
    if (state.size() > kMaxLayoutBytes) {
        LogEvent(FormatArgs(TrSarvena("Расположение панелей и окон не применено: %0"),
                            SVCore::LimitText(kMaxLayoutBytes, "байт").c_str()));
        return SVA_ERROR;
    }
    const QByteArray layout = QByteArray::fromBase64(QByteArray::fromStdString(state));
    if (!LayoutReadable(layout)) {
        LogEvent(TrSarvena("Расположение панелей и окон не применено: оно повреждено"));
        return SVA_ERROR;
    }
    if (!m_window->restoreState(layout)) return SVA_ERROR;
    m_closingLayout.clear();
    // A floating tool window comes back where the user can reach it: on a screen of today (not on one
    // unplugged since), its title bar on it, no larger than it.
    for (QDockWidget* dock : m_window->findChildren<QDockWidget*>()) {
        if (!dock->isFloating() || dock->isHidden()) continue;
        KeepTitleBarOnScreen(*dock);
    }
    return SVA_OK;
}

QList<QAction*> CQtEnvironment::ToolWindowActions() const
{
    QList<QAction*> actions;
    for (const auto& w : m_windows)
        if (auto* dock = qobject_cast<QDockWidget*>(w->GetWidget())) {
            // The caption is the scheme's text: a menu takes '&' for the key of its entry, doubled it shows.
            // Taken from the title each time, as the dock puts its title back on every change of it.
            QAction* action = dock->toggleViewAction();
            action->setText(dock->windowTitle().replace('&', QStringLiteral("&&")));
            actions.append(action);
        }
    return actions;
}

std::vector<IMenuItem*> CQtEnvironment::MenuItems() const
{
    std::vector<IMenuItem*> r;
    for (const auto& i : m_items) r.push_back(i.get());
    return r;
}

std::vector<IToolWindow*> CQtEnvironment::ToolWindows() const
{
    std::vector<IToolWindow*> r;
    for (const auto& w : m_windows) r.push_back(w.get());
    return r;
}
