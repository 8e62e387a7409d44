#pragma once
// Conversions between HDF5 types and values and what the NeXus API reports.

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// NeXus type of an HDF5 datatype as the NeXus API maps it: strings NX_CHAR,
// integers by size and sign, floats of 4 and 8 bytes. Enumerations count as
// their integer base type. -1 for anything else.
int Hdf5NexusType(hid_t type);

// Native memory type to read a numeric NeXus type into (-1 for NX_CHAR or unknown).
hid_t Hdf5NativeType(int nexusType);

// Reads every element of a string dataset or attribute (fixed or variable
// length) as text, in storage order. A fixed-length element keeps its bytes up
// to the first NUL (so space padding stays); a missing variable-length element
// is "". False when the library fails or the total size exceeds `maxBytes`.
bool Hdf5ReadDatasetStrings(hid_t dataset, std::vector<std::string>& out, std::uint64_t maxBytes);
bool Hdf5ReadAttributeStrings(hid_t attribute, std::vector<std::string>& out, std::uint64_t maxBytes);
// The same for a dataset whose stored datatype and dataspace the caller holds open.
bool Hdf5ReadDatasetStrings(hid_t dataset, hid_t type, hid_t space, std::vector<std::string>& out,
                            std::uint64_t maxBytes);

// Reads a string attribute the way the NeXus API reads a group's NX_class:
// the text of a scalar, the elements joined with ", " otherwise. "" on failure.
std::string Hdf5AttributeText(hid_t attribute);
// The same for an attribute whose stored datatype and dataspace the caller holds open.
std::string Hdf5AttributeText(hid_t attribute, hid_t type, hid_t space);

// The NeXus API's trim: the text up to its first NUL without leading and
// trailing white space.
std::string NexusTrim(const std::string& text);

}  // namespace kestrel
