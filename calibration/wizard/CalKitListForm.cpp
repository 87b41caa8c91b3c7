/*
 * Qt dialog that shows a CalKitList as a four-column table beside a vertical toolbar and passes
 * every command on to the list. The list holds the rows and the selection. Fill copies them into
 * the table, and the list calls it through OnRowsChanged. OnSelectItem sends the user's selection
 * back to the list. While the list's kit editor runs, OnEditorBusy disables the table and toolbar,
 * and closing, Escape and drops are held off. The list is held by reference and must outlive the
 * form, whose destructor removes both callbacks it installed.
 */
#include "CalKitListForm.h"

#include <QAction>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <FileDialogs.h>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QToolBar>
#include <QUrl>
#include <algorithm>

#include "CalKitList.h"
#include "Catalogue.h"
#include "FormHelpers.h"
#include "SvFolders.h"

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

}  // namespace

TCalKitListForm::TCalKitListForm(CalKitList& list, QWidget* owner) : QDialog(owner), m_list(list)
{
    setWindowFlag(Qt::Tool);
    setSizeGripEnabled(true);
    setWindowTitle(Q(m_list.Caption()));
    setAcceptDrops(true);
    resize(600, 300);

    // Rows start at zero; Fill sets the count from the list each time it refills.
    ListView = new QTableWidget(0, 4, this);
    ListView->setHorizontalHeaderLabels({TrSarvena("Название"), TrSarvena("Серийный номер"),
                                         TrSarvena("Семейство калибровок"), TrSarvena("Описание")});
    const int widths[] = {145, 100, 140, 145};
    FitColumnTitles(ListView, widths);
    ListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView->horizontalHeader()->setSectionsClickable(false);
    ListView->horizontalHeader()->setStretchLastSection(true);
    ListView->verticalHeader()->hide();
    ListView->setAcceptDrops(false);

    ToolBar = new QToolBar(this);
    ToolBar->setOrientation(Qt::Vertical);
    ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Insert and Delete are scoped to the dialog and its children, and they are added to the
    // dialog itself so that they work wherever the focus is inside it, not only on the toolbar.
    ActionAdd = ToolBar->addAction(TrSarvena("Добавить набор в список"));
    ActionAdd->setShortcut(QKeySequence(Qt::Key_Insert));
    ActionEdit = ToolBar->addAction(TrSarvena("Редактировать"));
    ActionRemove = ToolBar->addAction(TrSarvena("Удалить набор из списка"));
    ActionRemove->setShortcut(QKeySequence(Qt::Key_Delete));
    ToolBar->addSeparator();
    ActionExit = ToolBar->addAction(TrSarvena("Выход"));
    for (QAction* a : {ActionAdd, ActionRemove})
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(ActionAdd);
    addAction(ActionRemove);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(ListView, 1);
    layout->addWidget(ToolBar);
    // Wide enough for every column beside the toolbar: none starts off the screen.
    const QMargins m = layout->contentsMargins();
    // The widths above add up to 530 pixels before the toolbar, spacing and margins are added; the
    // larger of that total and the current width wins, and the height is kept.
    resize(std::max(width(), TableWidthFor(ListView) + layout->spacing() + ToolBar->sizeHint().width() + m.left() +
                                 m.right()),
           height());

    connect(ActionAdd, &QAction::triggered, this, [this] {
        // A test or headless host can set ChooseKitFiles in place of the file dialog; an empty
        // result adds nothing, because AddFiles walks the paths in turn.
        const auto files = ChooseKitFiles ? ChooseKitFiles() : OpenKitFiles();
        m_list.AddFiles(files);
    });
    connect(ActionEdit, &QAction::triggered, this, [this] { m_list.OnEditKit(); });
    connect(ListView, &QTableWidget::cellDoubleClicked, this, [this] { m_list.OnEditKit(); });
    connect(ActionRemove, &QAction::triggered, this, [this] { m_list.OnRemove(); });
    // Exit finishes with 1, which ShowModal passes on; every other way out becomes 2.
    connect(ActionExit, &QAction::triggered, this, [this] { done(1); });
    connect(ListView, &QTableWidget::itemSelectionChanged, this, [this] { OnSelectItem(); });
    // The last column stretches, so resizing a column changes where the texts wrap and the row
    // heights must be measured again.
    connect(ListView->horizontalHeader(), &QHeaderView::sectionResized, ListView,
            [this] { ListView->resizeRowsToContents(); });

    m_list.OnRowsChanged = [this] { Fill(); };
    m_list.OnEditorBusy = [this](bool busy) {
        // The caption is read again on each change because it may depend on whether the editor is
        // running.
        setWindowTitle(Q(m_list.Caption()));
        ToolBar->setEnabled(!busy);
        ListView->setEnabled(!busy);
        if (!busy)
            ListView->setFocus();
    };
    UpdateActions();
}

TCalKitListForm::~TCalKitListForm()
{
    // The list outlives this form, so callbacks left behind would call into a destroyed dialog.
    m_list.OnRowsChanged = nullptr;
    m_list.OnEditorBusy = nullptr;
}

int TCalKitListForm::ShowModal()
{
    // PrepareShow rescans and clears the selection before the table is filled, so Edit and Remove
    // start disabled.
    m_list.PrepareShow();
    Fill();
    if (parentWidget())
        move(parentWidget()->geometry().center() - rect().center());
    return exec() == 1 ? 1 : 2;
}

void TCalKitListForm::Fill()
{
    // Without the blocker, the selection set below would fire itemSelectionChanged and feed the
    // list its own selection back through OnSelectItem.
    const QSignalBlocker block(ListView);
    ListView->clearContents();
    ListView->setRowCount(static_cast<int>(m_list.GetRowCount()));
    for (unsigned r = 0; r < m_list.GetRowCount(); ++r) {
        SKitRow texts;
        // The result is not checked: a row whose kit is gone keeps the default SKitRow, whose
        // strings are empty, so it shows blank cells.
        m_list.GetRowTexts(r, texts);
        const std::string cells[] = {texts.label, texts.serialNumber, texts.families, texts.description};
        for (int c = 0; c < 4; ++c) {
            auto* item = new QTableWidgetItem(Q(cells[c]));
            item->setToolTip(item->text());
            ListView->setItem(static_cast<int>(r), c, item);
        }
    }
    // Rows as tall as their wrapped texts: a long description is read whole, not cut.
    ListView->resizeRowsToContents();
    ListView->clearSelection();
    for (unsigned r : m_list.Selection()) {
        ListView->selectionModel()->select(ListView->model()->index(static_cast<int>(r), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current cell without touching the selection; the last selected row,
        // the highest one, ends up current.
        ListView->setCurrentCell(static_cast<int>(r), 0, QItemSelectionModel::NoUpdate);
    }
    UpdateActions();
}

void TCalKitListForm::OnSelectItem()
{
    std::vector<unsigned> rows;
    // selectedRows does not promise any order, and SetSelection sorts the rows itself.
    for (const QModelIndex& index : ListView->selectionModel()->selectedRows())
        rows.push_back(static_cast<unsigned>(index.row()));
    m_list.SetSelection(std::move(rows));
    UpdateActions();
}

void TCalKitListForm::UpdateActions()
{
    ActionEdit->setEnabled(m_list.CanEditOrRemove());
    ActionRemove->setEnabled(m_list.CanEditOrRemove());
}

std::vector<std::string> TCalKitListForm::OpenKitFiles()
{
    const QStringList names = platform::GetOpenFileNames(
        this, TrSarvena("Добавление калибровочного набора"), Q(GetSVDir(SVD_USER_DATA)),
        TrSarvena("Файл калибровочного набора (*.okf);;Все файлы (*)"));
    std::vector<std::string> files;
    for (const QString& n : names)
        files.push_back(n.toStdString());
    return files;
}

// While the kit editor runs, the dialog waits for it (its list and toolbar are disabled): it neither closes
// under the editor, which would give the user the program back while the wait still runs beneath it, nor takes
// dropped kits, which could replace the file being edited.
void TCalKitListForm::closeEvent(QCloseEvent* event)
{
    // Only the user's close (the title bar, Alt+F4) waits for the editor: the program's own close at its end
    // must never be refused, or the whole stop is cancelled.
    if (m_list.Editing()) {
        if (event->spontaneous()) {
            event->ignore();
        } else {
            // The base reject is called directly because the override below refuses to reject
            // while the editor runs; the program's close must still end exec.
            QDialog::reject();
            event->accept();
        }
        return;
    }
    QDialog::closeEvent(event);
}

void TCalKitListForm::reject()
{
    // Escape goes through here and is ignored while the editor runs.
    if (!m_list.Editing())
        QDialog::reject();
}

void TCalKitListForm::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags that carry URLs are accepted; without this acceptance, dropEvent would never be
    // called.
    if (event->mimeData()->hasUrls() && !m_list.Editing())
        event->acceptProposedAction();
}

void TCalKitListForm::dropEvent(QDropEvent* event)
{
    if (m_list.Editing()) {
        event->ignore();
        return;
    }
    // Paths are taken whole, however long.
    std::vector<std::string> files;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.push_back(url.toLocalFile().toStdString());
    event->acceptProposedAction();
    m_list.AddFiles(files);
}
