#pragma once
// The sinks connected to one event interface of an object, and the firing of its events to them.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Variant.h"

class SV_AUTOMATION_API CConnectionPoint {
public:
    // maxSinks 0: no limit.
    explicit CConnectionPoint(std::size_t maxSinks = 0);
    ~CConnectionPoint();
    CConnectionPoint(const CConnectionPoint&) = delete;
    CConnectionPoint& operator=(const CConnectionPoint&) = delete;

    // Holds a reference of the sink until it is disconnected.
    HRESULT Advise(IAutomationObject* sink, std::uint32_t& cookie);
    HRESULT Unadvise(std::uint32_t cookie);
    void UnadviseAll();
    std::size_t SinkCount() const;

    // Calls the event (a method of the sinks' interface) on every connected sink, in the order they were
    // connected; what the sinks answer is not examined. A sink may connect or disconnect sinks (itself
    // too) while it is called: a sink disconnected before its turn is not called, one connected during the
    // fire hears the next one. No lock is held while a sink runs. Returns how many sinks were called.
    std::size_t Fire(DISPID id, const VariantArgs& args = {});

private:
    bool Connected(std::uint32_t cookie) const;

    const std::size_t m_maxSinks;
    mutable std::mutex m_lock;
    std::vector<std::pair<std::uint32_t, AutoPtr<IAutomationObject>>> m_sinks;
    std::uint32_t m_lastCookie = 0;
};
