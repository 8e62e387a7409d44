#pragma once
// Read access to a NeXus file through one positioned handle.
//
// The interface follows the NeXus API call for call: the handle sits in a
// group (the file's top level at first), may have one dataset open, iterates
// the entries of the current group and the attributes of the current object,
// and every operation answers with a NeXus status code. Two backends exist:
// one on the NeXus API itself (used for HDF4 files) and one directly on the
// HDF5 C library (used for every HDF5 file). Open a file with OpenNexusFile
// (nexus/io/OpenNexusFile.h), which picks the backend from the file's signature.
//
// A handle is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Status and type codes of the NeXus API. The NeXus header defines the same
// macros with the same values, so both headers can meet in one source file.
#ifndef NX_OK
#define NX_OK 1
#endif
#ifndef NX_ERROR
#define NX_ERROR 0
#endif
#ifndef NX_EOD
#define NX_EOD -1
#endif
#ifndef NX_CHAR
#define NX_CHAR 4
#endif
#ifndef NX_FLOAT32
#define NX_FLOAT32 5
#endif
#ifndef NX_FLOAT64
#define NX_FLOAT64 6
#endif
#ifndef NX_INT8
#define NX_INT8 20
#endif
#ifndef NX_UINT8
#define NX_UINT8 21
#endif
#ifndef NX_INT16
#define NX_INT16 22
#endif
#ifndef NX_UINT16
#define NX_UINT16 23
#endif
#ifndef NX_INT32
#define NX_INT32 24
#endif
#ifndef NX_UINT32
#define NX_UINT32 25
#endif
#ifndef NX_INT64
#define NX_INT64 26
#endif
#ifndef NX_UINT64
#define NX_UINT64 27
#endif

namespace kestrel {

// Most dimensions a dataset may have.
inline constexpr int kNexusMaxRank = 32;

// Size in bytes of one element of a NeXus type; 0 for an unknown type.
std::size_t NexusTypeSize(int type);

// Result of NexusDataBytes.
enum class NexusSize {
  Ok,        // bytes holds the size
  Invalid,   // unknown type, rank outside 0..32, fewer dims than rank, or a negative dimension
  TooLarge,  // the size overflows 64 bits or exceeds the limit
};

// Byte size of a whole dataset: element size times the product of the first
// `rank` dims, computed with overflow detection. A size above `limit` counts as
// TooLarge, so the caller can refuse absurd sizes before it allocates anything.
// The default limit is the machine's physical memory.
NexusSize NexusDataBytes(int type, int rank, const std::vector<std::int64_t>& dims,
                         std::uint64_t& bytes, std::uint64_t limit = 0);

// Physical memory of this machine in bytes (2^40 when it cannot be found out),
// or the limit of the process's address space when that is smaller.
std::uint64_t NexusMemoryLimit();

// How a dataset or an attribute is laid out in its file, so that a copy can
// be laid out the same way. `shape`: the stored dimensions (empty for a
// scalar; for text the number of strings, without their length). `chunk`: the
// chunk dimensions of a chunked dataset, else empty. `deflate`: the deflate
// level, 0 when the data are not compressed with it; `shuffle`: the bytes are
// shuffled before they are deflated. `known` is false where the
// backend cannot say (the copy is then laid out its own way).
struct NexusStorage {
  bool known = false;
  std::vector<std::int64_t> shape;
  std::vector<std::int64_t> chunk;
  int deflate = 0;
  bool shuffle = false;
};

class NexusFile {
 public:
  virtual ~NexusFile() = default;
  NexusFile(const NexusFile&) = delete;
  NexusFile& operator=(const NexusFile&) = delete;

  // --- Navigation -------------------------------------------------------
  // Next entry of the current group: a group reports its NX_class (or "" when
  // it has none); a dataset reports the class "SDS" and its NeXus type in `type`
  // (type is 0 for groups). NX_EOD after the last entry; the following call
  // starts over. Opening or closing a group restarts the iteration.
  virtual int GetNextEntry(std::string& name, std::string& nxclass, int& type) = 0;

  // A link of the current group that leads nowhere (its file or its object is
  // missing): its name and, in words for the user, where it points.
  struct BrokenLink {
    std::string name;
    std::string reason;
  };
  // The broken links the last complete pass of GetNextEntry over the current
  // group met; they are no entries. Empty where the backend follows no links.
  virtual std::vector<BrokenLink> BrokenLinks() const { return {}; }

  // Number of entries, name and class of the current group. At the top level:
  // "root" and "NXroot".
  virtual int GetGroupInfo(int& count, std::string& name, std::string& nxclass) = 0;

  // Opens a subgroup of the current group. A non-empty nxclass must equal the
  // group's NX_class attribute.
  virtual int OpenGroup(const std::string& name, const std::string& nxclass) = 0;

  // Returns to the parent group (NX_OK at the top level too). Closes an open
  // dataset first.
  virtual int CloseGroup() = 0;

  // Opens a dataset of the current group (closing a dataset still open).
  virtual int OpenData(const std::string& name) = 0;

  // Rank, dims and NeXus type of the open dataset. A scalar reports rank 1 and
  // dims {1}. A one-dimensional NX_CHAR dataset reports the length of its text
  // with leading and trailing white space removed.
  virtual int GetInfo(int& rank, std::vector<std::int64_t>& dims, int& type) = 0;

  // Reads the whole open dataset into `buffer` of `capacity` bytes, which must
  // hold NexusDataBytes() of what GetInfo reported (NX_ERROR otherwise). A
  // one-dimensional NX_CHAR dataset yields its trimmed text, NUL-terminated
  // when the buffer has room for it.
  virtual int GetData(void* buffer, std::size_t capacity) = 0;

  virtual int CloseData() = 0;

  // The layout of the open dataset.
  virtual NexusStorage DataStorage() { return {}; }
  // The HDF5 identifier of the open dataset where the file is read through
  // the HDF5 library, so that a copy can take its stored chunks as they are;
  // -1 for other backends or without an open dataset.
  virtual std::int64_t Hdf5DataId() const { return -1; }

  // Reads `count` rows from row `first` on (along the first dimension) of the
  // open numeric dataset into `buffer` of `capacity` bytes; NX_ERROR for text,
  // for rows outside the dataset or a buffer too small.
  virtual int GetRows(std::int64_t first, std::int64_t count, void* buffer, std::size_t capacity) = 0;

  // Why the last GetData failed, in words for the user ("the HDF5 filter
  // \"LZ4\" (id 32004) is not available ..."); "" when nothing is known.
  virtual std::string DataError() const { return dataError_; }

  // --- Attributes of the open dataset, else of the current group, else of the file.
  // Next attribute: its name, NeXus type and length (number of elements; for
  // NX_CHAR the length the NeXus API reports, see the backends). NX_EOD after
  // the last one. Opening or closing anything restarts the iteration.
  virtual int GetNextAttr(std::string& name, int& length, int& type) = 0;

  // Reads an attribute converted to `type`. In: `length` is the capacity of
  // `buffer` in elements of `type` (for NX_CHAR in bytes, including the NUL).
  // Out: the number of values read (for NX_CHAR the length of the text, which is
  // always NUL-terminated and cut to fit).
  virtual int GetAttr(const std::string& name, void* buffer, int& length, int& type) = 0;

  // How many attributes of the open object the last complete pass of
  // GetNextAttr did not list because there were too many to read.
  virtual std::size_t AttributesLeftOut() const { return 0; }

  // The stored shape of an attribute of the open object (chunk and deflate stay empty).
  virtual NexusStorage AttrStorage(const std::string&) { return {}; }

  // Opens a path: "/a/b/c" from the top level, "a/b" from the current group,
  // leading "../" steps back. The last element may be a dataset (left open).
  virtual int OpenPath(const std::string& path);

  // Closes the file; every later call fails. Also done by the destructor.
  virtual int Close() = 0;

 protected:
  NexusFile() = default;

  std::string dataError_;  // see DataError

  // Used by the generic OpenPath.
  virtual bool IsDataOpen() const = 0;
  virtual bool IsAtTop() const = 0;
  virtual int RestartEntries() = 0;
};

}  // namespace kestrel
