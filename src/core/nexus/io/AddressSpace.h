#pragma once
// Room in the process's address space for the HDF5 library.
//
// The HDF5 library does not survive an allocation that fails inside it: it
// crashes while it cleans up (its metadata cache, its free lists). Under a
// limit of the address space (ulimit -v, batch systems) work that calls it
// therefore checks for room first and fails cleanly, as out of memory,
// without it.

#include <cstddef>

namespace kestrel {

// What one call of the library may allocate at most: its chunk and
// metadata caches and the buffers of a read.
inline constexpr std::size_t kHdf5Headroom = std::size_t{4} << 20;

// True when the address space can still grow by `bytes`: tried with a
// mapping that touches nothing and is given back at once.
bool AddressSpaceRoom(std::size_t bytes = kHdf5Headroom) noexcept;

}  // namespace kestrel
