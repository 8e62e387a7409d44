/*
 * Picks the writing backend from the detected format: the HDF5 library for HDF5 files, the NeXus
 * API for HDF4 files. An unknown format returns null, with DetectNexusFormat's reason in `error`.
 */
#include "nexus/io/NexusWriteFile.h"

#include "nexus/io/Hdf5WriteFile.h"
#include "nexus/io/NapiWriteFile.h"
#include "nexus/io/OpenNexusFile.h"

namespace kestrel {

std::unique_ptr<NexusWriteFile> OpenNexusWriteFile(const std::string& path, std::string* error) {
  switch (DetectNexusFormat(path, error)) {
    case NexusFormat::Hdf5: return OpenHdf5WriteFile(path, error);
    case NexusFormat::Hdf4: return OpenNapiWriteFile(path, error);
    case NexusFormat::Unknown: break;
  }
  return nullptr;
}

}  // namespace kestrel
