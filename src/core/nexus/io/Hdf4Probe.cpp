/*
 * Tests whether the NeXus library can read an HDF4 file by walking it in a throwaway child process
 * and judging the child's exit status. The separate probe program is spawned when it is found near
 * the executable; otherwise this process forks. Either child silences its output, drops core
 * dumps, restores default crash handling and arms an alarm. It then walks every group and
 * attribute and reads the data of small one-dimensional datasets. Exit 0 maps to Readable and exit
 * 3 to NotOpened; any other ending, a signal included, maps to LibraryFailed.
 */
#include "nexus/io/Hdf4Probe.h"

#include <fcntl.h>
#include <napi.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <cstdint>
#include <memory>
#include <vector>

#include "nexus/NexusTypes.h"
#include "nexus/io/NapiFile.h"

// Set by the sanitizer runtimes (and libFuzzer) where they are linked in.
extern char** environ;
// Declared weak, so its address is null where no runtime provides it, and QuietChild calls it only
// when present.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace kestrel {

namespace {

constexpr int kReadable = 0;
constexpr int kNotOpened = 3;

// Attributes of the position the handle is at.
void WalkAttributes(NexusFile& file) {
  std::string name;
  // Bounds the loop in case NX_EOD or NX_ERROR never comes.
  for (int guard = 0; guard < 100000; ++guard) {
    int length = 0, type = 0;
    const int status = file.GetNextAttr(name, length, type);
    if (status == NX_EOD || status == NX_ERROR) return;
    if (status != NX_OK) continue;
    const std::size_t size = NexusTypeSize(type);
    // Unknown types and lengths outside 0 to 1 << 24 are skipped; the buffer holds one element
    // more than the length.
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
    // Entries whose class starts with NX or VES, or that have no class and type 0, count as
    // groups.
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

void QuietChild(int seconds) {
  struct rlimit noCore {};
  setrlimit(RLIMIT_CORE, &noCore);
  const int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    ::dup2(quiet, STDOUT_FILENO);
    ::dup2(quiet, STDERR_FILENO);
  }
  // Default handlers let a crash end the child by signal, which Outcome reports as LibraryFailed;
  // the alarm ends a hang the same way.
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) ::signal(sig, SIG_DFL);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  ::signal(SIGALRM, SIG_DFL);
  ::alarm(static_cast<unsigned>(seconds));
}

int Walk(const std::string& path) {
  std::string error;
  std::unique_ptr<NapiFile> file = NapiFile::Open(path, &error);
  if (!file) return kNotOpened;
  WalkAttributes(*file);
  WalkGroup(*file, 0);
  file->Close();
  return kReadable;
}

[[noreturn]] void ProbeInChild(const std::string& path, int seconds) {
  QuietChild(seconds);
  ::_exit(Walk(path));
}

// kestrel-hdf4-probe beside the running program, or in ../libexec/kestrel.
std::string ProbeProgram() {
  char self[4096];
  // readlink does not terminate the string, so only n bytes are used.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<std::size_t>(n));
  dir = dir.substr(0, dir.rfind('/'));
  for (const std::string& candidate : {dir + "/kestrel-hdf4-probe", dir + "/../libexec/kestrel/kestrel-hdf4-probe"})
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  return {};
}

Hdf4Probe Outcome(int status) {
  if (WIFEXITED(status) && WEXITSTATUS(status) == kReadable) return Hdf4Probe::Readable;
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotOpened) return Hdf4Probe::NotOpened;
  return Hdf4Probe::LibraryFailed;
}

pid_t Wait(pid_t child, int& status) {
  pid_t waited = 0;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  return waited;
}

}  // namespace

Hdf4Probe ProbeHdf4File(const std::string& path, int seconds) {
  if (seconds < 1) seconds = 1;
  // A program of its own, started afresh: it shares no lock with this one.
  const std::string program = ProbeProgram();
  if (!program.empty()) {
    std::string limit = std::to_string(seconds);
    std::string file = path;
    std::string name = program;
    char* argv[] = {name.data(), file.data(), limit.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) == 0) {
      int status = 0;
      // The child's own alarm bounds this wait, so waitpid needs no timeout.
      if (Wait(child, status) != child) return Hdf4Probe::Readable;  // reaped elsewhere
      return Outcome(status);
    }
  }
  QuietNexusLibraries();
  const pid_t child = ::fork();
  // A failed fork leaves no way to probe, so the file counts as Readable.
  if (child < 0) return Hdf4Probe::Readable;
  if (child == 0) ProbeInChild(path, seconds);
  int status = 0;
  if (Wait(child, status) != child) return Hdf4Probe::Readable;  // reaped elsewhere: nothing to tell
  return Outcome(status);
}

// Entry point of the separate probe program: the same quieting and walk, with the walk's code as
// the exit code.
int RunHdf4Probe(const std::string& path, int seconds) {
  QuietChild(seconds < 1 ? 1 : seconds);
  QuietNexusLibraries();
  return Walk(path);
}

}  // namespace kestrel
