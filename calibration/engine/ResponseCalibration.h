#pragma once
#include "Calibration.h"

// Frequency-response calibration of the reflection of one port ("RR1", "RR2"): tracking from an open and/or
// a short (or an arbitrary load), directivity from an optional matched load.
class CResponseReflectionCalibration : public CCustomCalibration {
public:
    CResponseReflectionCalibration(int port, const char* name);

    int Apply(bool checkOnly) override;
    bool AllMeasured() override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    bool CanProcess(int kind) override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;
    void OptionChanged(SOption* option) override;

protected:
    CErrorFactor* m_pEr;
    CErrorFactor* m_pEd;
    CCalibrationMeasurement* m_pOpen = nullptr;
    CCalibrationMeasurement* m_pShort = nullptr;
    CCalibrationMeasurement* m_pLoad = nullptr;
    CCalibrationMeasurement* m_pUnknown = nullptr;
    SOption* m_pOpenOption;
    SOption* m_pShortOption;
    SOption* m_pLoadOption;
    SOption* m_pUnknOption;
};

// Frequency-response calibration of one transmission direction ("RT1": S21, "RT2": S12): tracking from a
// thru (or an arbitrary connection), isolation from an optional measurement.
class CResponseTransmissionCalibration : public CCustomCalibration {
public:
    CResponseTransmissionCalibration(int port, const char* name);

    int Apply(bool checkOnly) override;
    bool AllMeasured() override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    bool CanProcess(int kind) override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

protected:
    CErrorFactor* m_pEt;
    CErrorFactor* m_pEx;
    CCalibrationMeasurement* m_pThru = nullptr;
    CCalibrationMeasurement* m_pIsolation = nullptr;
    CCalibrationMeasurement* m_pUnknown = nullptr;
    SOption* m_pIsolationOption;
    SOption* m_pUnknOption;
};

// Corrects the complex pair at columns col, col+1 to (value - offset) / tracking; false when a row gave a
// value that is not finite (written as 0); badPoints, when given, gets the number of such rows.
bool CorrectResponse(CCustomCalibration& cal, const SDataMatrixView* data, unsigned col, const CErrorFactor* tracking,
                     const CErrorFactor* offset, std::size_t* badPoints = nullptr);
