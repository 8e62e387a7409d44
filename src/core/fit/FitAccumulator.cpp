/*
 * Turns a batch of derivative columns, weights and residuals into the curvature and gradient sums.
 * Flush first forms w·j for every fitted column, trimming each column to the range outside which
 * its derivatives are 0. It then adds to alpha(m, l) the dot product over the overlap of the two
 * columns' ranges, and to beta(m) the dot product with the residuals. Reset sizes the buffers for
 * mfit parameters and must come before any batch.
 */
#include "fit/FitAccumulator.h"

#include <algorithm>
#include <cstring>

#include "support/CpuClones.h"

namespace kestrel {
namespace {

// A vector of four doubles; arithmetic on it works lane by lane.
typedef double Vec4 __attribute__((vector_size(32)));

// Sum of a[k] b[k] over k < n, in vectors of four.
KESTREL_CPU_CLONES double Dot(const double* a,
                                                                                          const double* b, int n) {
  // Two accumulators take eight values per step; with n = 19 the loop covers 16 values and the
  // tail loop the last 3.
  Vec4 s0 = {0, 0, 0, 0}, s1 = {0, 0, 0, 0};
  int k = 0;
  for (; k + 8 <= n; k += 8) {
    Vec4 a0, b0, a1, b1;
    // memcpy loads possibly unaligned data into the vector.
    std::memcpy(&a0, a + k, sizeof a0);
    std::memcpy(&b0, b + k, sizeof b0);
    std::memcpy(&a1, a + k + 4, sizeof a1);
    std::memcpy(&b1, b + k + 4, sizeof b1);
    s0 += a0 * b0;
    s1 += a1 * b1;
  }
  const Vec4 s = s0 + s1;
  double sum = (s[0] + s[1]) + (s[2] + s[3]);
  for (; k < n; ++k) sum += a[k] * b[k];
  return sum;
}

// wj = w j over the entries of j that are not 0, whose range [lo, hi) it returns.
KESTREL_CPU_CLONES void Weigh(const double* j,
                                                                                          const double* w,
                                                                                          double* wj, int n,
                                                                                          int& lo, int& hi) {
  // A column that is all 0 gives lo = hi = n, an empty range.
  lo = 0;
  while (lo < n && j[lo] == 0.0) ++lo;
  hi = n;
  while (hi > lo && j[hi - 1] == 0.0) --hi;
  for (int k = lo; k < hi; ++k) wj[k] = w[k] * j[k];
}

}  // namespace

void FitAccumulator::Reset(int mfit) {
  // A negative count is taken as 0. Column 0 exists in every buffer but Flush never adds it to
  // alpha or beta.
  mfit_ = mfit < 0 ? 0 : mfit;
  count_ = 0;
  const std::size_t columns = static_cast<std::size_t>(mfit_ + 1);
  j_.assign(columns * kBatch, 0.0);
  wj_.assign(columns * kBatch, 0.0);
  w_.assign(kBatch, 0.0);
  r_.assign(kBatch, 0.0);
  lo_.assign(columns, 0);
  hi_.assign(columns, 0);
  alpha_.assign(columns * columns, 0.0);
  beta_.assign(columns, 0.0);
}

void FitAccumulator::Flush() {
  const int n = count_;
  if (n == 0) return;
  for (int m = 1; m <= mfit_; ++m)
    Weigh(Column(m), w_.data(), &wj_[static_cast<std::size_t>(m) * kBatch], n, lo_[static_cast<std::size_t>(m)],
          hi_[static_cast<std::size_t>(m)]);
  const std::size_t stride = static_cast<std::size_t>(mfit_ + 1);
  for (int m = 1; m <= mfit_; ++m) {
    const int mlo = lo_[static_cast<std::size_t>(m)], mhi = hi_[static_cast<std::size_t>(m)];
    // A column with no nonzero derivative adds nothing to its row of alpha or to beta.
    if (mlo >= mhi) continue;
    const double* wm = &wj_[static_cast<std::size_t>(m) * kBatch];
    double* row = &alpha_[static_cast<std::size_t>(m) * stride];
    for (int l = 1; l <= m; ++l) {
      // Outside the overlap one factor is 0, so ranges [10, 200) and [50, 256) need only [50,
      // 200).
      const int from = std::max(mlo, lo_[static_cast<std::size_t>(l)]);
      const int to = std::min(mhi, hi_[static_cast<std::size_t>(l)]);
      if (from < to) row[l] += Dot(wm + from, Column(l) + from, to - from);
    }
    beta_[static_cast<std::size_t>(m)] += Dot(wm + mlo, r_.data() + mlo, mhi - mlo);
  }
  // Column contents stay in place; the next batch overwrites them.
  count_ = 0;
}

}  // namespace kestrel
