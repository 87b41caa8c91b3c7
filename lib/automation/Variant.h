#pragma once
// A value passed to and from automation members: empty, boolean, 32-bit integer, double, UTF-8 text or an
// object reference. Conversions between the kinds do not depend on the locale.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "IAutomationObject.h"

enum class EVariantType { Empty, Bool, Int, Double, Text, Object };

class SV_AUTOMATION_API Variant {
public:
    Variant() = default;
    Variant(bool value) : m_value(value ? VARIANT_TRUE : VARIANT_FALSE) {}
    Variant(VARIANT_BOOL value) : m_value(value) {}
    Variant(std::int32_t value) : m_value(value) {}
    Variant(double value) : m_value(value) {}
    Variant(const char* text) : m_value(std::string(text ? text : "")) {}
    Variant(std::string text) : m_value(std::move(text)) {}
    Variant(std::string_view text) : m_value(std::string(text)) {}
    Variant(AutoPtr<IAutomationObject> object) : m_value(std::move(object)) {}
    // Takes a reference of its own; a null pointer gives an object variant holding nothing.
    Variant(IAutomationObject* object) : m_value(AutoPtr<IAutomationObject>(object)) {}
    Variant(std::nullptr_t) = delete;  // say which kind: Variant() or an object pointer

    EVariantType Type() const { return static_cast<EVariantType>(m_value.index()); }
    bool IsEmpty() const { return Type() == EVariantType::Empty; }

    // Conversions to the kind a member needs. DISP_E_TYPEMISMATCH when the value does not convert
    // (an object to a number, text that is not a number), DISP_E_OVERFLOW when it does not fit.
    // Empty gives 0, false, "" and a null object.
    HRESULT ToBool(bool& out) const;
    HRESULT ToVariantBool(VARIANT_BOOL& out) const;  // keeps the raw value of a boolean
    HRESULT ToInt(std::int32_t& out) const;           // doubles are rounded half to even
    HRESULT ToDouble(double& out) const;
    HRESULT ToText(std::string& out) const;
    HRESULT ToObject(AutoPtr<IAutomationObject>& out) const;

    // Plain readers for callers that know the kind; a value of another kind gives the default.
    bool AsBool() const;
    std::int32_t AsInt() const;
    double AsDouble() const;
    std::string AsText() const;
    AutoPtr<IAutomationObject> AsObject() const;

    friend bool operator==(const Variant& a, const Variant& b) { return a.m_value == b.m_value; }

private:
    std::variant<std::monostate, VARIANT_BOOL, std::int32_t, double, std::string, AutoPtr<IAutomationObject>>
        m_value;
};

// For test output and logs: kind and value, e.g. "Int 5", "Text \"abc\"".
SV_AUTOMATION_API std::string DescribeVariant(const Variant& value);
