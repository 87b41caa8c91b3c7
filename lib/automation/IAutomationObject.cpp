/*
 * Builds the name-based helpers on GetIDsOfNames and Invoke; each helper resolves the name once
 * and passes on the member's own HRESULT.
 */
#include "IAutomationObject.h"

#include "ErrorInfo.h"
#include "Variant.h"

HRESULT IAutomationObject::InvokeByName(std::string_view name, unsigned kind, const VariantArgs& args,
                                        Variant* result, unsigned* argError)
{
    DISPID id = GetIDsOfNames(name);
    if (id == DISPID_UNKNOWN) {
        // An unknown name clears error information, so nothing left by an earlier call seems to
        // belong to this one.
        ClearErrorInfo();
        if (result) *result = Variant();
        return DISP_E_UNKNOWNNAME;
    }
    return Invoke(id, kind, args, result, argError);
}

HRESULT IAutomationObject::GetProperty(std::string_view name, Variant& result)
{
    return InvokeByName(name, DISPATCH_PROPERTYGET, {}, &result);
}

HRESULT IAutomationObject::GetProperty(std::string_view name, const VariantArgs& args, Variant& result)
{
    return InvokeByName(name, DISPATCH_PROPERTYGET, args, &result);
}

HRESULT IAutomationObject::PutProperty(std::string_view name, const Variant& value)
{
    return InvokeByName(name, DISPATCH_PROPERTYPUT, {value}, nullptr);
}

HRESULT IAutomationObject::PutProperty(std::string_view name, const VariantArgs& args, const Variant& value)
{
    // The new value goes after the index arguments, so Item(2) = x is invoked with {2, x}.
    VariantArgs all = args;
    all.push_back(value);
    return InvokeByName(name, DISPATCH_PROPERTYPUT, all, nullptr);
}

HRESULT IAutomationObject::CallMethod(std::string_view name, const VariantArgs& args, Variant* result)
{
    // Asks for method and property get together, as scripts do, and leaves the choice to the
    // object's Invoke.
    return InvokeByName(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, result);
}
