#pragma once
#include "Calibration.h"

// One-path two-port calibration of a "SOLT" kit calibration ("ER1", "ER2"): full one-port terms of the
// driving port, transmission tracking and load match from a thru, isolation from an optional measurement.
// Corrects the driving port's reflection and the transmission in its direction.
class CEnhancedResponseCalibration : public CCustomCalibration {
public:
    CEnhancedResponseCalibration(int port, const char* name);

    int Apply(bool checkOnly) override;
    bool AllMeasured() override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    bool CanProcess(int kind) override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

protected:
    CErrorFactor* m_pEd;
    CErrorFactor* m_pEr;
    CErrorFactor* m_pEs;
    CErrorFactor* m_pEx;
    CErrorFactor* m_pEt;
    CErrorFactor* m_pEl;
    CCalibrationMeasurement* m_pIsol = nullptr;
    CCalibrationMeasurement* m_pThru = nullptr;
    std::vector<CCalibrationMeasurement*> m_vRefl;
    int m_hIsolationStandard = 0;
    SOption* m_pReciprocalOption;
};
