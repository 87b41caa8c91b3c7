#include "CorrectionNetwork.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "NetworkRows.h"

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
    if (!CAL_ASSERT_TEXT(data->cols >= DATA_COLS_S_PARAMETERS, "pMatrix->Cols() >= 11", kSource, "CNetworkCorrection",
                         "ProcessData"))
        return;
    if (!CAL_ASSERT_TEXT(m_pNetwork != nullptr, "m_pNetwork != NULL", kSource, "CNetworkCorrection", "ProcessData"))
        return;
    RefreshModel(data);
    const bool port1 = m_nPort == 0;
    bool bad = false;
    SNetworkBlock N, io;
    std::int64_t done[kNetworkBlock];
    for (std::size_t r0 = 0; r0 < data->rows; r0 += kNetworkBlock) {
        const unsigned n = unsigned(std::min<std::size_t>(kNetworkBlock, data->rows - r0));
        for (unsigned j = 0; j < kNetworkBlock; ++j) {
            const std::size_t r = r0 + std::min(j, n - 1);  // a short block repeats its last row
            for (unsigned k = 0; k < 8; ++k) N.s[k][j] = m_vModel[r].s[k];
        }
        GatherNetworkRows(*data, r0, n, io);
        if (m_nCorrectionType == 0)
            RemoveNetworkBlock(port1, N, io, done);
        else
            EmbedNetworkBlock(port1, N, io, done);
        for (unsigned j = 0; j < n; ++j) {
            const std::size_t r = r0 + j;
            if (done[j]) {
                ScatterNetworkRow(io, j, *data, r);
                continue;
            }
            // The point by the rule itself, and each element that is not finite 0 (a network without
            // transmission cannot be removed).
            const double* v = m_vModel[r].s;
            const CSParamMatrix NM({v[0], v[1]}, {v[2], v[3]}, {v[4], v[5]}, {v[6], v[7]});
            CSParamMatrix M, R;
            GetSMatrixFromDouble(data, M, unsigned(r));
            if (m_nCorrectionType == 0)
                port1 ? DeembedLeft(NM, M, R) : DeembedRight(M, NM, R);
            else
                port1 ? CascadeNetworks(NM, M, R) : CascadeNetworks(M, NM, R);
            for (unsigned i = 0; i < 2; ++i)
                for (unsigned c = 0; c < 2; ++c)
                    if (!IsFinite(R[i][c])) {
                        R[i][c] = 0;
                        bad = true;
                    }
            GetDoubleMatrixFromS(R, data, unsigned(r));
        }
    }
    if (bad)
        LogBadCalibrationData();
}

void CNetworkCorrection::RefreshModel(const SDataMatrixView* data)
{
    if (m_nModelRevision != m_pNetwork->GetRevision() || m_bModelInversion != m_bInversion) {
        m_vModel.clear();
        m_nModelRevision = m_pNetwork->GetRevision();
        m_bModelInversion = m_bInversion;
    }
    const std::size_t kept = std::min(m_vModel.size(), data->rows);
    m_vModel.resize(data->rows);
    CSParamMatrix N;
    for (std::size_t r = 0; r < data->rows; ++r) {
        const double f = data->At(r, 0);
        SModelPoint& p = m_vModel[r];
        if (r < kept && p.fBits == std::bit_cast<std::uint64_t>(f))
            continue;
        m_pNetwork->GetValue(f * 1e6, N);
        if (m_bInversion)
            N = Flip(N);
        const cplx v[4] = {N[0][0], N[1][0], N[0][1], N[1][1]};
        for (unsigned k = 0; k < 4; ++k) {
            p.s[2 * k] = v[k].real();
            p.s[2 * k + 1] = v[k].imag();
        }
        p.fBits = std::bit_cast<std::uint64_t>(f);
    }
}

void ProcessNetworkCorrections(const std::vector<CNetworkCorrection*>& corrections, const SDataMatrixView* data,
                               int kind)
{
    for (std::uint8_t type = 0; type < 2; ++type)
        for (CNetworkCorrection* c : corrections)
            if (c && c->IsEnabled() && c->GetCorrectionType() == type)
                c->DoProcessData(data, kind);
}
