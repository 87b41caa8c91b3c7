#pragma once
// Base of the automation objects: a table of members (id, name, kind, handler) that derived objects fill
// in their constructor, dispatch by name or id, reference counting, error information from exceptions,
// and one optional event interface with its sinks.
//
//   class TGainImpl : public CAutomationObject {
//   public:
//       TGainImpl() : CAutomationObject("Gain.Gain", "IGain", &g_server)
//       {
//           AddPropertyGet(1, "Value", &TGainImpl::get_Value);   // HRESULT get_Value(double* result)
//           AddPropertyPut(1, "Value", &TGainImpl::put_Value);   // HRESULT put_Value(double value)
//           AddMethod(2, "Reset", [this]() { return Reset(); });
//       }
//   };
//
// Typed members take their [in] arguments in order, and an [out, retval] result as a last pointer
// argument: bool, VARIANT_BOOL, any integer or enumeration (as a 32-bit integer), float or double,
// std::string (UTF-8), AutoPtr<IAutomationObject>, IAutomationObject* (in only) or Variant.
#include <atomic>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "AutomationServer.h"
#include "ConnectionPoint.h"
#include "ErrorInfo.h"
#include "Variant.h"

// Thrown by argument conversion (ArgAs); Invoke answers with its code and the argument's index.
class SV_AUTOMATION_API CArgumentError : public std::exception {
public:
    CArgumentError(unsigned index, HRESULT code) : m_index(index), m_code(code) {}
    ~CArgumentError() override;
    const char* what() const noexcept override;
    unsigned Index() const noexcept { return m_index; }
    HRESULT Code() const noexcept { return m_code; }

private:
    unsigned m_index;
    HRESULT m_code;
};

namespace automation_detail {

template <class T>
inline constexpr bool kDependentFalse = false;

template <class T>
HRESULT FromVariant(const Variant& v, T& out)
{
    if constexpr (std::is_same_v<T, Variant>) {
        out = v;
        return S_OK;
    } else if constexpr (std::is_same_v<T, bool>) {
        return v.ToBool(out);
    } else if constexpr (std::is_same_v<T, VARIANT_BOOL>) {
        return v.ToVariantBool(out);
    } else if constexpr (std::is_same_v<T, std::string>) {
        return v.ToText(out);
    } else if constexpr (std::is_same_v<T, AutoPtr<IAutomationObject>>) {
        return v.ToObject(out);
    } else if constexpr (std::is_same_v<T, IAutomationObject*>) {
        // The argument list keeps the object alive for the call.
        AutoPtr<IAutomationObject> o;
        HRESULT hr = v.ToObject(o);
        out = o.Get();
        return hr;
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = 0;
        HRESULT hr = v.ToDouble(d);
        if (SUCCEEDED(hr)) out = static_cast<T>(d);
        return hr;
    } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
        using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
        using I = typename U::type;
        std::int32_t i = 0;
        HRESULT hr = v.ToInt(i);
        if (FAILED(hr)) return hr;
        if (!std::in_range<I>(i)) return DISP_E_OVERFLOW;
        out = static_cast<T>(static_cast<I>(i));
        return S_OK;
    } else {
        static_assert(kDependentFalse<T>, "argument type not supported by automation members");
        return E_NOTIMPL;
    }
}

template <class T>
Variant ToVariant(const T& in)
{
    if constexpr (std::is_same_v<T, Variant> || std::is_same_v<T, bool> || std::is_same_v<T, VARIANT_BOOL> ||
                  std::is_same_v<T, std::string>) {
        return Variant(in);
    } else if constexpr (std::is_floating_point_v<T>) {
        return Variant(static_cast<double>(in));
    } else if constexpr (std::is_enum_v<T> || std::is_integral_v<T>) {
        using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>, std::type_identity<T>>;
        auto i = static_cast<typename U::type>(in);
        if (std::in_range<std::int32_t>(i)) return Variant(static_cast<std::int32_t>(i));
        return Variant(static_cast<double>(i));  // an unsigned count past the 32-bit range
    } else if constexpr (!std::is_pointer_v<T> && requires { AutoPtr<IAutomationObject>(in); }) {
        // AutoPtr of an object class; a raw object pointer is refused, its reference would be lost.
        return Variant(AutoPtr<IAutomationObject>(in));
    } else {
        static_assert(kDependentFalse<T>, "result type not supported by automation members");
        return Variant();
    }
}

// An [out, retval] argument: a pointer to something writable that is not itself an object.
template <class T>
inline constexpr bool kIsOut = std::is_pointer_v<T> && !std::is_const_v<std::remove_pointer_t<T>> &&
                               !std::is_base_of_v<IAutomationObject, std::remove_pointer_t<T>>;

template <class... A>
constexpr bool LastIsOut()
{
    if constexpr (sizeof...(A) == 0) {
        return false;
    } else {
        return kIsOut<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>;
    }
}

template <class... A>
struct SBinder {
    using Tuple = std::tuple<A...>;
    static constexpr bool kHasOut = LastIsOut<A...>();
    static constexpr std::size_t kInCount = sizeof...(A) - (kHasOut ? 1 : 0);

    template <std::size_t... I>
    static HRESULT Call(const std::function<HRESULT(A...)>& fn, const VariantArgs& args, Variant& result,
                        std::index_sequence<I...>)
    {
        std::tuple<std::decay_t<std::tuple_element_t<I, Tuple>>...> in;
        (Convert(args, I, std::get<I>(in)), ...);
        if constexpr (kHasOut) {
            using Out = std::remove_pointer_t<std::tuple_element_t<sizeof...(A) - 1, Tuple>>;
            Out out{};
            HRESULT hr = fn(std::get<I>(in)..., &out);
            result = ToVariant(out);  // also on failure: members set their result before they fail
            return hr;
        } else {
            return fn(std::get<I>(in)...);
        }
    }

    template <class T>
    static void Convert(const VariantArgs& args, std::size_t index, T& out)
    {
        HRESULT hr = FromVariant(args[index], out);
        if (FAILED(hr)) throw CArgumentError(static_cast<unsigned>(index), hr);
    }
};

template <class F>
struct SSignature : SSignature<decltype(&F::operator())> {};
template <class C, class... A>
struct SSignature<HRESULT (C::*)(A...) const> {
    using Binder = SBinder<A...>;
    using Function = std::function<HRESULT(A...)>;
};
template <class C, class... A>
struct SSignature<HRESULT (C::*)(A...)> {
    using Binder = SBinder<A...>;
    using Function = std::function<HRESULT(A...)>;
};

}  // namespace automation_detail

// Argument i of a raw member handler as T; a value that does not convert throws CArgumentError, which
// Invoke answers with DISP_E_TYPEMISMATCH (or DISP_E_OVERFLOW) and the argument's index.
template <class T>
T ArgAs(const VariantArgs& args, std::size_t i)
{
    T value{};
    automation_detail::SBinder<>::Convert(args, i, value);
    return value;
}

class SV_AUTOMATION_API CAutomationObject : public IAutomationObject {
public:
    // A member: its arguments (their number already checked) and the result to fill.
    using MemberHandler = std::function<HRESULT(const VariantArgs& args, Variant& result)>;

    unsigned long AddRef() override;
    unsigned long Release() override;
    DISPID GetIDsOfNames(std::string_view name) override;
    HRESULT Invoke(DISPID id, unsigned kind, const VariantArgs& args, Variant* result,
                   unsigned* argError) override;
    std::string GetTypeName() override { return m_interfaceName; }
    std::string GetProgID() override { return m_progId; }
    HRESULT Advise(IAutomationObject* sink, std::uint32_t& cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;

    // Connected sinks of the event interface.
    std::size_t SinkCount() const;

protected:
    // server: the library's server that counts this object (null: counted only process-wide).
    // The count of references starts at 0: MakeAuto or the first AutoPtr takes the first one, so a
    // constructor must not hand `this` to anything that references it.
    CAutomationObject(std::string progId, std::string interfaceName, CAutomationServer* server = nullptr);
    ~CAutomationObject() override;

    // Members. A property get and put share id and name; a name stands for one id only. A member that is
    // registered twice, or a name given to two ids, is refused with a contract report.
    void AddMember(DISPID id, std::string name, unsigned kind, std::size_t argCount, MemberHandler handler);

    template <class Fn>
    void AddMethod(DISPID id, std::string name, Fn fn)
    {
        AddTyped(DISPATCH_METHOD, id, std::move(name), std::move(fn));
    }
    template <class Fn>
    void AddPropertyGet(DISPID id, std::string name, Fn fn)
    {
        AddTyped(DISPATCH_PROPERTYGET, id, std::move(name), std::move(fn));
    }
    template <class Fn>
    void AddPropertyPut(DISPID id, std::string name, Fn fn)
    {
        AddTyped(DISPATCH_PROPERTYPUT, id, std::move(name), std::move(fn));
    }

    // The event interface: its name, the most sinks it takes (0: no limit) and its events.
    void EnableEvents(std::string eventInterfaceName, std::size_t maxSinks = 0);
    void AddEvent(DISPID id, std::string name);
    // Fires to every connected sink; returns how many sinks were called. An unknown name is a contract
    // report and fires nothing.
    std::size_t FireEvent(DISPID id, const VariantArgs& args = {});
    std::size_t FireEvent(std::string_view name, const VariantArgs& args = {});
    // Lets go of every sink (a sink that holds this object would otherwise keep both alive).
    void DisconnectSinks();

    // Leaves error information from this object (source, interface, description) and returns hr.
    HRESULT ReportError(const std::string& description, HRESULT hr = E_FAIL);
    // The source named in error information: the ProgID unless a class says otherwise.
    virtual std::string ErrorSource() { return m_progId; }

private:
    struct SMember {
        DISPID id;
        std::string name;
        unsigned kind;
        std::size_t argCount;
        MemberHandler handler;
    };
    struct SEvent {
        DISPID id;
        std::string name;
    };

    template <class C, class... A>
    void AddTyped(unsigned kind, DISPID id, std::string name, HRESULT (C::*fn)(A...))
    {
        C* self = static_cast<C*>(this);
        AddTyped(kind, id, std::move(name),
                 std::function<HRESULT(A...)>([self, fn](A... a) { return (self->*fn)(std::forward<A>(a)...); }));
    }
    template <class C, class... A>
    void AddTyped(unsigned kind, DISPID id, std::string name, HRESULT (C::*fn)(A...) const)
    {
        const C* self = static_cast<const C*>(this);
        AddTyped(kind, id, std::move(name),
                 std::function<HRESULT(A...)>([self, fn](A... a) { return (self->*fn)(std::forward<A>(a)...); }));
    }
    template <class... A>
    void AddTyped(unsigned kind, DISPID id, std::string name, std::function<HRESULT(A...)> fn)
    {
        using B = automation_detail::SBinder<A...>;
        if (!CheckShape(kind, B::kHasOut, B::kInCount, name)) return;
        AddMember(id, std::move(name), kind, B::kInCount,
                  [fn = std::move(fn)](const VariantArgs& args, Variant& result) {
                      return B::Call(fn, args, result, std::make_index_sequence<B::kInCount>{});
                  });
    }
    template <class Fn>
    void AddTyped(unsigned kind, DISPID id, std::string name, Fn fn)
    {
        AddTyped(kind, id, std::move(name), typename automation_detail::SSignature<Fn>::Function(std::move(fn)));
    }

    // A get answers through its out argument, a put takes its value last.
    bool CheckShape(unsigned kind, bool hasOut, std::size_t inCount, const std::string& name);
    const SMember* FindMember(DISPID id, unsigned kind, bool& idKnown) const;

    std::atomic<unsigned long> m_refCount{0};
    std::string m_progId;
    std::string m_interfaceName;
    std::shared_ptr<automation_detail::SServerCounter> m_serverCounter;
    std::vector<SMember> m_members;
    std::string m_eventInterfaceName;
    std::vector<SEvent> m_events;
    std::unique_ptr<CConnectionPoint> m_connectionPoint;
};

// A sink that hands every event it hears to a function; for hosts and tests that listen to objects.
class SV_AUTOMATION_API CEventSink : public CAutomationObject {
public:
    using Handler = std::function<void(DISPID id, const VariantArgs& args)>;
    explicit CEventSink(Handler handler, std::string interfaceName = "IEventSink");
    HRESULT Invoke(DISPID id, unsigned kind, const VariantArgs& args, Variant* result,
                   unsigned* argError) override;

private:
    Handler m_handler;
};
