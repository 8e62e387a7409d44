#pragma once
// Thread priorities on Linux: each priority maps to a nice value of the
// thread (see PriorityNiceOffset), relative to the process's nice value.

#include <string>

namespace kestrel {

// The kernel's id of the calling thread.
int CurrentThreadId();

// The nice value a thread of this priority gets (process nice + offset, clamped).
int NiceForPriority(int priority);

// Sets the nice value of thread `tid` for `priority`. Raising a priority above
// the process's usually needs privileges; on failure returns false and, when
// `error` is given, a short reason.
bool ApplyThreadPriority(int tid, int priority, std::string* error = nullptr);

}  // namespace kestrel
