#pragma once

namespace platform {

// Freed memory stays with the process's allocator for reuse instead of going back to the kernel. A running
// scheme and a calibration allocate the same large blocks again and again (a packet per step, the storage of
// an Apply), and memory the kernel hands out afresh costs a page fault per 4 KiB on its first touch: more
// than the work itself on a busy machine. Blocks up to 32 MiB come from the heap and are reused; the heap
// keeps what it has grown to. Called once at start-up by the programs that run schemes, before any thread.
// False when the allocator refused a setting.
bool KeepFreedMemory();

}  // namespace platform
