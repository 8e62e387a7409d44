#pragma once
// NexusWriteFile on the NeXus API, for HDF4 files.

#include <memory>
#include <string>

#include "nexus/io/NexusWriteFile.h"

namespace kestrel {

std::unique_ptr<NexusWriteFile> OpenNapiWriteFile(const std::string& path, std::string* error);

}  // namespace kestrel
