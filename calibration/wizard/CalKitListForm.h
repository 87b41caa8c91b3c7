#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class CalKitList;
class QAction;
class QTableWidget;
class QToolBar;

// The calibration-kit list dialog: a thin view over CalKitList (rows, selection, commands), a list on the
// left and a vertical toolbar on the right.
class TCalKitListForm : public QDialog {
public:
    explicit TCalKitListForm(CalKitList& list, QWidget* owner = nullptr);
    ~TCalKitListForm() override;

    // Rescans the folder, refills the rows, disables Edit and Remove and shows the dialog modally; 1 after
    // "Выход", 2 when closed otherwise.
    int ShowModal();
    // Refills the rows and the selection from the list (signals blocked: filling fires nothing).
    void Fill();

    // The open dialog of the Add command; tests and headless hosts replace it. Empty: cancelled.
    std::function<std::vector<std::string>()> ChooseKitFiles;

    QTableWidget* ListView = nullptr;
    QToolBar* ToolBar = nullptr;
    QAction* ActionAdd = nullptr;
    QAction* ActionEdit = nullptr;
    QAction* ActionRemove = nullptr;
    QAction* ActionExit = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void OnSelectItem();
    void UpdateActions();
    std::vector<std::string> OpenKitFiles();

    CalKitList& m_list;
};
