#pragma once
// The calibration page's logic: the kit's calibration variants, the calibration types each variant allows
// in the current sweep, and what the page hands to the wizard's record. GUI thread.
#include <functional>
#include <string>
#include <vector>

#include "CalRecords.h"

class CSafeObject;

class CCalibrationSetup {
public:
    struct SVariant {
        std::string text;
        std::string label;
        std::string family;
        int handle = 0;
    };
    // calibrations: the plug-in's list in list order; lock: the lock the calibrations are changed under.
    CCalibrationSetup(std::function<std::vector<CCustomCalibration*>()> calibrations, CSafeObject& lock);

    // Fills the variants from the record's kit (a kit without calibrations gets generated ones) and selects
    // the record's variant and type. 1 filled; 0 when the kit has no calibration (reported).
    int SetParameters(SCalParams& params);
    void SelectVariant(int index);
    void SelectCalibration(int index);
    // 0 accepted; -1 refused with a message; other: the calibration's own refusal.
    int ApplyParams(SCalParams& params);

    const std::vector<SVariant>& Variants() const { return m_vVariants; }
    int SelectedVariant() const { return m_nVariant; }
    const std::vector<CCustomCalibration*>& Types() const { return m_vTypes; }
    int SelectedType() const { return m_nType; }
    // The page's warning about types the frequency range rules out; empty when none.
    const std::string& Warning() const { return m_sWarning; }
    std::string EnrFile;
    double IFBandwidth = 0;  // Hz; 0 leaves the sweep's

private:
    std::function<std::vector<CCustomCalibration*>()> m_calibrations;
    CSafeObject& m_lock;
    SCalParams* m_pParams = nullptr;
    std::vector<SVariant> m_vVariants;
    std::vector<CCustomCalibration*> m_vTypes;
    int m_nVariant = -1;
    int m_nType = -1;
    std::string m_sWarning;
};
