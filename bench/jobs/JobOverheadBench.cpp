// Overhead of a calculation job: 10 000 empty jobs through the thread queue
// (each on a thread of its own) against the same jobs run by direct calls.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "jobs/CalcThread.h"
#include "jobs/ThreadQ.h"

namespace {

// Per-job times are one iteration's wall time divided by this count.
constexpr int kJobs = 10000;

// This class adds nothing, so Run is the one CalcThread provides.
class EmptyJob : public kestrel::CalcThread {};

// Each iteration overwrites these, so they hold the last iteration's value. main reads them after
// all benchmarks have run.
double g_directMicros = 0;  // per job, last run
double g_queuedMicros = 0;

void BM_DirectCalls(benchmark::State& state) {
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kJobs; ++i) {
      auto job = std::make_shared<EmptyJob>();
      // Each job is created with make_shared and then run on the calling thread. The allocation is
      // timed in both benchmarks, so the difference is the queue's cost.
      benchmark::DoNotOptimize(job->Run());
    }
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    g_directMicros = took.count() / kJobs;
  }
  state.counters["us_per_job"] = g_directMicros;
  state.SetItemsProcessed(state.iterations() * kJobs);
}

void BM_QueuedJobs(benchmark::State& state) {
  auto queue = kestrel::ThreadQ::Create();
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kJobs; ++i)
      queue->Add(std::make_shared<EmptyJob>(), kestrel::kPriorityNormal, kestrel::kPriorityNormal,
                 nullptr, nullptr, 0, 0, false);
    // Tick is called once, after all jobs are added. The wait is capped at five minutes, and a
    // timeout skips the run instead of hanging.
    queue->Tick();
    if (!queue->WaitIdle(std::chrono::minutes(5))) state.SkipWithError("queue did not drain");
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    g_queuedMicros = took.count() / kJobs;
  }
  state.counters["us_per_job"] = g_queuedMicros;
  // Reports the queue's MaxThreads value next to the timing.
  state.counters["threads"] = queue->MaxThreads();
  state.SetItemsProcessed(state.iterations() * kJobs);
}

BENCHMARK(BM_DirectCalls)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueuedJobs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The line is printed after Shutdown, and only when both benchmarks ran, which also keeps the
  // division from using a zero.
  if (g_directMicros > 0 && g_queuedMicros > 0)
    std::printf("job overhead: queued %.2f us/job, direct %.3f us/job, ratio %.1f (target: queued < 100 us/job)\n",
                g_queuedMicros, g_directMicros, g_queuedMicros / g_directMicros);
  return 0;
}
