#pragma once
// Opens an HDF4 file once in a short-lived child process before the program
// itself does.
//
// The HDF4 library crashes (segmentation fault, double free) on some
// damaged files instead of failing. The child opens the file with the NeXus
// API, walks it the way the loader's first scan does (every group, every
// dataset's shape and attributes, the values of small datasets) and closes
// it; only when the child came through is the file opened here. A child that
// dies, or does not finish within the time limit, means the library cannot
// read the file.

#include <string>

namespace kestrel {

enum class Hdf4Probe {
  Readable,       // the child opened, walked and closed the file
  NotOpened,      // the library refused the file (an ordinary error)
  LibraryFailed,  // the library crashed or hung on it
};

// The message for Hdf4Probe::LibraryFailed.
inline constexpr const char* kHdf4LibraryFailedMessage = "the file is damaged (the HDF4 library failed on it)";

// Probes `path` in a child process; waits at most `seconds` for it. The
// child is the program kestrel-hdf4-probe, started afresh, where it lies
// beside the running program (or in ../libexec/kestrel from it); else a
// fork of this process, which can inherit a lock another thread held at
// that moment. Where no child can be made the result is Readable: the file
// is then opened as before, unprotected.
Hdf4Probe ProbeHdf4File(const std::string& path, int seconds = 60);

// The probe itself, as the child runs it: opens, walks and closes the file;
// the child's exit code (0 readable, 3 not opened). The time limit ends the
// process (SIGALRM).
int RunHdf4Probe(const std::string& path, int seconds);

}  // namespace kestrel
