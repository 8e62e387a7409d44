// NeXus files (HDF4 and HDF5, damaged in any way): opened, scanned and read
// whole through the loader thread as a document opens them, without a crash
// or a hang; a file that cannot be opened says why. The HDF4 library's own
// crashes stay inside the probe's child process.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "FuzzSupport.h"
#include "nexus/TreeDump.h"
#include "nexus/thread/HeadlessDocument.h"
#include "nexus/thread/NexusThread.h"

using namespace kestrel;

namespace {

// The input goes to an in-memory file that the loader opens by name.
int InputFile() {
  static const int fd = ::memfd_create("nexus", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = InputFile();
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return 0;
  if (::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  static NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(path, &error)) {
    fuzz::Check(!error.empty(), "a file that does not open gives no reason");
    return 0;
  }
  doc.LoadAll();
  const std::string text = DumpTree(doc.Tree());
  fuzz::Check(!text.empty(), "an opened file gives no tree");
  return 0;
}
