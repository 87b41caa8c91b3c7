#include "NetworkModels.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string_view>
#include <tuple>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "ConversionZ.h"
#include "XmlHelpers.h"

namespace {
const char* kSource = "CorrectionNetwork";

const char* const kModelNames[8] = {
    "Посл. C, шунт C", "Посл. C, шунт L", "Посл. L, шунт C", "Посл. L, шунт L",
    "Шунт C, посл. C", "Шунт C, посл. L", "Шунт L, посл. C", "Шунт L, посл. L",
};

// A double attribute; the default when it is missing, false when it holds something that is not a finite
// number.
bool ReadNumber(pugi::xml_node node, const char* name, double& value)
{
    pugi::xml_attribute a = node.attribute(name);
    if (!a)
        return true;
    double v = 0;
    if (!TextToDouble(a.value(), v) || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

void SetThru(CSParamMatrix& S)
{
    S[0][0] = S[1][1] = 0;
    S[0][1] = S[1][0] = 1;
}

// A file's content as a network reads it: the same file (whatever path names it) with the same text. The
// text's hash stands for the text, so that a file written again in place, even within the clock's tick, is
// another content.
using ContentKey = std::tuple<std::uint64_t, std::uint64_t, std::size_t, std::size_t, unsigned>;

ContentKey KeyOf(const SVCore::STouchstoneText& file)
{
    return ContentKey(file.device, file.inode, file.text.size(), std::hash<std::string_view>()(file.text),
                      file.portsHint);
}

// The tables of the data files that networks hold now: a file read again while one is held is shared, not
// parsed into another copy. An entry lives as long as a network holds its table.
class CLoadedTables {
public:
    std::shared_ptr<const SVCore::CDoubleTable> Find(const ContentKey& key)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const auto it = m_tables.find(key);
        return it == m_tables.end() ? nullptr : it->second.lock();
    }
    void Add(const ContentKey& key, const std::shared_ptr<const SVCore::CDoubleTable>& table)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_tables.begin(); it != m_tables.end();)
            it = it->second.expired() ? m_tables.erase(it) : std::next(it);
        m_tables[key] = table;
    }

private:
    std::mutex m_lock;
    std::map<ContentKey, std::weak_ptr<const SVCore::CDoubleTable>> m_tables;
};

CLoadedTables& LoadedTables()
{
    static CLoadedTables tables;
    return tables;
}
}  // namespace

// ------------------------------------------------------------------------------------------------------------

void CNetwork::Changed()
{
    static std::atomic<std::uint64_t> revisions{0};
    m_nRevision = ++revisions;
}

// ------------------------------------------------------------------------------------------------------------

int CDataNetwork::LoadFromFile(const std::string& fileName)
{
    m_pData.reset();
    Changed();
    SVCore::STouchstoneText file;
    if (!SVCore::ReadTouchstoneText(fileName.c_str(), file))
        return SVCore::TS_ERROR_FILE;
    const ContentKey key = KeyOf(file);
    if (auto shared = LoadedTables().Find(key)) {
        m_pData = std::move(shared);
        m_sFileName = fileName;
        Changed();
        return 0;
    }
    auto table = std::make_unique<SVCore::CDoubleTable>();
    SVCore::STouchstoneInfo info;
    int r = SVCore::ParseTouchstone(file.text, file.portsHint, *table, &info);
    if (r == 0 && table->Cols() != 9)
        r = SVCore::TS_ERROR_UNSUPPORTED;  // a one-port file describes no two-port network
    // Interpolation needs strictly ascending frequencies: a repeated one has two answers.
    for (std::size_t i = 1; r == 0 && i < table->Rows(); ++i)
        if (!((*table)(i, 0) > (*table)(i - 1, 0)))
            r = SVCore::TS_ERROR_FORMAT;
    if (r != 0)
        return r;
    // The networks work at 50 ohms: data of other reference impedances is renormalised on reading.
    double g[2] = {0, 0};
    for (std::size_t p = 0; p < 2 && p < info.portReferences.size(); ++p)
        g[p] = (50.0 - info.portReferences[p]) / (50.0 + info.portReferences[p]);
    if (g[0] != 0 || g[1] != 0) {
        const unsigned index[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // S11, S21, S12, S22 of the file
        for (std::size_t i = 0; i < table->Rows(); ++i) {
            double* row = table->Row(i);
            CSParamMatrix S;
            for (unsigned k = 0; k < 4; ++k)
                S[index[k][0]][index[k][1]] = cplx(row[2 * k + 1], row[2 * k + 2]);
            if (!CConversionZ::Renormalise(S, g[0], g[1]))
                return SVCore::TS_ERROR_FORMAT;
            for (unsigned k = 0; k < 4; ++k) {
                row[2 * k + 1] = S[index[k][0]][index[k][1]].real();
                row[2 * k + 2] = S[index[k][0]][index[k][1]].imag();
            }
        }
    }
    std::shared_ptr<const SVCore::CDoubleTable> loaded = std::move(table);
    LoadedTables().Add(key, loaded);
    m_pData = std::move(loaded);
    m_sFileName = fileName;
    Changed();
    return 0;
}

int CDataNetwork::Deserialize(pugi::xml_node node)
{
    const std::string name = GetNodeStringValue(node, "@filename", "");
    if (name.empty()) {
        m_pData.reset();
        Changed();
        return SVCore::TS_ERROR_FILE;
    }
    return LoadFromFile(name);
}

bool CDataNetwork::DataRange(double& lowest, double& highest) const
{
    if (!m_pData || m_pData->Rows() == 0)
        return false;
    lowest = (*m_pData)(0, 0);  // the rows rise strictly (the reader refuses others)
    highest = (*m_pData)(m_pData->Rows() - 1, 0);
    return true;
}

void CDataNetwork::GetValue(double f, CSParamMatrix& S) const
{
    if (!m_pData || m_pData->Rows() == 0) {
        PAssertFunction(__DATE__, kSource, "CDataNetwork", "GetValue", "m_pData != NULL", __LINE__,
                        CalText("Не выбран файл описания исключаемой/встраиваемой цепи").c_str());
        SetThru(S);
        return;
    }
    const SVCore::CDoubleTable& t = *m_pData;
    const std::size_t n = t.Rows();
    std::size_t i1 = 0, i2 = 0;
    double w = 1;
    if (f <= t(0, 0)) {
        i1 = i2 = 0;
    } else if (f >= t(n - 1, 0)) {
        i1 = i2 = n - 1;
    } else {
        // the last row at or below f; the next row lies above it
        std::size_t lo = 0, hi = n - 1;
        while (hi - lo > 1) {
            const std::size_t mid = (lo + hi) / 2;
            (t(mid, 0) <= f ? lo : hi) = mid;
        }
        i1 = lo;
        i2 = hi;
        w = std::round((t(i2, 0) - f) / (t(i2, 0) - t(i1, 0)) * 1e12) / 1e12;
    }
    const unsigned index[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};  // S11, S21, S12, S22 of the file
    for (unsigned k = 0; k < 4; ++k) {
        const double re = t(i1, 2 * k + 1) * w + t(i2, 2 * k + 1) * (1 - w);
        const double im = t(i1, 2 * k + 2) * w + t(i2, 2 * k + 2) * (1 - w);
        S[index[k][0]][index[k][1]] = cplx(re, im);
    }
}

int CDataNetwork::Serialize(pugi::xml_node element) const
{
    AddAttribute(element, "filename", m_sFileName);
    return 0;
}

// ------------------------------------------------------------------------------------------------------------

const char* CParamNetwork::ModelName(unsigned model) { return model < 8 ? kModelNames[model] : ""; }

std::string CParamNetwork::GetModelName() const { return ModelName(circuit_model); }

void CParamNetwork::GetParameters(SCircuitParameters& p) const
{
    p.model = circuit_model;
    p.c1 = float(c1);
    p.c2 = float(c2);
    p.r1 = float(r1);
    p.r2 = float(r2);
}

void CParamNetwork::SetParameters(std::uint8_t model, float c1_, float c2_, float r1_, float r2_)
{
    circuit_model = model;
    c1 = c1_;
    c2 = c2_;
    r1 = r1_;
    r2 = r2_;
    Changed();
}

cplx CParamNetwork::ElementImpedance(int k, double w) const
{
    const bool inductor = k == 1 ? (circuit_model & 2) != 0 : (circuit_model & 1) != 0;
    const double X = k == 1 ? c1 : c2;
    const double R = k == 1 ? r1 : r2;
    if (inductor)
        return {R, w * X};
    // R in parallel with the capacitor: R / (1 + jwRC), which is 0 for R = 0 and R at w = 0
    const double wrc = w * R * X;
    const double d = 1 + wrc * wrc;
    return {R / d, -R * wrc / d};
}

void CParamNetwork::GetValue(double f, CSParamMatrix& S) const
{
    // The chain matrix of the two elements scaled by the shunt impedance, turned into S-parameters between
    // the reference impedances: the same values as the normalised impedance matrix gives, but without its
    // cancellation for a shunt element of very high impedance, and without a division by a shunt short.
    const double w = 2 * M_PI * f;
    const cplx z1 = ElementImpedance(1, w), z2 = ElementImpedance(2, w);
    const double r1 = m_dZ[0], r2 = m_dZ[1], rm = 2 * std::sqrt(r1 * r2);
    cplx A, B, C, D, shunt;  // A..D times the shunt impedance
    if (circuit_model & 4) {
        A = z1, B = z1 * z2, C = 1, D = z1 + z2, shunt = z1;  // shunt z1, then series z2
    } else {
        A = z1 + z2, B = z1 * z2, C = 1, D = z2, shunt = z2;  // series z1, then shunt z2
    }
    const cplx n = A * r2 + B + C * r1 * r2 + D * r1;
    S[0][0] = (A * r2 + B - C * r1 * r2 - D * r1) / n;
    S[1][1] = (-A * r2 + B - C * r1 * r2 + D * r1) / n;
    S[1][0] = S[0][1] = rm * shunt / n;
}

int CParamNetwork::Deserialize(pugi::xml_node node)
{
    CParamNetwork fresh;
    double values[4] = {fresh.c1, fresh.c2, fresh.r1, fresh.r2};
    const char* names[4] = {"c1", "c2", "r1", "r2"};
    for (int i = 0; i < 4; ++i)
        if (!ReadNumber(node, names[i], values[i]))
            return -1;
    long long model = 0;
    if (pugi::xml_attribute a = node.attribute("circuit_model"))
        if (!TextToInt(a.value(), model) || model < 0 || model > 7)
            return -1;
    circuit_model = std::uint8_t(model);
    c1 = values[0];
    c2 = values[1];
    r1 = values[2];
    r2 = values[3];
    Changed();
    return 0;
}

int CParamNetwork::Serialize(pugi::xml_node element) const
{
    AddAttribute(element, "circuit_model", int(circuit_model));
    AddAttribute(element, "c1", c1);
    AddAttribute(element, "c2", c2);
    AddAttribute(element, "r1", r1);
    AddAttribute(element, "r2", r2);
    return 0;
}

// ------------------------------------------------------------------------------------------------------------

void CLineNetwork::GetValue(double f, CSParamMatrix& S) const
{
    const double F = f * 1e-9;
    const double k = std::pow(10.0, -double(RdB) * F / 20);
    // The skin-effect terms grow as 1/sqrt(F) towards 0 Hz and need a positive impedance; at 0 Hz, and for
    // a line without a positive impedance, they are taken as 0 (the line there is lossless).
    const double zl = ZL > 0 ? double(ZL) : 0.0;
    const double rootF = F > 0 ? std::sqrt(F) : 0.0;
    const double al = zl > 0 ? rootF * RLoss * dt / (2 * zl) : 0.0;
    const double bl = 2 * M_PI * F * dt;
    const double s = F > 0 ? RLoss * rootF / (4 * M_PI * F) : 0.0;
    const cplx zc(zl + s, -s);
    const cplx rho = (zc - m_dZ) / (zc + m_dZ);
    const cplx p1 = k * std::exp(-al) * cplx(std::cos(bl), -std::sin(bl));
    const cplx p2 = k * k * std::exp(-2 * al) * cplx(std::cos(2 * bl), -std::sin(2 * bl));
    const cplx rho2 = rho * rho;
    const cplx D = 1.0 - rho2 * p2;
    if (D == cplx(0)) {
        // a totally reflecting line of no electrical length: it passes everything through
        S[0][0] = S[1][1] = 0;
        S[0][1] = S[1][0] = p1;
        return;
    }
    S[0][0] = S[1][1] = rho - rho * (1.0 - rho2) * p2 / D;
    S[0][1] = S[1][0] = (1.0 - rho2) * p1 / D;
}

int CLineNetwork::Deserialize(pugi::xml_node node)
{
    double values[4] = {dt, ZL, RLoss, RdB};
    const CLineNetwork fresh;
    values[0] = fresh.dt, values[1] = fresh.ZL, values[2] = fresh.RLoss, values[3] = fresh.RdB;
    const char* names[4] = {"dt", "ZL", "RLoss", "RdB"};
    for (int i = 0; i < 4; ++i)
        if (!ReadNumber(node, names[i], values[i]))
            return -1;
    dt = float(values[0]);
    ZL = float(values[1]);
    RLoss = float(values[2]);
    RdB = float(values[3]);
    Changed();
    return 0;
}

void CLineNetwork::SetParameters(const SLineParameters& p)
{
    dt = p.dt;
    ZL = p.ZL;
    RLoss = p.RLoss;
    RdB = p.RdB;
    Changed();
}

int CLineNetwork::Serialize(pugi::xml_node element) const
{
    AddAttribute(element, "dt", double(dt));
    AddAttribute(element, "ZL", double(ZL));
    AddAttribute(element, "RLoss", double(RLoss));
    AddAttribute(element, "RdB", double(RdB));
    return 0;
}

std::unique_ptr<CNetwork> CreateNetwork(std::uint8_t type)
{
    switch (type) {
    case 0:
        return std::make_unique<CDataNetwork>();
    case 1:
        return std::make_unique<CParamNetwork>();
    case 2:
        return std::make_unique<CLineNetwork>();
    default:
        return nullptr;
    }
}
