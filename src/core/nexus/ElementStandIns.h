#pragma once
// Stand-ins for elements of a record that the calculations cannot use (NaN
// or an infinity in the file), when the user has let a default take their
// place. The calculations' reads (NXattribute::GetDouble and ReadElements)
// give the stand-in instead of such an element, while the record's buffer
// keeps what the file holds, which the tree, the data list and saved copies
// show. A stand-in applies to a non-finite value only; it goes with the
// record (NXattribute's destructor forgets it).

#include <cstdint>
#include <vector>

namespace kestrel {

class NXattribute;

// `value` stands in for the elements `indices` of `record`.
void SetElementStandIns(const NXattribute& record, const std::vector<std::int32_t>& indices, double value);

// `value` read at `index` of `record`: its stand-in when the value is not
// finite and one was set, else `value`.
double WithElementStandIn(const NXattribute& record, std::int64_t index, double value);

// The same for `count` values read from element `first` on.
void ApplyElementStandIns(const NXattribute& record, std::int64_t first, double* values, std::int64_t count);

// Forgets the stand-ins of a record that goes.
void ForgetElementStandIns(const NXattribute& record);

}  // namespace kestrel
