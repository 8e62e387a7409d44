#pragma once
// A short busy wait before blocking. Handing a request to another thread and
// waiting for its answer costs two wake-ups; on an idle machine (and in
// virtual machines in particular) each can take far longer than the work
// itself. A thread that expects an answer within microseconds first checks
// for it for a bounded moment, yielding the processor between checks, and
// only then goes to sleep on its condition variable.

#include <chrono>
#include <thread>

namespace kestrel {

inline constexpr std::chrono::microseconds kBriefSpin{200};

// True as soon as ready() is; false when it is not within `limit`.
template <class Ready>
bool SpinBriefly(Ready ready, std::chrono::microseconds limit = kBriefSpin) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    if (ready()) return true;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  return ready();
}

}  // namespace kestrel
