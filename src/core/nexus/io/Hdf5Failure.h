#pragma once
// The HDF5 library's failures in the words of the operating system, and
// files whose writing failed closed for good.
//
// The library keeps a file open when its last flush fails (a full disk, a
// file-size limit): the identifier stays, and at the end of the process the
// library's own clean-up loops over it, prints "infinite loop closing
// library" and may crash. CloseFailedHdf5File points the file's descriptor
// at a file in memory first, so the flush succeeds there and nothing stays
// open; the file on the disk is a temporary file that is thrown away anyway.

#include <hdf5.h>

#include <string>

namespace kestrel {

// Makes the library record, instead of printing, its failures on the calling
// thread (installed by QuietNexusLibraries and Hdf5FailureScope).
void RecordHdf5Failures();

// The reason the operating system gave for the last failed file operation of
// the library on this thread ("No space left on device"), "" when none was
// recorded since ForgetHdf5Failure.
std::string Hdf5SystemError();
void ForgetHdf5Failure();

// Records failures (see above) while alive; what was installed before
// is restored after.
class Hdf5FailureScope {
 public:
  Hdf5FailureScope();
  ~Hdf5FailureScope();
  Hdf5FailureScope(const Hdf5FailureScope&) = delete;
  Hdf5FailureScope& operator=(const Hdf5FailureScope&) = delete;

 private:
  H5E_auto2_t func_ = nullptr;
  void* data_ = nullptr;
};

// Closes `file` after a failed write (see above). True when the identifier
// is gone.
bool CloseFailedHdf5File(hid_t file);

// Called first thing in main: the library then registers no clean-up of its
// own at the end of the process. A file whose close failed even so (a
// file-size limit that cannot be lifted) stays a lost handle instead of
// crashing the process at its end; every other file is closed by its writer.
void SkipHdf5CleanupAtExit();

// `what` followed by ": " and the recorded system error, when there is one.
std::string WithHdf5Reason(const std::string& what);

}  // namespace kestrel
