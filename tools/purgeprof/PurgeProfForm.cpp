#include "PurgeProfForm.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QComboBox>
#include <FileDialogs.h>
#include <QLabel>
#include <QPushButton>

#include "Catalogue.h"
#include "ShownText.h"

namespace {
QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}
}  // namespace

// A plain window with only a close button: a tool window would not count as the program's window, so
// closing a message box would end the program and closing the form would not.
PurgeProfForm::PurgeProfForm(const std::string& folder, const std::string& schemesFolder,
                             const std::string& copyFolder, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      m_logic(folder, schemesFolder, copyFolder)
{
    setWindowTitle("Purgeprof");
    setFixedSize(295, 86);
    QFont small = font();
    small.setPixelSize(11);  // the window's fixed places are laid out for an 11-pixel font
    setFont(small);
    auto* label = new QLabel(Q(TrSarvena("Профили приборов")), this);
    label->move(9, 11);
    m_combo = new QComboBox(this);
    m_combo->setGeometry(122, 8, 165, 22);
    m_delete = new QPushButton(Q(TrSarvena("Удалить")), this);
    m_delete->setGeometry(8, 53, 75, 25);
    m_save = new QPushButton(Q(TrSarvena("Сохранить как...")), this);
    m_save->setGeometry(95, 53, 105, 25);
    m_exit = new QPushButton(Q(TrSarvena("Выход")), this);
    m_exit->setGeometry(212, 53, 75, 25);

    // Enter presses the button that has the focus, as users of a keyboard expect; Qt does that only
    // in dialogs by itself.
    for (QPushButton* b : {m_delete, m_save, m_exit})
        b->setAutoDefault(true);

    connect(m_combo, &QComboBox::currentIndexChanged, this, [this](int i) {
        m_logic.Select(i);
        m_combo->setToolTip(m_combo->currentText());
    });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        if (m_logic.Selected() >= 0) {
            m_logic.Delete();
            ShowList();
        }
    });
    connect(m_save, &QPushButton::clicked, this, [this] { m_logic.Copy(*this); });
    connect(m_exit, &QPushButton::clicked, this, &QWidget::close);
    m_logic.Fill();
    ShowList();
}

void PurgeProfForm::ShowList()
{
    const QSignalBlocker block(m_combo);
    m_combo->clear();
    // An item quotes a folder from the profile's file: one of megabytes made an open list as wide.
    for (const std::string& item : m_logic.Items())
        m_combo->addItem(Q(ShownText(item)));
    m_combo->setCurrentIndex(0);
    // Items name the scheme and its folder: the open list is as wide as its longest item, and the box's
    // hint shows the chosen one whole.
    int widest = m_combo->width();
    for (int i = 0; i < m_combo->count(); ++i) {
        m_combo->setItemData(i, m_combo->itemText(i), Qt::ToolTipRole);
        widest = std::max(widest, m_combo->fontMetrics().horizontalAdvance(m_combo->itemText(i)) + 32);
    }
    m_combo->view()->setMinimumWidth(widest);
    m_combo->setToolTip(m_combo->currentText());
    const bool found = m_logic.Found();
    m_combo->setEnabled(found);
    m_delete->setEnabled(found);
    m_save->setEnabled(found);
}

std::string PurgeProfForm::AskCopyTarget(const std::string& proposed, const std::string& folder)
{
    platform::CFileDialog dialog(this, Q(TrSarvena("Сохранить как...")), Q(folder));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);  // new names are welcome
    dialog.setDefaultSuffix("svp");
    dialog.setNameFilter(Q(TrSarvena("Профиль Oltera Sarvena")) + " (*.svp)");
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the logic asks, once
    dialog.selectFile(Q(proposed));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first().toStdString();
}
