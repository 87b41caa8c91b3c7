#pragma once
// The custom-order page without widgets: which kit standards can serve the shown step, which of them have
// been measured, and what pressing a standard's button or the page's own measure button does. The Qt frame
// draws what this holds; a host without a screen uses it as it is.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "CalibrationWizard.h"

class CCalibrationMeasurement;

// One standard offered for the shown step.
struct SStandardRow {
    int standard = 0;      // kit-library handle the row's button carries
    std::string caption;   // label, connector type and, for a one-port step, the connector's gender
    std::string fmin;      // frequency range as shown ("10 МГц")
    std::string fmax;
    bool measured = false;  // some point of the step was measured with it
    bool visible = false;
    bool enabled = false;
};

class CUserCalibrationFrame : public IUserCalibrationFrame {
public:
    CUserCalibrationFrame(CCustomCalibration* calibration, SCalParams* params, std::function<void()> onMeasure);

    void SetParams(SCalParams* params) { m_pParams = params; }
    void SetOnMeasureStandard(std::function<void()> onMeasure) { m_onMeasure = std::move(onMeasure); }

    // IUserCalibrationFrame
    int SetStep(CCalibrationStep* step) override;
    void SetStatus(const std::string& text) override;
    std::string Status() const override { return m_sStatus; }

    // A standard's button: the step is measured with that standard. False (reported) when it cannot be.
    bool OnMeasureStandard(std::size_t row);
    // The page's own button: the step is measured with the standard it holds.
    void ButtonMeasureClick();

    // Rows made so far; those from ShownRows() on are hidden (a step with fewer standards than an earlier one).
    const std::vector<SStandardRow>& Rows() const { return m_vRows; }
    std::size_t ShownRows() const { return m_nShown; }
    bool HeadsVisible() const { return m_bHeads; }
    bool MeasureVisible() const { return m_bMeasureVisible; }
    bool MeasureEnabled() const { return m_bMeasureEnabled; }
    CCalibrationMeasurement* CurrentMeasurement() const { return m_pCurrentMeasurement; }
    CCustomCalibration* Calibration() const { return m_pCal; }

    // The view redraws after every change made here.
    std::function<void()> OnChanged;

private:
    bool Offer(int standard, bool thruStep, int port, SStandardRow& row) const;
    void Changed();

    CCustomCalibration* m_pCal;
    SCalParams* m_pParams;
    std::function<void()> m_onMeasure;
    CCalibrationMeasurement* m_pCurrentMeasurement = nullptr;
    std::vector<SStandardRow> m_vRows;
    std::size_t m_nShown = 0;
    bool m_bHeads = false;
    bool m_bMeasureVisible = true;
    bool m_bMeasureEnabled = true;
    std::string m_sStatus;
};
