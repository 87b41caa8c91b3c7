#pragma once
// What the connector and calibration list dialogs share: a working copy of records shown as rows (entries
// marked deleted have no row), a selection, and the commands of the dialog.
#include <algorithm>
#include <string>
#include <vector>

#include "CommonLibETX.h"

class IListDialogLogic {
public:
    virtual ~IListDialogLogic() = default;
    virtual int RowCount() const = 0;
    virtual std::vector<std::string> RowCells(int row) const = 0;
    // Every row's cells, in row order, found in one pass (a list of many rows is not walked once per row).
    virtual std::vector<std::vector<std::string>> AllRowCells() const = 0;
    virtual void Select(int row) = 0;
    virtual int Selected() const = 0;
    bool EditDeleteEnabled() const { return Selected() >= 0; }
    virtual bool New() = 0;
    virtual bool Edit() = 0;
    virtual bool Delete() = 0;
    // Double click or Enter: New on no row, else Edit.
    void Activate()
    {
        if (Selected() < 0)
            New();
        else
            Edit();
    }
    // OK: the model takes the working copy.
    virtual void Commit() = 0;
};

template <class TRecord>
class TWorkingList : public IListDialogLogic {
public:
    explicit TWorkingList(std::vector<TRecord> working) : m_working(std::move(working))
    {
        m_selected = RowCount() > 0 ? 0 : -1;
    }

    int RowCount() const override
    {
        return static_cast<int>(std::count_if(m_working.begin(), m_working.end(),
                                              [](const TRecord& r) { return r.state != osDeleted; }));
    }
    // The index of the row-th entry not marked deleted; -1 when none.
    int RowToEntryIndex(int row) const
    {
        if (row < 0)
            return -1;
        for (int i = 0; i < static_cast<int>(m_working.size()); ++i)
            if (m_working[i].state != osDeleted && row-- == 0)
                return i;
        return -1;
    }
    std::vector<std::string> RowCells(int row) const override
    {
        return EntryCells(m_working.at(RowToEntryIndex(row)), row);
    }
    std::vector<std::vector<std::string>> AllRowCells() const override
    {
        std::vector<std::vector<std::string>> rows;
        for (const TRecord& r : m_working)
            if (r.state != osDeleted)
                rows.push_back(EntryCells(r, static_cast<int>(rows.size())));
        return rows;
    }
    void Select(int row) override { m_selected = (row >= 0 && row < RowCount()) ? row : -1; }
    int Selected() const override { return m_selected; }
    const std::vector<TRecord>& Working() const { return m_working; }

protected:
    // The cells of an entry shown in the given row.
    virtual std::vector<std::string> EntryCells(const TRecord& entry, int row) const = 0;
    // Edit's entry: the selected row, or the last row when none is selected; null when the list is empty.
    TRecord* EntryToEdit()
    {
        const int rows = RowCount();
        if (rows == 0)
            return nullptr;
        return &m_working[RowToEntryIndex(m_selected >= 0 ? m_selected : rows - 1)];
    }
    // After a deletion the row at the same index is selected, or the last row.
    void SelectAfterRemoval()
    {
        const int rows = RowCount();
        m_selected = rows == 0 ? -1 : std::min(m_selected, rows - 1);
    }
    // After an addition the new last row.
    void SelectLast() { m_selected = RowCount() - 1; }

    std::vector<TRecord> m_working;
    int m_selected = -1;
};
