#pragma once
// Small pieces shared by the dialogs' views.
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <algorithm>

// Sets the columns' widths, none narrower than its title (the designed widths assume a narrower font).
inline void FitColumnTitles(QTableWidget* table, const int* widths)
{
    const QFontMetrics metrics(table->horizontalHeader()->font());
    for (int c = 0; c < table->columnCount(); ++c) {
        const QTableWidgetItem* title = table->horizontalHeaderItem(c);
        const int need = title ? metrics.horizontalAdvance(title->text()) + 16 : 0;
        table->setColumnWidth(c, std::max(widths[c], need));
    }
}

// The width a table needs to show all its columns side by side, with room for its vertical scroll bar.
inline int TableWidthFor(const QTableWidget* table)
{
    return table->horizontalHeader()->length() + 2 * table->frameWidth() +
           table->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table);
}
