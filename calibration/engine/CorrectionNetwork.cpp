#include "CorrectionNetwork.h"

#include <atomic>
#include <cmath>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "XmlHelpers.h"

namespace {
const char* kSource = "CorrectionNetwork";

// The matrix with its ports exchanged.
CSParamMatrix Flip(const CComplexMatrix& m) { return CSParamMatrix(m[1][1], m[0][1], m[1][0], m[0][0]); }
}  // namespace

void CascadeNetworks(const CComplexMatrix& X, const CComplexMatrix& Y, CComplexMatrix& out)
{
    const cplx den = 1.0 - X[1][1] * Y[0][0];
    const cplx r11 = X[0][0] + X[0][1] * X[1][0] * Y[0][0] / den;
    const cplx r21 = X[1][0] * Y[1][0] / den;
    const cplx r12 = X[0][1] * Y[0][1] / den;
    const cplx r22 = Y[1][1] + Y[1][0] * Y[0][1] * X[1][1] / den;
    out[0][0] = r11;
    out[1][0] = r21;
    out[0][1] = r12;
    out[1][1] = r22;
}

void DeembedLeft(const CComplexMatrix& N, const CComplexMatrix& M, CComplexMatrix& out)
{
    // M = N followed by D solved for D; every element has the same denominator.
    const cplx x = M[0][0] - N[0][0];
    const cplx q = N[0][1] * N[1][0] + N[1][1] * x;
    const cplx d11 = x / q;
    const cplx d21 = M[1][0] * N[0][1] / q;
    const cplx d12 = M[0][1] * N[1][0] / q;
    const cplx d22 = M[1][1] - M[1][0] * M[0][1] * N[1][1] / q;
    out[0][0] = d11;
    out[1][0] = d21;
    out[0][1] = d12;
    out[1][1] = d22;
}

void DeembedRight(const CComplexMatrix& M, const CComplexMatrix& N, CComplexMatrix& out)
{
    CSParamMatrix d;
    DeembedLeft(Flip(N), Flip(M), d);
    const CSParamMatrix r = Flip(d);
    out[0][0] = r[0][0];
    out[1][0] = r[1][0];
    out[0][1] = r[0][1];
    out[1][1] = r[1][1];
}

// ------------------------------------------------------------------------------------------------------------

CNetworkCorrection::CNetworkCorrection() : CCustomCalibration("")
{
    static std::atomic<std::uint64_t> serials{0};
    m_nSerial = ++serials;
    m_nPort = 0;
    SetCorrectionType(0);
}

CNetworkCorrection::~CNetworkCorrection() = default;

void CNetworkCorrection::SetCorrectionType(std::uint8_t type)
{
    m_nCorrectionType = type;
    if (type > 1)
        return;
    const std::string p = std::to_string(m_nPort + 1);
    m_sId = type == 0 ? "NDX" : "NEX";
    m_sId[2] = p.empty() ? 'X' : p[0];
    m_sName = CalText(type == 0 ? "Исключение" : "Встраивание");
    m_sNotation = CalText(type == 0 ? "ИЦ" : "ВЦ") + p;
}

CNetwork* CNetworkCorrection::SetNetworkType(std::uint8_t type)
{
    m_pNetwork = CreateNetwork(type);
    return m_pNetwork.get();
}

int CNetworkCorrection::Apply(bool) { return 0; }

void CNetworkCorrection::CompleteCalibration() { m_nCorrectionMask = CORR_S11 | CORR_S21 | CORR_S22 | CORR_S12; }

void CNetworkCorrection::ClearMeasurements() {}

int CNetworkCorrection::Deserialize(pugi::xml_node element)
{
    const int port = GetNodeIntValue(element, "@port", 1);
    const int type = GetNodeIntValue(element, "@correction", 0);
    const int network = GetNodeIntValue(element, "@network", 0);
    if (port < 1 || port > 2 || type < 0 || type > 1)
        return -1;
    m_nPort = port - 1;
    SetCorrectionType(std::uint8_t(type));
    if (network < 0 || network > 2 || !SetNetworkType(std::uint8_t(network)))
        return -1;
    m_bInversion = GetNodeBoolValue(element, "@inversion", false);
    m_bEnabled = GetNodeBoolValue(element, "@enabled", false);
    return m_pNetwork->Deserialize(element.child("parameters"));
}

int CNetworkCorrection::Serialize(pugi::xml_node element)
{
    AddAttribute(element, "port", m_nPort + 1);
    AddAttribute(element, "correction", int(m_nCorrectionType));
    AddAttribute(element, "network", int(m_pNetwork ? m_pNetwork->m_nType : 0));
    AddAttribute(element, "inversion", m_bInversion);
    AddAttribute(element, "enabled", m_bEnabled);
    pugi::xml_node prm = AddElement(element, "parameters");
    if (m_pNetwork)
        m_pNetwork->Serialize(prm);
    return 0;
}

void CNetworkCorrection::ProcessData(const SDataMatrixView* data, int)
{
    if (!m_bEnabled)
        return;
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CNetworkCorrection", "ProcessData"))
        return;
    if (!CAL_ASSERT_TEXT(data->cols >= 11, "pMatrix->Cols() >= 11", kSource, "CNetworkCorrection", "ProcessData"))
        return;
    if (!CAL_ASSERT_TEXT(m_pNetwork != nullptr, "m_pNetwork != NULL", kSource, "CNetworkCorrection", "ProcessData"))
        return;
    bool bad = false;
    CSParamMatrix N, M, R;
    for (std::size_t r = 0; r < data->rows; ++r) {
        m_pNetwork->GetValue(data->At(r, 0) * 1e6, N);
        if (m_bInversion)
            N = Flip(N);
        GetSMatrixFromDouble(data, M, unsigned(r));
        const bool port1 = m_nPort == 0;
        if (m_nCorrectionType == 0) {
            if (port1)
                DeembedLeft(N, M, R);
            else
                DeembedRight(M, N, R);
        } else {
            if (port1)
                CascadeNetworks(N, M, R);
            else
                CascadeNetworks(M, N, R);
        }
        for (unsigned i = 0; i < 2; ++i)
            for (unsigned j = 0; j < 2; ++j)
                if (!std::isfinite(R[i][j].real()) || !std::isfinite(R[i][j].imag())) {
                    R[i][j] = 0;  // a network without transmission cannot be removed
                    bad = true;
                }
        GetDoubleMatrixFromS(R, data, unsigned(r));
    }
    if (bad)
        LogBadCalibrationData();
}

void ProcessNetworkCorrections(const std::vector<CNetworkCorrection*>& corrections, const SDataMatrixView* data,
                               int kind)
{
    for (std::uint8_t type = 0; type < 2; ++type)
        for (CNetworkCorrection* c : corrections)
            if (c && c->IsEnabled() && c->GetCorrectionType() == type)
                c->DoProcessData(data, kind);
}
