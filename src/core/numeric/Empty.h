#pragma once
// The system-wide no-value markers.

#include <cstdint>

namespace kestrel {

// Marks a missing value: empty cells, unset axis limits, coordinates and
// parameters, and values that could not be looked up. Tested by exact
// equality, printed as "EMPTY".
inline constexpr double EMPTY = -1.7e308;

// The integer no-value marker (an index out of range).
inline constexpr std::int32_t NO_INT = static_cast<std::int32_t>(0x80000001u);

inline bool IsEmpty(double v) { return v == EMPTY; }

}  // namespace kestrel
