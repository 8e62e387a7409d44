#pragma once
// Filling large cell arrays fast: a grid of gigabytes is set to its empty
// marker every time a view recomputes it, and that must cost less than the
// computation itself.
//
// Arrays from a few megabytes on are written with streaming stores (they
// bypass the caches, which such an array would only flush), and from a few
// tens of megabytes on by one extra thread per further processor core, as
// the memory bandwidth of one core alone cannot fill them.

#include <cstdint>

namespace kestrel {

// p[0 .. n-1] = value.
void FillCells(double* p, std::int64_t n, double value);
// p[0 .. n-1] = value.
void FillBytes(std::uint8_t* p, std::int64_t n, std::uint8_t value);

}  // namespace kestrel
