#pragma once
// NexusWriteFile directly on the HDF5 C library, for HDF5 files. Writes what
// the NeXus API writes: groups with an NX_class attribute and tracked creation
// order, fixed-length strings, deflate for compressed datasets.

#include <memory>
#include <string>

#include "nexus/io/NexusWriteFile.h"

namespace kestrel {

std::unique_ptr<NexusWriteFile> OpenHdf5WriteFile(const std::string& path, std::string* error);

}  // namespace kestrel
