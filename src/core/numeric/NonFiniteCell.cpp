/*
 * Builds the refusal text for a cell that is not a finite number: the flat row-major index is
 * split into one index per axis, and these are written slowest first after the file name, with the
 * dataset name and the kind of value.
 */
#include "numeric/NonFiniteCell.h"

#include <cmath>

namespace kestrel {

std::string NonFiniteCellMessage(const std::string& fileName, const char* dataset,
                                 const std::vector<std::int64_t>& shape, std::int64_t index, double value) {
  std::vector<std::int64_t> at(shape.size(), 0);
  // Walks the axes fastest first (the end of shape), taking each index as a remainder; shape {2,
  // 3} with index 4 gives [1, 1]. A size of 0 or less counts as 1, so nothing divides by zero.
  for (std::size_t d = shape.size(); d-- > 0;) {
    const std::int64_t n = shape[d] > 0 ? shape[d] : 1;
    at[d] = index % n;
    index /= n;
  }
  std::string message = fileName;
  message += ": cell [";
  for (std::size_t d = 0; d < at.size(); ++d) {
    if (d > 0) message += ", ";
    message += std::to_string(at[d]);
  }
  message += "] of its \"";
  message += dataset;
  message += "\" is not a finite number (";
  message += std::isnan(value) ? "nan" : value > 0 ? "inf" : "-inf";
  message += "); only an empty cell may hold one";
  return message;
}

}  // namespace kestrel
