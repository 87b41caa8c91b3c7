#pragma once
// The Qt dialogs of the kit editor: thin views over the logic classes (StandardEditor, ConnectorManager,
// CalibrationManager, About). Each shows the logic's fields, forwards the user's actions and reads the
// fields back before the logic decides.
#include <QDialog>

#include "CalibrationManager.h"
#include "ConnectorManager.h"
#include "StandardEditor.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class TOltSpinEdit;

class QAbstractItemView;

QString Q(const std::string& text);
std::string S(const QString& text);
// The selected row keeps its colours while the list has no focus.
void KeepSelectionVisible(QAbstractItemView* view);
// Holds the edit to `characters` characters (code points) as the kit's texts count them: a character beyond
// the basic plane is one character, never cut in half. Typed or pasted text beyond it is cut off.
void LimitCharacters(QLineEdit* edit, int characters = 255);

// "Параметры меры".
class StandardEditorForm : public QDialog, private IStandardEditorHost {
    Q_OBJECT
public:
    explicit StandardEditorForm(QWidget* parent = nullptr);
    // Runs the dialog on the standard; true on OK (the standard then holds the result).
    bool EditStandard(const KitModel& model, CEStandard& standard, bool ecalMode, EbkHandle kit);
    // The same without running it: the state the dialog opens with (tests and screenshots).
    void Prepare(const KitModel& model, const CEStandard& standard, bool ecalMode, EbkHandle kit);
    CStandardEditor& Logic() { return m_logic; }
    void accept() override;

    QLineEdit* labelEdit;
    QLineEdit* snEdit;
    QButtonGroup* standardType;
    QComboBox* connector1Combo;
    QComboBox* connector2Combo;
    TOltSpinEdit* coefEdit[4];
    QLabel* coefName[4];
    QLabel* coefUnit[4];
    TOltSpinEdit* reflectionEdit;
    TOltSpinEdit* delayEdit;
    TOltSpinEdit* lossEdit;
    TOltSpinEdit* z0Edit;
    TOltSpinEdit* f1Edit;
    TOltSpinEdit* f2Edit;
    TOltSpinEdit* ecalCodeEdit;
    TOltSpinEdit* portEdit;
    TOltSpinEdit* switchEdit;
    QCheckBox* fromFileCheckBox;
    QPushButton* loadButton;
    QPushButton* saveButton;
    QLabel* fileParamsLabel;
    QLabel* fileNameLabel;
    QGroupBox *ecalGroup, *polynomialGroup, *reflectionGroup, *parametersGroup, *tableGroup, *connector2Group;
    QLabel* portLabel;
    // The reflection selector; its window lasts for one question, the choice for the program.
    int SelectReflection() override;

private:
    std::string AskTableFile(bool twoPortOnly) override;
    std::string AskExportFile(const std::string& extension) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void ShowFields();
    void ReadFields();
    void ShowState();

    CStandardEditor m_logic;
    CEStandard* m_target = nullptr;
    bool m_updating = false;
};

// "Параметры соединителя".
class ConnectorEditorForm : public QDialog {
    Q_OBJECT
public:
    ConnectorEditorForm(CConnectorEditor& logic, QWidget* parent = nullptr);
    void accept() override;

    QComboBox* templateComboBox;
    QButtonGroup* gender;
    QRadioButton *rbCoax, *rbWafer, *rbWaveguide;
    TOltSpinEdit *mseWidth, *mseHeight, *mseRadius;

private:
    void ShowMedia();
    CConnectorEditor& m_logic;
};

// A modal list of records with "Добавить", "Изменить", "Удалить", "ОК" and "Отмена" over the list logic.
class ListDialogForm : public QDialog {
    Q_OBJECT
public:
    QTreeWidget* view;
    QPushButton *addButton, *editButton, *deleteButton;
    void accept() override;

protected:
    // hints: of the three buttons (may be null); groupCaption: a group around the list (null: none).
    ListDialogForm(IListDialogLogic& logic, const char* title, const QStringList& headers,
                   const char* groupCaption, const char* const hints[3], QWidget* parent);
    void ShowRows();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    IListDialogLogic& m_list;
};

// "Список соединителей".
class ConnectorManagerForm : public ListDialogForm {
    Q_OBJECT
public:
    ConnectorManagerForm(KitModel& model, QWidget* parent = nullptr);
    CConnectorManager& Logic() { return m_logic; }

private:
    CConnectorManager m_logic;
};

// "Параметры калибровки".
class CalibrationEditorForm : public QDialog {
    Q_OBJECT
public:
    CalibrationEditorForm(CCalibrationEditor& logic, QWidget* parent = nullptr);
    QLineEdit* labelEdit;
    QComboBox* familyComboBox;
    QComboBox* classComboBox;
    QListWidget* allStandardList;
    QListWidget* classStandardList;
    QPushButton *addStdButton, *remStdButton, *remAllStdButton;
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ShowLists();
    void ReadSelections();
    CCalibrationEditor& m_logic;
    bool m_updating = false;
};

// "Список калибровок".
class CalibrationManagerForm : public ListDialogForm {
    Q_OBJECT
public:
    CalibrationManagerForm(KitModel& model, QWidget* parent = nullptr);
    CCalibrationManager& Logic() { return m_logic; }

private:
    CCalibrationManager m_logic;
};

// "Внимание": S11 or S22 of a two-port file; the choice is kept for the next time.
class SelectorForm : public QDialog {
    Q_OBJECT
public:
    explicit SelectorForm(QWidget* parent = nullptr);
    void SetChoice(int choice);  // 0 S11, 1 S22
    int SelectReflection();      // 0 S11, 1 S22, -1 cancelled
    QRadioButton *s11, *s22;
};

// "О программе".
class AboutForm : public QDialog {
    Q_OBJECT
public:
    AboutForm(const std::string& versionText, const std::string& mailTarget, const std::string& webSite,
              QWidget* parent = nullptr);
};
