#include "transform/CCalcLDET.h"

#include "transform/LdetRun.h"

namespace kestrel {

bool CCalcLDET::Calculate() {
  if (!run_) return false;
  // The manager may add further workers from now on.
  if (WorkerRecord* record = Record()) record->phase.store(kPhaseMoreWork);
  run_->Work();
  return true;
}

}  // namespace kestrel
