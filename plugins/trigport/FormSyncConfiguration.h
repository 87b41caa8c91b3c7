#pragma once
// The sync-output dialog: a thin Qt form. Its controls carry the names the module works with; the module
// fills them and hears their changes through the three events.
#include <functional>

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class TOltSpinEdit;
class QStatusBar;

class TFormSyncConfiguration : public QDialog {
    Q_OBJECT
public:
    explicit TFormSyncConfiguration(QWidget* owner = nullptr);

    // Panel k (0...2) of the status bar: red with "ВЫХОД k+1" when the output is in use, plain otherwise.
    void SetPanelActive(int k, bool active);
    bool PanelActive(int k) const;
    // The pulse duration in whole microseconds (the edit holds seconds, so that "0,1 мс" reads as 100 µs).
    int Duration() const;
    void SetDuration(int microseconds);
    // What the field says when a typed duration lay beyond its range and the limit was kept.
    QString LimitNotice(double typed, double kept) const;

    std::function<void(QObject* sender)> OnApply;
    std::function<void(QObject* sender)> OnChannelChange;
    std::function<void(QObject* sender)> OnValueChange;

    QLabel* LabelChannel = nullptr;
    QComboBox* CBChannel = nullptr;
    QLabel* LabelSyncMode = nullptr;
    QComboBox* CBoxSyncMode = nullptr;
    QCheckBox* CheckBoxInvertion = nullptr;
    QLabel* LabelDuration = nullptr;
    TOltSpinEdit* OltSpinEditDuration = nullptr;
    QPushButton* ButtonOK = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* ButtonApply = nullptr;
    QStatusBar* StatusBarSync = nullptr;

private:
    QLabel* m_panels[3] = {};
    bool m_active[3] = {};
};
