#pragma once
#include "Calibration.h"

// Output-level correction of one test port ("SRC1", "SRC2"), measured against a power meter by the source
// power run. The instrument applies the table itself (the plug-in uploads it), so the data are never changed
// here: processing only keeps the interpolation indicator up to date.
class CSourcePowerCalibration : public CCustomCalibration {
public:
    CSourcePowerCalibration(int port, const char* name);

    // The "offset" table from "SRCPOWER". With checkOnly: 0 and nothing changes. -1 without the measurement,
    // -2 when a point of it was never measured (nothing stored then).
    int Apply(bool checkOnly) override;
    int Deserialize(pugi::xml_node calibration) override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    bool CanProcess(int kind) override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    // Builds the one "SRCPOWER" step and reports success with 0; with checkOnly -1 (nothing to count).
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

    CCalibrationMeasurement* GetPowerMeasurement() const { return m_pPowerMsr; }

protected:
    CErrorFactor* m_pOffset;
    CCalibrationMeasurement* m_pPowerMsr = nullptr;
    SOption* m_pPowerList;
};
