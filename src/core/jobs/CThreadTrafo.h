#pragma once
// A transformation job whose work is selected by a mode name.

#include <string>
#include <vector>

#include "jobs/CThreadBasic.h"

namespace kestrel {

struct TrafoMode {
  std::string name;
  int flags = 0;
};

class CThreadTrafo : public CThreadBasic {
 public:
  const char* ClassName() const override { return "CThreadTrafo"; }

  // Sets the mode from ModeIndexOf(argument), then starts as CThreadBasic.
  bool Start(const std::string& argument, void* startArgument) override {
    mode_ = ModeIndexOf(argument);
    return CThreadBasic::Start(argument, startArgument);
  }

  // Fills `list` with the job's modes; the default has none.
  virtual void ListModes(std::vector<TrafoMode>& /*list*/) const {}

  // Number of the mode with that name; -1 when there is none.
  virtual int ModeIndexOf(const std::string& /*name*/) const { return -1; }

  int Mode() const { return mode_; }
  void SetMode(int mode) { mode_ = mode; }

 private:
  int mode_ = -1;
};

}  // namespace kestrel
