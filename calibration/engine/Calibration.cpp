#include "Calibration.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include <sys/mman.h>

#include "CalAssert.h"
#include "CalDialogs.h"
#include "CalHelpers.h"
#include "CalLibrary.h"
#include "Folders.h"
#include "FormatArgs.h"
#include "InputLimits.h"
#include "Log.h"
#include "RepeatedMessages.h"
#include "Touchstone.h"
#include "XmlHelpers.h"

namespace {
const char* kSource = "Calibration";

// The current local date and time, written into the text's own storage.
void SetNowText(std::string& text)
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M:%S", &tm);
    text.assign(buf);
}

inline bool Finite(double v) { return std::isfinite(v); }

// A standard's range of frequencies; a standard whose record cannot be read covers none.
struct SRange {
    double lo = 0, hi = -1;
};

std::vector<SRange> StandardRanges(const std::vector<int>& standards)
{
    std::vector<SRange> ranges(standards.size());
    for (std::size_t i = 0; i < standards.size(); ++i) {
        StandardRecord r{};
        if (GetStandardRecord(standards[i], r) == EBK_OK)
            ranges[i] = {r.fmin, r.fmax};
    }
    return ranges;
}

// The first pair, in the lists' order (every b for a[0] before a[1]), of a range of `a` and one of `b` that share
// a point of `points` (sorted) within [lo, hi], and with `coverA` and `coverB` given, a point covered by a range of
// each of those too. A calibrator's description may list thousands of states in one class: the pair is found in
// time in proportion to the ranges (times a logarithm), not by trying each pair against each pair.
std::optional<std::pair<std::size_t, std::size_t>> FirstSharingPair(const std::vector<double>& points,
                                                                   const std::vector<SRange>& a,
                                                                   const std::vector<SRange>& b, double lo, double hi,
                                                                   const std::vector<SRange>* coverA,
                                                                   const std::vector<SRange>* coverB)
{
    using SSpan = std::pair<std::size_t, std::size_t>;  // the points [first, last) a range holds
    const auto span = [&](double l, double h) -> SSpan {
        if (!(l <= h))
            return {0, 0};
        return {std::size_t(std::lower_bound(points.begin(), points.end(), l) - points.begin()),
                std::size_t(std::upper_bound(points.begin(), points.end(), h) - points.begin())};
    };
    std::vector<SSpan> as, bs, ca, cb;
    for (const SRange& r : a)
        as.push_back(span(std::max(r.lo, lo), std::min(r.hi, hi)));
    for (const SRange& r : b)
        bs.push_back(span(r.lo, r.hi));
    if (coverA && coverB) {
        for (const SRange& r : *coverA)
            ca.push_back(span(r.lo, r.hi));
        for (const SRange& r : *coverB)
            cb.push_back(span(r.lo, r.hi));
    }
    // Points between two consecutive ends of spans are held by the same spans: each such stretch counts once.
    std::vector<std::size_t> ends;
    for (const auto* list : {&as, &bs, &ca, &cb})
        for (const SSpan& s : *list)
            if (s.first < s.second) {
                ends.push_back(s.first);
                ends.push_back(s.second);
            }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    if (ends.size() < 2)
        return std::nullopt;
    const std::size_t m = ends.size() - 1;  // stretches
    const auto stretches = [&](const SSpan& s) -> SSpan {
        if (s.first >= s.second)
            return {0, 0};
        return {std::size_t(std::lower_bound(ends.begin(), ends.end(), s.first) - ends.begin()),
                std::size_t(std::lower_bound(ends.begin(), ends.end(), s.second) - ends.begin())};
    };
    // The stretches that may serve: held by a cover range of each side, when covers are asked for.
    std::vector<char> serves(m, 1);
    if (coverA && coverB) {
        for (const auto* list : {&ca, &cb}) {
            std::vector<long> depth(m + 1, 0);
            for (const SSpan& s : *list) {
                const SSpan t = stretches(s);
                ++depth[t.first];
                --depth[t.second];
            }
            long held = 0;
            for (std::size_t k = 0; k < m; ++k) {
                held += depth[k];
                if (held <= 0)
                    serves[k] = 0;
            }
        }
    }
    // The first range of b holding each stretch: each stretch is given its range once.
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> first(m, kNone), next(m + 1);
    for (std::size_t k = 0; k <= m; ++k)
        next[k] = k;
    const auto unset = [&](std::size_t k) {
        std::size_t root = k;
        while (next[root] != root)
            root = next[root];
        while (next[k] != root) {
            const std::size_t up = next[k];
            next[k] = root;
            k = up;
        }
        return root;
    };
    for (std::size_t j = 0; j < bs.size(); ++j) {
        const SSpan t = stretches(bs[j]);
        for (std::size_t k = unset(t.first); k < t.second; k = unset(k + 1)) {
            first[k] = j;
            next[k] = k + 1;
        }
    }
    for (std::size_t k = 0; k < m; ++k)
        if (!serves[k])
            first[k] = kNone;
    // The least of `first` over any run of stretches, by a table of the least over runs of 2^level.
    std::vector<std::vector<std::size_t>> least{first};
    for (std::size_t width = 2; width <= m; width *= 2) {
        const std::vector<std::size_t>& below = least.back();
        std::vector<std::size_t> level(m - width + 1);
        for (std::size_t k = 0; k + width <= m; ++k)
            level[k] = std::min(below[k], below[k + width / 2]);
        least.push_back(std::move(level));
    }
    for (std::size_t i = 0; i < as.size(); ++i) {
        const SSpan t = stretches(as[i]);
        if (t.first >= t.second)
            continue;
        std::size_t level = 0;
        while ((std::size_t(2) << level) <= t.second - t.first)
            ++level;
        const std::size_t j =
            std::min(least[level][t.first], least[level][t.second - (std::size_t(1) << level)]);
        if (j != kNone)
            return std::pair{i, j};
    }
    return std::nullopt;
}
}  // namespace

void CCustomCalibration::LogBadData(std::size_t points) const
{
    // Terms that are bad at some points are met again in every sweep, hundreds of times a second: the text
    // stays the same (it is what repeats); the points go into the first line and are summed in the count's.
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> g(m_BadDataLock);
        std::string text = CalText("Некорректные калибровочные данные!");
        if (!m_sName.empty()) text += " (" + m_sName + ")";
        if (!m_sLogSource.empty()) text = m_sLogSource + ": " + text;
        lines = m_BadData.Add(text, CRepeatedMessages::Clock::now(), points);
    }
    for (const std::string& line : lines)
        LogEvent(line);
}

void CCustomCalibration::SetLogSource(const std::string& source)
{
    std::lock_guard<std::mutex> g(m_BadDataLock);
    m_sLogSource = source;
}

// ------------------------------------------------------------------------------------------------------------

CCustomCalibration::CCustomCalibration(const char* name) : m_sName(name ? name : ""), m_pOptions(new CCalibrationOptionList)
{
    AddOption("Верификация калибровки", "Выполнить верификацию калибровки на встроенном устройстве");
}

void CCustomCalibration::SetPortIdentity(int port, const char* idPrefix, const char* notation, const char* hint)
{
    const std::string p = std::to_string(port + 1);
    m_sId = idPrefix + p;
    m_sNotation = FormatArgs(CalText(notation), p.c_str());
    m_sHint = FormatArgs(CalText(hint), p.c_str());
    m_nPort = port;
}

SOption* CCustomCalibration::AddOption(const char* name, const char* hint)
{
    const std::string n = CalText(name), h = CalText(hint);
    return m_pOptions->Add(n.c_str(), h.c_str());
}

CCalibrationMeasurement* CCustomCalibration::AddKitMeasurement(const char* name, int port, int standard, int kitClass)
{
    CCalibrationMeasurement* m = AddMeasurement(name, port);
    m->SetStandard(standard);
    m->SetKitClass(kitClass);
    return m;
}

CCustomCalibration::~CCustomCalibration()
{
    CCustomCalibration::UpdateState(0xffff);
    CCustomCalibration::ClearMeasurements();
    for (CErrorFactor* f : m_vErrorFactors)
        delete f;
    delete m_pOptions;
}

CErrorFactor* CCustomCalibration::GetErrorFactor(const char* name, unsigned port)
{
    if (!name)
        return nullptr;
    for (CErrorFactor* f : m_vErrorFactors)
        if (unsigned(f->port) == port && f->name == name)
            return f;
    return nullptr;
}

void CCustomCalibration::DoProcessData(const SDataMatrixView* data, int kind)
{
    if (!m_nCorrectionMask || !CanProcess(kind))
        return;
    if (!CAL_ASSERT_TEXT(data && data->isPart, "pDVP", kSource, "CCustomCalibration", "DoProcessData"))
        return;
    if (data->offset == 0) {
        m_bInterpolated = false;
        // Grids other than the calibration's own (a sibling's, one filled from the data) may have changed in
        // their place since the last sweep: their orders are found again, once a sweep.
        for (SGridOrder& o : m_GridOrder)
            if (o.data != m_vFrequencies.data())
                o.kind = -2;
    }
    ProcessData(data, kind);
}

std::string CCustomCalibration::GetParameter(const char* key) const
{
    if (EqualNoCase(key, "name"))
        return m_sName;
    if (EqualNoCase(key, "id"))
        return m_sId;
    if (EqualNoCase(key, "notation"))
        return m_sNotation;
    if (EqualNoCase(key, "hint"))
        return m_sHint;
    if (EqualNoCase(key, "time"))
        return m_sTime;
    if (EqualNoCase(key, "calkit"))
        return m_sCalKit;
    CAL_ASSERT_TEXT(false, "false", kSource, "CCustomCalibration", "GetParameter");
    return std::string();
}

bool CCustomCalibration::AllMeasured()
{
    for (CCalibrationMeasurement* m : m_vMeasurements)
        if (!m->IsComplete(false))
            return false;
    return true;
}

void CCustomCalibration::OptionChanged(SOption*) {}

void CCustomCalibration::UpdateState(std::uint16_t mask)
{
    if (!(mask & m_nCorrectionMask))
        return;
    m_nCorrectionMask = 0;
    ResizeErrorFactors(0);
    if (OnReset)
        OnReset(this);
}

bool CCustomCalibration::UpdateStateHoldingHook(std::uint16_t mask)
{
    auto hook = std::move(OnReset);
    OnReset = nullptr;
    const bool drops = (mask & m_nCorrectionMask) != 0;
    UpdateState(mask);
    OnReset = std::move(hook);
    return drops && OnReset;
}

int CCustomCalibration::SetParameter(const char* key, const char* value)
{
    if (EqualNoCase(key, "calkit"))
        m_sCalKit = value ? value : "";
    return -1;
}

void CCustomCalibration::CompleteCalibration()
{
    ForgetPlainTerms();
    if (m_vFrequencies.empty())
        m_nCorrectionMask = 0;
    for (CCalibrationMeasurement* m : m_vMeasurements)
        m->SetPointCount(0);
    SetNowText(m_sTime);
    m_sCalKit = m_sKitDescription;
    ClearMeasurements();
}

void CCustomCalibration::ClearMeasurements()
{
    for (CCalibrationMeasurement* m : m_vMeasurements)
        delete m;
    m_vMeasurements.clear();
    for (CCalibrationStep* s : m_vSteps)
        delete s;
    m_vSteps.clear();
}

bool CCustomCalibration::CanProcess(int) { return true; }

int CCustomCalibration::SetParams(SCalParams*, int, bool) { return -1; }

void CCustomCalibration::ResizeErrorFactors(unsigned n)
{
    // Emptied terms give their storage back: dropped data of a large grid holds no memory.
    auto size = [](std::vector<double>& v, unsigned count) {
        if (count == 0)
            std::vector<double>().swap(v);
        else
            v.assign(count, 0.0);
    };
    size(m_vFrequencies, n);
    InvalidateInterpolationCache();
    for (CErrorFactor* f : m_vErrorFactors) {
        size(f->re, n);
        size(f->im, f->complex ? n : 0);
    }
}

CErrorFactor* CCustomCalibration::AddErrorFactor(const char* name, int port, bool complex)
{
    auto* f = new CErrorFactor;
    f->name = name ? name : "";
    f->port = port;
    f->complex = complex;
    f->frequencies = &m_vFrequencies;
    m_vErrorFactors.push_back(f);
    return f;
}

CErrorFactor* CCustomCalibration::GetSiblingErrorFactor(const char* name, int port)
{
    return m_pErrorFactorsStore ? m_pErrorFactorsStore->GetErrorFactor(name, unsigned(port)) : nullptr;
}

CCalibrationMeasurement* CCustomCalibration::AddMeasurement(const char* name, int port, CCustomCalibration* owner,
                                                            bool flag40, bool flag10, bool flag20)
{
    auto* m = new CCalibrationMeasurement(name, port, owner, flag40, flag10, flag20);
    m_vMeasurements.push_back(m);
    return m;
}

bool CCustomCalibration::RemoveMeasurement(CCalibrationMeasurement* m)
{
    auto it = std::find(m_vMeasurements.begin(), m_vMeasurements.end(), m);
    if (it == m_vMeasurements.end())
        return false;
    for (CCalibrationStep* s : m_vSteps)
        for (auto& place : s->Measurement)
            if (place == m)
                place = nullptr;
    m_vMeasurements.erase(it);
    delete m;
    return true;
}

void CCustomCalibration::AddStep(CCalibrationMeasurement* m0, CCalibrationMeasurement* m1,
                                 CCalibrationMeasurement* m2, CCalibrationMeasurement* m3, std::uint8_t kind,
                                 const char* text, const char* hint)
{
    auto* s = new CCalibrationStep;
    s->kind = kind;
    s->Measurement[0] = m0;
    s->Measurement[1] = m1;
    s->Measurement[2] = m2;
    s->Measurement[3] = m3;
    s->text = text ? text : "";
    s->hint = hint ? hint : "";
    m_vSteps.push_back(s);
}

CCalibrationStep* CCustomCalibration::GetStep(unsigned index) const
{
    if (!CAL_ASSERT_TEXT(index < m_vSteps.size(), "index<m_vSteps.size()", kSource, "CCustomCalibration", "GetStep"))
        return nullptr;
    return m_vSteps[index];
}

// ------------------------------------------------------------------------------------------------------------
// Interpolation

void CCustomCalibration::InvalidateInterpolationCache()
{
    ForgetPlainTerms();
    m_dInterpFrequency = NAN;
    m_pInterpGrid = nullptr;
    m_nInterpGridSize = 0;
    m_nGridRises = -1;
    m_nGridRangeKnown = 0;
    for (SGridOrder& o : m_GridOrder)
        o.kind = -2;
}

const CCustomCalibration::SGridOrder& CCustomCalibration::GridOrder(const std::vector<double>& v)
{
    const std::size_t n = v.size();
    const double middle = n ? v[n / 2] : 0;
    for (SGridOrder& o : m_GridOrder) {
        if (o.kind != -2 && o.data == v.data() && o.size == n &&
            (n == 0 || (o.first == v[0] && o.last == v[n - 1] && o.middle == middle))) {
            o.used = ++m_nGridOrderUses;
            return o;
        }
    }
    // A free place, else the one used longest ago.
    SGridOrder* pick = &m_GridOrder[0];
    for (SGridOrder& o : m_GridOrder) {
        const bool free = o.kind == -2, pickFree = pick->kind == -2;
        if (free != pickFree ? free : o.used < pick->used)
            pick = &o;
    }
    SGridOrder& o = *pick;
    o.used = ++m_nGridOrderUses;
    o.middle = middle;
    o.data = v.data();
    o.size = n;
    o.first = n ? v[0] : 0;
    o.last = n ? v[n - 1] : 0;
    bool rises = true, falls = true;
    for (std::size_t i = 1; i < n && (rises || falls); ++i) {
        rises = rises && v[i - 1] <= v[i];
        falls = falls && v[i - 1] >= v[i];
    }
    o.kind = rises ? 1 : falls ? -1 : 0;
    o.order.clear();
    if (o.kind == 0) {
        o.order.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            o.order[i] = std::uint32_t(i);
        // Repeats keep their list order: the first measured of a frequency is found first.
        std::sort(o.order.begin(), o.order.end(),
                  [&v](std::uint32_t a, std::uint32_t b) { return v[a] < v[b] || (v[a] == v[b] && a < b); });
    }
    return o;
}

bool CCustomCalibration::GridRange(double& lowest, double& highest)
{
    if (m_nGridRangeKnown == 0) {
        m_nGridRangeKnown = -1;
        if (!m_vFrequencies.empty()) {
            const auto [lo, hi] = std::minmax_element(m_vFrequencies.begin(), m_vFrequencies.end());
            m_dGridLowest = *lo;
            m_dGridHighest = *hi;
            m_nGridRangeKnown = 1;
        }
    }
    lowest = m_dGridLowest;
    highest = m_dGridHighest;
    return m_nGridRangeKnown == 1;
}

bool CCustomCalibration::GridRisesStrictly()
{
    const std::vector<double>& v = m_vFrequencies;
    if (m_nGridRises < 0 || m_pGridRisesData != v.data() || m_nGridRisesSize != v.size()) {
        bool rises = v.size() >= 2;
        for (std::size_t i = 1; rises && i < v.size(); ++i)
            rises = v[i - 1] < v[i];
        m_nGridRises = rises;
        m_pGridRisesData = v.data();
        m_nGridRisesSize = v.size();
    }
    return m_nGridRises == 1;
}

STermArrays CCustomCalibration::TermArrays(const CErrorFactor* term, bool withPlain)
{
    const std::size_t n = m_vFrequencies.size();
    if (m_vZeros.size() != n)
        m_vZeros.assign(n, 0.0);
    const double* zeros = m_vZeros.data();
    if (!term || term->re.size() != n)
        return {zeros, zeros, true};
    STermArrays t{term->re.data(), term->im.size() == n ? term->im.data() : zeros};
    auto* f = const_cast<CErrorFactor*>(term);  // the cache only
    if (f->plainState < 0 || f->plainRe != t.re || f->plainIm != t.im || f->plainSize != n) {
        f->plainState = PlainTermValues(t.re, n) && (t.im == zeros || PlainTermValues(t.im, n));
        f->finiteState = f->plainState == 1 || (FiniteTermValues(t.re, n) && FiniteTermValues(t.im, n));
        f->plainRe = t.re;
        f->plainIm = t.im;
        f->plainSize = n;
    }
    t.plain = withPlain && f->plainState == 1;
    t.finite = f->finiteState;
    return t;
}

void CCustomCalibration::ForgetPlainTerms()
{
    for (CErrorFactor* f : m_vErrorFactors)
        f->plainState = -1;
}

void CCustomCalibration::PlaceRows(const double* f, std::size_t count, SRowBlock& b, std::size_t& next)
{
    const std::vector<double>& grid = m_vFrequencies;
    const double* g = grid.data();
    const std::size_t n = grid.size();
    b.rows = count;
    b.consecutive = false;
    b.onGrid = false;
    const bool rises = GridRisesStrictly();
    if (rises && count > 0) {
        // On a rising grid the bracket of x is the interval [g[i], g[i + 1]) that holds it (the last point
        // takes the last interval): the rule's search gives the same.
        if (next == SIZE_MAX) {
            const SBracket& first = FindBracket(grid, f[0]);
            if (first.i2 == first.i1 + 1)
                next = first.i1;
        }
        int follows = 0;
        if (next != SIZE_MAX && next + count < n) {
            follows = RowsFollowGrid(g, next, f, count);
            if (!follows && next + count == n - 1) {
                // the block ends in the last interval, which holds its upper point as well
                const double x = f[count - 1];
                const bool head = count == 1 || RowsFollowGrid(g, next, f, count - 1);
                follows = head && g[n - 2] <= x && x <= g[n - 1] ? 1 : 0;
            }
        } else if (next != SIZE_MAX && count > 1 && next + count == n) {
            // A sweep's last block on the grid ends at its last point, which belongs to the last interval:
            // the rows before it make a block of their own.
            follows = RowsFollowGrid(g, next, f, count - 1);
            if (follows)
                b.rows = count - 1;
        }
        if (follows) {
            b.consecutive = true;
            b.onGrid = follows == 2;
            b.base = next;
            next += b.rows;
            return;
        }
    }
    // Row by row, walking from the last row's interval where the grid rises.
    std::size_t h = next;
    bool follows = rises;
    for (std::size_t r = 0; r < count; ++r) {
        const double x = f[r];
        std::size_t i1, i2;
        double w;
        if (rises && h != SIZE_MAX && h + 1 < n && g[h] <= x && x < g[h + 1]) {
            i1 = h;
        } else if (rises && h != SIZE_MAX && h + 2 < n && g[h + 1] <= x && x < g[h + 2]) {
            i1 = h + 1;
        } else if (rises && x == g[n - 1]) {
            i1 = n - 2;
        } else {
            const SBracket& br = FindBracket(grid, x);
            b.i1[r] = std::uint32_t(br.i1);
            b.i2[r] = std::uint32_t(br.i2);
            b.w[r] = br.w;
            follows = follows && br.i2 == br.i1 + 1 && (r == 0 || br.i1 == b.i1[0] + r);
            h = br.i2 == br.i1 + 1 ? br.i1 : SIZE_MAX;
            continue;
        }
        i2 = i1 + 1;
        w = (g[i2] - x) / (g[i2] - g[i1]);
        if (WeightInterpolates(w))
            m_bInterpolated = true;
        b.i1[r] = std::uint32_t(i1);
        b.i2[r] = std::uint32_t(i2);
        b.w[r] = w;
        follows = follows && (r == 0 || i1 == b.i1[0] + r);
        h = i1;
    }
    if (follows && count > 0) {
        b.consecutive = true;
        b.base = b.i1[0];
    }
    next = h == SIZE_MAX ? SIZE_MAX : h + 1;
}

const CCustomCalibration::SBracket& CCustomCalibration::ComputeBracket(const std::vector<double>& v, double x)
{
    SBracket b;
    const std::size_t n = v.size();
    bool inside = false;
    if (n <= 1 || !std::isfinite(x)) {
        b.i1 = b.i2 = 0;
    } else if (const SGridOrder& o = GridOrder(v); o.kind == 0 && o.order.size() == n) {
        // A grid in no order: the bracket on its points sorted by frequency, an exact frequency first (its
        // own point, the first of repeats), outside the grid the nearer end's point.
        const std::uint32_t* ord = o.order.data();
        const std::uint32_t* at = std::lower_bound(ord, ord + n, x, [&v](std::uint32_t i, double f) { return v[i] < f; });
        const std::size_t pos = std::size_t(at - ord);
        if (pos < n && v[ord[pos]] == x) {
            b.i1 = b.i2 = ord[pos];
        } else if (pos == 0) {
            b.i1 = b.i2 = ord[0];
        } else if (pos == n) {
            b.i1 = b.i2 = ord[n - 1];
        } else {
            b.i1 = ord[pos - 1];
            b.i2 = ord[pos];
            inside = true;
        }
    } else {
        const std::size_t last = n - 1;
        const bool asc = v[last] >= v[0];
        if (asc ? x < v[0] : x > v[0]) {
            b.i1 = b.i2 = 0;
        } else if (asc ? x > v[last] : x < v[last]) {
            b.i1 = b.i2 = last;
        } else if (x == v[0]) {
            b.i1 = 0;
            b.i2 = 1;
        } else if (x == v[last]) {
            b.i1 = last - 1;
            b.i2 = last;
        } else {
            const double span = v[last] - v[0];
            const double t = span != 0 ? (x - v[0]) / span : 0.0;
            std::size_t g = std::size_t(std::floor(double(last) * t + 0.5));
            if (g > last)
                g = last;
            // A few steps from the guess settle an evenly spaced grid; one in bands far apart (a guess from
            // its span misses by up to its size) is searched, so that no row costs a walk over the grid.
            constexpr unsigned kSteps = 8;
            unsigned steps = 0;
            if (asc) {
                // Largest index with v[i] <= x; the last point lies above x.
                if (g >= last)
                    g = last - 1;
                while (g > 0 && v[g] > x && ++steps < kSteps)
                    --g;
                while (g + 1 < last && v[g + 1] <= x && ++steps < kSteps)
                    ++g;
                if (steps >= kSteps)
                    g = std::size_t(std::upper_bound(v.begin(), v.begin() + std::ptrdiff_t(last), x) - v.begin()) - 1;
                b.i1 = g;
                b.i2 = g + 1;
            } else {
                // Smallest index with v[i] <= x; the first point lies above x.
                if (g < 1)
                    g = 1;
                while (g > 1 && v[g - 1] <= x && ++steps < kSteps)
                    --g;
                while (g < last && v[g] > x && ++steps < kSteps)
                    ++g;
                if (steps >= kSteps)
                    g = std::size_t(std::partition_point(v.begin() + 1, v.begin() + std::ptrdiff_t(last),
                                                         [x](double f) { return f > x; }) - v.begin());
                b.i1 = g;
                b.i2 = g - 1;
            }
            inside = true;
        }
    }
    if (b.i1 == b.i2 || v[b.i2] == v[b.i1])
        b.w = 0.5;  // one point, outside the grid, or two equal grid points
    else
        b.w = (v[b.i2] - x) / (v[b.i2] - v[b.i1]);
    if (inside && v[b.i2] != v[b.i1]) {
        // A point between two distinct grid points is interpolated, unless it lies half-way.
        if (WeightInterpolates(b.w))
            m_bInterpolated = true;
    }
    m_Bracket = b;
    m_nInterpIndex1 = int(b.i1);
    m_nInterpIndex2 = int(b.i2);
    m_dInterpWeight = b.w;
    m_dInterpFrequency = x;
    m_pInterpGrid = &v;
    m_nInterpGridSize = n;
    return m_Bracket;
}

std::complex<double> CCustomCalibration::InterpolateErrorFactor(const CErrorFactor* term,
                                                                const std::vector<double>* grid, double frequency)
{
    if (!term)
        return {};
    const std::vector<double>& v = grid ? *grid : m_vFrequencies;
    const SBracket& b = FindBracket(v, frequency);
    if (term->re.empty())
        return {};
    return TermAt(term, b);
}

// ------------------------------------------------------------------------------------------------------------
// Pending storage of Apply

namespace {

// Room for n values in v without touching memory it does not hold yet (the values are dropped when it must
// grow). The pages of a large array are asked to be huge ones: the first touch of every small page of memory
// the process never had costs far more than the values written there.
void ReserveTermStorage(std::vector<double>& v, std::size_t n)
{
    if (v.capacity() >= n)
        return;
    std::vector<double>().swap(v);
    v.reserve(n);
    constexpr std::uintptr_t kHuge = std::uintptr_t(2) << 20;
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(v.data()) + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(v.data() + n)) & ~(kHuge - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice only: no result to act on
}

void SizeTermStorage(std::vector<double>& v, std::size_t n)
{
    ReserveTermStorage(v, n);
    v.resize(n);
}

}  // namespace

void CCustomCalibration::BeginPendingTerms(unsigned n)
{
    SizeTermStorage(m_vPendingFrequencies, n);
    for (CErrorFactor* f : m_vErrorFactors) {
        SizeTermStorage(f->pendingRe, n);
        SizeTermStorage(f->pendingIm, f->complex ? n : 0);
    }
}

CStandardValues& CCustomCalibration::KitValues()
{
    if (!m_pKitValues)
        m_pKitValues = std::make_unique<CStandardValues>();
    m_pKitValues->Restart();
    return *m_pKitValues;
}

COnePortBlockFit& CCustomCalibration::BlockFit(int i)
{
    std::unique_ptr<COnePortBlockFit>& fit = m_pBlockFit[i & 1];
    if (!fit)
        fit = std::make_unique<COnePortBlockFit>();
    return *fit;
}

CThruTermsBlock& CCustomCalibration::ThruBlock(int i)
{
    std::unique_ptr<CThruTermsBlock>& block = m_pThruBlock[i & 1];
    if (!block)
        block = std::make_unique<CThruTermsBlock>();
    return *block;
}

void CCustomCalibration::SetPendingTerm(CErrorFactor* term, unsigned i, const std::complex<double>& value)
{
    if (!term || i >= term->pendingRe.size())
        return;
    if (term->complex) {
        term->pendingRe[i] = value.real();
        term->pendingIm[i] = value.imag();
    } else {
        term->pendingRe[i] = std::abs(value);
    }
}

void CCustomCalibration::CommitPendingTerms(bool keepRoom)
{
    m_vFrequencies.swap(m_vPendingFrequencies);
    for (CErrorFactor* f : m_vErrorFactors) {
        f->re.swap(f->pendingRe);
        f->im.swap(f->pendingIm);
    }
    if (keepRoom) {
        // Room only: its pages are touched by the Apply that uses them, not by this one.
        ReserveTermStorage(m_vPendingFrequencies, m_vFrequencies.size());
        for (CErrorFactor* f : m_vErrorFactors) {
            ReserveTermStorage(f->pendingRe, f->re.size());
            ReserveTermStorage(f->pendingIm, f->im.size());
        }
    }
    m_CalSweep = m_MeasSweep;
    InvalidateInterpolationCache();
}

void CCustomCalibration::DiscardPendingTerms()
{
    // Nothing reads pending values but a commit, and every Apply begins them afresh: the storage stays.
}

void CCustomCalibration::ReleasePendingTerms()
{
    std::vector<double>().swap(m_vPendingFrequencies);
    for (CErrorFactor* f : m_vErrorFactors) {
        std::vector<double>().swap(f->pendingRe);
        std::vector<double>().swap(f->pendingIm);
    }
}

int CCustomCalibration::EndApply(int result, bool checkOnly, bool failedFitCompletes)
{
    if (checkOnly)
        return result;
    if (result != 0 && !(result == APPLY_FAILED && failedFitCompletes)) {
        DiscardPendingTerms();
        return result;
    }
    CommitPendingTerms();
    CompleteCalibration();
    return result;
}

// ------------------------------------------------------------------------------------------------------------
// XML form

void WriteDoubleVector(pugi::xml_node node, const std::vector<double>& v)
{
    AddAttribute(node, "size", int(v.size()));
    std::string s;
    s.reserve(v.size() * 24);
    char buf[40];
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i)
            s += ' ';
        auto r = std::to_chars(buf, buf + sizeof buf, v[i]);
        s.append(buf, r.ptr);
    }
    node.text().set(s.c_str());
}

bool ReadDoubleVector(pugi::xml_node node, std::vector<double>& v)
{
    v.clear();
    const char* p = node.text().get();
    const char* e = p + std::strlen(p);
    pugi::xml_attribute sizeAttr = node.attribute("size");
    long long expected = -1;
    if (sizeAttr) {
        if (!TextToInt(sizeAttr.value(), expected) || expected < 0)
            return false;
        // Never trust a count for an allocation beyond what the text can hold.
        if (expected <= (long long)(e - p) + 1)
            v.reserve(std::size_t(expected));
    }
    while (p < e) {
        while (p < e && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            ++p;
        if (p >= e)
            break;
        double d = 0;
        auto r = std::from_chars(p, e, d);
        if (r.ec != std::errc())
            return false;
        p = r.ptr;
        if (p < e && !(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
            return false;
        if (v.size() == SVCore::SInputLimits::kMaxPoints)
            return false;  // a column longer than any grid the engine takes: damaged
        v.push_back(d);
    }
    return expected < 0 || (long long)v.size() == expected;
}

int CCustomCalibration::Serialize(pugi::xml_node parent)
{
    if (!m_nCorrectionMask)
        return 0;
    pugi::xml_node cal = AddElement(parent, "calibration");
    AddAttribute(cal, "type", GetParameter("id"));
    pugi::xml_node prm = AddElement(cal, "param");
    AddAttribute(prm, "power", m_CalSweep.dPower);
    AddAttribute(prm, "power2offset", m_CalSweep.dPower2Offset);
    AddAttribute(prm, "if_filter", m_CalSweep.dIFFilter);
    AddAttribute(prm, "impedance_port1", m_CalSweep.dImpedance1);
    AddAttribute(prm, "impedance_port2", m_CalSweep.dImpedance2);
    AddAttribute(prm, "nf_filter", m_CalSweep.dNFFilter);
    AddAttribute(prm, "time", GetParameter("time"));
    AddAttribute(prm, "calkit", GetParameter("calkit"));

    pugi::xml_node freq = AddElement(cal, "column");
    AddAttribute(freq, "type", "frequency");
    AddAttribute(freq, "mode", SweepTypeToString(m_CalSweep.nSweepType));
    WriteDoubleVector(freq, m_vFrequencies);
    for (const CErrorFactor* f : m_vErrorFactors) {
        pugi::xml_node col = AddElement(cal, "column");
        AddAttribute(col, "type", f->name);
        if (unsigned(f->port) != NO_PORT)
            AddAttribute(col, "port", f->port + 1);
        if (f->complex)
            AddAttribute(col, "part", "re");
        WriteDoubleVector(col, f->re);
        if (f->complex) {
            pugi::xml_node ci = AddElement(cal, "column");
            AddAttribute(ci, "type", f->name);
            if (unsigned(f->port) != NO_PORT)
                AddAttribute(ci, "port", f->port + 1);
            AddAttribute(ci, "part", "im");
            WriteDoubleVector(ci, f->im);
        }
    }
    return 0;
}

std::size_t CCustomCalibration::MaxTextBytes(std::size_t points) const
{
    // The longest number std::to_chars writes ("-2.2250738585072014e-308") and its separator.
    constexpr std::size_t kNumber = 25;
    // A column's tag with its attributes, its end tag and indentation; the element's own tag, its param
    // element (numbers and texts) and what a method adds (the mixer's heterodyne, a receiver's offset).
    constexpr std::size_t kColumn = 256;
    constexpr std::size_t kElement = std::size_t(64) << 10;
    std::size_t columns = 1;  // the grid
    for (const CErrorFactor* f : m_vErrorFactors)
        columns += f->complex ? 2 : 1;
    return kElement + columns * (kColumn + points * kNumber);
}

int CCustomCalibration::Deserialize(pugi::xml_node calibration)
{
    if (!calibration || !calibration.child("column"))
        return 0;

    auto refuse = [this](const std::string& why) {
        LogEvent("Calibration \"" + m_sId + "\": " + CalText("Некорректные калибровочные данные!") + " (" + why + ")");
        m_nCorrectionMask = 0;
        ResizeErrorFactors(0);
        ReleasePendingTerms();
        return -1;
    };

    // Read everything into scratch storage first; the calibration changes only when the element is whole.
    std::vector<double> grid;
    bool haveGrid = false;
    std::string mode = "FreqSweep";
    ReleasePendingTerms();  // the columns are read straight into it, each at its own size
    std::vector<char> readRe(m_vErrorFactors.size(), 0), readIm(m_vErrorFactors.size(), 0);
    for (pugi::xml_node node = calibration.child("column"); node; node = node.next_sibling("column")) {
        const std::string type = node.attribute("type").value();
        const std::string part = node.attribute("part").value();
        unsigned port = NO_PORT;
        if (pugi::xml_attribute a = node.attribute("port")) {
            long long p = 0;
            if (!TextToInt(a.value(), p) || p < 1 || p > 0xfffe)
                return refuse("bad port of column \"" + type + "\"");
            port = unsigned(p - 1);
        }
        if (type == "frequency") {
            if (!ReadDoubleVector(node, grid))
                return refuse("damaged frequency column, or " + SVCore::LimitText(SVCore::SInputLimits::kMaxPoints, "точек"));
            if (grid.empty()) {
                // An empty grid: the reading stops, and the calibration stays as it was.
                ReleasePendingTerms();
                return 0;
            }
            haveGrid = true;
            if (pugi::xml_attribute m = node.attribute("mode"))
                mode = m.value();
            continue;
        }
        if (!part.empty() && part != "re" && part != "im") {
            CAL_ASSERT_TEXT(false, "0", kSource, "CCustomCalibration", "Deserialize");
            continue;
        }
        std::vector<std::size_t> matches;
        for (std::size_t k = 0; k < m_vErrorFactors.size(); ++k) {
            const CErrorFactor* f = m_vErrorFactors[k];
            if (f->name == type && (port == NO_PORT || unsigned(f->port) == port))
                matches.push_back(k);
        }
        if (matches.empty())
            continue;
        std::vector<double> values;
        if (!ReadDoubleVector(node, values))
            return refuse("damaged column \"" + type + "\", or " +
                          SVCore::LimitText(SVCore::SInputLimits::kMaxPoints, "точек"));
        for (std::size_t m = 0; m < matches.size(); ++m) {
            const std::size_t k = matches[m];
            CErrorFactor* f = m_vErrorFactors[k];
            // The last term to take the column takes it whole: a large column is never held twice.
            std::vector<double>& to = part == "im" ? f->pendingIm : f->pendingRe;
            if (m + 1 == matches.size())
                to = std::move(values);
            else
                to = values;
            (part == "im" ? readIm : readRe)[k] = 1;
        }
    }
    if (!haveGrid)
        return refuse("no frequency column");
    const std::size_t n = grid.size();
    // The grid is in MHz and becomes whole hertz below: a value beyond 1e12 MHz has no 64-bit hertz value.
    for (double f : grid)
        if (!Finite(f) || std::fabs(f) > 1e12)
            return refuse("frequency that is not a number or out of range");
    for (std::size_t k = 0; k < m_vErrorFactors.size(); ++k) {
        CErrorFactor* f = m_vErrorFactors[k];
        if (!readRe[k] || f->pendingRe.size() != n)
            return refuse("term \"" + f->name + "\" does not hold " + std::to_string(n) + " points");
        if (f->complex && (!readIm[k] || f->pendingIm.size() != n))
            return refuse("term \"" + f->name + "\" lacks imaginary parts for every point");
        if (!f->complex)
            f->pendingIm.clear();
        // A term that is not finite is kept as written: a calibration completed despite a failed fit holds
        // such terms at its failed points, and they touch only the rows at and next to those points.
    }

    // Commit: grid, terms and the stored sweep rebuilt from the grid.
    m_vPendingFrequencies = std::move(grid);
    CSweepParameters sweep;
    sweep.nSweepType = StringToSweepType(mode);
    sweep.nFreqStart = MHzToHz(m_vPendingFrequencies.front());
    sweep.nFreqStop = MHzToHz(m_vPendingFrequencies.back());
    sweep.nFreqPoints = std::uint32_t(n);
    if (sweep.nSweepType == SWEEP_FREQUENCY) {
        sweep.nFreqStep = n > 1 ? MHzToHz(m_vPendingFrequencies[1]) - MHzToHz(m_vPendingFrequencies[0]) : 0;
        CFrequencyParameter prm(P_FREQUENCY, {double(sweep.nFreqStart), double(n), double(sweep.nFreqStep),
                                              double(sweep.nFreqStop)});
        sweep.SetFreqPrm(&prm);
    } else {
        sweep.nFreqStep = 0;
        if (sweep.nSweepType == SWEEP_FREQUENCY_LIST)
            sweep.SetFreqPrm(nullptr);
    }
    m_MeasSweep = sweep;
    CommitPendingTerms(false);  // the stored sweep becomes the one rebuilt from the grid
    ReleasePendingTerms();      // what the terms held before

    CompleteCalibration();

    if (pugi::xml_node prm = calibration.child("param")) {
        m_CalSweep.dPower = GetNodeDoubleValue(prm, "@power", NAN);
        m_CalSweep.dPower2Offset = GetNodeDoubleValue(prm, "@power2offset", 0);
        m_CalSweep.dIFFilter = GetNodeDoubleValue(prm, "@if_filter", NAN);
        m_CalSweep.dImpedance1 = GetNodeDoubleValue(prm, "@impedance_port1", 50);
        m_CalSweep.dImpedance2 = GetNodeDoubleValue(prm, "@impedance_port2", 50);
        m_CalSweep.dNFFilter = GetNodeDoubleValue(prm, "@nf_filter", 0);
        m_sTime = GetNodeStringValue(prm, "@time", "");
        m_sCalKit = GetNodeStringValue(prm, "@calkit", "");
    } else {
        m_CalSweep.dPower = NAN;
        m_CalSweep.dIFFilter = NAN;
        m_CalSweep.dPower2Offset = 0;
        m_CalSweep.dImpedance1 = 50;
        m_CalSweep.dImpedance2 = 50;
    }
    m_MeasSweep = m_CalSweep;
    return 0;
}

// ------------------------------------------------------------------------------------------------------------
// Preparation from a kit calibration

std::string CCustomCalibration::KitDescription(int kit) const
{
    const std::string label = GetKitParameter(kit, "label");
    const std::string sn = GetKitParameter(kit, "SN");
    auto withSn = [](const std::string& l, const std::string& s) { return s.empty() ? l : l + " №" + s; };
    const std::size_t semi = label.find(';');
    if (semi != std::string::npos && semi >= 1) {
        const std::string label1 = label.substr(0, semi);
        const std::string label2 = semi + 2 <= label.size() ? label.substr(semi + 2) : std::string();
        std::string sn1 = sn, sn2;
        const std::size_t ss = sn.find(';');
        if (ss != std::string::npos) {
            sn1 = sn.substr(0, ss);
            sn2 = ss + 2 <= sn.size() ? sn.substr(ss + 2) : std::string();
        }
        return withSn(label1, sn1) + "; " + withSn(label2, sn2);
    }
    return withSn(label, sn);
}

namespace {
// Whether turning an electronic calibrator round would still calibrate, wrongly: a code that switches a state of
// each port, the two described apart at some sweep point (Hz), or, with such shared codes, a thru that differs
// from itself turned round. Turned round, what a code shows at the analyser's port is the other port's state of
// that code, whatever its kind or place in the class (a code may set one port open and the other short). States
// switched apart show nothing at the other port: turned round, the calibration fails by itself.
bool ECalPortsDescribedApart(int kitCalibration, int classCount, const std::vector<double>& hz)
{
    // hz is sorted: a range's points are found by bisection.
    const auto values = [&](int h, double lo, double hi, std::vector<std::array<cplx, 4>>& v) {
        const auto from = std::lower_bound(hz.begin(), hz.end(), lo), to = std::upper_bound(from, hz.end(), hi);
        const std::vector<double> at(from, to);
        v.resize(at.size());
        return EbkGetInterpolatedDataValues(h, at.data(), unsigned(at.size()),
                                            reinterpret_cast<std::complex<double>(*)[4]>(v.data())) == EBK_OK;
    };
    const auto differ = [](const cplx& a, const cplx& b) { return std::abs(a - b) > 1e-9 * (1 + std::abs(a)); };
    struct SState {
        int h;
        StandardRecord rec;
    };
    // A state described by a model alone (no table) is named by its kind, connectors and the numbers its kind's
    // model takes: two states of one name have the same values at every frequency, and need not be evaluated over
    // the sweep to find so (a description may hold tens of thousands of states, and a sweep a hundred thousand
    // points). The numbers a kind does not take (an open's reflection, a load's capacitance) are left out.
    const auto modelName = [](const SState& s) {
        int rows = 0, columns = 0;
        if (EbkGetDataSize(s.h, &rows, &columns) != EBK_OK || (rows != 0 && columns != 0))
            return std::string();
        // The records are packed: their fields are read by value.
        const int type = s.rec.type;
        const bool termination = type == STANDARD_OPEN || type == STANDARD_SHORT;
        const bool reflection = !termination && type != STANDARD_LOAD && type != STANDARD_THRU;
        const auto taken = [](bool used, double v) { return used && v != 0 ? v : 0.0; };  // -0 as 0
        const double model[] = {taken(termination, s.rec.C0), taken(termination, s.rec.C1),
                                taken(termination, s.rec.C2), taken(termination, s.rec.C3),
                                taken(true, s.rec.delay),     taken(true, s.rec.loss),
                                taken(true, s.rec.Z0),        taken(reflection, s.rec.reflection)};
        const std::int32_t kind[] = {s.rec.type, s.rec.connector1, s.rec.connector2};
        std::string name(sizeof model + sizeof kind, '\0');
        std::memcpy(name.data(), model, sizeof model);
        std::memcpy(name.data() + sizeof model, kind, sizeof kind);
        return name;
    };
    bool shared = false;
    std::vector<SState> thrus;
    std::map<int, std::vector<SState>> byCode[2];  // per calibrator port, its states by code
    ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string&) {
        const int count = EbkGetClassStandardCount(cls);
        for (int i = 0; i < count; ++i) {
            EbkHandle h = 0;
            StandardRecord rec{};
            if (EbkGetClassStandard(cls, i, &h) != EBK_OK || GetStandardRecord(h, rec) != EBK_OK)
                continue;
            // The records are packed: their fields are read by value, never bound to a reference.
            const int port = rec.ecalPort, code = rec.ecalCode, type = rec.type;
            if (type == STANDARD_THRU)
                thrus.push_back({h, rec});
            else if ((port == 0 || port == 1) && code != -1)
                byCode[port][code].push_back({h, rec});
        }
        return true;
    });
    const auto low = [](const SState& s) { return double(s.rec.fmin); };
    const auto high = [](const SState& s) { return double(s.rec.fmax); };
    // The states of one code on the two ports, each port's in order of frequency, are walked side by side: each
    // pair that shares a range is compared (a calibrator's states of one code on one port are pieces of the band),
    // in time in proportion to the states.
    for (auto& [code, mine] : byCode[0]) {
        const auto other = byCode[1].find(code);
        if (other == byCode[1].end())
            continue;
        shared = true;
        std::vector<SState>& theirs = other->second;
        const auto byLow = [&](const SState& a, const SState& b) { return low(a) < low(b); };
        std::sort(mine.begin(), mine.end(), byLow);
        std::sort(theirs.begin(), theirs.end(), byLow);
        for (std::size_t i = 0, j = 0; i < mine.size() && j < theirs.size();) {
            const double lo = std::max(low(mine[i]), low(theirs[j])), hi = std::min(high(mine[i]), high(theirs[j]));
            const std::string name = lo <= hi ? modelName(mine[i]) : std::string();
            if (lo <= hi && (name.empty() || name != modelName(theirs[j]))) {
                std::vector<std::array<cplx, 4>> v0, v1;
                if (values(mine[i].h, lo, hi, v0) && values(theirs[j].h, lo, hi, v1) && v0.size() == v1.size())
                    for (std::size_t k = 0; k < v0.size(); ++k)
                        if (differ(v0[k][0], v1[k][0]))
                            return true;
            }
            if (high(mine[i]) < high(theirs[j]))
                ++i;
            else
                ++j;
        }
    }
    if (!shared)
        return false;
    // With shared codes, a thru that differs from itself turned round; each description is evaluated once, and
    // the first such thru decides.
    std::set<std::string> evaluated;
    for (const SState& t : thrus) {
        const std::string name = modelName(t);
        if (!name.empty() && !evaluated.insert(name).second)
            continue;
        std::vector<std::array<cplx, 4>> v;
        if (values(t.h, low(t), high(t), v))
            for (const auto& x : v)
                if (differ(x[0], x[3]) || differ(x[1], x[2]))
                    return true;
    }
    return false;
}
}  // namespace

int CCustomCalibration::SetCalibration(SCalParams* params, int kitCalibration, bool checkOnly)
{
    SOption* pOptionVerify = m_pOptions->GetOption(CalText("Верификация калибровки"));
    CAL_ASSERT(pOptionVerify, kSource, "CCustomCalibration", "SetCalibration");
    m_sKitDescription.clear();
    if (!params)
        return -1;
    // Standards are picked class by class against the sweep's band: it is worked out once for them all.
    const CSweepBandOnce band;
    if (checkOnly) {
        if (pOptionVerify) {
            pOptionVerify->visible = false;
            pOptionVerify->Value = false;
        }
        params->DUTHandle = 0;
    }
    if (!checkOnly && params->Mode == CALMODE_ECAL) {
        const int classCount = EbkGetClassCount(kitCalibration);
        if (classCount <= 0)
            return -1;
        // A code the description gives to a thru and to a state of a port, or to two states of one port that
        // differ where their bands meet (a code typed twice): the calibrator can show only one of them, and the
        // other would be fitted for what it is not, with success. Which one it shows cannot be told: such a
        // calibrator is refused, saying which code. The pieces of one state described band by band are one state.
        {
            struct SState {
                int h, type;
                double lo, hi;
            };
            std::vector<int> thruCodes;
            std::map<std::pair<int, int>, std::vector<SState>> states;  // by port and code
            ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string&) {
                const int count = EbkGetClassStandardCount(cls);
                for (int i = 0; i < count; ++i) {
                    EbkHandle h = 0;
                    StandardRecord rec{};
                    if (EbkGetClassStandard(cls, i, &h) != EBK_OK || GetStandardRecord(h, rec) != EBK_OK ||
                        rec.ecalCode == -1)
                        continue;
                    if (rec.type == STANDARD_THRU)
                        thruCodes.push_back(int(rec.ecalCode));
                    else
                        states[{int(rec.ecalPort), int(rec.ecalCode)}].push_back({h, int(rec.type), rec.fmin, rec.fmax});
                }
                return true;
            });
            std::sort(thruCodes.begin(), thruCodes.end());
            const auto s11 = [](int h, double hz) {
                cplx v[4] = {};
                return EbkGetInterpolatedDataValue(h, hz, v) == EBK_OK ? v[0] : cplx(NAN, NAN);
            };
            int clash = -1;
            for (auto& [key, list] : states) {
                if (std::binary_search(thruCodes.begin(), thruCodes.end(), key.second)) {
                    clash = key.second;
                    break;
                }
                // In order of their lower ends, each state is held against the one reaching highest before it.
                std::sort(list.begin(), list.end(), [](const SState& x, const SState& y) { return x.lo < y.lo; });
                for (std::size_t i = 1, top = 0; i < list.size() && clash == -1; ++i) {
                    const SState &x = list[top], &y = list[i];
                    if (y.lo < x.hi) {
                        const double mid = 0.5 * (y.lo + std::min(x.hi, y.hi));
                        const cplx a = s11(x.h, mid), b = s11(y.h, mid);
                        if (x.type != y.type || !(std::abs(a - b) <= 1e-9 * (1 + std::abs(a))))
                            clash = key.second;
                    }
                    if (y.hi > x.hi)
                        top = i;
                }
                if (clash != -1)
                    break;
            }
            if (clash != -1) {
                CalShowMessageAsync(FormatArgs(CalText("В описании электронного калибратора код %0 включает разные "
                                                       "состояния сразу: какое из них калибратор покажет, не "
                                                       "определяется. Калибровка с ним в автоматическом режиме "
                                                       "невозможна."),
                                               std::to_string(clash).c_str()),
                                    std::string(), 0);
                return -1;
            }
        }
        const int c = GetPort() ? GetPort() - 1 : 0;
        std::vector<CCalibrationMeasurement*> added;
        int pairs = 0;
        // The check compares the four states where all of them are measured: of a calibrator whose states each
        // cover a band, the first open found for one port may cover another band than the first found for the
        // other, and with no point in common the check could only guess. The four are chosen to share a point.
        std::shared_ptr<const CSweepBandOnce::SSorted> sorted;
        if (params->Sweep && params->Sweep->nFreqPoints)
            sorted = CSweepBandOnce::Sorted(*params->Sweep, params->Sweep->nFreqPoints);
        // A calibrator may switch both of its ports with one code (open on both, say): the check's two states
        // are then one state measured twice and tell nothing but noise. Four states of four codes are looked
        // for first; failing them, the check step is still measured (the run is the same) but decides nothing.
        double sharedLo = -INFINITY, sharedHi = INFINITY;
        std::vector<int> codes;
        bool distinct = true;
        const auto dropChecks = [&] {
            // measurements that no step would ever measure are not left behind
            for (CCalibrationMeasurement* m : added)
                RemoveMeasurement(m);
            added.clear();
        };
        for (int round = 0; round < 2 && pairs < 2; ++round) {
            dropChecks();
            pairs = 0;
            codes.clear();
            sharedLo = -INFINITY;
            sharedHi = INFINITY;
            distinct = round == 0;
            ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
                if (type != "reflection")
                    return true;
                for (int attempt = 0; attempt < 2 && pairs < 2; ++attempt) {
                    const int kind = pairs == 0 ? STANDARD_OPEN : STANDARD_SHORT;
                    std::vector<int> a, b;
                    SelectClassStandards(cls, c, kind, params, a, nullptr, 0);
                    SelectClassStandards(cls, 1 - c, kind, params, b, nullptr, 0);
                    if (a.empty() || b.empty())
                        break;
                    // The class's shorts of both ports, when it has them: the opens are taken where a short of each
                    // port shares their point too, else the first opens found for one band may leave the shorts,
                    // which cover only another band, nothing to share, and the check is lost.
                    std::vector<int> sa, sb;
                    if (kind == STANDARD_OPEN) {
                        SelectClassStandards(cls, c, STANDARD_SHORT, params, sa, nullptr, 0);
                        SelectClassStandards(cls, 1 - c, STANDARD_SHORT, params, sb, nullptr, 0);
                    }
                    if (distinct) {
                        // In the first round every state of the check has a code of its own: a code met in two of
                        // the lists (a state of each port, or of two kinds), or already taken, could have the check
                        // compare a state with itself. The pieces of one state described band by band share its
                        // code within one list: they count once.
                        std::map<int, int> seen;
                        for (const int code : codes)
                            seen[code] = 2;
                        const auto codeOf = [](int h) {
                            StandardRecord r{};
                            return GetStandardRecord(h, r) == EBK_OK ? int(r.ecalCode) : -1;
                        };
                        for (const auto* list : {&a, &b, &sa, &sb}) {
                            std::vector<int> own;
                            for (const int h : *list)
                                own.push_back(codeOf(h));
                            std::sort(own.begin(), own.end());
                            own.erase(std::unique(own.begin(), own.end()), own.end());
                            for (const int code : own)
                                ++seen[code];
                        }
                        for (auto* list : {&a, &b, &sa, &sb})
                            list->erase(std::remove_if(list->begin(), list->end(),
                                                       [&](int h) { return seen[codeOf(h)] != 1; }),
                                        list->end());
                        if (a.empty() || b.empty())
                            break;
                    }
                    const std::vector<SRange> ra = StandardRanges(a), rb = StandardRanges(b),
                                              rsa = StandardRanges(sa), rsb = StandardRanges(sb);
                    // Without a sweep any shared frequency serves: ranges that share one share the highest of
                    // their lower ends, so those ends are the points to look at.
                    std::vector<double> ownPoints;
                    if (!sorted) {
                        for (const auto* list : {&ra, &rb, &rsa, &rsb})
                            for (const SRange& r : *list)
                                ownPoints.push_back(r.lo);
                        if (std::isfinite(sharedLo))
                            ownPoints.push_back(sharedLo);
                        std::sort(ownPoints.begin(), ownPoints.end());
                    }
                    const std::vector<double>& points = sorted ? sorted->freq : ownPoints;
                    std::optional<std::pair<std::size_t, std::size_t>> found;
                    if (!sa.empty() && !sb.empty())
                        found = FirstSharingPair(points, ra, rb, sharedLo, sharedHi, &rsa, &rsb);
                    if (!found)
                        found = FirstSharingPair(points, ra, rb, sharedLo, sharedHi, nullptr, nullptr);
                    int x = 0, y = 0;
                    double lo = 0, hi = 0;
                    if (found) {
                        x = a[found->first];
                        y = b[found->second];
                        lo = std::max({sharedLo, ra[found->first].lo, rb[found->second].lo});
                        hi = std::min({sharedHi, ra[found->first].hi, rb[found->second].hi});
                    }
                    if (!x)
                        break;
                    sharedLo = lo;
                    sharedHi = hi;
                    StandardRecord rx{}, ry{};
                    GetStandardRecord(x, rx);
                    GetStandardRecord(y, ry);
                    codes.push_back(rx.ecalCode);
                    codes.push_back(ry.ecalCode);
                    CCalibrationMeasurement* m1 = AddMeasurement("ecal_check", c, this);
                    m1->SetStandard(x);
                    m1->SetKitClass(cls);
                    CCalibrationMeasurement* m2 = AddMeasurement("ecal_check", c, this);
                    m2->SetStandard(y);
                    m2->SetKitClass(cls);
                    added.push_back(m1);
                    added.push_back(m2);
                    ++pairs;
                }
                return pairs < 2;
            });
        }
        // Without a check that can decide the calibrator is taken as connected the right way. With opens and
        // shorts of one port only that is as it should be, and with every state switched by a code of its own, a
        // calibrator turned round shows nothing at the port and the calibration fails by itself. With codes that
        // switch both ports at once, turned round it calibrates all the same: no harm where its ports are
        // described alike, but where they are described apart it would take the other port's descriptions and
        // report success, so it is refused, saying why; also where only one port has opens and shorts, and where
        // a code sets the two ports to states of different kinds (the check then compares a state with itself).
        // The check decides when its four states have four codes, whichever round found them.
        std::vector<int> chosen = codes;
        std::sort(chosen.begin(), chosen.end());
        const bool decisive = pairs == 2 && std::unique(chosen.begin(), chosen.end()) - chosen.begin() == 4;
        if (!decisive && sorted && ECalPortsDescribedApart(kitCalibration, classCount, sorted->freq)) {
            dropChecks();
            CalShowMessageAsync(
                CalText("Подключение электронного калибратора к портам не определяется: его коды "
                        "переключают состояния обоих портов сразу, а описаны состояния портов по-разному. "
                        "Калибровка с ним в автоматическом режиме невозможна."),
                std::string(), 0);
            return -1;
        }
        if (pairs == 2) {
            // open c, open 1-c, short c, short 1-c
            AddStep(added[0], added[2], added[1], added[3], 0, "", "");
            m_nECalOrientation = 0;
        } else {
            // Without both pairs there is no check step.
            dropChecks();
            m_nECalOrientation = 1;
        }
    }
    int result = SetParams(params, kitCalibration, checkOnly);
    if (result || checkOnly)
        return result;

    // A calibration without a kit (the power runs') has no kit to describe; asking the kit library about
    // handle 0 would put its error in front of the user.
    if (params->KitHandle) m_sKitDescription = KitDescription(params->KitHandle);

    if (pOptionVerify && pOptionVerify->Value) {
        const int classCount = EbkGetClassCount(kitCalibration);
        // The device under test: the second thru match of the first class that gives one.
        if (params->DUTHandle == 0)
            ForEachKitClass(kitCalibration, classCount, [&](EbkHandle cls, const std::string& type) {
                if (type != "transmission")
                    return true;
                std::vector<int> found;
                SelectClassStandards(cls, 0, STANDARD_THRU, params, found, nullptr, 1);
                if (found.size() == 1)
                    params->DUTHandle = found.front();
                return params->DUTHandle == 0;
            });
        if (params->DUTHandle == 0) {
            const int stdCnt = EbkGetStandardCount(params->KitHandle);
            CAL_ASSERT(stdCnt > 0, kSource, "CCustomCalibration", "SetCalibration");
            for (int i = 0; i < stdCnt; ++i) {
                EbkHandle h = 0;
                if (CheckKitResult(EbkGetStandard(params->KitHandle, i, &h)))
                    continue;
                std::string label = GetKitParameter(h, "label");
                for (char& ch : label)
                    ch = char(std::toupper((unsigned char)ch));
                if (label == "DUT") {
                    params->DUTHandle = h;
                    break;
                }
            }
        }
    }
    return result;
}

// ------------------------------------------------------------------------------------------------------------
// Electronic calibrator orientation

void CCustomCalibration::OnMeasurementCommitted(CCalibrationMeasurement* m)
{
    if (!m || m->GetName() != "ecal_check")
        return;
    for (CCalibrationMeasurement* x : m_vMeasurements)
        if (x->GetName() == "ecal_check" && !x->IsComplete(false))
            return;
    CheckECalOrientation();
}

void CCustomCalibration::CheckECalOrientation()
{
    // A check measured again decides afresh (the wizard names the way the calibrator was found, and a user told
    // it was turned round may well turn it and measure again): what the last verdict turned round is put back.
    // The steps measured since keep the standards they were measured with, point by point.
    if (m_nECalOrientation == 2)
        for (std::size_t k = 4; k < m_vMeasurements.size(); ++k) {
            CCalibrationMeasurement* x = m_vMeasurements[k];
            if (x->GetName() == "ecal_check" || !x->GetStandard(-1))
                continue;
            if (x->GetName() == "transmission")
                x->SetReversed(!x->IsReversed());
            x->RestoreOwnStandard();
            x->SetPointsUnusable(false);
        }
    m_nECalOrientation = 0;
    if (!CAL_ASSERT_TEXT(m_vMeasurements.size() > 4, "m_vMeasurements.size() > 4", kSource, "CCustomCalibration",
                         "CheckECalOrientation"))
        return;
    CCalibrationMeasurement** m = m_vMeasurements.data();
    if (!CAL_ASSERT_TEXT(m[0]->Size() == m[1]->Size() && m[1]->Size() == m[2]->Size() &&
                             m[2]->Size() == m[3]->Size(),
                         "m_vMeasurements[0]->Size() == m_vMeasurements[1]->Size() == m_vMeasurements[2]->Size() "
                         "== m_vMeasurements[3]->Size()",
                         kSource, "CCustomCalibration", "CheckECalOrientation"))
        return;
    // A check whose states share a code (one state measured twice) tells nothing: the calibrator counts as
    // connected the right way, which is no guess since one whose ports are described apart is refused at setup.
    std::vector<int> checkCodes;
    for (unsigned k = 0; k < 4; ++k) {
        StandardRecord r{};
        if (GetStandardRecord(m[k]->GetStandard(-1), r) == EBK_OK &&
            std::find(checkCodes.begin(), checkCodes.end(), r.ecalCode) == checkCodes.end())
            checkCodes.push_back(r.ecalCode);
    }
    if (checkCodes.size() < 4) {
        m_nECalOrientation = 1;
        return;
    }
    // Every point that the four check states measured counts: their opens and shorts may begin above the sweep's
    // first point (another state covers the points below), and stopping at the first unmeasured point took a
    // calibrator turned round for one connected the right way.
    double sum1 = 0, sum2 = 0;
    for (unsigned i = 0; i < m[0]->Size(); ++i) {
        if (!m[0]->IsMeasured(i) || !m[1]->IsMeasured(i) || !m[2]->IsMeasured(i) || !m[3]->IsMeasured(i))
            continue;
        sum1 += std::abs(m[0]->Reflection(i) - m[2]->Reflection(i));
        sum2 += std::abs(m[1]->Reflection(i) - m[3]->Reflection(i));
    }
    if (sum1 >= sum2) {
        m_nECalOrientation = 1;
        return;
    }
    std::vector<int> used;
    for (std::size_t k = 4; k < m_vMeasurements.size(); ++k) {
        CCalibrationMeasurement* x = m_vMeasurements[k];
        if (x->GetName() == "ecal_check" || !x->GetStandard(-1))
            continue;
        if (x->GetName() == "transmission") {
            x->SetReversed(!x->IsReversed());
            continue;
        }
        const StandardRecord& own = x->GetStandardParams();
        const int cls = x->GetKitClass();
        bool swapped = false;
        const int count = EbkGetClassStandardCount(cls);
        for (int i = 0; i < count; ++i) {
            EbkHandle h = 0;
            StandardRecord rec{};
            if (EbkGetClassStandard(cls, i, &h) != EBK_OK || EbkGetStandardParams(h, &rec) != EBK_OK)
                continue;
            if (rec.type != own.type || rec.ecalPort != 1 - own.ecalPort)
                continue;
            if (std::find(used.begin(), used.end(), h) != used.end())
                continue;
            x->TurnStandard(h);
            swapped = true;
            break;
        }
        // A state of one port that the other port has none to take the place of would show that port's idle
        // state here, and a fit taking it for this state's description gave wrong terms with success: its points
        // are not used. A state not tied to a port shows alike at both.
        const int ownPort = own.ecalPort;
        if (!swapped && (ownPort == 0 || ownPort == 1))
            x->SetPointsUnusable();
        used.push_back(x->GetStandard(-1));
    }
    m_nECalOrientation = 2;
}

bool CCustomCalibration::ECalStatesReadAlike()
{
    m_sApplyNote.clear();
    return ECalStatesReadAlike(0, m_vMeasurements) || ECalStatesReadAlike(1, m_vMeasurements);
}

bool CCustomCalibration::ECalStatesReadAlike(int port, const std::vector<CCalibrationMeasurement*>& measurements)
{
    // A real port reads states described apart by order one at least a hundredth apart (its tracking, rarely
    // below 1e-2, over one plus its source match), whatever its noise; a port the calibrator shows nothing reads
    // them alike within the noise, a few ten-thousandths. A thousandth lies far from both. Points where the
    // descriptions themselves lie close tell nothing and are passed over; one point read apart is enough.
    constexpr double kAlike = 1e-3, kApart = 0.1;
    std::vector<const CCalibrationMeasurement*> states;
    for (const CCalibrationMeasurement* m : measurements) {
        if (!m || m->GetPort() != port || m->GetName() == "ecal_check" || m->ArePointsUnusable() ||
            !m->GetStandard(-1))
            continue;
        const StandardRecord r = m->GetStandardParams();  // packed: read by value
        if (r.type != STANDARD_THRU && r.ecalCode != -1)
            states.push_back(m);
    }
    if (states.size() < 2)
        return false;
    std::vector<cplx> M, G;
    bool judged = false, apart = false;
    for (unsigned i = 0; i < states.front()->Size() && !apart; ++i) {
        M.clear();
        G.clear();
        for (const CCalibrationMeasurement* m : states) {
            cplx v[4] = {};
            if (!m->IsMeasured(i) ||
                EbkGetInterpolatedDataValue(m->GetStandard(int(i)), m->GetFrequency(int(i)) * 1e6, v) != EBK_OK)
                continue;
            M.push_back(m->Reflection(i));
            G.push_back(v[0]);
        }
        double measured = 0, described = 0;
        for (std::size_t a = 0; a < M.size(); ++a)
            for (std::size_t b = a + 1; b < M.size(); ++b) {
                measured = std::max(measured, std::abs(M[a] - M[b]));
                described = std::max(described, std::abs(G[a] - G[b]));
            }
        if (!(described >= kApart) || !std::isfinite(measured))
            continue;
        judged = true;
        apart = measured >= kAlike * described;
    }
    if (!judged || apart)
        return false;
    m_sApplyNote = FormatArgs(CalText("Состояния электронного калибратора на порту %0 измерены одинаково, хотя "
                                      "описаны различными: калибратор не подключён к этому порту или "
                                      "подключён другой стороной. Подключите его и повторите калибровку."),
                              std::to_string(port + 1).c_str());
    return true;
}

int CCustomCalibration::DumpStepMeasurements(const std::string& folder)
{
    std::string dir = folder.empty() ? platform::DataHome() : folder;
    platform::MakePath(dir);
    int failures = 0;
    for (std::size_t s = 0; s < m_vSteps.size(); ++s) {
        for (unsigned k = 0; k < 4; ++k) {
            const CCalibrationMeasurement* m = m_vSteps[s]->Measurement[k];
            if (!m)
                continue;
            SVCore::CDoubleTable t(m->Size(), 9);
            for (unsigned i = 0; i < m->Size(); ++i) {
                double* row = t.Row(i);
                row[0] = m->GetFrequency(int(i)) * 1e6;
                const std::complex<double> r = m->Reflection(i), x = m->Transmission(i);
                if (m->GetPort() == 0) {
                    row[1] = r.real();
                    row[2] = r.imag();
                    row[3] = x.real();
                    row[4] = x.imag();
                } else {
                    row[5] = x.real();
                    row[6] = x.imag();
                    row[7] = r.real();
                    row[8] = r.imag();
                }
            }
            const std::string path = dir + "/M_Step" + std::to_string(s + 1) + "_Msr" + std::to_string(k + 1) + ".s2p";
            if (t.Rows() == 0 || SVCore::SaveTouchstone(path.c_str(), t, "VX7 calibration-time measured data") != 0)
                ++failures;
        }
    }
    return failures;
}
