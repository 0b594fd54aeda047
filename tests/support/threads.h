// Where another thread of this process is, read from /proc: for a test that must act only
// once a thread is blocked inside a call (a wait begun, a lock waited for), where a sleep
// would only guess.
#pragma once

#include <sys/types.h>

#include <functional>
#include <vector>

namespace support {

// The calling thread's kernel id.
pid_t ThreadId();

// The read system calls (read, readv, pread...) the calling thread has made so far, from the
// kernel's accounting; its own looks here are not counted.
long ReadCallsSoFar();

// System call numbers of the waits a test looks for.
const std::vector<long>& PollCalls();  // poll, ppoll
const std::vector<long>& FutexCalls(); // a lock or condition variable waited for

// True while thread Tid sleeps inside one of Calls.
bool SleepsIn(pid_t Tid, const std::vector<long>& Calls);

// Waits until thread Tid sleeps inside one of Calls, or Or() holds; false if neither came
// within TimeoutMs (a safety net against a hang, not a measure of speed).
bool WaitUntilSleepsIn(pid_t Tid, const std::vector<long>& Calls,
                       const std::function<bool()>& Or = {}, int TimeoutMs = 10000);

// Waits until a thread of this process other than the caller sleeps in poll (or ppoll) over
// Descriptors descriptors, for a thread the test cannot name (a device's reader watches three,
// the port's event thread two); returns its id, or 0 after TimeoutMs (a safety net as above).
pid_t WaitForPollOn(unsigned long Descriptors, int TimeoutMs = 10000);

} // namespace support
