/*
 * Keeps the averaged points of one measured standard in two copies: SetData folds each averaging
 * pass into the working copy as a running mean, Commit copies it to the committed copy that the
 * accessors read and tells the owner, and Revert drops the working pass. SetPointCount must size
 * both copies before SetData, because points past the sized sweep are ignored. SetStandard resets
 * the kit record and, except for an open or short, the averaging count. The option list holds
 * check-box options and finds them by name.
 */
#include "CalibrationMeasurement.h"

#include "CalAssert.h"
#include "CalLibrary.h"
#include "Calibration.h"

namespace {
const char* kSource = "Calibration";
}

CCalibrationMeasurement::CCalibrationMeasurement(const char* name_, int port_, CCustomCalibration* owner_,
                                                 bool flag40_, bool flag10_, bool flag20_)
    : owner(owner_), port(port_), name(name_ ? name_ : ""), flag10(flag10_), flag20(flag20_), flag40(flag40_)
{
}

void CCalibrationMeasurement::SetCurrentAveragingPassCount(unsigned pass)
{
    // The pass is stored before the check, so an out-of-range pass is asserted but still kept.
    m_nCurrentAvrgCnt = pass;
    CAL_ASSERT(m_nCurrentAvrgCnt < m_nAvrgCnt, kSource, "CCalibrationMeasurement", "SetCurrentAveragingPassCount");
}

void CCalibrationMeasurement::SetStandard(int handle)
{
    standard = handle;
    standardParams = StandardRecord{};
    bool keepAveraging = false;
    if (handle) {
        // A failed read clears the record again, so no partly filled record stays; handle 0 also
        // ends with an averaging count of 1.
        if (GetStandardRecord(handle, standardParams) == EBK_OK)
            keepAveraging = standardParams.type == STANDARD_OPEN || standardParams.type == STANDARD_SHORT;
        else
            standardParams = StandardRecord{};
    }
    if (!keepAveraging)
        m_nAvrgCnt = 1;
}

int CCalibrationMeasurement::GetStandard(int index) const
{
    if (index == -1)
        return standard;
    // Index -1 returns the measurement's own standard; any other out-of-range index asserts and
    // returns 0.
    if (!CAL_ASSERT_TEXT(index >= 0 && index < (int)Size(), "index < (int)Size()", kSource,
                         "CCalibrationMeasurement", "GetStandard"))
        return 0;
    return committed[unsigned(index)].standard;
}

double CCalibrationMeasurement::GetFrequency(int i) const
{
    // Returns the same -1 that marks an unmeasured point.
    if (i < 0 || unsigned(i) >= committed.size())
        return -1;
    return committed[unsigned(i)].freq;
}

std::complex<double> CCalibrationMeasurement::Reflection(unsigned i) const
{
    if (!CAL_ASSERT_TEXT(i < Size(), "index < Size()", kSource, "CCalibrationMeasurement", "Reflection"))
        return {};
    return committed[i].reflection;
}

std::complex<double> CCalibrationMeasurement::Transmission(unsigned i) const
{
    if (!CAL_ASSERT_TEXT(i < Size(), "index < Size()", kSource, "CCalibrationMeasurement", "Transmission"))
        return {};
    return committed[i].transmission;
}

std::complex<double> CCalibrationMeasurement::Ref_ratio(unsigned i) const
{
    if (!CAL_ASSERT_TEXT(i < Size(), "index < Size()", kSource, "CCalibrationMeasurement", "Ref_ratio"))
        return {};
    return committed[i].ref_ratio;
}

void CCalibrationMeasurement::SetPointCount(unsigned n)
{
    // The same size keeps the data; a new size empties both copies and clears the measured flag.
    if (n == Size())
        return;
    measured = false;
    committed.assign(n, SCalibrationPoint{});
    working.assign(n, SCalibrationPoint{});
}

void CCalibrationMeasurement::SetData(unsigned index, double frequency, const std::complex<double>& refl,
                                      const std::complex<double>& trans, const std::complex<double>& refRatio)
{
    if (index >= working.size())
        return;  // a point beyond the sized sweep: nothing to write into
    if (standard) {
        // The record's limits are scaled by 1e-6 to compare with the MHz frequency; points outside
        // the standard's range are skipped and stay at -1.
        const double lo = standardParams.fmin * 1e-6, hi = standardParams.fmax * 1e-6;
        if (frequency < lo || frequency > hi)
            return;
    }
    CAL_ASSERT_TEXT(refl.real() != 0 || refl.imag() != 0, "refl.real()!=0 || refl.imag()!=0", kSource,
                    "CCalibrationMeasurement", "SetData");
    SCalibrationPoint& p = working[index];
    p.freq = frequency;
    // Running mean over the passes made so far: after the planned passes it is their mean, and a pass
    // beyond the plan (or a measurement committed early) still gives a mean, never an inflated sum.
    const unsigned k = m_nCurrentAvrgCnt;
    if (k == 0) {
        p.reflection = refl;
        p.transmission = trans;
        p.ref_ratio = refRatio;
    } else {
        // Example: on the third pass k = 2, so a = 2/3 and b = 1/3, and the mean of two passes
        // becomes the mean of three.
        const double a = double(k) / double(k + 1), b = 1.0 / double(k + 1);
        p.reflection = p.reflection * a + refl * b;
        p.transmission = p.transmission * a + trans * b;
        p.ref_ratio = p.ref_ratio * a + refRatio * b;
    }
    p.standard = standard;
}

void CCalibrationMeasurement::Commit()
{
    measured = true;
    committed = working;
    // Unusable points are replaced by unmeasured ones while measured stays true, so
    // IsComplete(false) passes and IsComplete(true) fails.
    if (pointsUnusable)
        committed.assign(committed.size(), SCalibrationPoint{});
    if (owner)
        owner->OnMeasurementCommitted(this);
}

void CCalibrationMeasurement::Revert()
{
    working = committed;
}

bool CCalibrationMeasurement::IsComplete(bool testPoints) const
{
    // With no points, only the measured flag decides.
    if (testPoints) {
        for (const SCalibrationPoint& p : committed)
            if (p.freq == -1)
                return false;
    }
    return measured;
}

SOption* CCalibrationOptionList::Add(const char* name, const char* hint)
{
    auto o = std::make_unique<SOption>();
    o->name = name ? name : "";
    o->hint = hint ? hint : "";
    // Each option sits in its own allocation, so the returned pointer stays valid as the list
    // grows.
    m_vOptions.push_back(std::move(o));
    return m_vOptions.back().get();
}

SOption* CCalibrationOptionList::GetOption(const char* name) const
{
    if (!name)
        return nullptr;
    // With duplicate names, the first option added is returned.
    for (const auto& o : m_vOptions)
        if (o->name == name)
            return o.get();
    return nullptr;
}
