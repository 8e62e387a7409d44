#pragma once
// Test helper: a full traversal of a NeXus file written as text, one line per
// group, dataset, attribute and group summary, values included.

#include <string>

#include "nexus/io/NexusFile.h"

namespace kestrel::test {

// Walks the whole file from the top level: file attributes, then every group
// (with its attributes and summary) and dataset (class, type, rank, dims,
// attributes and values; values of more than 256 bytes as a hash). A dataset
// whose size NexusDataBytes refuses is listed but not read. A failing call
// adds an "error" line and ends the walk of that group, as the loader does.
std::string DumpNexus(NexusFile& file);

}  // namespace kestrel::test
