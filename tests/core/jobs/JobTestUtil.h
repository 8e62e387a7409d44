#pragma once
// Small jobs and helpers shared by the job tests.

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Hooks.h"
#include "support/MessageCapture.h"
#include "jobs/CThreadBasic.h"
#include "jobs/CalcThread.h"
#include "jobs/ThreadNice.h"

namespace kestrel::testing {

// Polls `condition` until it holds or `timeout` passes.
inline bool Eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Opens when told to; jobs wait at it.
struct Gate {
  std::atomic<bool> open{false};
  void Open() {
    open.store(true);
    open.notify_all();
  }
};

// A job with scripted phases: counts its calls, can wait at a gate while
// checking its state like a real job's loop, and records its thread's nice.
class ScriptedJob : public CalcThread {
 public:
  bool calculateResult = true;
  bool finalizeResult = true;
  bool throwInCalculate = false;
  std::shared_ptr<Gate> gate;          // Calculate loops until it opens or a stop comes
  std::atomic<int> calculateCalls{0};
  std::atomic<int> finalizeCalls{0};
  std::atomic<int> loops{0};           // rounds of the gate loop
  std::atomic<bool> inCalculate{false};
  std::atomic<int> nice{-100};

  const char* ClassName() const override { return "ScriptedJob"; }

  bool Calculate() override {
    calculateCalls.fetch_add(1);
    nice.store(::getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId())));
    inCalculate.store(true);
    if (throwInCalculate) throw std::runtime_error("broken");
    if (gate) {
      while (!gate->open.load()) {
        loops.fetch_add(1);
        if (StopRequested()) break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    inCalculate.store(false);
    return calculateResult;
  }

  bool Finalize() override {
    finalizeCalls.fetch_add(1);
    return finalizeResult;
  }
};

inline std::shared_ptr<ScriptedJob> MakeJob(std::shared_ptr<Gate> gate = nullptr,
                                            std::string name = "Scripted") {
  auto job = std::make_shared<ScriptedJob>();
  job->gate = std::move(gate);
  job->SetName(std::move(name));
  return job;
}

}  // namespace kestrel::testing
