#pragma once
#include <cstddef>
#include <cstdint>

#include "MetaClass.h"

// Tells whether a packet is still alive: every packet registers itself at construction and leaves at
// destruction, so a dangling or freed pointer is recognised before it is used. The address is only looked up,
// never read.
//
// Each registration gets a tag that no later packet at the same address gets. A holder that keeps the tag
// with the pointer (as the packet queue does) is not fooled when its packet was freed and another one was
// made at the same address meanwhile.
class NEXOLIN_API CAllocationChecker {
public:
    static bool Allocated(const CBasePacket* packet);
    // The tag of the packet living at the address; 0 when none does.
    static std::uint64_t Tag(const CBasePacket* packet);
    // Whether the packet that had the tag is still alive at the address.
    static bool Allocated(const CBasePacket* packet, std::uint64_t tag);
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
