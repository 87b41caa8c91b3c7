/*
 * Converts corrected two-port S-parameters from the calibration's reference impedances to new real
 * ones by power-wave renormalisation. Init makes old and new impedances equal, which zeroes the
 * reflection coefficients. SetImpedances then derives a gamma per port and turns the correction
 * mask on only when a gamma is nonzero. ProcessData checks the matrix through BeginRows and hands
 * it to the shared network pass, which calls CorrectRows block by block.
 * CalibrationImpedancesInForce finds, per port, the impedance the calibrations leave the data at.
 */
#include "ConversionZ.h"

#include <algorithm>
#include <cmath>

#include "CalAssert.h"
#include "NetworkRows.h"
#include "XmlHelpers.h"

namespace {
const char* kSource = "ConversionZ";

bool ValidImpedance(double z) { return std::isfinite(z) && z > 0; }

double ReadImpedance(pugi::xml_node node, const char* path)
{
    const double z = GetNodeDoubleValue(node, path, 50.0);
    // A missing, non-finite or non-positive value falls back to 50, so Init, which rejects such
    // values, never fails on loaded data.
    return ValidImpedance(z) ? z : 50.0;
}
}  // namespace

CConversionZ::CConversionZ() : CCustomCalibration("")
{
    m_nPort = 0;
    m_dNewZ[0] = m_dNewZ[1] = m_dOldZ[0] = m_dOldZ[1] = 50;
    m_dGamma[0] = m_dGamma[1] = 0;
    Init(50, 50);
}

// With force, the new impedance is returned even while the conversion switch is off.
double CConversionZ::GetImpedancePort1(bool force) const { return m_bEnabled || force ? m_dNewZ[0] : m_dOldZ[0]; }

double CConversionZ::GetImpedancePort2(bool force) const { return m_bEnabled || force ? m_dNewZ[1] : m_dOldZ[1]; }

int CConversionZ::Init(double z1, double z2)
{
    if (!ValidImpedance(z1) || !ValidImpedance(z2))
        return -1;
    m_dNewZ[0] = m_dOldZ[0] = z1;
    m_dNewZ[1] = m_dOldZ[1] = z2;
    m_dGamma[0] = m_dGamma[1] = 0;
    return 0;
}

int CConversionZ::SetImpedances(double z1, double z2)
{
    if (!ValidImpedance(z1) || !ValidImpedance(z2))
        return -1;
    m_dNewZ[0] = z1;
    m_dNewZ[1] = z2;
    for (int i = 0; i < 2; ++i)
        m_dGamma[i] = (m_dNewZ[i] - m_dOldZ[i]) / (m_dNewZ[i] + m_dOldZ[i]);
    // With both gammas at 0 the mask is 0, and BeginRows skips the pass.
    m_nCorrectionMask = (m_dGamma[0] != 0 || m_dGamma[1] != 0) ? CORR_TWO_PORT : 0;
    return 0;
}

int CConversionZ::Apply(bool) { return 0; }

void CConversionZ::CompleteCalibration() {}

int CConversionZ::Deserialize(pugi::xml_node element)
{
    pugi::xml_node pc = element.child("port_configuration");
    if (!pc) {
        Init(50, 50);
        m_bEnabled = false;
        return 0;
    }
    // Init sets old and new to the stored values and leaves the mask unchanged. The gammas stay 0
    // until SetImpedances is called.
    Init(ReadImpedance(pc, "impedance/@port1"), ReadImpedance(pc, "impedance/@port2"));
    m_bEnabled = GetNodeBoolValue(pc, "impedance/@conversion", false);
    return 0;
}

int CConversionZ::Serialize(pugi::xml_node element)
{
    pugi::xml_node imp = AddElement(element, "impedance");
    AddAttribute(imp, "port1", GetImpedancePort1(false));
    AddAttribute(imp, "port2", GetImpedancePort2(false));
    AddAttribute(imp, "conversion", m_bEnabled);
    return 0;
}

void CConversionZ::ProcessData(const SDataMatrixView* data, int)
{
    if (BeginRows(data))
        RunNetworkPass(data, nullptr, 0, this);
}

bool CConversionZ::BeginRows(const SDataMatrixView* data) const
{
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CConversionZ", "ProcessData"))
        return false;
    // No assertion here: when the mask is not the full two-port mask there is simply nothing to
    // convert.
    if (m_nCorrectionMask != CORR_TWO_PORT)
        return false;
    return CAL_ASSERT_TEXT(data->cols >= DATA_COLS_S_PARAMETERS, "pMatrix->Cols() >= 11", kSource, "CConversionZ",
                           "ProcessData");
}

void CConversionZ::CorrectRows(unsigned n, const SNetworkRows& in, const SNetworkRows& out, std::size_t& bad) const
{
    const double g1 = m_dGamma[0], g2 = m_dGamma[1];
    // These are formed exactly as Renormalise forms them, so the ratios given to the block kernel
    // match its own per-row result.
    const double a1 = std::sqrt(1 - g1 * g1), a2 = std::sqrt(1 - g2 * g2);  // as Renormalise forms them
    std::int64_t done[kNetworkBlock];
    // A true result means the kernel finished every row. Otherwise, each row whose done entry is 0
    // is computed below.
    if (RenormaliseBlock(g1, g2, a2 / a1, a1 / a2, in, out, done))
        return;
    for (unsigned j = 0; j < n; ++j) {
        if (done[j])
            continue;
        // the point by the rule itself
        CSParamMatrix S = NetworkRowS(in, j);
        if (!Renormalise(S, g1, g2)) {
            // A failed Renormalise leaves S untouched, so the row is zeroed here and counted.
            // RunNetworkPass logs the count.
            S[0][0] = S[0][1] = S[1][0] = S[1][1] = 0;  // a device that makes I - G S singular: no number
            ++bad;
        }
        SetNetworkRowS(S, out, j);
    }
}

bool CConversionZ::Renormalise(CSParamMatrix& S, double g1, double g2)
{
    // S' = A^-1 (S - G) (I - G S)^-1 A: power waves renormalised to the new real impedances.
    const double a1 = std::sqrt(1 - g1 * g1), a2 = std::sqrt(1 - g2 * g2);
    // For example, g1 = 0.2 and g2 = 0 give a1 ≈ 0.9798 and a2 = 1, so r12 ≈ 1.0206 and r21 ≈
    // 0.9798.
    const double r12 = a2 / a1, r21 = a1 / a2;  // (A^-1 X A)12 = X12 a2/a1, (..)21 = X21 a1/a2
    const cplx s11 = S[0][0], s12 = S[0][1], s21 = S[1][0], s22 = S[1][1];
    // U = I - G S and its inverse
    const cplx u11 = 1.0 - g1 * s11, u12 = -g1 * s12, u21 = -g2 * s21, u22 = 1.0 - g2 * s22;
    // With both gammas 0, U is the identity, det is 1 and S comes back unchanged. A zero det
    // yields infinities or NaNs, which the check below catches.
    const cplx det = u11 * u22 - u12 * u21;
    const cplx v11 = u22 / det, v12 = -u12 / det, v21 = -u21 / det, v22 = u11 / det;
    const cplx n11 = s11 - g1, n22 = s22 - g2;
    const cplx x11 = n11 * v11 + s12 * v21, x12 = (n11 * v12 + s12 * v22) * r12;
    const cplx x21 = (s21 * v11 + n22 * v21) * r21, x22 = s21 * v12 + n22 * v22;
    // All four values are tested before any is written, so S is left unchanged on failure.
    for (const cplx& v : {x11, x12, x21, x22})
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
            return false;
    S[0][0] = x11;
    S[0][1] = x12;
    S[1][0] = x21;
    S[1][1] = x22;
    return true;
}

bool CalibrationImpedancesInForce(const std::vector<CCustomCalibration*>& list, const CCustomCalibration* first,
                                  double& z1, double& z2)
{
    // Placing first ahead of the others lets it win any pass. Conversions are left out because
    // their mask describes the conversion, not a calibration.
    std::vector<const CCustomCalibration*> order;
    if (first) order.push_back(first);
    for (const CCustomCalibration* c : list)
        if (c != first && !dynamic_cast<const CConversionZ*>(c)) order.push_back(c);
    double* const z[2] = {&z1, &z2};
    const std::uint16_t reflection[2] = {CORR_S11, CORR_S22};
    bool any = false;
    for (int port = 0; port < 2; ++port) {
        // Full two-port first, then the port's own reflection, then a transmission alone.
        const CCustomCalibration* found = nullptr;
        for (int pass = 0; pass < 3 && !found; ++pass) {
            for (const CCustomCalibration* c : order) {
                const std::uint16_t mask = c->GetCorrectionMask() & CORR_TWO_PORT;
                const double own = port == 0 ? c->GetCalSweep().dImpedance1 : c->GetCalSweep().dImpedance2;
                // Calibrations that correct no S-parameter, or have no valid impedance for this
                // port, cannot speak for it.
                if (!mask || !ValidImpedance(own)) continue;
                // For example, for port 2 under only an S11 one-port calibration, pass 1 fails
                // because S22 is absent and pass 2 fails because S11 is present. z2 then keeps its
                // value.
                const bool takes = pass == 0   ? mask == CORR_TWO_PORT
                                   : pass == 1 ? (mask & reflection[port]) != 0
                                               : (mask & (CORR_S11 | CORR_S22)) == 0;
                if (takes) {
                    found = c;
                    break;
                }
            }
        }
        if (!found) continue;
        *z[port] = port == 0 ? found->GetCalSweep().dImpedance1 : found->GetCalSweep().dImpedance2;
        any = true;
    }
    return any;
}
