/*
 * Writes to an HDF4 NeXus file through one NeXus API handle, which keeps a single position. depth_
 * counts the groups opened through OpenGroup and dataOpen_ records an open dataset, so each
 * navigating or making call first closes that dataset, and OpenTop and Close unwind the group
 * depth. Failures that concern the whole file go to NoteFailure through Fail, and Close reports
 * them once at the end. OpenNapiWriteFile silences the libraries' error printing and wraps the
 * opened handle.
 */
#include "nexus/io/NapiWriteFile.h"

#include <napi.h>

#include <algorithm>
#include <vector>

#include "nexus/io/NapiFile.h"

namespace kestrel {

namespace {

class NapiWriteFile final : public NexusWriteFile {
 public:
  explicit NapiWriteFile(NXhandle handle) : handle_(handle) {}
  ~NapiWriteFile() override { Close(); }

  int OpenTop() override {
    if (!handle_) return NX_ERROR;
    // After any open dataset is closed, the loop below closes groups until depth_ is 0; CloseGroup
    // lowers depth_ on each call, so the loop makes as many closes as OpenGroup calls succeeded.
    CloseData();
    while (depth_ > 0) CloseGroup();
    return NX_OK;
  }

  int MakeGroup(const std::string& name, const std::string& nxclass) override {
    if (!handle_) return NX_ERROR;
    CloseData();
    // An existing group is reported as such, never made a second time.
    if (NXopengroup(handle_, name.c_str(), nxclass.c_str()) == NX_OK) {
      // The open succeeded, so the group exists. It is closed at once to keep the position in the
      // current group, and NX_ERROR is returned without a Failure note.
      NXclosegroup(handle_);
      return NX_ERROR;
    }
    if (NXmakegroup(handle_, name.c_str(), nxclass.c_str()) != NX_OK) {
      return Fail("the group " + name + " cannot be created");
    }
    return NX_OK;
  }

  int OpenGroup(const std::string& name, const std::string& nxclass) override {
    if (!handle_) return NX_ERROR;
    CloseData();
    if (NXopengroup(handle_, name.c_str(), nxclass.c_str()) != NX_OK) return NX_ERROR;
    ++depth_;
    return NX_OK;
  }

  int CloseGroup() override {
    if (!handle_) return NX_ERROR;
    CloseData();
    if (depth_ == 0) return NX_OK;
    --depth_;
    return NXclosegroup(handle_) == NX_OK ? NX_OK : NX_ERROR;
  }

  int MakeData(const std::string& name, int type, const std::vector<std::int64_t>& dims, bool compress) override {
    if (!handle_ || dims.empty()) return NX_ERROR;
    CloseData();
    std::vector<int64_t> shape(dims.begin(), dims.end());
    // An existing name is compared on rank, dims and type. An existing NX_FLOAT64 {100} asked for
    // as NX_FLOAT64 {100} gives kNexusExists, while {200} gives NX_ERROR with a Failure note.
    // Either way the dataset is closed again, so the caller opens it with OpenData before writing.
    if (NXopendata(handle_, name.c_str()) == NX_OK) {
      int rank = 0, oldType = 0;
      int64_t oldDims[NX_MAXRANK] = {};
      const bool same = NXgetinfo64(handle_, &rank, oldDims, &oldType) == NX_OK && oldType == type &&
                        rank == static_cast<int>(shape.size()) &&
                        std::equal(shape.begin(), shape.end(), oldDims);
      NXclosedata(handle_);
      if (same) return kNexusExists;  // written in place
      // HDF4 cannot remove a dataset: a changed shape is not forced into the old one.
      return Fail("the dataset " + name + " changed its shape, which this file format cannot store");
    }
    const int rank = static_cast<int>(shape.size());
    int status = NX_ERROR;
    if (compress) {
      // The chunk equals the whole shape, so the dataset is compressed as a single chunk.
      std::vector<int64_t> chunk = shape;
      status = NXcompmakedata64(handle_, name.c_str(), type, rank, shape.data(), NX_COMP_LZW, chunk.data());
    } else {
      status = NXmakedata64(handle_, name.c_str(), type, rank, shape.data());
    }
    return status == NX_OK ? NX_OK : Fail("the dataset " + name + " cannot be created");
  }

  int OpenData(const std::string& name) override {
    if (!handle_) return NX_ERROR;
    CloseData();
    if (NXopendata(handle_, name.c_str()) != NX_OK) return NX_ERROR;
    dataOpen_ = true;
    return NX_OK;
  }

  int PutData(const void* data, std::size_t bytes) override {
    if (!handle_ || !dataOpen_ || !data) return NX_ERROR;
    int rank = 0, type = 0;
    int64_t dims[NX_MAXRANK] = {};
    if (NXgetinfo64(handle_, &rank, dims, &type) != NX_OK) return Fail("the dataset's shape cannot be read");
    std::uint64_t need = 0;
    // UINT64_MAX lifts the memory limit, so only the dataset's size in the file counts. NX_INT32
    // dims {10,3} needs 120 bytes, so a 100-byte buffer is refused before anything is written.
    if (NexusDataBytes(type, rank, std::vector<std::int64_t>(dims, dims + rank), need, UINT64_MAX) != NexusSize::Ok ||
        need > bytes) {
      return Fail("the data do not fill the dataset in the file");
    }
    if (NXputdata(handle_, const_cast<void*>(data)) != NX_OK) return Fail("data cannot be written");
    return NX_OK;
  }

  int CloseData() override {
    // Without an open dataset this does nothing and returns NX_OK, so the other methods can call
    // it unconditionally.
    if (!handle_ || !dataOpen_) return NX_OK;
    dataOpen_ = false;
    return NXclosedata(handle_) == NX_OK ? NX_OK : Fail("a dataset cannot be closed");
  }

  int PutAttr(const std::string& name, const void* data, int length, int type) override {
    if (!handle_ || !data || length < 0 || (type != NX_CHAR && length < 1)) return NX_ERROR;
    // An empty text is stored as one NUL.
    const char nul = '\0';
    // NX_CHAR with length 0 points at a local NUL and writes a count of 1. Other types must have a
    // length of at least 1, as checked above.
    const void* value = (type == NX_CHAR && length == 0) ? &nul : data;
    const int count = (type == NX_CHAR && length == 0) ? 1 : length;
    if (NXputattr(handle_, name.c_str(), const_cast<void*>(value), count, type) != NX_OK) {
      return Fail("the attribute " + name + " cannot be written");
    }
    return NX_OK;
  }

  int Close() override {
    if (!handle_) return NX_ERROR;
    OpenTop();
    // handle_ is cleared before NXclose, so later calls, including the destructor's Close, return
    // NX_ERROR without touching the closed handle.
    NXhandle handle = handle_;
    handle_ = nullptr;
    if (NXclose(&handle) != NX_OK) NoteFailure("the file cannot be closed");
    return Failure().empty() ? NX_OK : NX_ERROR;
  }

 private:
  int Fail(const std::string& what) {
    NoteFailure(what);
    return NX_ERROR;
  }

  NXhandle handle_;
  int depth_ = 0;
  bool dataOpen_ = false;
};

}  // namespace

std::unique_ptr<NexusWriteFile> OpenNapiWriteFile(const std::string& path, std::string* error) {
  // Error printing is turned off before the open, so a failed open yields only the message below.
  QuietNexusLibraries();
  NXhandle handle = nullptr;
  if (NXopen(path.c_str(), NXACC_RDWR, &handle) != NX_OK || handle == nullptr) {
    if (error) *error = "the NeXus library cannot open the file for writing";
    return nullptr;
  }
  return std::make_unique<NapiWriteFile>(handle);
}

}  // namespace kestrel
