#pragma once
#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "Etalonbank.h"

class CCustomCalibration;

// One frequency point of a measured standard.
struct SCalibrationPoint {
    double freq = -1;  // MHz; -1 = not measured
    std::complex<double> reflection;
    std::complex<double> transmission;
    std::complex<double> ref_ratio;
    int standard = 0;  // kit-library handle of the standard connected for this point
};

// The averaged points of one measured standard (or ECal state, noise-source state, power reading): a
// working copy that fills during a sweep and a committed copy that the calibration method reads.
class CCalibrationMeasurement {
public:
    CCalibrationMeasurement(const char* name, int port, CCustomCalibration* owner = nullptr, bool flag40 = false,
                            bool flag10 = false, bool flag20 = false);

    unsigned GetAveragingCount() const { return m_nAvrgCnt; }
    void SetAveragingCount(unsigned n) { m_nAvrgCnt = n ? n : 1; }
    unsigned GetCurrentAveragingPassCount() const { return m_nCurrentAvrgCnt; }
    void SetCurrentAveragingPassCount(unsigned pass);

    const std::string& GetName() const { return name; }
    int GetPort() const { return port; }
    bool GetModeFlag10() const { return flag10; }
    bool GetModeFlag20() const { return flag20; }
    bool GetModeFlag40() const { return flag40; }
    int GetKitClass() const { return kitClass; }
    void SetKitClass(int handle) { kitClass = handle; }
    unsigned Size() const { return unsigned(committed.size()); }
    bool IsReversed() const { return reversed; }
    void SetReversed(bool r) { reversed = r; }
    bool GetLnaOn() const { return lnaOn; }
    void SetLnaOn(bool on) { lnaOn = on; }
    CCustomCalibration* GetOwner() const { return owner; }

    // Stores the handle and reads its record; for any standard but an open or a short the averaging count
    // becomes 1.
    void SetStandard(int standard);
    // -1: the measurement's standard; otherwise the committed point's standard.
    int GetStandard(int index = -1) const;
    const StandardRecord& GetStandardParams() const { return standardParams; }

    double GetFrequency(int i) const;  // MHz, -1 when not measured
    std::complex<double> Reflection(unsigned i) const;
    std::complex<double> Transmission(unsigned i) const;
    std::complex<double> Ref_ratio(unsigned i) const;
    bool IsMeasured(unsigned i) const { return i < committed.size() && committed[i].freq != -1; }
    const SCalibrationPoint& CommittedPoint(unsigned i) const { return committed[i]; }
    const SCalibrationPoint& WorkingPoint(unsigned i) const { return working[i]; }

    void SetPointCount(unsigned n);
    // Adds one averaging pass of point `index` (frequency in MHz).
    void SetData(unsigned index, double frequency, const std::complex<double>& reflection,
                 const std::complex<double>& transmission, const std::complex<double>& refRatio);
    void Commit();
    void Revert();
    bool IsComplete(bool testPoints) const;
    // A measurement whose state cannot show where it is measured (an electronic calibrator turned round, whose
    // other port has no state to take this one's place) is measured all the same, but its points are never
    // committed: no method fits them.
    void SetPointsUnusable(bool unusable = true) { pointsUnusable = unusable; }
    bool ArePointsUnusable() const { return pointsUnusable; }
    // A calibrator found turned round has the state of its other port put in place of this one's own; a check
    // measured again puts the own one back before it decides afresh.
    void TurnStandard(int handle)
    {
        if (!ownStandard)
            ownStandard = standard;
        SetStandard(handle);
    }
    void RestoreOwnStandard()
    {
        if (ownStandard)
            SetStandard(ownStandard);
        ownStandard = 0;
    }

private:
    CCustomCalibration* owner;
    int port;
    unsigned m_nAvrgCnt = 1;
    unsigned m_nCurrentAvrgCnt = 0;
    std::string name;
    std::vector<SCalibrationPoint> committed;
    std::vector<SCalibrationPoint> working;
    bool measured = false;
    bool pointsUnusable = false;
    bool reversed = false;
    bool flag10, flag20, flag40;
    int standard = 0;
    int ownStandard = 0;  // see TurnStandard
    StandardRecord standardParams{};
    int kitClass = 0;
    bool lnaOn = false;
};

// A check-box option of a calibration as the wizard shows it.
struct SOption {
    std::string name;
    std::string hint;
    bool visible = true;
    bool disabled = false;  // the box cannot be changed
    bool Value = false;     // checked
};

class CCalibrationOptionList {
public:
    SOption* Add(const char* name, const char* hint);
    SOption* GetItem(unsigned i) const { return i < m_vOptions.size() ? m_vOptions[i].get() : nullptr; }
    SOption* GetOption(const char* name) const;  // exact, case-sensitive
    SOption* GetOption(const std::string& name) const { return GetOption(name.c_str()); }
    unsigned Count() const { return unsigned(m_vOptions.size()); }

private:
    std::vector<std::unique_ptr<SOption>> m_vOptions;
};
