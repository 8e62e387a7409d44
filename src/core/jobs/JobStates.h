#pragma once
// Job state codes and thread priorities with the texts the thread queue shows.

#include <array>
#include <string>

namespace kestrel {

// One int per job; the queue and the job read and write the same cell.
enum JobState : int {
  kStateHead = -255,         // head sentinel of the queue list (no text)
  kStateEmptyItem = -254,    // "Empty Item"
  kStateInitItem = -2,       // "Init Item"
  kStatePrepare = -1,        // "Prepare Thread"
  kStateReady = 1,           // "Ready to start"
  kStateStarted = 2,         // "Started"
  kStateRunning = 3,         // "Running"
  kStateFinalFunction = 4,   // "Final Function"
  kStateFinalComplete = 5,   // "Final Complete"
  kStateHalt = 6,            // "Halt"
  kStateTryHalt = 240,       // "Try to Halt"
  kStateTryStop = 241,       // "Try to Stop": stop at the next check, run Finalize
  kStateStopNow = 242,       // "Stop...!": stop at the next check, skip Finalize
  kStateFinish = 250,        // "Finish"
  kStateCanceled = 251,      // "Canceled"
  kStateDestroyed = 252,     // "Destoryed"
  kStateError = 255,         // "Error"
};

// States of 250 and above are final.
constexpr bool IsFinalState(int state) { return state >= kStateFinish; }

// A job whose state is above 240 and not 255 is being stopped.
constexpr bool IsStoppingState(int state) { return state > kStateTryHalt && state != kStateError; }

// The display text of a state ("Unknown" for codes without one, "" for the head).
std::string StateText(int state);

// The final state a job ends in, given the state it had after its second phase:
// 4 or 240 become 255, 5 becomes 250, 241 or 242 become 251, the rest 252.
int FinalStateFor(int state);

// Thread priorities (and start priorities) with their texts.
enum JobPriority : int {
  kPriorityRealTime = 15,
  kPriorityHigh = 2,
  kPriorityAboveNormal = 1,
  kPriorityNormal = 0,
  kPriorityBelowNormal = -1,
  kPriorityLow = -2,
  kPriorityIdle = -15,
};

// Start priority that means: run at once in the calling thread, never queued.
inline constexpr int kStartImmediately = 16;

// The seven priorities in the order of the priority lists (entries 0 to 6).
inline constexpr std::array<int, 7> kPriorityValues = {
    kPriorityRealTime, kPriorityHigh,  kPriorityAboveNormal, kPriorityNormal,
    kPriorityBelowNormal, kPriorityLow, kPriorityIdle};

// "Real Time", "High", ... "Idle"; "" for any other value.
std::string PriorityText(int priority);

// Entry of a priority in the priority lists (0 to 6), -1 for other values.
int PriorityIndex(int priority);

// The nice value a thread of the given priority runs at, relative to the
// process's own nice value (clamped to -20 ... 19 when applied).
int PriorityNiceOffset(int priority);

}  // namespace kestrel
