#include "Tempora.h"

#include <Assert.h>
#include <AutoPtr.h>
#include <Catalogue.h>
#include <FormatArgs.h>
#include <Log.h>
#include <Trace.h>
#include <XmlHelpers.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "Tempora_COM.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A transmission path ("S21", "S12", "S31", "S42" ...) is travelled once; everything else is a reflection.
bool IsTransmission(const std::string& name)
{
    return name.size() == 3 && (name[0] == 'S' || name[0] == 's') && std::isdigit(static_cast<unsigned char>(name[1])) &&
           std::isdigit(static_cast<unsigned char>(name[2])) && name[1] != name[2];
}

// The smallest power of two strictly greater than v (v >= 1).
int PowerOfTwoAbove(int v)
{
    int d = 1;
    while (d <= v) d <<= 1;
    return d;
}

// How far a point may lie from its place on the grid, and a step from the grid's step, in grid steps: far above
// the rounding of frequencies to whole hertz or of a typed list, far below what a repeated frequency (half a
// step over half the sweep), a point out of order or a second band give.
constexpr double kGridSlack = 0.25;

// The first point (index) that keeps the sweep from being one evenly stepped ascending grid, -1 for none. The
// grid's step is that of the points before the last: a linear sweep of whole hertz from its start puts its last
// point at its stop, so its last step may be shorter than the others, down to a few hertz. Every step before the
// last, and every point's place, must keep to the grid; the last point lies after the one before it, at most a
// step away. A point that is no number counts as off the grid.
int UnevenPoint(int n, const double* x)
{
    if (!std::isfinite(x[0])) return 0;  // else its neighbour, compared with it, would be named
    if (n < 3) return x[1] - x[0] > 0 && std::isfinite(x[1] - x[0]) ? -1 : 1;
    const double step = (x[n - 2] - x[0]) / (n - 2);
    if (!(step > 0) || !std::isfinite(step)) {
        for (int i = 1; i < n - 1; ++i)
            if (!(x[i] > x[i - 1]) || !std::isfinite(x[i])) return i;
        return 1;
    }
    const double slack = kGridSlack * step;
    // The step that breaks the grid names the point (a repeat, a jump to a second band) ...
    for (int i = 1; i < n - 1; ++i)
        if (!(std::fabs(x[i] - x[i - 1] - step) <= slack)) return i;
    // ... and small steps that add up to a point off its place name that point.
    for (int i = 1; i < n - 1; ++i)
        if (!(std::fabs(x[i] - (x[0] + i * step)) <= slack)) return i;
    const double last = x[n - 1] - x[n - 2];
    return last > 0 && last <= step + slack ? -1 : n - 1;
}

// A phase difference into [-π, π]: the step between neighbouring points of a smooth response.
double WrapTwoPi(double phi)
{
    return std::remainder(phi, 2.0 * kPi);
}

}  // namespace

CTempora::CTempora()
{
    m_velocity = kLightSpeed / std::sqrt(m_permittivity);
}

CTempora::~CTempora()
{
    ResizeBuffer(0);
    DetachAutomation();
}

void CTempora::DetachAutomation()
{
    if (!m_automation) return;
    TTempora_COMImpl* a = m_automation;
    m_automation = nullptr;
    a->Detach();
    a->Release();
}

IAutomationObject* CTempora::GetAutomationInterface()
{
    if (!m_automation) {
        m_automation = new TTempora_COMImpl(this);
        m_automation->AddRef();
    }
    m_automation->AddRef();
    return m_automation;
}

// ---------------------------------------------------------------------------------------------------------
// Settings

double CTempora::GetCenter() const
{
    if (m_stimulusType == stTime) return m_center;
    return m_velocity * m_center * (m_twoWay ? 0.5 : 1.0);
}

double CTempora::GetBand() const
{
    if (m_stimulusType == stTime) return m_band;
    return m_velocity * m_band * (m_twoWay ? 0.5 : 1.0);
}

bool CTempora::SetCenter(double value)
{
    if (!std::isfinite(value)) return false;
    const double seconds = m_stimulusType == stTime ? value : value / m_velocity * (m_twoWay ? 2.0 : 1.0);
    if (!std::isfinite(seconds)) return false;
    m_center = seconds;
    return true;
}

bool CTempora::SetBand(double value)
{
    if (!std::isfinite(value) || !(value > 0)) return false;
    const double seconds = m_stimulusType == stTime ? value : value / m_velocity * (m_twoWay ? 2.0 : 1.0);
    if (!std::isfinite(seconds) || !(seconds > 0)) return false;
    m_band = seconds;
    return true;
}

bool CTempora::SetPermittivity(double epsilon)
{
    if (!std::isfinite(epsilon) || !(epsilon > 0)) return false;
    if (m_stimulusType == stDistance) {
        // The shown lengths stay: the times grow with the slower line.
        const double scale = std::sqrt(epsilon / m_permittivity);
        const double c = m_center * scale, b = m_band * scale;
        if (!std::isfinite(c) || !std::isfinite(b) || !(b > 0)) return false;
        m_center = c;
        m_band = b;
    }
    m_permittivity = epsilon;
    m_velocity = kLightSpeed / std::sqrt(epsilon);
    return true;
}

bool CTempora::SetStimulusType(EStimulusType type)
{
    if (type != stTime && type != stDistance) return false;
    m_stimulusType = type;
    return true;
}

bool CTempora::SetActionType(EWindowActionType type)
{
    if (type != watBandPass && type != watNotch) return false;
    m_actionType = type;
    return true;
}

bool CTempora::SetBetaKaiser(double beta)
{
    if (!std::isfinite(beta) || beta < 0 || beta > Fourier::CWeightWindow::kMaxBeta) return false;
    m_beta = beta;
    return true;
}

bool CTempora::SetResponseZeroValue(double value)
{
    if (!std::isfinite(value)) return false;
    m_zeroValue = value;
    return true;
}

double CTempora::ModulPi(double phi)
{
    if (!std::isfinite(phi)) return std::numeric_limits<double>::quiet_NaN();
    // What subtracting (or adding) π until the value lies in [-π, π] gives, without the loop: fmod is exact.
    if (phi > kPi) {
        const double r = std::fmod(phi, kPi);
        return r == 0.0 ? kPi : r;
    }
    if (phi < -kPi) {
        const double r = std::fmod(phi, kPi);
        return r == 0.0 ? -kPi : r;
    }
    return phi;
}

void CTempora::ResizeBuffer(int n)
{
    if (n < 0) n = 0;
    if (n == m_bufferLength) return;
    delete[] m_x;
    delete[] m_y;
    delete[] m_z;
    m_x = m_y = m_z = nullptr;
    m_bufferLength = 0;
    if (n > 0) {
        m_x = new double[n]();
        m_y = new double[n]();
        m_z = new double[n]();
    }
    m_bufferLength = n;
}

void CTempora::UpdateStatus()
{
    SetStatusText(GetEnabled() ? TrDiagram("Ф") : "");
}

void CTempora::UpdateFilter()
{
    UpdateStatus();
    FilterParametersUpdated(true);
}

void CTempora::Assign(CFilter* other)
{
    auto* o = dynamic_cast<CTempora*>(other);
    if (!o || o == this) return;
    SetEnabled(o->GetEnabled(), false);
    SetStimulusType(o->GetStimulusType());
    SetPermittivity(o->GetPermittivity());
    SetCenter(o->GetCenter());
    SetBand(o->GetBand());
    SetActionType(o->GetActionType());
    SetBetaKaiser(o->GetBetaKaiser());
    SetAutoZeroMode(o->IsAutoZeroMode());
    SetResponseZeroValue(o->GetResponseZeroValue());
    SetExtrapolMode(o->GetExtrapolMode());
    UpdateStatus();
}

// ---------------------------------------------------------------------------------------------------------
// Trace and measurement changes

void CTempora::TraceChanged()
{
    CTrace* trace = GetTrace();
    if (!trace) return;
    const bool applies = trace->GetAxisText(1).find("Cmplx") != std::string::npos ||
                         trace->GetMeasurementSecondaryText().empty();
    if (applies) {
        SetNotApplicable(false);
        return;
    }
    SetNotApplicable(true);
    if (GetEnabled()) {
        SetEnabled(false, false);
        UpdateFilter();
    }
}

void CTempora::MeasurementChanged(bool& flag, EMeasureParam kind)
{
    CTrace* trace = GetTrace();
    if (!trace) return;
    if (kind == mpParameter || kind == mpSource) m_twoWay = !IsTransmission(trace->GetMeasurementName());
    if (!GetEnabled()) return;
    if (kind == mpStimulus && trace->GetAxisText(0).find("Hz") == std::string::npos) {
        SetEnabled(false, false);
        UpdateFilter();
    }
    if (trace->GetSourceName() != "Memory" && kind != mpSource && kind != mpScale && kind != mpAppearance) flag = false;
}

// ---------------------------------------------------------------------------------------------------------
// Persistence

int CTempora::Serialize(pugi::xml_node element, const char*)
{
    if (!element) return -1;
    AddAttribute(element, "enabled", GetEnabled());
    AddAttribute(element, "center_value", m_center);
    AddAttribute(element, "band_value", m_band);
    AddAttribute(element, "stim_type", static_cast<int>(m_stimulusType));
    AddAttribute(element, "permittivity", m_permittivity);
    AddAttribute(element, "action_type", static_cast<int>(m_actionType));
    AddAttribute(element, "beta_kaiser", m_beta);
    AddAttribute(element, "auto_zero", m_autoZero);
    AddAttribute(element, "zero_value", m_zeroValue);
    return 0;
}

int CTempora::Deserialize(pugi::xml_node element, const char*)
{
    if (!element) {
        SetEnabled(false, true);
        UpdateStatus();
        return 0;
    }
    const bool enabled = GetNodeBoolValue(element, "@enabled", false);
    // A value that would break the gate reads as its default, and the log says which one.
    const auto replaced = [&element](const char* attribute, const char* value) {
        LogEvent(FormatArgs(TrDiagram("Стробирование: недопустимое значение \"%0\" атрибута %1 заменено "
                                      "значением по умолчанию %2"),
                            element.attribute(attribute).value(), attribute, value));
    };
    double centre = GetNodeDoubleValue(element, "@center_value", kDefaultCenter);
    double band = GetNodeDoubleValue(element, "@band_value", kDefaultBand);
    if (!std::isfinite(centre)) {
        replaced("center_value", "1e-9");
        centre = kDefaultCenter;
    }
    if (!std::isfinite(band) || !(band > 0)) {
        replaced("band_value", "2e-9");
        if (centre != kDefaultCenter) replaced("center_value", "1e-9");  // the pair goes back together
        centre = kDefaultCenter;
        band = kDefaultBand;
    }
    const int stim = GetNodeIntValue(element, "@stim_type", 0);
    double eps = GetNodeDoubleValue(element, "@permittivity", 1.0);
    if (!std::isfinite(eps) || !(eps > 0)) {
        replaced("permittivity", "1");
        eps = 1.0;
    }
    const int action = GetNodeIntValue(element, "@action_type", 0);
    double beta = GetNodeDoubleValue(element, "@beta_kaiser", kDefaultBeta);
    if (!std::isfinite(beta) || beta < 0 || beta > Fourier::CWeightWindow::kMaxBeta) {
        replaced("beta_kaiser", "6");
        beta = kDefaultBeta;
    }
    double zero = GetNodeDoubleValue(element, "@zero_value", 0.0);
    if (!std::isfinite(zero)) {
        replaced("zero_value", "0");
        zero = 0.0;
    }

    m_center = centre;
    m_band = band;
    m_stimulusType = stim == 1 ? stDistance : stTime;
    m_permittivity = eps;
    m_velocity = kLightSpeed / std::sqrt(eps);
    m_actionType = action == 1 ? watNotch : watBandPass;
    m_beta = beta;
    m_autoZero = GetNodeBoolValue(element, "@auto_zero", true);
    m_zeroValue = zero;
    SetEnabled(enabled, true);
    UpdateFilter();
    return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Processing

void CTempora::PassBad(const char* what)
{
    if (m_badPortionLogged) return;
    m_badPortionLogged = true;
    LogEvent(std::string(TrDiagram("Стробирование: порция данных передана без фильтрации: ")) + what);
}

bool CTempora::PassNonFinite(int n, const double* y, const double* z)
{
    int bad = -1;
    for (int i = 0; i < n && bad < 0; ++i)
        if (!std::isfinite(y[i]) || !std::isfinite(z[i])) bad = i;
    if (bad < 0) return false;
    if (!m_nonFiniteLogged) {
        m_nonFiniteLogged = true;
        LogEvent(FormatArgs(TrDiagram("Стробирование: развёртка передана без фильтрации: точка %0 не является "
                                      "числом (NaN или бесконечность); следующие такие развёртки тоже не "
                                      "фильтруются"),
                            std::to_string(bad + 1).c_str()));
    }
    return true;
}

void CTempora::ProcessData(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z)
{
    if (!GetEnabled() || count == 0 || total < 2) return;
    // Anything unusable passes unfiltered: the arrays stay the caller's, nothing is read from them.
    if (!z) {
        AssertFunction(__DATE__, SourceStem(__FILE__).c_str(), "CTempora", "ProcessData", "z!=NULL", __LINE__);
        return;
    }
    if (!x || !y) {
        AssertFunction(__DATE__, SourceStem(__FILE__).c_str(), "CTempora", "ProcessData", "x!=NULL && y!=NULL",
                       __LINE__);
        return;
    }
    if (first < 0 || count < 0 || first >= total || count > total - first) {
        PassBad("first, count or total out of range");
        return;
    }
    if (total > kMaxPoints) {
        PassBad("too many points");
        return;
    }

    if (reset) m_resetPending = true;
    // A new total, a reset, or a portion that does not continue the sweep starts the sweep again here.
    if (total != m_bufferLength || reset || m_filled == 0 || first != (m_accStart + m_filled) % total) {
        ResizeBuffer(total);
        m_accStart = first;
        m_filled = 0;
    }
    std::memcpy(m_x + first, x, sizeof(double) * count);
    std::memcpy(m_y + first, y, sizeof(double) * count);
    std::memcpy(m_z + first, z, sizeof(double) * count);
    m_filled += count;
    delete[] x;
    delete[] y;
    delete[] z;
    x = y = z = nullptr;
    if (m_filled < total) {
        first = 0;
        count = 0;
        return;
    }

    // Complete: the buffers go to the caller.
    if (m_resetPending) {
        m_resetPending = false;
        reset = true;
    }
    const int n = total;
    x = m_x;
    y = m_y;
    z = m_z;
    m_x = m_y = m_z = nullptr;
    m_bufferLength = 0;
    m_filled = 0;
    m_accStart = 0;
    first = 0;
    count = n;

    const int uneven = UnevenPoint(n, x);
    if (uneven >= 0) {
        // A grid that is not one evenly stepped ascending run of frequencies (falling, a list of two bands,
        // points out of order) has no time domain the transform could stand for: the gate goes off, and says
        // why.
        LogEvent(FormatArgs(TrDiagram("Стробирование выключено: частоты развёртки не образуют равномерной "
                                      "возрастающей сетки (точка %0), а преобразование во временную "
                                      "область требует равного шага"),
                            std::to_string(uneven + 1).c_str()));
        // Nothing to show: the buffers are freed rather than handed over empty.
        delete[] x;
        delete[] y;
        delete[] z;
        x = y = z = nullptr;
        count = 0;
        reset = true;
        SetEnabled(false, false);
        UpdateFilter();
        return;
    }
    if (PassNonFinite(n, y, z)) return;
    Gate(n, x, y, z);
}

void CTempora::Gate(int n, const double* x, double* y, double* z)
{
    using cplx = std::complex<double>;
    const bool lowPass = x[1] - x[0] == x[0];
    m_blockedLowPass = !lowPass;

    bool zeroChanged = false;
    if (lowPass && m_autoZero) {
        const cplx p0(y[0], z[0]);
        double estimate = 0.0;
        if (std::abs(p0) >= 0.5) {
            const double a = std::arg(p0);
            estimate = a >= kPi / 2 || a <= -kPi / 2 ? -1.0 : 1.0;
        }
        if (estimate != m_zeroValue) {
            m_zeroValue = estimate;
            zeroChanged = true;
        }
    }

    const int d = lowPass ? PowerOfTwoAbove(2 * n + 2) : PowerOfTwoAbove(n);
    m_work.assign(static_cast<std::size_t>(d), cplx());
    cplx* a = m_work.data();
    if (lowPass) {
        a[0] = cplx(m_zeroValue, 0.0);
        for (int i = 1; i <= n; ++i) {
            a[i] = cplx(y[i - 1], z[i - 1]);
            a[d - i] = std::conj(a[i]);
        }
    } else {
        for (int i = 0; i < n; ++i) a[i] = cplx(y[i], z[i]);
    }
    if (m_extrapolation && n >= 41) Extrapolate(a, n, d, lowPass);

    // One bin of the time domain: the inverse of d frequency steps. The step is that of the points before the
    // last: a linear sweep's last step, up to its stop, may be the shorter.
    const double step = n > 2 ? (x[n - 2] - x[0]) / (n - 2) : x[1] - x[0];
    const double binTime = 1.0 / (static_cast<double>(d) * step);
    const SGateKey key{d, m_beta, d / 2 + m_center / binTime, m_band / binTime};
    if (!std::isfinite(key.centre) || !std::isfinite(key.width)) {
        // Too far or too wide to count in bins, yet a gate all the same: a centre that far lies outside the
        // record (every weight 0, a band-pass keeps nothing), a band that wide covers it whole (every weight 1).
        m_gate.assign(static_cast<std::size_t>(d), std::isfinite(key.centre) ? 1.0 : 0.0);
        m_gateKey = SGateKey();
    } else if (!(key == m_gateKey) || static_cast<int>(m_gate.size()) != d) {
        if (!m_window.Prepare(Fourier::CWeightWindow::wtKaiser, d, m_beta, key.centre, key.width, true)) {
            m_gateKey = SGateKey();
            return;  // a gate that cannot be formed leaves the sweep as measured
        }
        m_gate.resize(static_cast<std::size_t>(d));
        // Time bins from d/2 up stand for negative times: the gate is read rotated by half its size.
        for (int i = 0; i < d; ++i) m_gate[i] = m_window.Window(i < d / 2 ? i + d / 2 : i - d / 2);
        m_gateKey = key;
    }

    m_fft.Transform(static_cast<std::size_t>(d), a, a, true);
    if (m_actionType == watNotch) {
        for (int i = 0; i < d; ++i) a[i] *= 1.0 - m_gate[i];
    } else {
        for (int i = 0; i < d; ++i) a[i] *= m_gate[i];
    }
    m_fft.Transform(static_cast<std::size_t>(d), a, a, false);
    const int offset = lowPass ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        y[i] = a[i + offset].real();
        z[i] = a[i + offset].imag();
    }
    if (zeroChanged) UpdateFilter();
}

void CTempora::Extrapolate(std::complex<double>* a, int n, int d, bool lowPass)
{
    if (!a || n < 41) return;
    const int offset = lowPass ? 1 : 0;
    const int fillEnd = lowPass ? d / 2 : d - 1;  // last bin filled
    if (n + offset > fillEnd) return;
    const int m = n - n / 20;
    const int b = n - m;
    // Unwrapped phase of the last b points, their mean magnitude.
    std::vector<double> phi(static_cast<std::size_t>(b));
    double magnitude = 0.0;
    for (int j = 0; j < b; ++j) {
        const std::complex<double> v = a[m + offset + j];
        phi[j] = j == 0 ? std::arg(v) : phi[j - 1] + WrapTwoPi(std::arg(v) - std::arg(a[m + offset + j - 1]));
        magnitude += std::abs(v);
    }
    magnitude /= b;
    // Least-squares line through the phases, about their middle index c.
    const double c = (b - 1) / 2.0;
    double s = 0.0, mean = 0.0;
    for (int j = 0; j < b; ++j) {
        s += (j - c) * phi[j];
        mean += phi[j];
    }
    mean /= b;
    const double slope = 12.0 * s / (static_cast<double>(b) * (static_cast<double>(b) * b - 1.0));
    const double phase0 = mean - slope * c;  // at the first fitted point
    for (int h = n + offset; h <= fillEnd; ++h) {
        a[h] = std::polar(magnitude, phase0 + slope * (h - m - offset));
        if (lowPass && h < d / 2) a[d - h] = std::conj(a[h]);
    }
    if (lowPass) a[d / 2] = std::complex<double>(a[d / 2].real(), 0.0);  // the middle bin is its own mirror
}
