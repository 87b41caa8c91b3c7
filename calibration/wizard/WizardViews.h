#pragma once
// The calibration wizard's Qt views: the wizard window over TCustomWizard and the four frames. They only
// show and report; the page logic (CCalibrationWizard, CCalibrationSetup, OpenSetupKit) does the work. Fills
// run under an updating flag with signals blocked, so no change handler acts on a fill.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "CalibrationSetup.h"
#include "CalibrationWizard.h"
#include "HeadlessWizard.h"
#include "KitSetup.h"
#include "UserCalibrationFrame.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;
class TCustomWizard;
class TOltSpinEdit;
class TStepView;
class TOltBitBtn;
class ICalKitList;

// The step tree of the wizard window.
class CStepViewAdapter : public IWizardStepView {
public:
    explicit CStepViewAdapter(TStepView& view) : m_view(view) {}
    void Clear() override;
    int AddItem(const std::string& text) override;
    void AddSubItem(int group, const std::string& text, int step) override;
    int CalculateWidth() override;
    void SelectStep(int step) override;
    void SetStepMarked(int step, bool marked) override;
    void AllowStepSelect(bool allow) override;

private:
    TStepView& m_view;
};

class TFrameCalibrationMethod;
class TFrameKitSetup;
class TFrameCalibrationSetup;
class TFrameUserCalibration;

// The wizard window: TCustomWizard with the frames of the pages.
class CQtWizardWindow : public IWizardWindow {
public:
    explicit CQtWizardWindow(TCustomWizard& wizard);
    void SetFrames(QWidget* method, QWidget* kit, QWidget* calibration) { m_frames = {method, kit, calibration}; }
    void SetUserFrame(QWidget* frame) { m_user = frame; }
    void SetFrame(EWizardFrame frame) override;
    void SetCaption(const std::string& caption) override;
    void SetText(const std::string& text) override;
    void SetWindowText(const std::string& text) override;
    void SetCheckBox(bool checked) override;
    void VisibleCheckBox(bool visible) override;
    void SetErrorState(bool error) override;
    void AllowBack(bool allow) override;
    void AllowForward(bool allow) override;
    void LastStep(bool last) override;
    void VisibleProgress(bool visible) override;
    void VisibleProgressAbort(bool visible) override;
    void SetProgress(double progress) override;
    void SetTreeVisible(bool visible) override;
    void SetTreeWidth(int width) override;
    void SetHelpID(int id) override;
    void SetTweak(bool enabled) override;
    void DisableForward(bool disabled) override;
    void SetEnabled(bool enabled) override;
    void ShowModal() override;
    bool Showing() const override;
    void Close() override;
    void SetModalResult(int result) override;
    void SetCloseQuery(std::function<bool()> query) override;
    IWizardStepView& StepTree() override { return m_tree; }

private:
    TCustomWizard& m_wizard;
    CStepViewAdapter m_tree;
    std::vector<QWidget*> m_frames;
    QWidget* m_user = nullptr;
    bool m_bForwardAllowed = true;
    bool m_bForwardDisabled = false;
    bool m_bProgress = false;
    bool m_bAbort = false;
};

// Page 0: the method, over the page's logic (CHeadlessMethodFrame).
class TFrameCalibrationMethod : public QWidget, public IMethodFrame {
public:
    explicit TFrameCalibrationMethod(QWidget* parent = nullptr);
    void SetParams(SCalParams* params) override;
    int ApplyParams(SCalParams& params) override;
    QRadioButton* Button(int mode) const { return m_buttons[std::size_t(mode)]; }

private:
    CHeadlessMethodFrame m_logic;
    std::vector<QRadioButton*> m_buttons;
    QButtonGroup* m_pGroup;
    bool m_bUpdating = false;
};

// Page 1: ports, connectors and kits (or the calibrator's description). The page's logic is CKitSetup; the
// frame shows its View() and reports the user's choices to it.
class TFrameKitSetup : public QWidget, public IKitSetupFrame {
public:
    TFrameKitSetup(ICalKitList* kits, QWidget* parent = nullptr);
    void SetKitList(ICalKitList* kits)
    {
        m_pGivenKits = kits;
        m_logic.SetKitList(kits);
    }
    // Where the list comes from when a host may replace it; asked on every SetParams.
    std::function<ICalKitList*()> KitListSource;
    void SetParams(SCalParams* params) override { m_logic.SetParams(params); }
    int ApplyParams(SCalParams& params) override { return m_logic.ApplyParams(params); }
    int ApplyRecordChoices(SCalParams& params) override { return m_logic.ApplyRecordChoices(params); }
    void SetECalConnected(bool connected) override { m_logic.SetECalConnected(connected); }
    int LoadECalKit(const std::string& fileName) override { return m_logic.LoadECalKit(fileName); }
    void OnLoadKitClick() override { m_logic.OnLoadKitClick(); }
    std::function<void()> OnECalKitRequest;
    std::function<void()> OnECalConnectRequest;
    // The kit list dialog (the host's; none: the button only refills the page).
    std::function<void()> ShowKitList;
    CKitSetup& Logic() { return m_logic; }
    QComboBox* ConnectorBox(int port) const { return m_pCon[port]; }
    QComboBox* KitBox(int port) const { return m_pKit[port]; }
    QLabel* Description(int port) const { return m_pDesc[port]; }
    QLabel* PortLabel(int port) const { return m_pPortLabel[port]; }
    QButtonGroup* Ports() const { return m_pPorts; }
    QPushButton* KitListButton() const { return m_pKitList; }
    QPushButton* FileButton() const { return m_pFile; }
    QCheckBox* UseFile() const { return m_pUseFile; }
    QLabel* FileName() const { return m_pFileName; }
    int OwnKit() const { return m_logic.OwnKit(); }

private:
    void Refresh();
    CKitSetup m_logic;
    ICalKitList* m_pGivenKits;
    QButtonGroup* m_pPorts;
    QLabel* m_pPortLabel[2];
    QComboBox* m_pCon[2];
    QComboBox* m_pKit[2];
    QLabel* m_pDesc[2];
    QLabel* m_pFileName;
    QPushButton* m_pKitList;
    QPushButton* m_pFile;
    QCheckBox* m_pUseFile;
};

// Page 2: variant, type, options; noise source and IF filter for noise calibrations. The page's logic is
// CCalibrationSetup; the frame shows it and reports the user's choices.
class TFrameCalibrationSetup : public QWidget, public ICalibrationFrame {
public:
    TFrameCalibrationSetup(std::function<std::vector<CCustomCalibration*>()> calibrations, CSafeObject& lock,
                           QWidget* parent = nullptr);
    void SetParameters(SCalParams& params) override;
    int ApplyParams(SCalParams& params) override;
    CCalibrationSetup& Setup() { return m_setup; }
    QComboBox* Variants() const { return m_pVariants; }
    QComboBox* Types() const { return m_pTypes; }
    QCheckBox* Option(std::size_t i) const { return m_vOptions[i]; }
    QLabel* Error() const { return m_pError; }
    QWidget* NoisePanel() const { return m_pNoise; }
    QLineEdit* EnrEdit() const { return m_pEnr; }
    TOltSpinEdit* IFFilter() const { return m_pIF; }
    // The noise source file dialog ("" cancelled); a QFileDialog unless a test gives its own.
    std::function<std::string(const std::string& current)> ChooseEnrFile;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Refresh();
    void Place();
    CCalibrationSetup m_setup;
    QLabel *m_pVariantLabel, *m_pTypeLabel;
    QComboBox *m_pVariants, *m_pTypes;
    QLabel* m_pError;
    std::vector<QCheckBox*> m_vOptions;
    QWidget* m_pNoise;
    QLineEdit* m_pEnr;
    TOltSpinEdit* m_pIF;
};

// A measurement page in custom order, over the page's logic (CUserCalibrationFrame): a row per offered
// standard (its button, its frequency range), the status and the page's own measure button.
class TFrameUserCalibration : public QWidget, public IUserCalibrationFrame {
public:
    TFrameUserCalibration(CCustomCalibration* calibration, SCalParams* params, std::function<void()> onMeasure,
                          QWidget* parent = nullptr);
    int SetStep(CCalibrationStep* step) override;
    void SetStatus(const std::string& text) override;
    std::string Status() const override;
    CUserCalibrationFrame& Logic() { return m_logic; }
    QPushButton* MeasureButton() const { return m_pMeasure; }
    QLabel* StatusLabel() const { return m_pStatus; }
    QLabel* Head(int column) const { return column == 0 ? m_pHeadStandards : column == 1 ? m_pHeadMin : m_pHeadMax; }
    std::size_t RowCount() const { return m_vRows.size(); }
    TOltBitBtn* RowButton(std::size_t row) const { return m_vRows[row].button; }
    QLineEdit* RowMin(std::size_t row) const { return m_vRows[row].min; }
    QLineEdit* RowMax(std::size_t row) const { return m_vRows[row].max; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct SRow {
        TOltBitBtn* button;
        QLineEdit* min;
        QLineEdit* max;
    };
    void Render();
    void AddStandardRow();
    void ArrangeRows();
    CUserCalibrationFrame m_logic;
    std::vector<SRow> m_vRows;
    QLabel *m_pHeadStandards, *m_pHeadMin, *m_pHeadMax;
    QLabel* m_pStatus;
    QPushButton* m_pMeasure;
};

// A small busy animation: dots turning on a circle while the widget is shown.
class TBusyAnimation : public QWidget {
public:
    explicit TBusyAnimation(QWidget* parent = nullptr);
    bool Running() const;
    int Phase() const { return m_nPhase; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QTimer* m_pTimer;
    int m_nPhase = 0;
};

// The wait for the electronic calibrator's description: a small tool window over the wizard, always on top,
// with a busy animation and the reading's progress; its Cancel (Escape, Return) stops the reading.
class TFormEcalWait : public QDialog {
public:
    explicit TFormEcalWait(QWidget* parent = nullptr);
    void SetProgress(double progress);
    std::function<void()> OnClose;
    QProgressBar* Progress() const { return m_pProgress; }
    QLabel* Text() const { return m_pText; }
    TBusyAnimation* Animation() const { return m_pAnimation; }
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* m_pText;
    TBusyAnimation* m_pAnimation;
    QProgressBar* m_pProgress;
};

// The Qt frames as the wizard's logic asks for them.
class CQtWizardFrames : public IWizardFrames {
public:
    CQtWizardFrames(TCustomWizard& wizard, CQtWizardWindow& window, TFrameCalibrationMethod& method,
                    TFrameKitSetup& kit, TFrameCalibrationSetup& calibration);
    IMethodFrame& Method() override { return m_method; }
    IKitSetupFrame& KitSetup() override { return m_kit; }
    ICalibrationFrame& CalibrationSetup() override { return m_calibration; }
    IUserCalibrationFrame* CreateUserFrame(CCustomCalibration* calibration, SCalParams& params,
                                           std::function<void()> onMeasure) override;
    void DestroyUserFrame(IUserCalibrationFrame* frame) override;

private:
    TCustomWizard& m_wizard;
    CQtWizardWindow& m_window;
    TFrameCalibrationMethod& m_method;
    TFrameKitSetup& m_kit;
    TFrameCalibrationSetup& m_calibration;
};
