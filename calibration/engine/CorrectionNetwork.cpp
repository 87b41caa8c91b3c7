#include "CorrectionNetwork.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "ConversionZ.h"
#include "NetworkModels.h"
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

void CNetworkCorrection::ProcessData(const SDataMatrixView* data, int kind)
{
    if (BeginRows(data)) {
        CNetworkCorrection* self = this;
        RunNetworkPass(data, &self, 1, nullptr);
    }
}

bool CNetworkCorrection::BeginRows(const SDataMatrixView* data)
{
    if (!m_bEnabled)
        return false;
    if (!CAL_ASSERT_TEXT(data != nullptr, "pMatrix != NULL", kSource, "CNetworkCorrection", "ProcessData"))
        return false;
    if (!CAL_ASSERT_TEXT(data->cols >= DATA_COLS_S_PARAMETERS, "pMatrix->Cols() >= 11", kSource, "CNetworkCorrection",
                         "ProcessData"))
        return false;
    if (!CAL_ASSERT_TEXT(m_pNetwork != nullptr, "m_pNetwork != NULL", kSource, "CNetworkCorrection", "ProcessData"))
        return false;
    RefreshModel(data);
    return true;
}

void CNetworkCorrection::CorrectRows(std::size_t r0, unsigned n, const SNetworkRows& in, const SNetworkRows& out,
                                     std::size_t& bad) const
{
    const SNetworkBlock& N = m_vModel[r0 / kNetworkBlock];
    const bool port1 = m_nPort == 0;
    std::int64_t done[kNetworkBlock];
    if (m_nCorrectionType == 0 ? RemoveNetworkBlock(port1, N, in, out, done)
                               : EmbedNetworkBlock(port1, N, in, out, done))
        return;
    for (unsigned j = 0; j < n; ++j) {
        if (done[j])
            continue;
        // The point by the rule itself, and each element that is not finite 0 (a network without
        // transmission cannot be removed).
        const CSParamMatrix NM = NetworkRowS(N, j), M = NetworkRowS(in, j);
        CSParamMatrix R;
        if (m_nCorrectionType == 0)
            port1 ? DeembedLeft(NM, M, R) : DeembedRight(M, NM, R);
        else
            port1 ? CascadeNetworks(NM, M, R) : CascadeNetworks(M, NM, R);
        bool rowBad = false;
        for (unsigned i = 0; i < 2; ++i)
            for (unsigned c = 0; c < 2; ++c)
                if (!IsFinite(R[i][c])) {
                    R[i][c] = 0;
                    rowBad = true;
                }
        bad += rowBad;
        SetNetworkRowS(R, out, j);
    }
}

void CNetworkCorrection::RefreshModel(const SDataMatrixView* data)
{
    if (m_nModelRevision != m_pNetwork->GetRevision() || m_bModelInversion != m_bInversion ||
        m_dModelReference != m_dReference) {
        m_vModelFrequency.clear();
        m_nModelRevision = m_pNetwork->GetRevision();
        m_bModelInversion = m_bInversion;
        m_dModelReference = m_dReference;
    }
    // The data are at the calibration's impedance: a 50 ohm network cascaded with 75 ohm data as it stands
    // would be another network.
    const double g = (m_dReference - 50) / (m_dReference + 50);
    const std::size_t rows = data->rows;
    const std::size_t kept = std::min(m_vModelFrequency.size(), rows);
    bool evaluated = m_vModelFrequency.size() != rows;
    m_vModelFrequency.resize(rows);
    m_vModel.resize((rows + kNetworkBlock - 1) / kNetworkBlock);
    CSParamMatrix N;
    for (std::size_t b0 = 0; b0 < rows; b0 += kNetworkBlock) {
        const std::size_t end = std::min<std::size_t>(rows, b0 + kNetworkBlock);
        // A block on the kept grid is told by one comparison of all its frequencies (the usual case: no row to
        // evaluate), without a branch for each row.
        if (end <= kept) {
            std::uint64_t differ = 0;
            if (data->stride == 1)
                differ = std::memcmp(&m_vModelFrequency[b0], &data->At(b0, 0), (end - b0) * sizeof(double));
            else
                for (std::size_t r = b0; r < end; ++r)
                    differ |= m_vModelFrequency[r] ^ std::bit_cast<std::uint64_t>(data->At(r, 0));
            if (differ == 0)
                continue;
        }
        for (std::size_t r = b0; r < end; ++r) {
            const double f = data->At(r, 0);
            if (r < kept && m_vModelFrequency[r] == std::bit_cast<std::uint64_t>(f))
                continue;
            m_pNetwork->GetValue(f * 1e6, N);
            evaluated = true;
            if (g != 0 && !CConversionZ::Renormalise(N, g, g))
                N[0][0] = N[0][1] = N[1][0] = N[1][1] = std::nan("");  // no number: the row is told bad
            if (m_bInversion)
                N = Flip(N);
            SetNetworkRowS(N, m_vModel[r / kNetworkBlock], unsigned(r % kNetworkBlock));
            m_vModelFrequency[r] = std::bit_cast<std::uint64_t>(f);
        }
    }
    // Whether a row lies beyond the data network's file: looked at when the values were made again, and told
    // for the whole sweep (its first piece starts it afresh).
    if (evaluated) {
        m_bModelOutside = false;
        double lowest = 0, highest = 0;
        const auto* file = dynamic_cast<const CDataNetwork*>(m_pNetwork.get());
        if (file && file->DataRange(lowest, highest)) {
            constexpr double kSlackHz = 0.5;  // the rows' frequencies are the sweep's own hertz in MHz
            for (std::size_t r = 0; r < rows && !m_bModelOutside; ++r) {
                const double f = data->At(r, 0) * 1e6;
                m_bModelOutside = f < lowest - kSlackHz || f > highest + kSlackHz;
            }
        }
    }
    if (!data->isPart || data->offset == 0)
        m_bOutsideData = false;
    m_bOutsideData = m_bOutsideData || m_bModelOutside;
    // A short last block repeats its last row, as the data's blocks do.
    if (const unsigned last = unsigned(rows % kNetworkBlock); last != 0) {
        SNetworkBlock& b = m_vModel.back();
        for (unsigned k = 0; k < 8; ++k)
            std::fill(b.s[k] + last, b.s[k] + kNetworkBlock, b.s[k][last - 1]);
    }
}

void RunNetworkPass(const SDataMatrixView* data, CNetworkCorrection* const* corrections, std::size_t count,
                    const CConversionZ* conversion)
{
    const std::size_t steps = count + (conversion ? 1 : 0);
    if (steps == 0)
        return;
    std::vector<std::size_t> bad(steps, 0);  // rows each step could not correct
    SNetworkBlock block[2];  // each step reads one and writes the other
    const SNetworkRows blockRows[2] = {RowsOf(block[0]), RowsOf(block[1])};
    for (std::size_t r0 = 0; r0 < data->rows; r0 += kNetworkBlock) {
        const unsigned n = unsigned(std::min<std::size_t>(kNetworkBlock, data->rows - r0));
        // A whole block of a matrix whose rows lie side by side is read by the first step where it lies and, when
        // there are two steps or more, written there by the last (a lone step writes a block that is copied back,
        // as its input and output must not overlap); others are copied into a block (a short one padded) and back.
        const bool inPlace = data->stride == 1 && n == kNetworkBlock;
        const SNetworkRows matrix = inPlace ? MatrixNetworkRows(*data, r0) : SNetworkRows{};
        unsigned cur = 0;
        SNetworkRows from = matrix;
        if (!inPlace) {
            GatherNetworkRows(*data, r0, n, block[0]);
            from = blockRows[0];
            cur = 1;
        }
        bool written = false;  // whether the last step wrote the matrix
        for (std::size_t i = 0; i < steps; ++i) {
            // the last step into the matrix where the first did not read it from there
            written = inPlace && i + 1 == steps && i > 0;
            const SNetworkRows to = written ? matrix : blockRows[cur];
            std::size_t b = 0;
            if (i < count)
                corrections[i]->CorrectRows(r0, n, from, to, b);
            else
                conversion->CorrectRows(n, from, to, b);
            bad[i] += b;
            from = to;
            cur ^= 1;
        }
        if (!written)
            ScatterNetworkRows(block[cur ^ 1], n, *data, r0);
    }
    for (std::size_t i = 0; i < steps; ++i)
        if (bad[i])
            (i < count ? static_cast<const CCustomCalibration*>(corrections[i]) : conversion)->LogBadData(bad[i]);
}

void ProcessNetworkCorrections(const std::vector<CNetworkCorrection*>& corrections, const SDataMatrixView* data,
                               int kind, CConversionZ* conversion)
{
    auto inOrder = [&](auto&& step) {
        for (std::uint8_t type = 0; type < 2; ++type)
            for (CNetworkCorrection* c : corrections)
                if (c && c->IsEnabled() && c->GetCorrectionType() == type)
                    step(c);
    };
    if (!data || !data->isPart) {  // each step reports it, as alone
        inOrder([&](CNetworkCorrection* c) { c->DoProcessData(data, kind); });
        if (conversion)
            conversion->DoProcessData(data, kind);
        return;
    }
    // The steps that DoProcessData would let run, their networks' values at the rows' frequencies made first.
    auto takes = [&](CCustomCalibration* c) { return c->GetCorrectionMask() != 0 && c->CanProcess(kind); };
    std::vector<CNetworkCorrection*> steps;
    inOrder([&](CNetworkCorrection* c) {
        if (takes(c) && c->BeginRows(data))
            steps.push_back(c);
    });
    const CConversionZ* z = conversion && takes(conversion) && conversion->BeginRows(data) ? conversion : nullptr;
    if (!steps.empty() || z)
        RunNetworkPass(data, steps.data(), steps.size(), z);
}
