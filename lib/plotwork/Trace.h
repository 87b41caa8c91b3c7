#pragma once
// A trace of the diagram: its texts (name, measurement, source, axes), its filters in order, and the run
// of those filters over each portion of a sweep. The trace also keeps its last complete raw sweep, so
// that a filter whose settings changed can have it processed again (FilterParametersUpdated).
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Filter.h"
#include "PlotworkApi.h"

class PLOTWORK_API CTrace {
public:
    // How a filter that the trace owns is destroyed (a plug-in library's DestroyInstance, or delete).
    using FilterDeleter = std::function<void(CFilter*)>;

    CTrace();
    ~CTrace();
    CTrace(const CTrace&) = delete;
    CTrace& operator=(const CTrace&) = delete;

    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    // The measured parameter ("S11", "S21", ...); a change tells the filters (MeasurementChanged).
    const std::string& GetMeasurementName() const { return m_measurement; }
    bool SetMeasurementName(const std::string& name);
    // The measurement's secondary text (a second parameter, empty for plain S-parameters).
    const std::string& GetMeasurementSecondaryText() const { return m_secondary; }
    void SetMeasurementSecondaryText(const std::string& text);
    // "Data" for live data, "Memory" for a stored copy.
    const std::string& GetSourceName() const { return m_source; }
    bool SetSourceName(const std::string& name);
    // Axis 0: stimulus ("Частота, Hz"), axis 1: values ("Cmplx" for complex data).
    std::string GetAxisText(int axis) const;
    bool SetAxisText(int axis, const std::string& text);
    // A trace computed from others: pages offer no filter settings for it.
    bool IsMathTrace() const { return m_math; }
    void SetMathTrace(bool math) { m_math = math; }

    // Filters in processing order; the trace owns them. The filter's trace becomes this one, and it is
    // told about its trace (TraceChanged) and its measurement (MeasurementChanged, mpParameter); later
    // changes of the measurement reach it as they reach every filter.
    void AddFilter(CFilter* filter, FilterDeleter deleter = {});
    const std::vector<CFilter*>& Filters() const { return m_filters; }
    void ClearFilters();

    // Runs the filters over one portion (ownership rule of CFilter::ProcessData). A portion that a filter
    // keeps (count 0, null arrays) goes no further. The raw portion is remembered first.
    void RunFilters(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z);

    // A filter asked for its trace to be processed again; the diagram serves it with Reprocess outside
    // any filter call. The handler, when set, is told at once (from whatever thread asked).
    void RequestReprocess();
    bool ReprocessPending() const { return m_reprocess.load(); }
    void SetReprocessHandler(std::function<void(CTrace*)> handler) { m_onReprocess = std::move(handler); }
    // Runs the filters over a copy of the last complete raw sweep as one portion; false (arguments
    // untouched) when there is none. Clears the request.
    bool Reprocess(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z);
    bool HasRawSweep() const { return m_rawComplete; }
    // The lock under which the diagram runs this trace's filters (null: none). Whoever changes or reads a
    // filter's settings from elsewhere (a script) takes it, so that never happens in the middle of a sweep.
    void SetDataLock(std::recursive_mutex* lock) { m_dataLock = lock; }
    std::recursive_mutex* DataLock() const { return m_dataLock; }

    // Filtered data already shown stay valid (MeasurementChanged's flag); cleared by a change that makes
    // them meaningless, set again by the next complete sweep.
    bool DataValid() const { return m_dataValid; }
    // A filter's setting changed by the user.
    void SetModified() { m_modified = true; }
    bool IsModified() const { return m_modified; }
    void ClearModified() { m_modified = false; }

private:
    void NotifyMeasurement(EMeasureParam kind);
    void NotifyTraceChanged();
    void KeepRaw(int total, int first, int count, const double* x, const double* y, const double* z);

    std::string m_name;
    std::string m_measurement = "S11";
    std::string m_secondary;
    std::string m_source = "Data";
    std::string m_axis[2] = {"Частота, Hz", "Cmplx"};
    bool m_math = false;
    std::vector<CFilter*> m_filters;
    std::vector<FilterDeleter> m_deleters;
    std::atomic<bool> m_reprocess{false};
    std::function<void(CTrace*)> m_onReprocess;
    std::recursive_mutex* m_dataLock = nullptr;
    bool m_dataValid = true;
    bool m_modified = false;
    // The raw sweep being assembled and the last complete one.
    std::vector<double> m_rawX, m_rawY, m_rawZ;
    std::vector<char> m_rawHave;
    int m_rawFilled = 0;
    bool m_rawComplete = false;
    std::vector<double> m_lastX, m_lastY, m_lastZ;
};
