/*
 * Maps state and priority codes to display texts, to the final state a job ends in, to entries of
 * the priority lists and to Linux nice offsets.
 */
#include "jobs/JobStates.h"

namespace kestrel {

std::string StateText(int state) {
  switch (state) {
    case kStateHead: return "";
    case kStateEmptyItem: return "Empty Item";
    case kStateInitItem: return "Init Item";
    case kStatePrepare: return "Prepare Thread";
    case kStateReady: return "Ready to start";
    case kStateStarted: return "Started";
    case kStateRunning: return "Running";
    case kStateFinalFunction: return "Final Function";
    case kStateFinalComplete: return "Final Complete";
    case kStateHalt: return "Halt";
    case kStateTryHalt: return "Try to Halt";
    case kStateTryStop: return "Try to Stop";
    case kStateStopNow: return "Stop...!";
    case kStateFinish: return "Finish";
    case kStateCanceled: return "Canceled";
    case kStateDestroyed: return "Destoryed";
    case kStateError: return "Error";
    default: return "Unknown";
  }
}

// Example: a job left at 241 (Try to Stop) after its second phase ends in 251 (Canceled), while an
// unlisted state such as 3 (Running) falls to the default, 252 (Destroyed).
int FinalStateFor(int state) {
  switch (state) {
    case kStateFinalFunction:
    case kStateTryHalt: return kStateError;
    case kStateFinalComplete: return kStateFinish;
    case kStateTryStop:
    case kStateStopNow: return kStateCanceled;
    default: return kStateDestroyed;
  }
}

std::string PriorityText(int priority) {
  switch (priority) {
    case kPriorityRealTime: return "Real Time";
    case kPriorityHigh: return "High";
    case kPriorityAboveNormal: return "Above Normal";
    case kPriorityNormal: return "Normal";
    case kPriorityBelowNormal: return "Below Normal";
    case kPriorityLow: return "Low";
    case kPriorityIdle: return "Idle";
    default: return "";
  }
}

// Linear search over the seven list entries: kPriorityNormal gives 3, an unlisted value such as 7
// gives -1.
int PriorityIndex(int priority) {
  for (std::size_t i = 0; i < kPriorityValues.size(); ++i)
    if (kPriorityValues[i] == priority) return static_cast<int>(i);
  return -1;
}

int PriorityNiceOffset(int priority) {
  // Linux has one scale (nice -20 ... 19) where the old platform had seven
  // steps; the steps are spread over it, higher priority = lower nice.
  if (priority >= kPriorityRealTime) return -20;
  // Values between the named steps fall to the step at or below them through this chain: 5 gives
  // -10 like High, 16 (start immediately) gives -20, -10 gives 10 like Low, and -15 or less gives
  // 19.
  if (priority >= kPriorityHigh) return -10;
  if (priority == kPriorityAboveNormal) return -5;
  if (priority == kPriorityNormal) return 0;
  if (priority == kPriorityBelowNormal) return 5;
  if (priority > kPriorityIdle) return 10;
  return 19;
}

}  // namespace kestrel
