#include "nexus/io/Hdf5Failure.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace kestrel {

namespace {

thread_local int lastError = 0;

// The library's messages of failed system calls carry "errno = <n>".
herr_t FindErrno(unsigned, const H5E_error2_t* error, void*) {
  if (lastError != 0 || !error || !error->desc) return 0;
  const char* at = std::strstr(error->desc, "errno = ");
  if (at) {
    const int value = std::atoi(at + 8);
    if (value > 0) lastError = value;
  }
  return 0;
}

herr_t Record(hid_t stack, void*) {
  H5Ewalk2(stack, H5E_WALK_DOWNWARD, FindErrno, nullptr);
  return 0;
}

}  // namespace

void RecordHdf5Failures() { H5Eset_auto2(H5E_DEFAULT, Record, nullptr); }

std::string Hdf5SystemError() { return lastError != 0 ? std::string(std::strerror(lastError)) : std::string(); }

void ForgetHdf5Failure() { lastError = 0; }

Hdf5FailureScope::Hdf5FailureScope() {
  H5Eget_auto2(H5E_DEFAULT, &func_, &data_);
  RecordHdf5Failures();
}

Hdf5FailureScope::~Hdf5FailureScope() { H5Eset_auto2(H5E_DEFAULT, func_, data_); }

bool CloseFailedHdf5File(hid_t file) {
  if (file < 0 || H5Iis_valid(file) <= 0) return true;
  const int known = lastError;
  // The failed writes go to a file in memory instead; this also gives the
  // room of the file on the disk back at once. Only one close is tried: the
  // library takes a file apart even when its close fails.
  void* handle = nullptr;
  if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) >= 0 && handle) {
    const int descriptor = *static_cast<int*>(handle);
    const int memory = ::memfd_create("kestrel-discarded", MFD_CLOEXEC);
    if (memory >= 0) {
      if (descriptor >= 0) ::dup2(memory, descriptor);
      ::close(memory);
    }
  }
  // A file-size limit holds for that file too: it is lifted as far as it
  // may be while the library writes there.
  struct rlimit limit {};
  const bool limited = ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  if (limited) {
    struct rlimit lifted{limit.rlim_max, limit.rlim_max};
    if (::setrlimit(RLIMIT_FSIZE, &lifted) != 0 || lifted.rlim_cur != RLIM_INFINITY) {
      lifted = {RLIM_INFINITY, RLIM_INFINITY};  // allowed to a privileged process
      if (::setrlimit(RLIMIT_FSIZE, &lifted) != 0) {
        lifted = {limit.rlim_max, limit.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &lifted);
      }
    }
  }
  const bool closed = H5Fclose(file) >= 0;
  if (limited) ::setrlimit(RLIMIT_FSIZE, &limit);
  // The failure is known; what the library says about the file it now
  // flushes into memory is not.
  lastError = known;
  return closed;
}

void SkipHdf5CleanupAtExit() { H5dont_atexit(); }

std::string WithHdf5Reason(const std::string& what) {
  const std::string reason = Hdf5SystemError();
  return reason.empty() ? what : what + ": " + reason;
}

}  // namespace kestrel
