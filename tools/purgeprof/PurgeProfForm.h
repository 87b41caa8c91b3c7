#pragma once
#include <QWidget>

#include "PurgeProf.h"

class QComboBox;
class QPushButton;

// The program's one window: the profile list and the delete, copy and exit buttons.
class PurgeProfForm : public QWidget, private IPurgeProfHost {
    Q_OBJECT
public:
    // copyFolder: where «Сохранить как...» starts, the user's own folder.
    explicit PurgeProfForm(const std::string& folder, const std::string& schemesFolder = {},
                           const std::string& copyFolder = {}, QWidget* parent = nullptr);
    CPurgeProf& Logic() { return m_logic; }
    QComboBox* ComboBox1() const { return m_combo; }
    QPushButton* ButtonDelete() const { return m_delete; }
    QPushButton* ButtonSave() const { return m_save; }
    QPushButton* ButtonExit() const { return m_exit; }

private:
    std::string AskCopyTarget(const std::string& proposed, const std::string& folder) override;
    void ShowList();

    CPurgeProf m_logic;
    QComboBox* m_combo;
    QPushButton* m_delete;
    QPushButton* m_save;
    QPushButton* m_exit;
};
