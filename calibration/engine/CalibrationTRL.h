#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "Calibration2Port.h"

// Configuration of one sweep point of a TRL calibration: which two-port standard takes the thru role and
// which is the second standard (a line or the pair of matched loads).
enum ETRLCode : std::uint8_t {
    TRL_THRU_LINE1 = 1,   // "TRL"
    TRL_THRU_LINE2 = 2,   // "TRL2"
    TRL_THRU_MATCH = 3,   // "TRM"
    TRL_LINE1_LINE2 = 4,  // "LRL"
    TRL_LINE1_MATCH = 5,  // "LRM"
    TRL_LINE2_LINE1 = 6,  // "LRL"
    TRL_LINE2_MATCH = 7,  // "LRM"
};

// Two-port calibration of ports 1 and 2 of the TRL family ("TRL"): per sweep point a thru (or a line of known
// offset in its role) and a line or a pair of matched loads give the two error boxes by an eigenvector
// solution, the reflect standard resolving the sign of a root. Which pair serves a point follows from the
// frequency ranges of the kit's standards.
class CTRLCalibration : public CTwelveTermCalibration {
public:
    explicit CTRLCalibration(const char* name);

    int Apply(bool checkOnly) override;
    std::string GetParameter(const char* key) const override;
    bool AllMeasured() override;
    void ClearMeasurements() override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

    // What the solution of one point takes (see SolveTRLPoint).
    struct SPointInput {
        std::uint8_t code = TRL_THRU_LINE1;
        CSParamMatrix MA, MB;    // raw first (thru role) and second standard; MB of a match: the loads
        cplx xA, yA, xB, yB;     // reference ratios, forward (a2/a1) and reverse (a1/a2)
        cplx w1, w2;             // reflect measured on port 1 and port 2
        cplx G = -1;             // the reflect's reflection from the kit
        cplx W;                  // offset term (alpha*l + j*beta*l) of the standard in the thru role
        // The kit's offset term of the second standard when it is a line: its delay against the thru role's
        // tells which root belongs to the directivity.
        cplx WB;
    };
    // Why a point has no terms.
    enum ETRLPointFault : int {
        TRL_POINT_OK = 0,
        TRL_POINT_SINGULAR,      // the standards leave the solution singular, or a term is not usable
        TRL_POINT_LINE_PHASE,    // the line's phase against the thru role does not tell the two roots apart
        TRL_POINT_REFLECT,       // the reflect's estimate is too far from the kit's value to choose its sign
    };
    // Largest angle by which the line's measured phase may sit nearer the kit's than its mirror image does
    // before the roots count as told apart, and the largest angle between the reflect's estimate and the
    // kit's value for its sign to count as known (the other sign lies 180 degrees away).
    static constexpr double kLineMarginDeg = 10;
    static constexpr double kReflectLimitDeg = 60;
    // The twelve terms of one point (ex = 0). False when the standards leave the solution singular (equal
    // eigenvalues: a line at a multiple of 180 degrees from the thru role), when a term is not usable, or
    // when the data cannot choose a root (`fault` says which).
    static bool SolveTRLPoint(const SPointInput& in, STwelveTerms& out, ETRLPointFault* fault = nullptr);
    // Roots of a*x^2 + b*x + c: first (-b - sqrt(b^2 - 4ac)) / 2a, second (-b + sqrt(..)) / 2a, each
    // computed in the form that does not cancel.
    static void SolveQuadratic(const cplx& a, const cplx& b, const cplx& c, cplx& first, cplx& second);
    // M * [[1, -y], [-x, 1]] / (1 - x*y): the raw matrix as measured with ideal terminations.
    static CSParamMatrix CorrectSwitchTerms(const CComplexMatrix& M, const cplx& x, const cplx& y);
    // "TRL", "TRL2", "TRM", "LRL", "LRM"; "" for another code.
    static const char* MethodName(std::uint8_t code);

    const std::vector<std::uint8_t>& GetTRLMap() const { return m_pTRLmap; }
    SOption* GetIsolationOption() const { return m_pIsolationOption; }
    SOption* GetSimultaneousOption() const { return m_pSimultaneousOption; }
    CCalibrationMeasurement* GetThru(int k) const { return m_pThru[k & 1]; }
    CCalibrationMeasurement* GetReflect(int k) const { return m_pReflect[k & 1]; }
    CCalibrationMeasurement* GetMatch(int k) const { return m_pMatch[k & 1]; }
    CCalibrationMeasurement* GetLine1(int k) const { return m_pLine1[k & 1]; }
    CCalibrationMeasurement* GetLine2(int k) const { return m_pLine2[k & 1]; }
    CCalibrationMeasurement* GetIsolation(int k) const { return m_pIsolation[k & 1]; }

protected:
    // The measurement pair of the first (thru role) and the second standard of a code.
    bool PairsOf(std::uint8_t code, CCalibrationMeasurement* const*& first, CCalibrationMeasurement* const*& second,
                 bool& match) const;

    CCalibrationMeasurement* m_pThru[2] = {};
    CCalibrationMeasurement* m_pReflect[2] = {};
    CCalibrationMeasurement* m_pMatch[2] = {};
    CCalibrationMeasurement* m_pLine1[2] = {};
    CCalibrationMeasurement* m_pLine2[2] = {};
    CCalibrationMeasurement* m_pIsolation[2] = {};
    std::vector<std::uint8_t> m_pTRLmap;
    SOption* m_pIsolationOption;
    SOption* m_pSimultaneousOption;
};
