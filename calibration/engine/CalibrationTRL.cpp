#include "CalibrationTRL.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "CalAssert.h"
#include "FormatArgs.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"

namespace {
const char* kSource = "CalibrationTRL";
const char* kClass = "CTRLCalibration";
const char* const kRefused = "TRL-калибровка невозможна: ";

bool Covers(const StandardRecord& r, double f) { return r.fmin <= f && f <= r.fmax; }

}  // namespace

CTRLCalibration::CTRLCalibration(const char* name) : CTwelveTermCalibration(name)
{
    m_sId = "TRL";
    m_sNotation = CalText("TRL");
    m_sHint = CalText("Двухпортовая TRL-калибровка");
    m_pIsolationOption = AddOption("Измерение на изоляцию", "Измерение изоляции между портами");
    m_pSimultaneousOption = AddOption("Одновременное измерение на портах 1-2",
                                      "Одновременнное измерение нагрузок на обоих портах (влияет на очередность "
                                      "измерения нагрузок при калибровке)");
    m_pSimultaneousOption->Value = true;
}

const char* CTRLCalibration::MethodName(std::uint8_t code)
{
    static const char* const names[8] = {"", "TRL", "TRL2", "TRM", "LRL", "LRM", "LRL", "LRM"};
    return code < 8 ? names[code] : "";
}

std::string CTRLCalibration::GetParameter(const char* key) const
{
    if (m_pTRLmap.empty() || !EqualNoCase(key, "name"))
        return CCustomCalibration::GetParameter(key);
    std::string methods, previous;
    for (std::uint8_t code : m_pTRLmap) {
        const std::string name = MethodName(code);
        if (name == previous)
            continue;
        if (!methods.empty())
            methods += "/";
        methods += name;
        previous = name;
    }
    return CalText("Двухпортовая ") + methods + CalText(" (порт 1-2)");
}

bool CTRLCalibration::AllMeasured()
{
    for (int k = 0; k < 2; ++k) {
        if (!m_pReflect[k] || !m_pReflect[k]->IsComplete(true))
            return false;
        if (m_pThru[k]) {
            // A thru whose range ends inside the sweep is measured only where it serves (the map's thru
            // points); the points beyond its range can never be measured.
            if (m_pTRLmap.empty()) {
                if (!m_pThru[k]->IsComplete(true))
                    return false;
            } else {
                if (!m_pThru[k]->IsComplete(false))
                    return false;
                for (unsigned i = 0; i < m_pTRLmap.size(); ++i)
                    if (m_pTRLmap[i] <= TRL_THRU_MATCH && !m_pThru[k]->IsMeasured(i))
                        return false;
            }
        }
        for (CCalibrationMeasurement* m : {m_pMatch[k], m_pLine1[k], m_pLine2[k]})
            if (m && !m->IsComplete(false))
                return false;
    }
    return true;
}

void CTRLCalibration::ClearMeasurements()
{
    CCustomCalibration::ClearMeasurements();
    for (int k = 0; k < 2; ++k)
        m_pThru[k] = m_pReflect[k] = m_pMatch[k] = m_pLine1[k] = m_pLine2[k] = m_pIsolation[k] = nullptr;
    m_pTRLmap.clear();
}

void CTRLCalibration::ProcessData(const SDataMatrixView* data, int)
{
    CorrectData(data, false, kSource, kClass, "CTRLCalibration::ProcessData");
}

// ------------------------------------------------------------------------------------------------------------
// Preparation from a kit calibration

int CTRLCalibration::SetParams(SCalParams* params, int kitCalibration, bool checkOnly)
{
    if (!params || params->Port != 0 || params->Mode == CALMODE_ECAL)
        return -1;
    const int classCount = GetFamilyClassCount(kitCalibration, "TRL");
    if (classCount < 1)
        return -1;
    bool isolationAllowed;
    if (checkOnly) {
        ClearMeasurements();
        isolationAllowed = params->Mode == CALMODE_GUIDED;
        m_pIsolationOption->visible = false;
        m_pSimultaneousOption->disabled = false;
        if (!EqualNoCase(params->Connectors[0].media.c_str(), "wafer") &&
            !EqualNoCase(params->Connectors[1].media.c_str(), "wafer") &&
            IsSameConnector(params->Connectors[0], params->Connectors[1])) {
            // Two equal coaxial ports cannot hold the two reflects at once.
            m_pSimultaneousOption->Value = false;
            m_pSimultaneousOption->disabled = true;
        }
    } else {
        isolationAllowed = m_pIsolationOption->visible && m_pIsolationOption->Value;
    }

    bool reflectFound = false, matchFound = false, thruFound = false, line1Found = false, line2Found = false;
    StandardRecord reflectRec[2] = {}, matchRec[2] = {}, thruRec{}, line1Rec{}, line2Rec{};
    auto create = [&](const char* name, std::vector<int>* found, int cls, CCalibrationMeasurement** field,
                      int reversed) {
        if (checkOnly)
            return;
        for (int k = 0; k < 2; ++k)
            for (int s : found[k]) {
                field[k] = AddKitMeasurement(name, k, s, cls);
                field[k]->SetReversed(reversed != 0);
            }
    };

    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
        if (type == "reflection") {
            if (!reflectFound) {
                std::vector<int> found[2];
                SelectClassStandards(cls, 0, STANDARD_SHORT, params, found[0], nullptr, 0);
                SelectClassStandards(cls, 1, STANDARD_SHORT, params, found[1], nullptr, 0);
                if (!found[0].empty() && !found[1].empty()) {
                    reflectFound = true;
                    // The reflect measured is the one the field keeps: its range is where the reflect serves.
                    CheckKitResult(GetStandardRecord(found[0].back(), reflectRec[0]));
                    CheckKitResult(GetStandardRecord(found[1].back(), reflectRec[1]));
                    create(type.c_str(), found, cls, m_pReflect, 0);
                }
            }
            if (!matchFound) {
                SCalParams custom = *params;
                custom.Mode = CALMODE_CUSTOM;
                std::vector<int> found[2];
                SelectClassStandards(cls, 0, STANDARD_LOAD, &custom, found[0], nullptr, 0);
                SelectClassStandards(cls, 1, STANDARD_LOAD, &custom, found[1], nullptr, 0);
                if (!found[0].empty() && !found[1].empty()) {
                    matchFound = true;
                    CheckKitResult(GetStandardRecord(found[0][0], matchRec[0]));
                    CheckKitResult(GetStandardRecord(found[1][0], matchRec[1]));
                    create(type.c_str(), found, cls, m_pMatch, 0);
                }
            }
        } else if (type == "transmission") {
            SCalParams copy = *params;
            int matchIndex = 0;
            // Every answer either moves the match index on, ends the walk (-1), or, once, lets the ranges go
            // (-2 in a mode that checks them); an answer that repeats itself for the same question ends the
            // walk, so that it ends for every kit.
            int lastIndex = -1, lastMode = -1;
            const int limit = 2 * (EbkGetClassStandardCount(cls) + 2);
            SClassWalk walk;  // each turn goes on from the last match: the class is walked once per mode
            std::unordered_set<int> taken;  // thrus of this class already given a role (or passed over)
            for (int turn = 0; turn < limit; ++turn) {
                std::vector<int> found;
                int reversed = 0;
                // a thru is matched on both port connectors; the port index plays no part
                const int r = SelectClassStandards(cls, 0, STANDARD_THRU, &copy, found, &reversed, matchIndex, &walk);
                if (r == -1)
                    break;
                if (found.size() == 1) {
                    ++matchIndex;
                    // With the ranges let go the walk starts over from the class's first thru: one already
                    // taken in its range is passed over, never taken twice (a line as its own line 2 while
                    // the thru outside the band is never reached).
                    if (!taken.insert(found[0]).second)
                        continue;
                    StandardRecord rec{};
                    CheckKitResult(GetStandardRecord(found[0], rec));
                    std::vector<int> pair[2] = {found, found};
                    if (rec.delay == 0) {
                        if (!thruFound) {
                            thruFound = true;
                            thruRec = rec;
                            create(type.c_str(), pair, cls, m_pThru, reversed);
                        }
                    } else if (!line1Found) {
                        line1Found = true;
                        line1Rec = rec;
                        create("line", pair, cls, m_pLine1, reversed);
                    } else if (!line2Found) {
                        line2Found = true;
                        line2Rec = rec;
                        create("line", pair, cls, m_pLine2, reversed);
                    }
                    lastIndex = -1;
                    continue;
                }
                if (r == -2 && copy.Mode != CALMODE_CUSTOM) {
                    copy.Mode = CALMODE_CUSTOM;
                    matchIndex = 0;
                }
                if (lastIndex == matchIndex && lastMode == int(copy.Mode))
                    break;
                lastIndex = matchIndex;
                lastMode = int(copy.Mode);
            }
        } else if (type == "isolation" && isolationAllowed) {
            std::vector<int> found[2];
            SelectClassStandards(cls, 0, 0, params, found[0], nullptr, 0);
            if (found[0].size() == 1) {
                // One load cannot end both ports at once: when port 2's first is port 1's load (the same
                // connector on both), port 2 takes the next.
                SelectClassStandards(cls, 1, 0, params, found[1], nullptr, 0);
                if (found[1].size() == 1 && found[1][0] == found[0][0])
                    SelectClassStandards(cls, 1, 0, params, found[1], nullptr, 1);
            }
            if (found[0].size() == 1 && found[1].size() == 1) {
                if (checkOnly)
                    m_pIsolationOption->visible = true;
                else if (!m_pIsolation[0])
                    create(type.c_str(), found, cls, m_pIsolation, 0);
            }
        }
        return true;
    });

    if (!reflectFound || !(thruFound || line1Found) || !(matchFound || line1Found))
        return -1;
    const CSweepParameters* sweep = params->Sweep;
    if (!sweep || sweep->nFreqPoints == 0)
        return -1;

    // The configuration of every point. A line is preferred to the match, line 1 to line 2; where the thru
    // does not reach, a line takes its role (line 2 with line 1, line 1 or line 2 with the match).
    bool line1Used = false, line2Used = false, matchUsed = false;
    std::vector<std::uint8_t> map;
    map.reserve(sweep->nFreqPoints);
    for (unsigned k = 0; k < sweep->nFreqPoints; ++k) {
        const double f = double(sweep->GetFreq(k));
        const bool l1 = line1Found && Covers(line1Rec, f);
        const bool l2 = line2Found && Covers(line2Rec, f);
        const bool m = matchFound && Covers(matchRec[0], f) && Covers(matchRec[1], f);
        std::uint8_t code = 0;
        // Every configuration needs the reflect: a point beyond its range could never be measured, and the
        // calibration never completed.
        if (!Covers(reflectRec[0], f) || !Covers(reflectRec[1], f))
            code = 0;
        else if (thruFound && Covers(thruRec, f))
            code = l1 ? TRL_THRU_LINE1 : l2 ? TRL_THRU_LINE2 : m ? TRL_THRU_MATCH : 0;
        else if (l1)
            code = l2 ? TRL_LINE2_LINE1 : m ? TRL_LINE1_MATCH : 0;
        else if (l2)
            code = m ? TRL_LINE2_MATCH : 0;
        if (code == 0) {
            m_pTRLmap.clear();
            return -2;
        }
        line1Used = line1Used || code == 1 || code == 4 || code == 5 || code == 6;
        line2Used = line2Used || code == 2 || code == 4 || code == 6 || code == 7;
        matchUsed = matchUsed || code == 3 || code == 5 || code == 7;
        map.push_back(code);
    }
    if (checkOnly) {
        m_pTRLmap = std::move(map);
        // Where the match serves, the steps leave the isolation out: it is not offered then.
        if (matchUsed)
            m_pIsolationOption->visible = false;
        return 0;
    }

    const bool simultaneous = m_pSimultaneousOption->Value;
    if (simultaneous)
        AddStep(m_pReflect[0], m_pReflect[1], nullptr, nullptr, 0, "", "");
    else
        AddStep(m_pReflect[0], nullptr, nullptr, nullptr, 0, "", "");
    if (matchUsed) {
        if (simultaneous)
            AddStep(m_pMatch[0], m_pMatch[1], nullptr, nullptr, 0, "", "");
        else
            AddStep(m_pMatch[0], nullptr, nullptr, nullptr, 0, "", "");
        for (int k = 0; k < 2; ++k)
            if (m_pIsolation[k]) {
                RemoveMeasurement(m_pIsolation[k]);
                m_pIsolation[k] = nullptr;
            }
    } else if (matchFound) {
        for (int k = 0; k < 2; ++k)
            if (m_pMatch[k]) {
                RemoveMeasurement(m_pMatch[k]);
                m_pMatch[k] = nullptr;
            }
    }
    if (!simultaneous) {
        AddStep(m_pReflect[1], nullptr, nullptr, nullptr, 0, "", "");
        if (matchUsed)
            AddStep(m_pMatch[1], nullptr, nullptr, nullptr, 0, "", "");
    }
    if (!matchUsed && (isolationAllowed || params->Mode == CALMODE_CUSTOM)) {
        if (params->Mode == CALMODE_CUSTOM)
            for (int k = 0; k < 2; ++k) {
                if (m_pIsolation[k])
                    RemoveMeasurement(m_pIsolation[k]);
                m_pIsolation[k] = AddMeasurement("isolation", k);
            }
        if (m_pIsolation[0] && m_pIsolation[1])
            AddStep(m_pIsolation[0], m_pIsolation[1], nullptr, nullptr, 0, "", "");
    }
    if (thruFound)
        AddStep(m_pThru[0], m_pThru[1], nullptr, nullptr, 0, "", "");
    if (line1Used)
        AddStep(m_pLine1[0], m_pLine1[1], nullptr, nullptr, 0, "", "");
    if (line2Used)
        AddStep(m_pLine2[0], m_pLine2[1], nullptr, nullptr, 0, "", "");
    return 0;
}

// ------------------------------------------------------------------------------------------------------------
// Solution

void CTRLCalibration::SolveQuadratic(const cplx& a, const cplx& b, const cplx& c, cplx& first, cplx& second)
{
    const cplx s = std::sqrt(b * b - 4.0 * a * c);
    // The sum that does not cancel gives its root directly; the other root follows from the product c/a.
    if ((std::conj(b) * s).real() >= 0) {
        const cplx q = -b - s;
        first = q / (2.0 * a);
        second = 2.0 * c / q;
    } else {
        const cplx q = -b + s;
        second = q / (2.0 * a);
        first = 2.0 * c / q;
    }
}

CSParamMatrix CTRLCalibration::CorrectSwitchTerms(const CComplexMatrix& M, const cplx& x, const cplx& y)
{
    const cplx d = 1.0 - x * y;
    const cplx m11 = M[0][0], m12 = M[0][1], m21 = M[1][0], m22 = M[1][1];
    return CSParamMatrix((m11 - m12 * x) / d, (m21 - m22 * x) / d, (m12 - m11 * y) / d, (m22 - m21 * y) / d);
}

bool CTRLCalibration::SolveTRLPoint(const SPointInput& in, STwelveTerms& out, ETRLPointFault* fault)
{
    ETRLPointFault dummy;
    ETRLPointFault& why = fault ? *fault : dummy;
    why = TRL_POINT_SINGULAR;
    const bool match = in.code == TRL_THRU_MATCH || in.code == TRL_LINE1_MATCH || in.code == TRL_LINE2_MATCH;
    CSParamMatrix A = CorrectSwitchTerms(in.MA, in.xA, in.yA);
    const cplx A11 = A[0][0];
    if (!IsFinite(A11))
        return false;
    CSParamMatrix TA = A;
    ConvertSToT(TA);
    CSParamMatrix TB;
    if (match) {
        const cplx m1 = in.MB[0][0], m2 = in.MB[1][1];
        TB = CSParamMatrix(-m1 * m2, -m2, m1, 1.0);
    } else {
        TB = CorrectSwitchTerms(in.MB, in.xB, in.yB);
        ConvertSToT(TB);
    }
    CSParamMatrix TAi = TA;
    InvertMatrix2x2(TAi);
    CSParamMatrix P = TB;
    MultiplyMatrix2x2(P, TAi);
    CSParamMatrix Q = TAi;
    MultiplyMatrix2x2(Q, TB);

    // Equal eigenvalues (the second standard no different from the first, as a line at a multiple of 180
    // degrees is) leave the eigenvectors, and with them the error boxes, undetermined.
    const cplx sep = std::sqrt((P[0][0] - P[1][1]) * (P[0][0] - P[1][1]) + 4.0 * P[0][1] * P[1][0]);
    const cplx tr = P[0][0] + P[1][1];
    if (!(std::abs(sep) > 1e-6 * (std::abs(0.5 * (tr + sep)) + std::abs(0.5 * (tr - sep)))))
        return false;

    cplx r1, r2, a1, b1, a2, b2;
    SolveQuadratic(P[1][0], P[1][1] - P[0][0], -P[0][1], r1, r2);
    // Which root is the directivity (b1) is read from the data, never from the roots' moduli: a lossy, badly
    // matched fixture has a directivity larger than the other root. With matched loads the directivity is the
    // load's raw reflection itself. With a line, each root has its eigenvalue P21*x + P22: the directivity's
    // is the line's transmission against the thru role inverted, e^(+gamma*l), the other root's e^(-gamma*l);
    // the kit's delay tells the two apart unless the line sits near 0 or 180 degrees from the thru role.
    if (match) {
        const bool firstIsDirectivity = std::abs(r1 - in.MB[0][0]) <= std::abs(r2 - in.MB[0][0]);
        b1 = firstIsDirectivity ? r1 : r2;
        a1 = firstIsDirectivity ? r2 : r1;
    } else {
        const cplx expected = std::exp(in.WB - in.W);  // e^(+gamma*l) of the line against the thru role
        const double off1 = std::abs(std::arg((P[1][0] * r1 + P[1][1]) / expected));
        const double off2 = std::abs(std::arg((P[1][0] * r2 + P[1][1]) / expected));
        if (!IsFinite(expected) || !std::isfinite(off1) || !std::isfinite(off2))
            return false;  // a point without numbers: no solution, not a doubt about one
        if (!(std::abs(off1 - off2) >= kLineMarginDeg * M_PI / 180)) {
            why = TRL_POINT_LINE_PHASE;
            return false;
        }
        b1 = off1 < off2 ? r1 : r2;
        a1 = off1 < off2 ? r2 : r1;
    }
    // Port 2 from the same eigenvalue: Q's row eigenvector (y, 1) has the eigenvalue Q12*y + Q22, and the
    // port-2 directivity root shares the eigenvalue of the port-1 one (with loads: it is minus the load's raw
    // reflection).
    SolveQuadratic(Q[0][1], Q[1][1] - Q[0][0], -Q[1][0], r1, r2);
    if (match) {
        const bool firstIsDirectivity = std::abs(r1 + in.MB[1][1]) <= std::abs(r2 + in.MB[1][1]);
        b2 = firstIsDirectivity ? r1 : r2;
        a2 = firstIsDirectivity ? r2 : r1;
    } else {
        const cplx lambda = P[1][0] * b1 + P[1][1];
        const bool firstIsDirectivity =
            std::abs(Q[0][1] * r1 + Q[1][1] - lambda) <= std::abs(Q[0][1] * r2 + Q[1][1] - lambda);
        b2 = firstIsDirectivity ? r1 : r2;
        a2 = firstIsDirectivity ? r2 : r1;
    }

    cplx* e1 = out.t[0];
    cplx* e2 = out.t[1];
    e1[TERM_ED] = b1;
    e2[TERM_ED] = -b2;
    const cplx w1 = in.w1, w2 = in.w2;
    const cplx e = (1.0 / in.G) * (b1 - w1) / (a1 - w1);
    const cplx k = (b1 - w1) * (a2 + w2) * (b1 - A11) / ((a1 - w1) * (b2 + w2) * (a1 - A11));
    const cplx s = std::sqrt(k);
    const cplx eW = std::exp(in.W), e2W = std::exp(2.0 * in.W), em2W = std::exp(-2.0 * in.W);
    const cplx sp = eW * s, sm = -eW * s;
    e1[TERM_ES] = std::abs(sp - e) < std::abs(sm - e) ? sp : sm;
    // The reflect's estimate with the sign chosen, G * e / es1, must lie near the kit's value: near 90 degrees
    // off, both signs are as likely and the choice would be a guess.
    const double reflectOff = std::abs(std::arg(e / e1[TERM_ES]));
    if (!std::isfinite(reflectOff))
        return false;
    if (!(reflectOff <= kReflectLimitDeg * M_PI / 180)) {
        why = TRL_POINT_REFLECT;
        return false;
    }
    e2[TERM_ES] = (e2W / e1[TERM_ES]) * (b1 - A11) / (a1 - A11);
    e1[TERM_ER] = (b1 - a1) * e1[TERM_ES];
    e2[TERM_ER] = (a2 - b2) * e2[TERM_ES];
    const cplx MA11 = in.MA[0][0], MA22 = in.MA[1][1], MA21 = in.MA[1][0], MA12 = in.MA[0][1];
    e1[TERM_EL] = (e2W / e1[TERM_ES]) * (b1 - MA11) / (a1 - MA11);
    e1[TERM_ET] = MA21 * (1.0 - e1[TERM_ES] * e1[TERM_EL] * em2W) * eW;
    e2[TERM_EL] = (e2W / e2[TERM_ES]) * (-b2 - MA22) / (-a2 - MA22);
    e2[TERM_ET] = MA12 * (1.0 - e2[TERM_ES] * e2[TERM_EL] * em2W) * eW;
    e1[TERM_EX] = e2[TERM_EX] = 0;
    if (!out.Usable())
        return false;
    why = TRL_POINT_OK;
    return true;
}

bool CTRLCalibration::PairsOf(std::uint8_t code, CCalibrationMeasurement* const*& first,
                              CCalibrationMeasurement* const*& second, bool& match) const
{
    match = false;
    switch (code) {
    case TRL_THRU_LINE1:
        first = m_pThru, second = m_pLine1;
        break;
    case TRL_THRU_LINE2:
        first = m_pThru, second = m_pLine2;
        break;
    case TRL_THRU_MATCH:
        first = m_pThru, second = m_pMatch, match = true;
        break;
    case TRL_LINE1_LINE2:
        first = m_pLine1, second = m_pLine2;
        break;
    case TRL_LINE1_MATCH:
        first = m_pLine1, second = m_pMatch, match = true;
        break;
    case TRL_LINE2_LINE1:
        first = m_pLine2, second = m_pLine1;
        break;
    case TRL_LINE2_MATCH:
        first = m_pLine2, second = m_pMatch, match = true;
        break;
    default:
        return false;
    }
    return true;
}

int CTRLCalibration::Apply(bool checkOnly)
{
    m_sApplyNote.clear();
    if (!m_pReflect[0] || !m_pReflect[1])
        return -2;
    const unsigned n = m_pReflect[0]->Size();
    if (n == 0)
        return -2;
    // A map that does not describe every point (the sweep changed since the preparation) gives no solution.
    if (!CAL_ASSERT_TEXT(n <= m_pTRLmap.size(), "i < m_pTRLmap.size()", kSource, kClass, "CTRLCalibration::Apply"))
        return -1;
    const bool isolation = m_pIsolation[0] && m_pIsolation[1] && m_pIsolation[0]->IsComplete(false) &&
                           m_pIsolation[1]->IsComplete(false);
    CTwelveTermTable table = BeginSolution(n);
    int result = 0;
    int kitError = 0;  // the kit library's first error, shown once per Apply
    for (unsigned i = 0; i < n; ++i) {
        if (!m_pReflect[0]->IsMeasured(i) || !m_pReflect[1]->IsMeasured(i))
            return -2;
        const double F = m_pReflect[0]->GetFrequency(int(i));
        table.SetFrequency(i, F);
        SPointInput in;
        in.code = m_pTRLmap[i];
        CCalibrationMeasurement* const* first = nullptr;
        CCalibrationMeasurement* const* second = nullptr;
        bool match = false;
        if (!PairsOf(in.code, first, second, match))
            return -1;
        for (int k = 0; k < 2; ++k)
            if (!first[k] || !second[k] || !first[k]->IsMeasured(i) || !second[k]->IsMeasured(i))
                return -2;
        in.w1 = m_pReflect[0]->Reflection(i);
        in.w2 = m_pReflect[1]->Reflection(i);
        cplx v[4] = {};  // room for everything the kit gives; only S11 is the reflect's value
        const int rc = EbkGetInterpolatedDataValue(m_pReflect[0]->GetStandard(int(i)), F * 1e6, v);
        if (rc < 0 && !kitError)
            kitError = rc;
        // Without the reflect's value the root cannot be chosen: the point fails, as a SOLT point without
        // its standard's value does (a guessed root would store terms wrong by the sign).
        const bool reflectKnown = rc >= 0 && std::isfinite(v[0].real()) && std::isfinite(v[0].imag());
        in.G = v[0];
        cplx ex[2] = {0, 0};
        if (isolation) {
            if (!m_pIsolation[0]->IsMeasured(i) || !m_pIsolation[1]->IsMeasured(i))
                return -2;
            ex[0] = m_pIsolation[0]->Transmission(i);
            ex[1] = m_pIsolation[1]->Transmission(i);
        }
        // the leakage taken out of every transmission before the solution
        in.MA = CSParamMatrix(first[0]->Reflection(i), first[0]->Transmission(i) - ex[0],
                              first[1]->Transmission(i) - ex[1], first[1]->Reflection(i));
        in.xA = first[0]->Ref_ratio(i);
        in.yA = first[1]->Ref_ratio(i);
        if (match) {
            in.MB = CSParamMatrix(second[0]->Reflection(i), 0.0, 0.0, second[1]->Reflection(i));
        } else {
            in.MB = CSParamMatrix(second[0]->Reflection(i), second[0]->Transmission(i) - ex[0],
                                  second[1]->Transmission(i) - ex[1], second[1]->Reflection(i));
            in.xB = second[0]->Ref_ratio(i);
            in.yB = second[1]->Ref_ratio(i);
        }
        // A line the kit cannot model leaves the point without its phase: it fails, and the kit's error is
        // shown once.
        if (in.code >= TRL_LINE1_LINE2) {
            const int lineError = GetOffsetPropagation(first[0]->GetStandard(int(i)), F * 1e6, in.W);
            if (lineError < 0 && !kitError)
                kitError = lineError;
        }
        if (!match) {
            const int lineError = GetOffsetPropagation(second[0]->GetStandard(int(i)), F * 1e6, in.WB);
            if (lineError < 0 && !kitError)
                kitError = lineError;
        }
        STwelveTerms t{};
        bool ok = false;
        ETRLPointFault fault = TRL_POINT_OK;
        // After a failed point no further point is solved; the calibration is completed all the same, the
        // points from the failed one on without terms.
        if (result == 0 && reflectKnown) {
            try {
                ok = SolveTRLPoint(in, t, &fault);
            } catch (...) {
                ok = false;
            }
        }
        if (fault == TRL_POINT_LINE_PHASE || fault == TRL_POINT_REFLECT) {
            // The data cannot choose between two solutions that fit the standards equally well: terms stored
            // by a guess would be wrong as often as not, so nothing is stored and the user is told why.
            char mhz[32];
            std::snprintf(mhz, sizeof mhz, "%.10g", F);
            m_sApplyNote =
                CalText(kRefused) +
                FormatArgs(CalText(fault == TRL_POINT_LINE_PHASE
                                       ? "на частоте %0 МГц фаза линии относительно перемычки близка к 0° или 180° "
                                         "или не согласуется с задержкой линии в наборе, и решение не выбирается. "
                                         "Ограничьте диапазон частот линии в наборе или возьмите линию другой длины."
                                       : "на частоте %0 МГц отражение меры отражения расходится с её описанием в "
                                         "наборе больше чем на 60°, и знак решения не выбирается. Проверьте "
                                         "подключение меры отражения и её описание в наборе."),
                           mhz);
            return EndApply(APPLY_REFUSED, checkOnly);
        }
        if (!ok) {
            result = -1;
            for (auto& port : t.t)
                for (cplx& term : port) term = cplx(NAN, NAN);
        } else {
            t.t[0][TERM_EX] = ex[0];
            t.t[1][TERM_EX] = ex[1];
        }
        table.SetPoint(i, t);
    }
    if (kitError)
        CheckKitResult(kitError);
    return EndApply(result, checkOnly, true);
}
