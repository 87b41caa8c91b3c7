#pragma once
// Waits that wake on what they wait for. A modal loop of the GUI thread (a power run, a wizard step driven
// by a script) waits for a posted message or for a state that another thread changes; instead of polling
// it sleeps in the event loop until a message is posted to it, another thread calls WakeMessageWait, or the
// time is up.

namespace platform {

// In the GUI thread: handles the pending messages, or sleeps until a message is posted to the thread,
// WakeMessageWait is called or `ms` milliseconds have passed, and handles what came. In another thread (or
// without an application object): sleeps until WakeMessageWait or the time is up. Either may return early.
void WaitForMessages(unsigned ms);

// Wakes every thread sleeping in WaitForMessages (any thread may call it): a state that such a wait may be
// looking at has changed.
void WakeMessageWait();

}  // namespace platform
