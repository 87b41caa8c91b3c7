#pragma once
#include <cstddef>

#include "MetaClass.h"

// Tells whether a packet is still alive: every packet registers itself at construction and leaves at
// destruction, so a dangling or freed pointer is recognised before it is used.
class NEXOLIN_API CAllocationChecker {
public:
    static bool Allocated(const CBasePacket* packet);
};

// Number of packets alive in the process (leak reports at scheme stop).
NEXOLIN_API long GlobalPacketsCount();

// Base of all packets: heap objects, copied through Copy, deleted through the virtual destructor.
class NEXOLIN_API CBasePacket {
public:
    CBasePacket();
    CBasePacket(const CBasePacket&);
    CBasePacket& operator=(const CBasePacket&) = default;
    virtual ~CBasePacket();

    // A new packet of the same class and contents; the caller owns it.
    virtual CBasePacket* Copy() const = 0;
    virtual CMetaClass GetMetaClass() const = 0;
};
