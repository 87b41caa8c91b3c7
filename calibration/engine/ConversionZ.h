#pragma once
#include "Calibration.h"

#include <vector>

struct SNetworkRows;

// Conversion of corrected two-port S-parameters from the calibration's reference impedances (the old ones)
// to other real reference impedances of port 1 and port 2 (the new ones). It sits last in the plug-in's
// calibration list; its enabled flag is the conversion switch, and its correction mask is 15 only while a
// new impedance differs from the old one.
class CConversionZ : public CCustomCalibration {
public:
    CConversionZ();

    // The new impedance when the conversion is on (or force), else the old one; ohms.
    double GetImpedancePort1(bool force) const;
    double GetImpedancePort2(bool force) const;
    // The impedance the calibration gives port 0 or 1's data at (the one the conversion starts from).
    double GetCalibrationImpedance(int port) const { return m_dOldZ[port == 0 ? 0 : 1]; }
    // Both impedances become old and new at once (no conversion); the mask and the switch stay. -1 and no
    // change for an impedance that is not a positive finite number.
    int Init(double z1, double z2);
    // New impedances against the old ones. -1 and no change for an impedance that is not a positive finite
    // number: such an impedance has no reflection coefficient in (-1, 1) and makes the conversion singular.
    int SetImpedances(double z1, double z2);
    double GetGamma(int port) const { return m_dGamma[port & 1]; }
    // Renormalises S (power waves) from old to new real impedances given as g = (new - old) / (new + old)
    // per port; false, and S unchanged, when the result is not finite.
    static bool Renormalise(CSParamMatrix& S, double g1, double g2);

    int Apply(bool checkOnly) override;
    int Deserialize(pugi::xml_node element) override;
    int Serialize(pugi::xml_node element) override;
    void CompleteCalibration() override;
    void ProcessData(const SDataMatrixView* data, int kind) override;

    // The pass over a matrix's rows (ProcessNetworkCorrections): whether the conversion takes the rows, and the
    // conversion of the n rows of in into out; bad counts the rows that had no number (made 0).
    bool BeginRows(const SDataMatrixView* data) const;
    void CorrectRows(unsigned n, const SNetworkRows& in, const SNetworkRows& out, std::size_t& bad) const;

private:
    double m_dNewZ[2];
    double m_dOldZ[2];
    double m_dGamma[2];
};

// The impedances the corrected S-parameters are at, port by port, under the calibrations of `list` (a conversion
// in it is left out): each port's is that of the calibration correcting its reflection, a full two-port one before
// a one-port one and `first` before the others, else of one correcting a transmission. A one-port calibration of
// one port says nothing of the other's (kits of 50 and 75 Ω, one per port, leave each port at its own kit's). False,
// and z1, z2 unchanged, where no calibration corrects S-parameters; a port none speaks for keeps its value.
bool CalibrationImpedancesInForce(const std::vector<CCustomCalibration*>& list, const CCustomCalibration* first,
                                  double& z1, double& z2);
