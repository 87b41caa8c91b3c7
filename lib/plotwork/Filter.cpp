/*
 * Base filter behaviour: most hooks do nothing and the enabled switch is the only setting saved. A
 * change of that switch, or of parameters, reaches the owning trace as a modified mark or a
 * reprocess request.
 */
#include "Filter.h"

#include <cmath>

#include "Trace.h"

CFilter::CFilter() = default;
CFilter::~CFilter() = default;

void CFilter::MeasurementChanged(bool&, EMeasureParam) {}

int CFilter::Serialize(pugi::xml_node element, const char*)
{
    // With a null element nothing is written and -1 is returned.
    if (!element) return -1;
    element.append_attribute("enabled").set_value(m_enabled);
    return 0;
}

int CFilter::Deserialize(pugi::xml_node element, const char*)
{
    // A missing element or attribute reads as disabled; restoring is true, so the trace is not
    // marked modified and ChangedEnabled is not called.
    SetEnabled(element && element.attribute("enabled").as_bool(false), true);
    return 0;
}

double CFilter::GetParameter(int)
{
    return std::nan("");
}

void CFilter::SetParameter(int, double) {}

void CFilter::Assign(CFilter* other)
{
    // Null and self are ignored; restoring is false, so a real change marks the trace modified.
    if (other && other != this) SetEnabled(other->GetEnabled(), false);
}

void CFilter::UpdateFilter()
{
    UpdateStatus();
    FilterParametersUpdated(true);
}

void CFilter::ProcessData(bool&, int&, int&, int&, double*&, double*&, double*&) {}

void CFilter::ProcessDataEx(bool& reset, int& total, int& first, int& count, double*& x, double*& y, double*& z)
{
    ProcessData(reset, total, first, count, x, y, z);
}

void CFilter::SetEnabled(bool enabled, bool restoring)
{
    // Setting the value it already has stores it and notifies no one.
    const bool changed = enabled != m_enabled;
    m_enabled = enabled;
    if (changed && !restoring) {
        if (m_trace) m_trace->SetModified();
        ChangedEnabled();
    }
}

void CFilter::FilterParametersUpdated(bool reprocess)
{
    if (reprocess && m_trace) m_trace->RequestReprocess();
}

CDynamicFilter::CDynamicFilter() = default;
CDynamicFilter::~CDynamicFilter() = default;
