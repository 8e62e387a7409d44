#pragma once
// Write access to an existing NeXus file, call for call like the NeXus API's
// writing functions: make and open groups, make, open and fill datasets, put
// attributes. Opened with OpenNexusWriteFile, which picks the backend from the
// file's signature (the HDF5 C library for HDF5 files, the NeXus API for HDF4
// files). Only copies made by Kestrel are ever opened this way.
//
// Every call answers with a NeXus status code. Failures that concern the file
// as a whole (no room left on the disk, a write the library refused) are kept
// in Failure(), so that a writing sequence can check once at the end.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nexus/io/NexusFile.h"

namespace kestrel {

// MakeData's answer when an existing dataset of another shape or type was
// replaced by a new, empty one (its attributes are gone and must be written).
inline constexpr int kNexusRecreated = 2;
// MakeData's answer when a dataset of this name, type and shape exists
// already: it is opened and overwritten.
inline constexpr int kNexusExists = 3;

class NexusWriteFile {
 public:
  virtual ~NexusWriteFile() = default;
  NexusWriteFile(const NexusWriteFile&) = delete;
  NexusWriteFile& operator=(const NexusWriteFile&) = delete;

  // Back to the top level (closes an open dataset and all open groups).
  virtual int OpenTop() = 0;
  // Creates a group in the current group; NX_ERROR when it exists already.
  virtual int MakeGroup(const std::string& name, const std::string& nxclass) = 0;
  virtual int OpenGroup(const std::string& name, const std::string& nxclass) = 0;
  virtual int CloseGroup() = 0;
  // Creates a dataset in the current group (NX_OK). kNexusExists when a
  // dataset of this name, type and shape exists already (it is then opened
  // and overwritten); an existing dataset of another type or shape is
  // replaced where the container allows it (kNexusRecreated), else NX_ERROR
  // with a Failure note. After NX_ERROR no data may be put: the dataset
  // that exists has another shape.
  // compress: deflate ("LZW" of the NeXus API) with one chunk of the whole dataset.
  virtual int MakeData(const std::string& name, int type, const std::vector<std::int64_t>& dims,
                       bool compress) = 0;
  // MakeData laid out as `storage` says where it fits `dims`: the stored
  // shape (a scalar stays a scalar, a one-element array of one string stays
  // one), the chunk shape and the deflate level. Without a known layout, data
  // of three or more dimensions get one chunk per frame (the first dimension)
  // and everything else is made as MakeData(compress) makes it. Backends that
  // choose no layout make the dataset with MakeData(compress).
  virtual int MakeStoredData(const std::string& name, int type, const std::vector<std::int64_t>& dims,
                             const NexusStorage&) {
    return MakeData(name, type, dims, true);
  }
  // MakeData for numeric data that hold `fill` nearly everywhere: chunks of
  // `rows` rows of the first dimension, deflated, whose elements read as
  // `fill` until written, so that chunks holding nothing else need not be
  // written. `filled` tells whether they do (a dataset made here anew);
  // false: every element must be written (an existing dataset, or a backend
  // without fill values, which makes the dataset with MakeData(compress)).
  virtual int MakeFilledData(const std::string& name, int type, const std::vector<std::int64_t>& dims,
                             std::int64_t /*rows*/, double /*fill*/, bool& filled) {
    filled = false;
    return MakeData(name, type, dims, true);
  }
  virtual int OpenData(const std::string& name) = 0;
  // Writes the whole open dataset from `data` (its type and dims as made);
  // NX_ERROR without writing when `bytes` is less than the dataset holds.
  virtual int PutData(const void* data, std::size_t bytes) = 0;
  // Writes `count` rows from row `first` on (along the first dimension) of
  // the open numeric dataset; NX_ERROR where the backend cannot (CanPutRows).
  virtual bool CanPutRows() const { return false; }
  virtual int PutRows(std::int64_t, std::int64_t, const void*, std::size_t) { return NX_ERROR; }
  virtual int CloseData() = 0;
  // Copies the stored chunks of the source's open dataset into the open
  // dataset unchanged (no inflating and deflating) where both are HDF5
  // datasets of the same type, shape, chunk shape, filters and fill value.
  // Every chunk is checked to be readable before it goes over. kNotAlike
  // (nothing written) where the datasets are not alike: the caller copies
  // the values; kUnreadable when a chunk of the source cannot be read (what
  // went over stays: the caller drops the dataset); kFailed with a Failure
  // note when the target refused a chunk.
  enum class ChunkCopy { kCopied, kNotAlike, kUnreadable, kFailed };
  virtual ChunkCopy CopyStoredChunks(NexusFile&) { return ChunkCopy::kNotAlike; }
  // Attribute of the open dataset, else of the current group (the file's at
  // the top level). NX_CHAR: `length` bytes of text. An existing attribute of
  // that name is replaced.
  virtual int PutAttr(const std::string& name, const void* data, int length, int type) = 0;
  // PutAttr with the stored shape of `storage` where it fits `length`.
  virtual int PutStoredAttr(const std::string& name, const void* data, int length, int type, const NexusStorage&) {
    return PutAttr(name, data, length, type);
  }
  // Removes the object of this name from the top level with all it holds
  // (NX_OK also when there is none); NX_ERROR where the container cannot
  // remove objects. Closes open groups and datasets.
  virtual int RemoveTopLevel(const std::string&) { return NX_ERROR; }
  // Flushes and closes the file; NX_ERROR when anything could not be written.
  virtual int Close() = 0;

  // The first failure that puts the whole file in doubt; "" while none.
  const std::string& Failure() const { return failure_; }

 protected:
  NexusWriteFile() = default;
  void NoteFailure(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

 private:
  std::string failure_;
};

// Opens an existing HDF5 or HDF4 file for reading and writing; null with the
// reason in `error` when it cannot be opened.
std::unique_ptr<NexusWriteFile> OpenNexusWriteFile(const std::string& path, std::string* error);

}  // namespace kestrel
