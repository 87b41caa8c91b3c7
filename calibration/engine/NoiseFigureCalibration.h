#pragma once
#include "Calibration.h"
#include "NoiseSourceTable.h"

// Where the rows of a noise piece stand after ProcessData: rows 0 .. size-1 of its columns hold the result,
// the piece starts at `offset` of a trace of `fullSize` points. The data path gives its column pieces this
// layout (the columns are cut to `size` rows).
struct SNoisePiece {
    bool valid = false;  // a noise piece has been processed
    std::size_t offset = 0;
    std::size_t size = 0;
    std::size_t fullSize = 0;
};

// Noise-figure calibration of the receiver behind test port 2 ("NF", cold-source method): the receiver gain
// from a noise source switched on and off, optionally the reflection of the receiver port from a thru,
// port-2 standards measured on the wafer, and the receiver's noise parameters fitted over five source
// mismatches. While measuring it keeps the device's corrected output reflection and its transmission from
// the S-parameter pieces of a sweep and turns the noise piece of the same sweep into the noise figure.
class CNoiseCalibration : public CCustomCalibration {
public:
    explicit CNoiseCalibration(const char* name);
    ~CNoiseCalibration() override;

    // APPLY_OK; APPLY_NO_CONTRAST no usable band of noise-source contrast; APPLY_MISSING_POINT a point lacks
    // its measurements (fewer than three measured on-wafer standards among them); APPLY_FAILED a missing
    // one-port term that the options need, a failed on-wafer solve or a singular noise-parameter fit. A
    // failure stores nothing.
    int Apply(bool checkOnly) override;
    // Apply without its verdict on a failed fit (APPLY_FAILED there).
    int ApplyTerms(bool checkOnly);
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

    const CNoiseSourceTable& GetENRTable() const { return m_ENRTable; }
    // Replaces the noise-source table (the wizard's file is loaded by SetParams).
    void SetENRTable(const CNoiseSourceTable& table) { m_ENRTable = table; }
    const SNoisePiece& GetNoisePiece() const { return m_NoisePiece; }
    const std::vector<double>& GetNoiseFrequencies() const { return m_vNoiseFreq; }
    const CErrorFactor& GetDeviceS22() const { return m_S22; }
    const CErrorFactor& GetDeviceS21() const { return m_S21; }

protected:
    void CaptureSourceData(const SDataMatrixView* data);
    void CaptureData(const SDataMatrixView* data);
    void ProcessNoise(const SDataMatrixView* data);
    void ResizeDeviceTerms(std::size_t n);

    SOption* m_pOnWafer;
    SOption* m_pReceiverReflection;
    SOption* m_pVectorCalibration;
    SOption* m_pLNA;
    CErrorFactor* m_pGN0;
    CErrorFactor* m_pGN1;
    CErrorFactor* m_pGN2;
    CErrorFactor* m_pGC;
    CErrorFactor* m_pElMshu;
    std::vector<CCalibrationMeasurement*> m_vReflStd[2];
    CCalibrationMeasurement* m_pThruMsr = nullptr;
    std::vector<CCalibrationMeasurement*> m_vVectorRefl;
    std::vector<CCalibrationMeasurement*> m_vVectorCold;
    CCalibrationMeasurement* m_pHotMsr = nullptr;
    CCalibrationMeasurement* m_pColdMsr = nullptr;
    CNoiseSourceTable m_ENRTable;
    // The measured sweep's grid and the device's terms on it; neither stored nor resized with the terms.
    std::vector<double> m_vNoiseFreq;
    CErrorFactor m_S22;
    CErrorFactor m_S21;
    SNoisePiece m_NoisePiece;
};

// Least-squares fit of the receiver's noise parameters P = GN1 + GN2*|G'|^2 + 2*Re(GC*G') over k pairs of
// source reflection and measured noise power, with G' = G / (1 - G*el). False (outputs 0) when the normal
// matrix is singular or so near it that the solution means nothing.
bool FitNoiseParameters(const cplx* gamma, const double* power, unsigned k, const cplx& el, double& gn1, double& gn2,
                        cplx& gc);

// Noise factor (a power ratio) in decibels.
double NoiseFactorToDb(double k);
