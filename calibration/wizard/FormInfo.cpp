/*
 * A tool dialog that lists calibrations in a three-column table (check box, type, description)
 * above a grid of detail labels and an option combo box. All data and choices live in m_list: Fill
 * builds the rows from it, selecting a row calls Select and then ShowDetails, ticking a box calls
 * SetChecked, and picking an option calls ChooseOption. Each refill of the widgets sets
 * m_bUpdating and blocks their signals, so rebuilding the table or combo box never feeds indexes
 * back into m_list. ShowInfo fills the dialog and then runs it modally.
 */
#include "FormInfo.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <GuiMessageBox.h>

#include "Catalogue.h"

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

QString Tr(const char* text)
{
    return QString::fromUtf8(TrSarvena(text));
}

}  // namespace

// Ends with ShowDetails, so the labels show m_list's details even before the first Fill.
TFormInfo::TFormInfo(QWidget* owner, const CSafeObject* lock) : QDialog(owner), m_list(lock)
{
    setWindowFlag(Qt::Tool);
    setWindowTitle(Tr("Информация о калибровках"));
    setSizeGripEnabled(true);
    setMinimumSize(400, 200);
    resize(520, 360);

    // Starts with no rows. Column 0 holds only the check box, so its 23 pixels fit the box alone,
    // and the description column stretches to the dialog's width.
    ListViewInfo = new QTableWidget(0, 3, this);
    ListViewInfo->setHorizontalHeaderLabels({QString(), Tr("Тип"), Tr("Описание калибровки")});
    ListViewInfo->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    ListViewInfo->setColumnWidth(0, 23);
    ListViewInfo->setColumnWidth(1, 120);
    ListViewInfo->horizontalHeader()->setStretchLastSection(true);
    ListViewInfo->horizontalHeader()->setSectionsClickable(false);
    ListViewInfo->verticalHeader()->hide();
    ListViewInfo->setShowGrid(true);
    ListViewInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListViewInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewInfo->setSelectionMode(QAbstractItemView::SingleSelection);

    // Every value label can be selected with the mouse for copying but cannot be edited, and the
    // dialog owns it.
    auto value = [this] {
        auto* l = new QLabel(this);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    LabelRange = value();
    LabelPower = value();
    LabelDate = value();
    LabelCorrecrion = value();
    LabelNameCal = value();
    LabelNameCal->setWordWrap(true);
    ComboBoxOptions = new QComboBox(this);
    ComboBoxOptions->setEnabled(false);

    auto* details = new QGridLayout;
    // The order of this array gives the grid rows: caption in column 0, value in column 1.
    const std::pair<const char*, QWidget*> rows[] = {
        {"Частотный диапазон:", LabelRange},  {"Мощность:", LabelPower},
        {"Дата/время калибровки:", LabelDate}, {"Коррекция:", LabelCorrecrion},
        {"Вид коррекции:", ComboBoxOptions},  {"Калибровочный набор/устройство:", LabelNameCal},
    };
    int r = 0;
    for (const auto& [caption, widget] : rows) {
        details->addWidget(new QLabel(Tr(caption), this), r, 0, Qt::AlignLeft | Qt::AlignTop);
        details->addWidget(widget, r++, 1);
    }
    details->setColumnStretch(1, 1);

    ButtonOK = new QPushButton(Tr("OK"), this);
    ButtonOK->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOK);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ListViewInfo, 1);
    layout->addLayout(details);
    layout->addLayout(buttons);

    // ShowInfo returns 1 only when the dialog ends through OK; closing it any other way gives
    // QDialog's rejected result.
    connect(ButtonOK, &QPushButton::clicked, this, [this] { done(1); });
    // The table allows one row at a time, so the first selected item gives the row. An empty
    // selection passes -1 to Select.
    connect(ListViewInfo, &QTableWidget::itemSelectionChanged, this, [this] {
        if (m_bUpdating) return;
        const QList<QTableWidgetItem*> sel = ListViewInfo->selectedItems();
        m_list.Select(sel.isEmpty() ? -1 : sel.front()->row());
        ShowDetails();
    });
    // Toggling a check box also changes its cell, so this signal carries the ticks; OnItemChanged
    // drops all other columns.
    connect(ListViewInfo, &QTableWidget::cellChanged, this, [this](int row, int column) { OnItemChanged(row, column); });
    connect(ComboBoxOptions, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_bUpdating) return;
        m_list.ChooseOption(index);
    });
    ShowDetails();
}

void TFormInfo::Fill(bool correctionOn, const std::vector<CCustomCalibration*>& factory,
                     const std::vector<CCustomCalibration*>& calibrations)
{
    // m_list is filled first, so Rows and Selected describe the new data before the table is
    // rebuilt from them.
    m_list.Fill(correctionOn, factory, calibrations);
    m_bUpdating = true;
    {
        // setItem and selectRow would otherwise emit cellChanged and itemSelectionChanged, and
        // those would write the fill's own states back into m_list.
        const QSignalBlocker block(ListViewInfo);
        ListViewInfo->clearContents();
        ListViewInfo->setRowCount(int(m_list.Rows().size()));
        for (int i = 0; i < int(m_list.Rows().size()); ++i) {
            const SInfoRow& row = m_list.Rows()[std::size_t(i)];
            auto* check = new QTableWidgetItem;
            // The check box can be ticked but not edited as text; a tick arrives through
            // cellChanged on column 0.
            check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            check->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
            ListViewInfo->setItem(i, 0, check);
            auto* type = new QTableWidgetItem(Q(row.type));
            type->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            ListViewInfo->setItem(i, 1, type);
            auto* description = new QTableWidgetItem(Q(row.description));
            description->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            description->setTextAlignment(Qt::AlignCenter);
            ListViewInfo->setItem(i, 2, description);
        }
        // Restores the row that m_list keeps as selected; a negative value leaves no row selected.
        if (m_list.Selected() >= 0) ListViewInfo->selectRow(m_list.Selected());
    }
    m_bUpdating = false;
    // Runs after m_bUpdating is cleared, and always runs, because a fill with no selection emits
    // no signal that would refresh the details.
    ShowDetails();
}

int TFormInfo::ShowInfo(bool correctionOn, const std::vector<CCustomCalibration*>& factory,
                        const std::vector<CCustomCalibration*>& calibrations)
{
    Fill(correctionOn, factory, calibrations);
    // The key that chose its command may still be down: its repeats would press OK before it could be read.
    platform::HoldKeysAsABox(this);
    return exec();
}

void TFormInfo::OnItemChanged(int row, int column)
{
    // Column 0 alone carries state. Changes made while the table is being filled are ignored.
    if (m_bUpdating || column != 0) return;
    QTableWidgetItem* item = ListViewInfo->item(row, 0);
    if (!item) return;
    m_list.SetChecked(row, item->checkState() == Qt::Checked);
    // The details are redrawn only when the ticked row is the one whose details are shown.
    if (row == m_list.Selected()) ShowDetails();
}

void TFormInfo::ShowDetails()
{
    const SInfoDetails& d = m_list.Details();
    m_bUpdating = true;
    LabelRange->setText(Q(d.range));
    LabelPower->setText(Q(d.power));
    LabelDate->setText(Q(d.date));
    LabelCorrecrion->setText(Q(d.correction));
    // The palette is copied from the dialog on every call, so the red text goes away again when
    // correctionRed is false.
    QPalette p = palette();
    if (d.correctionRed) p.setColor(QPalette::WindowText, Qt::red);
    LabelCorrecrion->setPalette(p);
    LabelNameCal->setText(Q(d.kit));
    {
        // Clearing the combo box and adding items moves its current index. The blocker and
        // m_bUpdating together keep ChooseOption from seeing those moves.
        const QSignalBlocker block(ComboBoxOptions);
        ComboBoxOptions->clear();
        for (const std::string& o : d.options) ComboBoxOptions->addItem(Q(o));
        ComboBoxOptions->setCurrentIndex(d.optionIndex);
        ComboBoxOptions->setEnabled(d.optionsEnabled);
        ComboBoxOptions->setVisible(d.optionsVisible);
    }
    m_bUpdating = false;
}
