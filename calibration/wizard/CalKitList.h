#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ICalKitList.h"

// The texts of a kit's row: label, serial number ("н/у" when empty), families and description ("-" when empty).
struct SKitRow {
    std::string label;
    std::string serialNumber;
    std::string families;
    std::string description;
};

// Reads one kit file; none for a file the kit library cannot open or a kit without connectors. The file path
// of the result is left empty (the caller sets it).
std::unique_ptr<SKit> ReadKitSummary(const std::string& path, int* rc = nullptr);  // rc: the library's result

SKitRow MakeKitRow(const SKit& kit);

// True when the file exists and is writable by its owner, or was read-only and got its owner's write bit.
bool MakeFileWritable(const std::string& path);

// The calibration-kit list: the kit files of the kit folder with their summaries, and what the kit list
// dialog shows and does with them. Rows hold file paths, never entries, so that a rescan while a row is
// shown (the editor's wait lets automation in) cannot leave a row pointing at a freed entry. GUI thread only.
class CalKitList : public ICalKitList {
public:
    // kitFolder empty: the calibration-kit folder of the installation.
    explicit CalKitList(std::string kitFolder = std::string());

    const std::string& KitFolder() const { return m_folder; }

    // Frees every summary and rescans the kit folder: ".okf" files in any case, in name order.
    void UpdateKitList() override;
    int GetKitCount() override { return static_cast<int>(m_vList.size()); }
    SKit GetKit(int index) override;
    // The entry itself; null for an index out of range.
    const SKit* KitAt(unsigned kitIndex) const;
    // Index of the first entry with exactly this label and serial number, else -1.
    int FindKit(const std::string& label, const std::string& serial) const;
    // Copies a kit file into the kit folder (through a temporary file and a rename) and lists it.
    bool AddKit(const std::string& sourcePath, bool silent) override;
    // Deletes the kit file and its entry (and row).
    bool RemoveKit(int index) override;
    // The system's text of the last failed file operation.
    const std::string& LastError() const { return m_lastError; }

    // --- what the dialog shows --------------------------------------------------------------------------
    // Rescans, rebuilds the rows and clears the selection (each time the dialog is shown).
    void PrepareShow();
    unsigned GetRowCount() const { return static_cast<unsigned>(m_rows.size()); }
    const std::string& GetRowPath(unsigned row) const { return m_rows.at(row); }
    // The row's texts; false for a row whose kit is no longer listed.
    bool GetRowTexts(unsigned row, SKitRow& texts) const;
    int FindRow(const std::string& path) const;
    // Selected rows in ascending order; rows out of range are ignored.
    void SetSelection(std::vector<unsigned> rows);
    const std::vector<unsigned>& Selection() const { return m_selection; }
    // Edit and Remove are enabled exactly when rows are selected.
    bool CanEditOrRemove() const { return !m_selection.empty(); }
    std::string Caption() const;
    // The kit editor runs and the list waits for it to end.
    bool Editing() const { return m_editing; }

    // The Add command and dropped files: AddKit with the silent flag clear for each path in turn.
    void AddFiles(const std::vector<std::string>& paths);
    // The Remove command: asks, deletes the selected kits and selects the row after the last removed one.
    void OnRemove();
    // The Edit command: runs the kit editor on the first selected kit, waits for it, rereads the kit.
    // False when nothing was started.
    bool OnEditKit();

    // The kit editor program (default: "Etalonix" in the program folder).
    void SetEditorProgram(std::string program) { m_editor = std::move(program); }
    const std::string& EditorProgram() const { return m_editor; }
    // Called with true before the editor's wait and false after it: the view disables its toolbar and list.
    std::function<void(bool)> OnEditorBusy;
    // Called whenever the rows or the selection changed, so that the view refills.
    std::function<void()> OnRowsChanged;

private:
    int FindEntry(const std::string& path) const;
    void DropRow(const std::string& path);
    void Changed();

    std::string m_folder;
    std::string m_editor;
    std::vector<std::unique_ptr<SKit>> m_vList;
    std::vector<std::string> m_rows;
    std::vector<unsigned> m_selection;
    std::string m_lastError;
    bool m_editing = false;
};
