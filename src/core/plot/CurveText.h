#pragma once
// The "Copy Data Tuple" text of the line plots: the curves of a map chain as
// columns of (x, value, error) triples.

#include <cstdint>
#include <string>

namespace kestrel {

class DoubleMap;

inline constexpr const char* kDataVolumeTooLarge = "Data volume to large.";

// One row per point index (the longest curve counts), ending with LF; in a
// row, per curve (layers separated by a tab):
//   "%15lg \t %15lg \t %15lg"  x, data x Monitor / reference, sqrt(data) x Monitor / reference
//   "%15lg \t \t"              x alone, where the curve has no value there.
// x is the cell's axis-1 value (its index when that is EMPTY). Maps of the
// chain without dimensions are left out. A Monitor that is not a positive
// number (EMPTY included) counts as 1, as the plot then shows the raw data.
std::string CurveTupleText(const DoubleMap& first, double monitor);

// The buffer the text must fit into, terminating NUL included:
// curves x points x 250 + 10 bytes; 0 when that does not fit into 64 bits.
std::uint64_t CurveTupleBudget(const DoubleMap& first);

// The text when it fits its buffer. The buffer is also refused when it
// would exceed kMaxTupleBytes. False, with "Data volume to large." in
// error and the text empty, otherwise.
inline constexpr std::uint64_t kMaxTupleBytes = std::uint64_t{1} << 30;
bool MakeCurveTuple(const DoubleMap& first, double monitor, std::string& text, std::string* error = nullptr);

}  // namespace kestrel
