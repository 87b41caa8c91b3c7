/*
 * Holds a trace's filter chain and a memory of its raw sweeps. Setting the measurement, source or
 * stimulus axis calls each filter's MeasurementChanged, and any filter can clear DataValid there;
 * the other texts only call TraceChanged. RunFilters stores each raw portion in buffers the size
 * of the sweep. Once every point has arrived, it saves the sweep as the last complete one, then
 * passes the portion through the filters in order. Reprocess replays a copy of that saved sweep as
 * one portion, and ClearFilters destroys filters newest first with their own deleters.
 */
#include "Trace.h"

#include <algorithm>
#include <cstring>

CTrace::CTrace() = default;

CTrace::~CTrace()
{
    ClearFilters();
}

bool CTrace::SetMeasurementName(const std::string& name)
{
    // An unchanged name returns true without telling the filters. Otherwise the result is
    // DataValid, false when any filter judged the shown data meaningless.
    if (name == m_measurement) return true;
    m_measurement = name;
    NotifyMeasurement(mpParameter);
    return m_dataValid;
}

void CTrace::SetMeasurementSecondaryText(const std::string& text)
{
    // This setter has no equality check, so the filters hear TraceChanged on every call.
    m_secondary = text;
    NotifyTraceChanged();
}

bool CTrace::SetSourceName(const std::string& name)
{
    if (name == m_source) return true;
    m_source = name;
    NotifyMeasurement(mpSource);
    return m_dataValid;
}

std::string CTrace::GetAxisText(int axis) const
{
    return axis == 0 || axis == 1 ? m_axis[axis] : std::string();
}

bool CTrace::SetAxisText(int axis, const std::string& text)
{
    // Any axis other than 0 or 1 is refused and nothing changes. Axis 0 counts as a measurement
    // change (mpStimulus), while axis 1 only calls TraceChanged.
    if (axis != 0 && axis != 1) return false;
    m_axis[axis] = text;
    if (axis == 0)
        NotifyMeasurement(mpStimulus);
    else
        NotifyTraceChanged();
    return m_dataValid;
}

void CTrace::AddFilter(CFilter* filter, FilterDeleter deleter)
{
    // A null filter is ignored, and its deleter is dropped with it.
    if (!filter) return;
    filter->SetTrace(this);
    // Filters and deleters are pushed together so their indexes match, and ClearFilters pops them
    // in pairs.
    m_filters.push_back(filter);
    m_deleters.push_back(std::move(deleter));
    filter->TraceChanged();
    // The filter learns what the trace measures (a transmission path counts distances one way); the data
    // already shown are not the filter's yet, so its verdict on them does not count.
    bool valid = true;
    filter->MeasurementChanged(valid, mpParameter);
}

void CTrace::ClearFilters()
{
    // Last added first: a later filter may refer to what an earlier one set up.
    while (!m_filters.empty()) {
        CFilter* f = m_filters.back();
        // Both entries are removed before the deleter runs, so the vectors stay paired even during
        // destruction. With an empty deleter, the filter is deleted with delete.
        FilterDeleter d = std::move(m_deleters.back());
        m_filters.pop_back();
        m_deleters.pop_back();
        if (d)
            d(f);
        else
            delete f;
    }
}

void CTrace::NotifyMeasurement(EMeasureParam kind)
{
    bool valid = true;
    for (CFilter* f : m_filters) f->MeasurementChanged(valid, kind);
    // A single false from any filter clears the flag. Nothing here sets it back; only a complete
    // processed sweep does.
    if (!valid) m_dataValid = false;
}

void CTrace::NotifyTraceChanged()
{
    for (CFilter* f : m_filters) f->TraceChanged();
}

void CTrace::KeepRaw(int total, int first, int count, const double* x, const double* y, const double* z)
{
    // Bad portions are ignored. For example, total 10, first 8 and count 3 is refused, because
    // only 2 points remain.
    if (total < 1 || first < 0 || count < 1 || count > total - first || !x || !y || !z) return;
    // A new sweep length reallocates the buffers and drops any partly assembled sweep, but the
    // last complete one is kept.
    if (static_cast<int>(m_rawHave.size()) != total) {
        m_rawX.assign(total, 0.0);
        m_rawY.assign(total, 0.0);
        m_rawZ.assign(total, 0.0);
        m_rawHave.assign(total, 0);
        m_rawFilled = 0;
    }
    // A portion at the start of the sweep begins a new one.
    if (first == 0) {
        std::fill(m_rawHave.begin(), m_rawHave.end(), 0);
        m_rawFilled = 0;
    }
    std::copy(x, x + count, m_rawX.begin() + first);
    std::copy(y, y + count, m_rawY.begin() + first);
    std::copy(z, z + count, m_rawZ.begin() + first);
    // Only newly arrived points are counted. With total 4, portions (0,2) and (2,2) complete the
    // sweep, and a repeated portion adds nothing.
    for (int i = first; i < first + count; ++i)
        if (!m_rawHave[i]) {
            m_rawHave[i] = 1;
            ++m_rawFilled;
        }
    if (m_rawFilled == total) {
        m_lastX = m_rawX;
        m_lastY = m_rawY;
        m_lastZ = m_rawZ;
        m_rawComplete = true;
        // After a complete sweep the marks are reset for the next one, and m_rawComplete stays
        // true from then on.
        std::fill(m_rawHave.begin(), m_rawHave.end(), 0);
        m_rawFilled = 0;
    }
}

void CTrace::RunFilters(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z)
{
    // The raw data are stored before any filter can replace the arrays.
    KeepRaw(total, first, count, x, y, z);
    for (CFilter* f : m_filters) {
        // A filter that keeps the portion leaves count 0 or null arrays, and the filters after it
        // are skipped.
        if (count <= 0 || !x) break;
        f->ProcessData(reset, total, first, count, x, y, z);
    }
    // DataValid is restored only when the result is one whole sweep, with first 0 and count equal
    // to total.
    if (count > 0 && first == 0 && count == total) m_dataValid = true;
}

void CTrace::RequestReprocess()
{
    m_reprocess = true;
    if (m_onReprocess) m_onReprocess(this);
}

bool CTrace::Reprocess(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z)
{
    m_reprocess = false;
    // The request is cleared even when no complete sweep exists to replay.
    if (!m_rawComplete || m_lastX.empty()) return false;
    const int n = static_cast<int>(m_lastX.size());
    auto copy = [n](const std::vector<double>& v) {
        // Fresh arrays let the filters work on them without touching the saved sweep.
        double* a = new double[n];
        std::memcpy(a, v.data(), sizeof(double) * n);
        return a;
    };
    double* px = copy(m_lastX);
    double* py = copy(m_lastY);
    double* pz = copy(m_lastZ);
    bool r = false;
    // The sweep is replayed as a single portion: total and count are n, first is 0, and reset is
    // false.
    int t = n, f = 0, c = n;
    // The copy must not be taken as a new raw sweep: run the filters directly.
    for (CFilter* filter : m_filters) {
        if (c <= 0 || !px) break;
        filter->ProcessData(r, t, f, c, px, py, pz);
    }
    // The caller's arguments change only here, after the filters have run.
    reset = r;
    total = t;
    first = f;
    count = c;
    x = px;
    y = py;
    z = pz;
    if (c > 0 && f == 0 && c == t) m_dataValid = true;
    return true;
}
