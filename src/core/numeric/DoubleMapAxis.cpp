/*
 * Keeps one coordinate per index of an axis together with the range of those coordinates. Create
 * fills the indices with 0 ... n-1 but leaves the range EMPTY. SetValue only widens the range, so
 * after an extreme value is overwritten the range is exact again only once UpdateRange has
 * rescanned every value.
 */
#include "numeric/DoubleMapAxis.h"

#include <cstring>

namespace kestrel {

bool DoubleMapAxis::Create(int n, const std::string& label) {
  values_.Release();
  count_ = 0;
  min_ = EMPTY;
  max_ = EMPTY;
  label_ = label;
  if (n < 1 || !values_.Allocate(n)) return false;
  double* v = values_.Data();
  for (int i = 0; i < n; ++i) v[i] = i;
  count_ = n;
  return true;
}

bool DoubleMapAxis::SetValue(int index, double x) {
  if (index < 0 || index >= count_) return false;
  values_.Data()[index] = x;
  if (min_ == EMPTY || x < min_) min_ = x;
  if (max_ == EMPTY || x > max_) max_ = x;
  return true;
}

void DoubleMapAxis::UpdateRange(double& min, double& max) {
  min_ = EMPTY;
  max_ = EMPTY;
  const double* v = values_.Data();
  for (int i = 0; i < count_; ++i) {
    const double x = v[i];
    if (x == EMPTY || x != x) continue;  // EMPTY or not a number
    if (min_ == EMPTY || x < min_) min_ = x;
    if (max_ == EMPTY || x > max_) max_ = x;
  }
  min = min_;
  max = max_;
}

bool DoubleMapAxis::CopyValuesFrom(const DoubleMapAxis& other) {
  if (this == &other) return true;
  values_.Release();
  count_ = 0;
  // The range is copied before the allocation, so if memory fails the axis keeps the other's min
  // and max with a count of 0.
  min_ = other.min_;
  max_ = other.max_;
  // An empty source leaves this axis with no buffer and still succeeds.
  if (other.count_ < 1) return true;
  if (!values_.Allocate(other.count_)) return false;
  std::memcpy(values_.Data(), other.values_.Data(), sizeof(double) * other.count_);
  count_ = other.count_;
  return true;
}

double DoubleMapAxis::Value(int index) const {
  if (index < 0 || index >= count_) return EMPTY;
  return values_.Data()[index];
}

}  // namespace kestrel
