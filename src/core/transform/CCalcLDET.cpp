#include "transform/CCalcLDET.h"

#include "transform/LdetRun.h"

namespace kestrel {

bool CCalcLDET::Calculate() {
  if (!run_) return false;
  // The manager may add further workers from now on.
  if (WorkerRecord* record = Record()) record->phase.store(kPhaseMoreWork);
  run_->Work();
  // The run (and the uses of the nodes it holds) belongs to the manager;
  // this thread may end after the manager and the document are gone.
  run_.reset();
  return true;
}

}  // namespace kestrel
