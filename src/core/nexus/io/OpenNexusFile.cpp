/*
 * Identifies a file's format from its leading bytes and opens it for reading with the matching
 * backend. DetectNexusFormat first uses stat to check that the path names a non-empty regular
 * file. It then tests for the HDF4 signature at offset 0 and the HDF5 signature at 0 and at the
 * user-block offsets. OpenNexusFile dispatches on that result, probing HDF4 files first, and
 * passes the backend's reason out, or a generic message when none was given.
 */
#include "nexus/io/OpenNexusFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nexus/io/Hdf4Probe.h"
#include "nexus/io/Hdf5File.h"
#include "nexus/io/NapiFile.h"

namespace kestrel {

namespace {

constexpr unsigned char kHdf5Signature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
constexpr unsigned char kHdf4Signature[4] = {0x0e, 0x03, 0x13, 0x01};

void SetError(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// Lets unique_ptr close the stream on every return path of DetectNexusFormat.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

NexusFormat DetectNexusFormat(const std::string& path, std::string* error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A missing file gets its own message; any other stat failure reports the system's text for
    // errno.
    SetError(error, errno == ENOENT ? "the file does not exist" : std::string("the file cannot be read: ") +
                                                                       std::strerror(errno));
    return NexusFormat::Unknown;
  }
  if (!S_ISREG(status.st_mode)) {
    SetError(error, "not a regular file");
    return NexusFormat::Unknown;
  }
  if (status.st_size == 0) {
    SetError(error, "the file is empty");
    return NexusFormat::Unknown;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    SetError(error, std::string("the file cannot be read: ") + std::strerror(errno));
    return NexusFormat::Unknown;
  }
  unsigned char head[8] = {};
  const std::size_t got = std::fread(head, 1, sizeof(head), file.get());
  // A file shorter than the HDF4 signature cannot match. HDF4 is tested only at offset 0, before
  // any HDF5 offset.
  if (got >= sizeof(kHdf4Signature) && std::memcmp(head, kHdf4Signature, sizeof(kHdf4Signature)) == 0)
    return NexusFormat::Hdf4;
  // The HDF5 superblock sits at 0 or behind a user block of 512, 1024, 2048, ... bytes.
  for (long long offset = 0; offset + 8 <= static_cast<long long>(status.st_size); offset = offset ? offset * 2 : 512) {
    if (std::fseek(file.get(), static_cast<long>(offset), SEEK_SET) != 0) break;
    if (std::fread(head, 1, sizeof(head), file.get()) != sizeof(head)) break;
    if (std::memcmp(head, kHdf5Signature, sizeof(kHdf5Signature)) == 0) return NexusFormat::Hdf5;
  }
  SetError(error, "the file is neither an HDF5 nor an HDF4 file");
  return NexusFormat::Unknown;
}

std::unique_ptr<NexusFile> OpenNexusFile(const std::string& path, std::string* error) {
  std::string reason;
  std::unique_ptr<NexusFile> file;
  switch (DetectNexusFormat(path, &reason)) {
    case NexusFormat::Hdf5:
      // Always the HDF5 backend: the NeXus API crashes on some valid HDF5 files
      // instead of failing, so it cannot even be tried safely.
      file = Hdf5File::Open(path, &reason);
      break;
    case NexusFormat::Hdf4:
      // The HDF4 library crashes on some damaged files: a child process
      // tries them first.
      switch (ProbeHdf4File(path)) {
        case Hdf4Probe::LibraryFailed: reason = kHdf4LibraryFailedMessage; break;
        case Hdf4Probe::NotOpened: reason = "the NeXus library cannot open the file"; break;
        // Only a Readable probe result lets this process open the file itself.
        case Hdf4Probe::Readable: file = NapiFile::Open(path, &reason); break;
      }
      break;
    case NexusFormat::Unknown:
      break;
  }
  // The generic message covers a null result that came with no reason.
  if (!file) SetError(error, reason.empty() ? "the file cannot be opened" : reason);
  return file;
}

}  // namespace kestrel
