#pragma once
// Value types of the data tree, the node bit masks and the element
// conversions that all node accessors share.
//
// The constants carry their own names instead of the NeXus API's macros, so
// that this header can be included next to <napi.h>.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// Deepest level of groups read below the top (a top-level entry is level 1):
// deeper groups are listed without their contents, and an append refuses
// a file that has them.
inline constexpr int kMaxGroupDepth = 256;

// Type codes of nodes and attributes: the NeXus data type, or kGroup for a
// node that holds a group. Every other code is "unlisted".
namespace nxtype {
inline constexpr std::int32_t kGroup = 1;
inline constexpr std::int32_t kChar = 4;
inline constexpr std::int32_t kFloat32 = 5;
inline constexpr std::int32_t kFloat64 = 6;
inline constexpr std::int32_t kInt8 = 20;
inline constexpr std::int32_t kUint8 = 21;
inline constexpr std::int32_t kInt16 = 22;
inline constexpr std::int32_t kUint16 = 23;
inline constexpr std::int32_t kInt32 = 24;
inline constexpr std::int32_t kUint32 = 25;
// 64-bit integers, the default integer of today's HDF5 writers. Their values
// reach numeric users as doubles, which hold integers exactly only up to
// 2^53 in magnitude; texts and labels print the stored value exactly.
inline constexpr std::int32_t kInt64 = 26;
inline constexpr std::int32_t kUint64 = 27;
}  // namespace nxtype

// State bits of a node or attribute record.
namespace nodestate {
inline constexpr std::uint32_t kFree = 0x1;      // the record's lock is free
inline constexpr std::uint32_t kInMemory = 0x2;  // the data buffer is present
inline constexpr std::uint32_t kModified = 0x4;  // written by the next save
}  // namespace nodestate

// Load bits of a node.
namespace loadbits {
inline constexpr std::uint32_t kScanChildren = 0x2;
inline constexpr std::uint32_t kSmallDataOnly = 0x4;
inline constexpr std::uint32_t kLoadRequested = 0x8;
inline constexpr std::uint32_t kLoading = 0x10;
// The data were asked for and cannot be read (missing compression filter,
// damaged file, too large, ...). Final: waits for the data end at once and no
// further load is posted; the node keeps the reason (NXdaten::LoadFailure).
inline constexpr std::uint32_t kLoadFailed = 0x20;
}  // namespace loadbits

// Usage states (0 and above: number of current users).
namespace usage {
inline constexpr std::int32_t kNew = -5;
inline constexpr std::int32_t kLookedUp = -3;
inline constexpr std::int32_t kRead = -1;
}  // namespace usage

// Request codes of lookups and accessors. 0 and -1 mark the node read; a
// positive code marks it read and asks for its data as well.
namespace request {
inline constexpr std::int32_t kNoChange = -4;
inline constexpr std::int32_t kLookUp = -3;
inline constexpr std::int32_t kLoadNow = -2;
}  // namespace request

// Record kinds.
inline constexpr std::int32_t kKindAttribute = 1;
inline constexpr std::int32_t kKindNode = 2;

// Text of an element whose type has no conversion.
inline constexpr const char* kInvalidTypeText = "NX_ERROR: Invalid type in PrintValues";

// Largest number of dataset elements read during the first scan of a file and
// kept by UnloadLarge (rank 1 only).
inline constexpr std::int32_t kSmallDataLimit = 90;

// The printed type name as the tree shows it ("(NX_FLOAT64", "UNKNOWN", ...).
const char* TypeName(std::int32_t type);

// Bytes per element; -1 for unlisted types (the group code included).
std::int32_t ElementSizeOf(std::int32_t type);

// Product of the dimensions (1 for none); -1 when a dimension is negative or
// the product does not fit into 31 bits.
std::int64_t ProductOfDims(const std::vector<std::int32_t>& dims);

// Most elements one dataset may have: elements are counted and indexed with
// 32-bit integers.
inline constexpr std::int64_t kMaxDatasetElements = 2147483647;

// "" when a dataset of these dims (as its file gives them) can be held;
// otherwise why it cannot be read, naming the size it claims ("it claims
// 1099511627776 elements (8.8 TB), more than the 2147483647 a dataset may
// have"). Checked before anything is read or allocated, so that a file that
// claims an absurd size is refused at once.
std::string DatasetSizeProblem(const std::vector<std::int64_t>& dims, std::int32_t elementSize);
// The same for the dims of a node (a dimension beyond 31 bits is kept as
// the largest int32, which counts as too large too).
std::string DatasetSizeProblem(const std::vector<std::int32_t>& dims, std::int32_t elementSize);

// Element conversions. `element` points at one element of the given type in a
// data buffer; reads and writes are single relaxed atomic accesses, so that
// element readers and writers of one buffer never tear each other's values.
// 64-bit integers beyond 2^53 in magnitude become the nearest double.
double ElementToDouble(std::int32_t type, const std::byte* element);  // EMPTY when unlisted
// 0 when unlisted. A 64-bit integer outside the int32 range cannot be given
// as an int and yields the no-value marker 0x80000001.
std::int32_t ElementToInt(std::int32_t type, const std::byte* element);
void StoreDouble(std::int32_t type, std::byte* element, double value);  // ignored when unlisted
// "%f" for floats, "%d" for integers, "%c" for NX_CHAR, kInvalidTypeText otherwise.
std::string FormatElement(std::int32_t type, const std::byte* element);

// Truncates toward zero into 32 bits. NaN and values outside the int32 range
// give 0x80000000, as the processor's own conversion does.
std::int32_t TruncateToInt32(double value);

}  // namespace kestrel
