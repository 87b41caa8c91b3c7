#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "NetworkModels.h"  // SCircuitParameters, SLineParameters

class CNetworkCorrection;

enum EChangeState : std::uint8_t { csUnchanged = 0, csChanged = 1, csAdded = 2, csRemoved = 3 };

// One pending entry of the network dialog.
struct SChangedCorrection {
    std::int32_t port = 0;   // 0 port 1, 1 port 2
    bool embedding = false;  // false de-embedding
    bool inversion = false;
    bool enabled = true;
    std::uint8_t model = 0;  // 0 S2P file, 1 circuit, 2 line
    std::string fileName;
    SCircuitParameters circuit;
    SLineParameters line;
    std::uint8_t state = csUnchanged;
    // The correction the entry stands for (its serial); 0 for an entry added in the dialog. Entries name
    // their corrections so, not by position: automation may change the list while edits wait.
    std::uint64_t correction = 0;
    std::string name;  // the correction's name, for an entry copied from the list
};

// What the dialog's editor shows, apart from the model values.
struct SNetworkEditor {
    int port = 0;
    bool embedding = false;
    bool inversion = false;
    bool disabled = false;
    int model = 0;
};

// The model pane of the editor: the button, the caption label and the value label.
struct SModelPane {
    std::string button, caption, value;
};

// What the network list needs of the plug-in: its correction list and the lock the data path reads it
// under ("lock 1").
class INetworkCorrectionHost {
public:
    virtual ~INetworkCorrectionHost() = default;
    // The live list. Only the GUI thread changes it, so the GUI thread reads it without the lock; changes
    // are made inside WithCalibrationLock.
    virtual std::vector<CNetworkCorrection*>& NetCorrectionList() = 0;
    virtual void WithCalibrationLock(const std::function<void()>& change) = 0;
    // After the list or a correction changed: the data mask and the menu state follow.
    virtual void NetCorrectionsChanged() = 0;
};

// The network correction list dialog without its widgets: the pending entries, the rows, the editor and
// every command. GUI thread only. Files are read outside the lock and the result committed under it, so
// the data path never waits for a disk.
class NetworkCorrectionList {
public:
    explicit NetworkCorrectionList(INetworkCorrectionHost& host);

    // The grid's column titles.
    static std::vector<std::string> ColumnTitles();
    // "S2P", "Параметрическая цепь", "Линия" (translated); "" for another model.
    static std::string ModelDisplayName(int model);

    // ---- list access (the plug-in's exported operations)
    unsigned GetNetworkCorrectionCount() { return unsigned(m_host.NetCorrectionList().size()); }
    CNetworkCorrection* GetNetworkCorrection(unsigned index);
    // Marks the correction as holding data and appends it under the lock; the list owns it from then on.
    CNetworkCorrection* AddNetworkCorrectionToList(CNetworkCorrection* correction);
    void RemoveNetworkCorrection(unsigned index);
    // Writes the editor into the correction: the new network is made (and its file read) first, then it
    // takes the old one's place under the lock; on failure the correction keeps its network.
    bool UpdateNetCorrectionParameters(CNetworkCorrection* correction);

    // ---- what the dialog shows
    // Rescans: rows from the pending entries (rebuilt from the list when nothing is pending).
    void Refresh();
    // Each time the dialog is shown: refresh, then the first row into the editor or a reset editor.
    void PrepareShow();
    unsigned GetRowCount() const { return unsigned(m_rows.size()); }
    // The four cells of a row ("*", port, action, model); four empty cells for the row after the last.
    std::vector<std::string> GetRowTexts(unsigned row) const;
    int CurrentRow() const { return m_current; }
    // Loads the row's entry into the editor; false (and nothing loaded) for no entry, or a correction
    // that is no longer listed.
    bool SelectRow(int row);
    SNetworkEditor& Editor() { return m_editor; }
    const std::string& S2PFileName() const { return m_s2pFile; }
    void SetS2PFileName(std::string name) { m_s2pFile = std::move(name); }
    SCircuitParameters& Circuit() { return m_circuit; }
    SLineParameters& Line() { return m_line; }
    SModelPane ModelPane() const;
    bool CanRemove() const { return m_canRemove; }
    bool CanApply() const { return m_pending; }
    bool Pending() const { return m_pending; }
    const std::vector<SChangedCorrection>& PendingEntries() const { return m_entries; }

    // ---- commands
    // Builds an entry from the editor; false (with the box shown) when the editor's S2P choice is unusable.
    bool UpdateChangedNetCorrection(SChangedCorrection& entry);
    void OnAdd();
    // An editor control changed: the current row's entry takes the editor.
    void OnReplace();
    void OnRemove();
    // True when every pending entry reached the list; false leaves the rest pending (the box told why).
    bool OnApply();
    // True when the dialog may close.
    bool OnOK() { return OnApply(); }
    void OnCancel();
    // The model combo changed (user: true; the form's first fill: false).
    void OnModelChange(bool byUser);
    // The "Загрузить файл..." / "Настроить..." button, and a double click on the grid.
    void OnModelButton();

    // The open dialog for S2P files ("" cancelled); the circuit and line dialogs (false cancelled). Unset:
    // cancelled, as a headless host answers.
    std::function<std::string()> ChooseS2PFile;
    std::function<bool(SCircuitParameters&)> EditCircuit;
    std::function<bool(SLineParameters&)> EditLine;
    // Rows, selection or editor changed: the view refills (with its signals blocked).
    std::function<void()> OnChanged;

private:
    int EntryOfRow(int row) const;
    CNetworkCorrection* FindCorrection(std::uint64_t serial);
    SChangedCorrection FromCorrection(const CNetworkCorrection& c) const;
    void LoadEditor(const SChangedCorrection& e);
    void ResetEditor();
    void Changed();

    INetworkCorrectionHost& m_host;
    std::vector<SChangedCorrection> m_entries;
    std::vector<int> m_rows;  // pending index of each shown row
    bool m_pending = false;
    bool m_refreshing = false;
    bool m_paneCleared = false;
    bool m_canRemove = false;
    int m_current = -1;
    SNetworkEditor m_editor;
    std::string m_s2pFile;
    SCircuitParameters m_circuit{1, 1e-12f, 1e-9f, 1e7f, 0};
    SLineParameters m_line{1, 50, 0, 0};
};
