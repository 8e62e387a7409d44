#pragma once
// One axis of a DoubleMap: a label and the coordinate of every index, with
// the range of those coordinates.

#include <cstdint>
#include <string>

#include "numeric/CellArray.h"
#include "numeric/Empty.h"

namespace kestrel {

class DoubleMapAxis {
 public:
  DoubleMapAxis() = default;
  DoubleMapAxis(const DoubleMapAxis&) = delete;
  DoubleMapAxis& operator=(const DoubleMapAxis&) = delete;

  // Replaces the values by n values 0, 1, ..., n-1 and sets the label; min
  // and max become EMPTY. False (with count 0) when n < 1 or memory fails.
  bool Create(int n, const std::string& label);

  // Stores x at index and widens min and max to include it. False when the
  // index is outside the axis.
  bool SetValue(int index, double x);

  // Recomputes min and max over the values that are not EMPTY, stores and
  // returns them (both EMPTY when there is no such value).
  void UpdateRange(double& min, double& max);

  // Copies count, values, min and max of another axis; the label is left as is.
  bool CopyValuesFrom(const DoubleMapAxis& other);

  int Count() const { return count_; }
  // The coordinate of an index, EMPTY outside the axis.
  double Value(int index) const;
  const double* Values() const { return values_.Data(); }
  double Min() const { return min_; }
  double Max() const { return max_; }
  void SetMin(double v) { min_ = v; }
  void SetMax(double v) { max_ = v; }
  const std::string& Label() const { return label_; }
  void SetLabel(const std::string& label) { label_ = label; }

 private:
  std::string label_;
  CellArray<double> values_;
  int count_ = 0;
  double max_ = EMPTY;
  double min_ = EMPTY;
};

}  // namespace kestrel
