/*
 * Gives automation clients access to one gating filter's settings through five properties, each
 * with a getter and a setter. Every handler first checks that the object still has a filter. It
 * then holds the guard for the rest of the call and reads or writes through the filter's own
 * accessors, so Center and Span convert to or from the current unit. Setters report through Done,
 * which either raises an error or refreshes the filter.
 */
#include "Tempora_COM.h"

#include <Trace.h>

#include "Tempora.h"

CAutomationServer& TemporaServer()
{
    // A function-local static: one server, built on the first call, is shared by every automation
    // object and by the library's exported entry points.
    static CAutomationServer server("Tempora");
    return server;
}

TTempora_COMImpl::TTempora_COMImpl(CTempora* filter)
    : CAutomationObject(kTemporaProgID, "ITempora_COM", &TemporaServer()), m_filter(filter)
{
    AddPropertyGet(1, "Enabled", &TTempora_COMImpl::get_Enabled);
    AddPropertyPut(1, "Enabled", &TTempora_COMImpl::put_Enabled);
    AddPropertyGet(2, "Center", &TTempora_COMImpl::get_Center);
    AddPropertyPut(2, "Center", &TTempora_COMImpl::put_Center);
    AddPropertyGet(3, "Span", &TTempora_COMImpl::get_Span);
    AddPropertyPut(3, "Span", &TTempora_COMImpl::put_Span);
    AddPropertyGet(4, "Type", &TTempora_COMImpl::get_Type);
    AddPropertyPut(4, "Type", &TTempora_COMImpl::put_Type);
    AddPropertyGet(5, "BetaKaiser", &TTempora_COMImpl::get_BetaKaiser);
    AddPropertyPut(5, "BetaKaiser", &TTempora_COMImpl::put_BetaKaiser);
}

std::unique_lock<std::recursive_mutex> TTempora_COMImpl::Guard() const
{
    CTrace* trace = m_filter ? m_filter->GetTrace() : nullptr;
    std::recursive_mutex* lock = trace ? trace->DataLock() : nullptr;
    // With no filter, no trace, or a trace without a lock, the returned lock holds nothing and the
    // property runs unguarded.
    return lock ? std::unique_lock<std::recursive_mutex>(*lock) : std::unique_lock<std::recursive_mutex>();
}

HRESULT TTempora_COMImpl::Done(bool accepted, const char* what)
{
    if (!accepted) return ReportError(std::string("Tempora: invalid ") + what, E_INVALIDARG);
    // Only an accepted value reaches here: the status text is refreshed and the diagram is told
    // the parameters changed.
    m_filter->UpdateFilter();
    return S_OK;
}

HRESULT TTempora_COMImpl::get_Enabled(VARIANT_BOOL* value)
{
    if (!m_filter) return E_POINTER;
    // A named local, so the lock is held until the return, across the read.
    const auto guard = Guard();
    *value = static_cast<VARIANT_BOOL>(m_filter->GetEnabled() ? 1 : 0);
    return S_OK;
}

HRESULT TTempora_COMImpl::put_Enabled(VARIANT_BOOL value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    // Any nonzero value counts as true, so this setter never refuses.
    m_filter->SetEnabled(value != 0, false);
    return Done(true, "Enabled");
}

HRESULT TTempora_COMImpl::get_Center(double* value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    *value = m_filter->GetCenter();
    return S_OK;
}

HRESULT TTempora_COMImpl::put_Center(double value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    return Done(m_filter->SetCenter(value), "Center");
}

HRESULT TTempora_COMImpl::get_Span(double* value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    *value = m_filter->GetBand();
    return S_OK;
}

HRESULT TTempora_COMImpl::put_Span(double value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    return Done(m_filter->SetBand(value), "Span");
}

HRESULT TTempora_COMImpl::get_Type(std::int32_t* value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    *value = m_filter->GetActionType();
    return S_OK;
}

HRESULT TTempora_COMImpl::put_Type(std::int32_t value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    // Checked before the cast: with an unsigned char underlying type, 257 would otherwise wrap to
    // 1 and be accepted as Notch.
    const bool valid = value == Bandpass || value == Notch;
    return Done(valid && m_filter->SetActionType(static_cast<EWindowActionType>(value)), "Type");
}

HRESULT TTempora_COMImpl::get_BetaKaiser(double* value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    *value = m_filter->GetBetaKaiser();
    return S_OK;
}

HRESULT TTempora_COMImpl::put_BetaKaiser(double value)
{
    if (!m_filter) return E_POINTER;
    const auto guard = Guard();
    return Done(m_filter->SetBetaKaiser(value), "BetaKaiser");
}
