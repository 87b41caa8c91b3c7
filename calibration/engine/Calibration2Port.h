#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "CalLibrary.h"
#include "Calibration.h"

// Index of the six terms of one driving port in a two-port calibration (the order of the calibration file).
enum ETwoPortTerm : unsigned { TERM_ED = 0, TERM_ER, TERM_ES, TERM_EX, TERM_ET, TERM_EL, TERM_COUNT };

// Twelve error terms at one frequency, index = the driving port (0: port 1 drives).
struct STwelveTerms {
    cplx t[2][TERM_COUNT];
    // True when every term is finite and the trackings (er, et) are not zero, so that a correction with them
    // gives numbers.
    bool Usable() const;
};

// The twelve terms of every point of an Apply in progress, in place in the calibration's pending term arrays:
// the solution steps write and read them there, and a successful Apply commits them as they stand.
class CTwelveTermTable {
public:
    unsigned Size() const { return m_nPoints; }
    const double* Frequencies() const { return m_pFreq; }
    void SetFrequency(unsigned k, double f) { m_pFreq[k] = f; }
    cplx Get(unsigned k, int p, unsigned j) const { return {m_pRe[p][j][k], m_pIm[p][j][k]}; }
    void Set(unsigned k, int p, unsigned j, const cplx& v)
    {
        m_pRe[p][j][k] = v.real();
        m_pIm[p][j][k] = v.imag();
    }
    STwelveTerms Point(unsigned k) const;
    void SetPoint(unsigned k, const STwelveTerms& terms);

private:
    friend class CTwelveTermCalibration;
    unsigned m_nPoints = 0;
    double* m_pFreq = nullptr;
    double* m_pRe[2][TERM_COUNT] = {};
    double* m_pIm[2][TERM_COUNT] = {};
};

// Corrects every row of a data matrix in place with twelve error terms: columns 1-4 (S11, S21) and 7-10
// (S22, S12) receive the corrected S-parameters, no other column changes. terms[p][k] are the calibration's
// term k of driving port p; the load match is taken as 0 when noLoadMatch (one-path correction). A value
// that is not finite becomes 0; the result is false when that happened. The matrix needs 11 columns.
// interpolated becomes true when a row lay between two grid points (the caller marks the calibration).
// badPoints, when given, gets the number of rows that held such a value.
bool CorrectTwelveTerm(CCustomCalibration& cal, const SDataMatrixView* data, CErrorFactor* const terms[2][TERM_COUNT],
                       bool noLoadMatch, bool& interpolated, std::size_t* badPoints = nullptr);


// Base of the methods with twelve error terms of ports 1 and 2 (ed, er, es, ex, et, el of each driving port),
// which correct S11, S21, S22 and S12.
class CTwelveTermCalibration : public CCustomCalibration {
public:
    explicit CTwelveTermCalibration(const char* name);

    void CompleteCalibration() override;

protected:
    // ProcessData's correction (see CorrectTwelveTerm); a matrix under 11 columns is reported (by source, cls
    // and method) and left as it is.
    void CorrectData(const SDataMatrixView* data, bool noLoadMatch, const char* source, const char* cls,
                     const char* method);
    // Begins an Apply's solution of n points in the pending term arrays (BeginPendingTerms); EndApply then
    // commits or drops it.
    CTwelveTermTable BeginSolution(unsigned n);

    CErrorFactor* m_pEd[2];
    CErrorFactor* m_pEr[2];
    CErrorFactor* m_pEs[2];
    CErrorFactor* m_pEx[2];
    CErrorFactor* m_pEt[2];
    CErrorFactor* m_pEl[2];
};

// Full two-port calibration of ports 1 and 2 ("TP12"): twelve error terms from one-port standards on both
// ports and a thru, with the thru defined by the kit, unknown (any reciprocal two-port), removed as an adapter
// (two configurations) or characterised as an adapter (written to a Touchstone file).
class CTwoPortCalibration : public CTwelveTermCalibration {
public:
    explicit CTwoPortCalibration(const char* name);

    int Apply(bool checkOnly) override;
    bool AllMeasured() override;
    void OptionChanged(SOption* option) override;
    void ClearMeasurements() override;
    bool CanProcess(int kind) override;
    void ProcessData(const SDataMatrixView* data, int kind) override;
    int SetParams(SCalParams* params, int kitCalibration, bool checkOnly) override;

    // Which data it corrects: full two-port, forward only (port 1 drives), reverse only (port 2 drives).
    // Any other number corrects nothing.
    enum ECorrType : std::int8_t { CORR_TYPE_FULL = 0, CORR_TYPE_FORWARD = 1, CORR_TYPE_REVERSE = 2 };
    ECorrType GetCorrType() const { return m_CorrType; }
    void SetCorrType(std::int8_t type) { m_CorrType = ECorrType(type); }

    // The adapter characterisation file in the user data folder.
    static std::string AdapterFilePath();

    SOption* GetIsolationOption() const { return m_pIsolationOption; }
    SOption* GetUnknownAdapterOption() const { return m_pUnknownAdapterOption; }
    SOption* GetAdapterRemovalOption() const { return m_pAdapterRemovalOption; }
    SOption* GetAdapterCharacterisationOption() const { return m_pAdapterCharacterisationOption; }
    CCalibrationMeasurement* GetThru(int k) const { return m_pThru[k & 1]; }
    CCalibrationMeasurement* GetThru2(int k) const { return m_pThru2[k & 1]; }
    CCalibrationMeasurement* GetIsolation(int k) const { return m_pIsol[k & 1]; }
    const std::vector<CCalibrationMeasurement*>& GetReflections() const { return m_pRefl; }
    const std::vector<CCalibrationMeasurement*>& GetReflections2() const { return m_pRefl2; }

protected:
    // usable: set when the pass gave every point's final terms and all are usable (STwelveTerms::Usable).
    // The way the transmission is measured, from the options by one precedence (the steps and the solution
    // both follow it): the unknown thru, then the adapter's removal, then its characterisation.
    enum EThruWay { THRU_KNOWN, THRU_UNKNOWN, THRU_ADAPTER_REMOVAL, THRU_ADAPTER_CHARACTERISATION };
    EThruWay ThruWay() const;
    int SolveOnePortPass(CTwelveTermTable& t, bool& usable);
    int SolveUnknownThru(CTwelveTermTable& t);
    int SolveAdapterRemoval(CTwelveTermTable& t);
    int SolveCharacterisation(CTwelveTermTable& t, std::vector<double>& file);
    // The square roots of values (one per grid point of t) into m_vRootOut, their signs chosen by
    // ChooseRootSigns; APPLY_REFUSED with the note (after `what`) when the data cannot decide them.
    // portTwoOnly: the network lies at port 2 alone (an adapter characterised there), in port 2's medium.
    int ChooseRoots(const std::vector<cplx>& values, const CTwelveTermTable& t, const char* what,
                    bool portTwoOnly = false);
    // The standard of the unknown thru measured when it is an electronic calibrator's own (0: none).
    int CalibratorThru() const;
    // The TE10 cut-off frequency (Hz) of each port's waveguide, 0 for a port that is not one (SetParams).
    double m_dGuideCutoff[2] = {};
    std::vector<double> m_vRootAxis;  // the axis the roots' phase is read on, for a waveguide
    // Scratch of the thru variants' roots (kept between Applies, with their storage); the chosen roots.
    std::vector<cplx> m_vRoots[2];
    std::vector<cplx> m_vRootOut;
    SRootScratch m_RootScratch;

    ECorrType m_CorrType = CORR_TYPE_FULL;
    CCalibrationMeasurement* m_pThru[2] = {};
    CCalibrationMeasurement* m_pIsol[2] = {};
    CCalibrationMeasurement* m_pThru2[2] = {};
    std::vector<CCalibrationMeasurement*> m_pRefl;
    std::vector<CCalibrationMeasurement*> m_pRefl2;
    int m_pIsolStd[2] = {};
    SOption* m_pIsolationOption;
    SOption* m_pUnknownAdapterOption;
    SOption* m_pAdapterRemovalOption;
    SOption* m_pAdapterCharacterisationOption;
};
