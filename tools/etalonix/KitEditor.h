#pragma once
// The main window's logic: the open kit, its file commands, the command line, the recent files and the
// standards list commands. The Qt window (KitEditorForm) only shows what this class holds and forwards the
// user's actions; everything it asks of the user goes through IKitEditorHost or platform::MessageBox.
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "CommonLibETX.h"

namespace platform {
class CSettings;
}

// What the logic asks of the windows around it. Defaults answer as a cancelled dialog would.
class IKitEditorHost {
public:
    virtual ~IKitEditorHost() = default;
    virtual std::string AskOpenKitFile(const std::string& /*initialFolder*/) { return {}; }
    virtual std::string AskSaveKitFile(const std::string& /*proposed*/, const std::string& /*initialFolder*/)
    {
        return {};
    }
    // The standard editor on `standard` (kit handle for its table export); true on OK.
    virtual bool EditStandard(KitModel&, CEStandard& /*standard*/, bool /*ecalMode*/, EbkHandle /*kit*/)
    {
        return false;
    }
    // The connector and calibration list dialogs on the model; true on OK (the model then holds the result).
    virtual bool EditConnectors(KitModel&) { return false; }
    virtual bool EditCalibrations(KitModel&) { return false; }
    // A warning with a list of any length (every text cut in a kit): text, then the list, then after. The
    // window scrolls the list and stays within the screen. Without windows: one message box with all of it.
    virtual void ShowListWarning(const std::string& text, const std::string& list, const std::string& after);
    // Runs work that may take long (reading or writing a large kit file) while the user sees `text` and
    // that the program is busy; work calls the kit library only. With `cancel`, the user may cancel: the host
    // then sets *cancel to 1 (atomically) and still waits for work, which stops soon after. Without windows
    // it simply runs.
    virtual void RunLong(const std::string& /*text*/, const std::function<void()>& work, int* /*cancel*/ = nullptr)
    {
        work();
    }
};

class CKitEditor {
public:
    static constexpr int kRecentFileCount = 8;
    static constexpr const char* kTitle = "Редактор наборов калибровочных мер";

    // settingsName: the ini file ("Etalonix/Etalonix.ini" under the configuration folder).
    explicit CKitEditor(IKitEditorHost& host, const std::string& settingsName = "Etalonix/Etalonix.ini");
    ~CKitEditor();
    CKitEditor(const CKitEditor&) = delete;
    CKitEditor& operator=(const CKitEditor&) = delete;

    // Program arguments without the program name; run once the window shows.
    void RunCommandLine(const std::vector<std::string>& args);

    // File commands; false when abandoned, cancelled or failed.
    bool New();
    bool Open();
    bool OpenRecent(int index);
    bool DropFiles(const std::vector<std::string>& paths);
    bool Save();
    bool SaveAs();
    bool OpenKitFile(const std::string& path);
    // Before the window closes: false keeps it open.
    bool PromptSaveChanges();
    // At program end: the recent files (not in embedded mode) and the kit.
    void Shutdown();

    // Kit text fields as typed.
    void SetLabel(const std::string& text);
    void SetSerialNumber(const std::string& text);
    void SetDescription(const std::string& text);
    const std::string& Label() const { return m_label; }
    const std::string& SerialNumber() const { return m_sn; }
    const std::string& Description() const { return m_description; }

    // Standards list.
    void Select(int row);
    int Selected() const { return m_selected; }
    void ActivateRow();  // double click, Enter
    bool NewStandard();
    bool EditStandard();
    bool DeleteStandard();
    bool MoveStandard(bool up);
    void SetECal(bool on);  // a click of the ECal box
    bool ECal() const { return m_ecal; }
    bool Connectors();
    bool Calibrations();
    std::vector<std::string> StandardRow(int index) const;  // "№", name, type, connectors, port

    // State for the view.
    const KitModel& Model() const { return m_model; }
    KitModel& Model() { return m_model; }
    EbkHandle Kit() const { return m_kit; }
    const std::string& FileName() const { return m_fileName; }
    std::string Caption() const;
    bool Loaded() const { return m_loaded; }
    bool Modified() const { return m_changed; }
    bool ECalModeChanged() const { return m_ecalChanged; }
    bool Unnamed() const { return m_unnamed; }
    bool Embedded() const { return m_embedded; }
    bool StandardActionsEnabled() const { return m_loaded; }
    bool EditDeleteEnabled() const { return m_loaded && m_selected >= 0; }
    bool MoveEnabled() const { return m_loaded && m_selected >= 0 && m_model.standards.size() >= 2; }
    const std::vector<std::string>& RecentFiles() const { return m_recent; }
    const std::string& OpenFolder() const { return m_openFolder; }
    const std::string& SaveFolder() const { return m_saveFolder; }

    // Help and links: the help page, the web site and the support mailbox (settings with defaults).
    std::string HelpTarget() const;
    std::string WebSite() const;
    std::string MailTarget() const;  // mailto link whose subject names the product and its version
    // Opens the help page; when nothing can show it, a box names the help file.
    bool ShowHelp() const;
    // Opens a web or mail link; with nothing to open it, a box names the address, so the user can use it by
    // hand. False when it was not opened.
    static bool OpenLink(const std::string& target);

    // The whole reading and writing of the model; public for the tests.
    bool ReadKitModel();
    void WriteKitModel();  // throws EKitCommandAbandoned after the box

private:
    void SetKitModified(bool on) { m_changed = on; }
    // What the kit file was when this editor last read or wrote it: another program (a second editor) that
    // rewrites it meanwhile is not overwritten by Save unasked.
    struct SFileStamp {
        bool known = false;
        unsigned long long device = 0, inode = 0;
        long long size = 0, seconds = 0, nanoseconds = 0, changeSeconds = 0, changeNanoseconds = 0;
        bool operator==(const SFileStamp&) const = default;
    };
    static SFileStamp StampOf(const std::string& path);
    // False (the save abandoned) when the file changed since it was read or written here and the user keeps it.
    bool MayReplaceFile() const;
    // True when `path` names the file of the open kit (another spelling, a link to it, a hard link).
    bool IsOwnFile(const std::string& path) const;
    void SetKitFileName(const std::string& name);
    // After a kit opened: when reading changed it (texts cut), one box names the file and the changes, and
    // the kit counts as changed, so that Save writes it as shown.
    void TellReadNotes(const std::string& path);
    void ClearKitModel();
    void LoadRecentFiles();
    void SaveRecentFiles();
    void AddRecentFile(const std::string& path);
    void WriteStandard(CEStandard& s);
    void WriteStandardTable(CEStandard& s);
    // The standard's table as the library holds it: presence, points and first and last frequency.
    static void ReadStoredTable(CEStandard& s);
    // Refuses (box, then EKitCommandAbandoned) a standard or connector read with a value that is not a
    // number or infinite, naming the object and the field.
    static void CheckStandardValues(const CEStandard& s);
    static void CheckConnectorValues(const CEConnector& c);
    // The refusal text for the first table value of the kit that is no number or infinite; "" when none.
    static std::string FindNonFiniteTableValue(EbkHandle kit, int* cancel);
    void WriteCalibration(CCalibration& c, const std::unordered_set<std::int32_t>& live);
    void DeletePending(std::vector<std::int32_t>& list, int (*remove)(EbkHandle, EbkHandle));
    void ApplyConnectorChanges();
    bool EditStandardAt(int index);

    IKitEditorHost& m_host;
    std::unique_ptr<platform::CSettings> m_settings;
    KitModel m_model;
    CEStandard m_draft;  // the new-standard draft
    EbkHandle m_kit = 0;
    std::string m_fileName;
    SFileStamp m_fileStamp;
    std::string m_label, m_sn, m_description;
    bool m_loaded = false;
    bool m_changed = false;
    bool m_ecalChanged = false;
    bool m_unnamed = false;
    bool m_embedded = false;
    bool m_ecal = false;
    int m_selected = -1;
    std::vector<std::string> m_recent;
    std::string m_openFolder, m_saveFolder;
};
