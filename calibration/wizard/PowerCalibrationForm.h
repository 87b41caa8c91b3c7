#pragma once
#include <QDialog>
#include <string>
#include <vector>

#include <MessageBox.h>

#include "PowerProgress.h"
#include "IPowerDialogs.h"

class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

// What the source power and the receiver correction dialogs share: the power meter group, OK and Cancel,
// the run's progress bar and time left, and the controls a run disables. While a run goes on the dialog is
// left only by its "Прервать" button: Esc and the window frame do nothing.
class TPowerCalibrationForm : public QDialog {
public:
    explicit TPowerCalibrationForm(QWidget* owner = nullptr);

    bool Calibrating() const { return m_progress.Calibrating(); }
    const CPowerProgress& Progress() const { return m_progress; }

    QLabel* LabelStatus = nullptr;
    QLabel* LabelInf = nullptr;
    QPushButton* ButtonConnect = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QProgressBar* ProgressBar = nullptr;
    QLabel* LabelProgress = nullptr;

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // The power meter group ("Измеритель мощности") with extra widgets above the status; added to the
    // layout by the caller.
    QGroupBox* MakeMeterGroup(const std::vector<QWidget*>& extra);
    // The progress row and OK/Cancel, appended to the layout.
    void AddBottom(QVBoxLayout* layout);

    // The meter's state: captions and the status; the identification becomes "-" when disconnected.
    void ShowConnected(bool connected);
    void SetInfo(const std::string& text);
    std::string GetInfo() const;
    // A run's progress (0 starts, 1 or more ends, see CPowerProgress) applied to the controls: the current
    // button reads "Прервать" and stays live, every other listed control is disabled; the end restores them.
    void ApplyProgress(double fraction);
    // Progress after the fact: moves the bar while a run goes on, nothing else.
    void MoveProgress(double fraction);

    std::vector<QWidget*> m_vDisabled;
    QPushButton* m_pCurrentCalBtn = nullptr;

private:
    void ShowProgress();

    CPowerProgress m_progress;
};

// The operations both power dialog interfaces share, answered by the shared form.
template <class Interface>
class TPowerDialog : public TPowerCalibrationForm, public Interface {
public:
    using TPowerCalibrationForm::TPowerCalibrationForm;
    void SetPowerMeterInfo(const std::string& info) override { SetInfo(info); }
    std::string GetPowerMeterInfo() override { return GetInfo(); }
    bool IsRunning() override { return Calibrating(); }
    bool IsShowing() override { return isVisible(); }
    int ShowMessage(const std::string& text, const std::string& caption, unsigned flags) override
    {
        return platform::MessageBox(text, caption, flags);
    }
};
