#pragma once
// NexusFile directly on the HDF5 C library, for every HDF5 file.
//
// It reports what the NeXus API reports for HDF5 files, and stays sound where
// the NeXus API fails on valid files written by other programs:
// - entries in name order; groups with the class from their NX_class attribute
//   ("" without one), datasets with the class "SDS"; soft and external links are
//   followed where they resolve; dangling links (listed by BrokenLinks), named
//   datatypes and links back to a group that is open on the way down are skipped;
// - attributes in creation order (name order when the file cannot say), NX_class
//   hidden while a group below the top level is current;
// - NX_CHAR attribute length: the declared size of a fixed-length string, the
//   text length + 1 of a variable-length one; an array of strings is one NX_CHAR
//   value, its elements joined with ", "; a numeric array attribute reports its
//   element count; attributes of other types are skipped;
// - datasets: scalars are rank 1 with dims {1}; a single string is rank 1 with
//   its trimmed text length; an array of n strings is reported with one more
//   dimension, the string length (rows padded with NUL).

#include <hdf5.h>

#include <memory>
#include <string>
#include <vector>

#include "nexus/io/Hdf5Id.h"
#include "nexus/io/NexusFile.h"

namespace kestrel {

class Hdf5File final : public NexusFile {
 public:
  // Opens `path` read-only; null with a reason on failure.
  static std::unique_ptr<Hdf5File> Open(const std::string& path, std::string* error);

  ~Hdf5File() override;

  int GetNextEntry(std::string& name, std::string& nxclass, int& type) override;
  std::vector<BrokenLink> BrokenLinks() const override;
  int GetGroupInfo(int& count, std::string& name, std::string& nxclass) override;
  int OpenGroup(const std::string& name, const std::string& nxclass) override;
  int CloseGroup() override;
  int OpenData(const std::string& name) override;
  int GetInfo(int& rank, std::vector<std::int64_t>& dims, int& type) override;
  int GetData(void* buffer, std::size_t capacity) override;
  int GetRows(std::int64_t first, std::int64_t count, void* buffer, std::size_t capacity) override;
  int CloseData() override;
  NexusStorage DataStorage() override;
  std::int64_t Hdf5DataId() const override { return data_.valid() ? data_.get() : -1; }
  int GetNextAttr(std::string& name, int& length, int& type) override;
  int GetAttr(const std::string& name, void* buffer, int& length, int& type) override;
  NexusStorage AttrStorage(const std::string& name) override;
  std::size_t AttributesLeftOut() const override;
  int Close() override;

 protected:
  bool IsDataOpen() const override { return data_.valid(); }
  bool IsAtTop() const override { return levels_.size() <= 1; }
  int RestartEntries() override;

 private:
  // The memory type numbers of the open dataset are read as; `enumType`
  // keeps a type made for an enumeration alive.
  hid_t MemoryType(Hdf5Id& enumType) const;
  // Identity of an HDF5 object (file number and address).
  struct ObjectId {
    unsigned long file = 0;
    haddr_t address = HADDR_UNDEF;
    bool operator==(const ObjectId&) const = default;
  };

  // One group on the way down from the top level.
  struct Level {
    Hdf5Id group;
    std::string path;  // names joined with "/", "" at the top level
    ObjectId id;
    // The group's NX_class (cut to kClassLength), once it has been read.
    std::string nxclass;
    bool classKnown = false;
    std::vector<std::string> entries;
    std::vector<BrokenLink> broken;  // met by the current (or last) listing
    bool listed = false;
    std::size_t next = 0;
    // A hard link of this listing led to an object that does not open (the
    // file is damaged there): the listing ends with NX_ERROR, not NX_EOD.
    bool unreadable = false;
    // Number of links of the group, known after one complete listing.
    hsize_t linkCount = 0;
    bool counted = false;
    // The object GetNextEntry reported last, kept open: a scan opens what it
    // was just told about, and the second open would cost as much as the first.
    Hdf5Id lastObject;
    std::string lastName;
    bool lastIsGroup = false;
    std::string lastClass;   // groups only
    ObjectId lastId;         // groups only
    Hdf5Id lastType;         // datasets only: the stored datatype
    int lastNexusType = -1;  // datasets only
  };

  // What GetInfo reports for the open dataset, worked out once.
  struct DataInfo {
    bool ready = false;
    int rank = 0;
    std::vector<std::int64_t> dims;
    int type = -1;
    bool useText = false;  // the data are `text` (strings), not read from the file
    std::string text;
  };

  explicit Hdf5File(Hdf5Id file) : file_(std::move(file)) {}
  bool OnTheWayDown(const ObjectId& id) const;
  bool WorkOutInfo();
  hid_t AttributeOwner() const;
  void RestartAttributes();

  Hdf5Id file_;
  std::vector<Level> levels_;
  Hdf5Id data_;
  Hdf5Id dataType_;
  Hdf5Id dataSpace_;
  DataInfo info_;
  // NeXus type of the open dataset when GetNextEntry already worked it out.
  bool dataTypeKnown_ = false;
  int dataNexusType_ = -1;
  std::vector<std::string> attributes_;
  bool attributesListed_ = false;
  std::size_t attributesLeftOut_ = 0;
  std::size_t nextAttribute_ = 0;
  // The attribute GetNextAttr reported last, kept open with its text: the
  // caller reads it next, and opening it again would cost as much again.
  struct LastAttribute {
    std::string name;
    Hdf5Id attribute;
    Hdf5Id type;
    Hdf5Id space;
    std::string text;  // NX_CHAR attributes
  } lastAttribute_;
};

}  // namespace kestrel
