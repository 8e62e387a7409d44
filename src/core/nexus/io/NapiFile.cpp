/*
 * Reads NeXus files through the NeXus C API. QuietNexusLibraries turns off the library's error
 * reporting and records HDF5 failures instead; Open calls it before any handle exists. A NapiFile
 * holds the opaque handle and a map of attribute lengths that GetNextAttr reported. The map is
 * cleared whenever the position changes, so GetAttr uses only lengths seen at the current group or
 * dataset. GetInfo, GetData and GetRows work on the open dataset, so OpenData must come first.
 */
#include "nexus/io/NapiFile.h"

#include <hdf5.h>
#include <napi.h>

#include <cstring>
#include <mutex>

#include "nexus/io/Hdf5Failure.h"

namespace kestrel {

namespace {

// Error sink passed to NXMSetError so the NeXus API prints nothing.
void NoReport(void*, char*) {}

NXhandle H(void* handle) { return static_cast<NXhandle>(handle); }

}  // namespace

void QuietNexusLibraries() {
  static std::once_flag once;
  // The NeXus sink is process-wide and set once. The HDF5 setup below runs once on each thread.
  std::call_once(once, [] { NXMSetError(nullptr, NoReport); });
  // The HDF5 error stack is per thread in a thread-safe build.
  thread_local bool quiet = false;
  if (!quiet) {
    RecordHdf5Failures();  // and prints nothing
    quiet = true;
  }
}

std::unique_ptr<NapiFile> NapiFile::Open(const std::string& path, std::string* error) {
  QuietNexusLibraries();
  NXhandle handle = nullptr;
  if (NXopen(path.c_str(), NXACC_READ, &handle) != NX_OK || handle == nullptr) {
    if (error) *error = "the NeXus library cannot open the file";
    return nullptr;
  }
  return std::unique_ptr<NapiFile>(new NapiFile(handle));
}

NapiFile::~NapiFile() { Close(); }

// The handle is cleared before NXclose, so a second Close, such as the one in the destructor,
// returns NX_ERROR without closing twice.
int NapiFile::Close() {
  if (!handle_) return NX_ERROR;
  NXhandle handle = H(handle_);
  handle_ = nullptr;
  return NXclose(&handle) == NX_OK ? NX_OK : NX_ERROR;
}

int NapiFile::GetNextEntry(std::string& name, std::string& nxclass, int& type) {
  if (!handle_) return NX_ERROR;
  NXname n{}, c{};
  int t = 0;
  const int status = NXgetnextentry(H(handle_), n, c, &t);
  if (status == NX_OK) {
    name = n;
    nxclass = c;
    // The type is kept only for datasets (class "SDS"); groups report 0.
    type = std::strcmp(c, "SDS") == 0 ? t : 0;
  }
  return status;
}

int NapiFile::GetGroupInfo(int& count, std::string& name, std::string& nxclass) {
  if (!handle_) return NX_ERROR;
  NXname n{}, c{};
  int k = 0;
  const int status = NXgetgroupinfo(H(handle_), &k, n, c);
  if (status == NX_OK) {
    count = k;
    name = n;
    nxclass = c;
  }
  return status;
}

int NapiFile::OpenGroup(const std::string& name, const std::string& nxclass) {
  if (!handle_) return NX_ERROR;
  // Lengths seen for another object must not size reads of this one.
  seenLengths_.clear();
  return NXopengroup(H(handle_), name.c_str(), nxclass.c_str());
}

int NapiFile::CloseGroup() {
  if (!handle_) return NX_ERROR;
  seenLengths_.clear();
  // A dataset left open is closed first, so the group closes from group level.
  if (IsDataOpen()) NXclosedata(H(handle_));
  return NXclosegroup(H(handle_));
}

int NapiFile::OpenData(const std::string& name) {
  if (!handle_) return NX_ERROR;
  seenLengths_.clear();
  if (IsDataOpen()) NXclosedata(H(handle_));
  return NXopendata(H(handle_), name.c_str());
}

int NapiFile::GetInfo(int& rank, std::vector<std::int64_t>& dims, int& type) {
  if (!handle_) return NX_ERROR;
  int r = 0, t = 0;
  int64_t d[NX_MAXRANK] = {};
  // The reported rank bounds the copy out of the fixed array `d`.
  if (NXgetinfo64(H(handle_), &r, d, &t) != NX_OK || r < 0 || r > NX_MAXRANK) return NX_ERROR;
  rank = r;
  type = t;
  dims.assign(d, d + r);
  return NX_OK;
}

int NapiFile::GetData(void* buffer, std::size_t capacity) {
  if (!handle_ || !buffer) return NX_ERROR;
  int rank = 0, type = 0;
  std::vector<std::int64_t> dims;
  if (GetInfo(rank, dims, type) != NX_OK) return NX_ERROR;
  std::uint64_t bytes = 0;
  // UINT64_MAX sets no limit of its own, so the only bound is the caller's `capacity`. An empty
  // dataset succeeds without reading.
  if (NexusDataBytes(type, rank, dims, bytes, UINT64_MAX) != NexusSize::Ok || bytes > capacity) return NX_ERROR;
  if (bytes == 0) return NX_OK;
  dataError_.clear();
  if (NXgetdata(H(handle_), buffer) != NX_OK) {
    dataError_ = "the NeXus library cannot read its data (the file may be damaged or truncated)";
    return NX_ERROR;
  }
  // A one-dimensional text gets a terminating NUL only when the buffer has a spare byte. With
  // bytes 10 and capacity 10, nothing is added.
  if (type == NX_CHAR && rank == 1 && bytes < capacity) static_cast<char*>(buffer)[bytes] = '\0';
  return NX_OK;
}

int NapiFile::GetRows(std::int64_t first, std::int64_t count, void* buffer, std::size_t capacity) {
  if (!handle_ || !buffer) return NX_ERROR;
  int rank = 0, type = 0;
  std::vector<std::int64_t> dims;
  if (GetInfo(rank, dims, type) != NX_OK || type == NX_CHAR || rank < 1) return NX_ERROR;
  // The rows must lie inside the first dimension. With dims[0] = 5, first 3 and count 2 pass, but
  // count 3 fails.
  if (first < 0 || count < 1 || first + count > dims[0]) return NX_ERROR;
  std::vector<std::int64_t> size = dims;
  size[0] = count;
  std::uint64_t bytes = 0;
  if (NexusDataBytes(type, rank, size, bytes, UINT64_MAX) != NexusSize::Ok || bytes > capacity) return NX_ERROR;
  std::vector<int64_t> start(static_cast<std::size_t>(rank), 0), edges(size.begin(), size.end());
  start[0] = first;
  dataError_.clear();
  if (NXgetslab64(H(handle_), buffer, start.data(), edges.data()) != NX_OK) {
    dataError_ = "the NeXus library cannot read its data (the file may be damaged or truncated)";
    return NX_ERROR;
  }
  return NX_OK;
}

int NapiFile::CloseData() {
  if (!handle_) return NX_ERROR;
  seenLengths_.clear();
  return NXclosedata(H(handle_));
}

int NapiFile::GetNextAttr(std::string& name, int& length, int& type) {
  if (!handle_) return NX_ERROR;
  NXname n{};
  int l = 0, t = 0;
  // The call the loader is modelled on; its successor has other semantics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const int status = NXgetnextattr(H(handle_), n, &l, &t);
#pragma GCC diagnostic pop
  if (status == NX_OK) {
    name = n;
    length = l;
    type = t;
    // Remembered for GetAttr, in case the attribute's shape cannot be read there.
    seenLengths_[name] = l;
  }
  return status;
}

int NapiFile::GetAttr(const std::string& name, void* buffer, int& length, int& type) {
  if (!handle_ || !buffer || length < 1) return NX_ERROR;
  NXname n{};
  // `n` is zero-filled and at most sizeof(n) - 1 bytes are copied, so the name stays
  // NUL-terminated, truncated if too long.
  std::strncpy(n, name.c_str(), sizeof(n) - 1);
  if (type != NX_CHAR) {
    // The NeXus API reads a numeric attribute whole: make sure it fits first,
    // by its shape or else by the length the iteration reported for it.
    int rank = 0, t = 0;
    int dims[NX_MAXRANK] = {};
    std::int64_t count = -1;
    if (NXgetattrainfo(H(handle_), n, &rank, dims, &t) == NX_OK && rank >= 0 && rank <= NX_MAXRANK) {
      count = 1;
      for (int i = 0; i < rank; ++i) count *= dims[i] < 0 ? 0 : dims[i];
    } else if (const auto seen = seenLengths_.find(name); seen != seenLengths_.end()) {
      count = seen->second;
    }
    // A numeric attribute must fit the caller's element count. With dims {2,3} the count is 6, so
    // a length of 4 gives NX_ERROR.
    if (count < 0 || count > length || NexusTypeSize(type) == 0) return NX_ERROR;
  }
  int l = length, requested = type;
  if (NXgetattr(H(handle_), n, buffer, &l, &requested) != NX_OK) return NX_ERROR;
  // The last byte of the buffer is forced to NUL, so text is always terminated within `length`
  // bytes.
  if (type == NX_CHAR) static_cast<char*>(buffer)[length - 1] = '\0';
  length = l;
  return NX_OK;
}

int NapiFile::OpenPath(const std::string& path) {
  if (!handle_) return NX_ERROR;
  seenLengths_.clear();
  return NXopenpath(H(handle_), path.c_str());
}

bool NapiFile::IsDataOpen() const {
  if (!handle_) return false;
  NXlink link{};
  return NXgetdataID(H(handle_), &link) == NX_OK;
}

bool NapiFile::IsAtTop() const {
  if (!handle_) return true;
  NXlink link{};
  // When no group ID can be obtained, the handle is taken to be at the top of the file.
  return NXgetgroupID(H(handle_), &link) != NX_OK;
}

int NapiFile::RestartEntries() {
  if (!handle_) return NX_ERROR;
  return NXinitgroupdir(H(handle_));
}

}  // namespace kestrel
