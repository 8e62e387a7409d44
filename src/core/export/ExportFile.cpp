#include "export/ExportFile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "app/FormatText.h"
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

std::string FixedText(double value, int width, int decimals, int significant) {
  const double magnitude = std::fabs(value);
  if (magnitude > 0.0 && std::isfinite(magnitude)) {
    // Digits before the point (negative for 0.00x): floor(log10) + 1.
    const int before = static_cast<int>(std::floor(std::log10(magnitude))) + 1;
    decimals = std::clamp(significant - before, decimals, 15);
  }
  char text[400];
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                             : FormatText("%*.*f", width, decimals, value);
}

double ExportMonitor(double monitor, double fallback) {
  return (monitor == EMPTY || !std::isfinite(monitor) || monitor <= 0.0) ? fallback : monitor;
}

bool WriteExportFile(const std::string& path, const std::string& bytes, std::string* error) {
  ExportFileStream stream;
  if (!stream.Open(path, error)) return false;
  stream.Write(bytes);
  return stream.Commit(error);
}

bool ExportFileStream::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  path_ = path;
  failure_ = 0;
  if (path.empty()) return fail("no file name");
  if (IsMeasurementFile(path)) return fail(path + " is a measurement file and is not replaced");
  std::string reason;
  if (!temporary_.Create(path, reason)) return fail("cannot create " + path + ": " + reason);
  return true;
}

void ExportFileStream::Write(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  if (temporary_.Descriptor() < 0 && failure_ == 0) failure_ = EBADF;
  while (left > 0 && failure_ == 0) {
    const ssize_t n = ::write(temporary_.Descriptor(), data, left);
    if (n < 0) {
      if (errno != EINTR) failure_ = errno;
      continue;
    }
    if (n == 0) failure_ = ENOSPC;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool ExportFileStream::Commit(std::string* error) {
  std::string reason;
  if (failure_ != 0) {
    temporary_.Discard();
    reason = std::strerror(failure_);
  } else if (temporary_.Commit(reason)) {
    return true;
  }
  if (error) *error = "cannot write " + path_ + ": " + reason;
  return false;
}

}  // namespace kestrel
