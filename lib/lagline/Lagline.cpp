/*
 * CLagline holds one delay in nanoseconds and turns it into an electrical length. It saves and
 * loads the delay and enabled flag as XML attributes, copies them from another CLagline, and shows
 * status text only while enabled.
 */
#include "Lagline.h"

#include <Catalogue.h>
#include <XmlHelpers.h>

#include <cmath>

CLagline::CLagline() = default;
CLagline::~CLagline() = default;

bool CLagline::SetDelay(double ns)
{
    if (!std::isfinite(ns)) return false;
    m_delay = ns;
    return true;
}

double CLagline::GetLength(double delay) const
{
    // NaN selects the filter's own delay; for example, 1 ns gives 299792458 · 1e-9 ≈ 0.2998 m.
    if (std::isnan(delay)) delay = m_delay;
    return kLightSpeed * delay * 1e-9;
}

int CLagline::Serialize(pugi::xml_node element, const char*)
{
    if (!element) return -1;
    AddAttribute(element, "enabled", GetEnabled());
    AddAttribute(element, "delay", m_delay);
    return 0;
}

int CLagline::Deserialize(pugi::xml_node element, const char*)
{
    // A missing element disables the filter and still counts as success.
    if (!element) {
        SetEnabled(false, true);
        return 0;
    }
    const double d = GetNodeDoubleValue(element, "@delay", 0.0);
    // A stored delay that is not finite falls back to 0, in keeping with SetDelay's refusal.
    m_delay = std::isfinite(d) ? d : 0.0;
    SetEnabled(GetNodeBoolValue(element, "@enabled", false), true);
    UpdateFilter();
    return 0;
}

void CLagline::Assign(CFilter* other)
{
    auto* o = dynamic_cast<CLagline*>(other);
    // Other filter types and self-assignment leave this filter unchanged.
    if (!o || o == this) return;
    SetEnabled(o->GetEnabled(), false);
    m_delay = o->m_delay;
    UpdateStatus();
}

void CLagline::UpdateStatus()
{
    SetStatusText(GetEnabled() ? TrDiagram("ФЗ") : "");
}
