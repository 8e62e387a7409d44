#include "nexus/io/Hdf4Probe.h"

#include <fcntl.h>
#include <napi.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "nexus/NexusTypes.h"
#include "nexus/io/NapiFile.h"

// Set by the sanitizer runtimes (and libFuzzer) where they are linked in.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace kestrel {

namespace {

constexpr int kReadable = 0;
constexpr int kNotOpened = 3;

// Attributes of the position the handle is at.
void WalkAttributes(NexusFile& file) {
  std::string name;
  for (int guard = 0; guard < 100000; ++guard) {
    int length = 0, type = 0;
    const int status = file.GetNextAttr(name, length, type);
    if (status == NX_EOD || status == NX_ERROR) return;
    if (status != NX_OK) continue;
    const std::size_t size = NexusTypeSize(type);
    if (size == 0 || length < 0 || length > (1 << 24)) continue;
    std::vector<char> buffer((static_cast<std::size_t>(length) + 1) * size);
    int read = length + 1, readType = type;
    file.GetAttr(name, buffer.data(), read, readType);
  }
}

// The entries of the open group, as the loader's first scan reads them (the
// same groups: those of a NeXus class, and those without a class).
void WalkGroup(NexusFile& file, int depth) {
  std::string name, nxclass;
  for (int guard = 0; guard < 1000000; ++guard) {
    int type = 0;
    const int status = file.GetNextEntry(name, nxclass, type);
    if (status == NX_EOD || status == NX_ERROR) break;
    if (status != NX_OK) continue;
    const bool group = nxclass.rfind("NX", 0) == 0 || nxclass.rfind("VES", 0) == 0 || (nxclass.empty() && type == 0);
    if (!group && nxclass.rfind("SDS", 0) == 0) {
      if (file.OpenData(name) != NX_OK) break;
      WalkAttributes(file);
      int rank = 0, dataType = 0;
      std::vector<std::int64_t> dims;
      if (file.GetInfo(rank, dims, dataType) == NX_OK && rank == 1 && !dims.empty() && dims[0] >= 0 &&
          dims[0] <= kSmallDataLimit) {
        std::uint64_t bytes = 0;
        if (NexusDataBytes(dataType, rank, dims, bytes, 1 << 20) == NexusSize::Ok) {
          std::vector<char> buffer(static_cast<std::size_t>(bytes) + 1);
          file.GetData(buffer.data(), buffer.size());
        }
      }
      file.CloseData();
    } else if (group && depth < 1000 && file.OpenGroup(name, nxclass) == NX_OK) {
      WalkAttributes(file);
      WalkGroup(file, depth + 1);
      file.CloseGroup();
    }
  }
}

[[noreturn]] void ProbeInChild(const std::string& path, int seconds) {
  // The child only reads: no core file, no messages of the library, and the
  // default end on a fatal signal (not a crash handler of the parent's).
  struct rlimit noCore {};
  setrlimit(RLIMIT_CORE, &noCore);
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
  }
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
  // Under a fuzzer the death of the child is no finding: the parent reports it.
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(static_cast<unsigned>(seconds));
  std::string error;
  std::unique_ptr<NapiFile> file = NapiFile::Open(path, &error);
  if (!file) ::_exit(kNotOpened);
  WalkAttributes(*file);
  WalkGroup(*file, 0);
  file->Close();
  ::_exit(kReadable);
}

}  // namespace

Hdf4Probe ProbeHdf4File(const std::string& path, int seconds) {
  if (seconds < 1) seconds = 1;
  // Set up before the fork, so that the child need not.
  QuietNexusLibraries();
  const pid_t child = ::fork();
  if (child < 0) return Hdf4Probe::Readable;
  if (child == 0) ProbeInChild(path, seconds);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) return Hdf4Probe::Readable;  // reaped elsewhere: nothing to tell
  if (WIFEXITED(status) && WEXITSTATUS(status) == kReadable) return Hdf4Probe::Readable;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotOpened) return Hdf4Probe::NotOpened;
  // A fatal signal (or a sanitizer's report and exit): the library failed.
  return Hdf4Probe::LibraryFailed;
}

}  // namespace kestrel
