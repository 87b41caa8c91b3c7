#pragma once
// An object that scripts and the host call by member name or id: reference counted, with HRESULT results,
// error information left for the caller and, where it has an event interface, sinks that hear its events.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "AutoPtr.h"
#include "AutomationApi.h"
#include "HResult.h"

class Variant;
// Arguments in the order they are written in a call (left to right); a property put passes the new value last.
using VariantArgs = std::vector<Variant>;

class SV_AUTOMATION_API IAutomationObject {
public:
    virtual unsigned long AddRef() = 0;
    // Frees the object when the last reference goes.
    virtual unsigned long Release() = 0;

    // The member id of a name, compared without regard to case; DISPID_UNKNOWN when there is none.
    virtual DISPID GetIDsOfNames(std::string_view name) = 0;
    // Runs member id as kind (EInvokeKind flags) with args. The result (may be null) receives the member's
    // answer, also when it fails. The member's own HRESULT is returned; a failed call may leave error
    // information (GetErrorInfo). argError (may be null) receives the index of a refused argument.
    virtual HRESULT Invoke(DISPID id, unsigned kind, const VariantArgs& args, Variant* result,
                           unsigned* argError) = 0;

    // Name of the interface (e.g. "ISchemeManager") and the class's ProgID (empty when it has none).
    virtual std::string GetTypeName() = 0;
    virtual std::string GetProgID() = 0;

    // Connects a sink of the object's event interface; the cookie (never 0) disconnects it.
    // E_NOTIMPL when the object fires no events, CONNECT_E_ADVISELIMIT when it has no room for another.
    virtual HRESULT Advise(IAutomationObject* sink, std::uint32_t& cookie) = 0;
    // CONNECT_E_NOCONNECTION for a cookie that is not connected.
    virtual HRESULT Unadvise(std::uint32_t cookie) = 0;

    // Conveniences over GetIDsOfNames and Invoke; DISP_E_UNKNOWNNAME for a name the object does not know.
    HRESULT InvokeByName(std::string_view name, unsigned kind, const VariantArgs& args, Variant* result,
                         unsigned* argError = nullptr);
    HRESULT GetProperty(std::string_view name, Variant& result);
    HRESULT GetProperty(std::string_view name, const VariantArgs& args, Variant& result);
    HRESULT PutProperty(std::string_view name, const Variant& value);
    HRESULT PutProperty(std::string_view name, const VariantArgs& args, const Variant& value);
    HRESULT CallMethod(std::string_view name, const VariantArgs& args, Variant* result = nullptr);

protected:
    virtual ~IAutomationObject() = default;
};
