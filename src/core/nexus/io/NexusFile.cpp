/*
 * Holds the generic parts of the reading interface: element sizes of NeXus types, the memory limit
 * and the overflow-checked dataset size built on them. It also holds the backend-neutral OpenPath,
 * which walks a path element by element using the backend's GetNextEntry, OpenGroup, OpenData,
 * CloseData and CloseGroup together with the protected hooks IsDataOpen, IsAtTop and
 * RestartEntries.
 */
#include "nexus/io/NexusFile.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace kestrel {

// Unknown type codes give 0, which NexusDataBytes reports as Invalid.
std::size_t NexusTypeSize(int type) {
  switch (type) {
    case NX_CHAR:
    case NX_INT8:
    case NX_UINT8:
      return 1;
    case NX_INT16:
    case NX_UINT16:
      return 2;
    case NX_INT32:
    case NX_UINT32:
    case NX_FLOAT32:
      return 4;
    case NX_INT64:
    case NX_UINT64:
    case NX_FLOAT64:
      return 8;
    default:
      return 0;
  }
}

std::uint64_t NexusMemoryLimit() {
  // The machine's memory does not change while the program runs.
  static const std::uint64_t machine = [] {
    // Computed once, on the first call. With 2^20 pages of 4096 bytes it gives 2^32, and a product
    // beyond 64 bits saturates at the maximum instead of wrapping.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 40;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(pageSize);
    if (p > std::numeric_limits<std::uint64_t>::max() / s) return std::numeric_limits<std::uint64_t>::max();
    return p * s;
  }();
  // A limit of the address space (ulimit -v) ends allocations long before
  // the machine's memory would.
  struct rlimit space {};
  // Unlike the machine size, the address-space limit is read again on every call, and the smaller
  // of the two is returned.
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
    return std::min<std::uint64_t>(machine, static_cast<std::uint64_t>(space.rlim_cur));
  return machine;
}

NexusSize NexusDataBytes(int type, int rank, const std::vector<std::int64_t>& dims, std::uint64_t& bytes,
                         std::uint64_t limit) {
  bytes = 0;
  const std::size_t element = NexusTypeSize(type);
  if (element == 0 || rank < 0 || rank > kNexusMaxRank || dims.size() < static_cast<std::size_t>(rank))
    return NexusSize::Invalid;
  // A limit of 0 selects the default limit.
  if (limit == 0) limit = NexusMemoryLimit();
  std::uint64_t total = element;
  bool overflow = false;
  // Once the product would exceed 64 bits, overflow is recorded and the product stops growing.
  // NX_INT16 with dims {4,5} gives 2·4·5 = 40 bytes.
  for (int i = 0; i < rank; ++i) {
    if (dims[i] < 0) return NexusSize::Invalid;
    const auto d = static_cast<std::uint64_t>(dims[i]);
    if (d != 0 && total > std::numeric_limits<std::uint64_t>::max() / d) overflow = true;
    else total *= d;
  }
  // A zero dimension makes the dataset empty however large the others are.
  for (int i = 0; i < rank; ++i)
    if (dims[i] == 0) overflow = false, total = 0;
  // The zero check runs after the product, so NX_FLOAT64 {2^40, 2^40, 0} is Ok with 0 bytes even
  // though its partial product overflowed.
  if (overflow || total > limit) return NexusSize::TooLarge;
  bytes = total;
  return NexusSize::Ok;
}

namespace {

// Splits off the next path element; returns the position after it or npos.
std::size_t NextElement(const std::string& path, std::size_t pos, std::string& element) {
  // One leading slash is skipped. For "a/b" from position 0 this yields "a" and returns 2, then
  // "b" and npos. "a//b" or a trailing slash yields an empty element.
  if (pos < path.size() && path[pos] == '/') ++pos;
  const std::size_t slash = path.find('/', pos);
  if (slash == std::string::npos) {
    element = path.substr(pos);
    return std::string::npos;
  }
  element = path.substr(pos, slash - pos);
  return slash + 1;
}

}  // namespace

int NexusFile::OpenPath(const std::string& path) {
  std::size_t pos = 0;
  if (!path.empty() && path[0] == '/') {
    // Back to the top level.
    if (IsDataOpen() && CloseData() != NX_OK) return NX_ERROR;
    while (!IsAtTop())
      if (CloseGroup() != NX_OK) return NX_ERROR;
  } else {
    // Each "../" step closes the open dataset if there is one, else the current group. pos += 3
    // skips the two dots and the slash, and a path that ends after the steps, such as ".." or
    // "../", stops here with NX_OK.
    while (path.compare(pos, 2, "..") == 0) {
      const int status = IsDataOpen() ? CloseData() : CloseGroup();
      if (status != NX_OK) return NX_ERROR;
      pos += 3;
      if (pos >= path.size()) return NX_OK;
    }
  }
  for (;;) {
    std::string element;
    const std::size_t next = NextElement(path, pos, element);
    // Empty elements are skipped; otherwise the current group's entries are searched from the
    // start for a matching name.
    if (!element.empty()) {
      RestartEntries();
      std::string name, nxclass;
      int type = 0;
      int status = NX_ERROR;
      for (;;) {
        const int found = GetNextEntry(name, nxclass, type);
        if (found == NX_EOD || found == NX_ERROR) break;
        if (found != NX_OK || name != element) continue;
        // An entry of class "SDS" is a dataset and is opened as data; as the last element it stays
        // open.
        status = nxclass == "SDS" ? OpenData(name) : OpenGroup(name, nxclass);
        break;
      }
      // A name that is not found or cannot be opened ends the walk with NX_ERROR, and the groups
      // opened so far stay open.
      if (status != NX_OK) return NX_ERROR;
    }
    if (next == std::string::npos) return NX_OK;
    pos = next;
  }
}

}  // namespace kestrel
