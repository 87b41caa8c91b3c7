/*
 * Converts the value a Variant holds (empty, VARIANT_BOOL, 32-bit integer, double, text or object)
 * to what the caller asks for, with an HRESULT for each conversion. Text becomes a number through
 * ParseDouble, which follows from_chars after trimming spaces and tabs and one leading '+';
 * doubles reach integers through DoubleToInt. The As methods wrap the To methods and give a
 * default on failure, and DescribeVariant builds a type-and-value line from them.
 */
#include "Variant.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "NoCase.h"

using automation_detail::EqualNoCase;

namespace {

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}


// The whole text must be the number; from_chars does not accept a leading '+'.
HRESULT ParseDouble(std::string_view text, double& out)
{
    // " +12.5 " becomes "12.5" and parses to 12.5; "12abc" stops before the end and gives
    // DISP_E_TYPEMISMATCH, "1e999" gives DISP_E_OVERFLOW, and "++5" still fails because only one
    // '+' is removed.
    text = Trim(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return DISP_E_TYPEMISMATCH;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (ec != std::errc() || ptr != end) return DISP_E_TYPEMISMATCH;
    return S_OK;
}

HRESULT DoubleToInt(double d, std::int32_t& out)
{
    if (std::isnan(d)) return DISP_E_TYPEMISMATCH;
    double r = std::nearbyint(d);  // the default rounding mode: half to even
    // Rounding happens before the range check, so 2.5 gives 2, 3.5 gives 4 and 2147483647.4 passes
    // as 2147483647, while 2147483648.0 is refused; infinities fail this comparison and also give
    // DISP_E_OVERFLOW.
    if (r < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        r > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return DISP_E_OVERFLOW;
    out = static_cast<std::int32_t>(r);
    return S_OK;
}

std::string DoubleToText(double d)
{
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a format, to_chars writes the shortest text that reads back as the same double, so
    // 0.1 gives "0.1".
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return ec == std::errc() ? std::string(buf, ptr) : std::string();
}

}  // namespace

HRESULT Variant::ToVariantBool(VARIANT_BOOL& out) const
{
    // A stored VARIANT_BOOL is passed on raw, so a stored 1 stays 1. Every other type goes through
    // ToBool and becomes VARIANT_TRUE (-1) or VARIANT_FALSE.
    if (const auto* b = std::get_if<VARIANT_BOOL>(&m_value)) {
        out = *b;
        return S_OK;
    }
    bool value = false;
    HRESULT hr = ToBool(value);
    if (SUCCEEDED(hr)) out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
}

HRESULT Variant::ToBool(bool& out) const
{
    switch (Type()) {
    case EVariantType::Empty: out = false; return S_OK;
    case EVariantType::Bool: out = std::get<VARIANT_BOOL>(m_value) != 0; return S_OK;
    case EVariantType::Int: out = std::get<std::int32_t>(m_value) != 0; return S_OK;
    case EVariantType::Double: out = std::get<double>(m_value) != 0.0; return S_OK;
    case EVariantType::Text: {
        std::string_view t = Trim(std::get<std::string>(m_value));
        // Words are matched after trimming and without regard to case, so " TRUE " is true. Any
        // other text must be a number: "0" gives false, and "abc" gives DISP_E_TYPEMISMATCH with
        // out left unchanged.
        if (EqualNoCase(t, "true")) { out = true; return S_OK; }
        if (EqualNoCase(t, "false")) { out = false; return S_OK; }
        double d = 0;
        HRESULT hr = ParseDouble(t, d);
        if (SUCCEEDED(hr)) out = d != 0.0;
        return hr;
    }
    case EVariantType::Object: break;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::ToInt(std::int32_t& out) const
{
    switch (Type()) {
    case EVariantType::Empty: out = 0; return S_OK;
    // VARIANT_TRUE converts to -1, not 1.
    case EVariantType::Bool: out = std::get<VARIANT_BOOL>(m_value); return S_OK;
    case EVariantType::Int: out = std::get<std::int32_t>(m_value); return S_OK;
    case EVariantType::Double: return DoubleToInt(std::get<double>(m_value), out);
    case EVariantType::Text: {
        double d = 0;
        HRESULT hr = ParseDouble(std::get<std::string>(m_value), d);
        // Text is parsed as a double and then rounded, so "2.5" gives 2 and "1e10" gives
        // DISP_E_OVERFLOW.
        return FAILED(hr) ? hr : DoubleToInt(d, out);
    }
    case EVariantType::Object: break;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::ToDouble(double& out) const
{
    switch (Type()) {
    case EVariantType::Empty: out = 0; return S_OK;
    case EVariantType::Bool: out = std::get<VARIANT_BOOL>(m_value); return S_OK;
    case EVariantType::Int: out = std::get<std::int32_t>(m_value); return S_OK;
    case EVariantType::Double: out = std::get<double>(m_value); return S_OK;
    case EVariantType::Text: return ParseDouble(std::get<std::string>(m_value), out);
    case EVariantType::Object: break;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::ToText(std::string& out) const
{
    switch (Type()) {
    case EVariantType::Empty: out.clear(); return S_OK;
    case EVariantType::Bool: out = std::get<VARIANT_BOOL>(m_value) != 0 ? "true" : "false"; return S_OK;
    case EVariantType::Int: out = std::to_string(std::get<std::int32_t>(m_value)); return S_OK;
    case EVariantType::Double: out = DoubleToText(std::get<double>(m_value)); return S_OK;
    case EVariantType::Text: out = std::get<std::string>(m_value); return S_OK;
    case EVariantType::Object: break;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT Variant::ToObject(AutoPtr<IAutomationObject>& out) const
{
    // An empty variant counts as a null object and succeeds.
    if (IsEmpty()) {
        out.Reset();
        return S_OK;
    }
    if (const auto* o = std::get_if<AutoPtr<IAutomationObject>>(&m_value)) {
        out = *o;
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

bool Variant::AsBool() const
{
    bool v = false;
    return SUCCEEDED(ToBool(v)) && v;
}

std::int32_t Variant::AsInt() const
{
    std::int32_t v = 0;
    // A failed conversion and a stored 0 both give 0 here; only ToInt tells them apart.
    return SUCCEEDED(ToInt(v)) ? v : 0;
}

double Variant::AsDouble() const
{
    double v = 0;
    return SUCCEEDED(ToDouble(v)) ? v : 0.0;
}

std::string Variant::AsText() const
{
    std::string v;
    return SUCCEEDED(ToText(v)) ? v : std::string();
}

AutoPtr<IAutomationObject> Variant::AsObject() const
{
    AutoPtr<IAutomationObject> v;
    ToObject(v);
    return v;
}

std::string DescribeVariant(const Variant& value)
{
    switch (value.Type()) {
    case EVariantType::Empty: return "Empty";
    case EVariantType::Bool: {
        VARIANT_BOOL b = VARIANT_FALSE;
        value.ToVariantBool(b);
        // The raw value is shown, so VARIANT_TRUE prints as "Bool -1" and a stored 1 prints as
        // "Bool 1".
        return "Bool " + std::to_string(static_cast<int>(b));
    }
    case EVariantType::Int: return "Int " + value.AsText();
    case EVariantType::Double: return "Double " + value.AsText();
    case EVariantType::Text: return "Text \"" + value.AsText() + "\"";
    case EVariantType::Object: {
        AutoPtr<IAutomationObject> o = value.AsObject();
        return o ? "Object " + o->GetTypeName() : std::string("Object null");
    }
    }
    return "?";
}
