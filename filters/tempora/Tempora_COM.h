#pragma once
// The gating filter's automation object (coclass Tempora_COM, interface ITempora_COM): Enabled, Center,
// Span, Type and BetaKaiser. Center and Span are in the filter's current unit (seconds or metres). Once its
// filter is gone every property answers E_POINTER; a value the filter refuses answers E_INVALIDARG.
#include <mutex>

#include <AutomationObject.h>

class CTempora;

// Enumeration WindowType.
enum WindowType : std::int32_t { Bandpass = 0, Notch = 1 };

constexpr const char* kTemporaProgID = "Tempora.Tempora_COM";
constexpr const char* kTemporaCLSID = "{F4BA056C-C717-435D-9B59-6A47CBE648B1}";
constexpr const char* kTemporaIID = "{021988CD-FD0F-42B0-945F-B10288A57234}";
constexpr const char* kTemporaLIBID = "{5682478A-E718-4181-942F-A04AF3C42838}";

CAutomationServer& TemporaServer();

class TTempora_COMImpl : public CAutomationObject {
public:
    explicit TTempora_COMImpl(CTempora* filter);
    // The filter is going: every property answers E_POINTER from now on.
    void Detach() { m_filter = nullptr; }

protected:
    std::string ErrorSource() override { return kTemporaCLSID; }

private:
    HRESULT get_Enabled(VARIANT_BOOL* value);
    HRESULT put_Enabled(VARIANT_BOOL value);
    HRESULT get_Center(double* value);
    HRESULT put_Center(double value);
    HRESULT get_Span(double* value);
    HRESULT put_Span(double value);
    HRESULT get_Type(std::int32_t* value);
    HRESULT put_Type(std::int32_t value);
    HRESULT get_BetaKaiser(double* value);
    HRESULT put_BetaKaiser(double value);
    // The answer to a setter: refused values leave error information and E_INVALIDARG.
    HRESULT Done(bool accepted, const char* what);
    // Held by each property: the filter is read and changed under its diagram's lock, never while it
    // processes a sweep in the diagram's thread.
    std::unique_lock<std::recursive_mutex> Guard() const;

    CTempora* m_filter;
};
