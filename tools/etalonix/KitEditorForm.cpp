/*
 * The Qt main window around CKitEditor: it builds the fields, the standards table, the buttons,
 * the actions, the menus and the toolbars, and it answers the logic's IKitEditorHost requests with
 * dialogs. Every user action calls one CKitEditor method and then Refresh, which copies the
 * logic's state back into the widgets. While Refresh runs, m_updating makes the widget signals it
 * causes return at once, so nothing is written back into the logic. RunLong runs the kit library's
 * work on a worker thread, and a busy window appears after a delay. m_working and m_closeAfterWork
 * hold back a close request until that work ends.
 */
#include "KitEditorForm.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStyle>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <FileDialogs.h>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QEventLoop>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <atomic>
#include <limits>
#include <thread>
#include <utility>

#include "About.h"
#include "EtalonixForms.h"
#include "OltBitBtn.h"

namespace {
// The hint becomes both the tooltip and the status tip; the shortcut is set only when one is
// given, so the default empty sequence leaves the action without one.
QAction* MakeAction(QObject* parent, const char* caption, const char* hint, const QKeySequence& shortcut = {})
{
    auto* a = new QAction(Q(Tr(caption)), parent);
    a->setToolTip(Q(Tr(hint)));
    a->setStatusTip(Q(Tr(hint)));
    if (!shortcut.isEmpty())
        a->setShortcut(shortcut);
    return a;
}

// The button takes the action's caption, hint, enabled state and handler.
void BindButtonToAction(QPushButton* button, QAction* action)
{
    // Runs once now and again on every change of the action, so the button follows the enabled
    // state that Refresh sets on the action. The click goes through QAction::trigger, so the
    // action's one handler serves both the menu and the button.
    auto sync = [button, action] {
        button->setText(action->text());
        button->setToolTip(action->toolTip());
        button->setEnabled(action->isEnabled());
        button->setIcon(action->icon());
    };
    sync();
    QObject::connect(action, &QAction::changed, button, sync);
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
}
}  // namespace

// The command line is not run here; showEvent runs it once the window is up. The final Refresh
// makes the widgets start from the logic's state.
KitEditorForm::KitEditorForm(std::vector<std::string> args, const std::string& settingsName, QWidget* parent)
    : QMainWindow(parent), m_logic(*this, settingsName), m_args(std::move(args))
{
    setMinimumSize(340, 340);
    resize(760, 520);
    setAcceptDrops(true);
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    // Writes the new line edit back through the reference, so the form's edit pointers are set
    // when this returns.
    auto textGroup = [&](const char* caption, QLineEdit*& edit) {
        auto* group = new QGroupBox(Q(Tr(caption)), central);
        edit = new QLineEdit(group);
        LimitCharacters(edit);
        (new QVBoxLayout(group))->addWidget(edit);
        return group;
    };
    auto* top = new QHBoxLayout;
    // Stretch factors 2 and 1 give the name two thirds of the row and the serial number one third.
    top->addWidget(textGroup("Название", labelEdit), 2);
    top->addWidget(textGroup("Серийный номер", snEdit), 1);
    layout->addLayout(top);
    layout->addWidget(textGroup("Описание", descriptionEdit));
    ecalCheckBox = new QCheckBox(Q(Tr("Электронный калибратор")), central);
    layout->addWidget(ecalCheckBox);

    auto* standardsGroup = new QGroupBox(Q(Tr("Меры")), central);
    auto* standardsLayout = new QHBoxLayout(standardsGroup);
    standardView = new QTreeWidget(standardsGroup);
    standardView->setRootIsDecorated(false);
    standardView->setSelectionBehavior(QAbstractItemView::SelectRows);
    standardView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    standardView->setAllColumnsShowFocus(true);
    standardView->setStyleSheet(
        "QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
        "QTreeView::item:selected { background: palette(highlight); color: palette(highlighted-text); }");
    // Key presses arrive at the view itself, but mouse double clicks arrive at its viewport, so
    // eventFilter watches both.
    standardView->installEventFilter(this);
    standardView->viewport()->installEventFilter(this);
    KeepSelectionVisible(standardView);
    auto* buttons = new QVBoxLayout;
    newButton = new TOltBitBtn(standardsGroup);
    editButton = new TOltBitBtn(standardsGroup);
    deleteButton = new TOltBitBtn(standardsGroup);
    // The arrow buttons show only icons, so their tooltips are set here; New, Edit and Delete take
    // their captions from their actions through BindButtonToAction.
    upButton = new TOltBitBtn(style()->standardIcon(QStyle::SP_ArrowUp), QString(), standardsGroup);
    upButton->setToolTip(Q(Tr("Переместить меру вверх")));
    downButton = new TOltBitBtn(style()->standardIcon(QStyle::SP_ArrowDown), QString(), standardsGroup);
    downButton->setToolTip(Q(Tr("Переместить меру вниз")));
    for (QPushButton* b : {newButton, editButton, deleteButton})
        buttons->addWidget(b);
    // Enter presses the focused button, as Space does; Qt does that only in dialogs by itself.
    for (QPushButton* b : {newButton, editButton, deleteButton, upButton, downButton})
        b->setAutoDefault(true);
    // The stretch pushes the two arrow buttons to the bottom of the column, away from New, Edit
    // and Delete.
    buttons->addStretch();
    buttons->addWidget(upButton);
    buttons->addWidget(downButton);
    standardsLayout->addWidget(standardView, 1);
    standardsLayout->addLayout(buttons);
    layout->addWidget(standardsGroup, 1);
    setCentralWidget(central);

    newKitAction = MakeAction(this, "Новый набор", "Создание нового набора", QKeySequence("Ctrl+N"));
    newKitAction->setIcon(style()->standardIcon(QStyle::SP_FileIcon));
    openKitAction = MakeAction(this, "Открыть набор", "Открытие набора", QKeySequence("Ctrl+O"));
    openKitAction->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    saveKitAction = MakeAction(this, "Сохранить набор", "Сохранение набора", QKeySequence("Ctrl+S"));
    saveKitAction->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    saveAsAction = MakeAction(this, "Сохранить как...", "Сохранение набора", QKeySequence("Ctrl+Shift+S"));
    exitAction = MakeAction(this, "Выход", "Выход из программы");
    exitAction->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connectorsAction = MakeAction(this, "Соединители", "Список соединителей");
    newStandardAction = MakeAction(this, "Добавить...", "Добавить новую меру");
    editStandardAction = MakeAction(this, "Изменить...", "Изменить выбранную меру");
    deleteStandardAction = MakeAction(this, "Удалить...", "Удалить выбранную меру");
    calibrationsAction = MakeAction(this, "Калибровки...", "Список калибровок");
    helpAction = MakeAction(this, "Помощь", "Помощь", QKeySequence(Qt::Key_F1));
    webAction = MakeAction(this, "Сайт в Интернете", "Сайт в Интернете");
    aboutAction = MakeAction(this, "О программе", "О программе");

    m_fileMenu = menuBar()->addMenu(Q(Tr("&Файл")));
    // The File menu has its own shorter items for New and Open that forward to the toolbar
    // actions; the lambdas below copy visibility and enabled state, so embedded mode hides these
    // items too.
    QAction* newItem = m_fileMenu->addAction(Q(Tr("&Новый")));
    QAction* openItem = m_fileMenu->addAction(Q(Tr("&Открыть")));
    connect(newItem, &QAction::triggered, newKitAction, &QAction::trigger);
    connect(openItem, &QAction::triggered, openKitAction, &QAction::trigger);
    connect(newKitAction, &QAction::changed, newItem, [newItem, this] {
        newItem->setVisible(newKitAction->isVisible());
        newItem->setEnabled(newKitAction->isEnabled());
    });
    connect(openKitAction, &QAction::changed, openItem, [openItem, this] {
        openItem->setVisible(openKitAction->isVisible());
        openItem->setEnabled(openKitAction->isEnabled());
    });
    m_fileMenu->addAction(saveKitAction);
    m_fileMenu->addAction(saveAsAction);
    m_fileMenu->addSeparator();
    // ShowRecentFiles inserts the recent entries before this separator, between the two separators
    // and above Exit.
    m_recentSeparator = m_fileMenu->addSeparator();
    m_fileMenu->addAction(exitAction);
    QMenu* editMenu = menuBar()->addMenu(Q(Tr("&Правка")));
    // The Edit menu's item follows only the enabled state of the connectors action, not its
    // visibility.
    QAction* connectorsItem = editMenu->addAction(Q(Tr("Соединители...")));
    connect(connectorsItem, &QAction::triggered, connectorsAction, &QAction::trigger);
    connect(connectorsAction, &QAction::changed, connectorsItem,
            [connectorsItem, this] { connectorsItem->setEnabled(connectorsAction->isEnabled()); });
    editMenu->addAction(calibrationsAction);
    QMenu* standardsMenu = menuBar()->addMenu(Q(Tr("&Меры")));
    standardsMenu->addActions({newStandardAction, editStandardAction, deleteStandardAction});
    QMenu* helpMenu = menuBar()->addMenu(Q(Tr("Справ&ка")));
    helpMenu->addActions({helpAction, webAction, aboutAction});

    QToolBar* kitBar = addToolBar(Q(Tr("Параметры набора")));
    kitBar->addActions({newKitAction, openKitAction, saveKitAction});
    QToolBar* connectorsBar = addToolBar(Q(Tr("Соединители")));
    connectorsBar->addActions({connectorsAction, calibrationsAction});
    QToolBar* exitBar = addToolBar(Q(Tr("Выход")));
    exitBar->addAction(exitAction);
    // Toolbar toggles; the menu itself stays hidden.
    QMenu* viewMenu = new QMenu(Q(Tr("&Вид")), this);
    viewMenu->addActions({kitBar->toggleViewAction(), exitBar->toggleViewAction(), connectorsBar->toggleViewAction()});
    menuBar()->insertMenu(helpMenu->menuAction(), viewMenu)->setVisible(false);

    BindButtonToAction(newButton, newStandardAction);
    BindButtonToAction(editButton, editStandardAction);
    BindButtonToAction(deleteButton, deleteStandardAction);

    // Each command goes through Run, so the widgets are refreshed whatever the command returns.
    connect(newKitAction, &QAction::triggered, this, [this] { Run(&CKitEditor::New); });
    connect(openKitAction, &QAction::triggered, this, [this] { Run(&CKitEditor::Open); });
    connect(saveKitAction, &QAction::triggered, this, [this] { Run(&CKitEditor::Save); });
    connect(saveAsAction, &QAction::triggered, this, [this] { Run(&CKitEditor::SaveAs); });
    // Exit goes through close(), so closeEvent's question about unsaved changes applies to it too.
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    connect(connectorsAction, &QAction::triggered, this, [this] { Run(&CKitEditor::Connectors); });
    connect(calibrationsAction, &QAction::triggered, this, [this] { Run(&CKitEditor::Calibrations); });
    connect(newStandardAction, &QAction::triggered, this, [this] { Run(&CKitEditor::NewStandard); });
    connect(editStandardAction, &QAction::triggered, this, [this] { Run(&CKitEditor::EditStandard); });
    connect(deleteStandardAction, &QAction::triggered, this, [this] { Run(&CKitEditor::DeleteStandard); });
    // The result of MoveStandard is ignored; Refresh shows the new order and the moved selection.
    connect(upButton, &QPushButton::clicked, this, [this] {
        m_logic.MoveStandard(true);
        Refresh();
    });
    connect(downButton, &QPushButton::clicked, this, [this] {
        m_logic.MoveStandard(false);
        Refresh();
    });
    connect(helpAction, &QAction::triggered, this, [this] { m_logic.ShowHelp(); });
    connect(webAction, &QAction::triggered, this, [this] { CKitEditor::OpenLink(m_logic.WebSite()); });
    connect(aboutAction, &QAction::triggered, this, [this] { About(); });
    // The handler listens to clicked, not toggled, so Refresh's setChecked does not call SetECal
    // again.
    connect(ecalCheckBox, &QCheckBox::clicked, this, [this](bool on) {
        m_logic.SetECal(on);
        Refresh();
    });
    // Makes one slot per setter. m_updating skips the text that Refresh itself sets. A keystroke
    // updates only the Save action, not the whole view.
    auto textChanged = [this](void (CKitEditor::*set)(const std::string&)) {
        return [this, set](const QString& text) {
            if (m_updating)
                return;
            (m_logic.*set)(S(text));
            saveKitAction->setEnabled(m_logic.Modified());
        };
    };
    connect(labelEdit, &QLineEdit::textChanged, this, textChanged(&CKitEditor::SetLabel));
    connect(snEdit, &QLineEdit::textChanged, this, textChanged(&CKitEditor::SetSerialNumber));
    connect(descriptionEdit, &QLineEdit::textChanged, this, textChanged(&CKitEditor::SetDescription));
    // The row is -1 when there is no current item or when it is not selected, for example after a
    // Ctrl+click deselects it.
    connect(standardView, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (m_updating)
            return;
        QTreeWidgetItem* item = standardView->currentItem();
        m_logic.Select(item && item->isSelected() ? standardView->indexOfTopLevelItem(item) : -1);
        Refresh();
    });
    connect(standardView, &QTreeWidget::itemDoubleClicked, this, [this] {
        m_logic.ActivateRow();
        Refresh();
    });
    Refresh();
}

// Shutdown runs only when closeEvent has not already run it, so it runs once.
KitEditorForm::~KitEditorForm()
{
    if (!m_shutDown)
        m_logic.Shutdown();
}

// The command's bool result is discarded; the view is refreshed either way.
void KitEditorForm::Run(bool (CKitEditor::*command)())
{
    (m_logic.*command)();
    Refresh();
}

void KitEditorForm::Refresh()
{
    // m_updating stays set for the whole refresh, so the text and selection signals raised below
    // return at once.
    m_updating = true;
    const CKitEditor& k = m_logic;
    setWindowTitle(Q(k.Caption()));
    // Each field is compared before it is set, so a field whose text already matches is not
    // rewritten.
    if (labelEdit->text() != Q(k.Label()))
        labelEdit->setText(Q(k.Label()));
    if (snEdit->text() != Q(k.SerialNumber()))
        snEdit->setText(Q(k.SerialNumber()));
    if (descriptionEdit->text() != Q(k.Description()))
        descriptionEdit->setText(Q(k.Description()));
    ecalCheckBox->setChecked(k.ECal());
    ecalCheckBox->setEnabled(k.Loaded());

    QStringList headers = {Q(Tr("№")), Q(Tr("Имя")), Q(Tr("Тип")), Q(Tr("Соединитель №1")),
                           Q(Tr("Соединитель №2"))};
    // In ECal mode a sixth column, «Порт», is added; the cells are read for every header column.
    if (k.ECal())
        headers << Q(Tr("Порт"));
    // Rows are updated in place: a refresh between the two clicks of a double click must not replace the
    // row under the mouse.
    if (standardView->columnCount() != headers.size()) {
        standardView->setColumnCount(headers.size());
        standardView->setHeaderLabels(headers);
    }
    standardView->header()->setSectionResizeMode(1, QHeaderView::Stretch);
    standardView->header()->setStretchLastSection(false);
    standardView->setColumnWidth(0, 30);
    const int rows = static_cast<int>(k.Model().standards.size());
    // Surplus rows are removed from the end, existing rows are reused and missing rows are
    // appended; a cell is set only when its text differs.
    while (standardView->topLevelItemCount() > rows)
        delete standardView->takeTopLevelItem(standardView->topLevelItemCount() - 1);
    for (int i = 0; i < rows; ++i) {
        std::vector<std::string> cells = k.StandardRow(i);
        QTreeWidgetItem* item = standardView->topLevelItem(i);
        if (!item) {
            item = new QTreeWidgetItem;
            standardView->addTopLevelItem(item);
        }
        for (int c = 0; c < headers.size(); ++c)
            if (item->text(c) != Q(cells[c]))
                item->setText(c, Q(cells[c]));
    }
    // The type names are read whole ("Произвольная однопортовая"); the connector and port columns take what
    // their titles and cells need, so that the names keep the rest.
    standardView->resizeColumnToContents(2);
    standardView->setColumnWidth(2, std::max(160, standardView->columnWidth(2)));
    for (int c = 3; c < headers.size(); ++c) {
        standardView->resizeColumnToContents(c);
        if (c < 5)
            standardView->setColumnWidth(c, std::max(110, standardView->columnWidth(c)));
    }
    // The selection comes from the logic; with none, the view clears its own selection.
    if (k.Selected() >= 0)
        standardView->setCurrentItem(standardView->topLevelItem(k.Selected()));
    else
        standardView->clearSelection();

    // The New, Edit and Delete buttons follow these action states through BindButtonToAction.
    saveKitAction->setEnabled(k.Modified());
    saveAsAction->setEnabled(k.Loaded());
    for (QAction* a : {connectorsAction, newStandardAction, calibrationsAction})
        a->setEnabled(k.StandardActionsEnabled());
    editStandardAction->setEnabled(k.EditDeleteEnabled());
    deleteStandardAction->setEnabled(k.EditDeleteEnabled());
    upButton->setEnabled(k.MoveEnabled());
    downButton->setEnabled(k.MoveEnabled());
    // Embedded mode hides and disables New and Open; the File menu items follow through their
    // change handlers.
    newKitAction->setVisible(!k.Embedded());
    newKitAction->setEnabled(!k.Embedded());
    openKitAction->setVisible(!k.Embedded());
    openKitAction->setEnabled(!k.Embedded());
    // The recent files list is rebuilt on every refresh, because any command may change it.
    ShowRecentFiles();
    m_updating = false;
}

void KitEditorForm::ShowRecentFiles()
{
    // deleteLater rather than delete: the action being removed can be the one whose trigger led
    // here (OpenRecent, then Refresh).
    for (QAction* a : m_recentActions) {
        m_fileMenu->removeAction(a);
        a->deleteLater();
    }
    m_recentActions.clear();
    const auto& recent = m_logic.RecentFiles();
    for (int i = 0; i < static_cast<int>(recent.size()); ++i) {
        // Example: the first entry reads "&1 path", so the digit 1 is its keyboard mnemonic; i is
        // captured by value, so each entry opens its own index.
        auto* a = new QAction(QString("&%1 %2").arg(i + 1).arg(Q(recent[i])), m_fileMenu);
        connect(a, &QAction::triggered, this, [this, i] {
            m_logic.OpenRecent(i);
            Refresh();
        });
        m_fileMenu->insertAction(m_recentSeparator, a);
        m_recentActions << a;
    }
}

// The guard keeps the arguments from running twice, even when two queued timers from two shows
// both fire.
void KitEditorForm::RunCommandLine()
{
    if (m_commandLineRead)
        return;
    m_commandLineRead = true;
    m_logic.RunCommandLine(m_args);
    Refresh();
}

void KitEditorForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // The zero timer lets the window appear before any dialog or box that the command line opens.
    if (!m_commandLineRead)
        QTimer::singleShot(0, this, [this] { RunCommandLine(); });
}

// When the logic keeps the window open, Refresh shows whatever the question changed. After
// Shutdown, m_shutDown keeps the destructor from running it again.
void KitEditorForm::closeEvent(QCloseEvent* event)
{
    // A signal or the window system can close the window while RunLong waits for the kit library: the question
    // about unsaved edits would then run inside that work, under its busy window.
    if (m_working) {
        m_closeAfterWork = true;
        event->ignore();
        return;
    }
    if (!m_logic.PromptSaveChanges()) {
        Refresh();
        event->ignore();
        return;
    }
    m_logic.Shutdown();
    m_shutDown = true;
    event->accept();
}

// Drops are accepted only with URLs and never in embedded mode; dropEvent then keeps only local
// files.
void KitEditorForm::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && !m_logic.Embedded())
        event->acceptProposedAction();
}

// Non-local URLs are dropped silently; the logic receives only local paths, which may be an empty
// list.
void KitEditorForm::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(S(url.toLocalFile()));
    event->acceptProposedAction();
    // The drop ends before any question is asked.
    QTimer::singleShot(0, this, [this, paths] {
        m_logic.DropFiles(paths);
        Refresh();
    });
}

bool KitEditorForm::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true consumes Delete, Return and Enter, so the tree does not handle these keys
    // itself.
    if (watched == standardView && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete) {
            deleteStandardAction->trigger();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_logic.ActivateRow();
            Refresh();
            return true;
        }
    }
    // A double click below the rows acts as one on a row does (itemDoubleClicked): New with no row selected.
    if (watched == standardView->viewport() && event->type() == QEvent::MouseButtonDblClick &&
        !standardView->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint())) {
        m_logic.ActivateRow();
        Refresh();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// The file filter offers only .okf files.
std::string KitEditorForm::AskOpenKitFile(const std::string& initialFolder)
{
    return S(platform::GetOpenFileName(this, Q(Tr("Открыть набор")), Q(initialFolder),
                                          "Oltera Calibration Kit (*.okf)"));
}

// An empty string means cancelled. The default suffix adds .okf when the user types a name without
// one, and a proposed name is preselected.
std::string KitEditorForm::AskSaveKitFile(const std::string& proposed, const std::string& initialFolder)
{
    platform::CFileDialog dialog(this, Q(Tr("Сохранить набор")), Q(initialFolder));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("okf");
    dialog.setNameFilter("Oltera Calibration Kit (*.okf)");
    if (!proposed.empty())
        dialog.selectFile(Q(proposed));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return S(dialog.selectedFiles().first());
}

// Each editor dialog is built on the stack for one call and is gone when it returns.
bool KitEditorForm::EditStandard(KitModel& model, CEStandard& standard, bool ecalMode, EbkHandle kit)
{
    StandardEditorForm form(this);
    return form.EditStandard(model, standard, ecalMode, kit);
}

bool KitEditorForm::EditConnectors(KitModel& model)
{
    // The connector and calibration dialogs edit the model passed in; true only when the user
    // accepts.
    ConnectorManagerForm form(model, this);
    return form.exec() == QDialog::Accepted;
}

bool KitEditorForm::EditCalibrations(KitModel& model)
{
    CalibrationManagerForm form(model, this);
    return form.exec() == QDialog::Accepted;
}

// The previous m_working is restored at the end, so nested calls keep the outer call's state.
void KitEditorForm::RunLong(const std::string& text, const std::function<void()>& work, int* cancel)
{
    // The kit library reads and writes on a thread of its own while the window stays painted; after a
    // moment a busy window says what is going on. The user's clicks and keys wait meanwhile, but for the busy
    // window's «Отмена» (also Escape and its title bar) where the work can be cancelled.
    const bool wasWorking = std::exchange(m_working, true);
    // The worker posts quit to the loop as a queued call, so it reaches the loop even when done
    // turns true between the check below and the start of exec.
    QEventLoop loop;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Range 0 to 0 shows a busy indicator rather than a percentage; an empty button text leaves
    // out the cancel button when the work cannot be cancelled.
    QProgressDialog busy(Q(text), cancel ? Q(Tr("Отмена")) : QString(), 0, 0, this);
    busy.setWindowTitle(Q(Tr(CKitEditor::kTitle)));
    busy.setWindowModality(Qt::ApplicationModal);
    busy.setAutoReset(false);
    busy.setAutoClose(false);
    if (cancel)
        connect(&busy, &QProgressDialog::canceled, &busy, [&busy, cancel] {
            std::atomic_ref<int>(*cancel).store(1);
            busy.setLabelText(Q(Tr("Отмена...")));
            busy.show();  // the work ends soon; until then the window says so
        });
    busy.setMinimumDuration(std::numeric_limits<int>::max());  // shown by the timer below, not by itself
    // Without cancel, the first loop keeps running with user input excluded until the worker quits
    // it. With cancel, the timer quits it, and the second loop below takes all events.
    QTimer::singleShot(kBusyDelayMs, &busy, [&] {
        if (done)
            return;
        busy.show();
        if (cancel)
            loop.quit();  // on to the loop below, which lets the user reach «Отмена»
    });
    // Nothing of the user's runs until the busy window is up; then, where the work can be cancelled, the
    // modal busy window alone takes the clicks and keys.
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    while (cancel && !done)
        loop.exec(QEventLoop::AllEvents);
    // join runs only after done is set, so by then work has returned.
    worker.join();
    m_working = wasWorking;
    // Only the outermost call acts on a close that was asked for during the work; CloseWhenIdle is
    // queued so this call can return first.
    if (!m_working && m_closeAfterWork) {
        m_closeAfterWork = false;
        QTimer::singleShot(0, this, [this] { CloseWhenIdle(); });
    }
}

// Checks again every 100 ms until no work runs and no modal window is open. close() then goes
// through closeEvent and its question.
void KitEditorForm::CloseWhenIdle()
{
    // Not under a box that the command still shows (a failed save's error), as for a signal under a dialog.
    if (m_working || QApplication::activeModalWidget()) {
        QTimer::singleShot(100, this, [this] { CloseWhenIdle(); });
        return;
    }
    close();
}

void KitEditorForm::ShowListWarning(const std::string& text, const std::string& list, const std::string& after)
{
    // A message box grows with its text past the screen and then cuts it: the list scrolls here instead.
    QDialog box(this);
    box.setWindowTitle(Q(Tr("Внимание")));
    auto* layout = new QVBoxLayout(&box);
    auto* head = new QHBoxLayout;
    auto* icon = new QLabel(&box);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    head->addWidget(icon);
    auto* label = new QLabel(Q(text), &box);
    label->setWordWrap(true);
    head->addWidget(label, 1);
    layout->addLayout(head);
    auto* lines = new QPlainTextEdit(Q(list), &box);
    lines->setReadOnly(true);
    lines->setLineWrapMode(QPlainTextEdit::NoWrap);
    const QFontMetrics metrics = lines->fontMetrics();
    // At least one line, so an empty list still gets a one-line box.
    const int count = std::max(1, static_cast<int>(lines->document()->blockCount()));
    const int frame = 2 * lines->frameWidth() + static_cast<int>(2 * lines->document()->documentMargin()) + 4;
    const QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    const QRect screen = on ? on->availableGeometry() : QRect(0, 0, 800, 600);
    // Example: with a line spacing of 16 and a frame of 10, the list is at least 4*16+10 = 74 px
    // tall; a 2-line list gets 2*16+10 = 42 px.
    lines->setMinimumHeight(std::min(count, 4) * metrics.lineSpacing() + frame);
    // The list is about 60 average characters wide, but at most half the screen.
    lines->setMinimumWidth(std::min(screen.width() / 2, 60 * metrics.averageCharWidth()));
    layout->addWidget(lines, 1);
    auto* afterLabel = new QLabel(Q(after), &box);
    afterLabel->setWordWrap(true);
    layout->addWidget(afterLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    buttons->button(QDialogButtonBox::Ok)->setText(Q(Tr("ОК")));
    connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    // As tall as the list needs, never taller than the screen: beyond that the list scrolls.
    const QSize hint = box.sizeHint();
    // The box's height hint counts the list at its minimum height; that is swapped for the list's
    // full height. Example: 10 lines at 16 px give the hint minus 74 plus 170.
    const int wanted = hint.height() - lines->minimumHeight() + count * metrics.lineSpacing() + frame;
    box.setMaximumHeight(screen.height() * 9 / 10);
    // Both sides are capped at nine tenths of the screen, so a long list scrolls inside the box.
    // Without a screen, an 800 by 600 area is assumed.
    box.resize(std::min(hint.width() + 40, screen.width() * 9 / 10), std::min(wanted, screen.height() * 9 / 10));
    box.exec();
}

void KitEditorForm::About()
{
    SAboutInfo info;
    // When ReadAboutInfo returns false, no window is shown.
    if (!ReadAboutInfo(QCoreApplication::applicationFilePath().toStdString(), m_logic.MailTarget(), info))
        return;
    AboutForm form(info.versionText, info.mailTarget, m_logic.WebSite(), this);
    form.exec();
}
