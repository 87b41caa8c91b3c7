/*
 * Implements two response calibrations. The reflection one, per port, derives tracking "er" and
 * directivity "ed". The transmission one, per direction, derives tracking "et" and isolation "ex".
 * For both, SetParams walks the kit's "Response" classes twice: first with checkOnly, to decide
 * which option ticks are visible and valid, then to create the kit and arbitrary measurements and
 * their steps. Apply stages one term set per point and commits through EndApply. ProcessData hands
 * the matching data column pair to CorrectResponse, which removes the offset and divides by the
 * tracking. The option ticks and measurement pointers are state shared by OptionChanged, SetParams
 * and Apply.
 */
#include "ResponseCalibration.h"

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"
#include "FormatArgs.h"

namespace {
const char* kSource = "ResponseCalibration";

// S11 of the standard connected for point i of a measurement, at that point's frequency.
cplx StandardReflection(const CCalibrationMeasurement* m, unsigned i)
{
    // The lookup receives the point's frequency multiplied by 1e6 and fills up to four values; the
    // standard's reflection is v[0].
    cplx v[4] = {};
    CheckKitResult(EbkGetInterpolatedDataValue(m->GetStandard(int(i)), m->GetFrequency(int(i)) * 1e6, v));
    return v[0];
}
}  // namespace

bool CorrectResponse(CCustomCalibration& cal, const SDataMatrixView* data, unsigned col, const CErrorFactor* tracking,
                     const CErrorFactor* offset, std::size_t* badPoints)
{
    std::size_t bad = 0;
    const std::vector<double>& grid = cal.GetFrequencies();
    double* fcol = data->Column(0);
    double* re = data->Column(col);
    double* im = data->Column(col + 1);
    for (std::size_t r = 0, k = 0; r < data->rows; ++r, k += data->stride) {
        // Each row's column-0 frequency selects a bracket on the calibration grid, and both terms
        // are read at that bracket.
        const auto& b = cal.FindBracket(grid, fcol[k]);
        const cplx t = CCustomCalibration::TermAt(tracking, b);
        const cplx o = CCustomCalibration::TermAt(offset, b);
        // For example, a reading of 0.5 with offset 0.1 and tracking 0.8 gives 0.5. A zero
        // tracking gives a non-finite value, which is written as 0 and counted.
        cplx v = (cplx(re[k], im[k]) - o) / t;
        if (!IsFinite(v)) {
            v = 0;
            ++bad;
        }
        re[k] = v.real();
        im[k] = v.imag();
    }
    if (badPoints) *badPoints = bad;
    return bad == 0;
}

// ------------------------------------------------------------------------------------------------------------
// Reflection

CResponseReflectionCalibration::CResponseReflectionCalibration(int port, const char* name) : CCustomCalibration(name)
{
    SetPortIdentity(port, "RR", "S%0%0\nЧН", "Калибровка частотной неравномерности по отражению, порт %0");
    m_pEr = AddErrorFactor("er", port, true);
    m_pEd = AddErrorFactor("ed", port, true);
    m_pOpenOption = AddOption("Нагрузка ХХ", "Измерение отражения от нагрузки ХХ");
    // Open and short are ticked here; the arbitrary-load and matched-load options keep whatever
    // AddOption gives them.
    m_pOpenOption->Value = true;
    m_pShortOption = AddOption("Нагрузка КЗ", "Измерение отражения от нагрузки КЗ");
    m_pShortOption->Value = true;
    m_pUnknOption = AddOption("Произвольная нагрузка", "Измерение отражения от произвольной нагрузки");
    m_pLoadOption = AddOption("Согласованная нагрузка",
                              "Измерение изоляции между опорным и измерительным каналами на согласованной нагрузке");
}

void CResponseReflectionCalibration::CompleteCalibration()
{
    m_nCorrectionMask = m_nPort == 0 ? CORR_S11 : CORR_S22;
    CCustomCalibration::CompleteCalibration();
}

void CResponseReflectionCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    m_pOpen = m_pShort = m_pLoad = m_pUnknown = nullptr;
}

bool CResponseReflectionCalibration::CanProcess(int kind)
{
    return CorrectsKind(kind, CORR_S11, CORR_S22);
}

bool CResponseReflectionCalibration::AllMeasured()
{
    // The calibration counts as measured once any one of open, short or arbitrary load is
    // complete. The matched load is optional and is not checked.
    for (CCalibrationMeasurement* m : {m_pOpen, m_pShort, m_pUnknown})
        if (m && m->IsComplete(true))
            return true;
    return false;
}

void CResponseReflectionCalibration::OptionChanged(SOption* option)
{
    // The kit sides and the arbitrary load exclude each other. Ticking the arbitrary load clears
    // open and short, and unticking it is undone.
    if (option == m_pUnknOption) {
        if (m_pUnknOption->Value) {
            m_pOpenOption->Value = false;
            m_pShortOption->Value = false;
        } else {
            m_pUnknOption->Value = true;  // one side is always chosen
        }
    } else if (option == m_pOpenOption || option == m_pShortOption) {
        // Only a side the kit shows counts: one it lacks keeps its tick hidden and is not measured.
        const auto ticked = [](const SOption* o) { return o->visible && o->Value; };
        // If no visible side stays ticked, the option just touched is ticked again, so open, short
        // or arbitrary always remains selected.
        if (ticked(m_pOpenOption) || ticked(m_pShortOption))
            m_pUnknOption->Value = false;
        else
            option->Value = true;
    }
}

int CResponseReflectionCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    // Only the port this object was built for is accepted. A kit with no "Response" class also
    // fails with -1.
    if (!params || GetPort() != params->Port)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "Response");
    if (classCount <= 0)
        return -1;
    const ECalMode mode = params->Mode;
    if (checkOnly) {
        // The check pass resets the measurements and hides the kit sides; the kit walk below shows
        // again those this kit holds.
        ClearMeasurements();
        m_pOpenOption->visible = m_pShortOption->visible = m_pLoadOption->visible = false;
        if (mode == CALMODE_ECAL) {
            m_pUnknOption->visible = false;
            // ECal has no arbitrary load, so a tick left on it moves to open and short.
            if (m_pUnknOption->Value) {
                m_pOpenOption->Value = m_pShortOption->Value = true;
                m_pUnknOption->Value = false;
            }
        } else {
            m_pUnknOption->visible = mode == CALMODE_GUIDED;
        }
    }
    int remembered = 0;
    // Returning true continues to the next class. Only reflection classes whose selection gives
    // exactly one standard take part, and standard types other than open, short and load are
    // skipped.
    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
        if (type != "reflection")
            return true;
        const std::vector<int> found = SelectStandards(cls, m_nPort, 0, params, remembered);
        if (found.size() != 1)
            return true;
        StandardRecord rec{};
        if (CheckKitResult(GetStandardRecord(found[0], rec)))
            return true;
        CCalibrationMeasurement** slot = nullptr;
        SOption* option = nullptr;
        bool needsNoArbitrary = true;
        if (rec.type == STANDARD_OPEN) {
            slot = &m_pOpen;
            option = m_pOpenOption;
        } else if (rec.type == STANDARD_SHORT) {
            slot = &m_pShort;
            option = m_pShortOption;
        } else if (rec.type == STANDARD_LOAD) {
            slot = &m_pLoad;
            option = m_pLoadOption;
            // The matched load supplies only directivity, so it can be measured alongside an
            // arbitrary load and is not blocked by that tick.
            needsNoArbitrary = false;
        } else {
            return true;
        }
        if (checkOnly) {
            if (mode != CALMODE_CUSTOM)
                option->visible = true;
            return true;
        }
        // Custom mode takes every standard found. Other modes take a visible, ticked side, with
        // open or short allowed only while the arbitrary load is unticked.
        const bool wanted = mode == CALMODE_CUSTOM ||
                            (option->visible && option->Value && (!needsNoArbitrary || !m_pUnknOption->Value));
        // The first class that yields a standard for a slot keeps it; later classes leave that
        // slot alone.
        if (!*slot && wanted)
            *slot = AddKitMeasurement(type.c_str(), m_nPort, found[0], cls);
        return true;
    });
    if (checkOnly) {
        // With no side to offer in a non-custom mode, the check fails with the remembered
        // selection code if there is one, else -1.
        if (!m_pUnknOption->visible && !m_pOpenOption->visible && !m_pShortOption->visible && mode != CALMODE_CUSTOM)
            return remembered ? remembered : -1;
        // One side is always chosen among those this kit shows: a side ticked with another kit that this one
        // lacks gives way to the first it holds.
        auto ticked = [](const SOption* o) { return o->visible && o->Value; };
        if (mode != CALMODE_CUSTOM && !ticked(m_pOpenOption) && !ticked(m_pShortOption) && !ticked(m_pUnknOption)) {
            SOption* side = m_pOpenOption->visible    ? m_pOpenOption
                            : m_pShortOption->visible ? m_pShortOption
                                                      : m_pUnknOption;
            side->Value = true;
            OptionChanged(side);
        }
        return 0;
    }
    CAL_ASSERT_TEXT(m_pOpen || m_pShort || m_pUnknOption->Value, "m_pOpen || m_pShort || m_pUnknOption->Value",
                    kSource, "CResponseReflectionCalibration", "SetParams");
    // Steps come in open, short, load order, followed by the arbitrary load. The arbitrary load
    // has no kit standard, so it is added with AddMeasurement.
    for (CCalibrationMeasurement* m : {m_pOpen, m_pShort, m_pLoad})
        if (m)
            AddStep(m, nullptr, nullptr, nullptr, 0, "", "");
    if (m_pUnknOption->Value || mode == CALMODE_CUSTOM) {
        m_pUnknown = AddMeasurement("reflection", m_nPort);
        AddStep(m_pUnknown, nullptr, nullptr, nullptr, 0, "", "");
    }
    return 0;
}

int CResponseReflectionCalibration::Apply(bool checkOnly)
{
    // The point count and frequencies come from the first present measurement among open, short
    // and arbitrary load.
    CCalibrationMeasurement* m = m_pOpen ? m_pOpen : m_pShort ? m_pShort : m_pUnknown;
    if (!CAL_ASSERT_TEXT(m, "false", kSource, "CResponseReflectionCalibration", "Apply"))
        return -1;
    if (ECalStatesReadAlike())
        return EndApply(APPLY_REFUSED, checkOnly);
    const unsigned n = m->Size();
    // Only complete measurements enter the terms; a present but incomplete open, short or load is
    // treated as absent.
    const bool open = m_pOpen && m_pOpen->IsComplete(false);
    const bool shrt = m_pShort && m_pShort->IsComplete(false);
    const bool load = m_pLoad && m_pLoad->IsComplete(false);
    if (!checkOnly)
        BeginPendingTerms(n);
    int result = 0;
    for (unsigned i = 0; i < n; ++i) {
        // Every measurement that enters the point must hold it.
        if (!m->IsMeasured(i) || (open && !m_pOpen->IsMeasured(i)) || (shrt && !m_pShort->IsMeasured(i)) ||
            (load && !m_pLoad->IsMeasured(i)))
            return EndApply(-2, checkOnly);
        // Without a matched load the directivity is 0.
        const cplx ed = load ? m_pLoad->Reflection(i) : cplx(0);
        cplx er;
        // With both sides, the two trackings are averaged. An open reading of 0.9 against a kit
        // open of 1 and a short reading of -0.85 against -1 give (0.9 + 0.85) / 2 = 0.875. An
        // arbitrary load's raw reading is used as the tracking itself.
        if (open && shrt)
            er = ((m_pOpen->Reflection(i) - ed) / StandardReflection(m_pOpen, i) +
                  (m_pShort->Reflection(i) - ed) / StandardReflection(m_pShort, i)) /
                 2.0;
        else if (open)
            er = (m_pOpen->Reflection(i) - ed) / StandardReflection(m_pOpen, i);
        else if (shrt)
            er = (m_pShort->Reflection(i) - ed) / StandardReflection(m_pShort, i);
        else if (m_pUnknown && m_pUnknown->IsMeasured(i))
            er = m_pUnknown->Reflection(i);
        else
            return EndApply(-2, checkOnly);
        // A tracking of zero or one that is not finite cannot correct anything: the calibration is completed
        // all the same, with what was computed there.
        if (er == cplx(0) || !IsFinite(er) || !IsFinite(ed))
            result = -1;
        // A check pass runs every test and computation but stages nothing.
        if (!checkOnly) {
            SetPendingFrequency(i, m->GetFrequency(int(i)));
            SetPendingTerm(m_pEr, i, er);
            SetPendingTerm(m_pEd, i, ed);
        }
    }
    return EndApply(result, checkOnly, true);
}

void CResponseReflectionCalibration::ProcessData(const SDataMatrixView* data, int)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix!=NULL", kSource, "CResponseReflectionCalibration", "ProcessData"))
        return;
    // Each port owns a block of DATA_PARAM_CNT columns after column 0. The reflection pair is at c
    // + 1 and c + 2, so c + 3 columns must exist.
    const unsigned c = DATA_PARAM_CNT * unsigned(m_nPort);
    if (data->cols < c + 3)
        return;
    std::size_t bad = 0;
    if (!CorrectResponse(*this, data, c + 1, m_pEr, m_pEd, &bad))
        LogBadData(bad);
}

// ------------------------------------------------------------------------------------------------------------
// Transmission

CResponseTransmissionCalibration::CResponseTransmissionCalibration(int port, const char* name)
    : CCustomCalibration(name)
{
    m_nPort = port;
    // Ids are one-based: port 0 gives "RT1", shown as S21, and port 1 gives "RT2", shown as S12.
    m_sId = "RT" + std::to_string(port + 1);
    m_sNotation = FormatArgs(CalText("S%0\nЧН"), port == 0 ? "21" : "12");
    m_sHint = FormatArgs(CalText("Калибровка частотной неравномерности на проход, порт %0"),
                         std::to_string(port + 1).c_str());
    m_pEt = AddErrorFactor("et", port, true);
    m_pEx = AddErrorFactor("ex", port, true);
    m_pIsolationOption = AddOption("Измерение на изоляцию", "Измерение изоляции между портами");
    m_pUnknOption = AddOption("Произвольное соединение", "Измерение коэффициента передачи на произвольном соединителе");
}

void CResponseTransmissionCalibration::CompleteCalibration()
{
    m_nCorrectionMask = m_nPort == 0 ? CORR_S21 : CORR_S12;
    CCustomCalibration::CompleteCalibration();
}

void CResponseTransmissionCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    m_pThru = m_pIsolation = m_pUnknown = nullptr;
}

bool CResponseTransmissionCalibration::CanProcess(int kind)
{
    return CorrectsKind(kind, CORR_S21, CORR_S12);
}

bool CResponseTransmissionCalibration::AllMeasured()
{
    return (m_pThru && m_pThru->IsComplete(true)) || (m_pUnknown && m_pUnknown->IsComplete(true));
}

int CResponseTransmissionCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    // Only params->Port 0 is accepted, whichever direction this object covers.
    if (!params || params->Port != 0)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "Response");
    if (classCount <= 0)
        return -1;
    const ECalMode mode = params->Mode;
    if (checkOnly) {
        ClearMeasurements();
        // Isolation is offered only in guided mode. ECal also clears and hides the arbitrary
        // connection.
        m_pIsolationOption->visible = mode == CALMODE_GUIDED;
        if (mode == CALMODE_ECAL) {
            m_pUnknOption->visible = false;
            m_pUnknOption->Value = false;
        } else {
            m_pUnknOption->visible = mode == CALMODE_GUIDED;
        }
        m_pUnknOption->disabled = false;
    }
    int remembered = 0;
    bool thruFound = false;
    // The first class with one thru serves.
    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
        if (type != "transmission")
            return true;
        int rev = 0;
        const std::vector<int> found = SelectStandards(cls, m_nPort, STANDARD_THRU, params, remembered, &rev);
        if (found.size() != 1)
            return true;
        thruFound = true;
        // The thru is measured in custom mode, or whenever the arbitrary connection is not ticked.
        if (!checkOnly && (!m_pUnknOption->Value || mode == CALMODE_CUSTOM)) {
            m_pThru = AddKitMeasurement(type.c_str(), m_nPort, found[0], cls);
            m_pThru->SetReversed(rev != 0);
        }
        return false;
    });
    if (checkOnly) {
        // Without a usable thru, the arbitrary connection is forced on and locked. Only ECal,
        // which hides that option, fails the check.
        if (!thruFound) {
            m_pUnknOption->Value = true;
            m_pUnknOption->disabled = true;
        } else {
            m_pUnknOption->disabled = false;
        }
        return (!thruFound && mode == CALMODE_ECAL) ? (remembered ? remembered : -1) : 0;
    }
    CAL_ASSERT_TEXT(m_pThru || m_pUnknOption->Value, "m_pThru || m_pUnknOption->Value", kSource,
                    "CResponseTransmissionCalibration", "SetParams");
    if (m_pThru)
        AddStep(m_pThru, nullptr, nullptr, nullptr, 0, "", "");
    if (m_pUnknOption->Value || mode == CALMODE_CUSTOM) {
        m_pUnknown = AddMeasurement("transmission_unknown", m_nPort);
        AddStep(m_pUnknown, nullptr, nullptr, nullptr, 0, "", "");
    }
    // Isolation is measured in custom mode, or when its option is visible and ticked.
    if ((m_pIsolationOption->visible && m_pIsolationOption->Value) || mode == CALMODE_CUSTOM) {
        m_pIsolation = AddMeasurement("isolation", m_nPort);
        AddStep(m_pIsolation, nullptr, nullptr, nullptr, 0, "", "");
    }
    return 0;
}

int CResponseTransmissionCalibration::Apply(bool checkOnly)
{
    if (checkOnly)
        return 0;
    // The thru takes precedence over the arbitrary connection, both for the point count and for
    // the tracking.
    CCalibrationMeasurement* m = m_pThru ? m_pThru : m_pUnknown;
    if (!CAL_ASSERT_TEXT(m, "false", kSource, "CResponseTransmissionCalibration", "Apply"))
        return -1;
    const unsigned n = m->Size();
    const bool isolation = m_pIsolation && m_pIsolation->IsComplete(false);
    BeginPendingTerms(n);
    CSParamMatrix S;
    int result = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (!m->IsMeasured(i))
            return EndApply(-2, false);
        const double f = m->GetFrequency(int(i));
        // A point that the isolation step did not measure has no leakage term.
        const cplx ex = isolation && m_pIsolation->IsMeasured(i) ? m_pIsolation->Transmission(i) : cplx(0);
        cplx et;
        // The isolation leak is part of the thru's reading as well: it comes off before the tracking is
        // taken, as the correction takes it off the data.
        if (!m_pThru) {
            et = m_pUnknown->Transmission(i) - ex;
        } else {
            GetStandardSMatrix(m_pThru->GetStandard(int(i)), &S, f, m_pThru->IsReversed());
            // The leak-free reading is divided by the thru standard's transmission in this
            // direction: S[1][0] for port 0, S[0][1] for port 1. For example, a reading of 0.95, a
            // leak of 0.01 and a standard S21 of 0.98 give about 0.959.
            et = (m_pThru->Transmission(i) - ex) / S[1 - m_nPort][m_nPort];
        }
        if (et == cplx(0) || !IsFinite(et) || !IsFinite(ex))
            result = -1;  // completed all the same, with what was computed there
        SetPendingFrequency(i, f);
        SetPendingTerm(m_pEt, i, et);
        SetPendingTerm(m_pEx, i, ex);
    }
    return EndApply(result, false, true);
}

void CResponseTransmissionCalibration::ProcessData(const SDataMatrixView* data, int)
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix!=NULL", kSource, "CResponseTransmissionCalibration",
                         "ProcessData"))
        return;
    const unsigned c = DATA_PARAM_CNT * unsigned(m_nPort);
    // The transmission pair sits at c + 3 and c + 4 of this port's block, so c + 5 columns must
    // exist.
    if (data->cols < c + 5)
        return;
    std::size_t bad = 0;
    if (!CorrectResponse(*this, data, c + 3, m_pEt, m_pEx, &bad))
        LogBadData(bad);
}
