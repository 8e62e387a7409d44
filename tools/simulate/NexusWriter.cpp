/*
 * Wraps NeXus C API calls for writing one new file. Each public call checks Ok() and an open
 * handle, and each failing call goes through Fail, which keeps only the first error and appends
 * the message KeepMessage captured from the library. groups_ mirrors the stack of open groups so
 * that Where can name paths in messages and Close can close every group still open. The
 * constructor sends library messages on this thread into libraryMessage_ and the destructor
 * restores reporting; Create comes before any write, and frames go BeginFrames, PutFrame per
 * frame, EndFrames.
 */
#include "simulate/NexusWriter.h"

#include <napi.h>

#include <cerrno>
#include <cstring>

namespace kestrel::sim {
namespace {

// Keeps the library's last message instead of printing it.
void KeepMessage(void* data, char* text) {
  // Each message overwrites the previous one, so only the last is kept.
  if (data != nullptr && text != nullptr) *static_cast<std::string*>(data) = text;
}

// Restores the library's default reporting for this thread.
void DefaultReport(void*, char* text) {
  ErrFunc global = NXMGetError();
  // Forwarding to itself is skipped so the call cannot recurse.
  if (global != nullptr && global != DefaultReport) global(nullptr, text);
}

}  // namespace

NexusWriter::NexusWriter() { NXMSetTError(&libraryMessage_, KeepMessage); }

NexusWriter::~NexusWriter() {
  // A writer destroyed with its file open closes it first.
  if (handle_ != nullptr) Close();
  NXMSetTError(nullptr, DefaultReport);
}

std::string NexusWriter::Where(const char* name) const {
  // With groups entry_1 and Q4 open, Where("data") gives /entry_1/Q4/data.
  std::string path;
  for (const auto& g : groups_) path += "/" + g;
  path += "/";
  path += name;
  return path;
}

bool NexusWriter::Fail(const std::string& what) {
  // Later failures are ignored, so the reason reported is the first one.
  if (error_.empty()) {
    error_ = what;
    if (!libraryMessage_.empty()) error_ += " (" + libraryMessage_ + ")";
  }
  return false;
}

bool NexusWriter::Create(const std::string& path, bool hdf4, const std::string& shownName) {
  if (!Ok()) return false;
  NXhandle h = nullptr;
  // Cleared so that a message from an earlier call is not attached to this one.
  libraryMessage_.clear();
  // errno is reset so that a nonzero value afterwards comes from this open; EIO is used when the
  // library set none.
  errno = 0;
  if (NXopen(path.c_str(), hdf4 ? NXACC_CREATE4 : NXACC_CREATE5, &h) != NX_OK || h == nullptr) {
    if (errno == 0) errno = EIO;
    // The message is dropped here; the strerror text gives the reason instead.
    libraryMessage_.clear();
    return Fail("cannot create " + (shownName.empty() ? path : shownName) + ": " + std::strerror(errno));
  }
  handle_ = h;
  return true;
}

bool NexusWriter::Close() {
  if (handle_ == nullptr) return Ok();
  NXhandle h = handle_;
  // An open dataset and every open group are closed before the file, so Close also works after a
  // failure partway through.
  if (dataOpen_) NXclosedata(h);
  for (std::size_t i = 0; i < groups_.size(); ++i) NXclosegroup(h);
  dataOpen_ = false;
  groups_.clear();
  const bool closed = NXclose(&h) == NX_OK;
  handle_ = nullptr;
  // A failed close is recorded only when no earlier error is kept.
  if (!closed) return Fail("cannot close the file");
  return Ok();
}

bool NexusWriter::GroupAttribute(const char* name, const std::string& text) {
  if (!Ok() || handle_ == nullptr) return false;
  if (NXputattr(handle_, name, text.c_str(), static_cast<int>(text.size()), NX_CHAR) != NX_OK)
    return Fail("cannot write attribute " + Where(name));
  return true;
}

bool NexusWriter::OpenGroup(const char* name, const char* nxClass) {
  if (!Ok() || handle_ == nullptr) return false;
  if (NXmakegroup(handle_, name, nxClass) != NX_OK || NXopengroup(handle_, name, nxClass) != NX_OK)
    return Fail("cannot create group " + Where(name));
  groups_.emplace_back(name);
  return true;
}

bool NexusWriter::CloseGroup() {
  if (!Ok() || handle_ == nullptr || groups_.empty()) return false;
  groups_.pop_back();
  if (NXclosegroup(handle_) != NX_OK) return Fail("cannot close group " + Where(""));
  return true;
}

bool NexusWriter::PutUnits(const char* units) {
  // No units means no attribute, which counts as success.
  if (units == nullptr) return true;
  return NXputattr(handle_, "units", units, static_cast<int>(std::strlen(units)), NX_CHAR) == NX_OK;
}

bool NexusWriter::WriteArray(const char* name, int type, const void* data, std::int64_t count, const char* units) {
  if (!Ok() || handle_ == nullptr) return false;
  // A one-dimensional dataset of count elements is made, opened, written and then closed.
  std::int64_t dims[1] = {count};
  if (NXmakedata64(handle_, name, type, 1, dims) != NX_OK) return Fail("cannot create " + Where(name));
  if (NXopendata(handle_, name) != NX_OK) return Fail("cannot open " + Where(name));
  const bool written = NXputdata(handle_, data) == NX_OK && PutUnits(units);
  // Closed even when the write failed, so no dataset stays open.
  NXclosedata(handle_);
  if (!written) return Fail("cannot write " + Where(name));
  return true;
}

bool NexusWriter::WriteText(const char* name, const std::string& text) {
  // A character dataset needs at least one element.
  const std::string stored = text.empty() ? std::string(" ") : text;
  return WriteArray(name, NX_CHAR, stored.data(), static_cast<std::int64_t>(stored.size()), nullptr);
}

bool NexusWriter::WriteDoubles(const char* name, const std::vector<double>& values, const char* units) {
  // Empty vectors are refused because a dataset needs at least one element.
  if (values.empty()) return Fail("no values for " + Where(name));
  return WriteArray(name, NX_FLOAT64, values.data(), static_cast<std::int64_t>(values.size()), units);
}

bool NexusWriter::WriteInts(const char* name, const std::vector<std::int32_t>& values, const char* units) {
  if (values.empty()) return Fail("no values for " + Where(name));
  return WriteArray(name, NX_INT32, values.data(), static_cast<std::int64_t>(values.size()), units);
}

bool NexusWriter::BeginFrames(const char* name, int frames, int rows, int columns, bool compress, const char* units) {
  if (!Ok() || handle_ == nullptr || dataOpen_) return false;
  std::int64_t dims[3] = {frames, rows, columns};
  // One chunk per frame, so each PutFrame writes exactly one chunk.
  std::int64_t chunk[3] = {1, rows, columns};
  const int status = compress ? NXcompmakedata64(handle_, name, NX_INT32, 3, dims, NX_COMP_LZW_LVL1, chunk)
                              : NXmakedata64(handle_, name, NX_INT32, 3, dims);
  if (status != NX_OK) return Fail("cannot create " + Where(name));
  if (NXopendata(handle_, name) != NX_OK) return Fail("cannot open " + Where(name));
  // The flag is set right after opening, so Close still closes the dataset when writing the units
  // or signal fails.
  dataOpen_ = true;
  rows_ = rows;
  columns_ = columns;
  if (!PutUnits(units)) return Fail("cannot write units of " + Where(name));
  const std::int32_t signal = 1;
  // The NeXus signal attribute marks this array as the group's default data to plot.
  if (NXputattr(handle_, "signal", &signal, 1, NX_INT32) != NX_OK)
    return Fail("cannot write signal of " + Where(name));
  return true;
}

bool NexusWriter::PutFrame(int frame, const std::int32_t* data) {
  if (!Ok() || !dataOpen_) return false;
  // A slab of one whole frame at index frame, which must lie below the frame count given to
  // BeginFrames.
  const std::int64_t start[3] = {frame, 0, 0};
  const std::int64_t size[3] = {1, rows_, columns_};
  if (NXputslab64(handle_, data, start, size) != NX_OK)
    return Fail("cannot write frame " + std::to_string(frame) + " of " + Where("data"));
  return true;
}

bool NexusWriter::EndFrames() {
  if (!dataOpen_) return false;
  // The flag is cleared first, so a second EndFrames returns false and Close does not close the
  // dataset again.
  dataOpen_ = false;
  if (NXclosedata(handle_) != NX_OK) return Fail("cannot close " + Where("data"));
  return Ok();
}

}  // namespace kestrel::sim
