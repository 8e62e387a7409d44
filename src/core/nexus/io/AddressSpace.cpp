#include "nexus/io/AddressSpace.h"

#include <sys/mman.h>

namespace kestrel {

bool AddressSpaceRoom(std::size_t bytes) noexcept {
  if (bytes == 0) return true;
  // Counted against the address-space limit like any other mapping, but
  // neither backed by memory nor by swap.
  void* probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

}  // namespace kestrel
