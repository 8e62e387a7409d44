#pragma once
// RunParts: a computation split into parts that run side by side.

#include <exception>
#include <thread>
#include <vector>

namespace kestrel {

// Runs part(0) on the calling thread and part(1) ... part(n - 1) on helper
// threads, and returns when every part has ended. A part whose thread cannot
// be started runs on the calling thread instead. Nothing leaves a helper
// thread: an exception of any part (std::bad_alloc when memory runs out) is
// kept, and the first one is thrown again here once all parts have ended.
template <class Part>
void RunParts(int n, Part&& part) {
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(n > 1 ? n : 1));
  auto guarded = [&](int w) {
    try {
      part(w);
    } catch (...) {
      errors[static_cast<std::size_t>(w)] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(static_cast<std::size_t>(n > 1 ? n - 1 : 0));
  } catch (...) {
  }
  for (int w = 1; w < n; ++w) {
    try {
      helpers.emplace_back(guarded, w);
    } catch (...) {
      guarded(w);  // no thread to be had: this part runs here
    }
  }
  guarded(0);
  for (std::thread& h : helpers) h.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace kestrel
