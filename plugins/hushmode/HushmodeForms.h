#pragma once
// The hidden-frequency mode's three dialogs: thin Qt views. The plug-in's logic (password checks, the
// store) stays in THushmode; the settings dialog only converts MHz and refuses settings that fail
// CheckSettings.
#include <QDialog>
#include <string>

#include "Hushmode.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TOltSpinEdit;

// Takes a line edit's text as UTF-8 and clears the edit, overwriting the copies this code holds.
std::string TakePassword(QLineEdit* edit);

class TFormLogin : public QDialog {
public:
    explicit TFormLogin(QWidget* owner = nullptr);

    QLabel* ImageLock = nullptr;
    QLabel* LabelPassword = nullptr;
    QLineEdit* EditPassword = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
};

class TFormParameters : public QDialog {
public:
    explicit TFormParameters(QWidget* owner = nullptr);

    // Start and stop shown in MHz (the edits hold hertz).
    void SetSettings(const hushmode::SHushSettings& s);
    // Start and stop in Hz as the edits read them; the points as the spin box holds them.
    hushmode::SHushSettings GetSettings() const;
    // OK: settings that fail CheckSettings are shown in a warning and the dialog stays open.
    void accept() override;
    void CheckBoxSuperRangeClick();

    QCheckBox* CheckBoxSuperRange = nullptr;
    TOltSpinEdit* EditStart = nullptr;
    QLabel* LabelRange = nullptr;
    TOltSpinEdit* EditStop = nullptr;
    QLabel* LabelPoints = nullptr;
    TOltSpinEdit* EditPoints = nullptr;
    QCheckBox* CheckBoxHide = nullptr;
    QPushButton* ButtonChangePassword = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
};

class TFormChangePass : public QDialog {
public:
    explicit TFormChangePass(QWidget* owner = nullptr);

    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
};
