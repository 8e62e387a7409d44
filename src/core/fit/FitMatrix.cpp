/*
 * Dense linear algebra for the fit on 1-based square matrices. GaussJordan inverts a matrix in
 * place with full pivoting and solves for b at the same time. ExpandCovariance spreads a
 * covariance of the fitted parameters back over all parameters. SymmetricEigen is a cyclic Jacobi
 * eigen decomposition, and PseudoInverse builds on it: it scales the matrix to a unit diagonal,
 * inverts only the eigenvalues above a fraction of the largest, and marks the parameters that make
 * up the rest as degenerate.
 */
#include "fit/FitMatrix.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace kestrel {

bool SquareMatrix::Resize(int n) {
  n = std::max(0, n);
  try {
    // Row and column 0 are stored but unused, so size n needs (n+1)^2 entries; on failure the
    // matrix is left empty.
    a_.assign(static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(n + 1), 0.0);
  } catch (const std::bad_alloc&) {
    n_ = 0;
    stride_ = 1;
    a_.clear();
    return false;
  }
  n_ = n;
  stride_ = static_cast<std::size_t>(n + 1);
  return true;
}

void SquareMatrix::Fill(double v) { std::fill(a_.begin(), a_.end(), v); }

GaussJordanFailure GaussJordan(SquareMatrix& a, std::vector<double>& b) {
  GaussJordanFailure failure;
  const int n = a.Size();
  std::vector<int> indxc, indxr, ipiv;
  try {
    indxc.assign(static_cast<std::size_t>(n) + 1, 0);
    indxr.assign(static_cast<std::size_t>(n) + 1, 0);
    ipiv.assign(static_cast<std::size_t>(n) + 1, 0);
  } catch (const std::bad_alloc&) {
    failure.kind = GaussJordanFailure::kNoMemory;
    return failure;
  }
  // b is padded with 0 to n + 1 entries so every row can be indexed.
  if (b.size() < static_cast<std::size_t>(n) + 1) b.resize(static_cast<std::size_t>(n) + 1, 0.0);
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    int irow = 0, icol = 0;
    // Full pivoting: the largest |a(j,k)| is sought among rows and columns not yet used as pivots.
    for (int j = 1; j <= n; ++j) {
      if (ipiv[static_cast<std::size_t>(j)] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        const int count = ipiv[static_cast<std::size_t>(k)];
        if (count == 0) {
          // Because the comparison is >=, an entry of 0 can still be chosen; a zero pivot is
          // rejected after the swap.
          if (std::fabs(a(j, k)) >= big) {
            big = std::fabs(a(j, k));
            irow = j;
            icol = k;
          }
        } else if (count > 1) {
          failure.kind = GaussJordanFailure::kPivotedTwice;
          failure.column = k;
          failure.pivotCount = count;
          return failure;
        }
      }
    }
    // Only numbers that are not numbers leave no pivot: the matrix is of no use.
    if (icol == 0) {
      failure.kind = GaussJordanFailure::kZeroPivot;
      failure.column = i;
      return failure;
    }
    ++ipiv[static_cast<std::size_t>(icol)];
    // Rows of a and b are swapped to put the pivot on the diagonal; the matching column swap is
    // undone at the end.
    if (irow != icol) {
      for (int l = 1; l <= n; ++l) std::swap(a(irow, l), a(icol, l));
      std::swap(b[static_cast<std::size_t>(irow)], b[static_cast<std::size_t>(icol)]);
    }
    indxr[static_cast<std::size_t>(i)] = irow;
    indxc[static_cast<std::size_t>(i)] = icol;
    if (a(icol, icol) == 0.0 || std::isnan(a(icol, icol))) {
      failure.kind = GaussJordanFailure::kZeroPivot;
      failure.column = icol;
      return failure;
    }
    const double pivinv = 1.0 / a(icol, icol);
    // Setting the pivot to 1 before scaling leaves 1/pivot in its place, which builds the inverse
    // in place.
    a(icol, icol) = 1.0;
    for (int l = 1; l <= n; ++l) a(icol, l) *= pivinv;
    b[static_cast<std::size_t>(icol)] *= pivinv;
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      const double dum = a(ll, icol);
      // The same trick in the other rows leaves -dum/pivot in the pivot column.
      a(ll, icol) = 0.0;
      for (int l = 1; l <= n; ++l) a(ll, l) -= a(icol, l) * dum;
      b[static_cast<std::size_t>(ll)] -= b[static_cast<std::size_t>(icol)] * dum;
    }
  }
  // Column swaps are undone in the reverse order of the pivots, leaving a as the inverse and b as
  // the solution.
  for (int l = n; l >= 1; --l) {
    const int r = indxr[static_cast<std::size_t>(l)], c = indxc[static_cast<std::size_t>(l)];
    if (r != c)
      for (int k = 1; k <= n; ++k) std::swap(a(k, r), a(k, c));
  }
  return failure;
}

// c starts with the covariance of the mfit fitted parameters in its top-left block. Rows and
// columns beyond mfit are zeroed, then each fitted parameter, from the last one down, swaps in its
// row and column. With 4 parameters and parameters 2 and 4 fitted, block entry 2 moves to 4 and
// entry 1 moves to 2.
void ExpandCovariance(SquareMatrix& c, const std::vector<unsigned char>& flags, int mfit) {
  const int ma = c.Size();
  for (int i = mfit + 1; i <= ma; ++i)
    for (int j = 1; j <= i; ++j) c(i, j) = c(j, i) = 0.0;
  int k = mfit;
  for (int j = ma; j >= 1; --j) {
    if (static_cast<std::size_t>(j) >= flags.size() || !flags[static_cast<std::size_t>(j)]) continue;
    // Once mfit fitted parameters have been placed, any further flags are ignored.
    if (k < 1) break;
    for (int i = 1; i <= ma; ++i) std::swap(c(i, k), c(i, j));
    for (int i = 1; i <= ma; ++i) std::swap(c(k, i), c(j, i));
    --k;
  }
}

void SymmetricEigen(const SquareMatrix& input, std::vector<double>& values, SquareMatrix& v) {
  const int n = input.Size();
  SquareMatrix a = input;
  v.Resize(n);
  for (int i = 1; i <= n; ++i) v(i, i) = 1.0;
  values.assign(static_cast<std::size_t>(n) + 1, 0.0);
  // At most 100 sweeps; the loop stops early once the squared off-diagonal sum is at most 1e-30 of
  // the diagonal's.
  for (int sweep = 0; sweep < 100; ++sweep) {
    double off = 0.0, diag = 0.0;
    for (int p = 1; p <= n; ++p) {
      diag += a(p, p) * a(p, p);
      for (int q = p + 1; q <= n; ++q) off += a(p, q) * a(p, q);
    }
    if (off <= 1e-30 * diag || off == 0.0) break;
    for (int p = 1; p <= n; ++p) {
      for (int q = p + 1; q <= n; ++q) {
        const double apq = a(p, q);
        if (apq == 0.0) continue;
        const double theta = (a(q, q) - a(p, p)) / (2.0 * apq);
        // t is the smaller root of t^2 + 2 theta t - 1 = 0, the rotation of least angle that
        // zeroes a(p, q).
        const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
        const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
        // Columns and then rows of a are rotated; v gathers every rotation, so its columns become
        // the eigenvectors.
        for (int k = 1; k <= n; ++k) {
          const double akp = a(k, p), akq = a(k, q);
          a(k, p) = c * akp - s * akq;
          a(k, q) = s * akp + c * akq;
        }
        for (int k = 1; k <= n; ++k) {
          const double apk = a(p, k), aqk = a(q, k);
          a(p, k) = c * apk - s * aqk;
          a(q, k) = s * apk + c * aqk;
        }
        for (int k = 1; k <= n; ++k) {
          const double vkp = v(k, p), vkq = v(k, q);
          v(k, p) = c * vkp - s * vkq;
          v(k, q) = s * vkp + c * vkq;
        }
      }
    }
  }
  // The eigenvalues are the diagonal left after the sweeps, unsorted.
  for (int i = 1; i <= n; ++i) values[static_cast<std::size_t>(i)] = a(i, i);
}

int PseudoInverse(const SquareMatrix& a, double relative, SquareMatrix& inverse, std::vector<unsigned char>& degenerate) {
  const int n = a.Size();
  inverse.Resize(n);
  degenerate.assign(static_cast<std::size_t>(n) + 1, 0);
  std::vector<double> scale(static_cast<std::size_t>(n) + 1, 0.0);
  SquareMatrix scaled(n);
  for (int i = 1; i <= n; ++i) {
    const double d = a(i, i);
    // Scaling by 1/sqrt(a(i,i)) gives a unit diagonal; a(i,i) = 4 gives 0.5. A diagonal that is
    // not positive and finite gets scale 0, which zeroes that row and column.
    scale[static_cast<std::size_t>(i)] = d > 0 && std::isfinite(d) ? 1.0 / std::sqrt(d) : 0.0;
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      scaled(i, j) = a(i, j) * scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
  std::vector<double> values;
  SquareMatrix vectors;
  SymmetricEigen(scaled, values, vectors);
  double largest = 0.0;
  for (int k = 1; k <= n; ++k) largest = std::max(largest, values[static_cast<std::size_t>(k)]);
  int dropped = 0;
  for (int k = 1; k <= n; ++k) {
    const double lambda = values[static_cast<std::size_t>(k)];
    // Only eigenvalues above relative times the largest are inverted; with relative 1e-12 and a
    // largest of 3, those above 3e-12 are kept.
    if (lambda > relative * largest && largest > 0) {
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) inverse(i, j) += vectors(i, k) * vectors(j, k) / lambda;
      continue;
    }
    ++dropped;
    for (int i = 1; i <= n; ++i)
      if (std::fabs(vectors(i, k)) > 1e-3) degenerate[static_cast<std::size_t>(i)] = 1;
  }
  for (int i = 1; i <= n; ++i) {
    if (scale[static_cast<std::size_t>(i)] == 0.0) degenerate[static_cast<std::size_t>(i)] = 1;
    for (int j = 1; j <= n; ++j)
      inverse(i, j) *= scale[static_cast<std::size_t>(i)] * scale[static_cast<std::size_t>(j)];
  }
  // Returns the number of dropped eigen directions.
  return dropped;
}

}  // namespace kestrel
