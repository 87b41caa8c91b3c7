#pragma once
#include <memory>

#include <MessageWindow.h>

#include "PowerCalibrationForm.h"
#include "ReceiversSettings.h"

class QCheckBox;
class QLabel;
class QComboBox;
class TOltSpinEdit;

// "Коррекция приёмников": per receiver (A1, B1, A2, B2) an offset and a correction switch, the power meter,
// and the receiver's calibration run with or without the meter. The plug-in drives it through
// IReceiversDialog, and posts a run's progress in hundredths to its message window (1579), which only
// moves the bar while a run goes on.
class TFormReceiversCalibration : public TPowerDialog<IReceiversDialog> {
public:
    explicit TFormReceiversCalibration(QWidget* owner = nullptr);
    ~TFormReceiversCalibration() override;

    void SetPowerMeterConnected(bool connected) override;
    void SetProgress(double value) override;
    void SetPortPower(int port, double dBm) override;
    int Execute() override;
    void SetEvents(const SEvents& events) override { m_Events = events; }
    void SetPowerListSupported(bool supported) override { m_settings.powerListSupported = supported; }
    void SetPowerOffset(int receiver, double dB) override { m_settings.SetStoredOffset(receiver, dB); }
    void SetCalibrationPresent(int receiver, bool present) override;
    void SetCorrectionEnabled(int receiver, bool enabled) override;
    bool GetCorrectionEnabled(int receiver) override { return m_settings.Get(receiver, true).enabled; }
    void StoreSettings() override { m_settings.Store(); }

    // The window the plug-in posts WM_HAVE_DATA_NOTIFY to (second parameter: progress × 100).
    platform::MessageWindowHandle WindowHandle() const { return m_pWindow->Handle(); }
    const CReceiversSettings& Settings() const { return m_settings; }

    // Refreshes the selected receiver's controls from the working or the stored set.
    void UpdateControls(bool fromStored);
    void ButtonCalClick();

    QComboBox* ComboBoxRcv = nullptr;
    TOltSpinEdit* MSEPower = nullptr;
    TOltSpinEdit* MSEOffset = nullptr;
    QCheckBox* CBCorr = nullptr;
    QPushButton* ButtonCal = nullptr;
    QCheckBox* CBCalMode = nullptr;
    // Says that the box above is cleared after every run (shown while the user may tick it).
    QLabel* LabelCalMode = nullptr;

private:
    void OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
    int Selected() const;

    SEvents m_Events;
    CReceiversSettings m_settings;
    bool m_bUpdating = false;
    std::unique_ptr<platform::CMessageWindow> m_pWindow;
};
