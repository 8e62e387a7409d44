#include "export/ExportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "export/MapFileHdf5.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

std::string WithCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

double ExportValue(const DoubleMap& map, std::int64_t index) {
  const double v = map.ValueAt(index);
  return (v == EMPTY || !std::isfinite(v)) ? EMPTY : v;
}

double ExportMonitor(double monitor, double fallback) {
  return (monitor == EMPTY || !std::isfinite(monitor) || monitor <= 0.0) ? fallback : monitor;
}

bool WriteExportFile(const std::string& path, const std::string& bytes, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (path.empty()) return fail("no file name");
  if (IsMeasurementFile(path)) return fail(path + " is a measurement file and is not replaced");
  namespace fs = std::filesystem;
  const fs::path target(path);
  const fs::path folder = target.parent_path();
  std::string pattern = (folder / ("." + target.filename().string() + ".kestrel-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot create " + path + ": " + std::strerror(errno));
  static const mode_t mode = [] {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  ::fchmod(fd, mode);
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  int failure = 0;
  while (left > 0 && failure == 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno != EINTR) failure = errno;
      continue;
    }
    if (n == 0) failure = ENOSPC;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(name.data(), path.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(name.data());
    return fail("cannot write " + path + ": " + std::strerror(failure));
  }
  return true;
}

}  // namespace kestrel
