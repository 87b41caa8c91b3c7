#pragma once
#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds of a monotonic clock (never jumps with the wall clock); only differences mean anything.
inline uint64_t TickCount()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace platform
