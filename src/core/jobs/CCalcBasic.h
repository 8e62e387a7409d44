#pragma once
// A simple job with a data reference and an index.

#include "jobs/CalcThread.h"

namespace kestrel {

class CCalcBasic : public CalcThread {
 public:
  const char* ClassName() const override { return "CCalcBasic"; }

  void* Data() const { return data_; }
  void SetData(void* data) { data_ = data; }
  int Index() const { return index_; }
  void SetIndex(int index) { index_ = index; }

 private:
  void* data_ = nullptr;  // not owned
  int index_ = 0;
};

}  // namespace kestrel
