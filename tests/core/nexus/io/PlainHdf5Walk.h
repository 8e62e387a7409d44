#pragma once
// Test helper: the hierarchy of an HDF5 file seen with nothing but the HDF5 C
// API, as an independent check where the NeXus API cannot read a file.

#include <string>

namespace kestrel::test {

// One line per reachable group ("G path") and dataset ("S path") and per
// attribute ("A path@name"), in name order. Soft and external links count where
// they resolve; a group met again on its own way down is not entered twice.
std::string PlainHdf5Walk(const std::string& path);

// Keeps the lines of a DumpNexus text that PlainHdf5Walk also writes, cut to
// the same form (the path, or path@name).
std::string StructureOf(const std::string& dump);

}  // namespace kestrel::test
