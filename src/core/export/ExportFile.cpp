/*
 * Shared helpers of the exports: CR LF text, cell values and fixed-point text, a content check
 * deciding whether an existing file may be replaced, and writing through a temporary file.
 * WriteExportFile is Open, Write and Commit of an ExportFileStream: Open refuses measurement files
 * and files PermitOutput rejects, Write keeps its first error instead of returning it, and Commit
 * moves the temporary into place or discards it. ExportFileSet writes several files through
 * WriteExportFile, registers each with the signal clean-up and unlinks the whole set when one
 * fails or the set ends unkept.
 */
#include "export/ExportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "support/FormatText.h"
#include "support/OutputTarget.h"
#include "export/MapFileHdf5.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel {

std::string WithCrLf(const std::string& text) {
  std::string out;
  // Reserves one extra byte per 16 characters for the CRs.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

double ExportValue(const DoubleMap& map, std::int64_t index) {
  const double v = map.ValueAt(index);
  // Non-finite ratios are folded into EMPTY, so callers test a single marker.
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
  // The fixed buffer holds the text of almost every value; a huge magnitude whose text does not
  // fit goes through FormatText.
  const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
  return n > 0 && static_cast<std::size_t>(n) < sizeof text ? std::string(text, static_cast<std::size_t>(n))
                                                             : FormatText("%*.*f", width, decimals, value);
}

double ExportMonitor(double monitor, double fallback) {
  // A monitor of 0 or below counts as missing too, since the exports multiply by it.
  return (monitor == EMPTY || !std::isfinite(monitor) || monitor <= 0.0) ? fallback : monitor;
}

bool LooksLikeKestrelExport(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; only a regular file is then read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char head[4096];
  // Only the first 4096 bytes are examined.
  const ssize_t n = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::read(fd, head, sizeof head) : -1;
  ::close(fd);
  if (n <= 0) return false;
  const std::string_view text(head, static_cast<std::size_t>(n));
  const auto size = static_cast<unsigned long long>(st.st_size);
  auto startsWith = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  if (startsWith(std::string_view("\x89PNG\r\n\x1a\n", 8))) return true;
  // A BMP counts only when its stored file size equals the real one, so a text starting with "BM"
  // is not taken for a picture.
  if (startsWith("BM") && n >= 6) {
    const auto* b = reinterpret_cast<const unsigned char*>(head);
    const unsigned long long stored = b[2] | (b[3] << 8) | (b[4] << 16) | (static_cast<unsigned long long>(b[5]) << 24);
    return stored == size;
  }
  if (startsWith("PloverFile Typ")) return true;
  if (startsWith("<?xml") && text.find("<svg") != std::string_view::npos) return true;
  if (startsWith("triangle {")) return true;
  if (n >= 6) {
    // A density file: three big-endian axis sizes, then one byte a cell.
    const auto* b = reinterpret_cast<const unsigned char*>(head);
    // Example: sizes 2, 3 and 4 give 24 cells, so the file must be 30 bytes long.
    const unsigned long long cells =
        static_cast<unsigned long long>((b[0] << 8) | b[1]) * ((b[2] << 8) | b[3]) * ((b[4] << 8) | b[5]);
    if (cells > 0 && size == 6 + cells) return true;
  }
  // Columns of numbers (CSV, Fullprof).
  for (const char c : text) {
    if ((c >= '0' && c <= '9') || (c != '\0' && std::strchr(" \t\r\n+-.eE,;:|", c) != nullptr)) continue;
    return false;
  }
  return true;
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
  if (!PermitOutput(path, LooksLikeKestrelExport, reason)) return fail(reason);
  if (!temporary_.Create(path, reason)) return fail("cannot create " + path + ": " + reason);
  return true;
}

void ExportFileStream::Write(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  // A stream whose Open failed records EBADF, so Commit reports it.
  if (temporary_.Descriptor() < 0 && failure_ == 0) failure_ = EBADF;
  while (left > 0 && failure_ == 0) {
    const ssize_t n = ::write(temporary_.Descriptor(), data, left);
    if (n < 0) {
      // An interrupted write is retried; any other error ends the loop.
      if (errno != EINTR) failure_ = errno;
      continue;
    }
    // A write of 0 bytes would loop forever, so it is taken as a full disk.
    if (n == 0) failure_ = ENOSPC;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

bool ExportFileStream::Commit(std::string* error) {
  std::string reason;
  if (failure_ != 0) {
    // After a failed write the temporary is discarded, so no partial file stays.
    temporary_.Discard();
    reason = std::strerror(failure_);
  } else if (temporary_.Commit(reason)) {
    return true;
  }
  if (error) *error = "cannot write " + path_ + ": " + reason;
  return false;
}

bool ExportFileSet::Write(const std::string& path, const std::string& bytes, std::string* error) {
  // A new file is noted for the signal clean-up before it is made, so that
  // it cannot be left between its rename and the note; a file that stood
  // there before is noted after it was replaced.
  struct stat st {};
  // lstat, so a symbolic link counts as an existing file and is not marked before the write.
  const bool existed = ::lstat(path.c_str(), &st) == 0;
  void* mark = existed ? nullptr : RemoveOnSignal(path);
  if (WriteExportFile(path, bytes, error)) {
    // A file that existed is registered only now, once it holds the export.
    marks_.push_back(mark ? mark : RemoveOnSignal(path));
    written_.push_back(path);
    return true;
  }
  // mark is null when the file existed before.
  ForgetOnSignal(mark);
  Abandon();
  return false;
}

void ExportFileSet::Written(const std::string& path) {
  marks_.push_back(RemoveOnSignal(path));
  written_.push_back(path);
}

void ExportFileSet::Abandon() {
  // Failures of unlink are not reported; the list is cleared either way.
  for (const std::string& path : written_) ::unlink(path.c_str());
  written_.clear();
  Forget();
}

void ExportFileSet::Keep() {
  kept_ = true;
  Forget();
}

void ExportFileSet::Forget() {
  for (void* mark : marks_) ForgetOnSignal(mark);
  marks_.clear();
}

}  // namespace kestrel
