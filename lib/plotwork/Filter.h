#pragma once
// Trace filters of the diagram side: the filter base with its enabled switch, status text and
// not-applicable flag, and the base of filters that plug-in libraries make ("FILTER_DYNAMIC").
//
// Ownership rule of ProcessData: the diagram hands a filter each portion of a sweep as three heap arrays
// (new double[]) of `count` values: stimulus x, real parts y, imaginary parts z, points [first,
// first + count) of a sweep of `total` points. What the filter hands back (the same arrays, other arrays,
// or null references with count 0) belongs to the caller again, who frees it with delete[]. A filter that
// does nothing leaves every argument as it was.
#include <string>

#include <pugixml.hpp>

#include "PlotworkApi.h"

class CTrace;
class IAutomationObject;

// What changed about a trace's measurement (MeasurementChanged). Kinds 2, 3 and 7 touch only how the
// trace is shown; the others change what the data mean.
enum EMeasureParam {
    mpParameter = 0,   // the measured parameter (its name, "S11", "S21", ...)
    mpFormat = 1,      // the display format (magnitude, phase, complex ...)
    mpSource = 2,      // the data source (live data or "Memory")
    mpScale = 3,       // the scale or reference of the value axis
    mpStimulus = 4,    // the stimulus axis (its quantity and unit)
    mpPoints = 5,      // the number of sweep points
    mpCorrection = 6,  // the correction applied to the data
    mpAppearance = 7,  // colour, name, line
};

class PLOTWORK_API CFilter {
public:
    CFilter();
    virtual ~CFilter();
    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;

    // The diagram's periodic call; nothing by default.
    virtual void Process() {}
    // The trace itself changed (its axes, its kind of data).
    virtual void TraceChanged() {}
    // The trace's measurement changed. `flag` says whether the data that the filter already produced stay
    // valid: a filter sets it to false when the diagram must drop them and wait for the next sweep.
    virtual void MeasurementChanged(bool& flag, EMeasureParam kind);
    virtual void DiagramChanged() {}
    // The filter's settings as attributes of its element; 0 on success.
    virtual int Serialize(pugi::xml_node element, const char* name);
    virtual int Deserialize(pugi::xml_node element, const char* name);
    // Draws the filter's marks over the trace; the diagram side of this host draws none.
    virtual void DrawFilter() {}
    // Numbered parameters for generic callers; NaN and nothing by default.
    virtual double GetParameter(int id);
    virtual void SetParameter(int id, double value);
    // Takes the settings of another filter of the same class.
    virtual void Assign(CFilter* other);
    // Settings changed: the status is refreshed and the trace processed again.
    virtual void UpdateFilter();
    // The filter's automation object, with a new reference for the caller; null when it has none.
    virtual IAutomationObject* GetAutomationInterface() { return nullptr; }
    // Called after the enabled switch moved (not when it is restored from a document).
    virtual void ChangedEnabled() {}
    virtual void UpdateStatus() {}
    // One portion of a sweep (see the ownership rule above). The base passes it unchanged.
    virtual void ProcessData(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z);
    // Portions with a second set of values; the base hands them to ProcessData.
    virtual void ProcessDataEx(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z);

    bool GetEnabled() const { return m_enabled; }
    // `restoring`: the state comes from a document, not from the user: ChangedEnabled is not called and the
    // trace is not marked changed.
    void SetEnabled(bool enabled, bool restoring);

    CTrace* GetTrace() const { return m_trace; }
    void SetTrace(CTrace* trace) { m_trace = trace; }

    // Shown with the trace's name (for example "Ф" for a gated trace).
    const std::string& GetStatusText() const { return m_statusText; }
    void SetStatusText(const std::string& text) { m_statusText = text; }

    // Set when the filter cannot work on its trace's data; pages then offer it no controls.
    bool IsNotApplicable() const { return m_notApplicable; }
    void SetNotApplicable(bool value) { m_notApplicable = value; }

    // Asks the diagram to run the trace's filters again on its last sweep. It never calls ProcessData
    // itself: the request is kept by the trace and served by the diagram outside any filter call.
    void FilterParametersUpdated(bool reprocess);

private:
    CTrace* m_trace = nullptr;
    bool m_enabled = false;
    bool m_notApplicable = false;
    std::string m_statusText;
};

// A filter made by a plug-in library; the library's plug-in name tells the pages which filters are theirs.
class PLOTWORK_API CDynamicFilter : public CFilter {
public:
    CDynamicFilter();
    ~CDynamicFilter() override;

    const std::string& GetPluginName() const { return m_pluginName; }
    void SetPluginName(const std::string& name) { m_pluginName = name; }

private:
    std::string m_pluginName;
};
