#pragma once
// The sums of the normal equations of a job: the curvature matrix alpha
// (lower triangle, by fitted-parameter number) and the gradient beta,
// gathered over batches of points. The derivatives of a batch are held by
// parameter (one column of `Batch()` points per fitted parameter), so that
// a full batch is added with vector dot products, and parameters whose
// derivatives are all 0 in a batch cost nothing.
//
// Use: write the derivatives of the next point into Column(m)[Slot()] for
// m = 1..mfit, then Add(weight, residual); points not added are simply
// overwritten by the next.

#include <vector>

namespace kestrel {

class FitAccumulator {
 public:
  static constexpr int kBatch = 256;

  void Reset(int mfit);
  int Fitted() const { return mfit_; }
  int Slot() const { return count_; }
  double* Column(int m) { return &j_[static_cast<std::size_t>(m) * kBatch]; }
  // The stride between the columns (for writing one point's derivatives).
  static constexpr int Stride() { return kBatch; }
  double* Point() { return &j_[static_cast<std::size_t>(count_)]; }

  void Add(double weight, double residual) {
    w_[static_cast<std::size_t>(count_)] = weight;
    r_[static_cast<std::size_t>(count_)] = residual;
    if (++count_ == kBatch) Flush();
  }
  // Adds the points of the batch to the sums.
  void Flush();

  // A whole batch written at once: derivatives in Column(m)[0..n), the
  // weights and residuals in Weights()[0..n) and Residuals()[0..n) (a
  // weight of 0 leaves a point out; its derivatives must be finite).
  double* Weights() { return w_.data(); }
  double* Residuals() { return r_.data(); }
  void AddBatch(int n) {
    count_ = n < 0 ? 0 : (n > kBatch ? kBatch : n);
    Flush();
  }

  // alpha(m, l) for 1 <= l <= m <= mfit, beta(m).
  double Alpha(int m, int l) const { return alpha_[static_cast<std::size_t>(m) * static_cast<std::size_t>(mfit_ + 1) + static_cast<std::size_t>(l)]; }
  double Beta(int m) const { return beta_[static_cast<std::size_t>(m)]; }

 private:
  int mfit_ = 0;
  int count_ = 0;
  std::vector<double> j_;   // (mfit + 1) x kBatch, column m = parameter m
  std::vector<double> wj_;  // the same times the weights
  std::vector<double> w_, r_;
  std::vector<int> lo_, hi_;  // per column: the entries outside [lo, hi) are 0
  std::vector<double> alpha_, beta_;
};

}  // namespace kestrel
