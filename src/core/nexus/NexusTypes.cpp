/*
 * Converts raw element bytes to doubles, ints and text, and back from doubles, for each NeXus type
 * code; it also computes element sizes, the product of dims and the size-limit message. Each
 * element read or write goes through Load or Store, so it is a single relaxed atomic access. The
 * integer stores share TruncateModulo: the value becomes a 64-bit pattern, and the narrower types
 * keep its low bits. Unlisted type codes fall back to a default: EMPTY, 0, -1, no store or
 * kInvalidTypeText.
 */
#include "nexus/NexusTypes.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <limits>

#include "support/FormatText.h"
#include "nexus/TextFormat.h"
#include "numeric/Empty.h"

namespace kestrel {
namespace {

// One element, read or written as a single relaxed atomic access. Buffers come
// from the C allocator and elements sit at multiples of their size, so every
// element is suitably aligned.
template <class T>
T Load(const std::byte* p) {
  // atomic_ref needs a non-const reference, hence the const_cast; only a load is done through it.
  return std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<std::byte*>(p))).load(std::memory_order_relaxed);
}

template <class T>
void Store(std::byte* p, T value) {
  std::atomic_ref<T>(*reinterpret_cast<T*>(p)).store(value, std::memory_order_relaxed);
}

// Truncation toward zero with the result kept modulo 2^64; out of range and
// NaN give 0, whose low bits are what every integer width stores then.
std::uint64_t TruncateModulo(double value) {
  // 9.2233720368547758e18 is 2^63, so only values strictly inside the int64 range reach the cast.
  // A NaN fails both comparisons and lands here too.
  if (!(value > -9.2233720368547758e18 && value < 9.2233720368547758e18)) return 0;
  // The int64 to uint64 cast keeps the two's-complement bits, so -1.0 becomes all ones.
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
}

}  // namespace

const char* TypeName(std::int32_t type) {
  switch (type) {
    case nxtype::kChar: return "(NX_CHAR";
    case nxtype::kFloat32: return "(NX_FLOAT32";
    case nxtype::kFloat64: return "(NX_FLOAT64";
    case nxtype::kInt8: return "(NX_INT8";
    case nxtype::kUint8: return "(NX_UNIT8";
    case nxtype::kInt16: return "(NX_INT16";
    case nxtype::kUint16: return "(NX_UNIT16";
    case nxtype::kInt32: return "(NX_INT32";
    case nxtype::kUint32: return "(NX_UNIT32";
    case nxtype::kInt64: return "(NX_INT64";
    case nxtype::kUint64: return "(NX_UINT64";
    default: return "UNKNOWN";
  }
}

// The group code and other unlisted codes give -1, which callers such as DeleteFrame and CopyFrame
// treat as "no frame edit".
std::int32_t ElementSizeOf(std::int32_t type) {
  switch (type) {
    case nxtype::kChar:
    case nxtype::kInt8:
    case nxtype::kUint8: return 1;
    case nxtype::kInt16:
    case nxtype::kUint16: return 2;
    case nxtype::kFloat32:
    case nxtype::kInt32:
    case nxtype::kUint32: return 4;
    case nxtype::kFloat64:
    case nxtype::kInt64:
    case nxtype::kUint64: return 8;
    default: return -1;
  }
}

std::int64_t ProductOfDims(const std::vector<std::int32_t>& dims) {
  std::int64_t product = 1;
  for (std::int32_t d : dims) {
    // Example: {3, 0} gives 0, {} gives 1 and {4, -2} gives -1.
    if (d < 0) return -1;
    product *= d;
    // The check follows each multiplication. The running product is at most 2^31-1 and d is below
    // 2^31, so the int64 multiplication cannot overflow before the check. For example {65536,
    // 65536} reaches 2^32 and returns -1.
    if (product > std::numeric_limits<std::int32_t>::max()) return -1;
  }
  return product;
}

std::string DatasetSizeProblem(const std::vector<std::int64_t>& dims, std::int32_t elementSize) {
  // Counted in doubles: the product of 32 dimensions of 63 bits each must
  // not wrap around.
  double elements = 1.0;
  for (std::int64_t d : dims) {
    if (d < 0) return "its dimensions are invalid";
    elements *= static_cast<double>(d);
  }
  // An empty result means the dims fit. Any count up to 2147483647 passes, zero-sized dims
  // included.
  if (elements <= static_cast<double>(kMaxDatasetElements)) return {};
  // Element size is at least 1 here, so an unlisted type (-1) still yields a byte figure for the
  // message.
  const double bytes = elements * std::max(elementSize, 1);
  return FormatText("it claims %.0f elements (%s), more than the %" PRId64 " a dataset may have", elements,
                    ByteSizeText(bytes).c_str(), kMaxDatasetElements);
}

std::string DatasetSizeProblem(const std::vector<std::int32_t>& dims, std::int32_t elementSize) {
  std::vector<std::int64_t> wide(dims.begin(), dims.end());
  // A dimension kept as the largest int32 stood for a larger one.
  for (std::int64_t& d : wide)
    if (d == std::numeric_limits<std::int32_t>::max()) d = kMaxDatasetElements + 1;
  // Example: {2147483647, 1} becomes {2147483648, 1} and is reported as too large.
  return DatasetSizeProblem(wide, elementSize);
}

std::int32_t TruncateToInt32(double value) {
  // Example: 3.9 gives 3 and -3.9 gives -3; 2147483648.0, -2147483649.0 and NaN give the int32
  // minimum.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

double ElementToDouble(std::int32_t type, const std::byte* p) {
  switch (type) {
    // NX_CHAR is read as a signed byte here, while FormatElement reads the same byte as unsigned.
    case nxtype::kChar: return Load<std::int8_t>(p);
    case nxtype::kFloat32: return Load<float>(p);
    case nxtype::kFloat64: return Load<double>(p);
    case nxtype::kInt8:  // both 8-bit integer types read as unsigned numbers
    case nxtype::kUint8: return Load<std::uint8_t>(p);
    case nxtype::kInt16: return Load<std::int16_t>(p);
    case nxtype::kUint16: return Load<std::uint16_t>(p);
    case nxtype::kInt32: return Load<std::int32_t>(p);
    case nxtype::kUint32: return Load<std::uint32_t>(p);
    // The int64 and uint64 conversions round to the nearest double once the magnitude passes 2^53.
    case nxtype::kInt64: return static_cast<double>(Load<std::int64_t>(p));
    case nxtype::kUint64: return static_cast<double>(Load<std::uint64_t>(p));
    default: return EMPTY;
  }
}

std::int32_t ElementToInt(std::int32_t type, const std::byte* p) {
  switch (type) {
    case nxtype::kChar: return Load<std::int8_t>(p);
    case nxtype::kFloat32: return TruncateToInt32(Load<float>(p));
    case nxtype::kFloat64: return TruncateToInt32(Load<double>(p));
    case nxtype::kInt8:
    case nxtype::kUint8: return Load<std::uint8_t>(p);
    case nxtype::kInt16: return Load<std::int16_t>(p);
    case nxtype::kUint16: return Load<std::uint16_t>(p);
    case nxtype::kInt32: return Load<std::int32_t>(p);
    case nxtype::kUint32: return static_cast<std::int32_t>(Load<std::uint32_t>(p));
    // A value outside the int32 range cannot be narrowed, so it gives NO_INT rather than wrapped
    // bits.
    case nxtype::kInt64: {
      const std::int64_t v = Load<std::int64_t>(p);
      return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()
                 ? static_cast<std::int32_t>(v)
                 : NO_INT;
    }
    case nxtype::kUint64: {
      const std::uint64_t v = Load<std::uint64_t>(p);
      return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? static_cast<std::int32_t>(v)
                                                                                        : NO_INT;
    }
    // Unlisted codes give 0 here, where ElementToDouble gives EMPTY.
    default: return 0;
  }
}

void StoreDouble(std::int32_t type, std::byte* p, double value) {
  switch (type) {
    case nxtype::kFloat32: Store<float>(p, static_cast<float>(value)); break;
    case nxtype::kFloat64: Store<double>(p, value); break;
    case nxtype::kChar:
    case nxtype::kInt8:
    // Example: 300.7 truncates to 300 and the stored byte is 44 (300 mod 256); -1.0 stored into a
    // 16-bit type gives 65535.
    case nxtype::kUint8: Store<std::uint8_t>(p, static_cast<std::uint8_t>(TruncateModulo(value))); break;
    case nxtype::kInt16:
    case nxtype::kUint16: Store<std::uint16_t>(p, static_cast<std::uint16_t>(TruncateModulo(value))); break;
    case nxtype::kInt32:
    case nxtype::kUint32: Store<std::uint32_t>(p, static_cast<std::uint32_t>(TruncateModulo(value))); break;
    // Values outside the int64 range store 0.
    case nxtype::kInt64: Store<std::uint64_t>(p, TruncateModulo(value)); break;
    // Example: 1e19 is at least 2^63 and below 2^64, so it is cast directly to uint64. A negative
    // value goes through TruncateModulo and wraps, and 2^64 or more stores 0.
    case nxtype::kUint64:
      // The upper half of the unsigned range lies beyond what TruncateModulo takes.
      Store<std::uint64_t>(p, value >= 9.2233720368547758e18 && value < 1.8446744073709552e19
                                  ? static_cast<std::uint64_t>(value)
                                  : TruncateModulo(value));
      break;
    default: break;
  }
}

std::string FormatElement(std::int32_t type, const std::byte* p) {
  switch (type) {
    // The byte is read as unsigned and treated as Latin-1, so a value above 127 becomes a two-byte
    // UTF-8 sequence.
    case nxtype::kChar: return Latin1CharToUtf8(Load<std::uint8_t>(p));
    case nxtype::kFloat32: return FormatText("%f", static_cast<double>(Load<float>(p)));
    case nxtype::kFloat64: return FormatText("%f", Load<double>(p));
    case nxtype::kInt8: return FormatText("%d", static_cast<int>(Load<std::int8_t>(p)));
    case nxtype::kUint8: return FormatText("%d", static_cast<int>(Load<std::uint8_t>(p)));
    case nxtype::kInt16: return FormatText("%d", static_cast<int>(Load<std::int16_t>(p)));
    case nxtype::kUint16: return FormatText("%d", static_cast<int>(Load<std::uint16_t>(p)));
    case nxtype::kInt32: return FormatText("%d", static_cast<int>(Load<std::int32_t>(p)));
    case nxtype::kUint32: return FormatText("%d", static_cast<int>(static_cast<std::int32_t>(Load<std::uint32_t>(p))));
    // The 64-bit integers print exactly through the PRId64 and PRIu64 formats; they are never
    // rounded through a double.
    case nxtype::kInt64: return FormatText("%" PRId64, Load<std::int64_t>(p));
    case nxtype::kUint64: return FormatText("%" PRIu64, Load<std::uint64_t>(p));
    default: return kInvalidTypeText;
  }
}

}  // namespace kestrel
