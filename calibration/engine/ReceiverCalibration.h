#pragma once
#include "Calibration.h"

// The analyser's receivers, in the order of their columns in the source data (A1, B1, A2, B2).
enum EReceiverName : std::uint8_t {
    RECEIVER_A1 = 0,
    RECEIVER_B1 = 1,
    RECEIVER_A2 = 2,
    RECEIVER_B2 = 3,
};

// Absolute level of one receiver ("RCVA1", "RCVB1", "RCVA2", "RCVB2"): a complex factor per frequency that
// turns the raw reading into a wave amplitude, measured against the nominal source level or a power meter.
class CReceiverCalibration : public CCustomCalibration {
public:
    // The plug-in passes port = receiver / 2.
    CReceiverCalibration(int port, EReceiverName receiver, const char* name);

    // The "norm" table. With checkOnly: 0 and nothing changes. -1 without the measurement, or when a
    // reference cannot give a finite factor (a zero receiver reading); -2 when a point was never measured.
    // A failure stores nothing.
    int Apply(bool checkOnly) override;
    int Deserialize(pugi::xml_node calibration) override;
    int Serialize(pugi::xml_node parent) override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    // Builds "RCVPOWER" (and "PMPOWER" with the power meter) and reports success with 0; with checkOnly -1.
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

    EReceiverName GetReceiver() const { return m_nReceiver; }
    // The port (0 or 1) whose output feeds the receiver during its run.
    int GetSourcePort() const;
    double GetPowerOffset() const { return m_dPowerOffset; }
    void SetPowerOffset(double dB) { m_dPowerOffset = dB; }
    CCalibrationMeasurement* GetReceiverMeasurement() const { return m_pReceiverMsr; }
    CCalibrationMeasurement* GetPowerMeterMeasurement() const { return m_pPowerMeterMsr; }

protected:
    EReceiverName m_nReceiver;
    CErrorFactor* m_pNorm;
    CCalibrationMeasurement* m_pReceiverMsr = nullptr;
    CCalibrationMeasurement* m_pPowerMeterMsr = nullptr;
    SOption* m_pUsePowerMeter;
    double m_dPowerOffset = 0;
};
