#pragma once
// The linear algebra of the Levenberg-Marquardt step: Gauss-Jordan
// elimination with full pivoting, the expansion of a covariance matrix to
// all parameters, and the search for directions in which the curvature
// matrix is singular.
//
// Matrices are square, numbered from 1 and stored row by row with a row
// stride of n + 1 (row 0 and column 0 unused).

#include <cstddef>
#include <vector>

namespace kestrel {

class SquareMatrix {
 public:
  SquareMatrix() = default;
  explicit SquareMatrix(int n) { Resize(n); }
  // n x n zeros; false when the memory cannot be had.
  bool Resize(int n);
  int Size() const { return n_; }
  double& operator()(int i, int j) { return a_[static_cast<std::size_t>(i) * stride_ + static_cast<std::size_t>(j)]; }
  double operator()(int i, int j) const {
    return a_[static_cast<std::size_t>(i) * stride_ + static_cast<std::size_t>(j)];
  }
  void Fill(double v);

 private:
  int n_ = 0;
  std::size_t stride_ = 1;
  std::vector<double> a_;
};

// Why Gauss-Jordan elimination stopped.
struct GaussJordanFailure {
  enum Kind { kNone, kPivotedTwice, kZeroPivot, kNoMemory } kind = kNone;
  int column = 0;      // the column concerned
  int pivotCount = 0;  // for kPivotedTwice
};

// Solves a x = b in place: `a` (n x n) becomes its inverse and b[1..n]
// the solution (b has n + 1 entries). Failure leaves both undefined.
GaussJordanFailure GaussJordan(SquareMatrix& a, std::vector<double>& b);

// Spreads a covariance matrix of the first mfit rows and columns to the
// parameters whose fit flag is set (flags[1..P]); the rows and columns of
// the others become 0. `c` must be P x P.
void ExpandCovariance(SquareMatrix& c, const std::vector<unsigned char>& flags, int mfit);

// Eigenvalues and eigenvectors of a symmetric matrix (cyclic Jacobi):
// values[1..n] in no particular order, vectors(i, k) component i of vector k.
void SymmetricEigen(const SquareMatrix& a, std::vector<double>& values, SquareMatrix& vectors);

// The pseudo-inverse of a symmetric positive semi-definite matrix scaled to
// unit diagonal: directions whose eigenvalue lies below `relative` times the
// largest are left out. `degenerate[i]` (1..n) is set for the rows that take
// part in a left-out direction. Returns the number of left-out directions.
// Rows with a diagonal of 0 count as degenerate.
int PseudoInverse(const SquareMatrix& a, double relative, SquareMatrix& inverse, std::vector<unsigned char>& degenerate);

}  // namespace kestrel
