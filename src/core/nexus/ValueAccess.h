#pragma once
// Reading single elements of a node or attribute with the waits that go
// with it: both helpers wait up to 600 s for the data to arrive.

#include <cstdint>

namespace kestrel {

class NXattribute;

// Element `index` as a double. EMPTY when the record is missing, has no
// dims (a group or a rank-0 dataset), its data do not arrive within 600 s
// or it has no buffer. An index out of range gives EMPTY, or element 0 when
// `scalarFallback` is set and the record holds at most one element.
double ValueAsDouble(NXattribute* node, std::int32_t index, bool scalarFallback, std::int32_t request);

// Element `index` as an int32; 0x80000001 on any of the failures above.
std::int32_t ValueAsInt(NXattribute* node, std::int32_t index, std::int32_t request);

namespace detail {
// Element count of a record whose data are ready for reading, or -1.
std::int32_t ReadyElementCount(NXattribute* node);
}  // namespace detail

}  // namespace kestrel
