#pragma once
// Bounds the number of a manager's workers that run on threads of their own
// (started at once rather than through the thread queue), so that a
// measurement of many frames does not start thousands of threads at once.

#include "jobs/CalcList.h"

namespace kestrel {

// The number of workers a manager lets run at once on threads of their own.
int DirectWorkerLimit();

// Hands every finished worker to OnWorkerDone; returns how many are still
// unfinished.
int ReapFinishedWorkers(CalcList& manager);

// Waits (keeping the user interface alive) until fewer than `limit` of the
// manager's workers are unfinished.
void WaitForFreeSlot(CalcList& manager, int limit);

}  // namespace kestrel
