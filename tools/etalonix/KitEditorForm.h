#pragma once
#include <QMainWindow>

#include "KitEditor.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;

// The main window: a thin view over CKitEditor, and the host of its dialogs.
class KitEditorForm : public QMainWindow, public IKitEditorHost {
    Q_OBJECT
public:
    // args: the program's arguments without its name, read once the window first shows.
    explicit KitEditorForm(std::vector<std::string> args, const std::string& settingsName = "Etalonix/Etalonix.ini",
                           QWidget* parent = nullptr);
    ~KitEditorForm() override;
    CKitEditor& Logic() { return m_logic; }
    // Shows the logic's state again (after every command).
    void Refresh();
    void RunCommandLine();

    QLineEdit *labelEdit, *snEdit, *descriptionEdit;
    QCheckBox* ecalCheckBox;
    QTreeWidget* standardView;
    QPushButton *newButton, *editButton, *deleteButton, *upButton, *downButton;
    QAction *newKitAction, *openKitAction, *saveKitAction, *saveAsAction, *exitAction, *connectorsAction,
        *newStandardAction, *editStandardAction, *deleteStandardAction, *calibrationsAction, *helpAction,
        *webAction, *aboutAction;

    // IKitEditorHost
    std::string AskOpenKitFile(const std::string& initialFolder) override;
    std::string AskSaveKitFile(const std::string& proposed, const std::string& initialFolder) override;
    bool EditStandard(KitModel& model, CEStandard& standard, bool ecalMode, EbkHandle kit) override;
    bool EditConnectors(KitModel& model) override;
    bool EditCalibrations(KitModel& model) override;
    void RunLong(const std::string& text, const std::function<void()>& work, int* cancel = nullptr) override;
    void ShowListWarning(const std::string& text, const std::string& list, const std::string& after) override;
    // How long work runs before the busy window shows.
    static constexpr int kBusyDelayMs = 300;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Run(bool (CKitEditor::*command)());
    void CloseWhenIdle();
    void ShowRecentFiles();
    void About();

    CKitEditor m_logic;
    std::vector<std::string> m_args;
    bool m_commandLineRead = false;
    bool m_updating = false;
    bool m_shutDown = false;
    // While the kit library reads or writes (RunLong), a close is held back and served once the work is over.
    bool m_working = false;
    bool m_closeAfterWork = false;
    QMenu* m_fileMenu = nullptr;
    QAction* m_recentSeparator = nullptr;
    QList<QAction*> m_recentActions;
};
