#pragma once
// A worker of the linear-detector transformation: takes work of its run
// (frames to prepare, slabs of the map, blocks of frames) until none is
// left.

#include <memory>

#include "jobs/CCalcBasic.h"

namespace kestrel {

class LdetRun;

class CCalcLDET : public CCalcBasic {
 public:
  CCalcLDET() { SetName("CalcLDET"); }
  const char* ClassName() const override { return "CCalcLDET"; }

  void Setup(std::shared_ptr<LdetRun> run) { run_ = std::move(run); }
  // False without a run.
  bool Calculate() override;

 private:
  std::shared_ptr<LdetRun> run_;
};

}  // namespace kestrel
