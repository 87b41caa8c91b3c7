#pragma once
// The calibration page's logic: the kit's calibration variants, the calibration types each variant allows
// in the current sweep, and what the page hands to the wizard's record. GUI thread.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "CalRecords.h"

class CSafeObject;

// Option boxes the calibration page has; a calibration's further options are not shown (reported).
constexpr std::size_t MAX_OPTIONS_CNT = 5;

class CCalibrationSetup {
public:
    struct SVariant {
        std::string text;
        std::string label;
        std::string family;
        int handle = 0;
    };
    // One option box: the calibration's option at the same position.
    struct SOptionBox {
        std::string caption;
        std::string hint;
        bool checked = false;
        bool enabled = true;
        bool visible = false;
    };
    // calibrations: the plug-in's list in list order; lock: the lock the calibrations are changed under.
    CCalibrationSetup(std::function<std::vector<CCustomCalibration*>()> calibrations, CSafeObject& lock);

    // Fills the variants from the record's kit (a kit without calibrations gets generated ones) and selects
    // the record's variant and type. 1 filled; 0 when the kit has no calibration (reported; nothing offered).
    int SetParameters(SCalParams& params);
    void SelectVariant(int index);
    void SelectCalibration(int index);
    // The user clicked option box k into the given state: the shown options take the boxes' states and the
    // calibration hears of option k; the boxes show the options anew.
    void OptionClicked(std::size_t k, bool checked);
    // 0 accepted; -1 refused with a message; other: the calibration's own refusal.
    int ApplyParams(SCalParams& params);

    const std::vector<SVariant>& Variants() const { return m_vVariants; }
    int SelectedVariant() const { return m_nVariant; }
    const std::vector<CCustomCalibration*>& Types() const { return m_vTypes; }
    int SelectedType() const { return m_nType; }
    // The page's warning about types the frequency range rules out; empty when none.
    const std::string& Warning() const { return m_sWarning; }
    bool VariantsEnabled() const { return m_vVariants.size() > 1; }
    bool TypesEnabled() const { return m_vTypes.size() > 1; }
    const std::array<SOptionBox, MAX_OPTIONS_CNT>& Options() const { return m_options; }
    // The noise source and IF filter panel (noise-figure calibrations).
    bool NoiseVisible() const { return m_bNoise; }
    CCustomCalibration* SelectedCalibration() const
    {
        return m_nType >= 0 && m_nType < int(m_vTypes.size()) ? m_vTypes[std::size_t(m_nType)] : nullptr;
    }
    std::string EnrFile;
    double IFBandwidth = 0;  // Hz; 0 leaves the sweep's

private:
    void ShowOptions();

    std::function<std::vector<CCustomCalibration*>()> m_calibrations;
    CSafeObject& m_lock;
    SCalParams* m_pParams = nullptr;
    std::vector<SVariant> m_vVariants;
    std::vector<CCustomCalibration*> m_vTypes;
    int m_nVariant = -1;
    int m_nType = -1;
    std::string m_sWarning;
    std::array<SOptionBox, MAX_OPTIONS_CNT> m_options;
    bool m_bNoise = false;
};
