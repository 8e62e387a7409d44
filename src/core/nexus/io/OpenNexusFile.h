#pragma once
// Opens a NeXus file for reading with the backend its signature calls for.

#include <memory>
#include <string>

#include "nexus/io/NexusFile.h"

namespace kestrel {

enum class NexusFormat { Unknown, Hdf4, Hdf5 };

// Looks at the file's signature: HDF5 (at offset 0 or a user-block offset
// 512, 1024, 2048, ...) or HDF4. Unknown when the file cannot be read, is
// empty or is anything else; `error` then says why.
NexusFormat DetectNexusFormat(const std::string& path, std::string* error = nullptr);

// Opens the file read-only: an HDF5 file through the HDF5 library, an HDF4
// file through the NeXus API. Null when the file is missing, empty, of another
// kind or damaged; `error` (may be null) then holds the reason.
std::unique_ptr<NexusFile> OpenNexusFile(const std::string& path, std::string* error);

}  // namespace kestrel
