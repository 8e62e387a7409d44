/*
 * Runs the queue's test job: it counts calls to flag a repeated entry, then sleeps up to three
 * steps unless its state becomes Final Complete.
 */
#include "jobs/TestThread.h"

#include <thread>

#include "support/Hooks.h"

namespace kestrel {

TestThread::TestThread(std::chrono::milliseconds step) : step_(step) { SetName("TestThread"); }

bool TestThread::Calculate() {
  if (calls_.fetch_add(1) >= 1) ShowMessage("Doppelaufruf von TestThread!");
  for (int i = 0; i < 3 && CheckState() != kStateFinalComplete; ++i)
    std::this_thread::sleep_for(step_);
  return true;
}

}  // namespace kestrel
