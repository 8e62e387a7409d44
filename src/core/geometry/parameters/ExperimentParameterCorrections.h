#pragma once
// The Corrections set: omega and phi offsets, a constant background, the
// background file and the (unused) beta row. Nothing is taken from the file
// unless the user gives a path.

#include <string>

#include "geometry/parameters/ExperimentParameterSet.h"

namespace kestrel {

class ExperimentParameterCorrections : public ExperimentParameterSet {
 public:
  enum RowId { kOmegaOffset, kPhiOffset, kBackground, kBeta };

  explicit ExperimentParameterCorrections(const ParameterDocument* document = nullptr);

  double OmegaOffset() const { return Value(kOmegaOffset); }
  double PhiOffset() const { return Value(kPhiOffset); }
  double Background() const { return Value(kBackground); }
  const std::string& BackgroundFile() const { return backgroundFile_; }
  void SetBackgroundFile(const std::string& file) { backgroundFile_ = file; }

 private:
  std::string backgroundFile_;
};

}  // namespace kestrel
