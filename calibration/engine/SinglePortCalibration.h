#pragma once
#include "Calibration.h"

// Full one-port calibration of port 1 or 2 ("SP1", "SP2"): three or more known reflection standards of a
// "SOLT" kit calibration give ed, er, es per point; measured reflections of the port are corrected.
class CSinglePortCalibration : public CCustomCalibration {
public:
    CSinglePortCalibration(int port, const char* name);

    int Apply(bool checkOnly) override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    bool CanProcess(int kind) override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

protected:
    CErrorFactor* m_pEd;
    CErrorFactor* m_pEr;
    CErrorFactor* m_pEs;
    std::vector<CCalibrationMeasurement*> m_vRefl;
};

// Corrects the reflection at columns c+1, c+2 with the one-port terms; false when a row gave a value that
// is not finite (written as 0); badPoints, when given, gets the number of such rows. Shared by the methods that
// correct a reflection the same way.
bool CorrectOnePortReflection(CCustomCalibration& cal, const SDataMatrixView* data, unsigned c,
                              const CErrorFactor* ed, const CErrorFactor* er, const CErrorFactor* es,
                              std::size_t* badPoints = nullptr);
