#pragma once
#include <cmath>

#include "CalDialogs.h"
#include "Calibration.h"

// Settings of the local oscillator (LO) beside the analyser in a converter measurement.
struct SHeterodyne {
    double LOstart = 1e9;  // Hz, LO frequency at the first point
    double LOstop = 1e9;   // Hz, at the last point
    // F_LO = F1 * LOratio + LOoffset (Hz): the relation stored for a sweep of F1. They start as the relation
    // of the LO range above, so that a calibration always has a relation that it can store.
    double LOoffset = 1e9;
    double LOratio = 0;
    double C1 = 1;  // multiplier of F1 in F2 = C1*F1 + C2*F_LO
    double C2 = 1;  // multiplier of F_LO
    double power = 0;  // dBm, LO generator output
    bool ext_ref_gen = false;
    bool unknown_gen = false;       // the LO is set up by hand
    bool no_wait_sync_gen = false;  // the instrument does not wait for the LO's synchronisation answer
};

// Converter (mixer) calibration ("MIXER"): port 1 works at F1, port 2 at F2 = C1*F1 + C2*F_LO. One-port
// standards on both ports in both bands, a thru in both bands and a reciprocal calibration mixer measured
// with the port-1 standards behind it give the one-port terms of each port in its band, load match and
// transmission tracking per direction and the conversion tracking "et_mix".
class CMixerCalibration : public CCustomCalibration {
public:
    explicit CMixerCalibration(const char* name);
    ~CMixerCalibration() override;

    // 0 every point solved; -1 a solution failed at some point (all points are tried), or fewer than three
    // points; -2 the measurements were never built. With checkOnly only the first phase runs. A failure
    // stores nothing.
    int Apply(bool checkOnly) override;
    void DoProcessData(const SDataMatrixView* data, int kind) override;
    // 0 read; -5 the instrument lacks the converter option; 1 the LO settings are missing or incomplete (the
    // calibration is then left empty); -1 a damaged element (as the base reads it).
    int Deserialize(pugi::xml_node calibration) override;
    int Serialize(pugi::xml_node parent) override;
    void CompleteCalibration() override;
    void ClearMeasurements() override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;
    int PrepareCalibration(SCalParams* params) override;

    double GetLOStart() const { return m_Heterodyne.LOstart; }
    double GetLOStop() const { return m_Heterodyne.LOstop; }
    double GetLORatio() const { return m_Heterodyne.LOratio; }
    double GetLOOffset() const { return m_Heterodyne.LOoffset; }
    double GetAnalyzerMultiplier() const { return std::isnan(m_Heterodyne.C1) ? 1.0 : m_Heterodyne.C1; }
    double GetGeneratorMultiplier() const { return std::isnan(m_Heterodyne.C2) ? -1.0 : m_Heterodyne.C2; }
    double GetGeneratorPower() const { return m_Heterodyne.power; }
    bool GetExtRefGen() const { return m_Heterodyne.ext_ref_gen; }
    bool GetUnknownGen() const { return m_Heterodyne.unknown_gen; }
    bool GetNoWaitSyncGen() const { return m_Heterodyne.no_wait_sync_gen; }
    // F2 of grid point i in Hz (the last point, and any beyond it, at the last F1 and LOstop).
    double GetF2Freq(unsigned i) const;

    const SHeterodyne& GetHeterodyne() const { return m_Heterodyne; }
    void SetHeterodyne(const SHeterodyne& h) { m_Heterodyne = h; }
    const SHeterodyne& GetSavedHeterodyne() const { return m_SavedHeterodyne; }
    bool IsFixedF1() const { return m_bFixedF1; }
    const std::vector<double>& GetF2Frequencies() const { return m_vF2; }  // Hz, with a fixed F1 only
    bool GetSPA() const { return m_pSPA->Value; }

protected:
    // F2 (Hz) of point i of a grid (MHz) with the LO settings in force.
    double F2At(const std::vector<double>& grid, unsigned i) const;
    // F2 (Hz) of point i of a sweep of n points at F1 f1Hz, the LO of plan h swept over its range in n points.
    static double F2OfPoint(const SHeterodyne& h, double f1Hz, std::size_t i, std::size_t n);
    void ClearCalibration();
    // The sweep and option checks and the parameter dialog; 0 with the answers in form.
    int AskParams(SCalParams* params, SMixerFormFields& form);

    CErrorFactor* m_pEd[2];
    CErrorFactor* m_pEr[2];
    CErrorFactor* m_pEs[2];
    CErrorFactor* m_pEx;
    CErrorFactor* m_pEt[2];
    CErrorFactor* m_pEl[2];
    CErrorFactor* m_pEtMix;
    SHeterodyne m_Heterodyne;
    // The parameter dialog's answers taken by PrepareCalibration for the next build.
    SMixerFormFields m_AnsweredForm;
    bool m_bFormAnswered = false;
    SHeterodyne m_SavedHeterodyne;
    bool m_bFixedF1 = false;
    std::vector<CCalibrationMeasurement*> m_vRefl[2][2];  // [port][band]; band 0 the F1 sweep, 1 the F2 sweep
    CCalibrationMeasurement* m_pThru[2][2] = {};          // [driving port][band]
    std::vector<CCalibrationMeasurement*> m_vMixerRefl;
    CCalibrationMeasurement* m_pMixerThru = nullptr;
    std::vector<double> m_vF2;
    SOption* m_pSPA;
};
