/*
 * Gives read-only access in the NeXus API's style to an HDF5 file: levels_ is a stack of open
 * groups with the root at the bottom, and at most one dataset is open on top of the innermost
 * group. GetNextEntry lists the innermost group's links and keeps the object it just reported
 * open, so that an OpenGroup or OpenData of that same name takes the handle over instead of
 * opening it again. Opening or closing a group or dataset restarts the attribute listing, which
 * belongs to the open dataset if there is one, else to the innermost group. A dataset's rank,
 * dimensions, NeXus type and, for strings, its text are worked out on first need and kept in info_
 * until CloseData. A failed data read leaves a reason in dataError_: a filter without a plugin,
 * else likely damage.
 */
#include "nexus/io/Hdf5File.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>

#include "nexus/io/Hdf5Values.h"
#include "nexus/io/NapiFile.h"

namespace kestrel {

namespace {

// Longest class name the NeXus API hands out (its name buffers hold 128 bytes,
// the group information call only 64).
constexpr std::size_t kClassLength = 127;
constexpr std::size_t kGroupInfoClassLength = 63;

// Most attributes read from an object header (see GetNextAttr).
constexpr std::size_t kMaxHeaderAttributes = 2000;

// Most bytes of text read to describe one string dataset.
constexpr std::uint64_t kMaxTextBytes = std::uint64_t{1} << 30;

// Callback of H5Literate; returning 0 lets the iteration go on to the next link, so every name of
// the group is collected in one call.
herr_t CollectLink(hid_t, const char* name, const H5L_info_t*, void* names) {
  static_cast<std::vector<std::string>*>(names)->emplace_back(name);
  return 0;
}

// Callback of H5Aiterate2, collecting every attribute name in the order of the index being walked.
herr_t CollectAttribute(hid_t, const char* name, const H5A_info_t*, void* names) {
  static_cast<std::vector<std::string>*>(names)->emplace_back(name);
  return 0;
}

// Reads only basic information (type, file number, address) by name without opening the object, so
// OpenGroup can refuse a non-group or a group already on the path before it opens anything.
bool ObjectInfo(hid_t location, const char* name, H5O_info_t& info) {
  return H5Oget_info_by_name2(location, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) >= 0;
}

// A class longer than maxLength is cut: a 200-byte NX_class gives 127 bytes here, and GetGroupInfo
// cuts that again to 63.
std::string ClassOf(hid_t group, std::size_t maxLength) {
  // Nearly every group has one, so open it straight away; a group without
  // one only makes the open fail.
  Hdf5Id attribute = Hdf5Attr(H5Aopen(group, "NX_class", H5P_DEFAULT));
  if (!attribute) return "";
  std::string text = Hdf5AttributeText(attribute.get());
  if (text.size() > maxLength) text.resize(maxLength);
  return text;
}

// stat follows symbolic links; only a regular file counts, so a directory with the target's name
// reads as not found.
bool IsFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Where a link that does not open points, and what is missing there.
std::string DescribeBrokenLink(hid_t group, const char* name) {
  H5L_info_t info{};
  if (H5Lget_info(group, name, &info, H5P_DEFAULT) < 0) return "the link cannot be read";
  // A hard link (or any other kind) names an object directly, so there is no target path to
  // report.
  if (info.type != H5L_TYPE_SOFT && info.type != H5L_TYPE_EXTERNAL) return "the object it names cannot be read";
  // One byte more than the value, zero-filled, so a soft link's path is NUL-terminated even when
  // the library fills all val_size bytes.
  std::vector<char> value(info.u.val_size + 1, '\0');
  if (H5Lget_val(group, name, value.data(), value.size(), H5P_DEFAULT) < 0) return "the link cannot be read";
  if (info.type == H5L_TYPE_SOFT)
    return "broken link to " + std::string(value.data()) + " (no such object in the file)";
  unsigned flags = 0;
  const char* fileName = nullptr;
  const char* objectName = nullptr;
  // The unpacked file and object names point into value's buffer and are used only while it lives.
  if (H5Lunpack_elink_val(value.data(), info.u.val_size, &flags, &fileName, &objectName) < 0 || !fileName ||
      !objectName)
    return "broken external link (its target cannot be read)";
  const std::string target = std::string(fileName) + ":" + objectName;
  // The library looks for a relative name beside the file that holds the link.
  std::string beside = fileName;
  // A relative target is also looked for beside the file holding the link: link in
  // "/data/run/a.nxs" naming "b.h5" gives "/data/run/b.h5".
  if (!beside.empty() && beside[0] != '/') {
    // A call with no buffer returns the name's length; the second call fills a buffer one byte
    // larger for the NUL.
    const ssize_t length = H5Fget_name(group, nullptr, 0);
    if (length > 0) {
      std::string holder(static_cast<std::size_t>(length) + 1, '\0');
      H5Fget_name(group, holder.data(), holder.size());
      holder.resize(static_cast<std::size_t>(length));
      const std::size_t slash = holder.find_last_of('/');
      if (slash != std::string::npos) beside = holder.substr(0, slash + 1) + fileName;
    }
  }
  // fileName alone is looked up relative to the process's working directory; when either place has
  // a file, the object inside it is what is missing.
  const bool fileFound = IsFile(fileName) || IsFile(beside);
  return "broken external link to " + target +
         (fileFound ? " (the file does not hold that object or cannot be read)" : " (the file is not found)");
}

// Returns 0 when the group's information cannot be read, so GetGroupInfo reports an empty group
// rather than failing.
hsize_t LinkCount(hid_t group) {
  H5G_info_t info{};
  return H5Gget_info(group, &info) < 0 ? 0 : info.nlinks;
}

bool IsDirectory(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes sure the HDF5 library searches the system's filter plugins, also when
// a HDF5_PLUGIN_PATH set for other programs replaced its default search path
// (those folders stay first). A folder of that path that does not exist is
// dropped: the library would end its whole search there.
void AddSystemFilterPlugins() {
#ifdef KESTREL_HDF5_PLUGIN_DIR
  // The plugin search path is shared by the whole process, so it is edited once, by whichever
  // thread opens a file first.
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string system = KESTREL_HDF5_PLUGIN_DIR;
    if (!IsDirectory(system.c_str())) return;
    unsigned count = 0;
    if (H5PLsize(&count) < 0) return;
    bool listed = false;
    // Walks from the last index down so that H5PLremove(i) does not shift the indices still to be
    // visited.
    for (unsigned i = count; i-- > 0;) {
      char path[4096] = {};
      if (H5PLget(i, path, sizeof path) <= 0) continue;
      if (system == path) listed = true;
      else if (!IsDirectory(path)) H5PLremove(i);
    }
    // Appended at the end, after the folders HDF5_PLUGIN_PATH put first.
    if (!listed) H5PLappend(system.c_str());
  });
#endif
}

// Names of the filters registered with The HDF Group that measurement files
// use; the name a file stores is often a long description.
const char* KnownFilterName(H5Z_filter_t id) {
  // Ids not in this table give nullptr, and ReadFailure then falls back to the name stored in the
  // file.
  switch (id) {
    case H5Z_FILTER_DEFLATE: return "Deflate";
    case H5Z_FILTER_SHUFFLE: return "Shuffle";
    case H5Z_FILTER_FLETCHER32: return "Fletcher32";
    case H5Z_FILTER_SZIP: return "SZIP";
    case H5Z_FILTER_NBIT: return "N-Bit";
    case H5Z_FILTER_SCALEOFFSET: return "Scale-Offset";
    case 307: return "BZip2";
    case 32000: return "LZF";
    case 32001: return "Blosc";
    case 32004: return "LZ4";
    case 32008: return "Bitshuffle";
    case 32013: return "ZFP";
    case 32015: return "Zstandard";
    case 32017: return "SZ";
    case 32026: return "Blosc2";
    default: return nullptr;
  }
}

// Why a dataset's data cannot be read: the first filter of its pipeline that
// the library has no code for, else a damaged file.
std::string ReadFailure(hid_t dataset) {
  // Without a creation property list no filter is looked at, and the damage message is given.
  Hdf5Id plist = Hdf5Plist(H5Dget_create_plist(dataset));
  const int filters = plist ? H5Pget_nfilters(plist.get()) : 0;
  for (int i = 0; i < filters; ++i) {
    unsigned flags = 0, config = 0;
    std::size_t values = 0;
    char stored[256] = {};
    // The stored name takes at most 255 characters plus its NUL; the filter's parameter values are
    // not fetched.
    const H5Z_filter_t id = H5Pget_filter2(plist.get(), static_cast<unsigned>(i), &flags, &values, nullptr,
                                           sizeof stored, stored, &config);
    // A filter whose id cannot be read, or whose code the library has, cannot be the cause and is
    // passed over.
    if (id < 0 || H5Zfilter_avail(id) > 0) continue;
    const char* known = KnownFilterName(id);
    const std::string name = known ? known : stored;
    // An id not in the table whose file stores no name, say 40000, gives "the HDF5 filter with id
    // 40000 is not available ...".
    const std::string filter = name.empty() ? "with id " + std::to_string(id)
                                            : "\"" + name + "\" (id " + std::to_string(id) + ")";
    return "the HDF5 filter " + filter + " is not available (no plugin for it is installed)";
  }
  return "the HDF5 library cannot read its data (the file may be damaged or truncated)";
}

// True when the library's error stack says that the file is held by another
// program: its lock is taken (a writer has the file open), or its superblock
// marks it as open for writing.
bool HeldByAnotherProgram() {
  // Reads the error stack the failed H5Fopen left behind, so it has to run before any other
  // library call replaces that stack.
  bool held = false;
  auto look = [](unsigned, const H5E_error2_t* error, void* data) -> herr_t {
    bool& found = *static_cast<bool*>(data);
    if (error->min_num == H5E_CANTLOCKFILE) found = true;
    if (error->desc && std::strstr(error->desc, "already open for write")) found = true;
    return 0;
  };
  H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, look, &held);
  return held;
}

}  // namespace

std::unique_ptr<Hdf5File> Hdf5File::Open(const std::string& path, std::string* error) {
  QuietNexusLibraries();
  AddSystemFilterPlugins();
  Hdf5Id access = Hdf5Plist(H5Pcreate(H5P_FILE_ACCESS));
  if (access) {
    // With H5F_CLOSE_STRONG, closing the file also closes every object still open in it.
    H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG);
    // Keep file locking where the file system has it, read on where it has none.
    H5Pset_file_locking(access.get(), true, true);
  }
  Hdf5Id file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, access ? access.get() : H5P_DEFAULT), H5Fclose);
  if (!file) {
    if (error)
      *error = HeldByAnotherProgram() ? "the file is in use by another program"
                                      : "the HDF5 library cannot open the file (damaged or truncated)";
    return nullptr;
  }
  // The root's identity goes on the stack as the first level, so OnTheWayDown refuses links that
  // lead back to the root.
  Hdf5Id root = Hdf5Group(H5Gopen2(file.get(), "/", H5P_DEFAULT));
  H5O_info_t rootInfo{};
  if (!root || H5Oget_info2(root.get(), &rootInfo, H5O_INFO_BASIC) < 0) {
    if (error) *error = "the file's top-level group cannot be read";
    return nullptr;
  }
  std::unique_ptr<Hdf5File> result(new Hdf5File(std::move(file)));
  Level top;
  top.group = std::move(root);
  // File number and address identify an object whatever link leads to it: two names of one group
  // give equal ids.
  top.id = {rootInfo.fileno, rootInfo.addr};
  result->levels_.push_back(std::move(top));
  return result;
}

Hdf5File::~Hdf5File() { Close(); }

// A second Close, such as the destructor's after an explicit one, finds file_ empty and returns
// NX_ERROR without touching the library.
int Hdf5File::Close() {
  if (!file_) return NX_ERROR;
  // The dataset and group handles are released before the file's, so the file identifier is the
  // last to go.
  CloseData();
  levels_.clear();
  return file_.Reset() ? NX_OK : NX_ERROR;
}

// Linear in the depth of the path; every level is checked, the root included.
bool Hdf5File::OnTheWayDown(const ObjectId& id) const {
  return std::any_of(levels_.begin(), levels_.end(), [&](const Level& level) { return level.id == id; });
}

// Only the innermost level is reset; the next GetNextEntry takes a fresh listing.
int Hdf5File::RestartEntries() {
  if (levels_.empty()) return NX_ERROR;
  levels_.back().listed = false;
  levels_.back().next = 0;
  return NX_OK;
}

int Hdf5File::GetNextEntry(std::string& name, std::string& nxclass, int& type) {
  QuietNexusLibraries();
  if (levels_.empty()) return NX_ERROR;
  Level& level = levels_.back();
  // The names are taken all at once, in increasing name order; the objects are then opened one per
  // call.
  if (!level.listed) {
    level.entries.clear();
    level.next = 0;
    hsize_t start = 0;
    level.broken.clear();
    if (H5Literate(level.group.get(), H5_INDEX_NAME, H5_ITER_INC, &start, CollectLink, &level.entries) < 0)
      return NX_ERROR;
    level.listed = true;
    level.unreadable = false;
    // A listing also gives the link count, so GetGroupInfo need not ask the library again.
    level.linkCount = level.entries.size();
    level.counted = true;
  }
  // The object kept from the previous call is released here, so only the entry just reported is
  // held open.
  level.lastObject.Reset();
  level.lastType.Reset();
  level.lastName.clear();
  while (level.next < level.entries.size()) {
    const std::string& entry = level.entries[level.next++];
    // One open tells what the link leads to; a dangling link does not open
    // and is kept aside as a broken link. A hard link whose object does not
    // open is damage: the other entries are still listed, but the listing
    // ends as failed.
    Hdf5Id object = Hdf5Object(H5Oopen(level.group.get(), entry.c_str(), H5P_DEFAULT));
    if (!object) {
      level.broken.push_back({entry, DescribeBrokenLink(level.group.get(), entry.c_str())});
      H5L_info_t link{};
      // A dangling soft or external link only shows up in BrokenLinks; a hard link that does not
      // open, or a link that cannot be read at all, makes the whole pass end as failed.
      if (H5Lget_info(level.group.get(), entry.c_str(), &link, H5P_DEFAULT) < 0 || link.type == H5L_TYPE_HARD)
        level.unreadable = true;
      continue;
    }
    const H5I_type_t kind = H5Iget_type(object.get());
    if (kind == H5I_GROUP) {
      H5O_info_t info{};
      if (H5Oget_info2(object.get(), &info, H5O_INFO_BASIC) < 0) {
        level.unreadable = true;
        continue;
      }
      const ObjectId id{info.fileno, info.addr};
      // A link from /entry/sub back to /entry gives an id already on the stack and is skipped
      // without a word.
      if (OnTheWayDown(id)) continue;  // a link back up would never end
      name = entry;
      nxclass = ClassOf(object.get(), kClassLength);
      type = 0;
      level.lastObject = std::move(object);
      level.lastName = entry;
      level.lastIsGroup = true;
      level.lastClass = nxclass;
      level.lastId = id;
      return NX_OK;
    }
    if (kind == H5I_DATASET) {
      Hdf5Id dataType = Hdf5Type(H5Dget_type(object.get()));
      name = entry;
      nxclass = "SDS";
      // -1 when the datatype cannot be read.
      type = dataType ? Hdf5NexusType(dataType.get()) : -1;
      level.lastObject = std::move(object);
      level.lastType = std::move(dataType);
      level.lastNexusType = type;
      level.lastName = entry;
      level.lastIsGroup = false;
      level.lastClass.clear();
      return NX_OK;
    }
    // Named datatypes and other objects are no NeXus entries.
  }
  // End of a pass: the next call lists the group afresh; the broken links found stay available
  // until then.
  level.listed = false;
  level.next = 0;
  // Three links of which one is a hard link that does not open: the two others come back with
  // NX_OK, then NX_ERROR instead of NX_EOD.
  return level.unreadable ? NX_ERROR : NX_EOD;
}

std::vector<NexusFile::BrokenLink> Hdf5File::BrokenLinks() const {
  return levels_.empty() ? std::vector<BrokenLink>{} : levels_.back().broken;
}

int Hdf5File::GetGroupInfo(int& count, std::string& name, std::string& nxclass) {
  QuietNexusLibraries();
  if (levels_.empty()) return NX_ERROR;
  Level& level = levels_.back();
  // Counted either by a listing or by LinkCount here; both count every link, broken and looping
  // ones included.
  if (!level.counted) {
    level.linkCount = LinkCount(level.group.get());
    level.counted = true;
  }
  const hsize_t links = level.linkCount;
  // A count beyond the range of int is reported as INT_MAX.
  count = links > static_cast<hsize_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                         : static_cast<int>(links);
  // The root is reported as "root" of class NXroot whatever its own NX_class says.
  if (IsAtTop()) {
    name = "root";
    nxclass = "NXroot";
  } else {
    // The path leaves out the root and has no leading slash, for example "entry/data".
    name = level.path;
    if (!level.classKnown) {
      // Read at most once per level and kept with it.
      level.nxclass = ClassOf(level.group.get(), kClassLength);
      level.classKnown = true;
    }
    nxclass = level.nxclass.substr(0, kGroupInfoClassLength);
  }
  return NX_OK;
}

int Hdf5File::OpenGroup(const std::string& name, const std::string& nxclass) {
  QuietNexusLibraries();
  if (levels_.empty() || name.empty()) return NX_ERROR;
  // An open dataset is closed first: the new group becomes the owner of data and attributes.
  CloseData();
  Level& current = levels_.back();
  Hdf5Id group;
  ObjectId id;
  std::string groupClass;
  bool classKnown = false;
  // The handle kept by GetNextEntry is taken over only when the name matches and it was a group;
  // an empty nxclass accepts any class.
  if (current.lastObject && current.lastName == name && current.lastIsGroup) {
    // Just reported by GetNextEntry (which already refused links back up).
    if (!nxclass.empty() && current.lastClass != nxclass) return NX_ERROR;
    group = std::move(current.lastObject);
    id = current.lastId;
    groupClass = current.lastClass;
    classKnown = true;
    current.lastName.clear();
  } else {
    const hid_t parent = current.group.get();
    H5O_info_t info{};
    // Looks the name up first so a dataset or a missing name fails before anything is opened.
    if (!ObjectInfo(parent, name.c_str(), info) || info.type != H5O_TYPE_GROUP) return NX_ERROR;
    id = ObjectId{info.fileno, info.addr};
    // Opening a group already on the path, through a link back up, is refused.
    if (OnTheWayDown(id)) return NX_ERROR;
    group = Hdf5Group(H5Gopen2(parent, name.c_str(), H5P_DEFAULT));
    if (!group) return NX_ERROR;
    if (!nxclass.empty()) {
      groupClass = ClassOf(group.get(), kClassLength);
      classKnown = true;
      if (groupClass != nxclass) return NX_ERROR;
    }
  }
  Level level;
  level.group = std::move(group);
  // At the top the name is the whole path, below it is appended: "entry", then "entry/data".
  level.path = IsAtTop() ? name : levels_.back().path + "/" + name;
  level.id = id;
  level.nxclass = std::move(groupClass);
  level.classKnown = classKnown;
  levels_.push_back(std::move(level));
  RestartAttributes();
  return NX_OK;
}

// At the top the root is never popped, only its listing restarts; a lower level is popped and its
// parent's listing carries on where it stopped.
int Hdf5File::CloseGroup() {
  QuietNexusLibraries();
  if (levels_.empty()) return NX_ERROR;
  CloseData();
  if (IsAtTop()) {
    RestartEntries();
  } else {
    levels_.pop_back();
  }
  RestartAttributes();
  return NX_OK;
}

int Hdf5File::OpenData(const std::string& name) {
  QuietNexusLibraries();
  if (levels_.empty() || name.empty()) return NX_ERROR;
  CloseData();
  Level& current = levels_.back();
  Hdf5Id data;
  Hdf5Id dataType;
  bool typeKnown = false;
  int nexusType = -1;
  // The kept handle is taken over only together with a readable datatype; otherwise the dataset is
  // opened afresh.
  if (current.lastObject && current.lastName == name && !current.lastIsGroup && current.lastType) {
    // Just reported by GetNextEntry, with its datatype.
    data = std::move(current.lastObject);
    dataType = std::move(current.lastType);
    typeKnown = true;
    nexusType = current.lastNexusType;
    current.lastName.clear();
  } else {
    data = Hdf5Data(H5Dopen2(current.group.get(), name.c_str(), H5P_DEFAULT));
  }
  if (!data) return NX_ERROR;
  if (!dataType) dataType = Hdf5Type(H5Dget_type(data.get()));
  Hdf5Id dataSpace = Hdf5Space(H5Dget_space(data.get()));
  if (!dataType || !dataSpace) return NX_ERROR;
  data_ = std::move(data);
  dataType_ = std::move(dataType);
  dataSpace_ = std::move(dataSpace);
  // Lets WorkOutInfo reuse the NeXus type the listing already worked out.
  dataTypeKnown_ = typeKnown;
  dataNexusType_ = nexusType;
  RestartAttributes();
  return NX_OK;
}

int Hdf5File::CloseData() {
  // Nothing open gives NX_ERROR; OpenGroup, OpenData and the others call this without looking at
  // the result.
  if (!data_) return NX_ERROR;
  dataSpace_.Reset();
  dataType_.Reset();
  const bool closed = data_.Reset();
  // The cached info belongs to this dataset and is dropped with it.
  info_ = DataInfo{};
  dataTypeKnown_ = false;
  RestartAttributes();
  return closed ? NX_OK : NX_ERROR;
}

bool Hdf5File::WorkOutInfo() {
  if (info_.ready) return true;
  DataInfo info;
  info.type = dataTypeKnown_ ? dataNexusType_ : Hdf5NexusType(dataType_.get());
  const int ndims = H5Sget_simple_extent_ndims(dataSpace_.get());
  // A rank above kNexusMaxRank cannot be described in NeXus terms and fails.
  if (ndims < 0 || ndims > kNexusMaxRank) return false;
  hsize_t d[H5S_MAX_RANK] = {};
  if (ndims > 0 && H5Sget_simple_extent_dims(dataSpace_.get(), d, nullptr) < 0) return false;
  for (int i = 0; i < ndims; ++i)
    if (d[i] > static_cast<hsize_t>(std::numeric_limits<std::int64_t>::max())) return false;
  info.dims.assign(d, d + ndims);
  info.rank = ndims;

  if (info.type != NX_CHAR) {
    // A scalar number reads as rank 1 with dims {1}.
    if (ndims == 0) {  // a scalar counts as one element
      info.rank = 1;
      info.dims = {1};
    }
  } else {
    const htri_t variable = H5Tis_variable_str(dataType_.get());
    if (variable < 0) return false;
    // One text: a scalar or a one-element vector, read whole and reported as rank 1 with its
    // trimmed length as the only dimension.
    if (ndims == 0 || (ndims == 1 && d[0] == 1)) {
      // One text: reported with its trimmed length.
      std::vector<std::string> strings;
      if (!Hdf5ReadDatasetStrings(data_.get(), dataType_.get(), dataSpace_.get(), strings, kMaxTextBytes))
        return false;
      info.text = NexusTrim(strings.empty() ? std::string() : strings[0]);
      info.useText = true;
      info.rank = 1;
      info.dims = {static_cast<std::int64_t>(info.text.size())};
    } else {
      // An array of strings: one row of fixed length per string.
      if (d[ndims - 1] != 1) {
        if (ndims + 1 > kNexusMaxRank) return false;
        info.dims.push_back(1);
        info.rank = ndims + 1;
      }
      if (variable == 0) {
        // Fixed-length strings: each row is the type's size, and GetData reads the rows as stored.
        info.dims.back() = static_cast<std::int64_t>(H5Tget_size(dataType_.get()));
      } else {
        std::vector<std::string> strings;
        if (!Hdf5ReadDatasetStrings(data_.get(), dataType_.get(), dataSpace_.get(), strings, kMaxTextBytes))
          return false;
        // Variable-length strings: rows as wide as the longest plus a NUL, "ab" and "xyz" giving
        // width 4, text "ab\0\0xyz\0" and dims {2, 4}.
        std::size_t width = 0;
        for (const std::string& s : strings) width = std::max(width, s.size());
        ++width;  // room for a NUL in every row
        // Checked by division so that count times width cannot overflow and stays within
        // kMaxTextBytes.
        if (strings.size() > kMaxTextBytes / width) return false;
        info.text.assign(strings.size() * width, '\0');
        for (std::size_t i = 0; i < strings.size(); ++i)
          std::memcpy(info.text.data() + i * width, strings[i].data(), strings[i].size());
        info.useText = true;
        info.dims.back() = static_cast<std::int64_t>(width);
      }
    }
  }
  info.ready = true;
  info_ = std::move(info);
  return true;
}

int Hdf5File::GetInfo(int& rank, std::vector<std::int64_t>& dims, int& type) {
  QuietNexusLibraries();
  if (!data_ || !WorkOutInfo()) return NX_ERROR;
  rank = info_.rank;
  dims = info_.dims;
  type = info_.type;
  return NX_OK;
}

// enumType keeps the native enumeration type alive; the caller must hold it until the read is
// done.
hid_t Hdf5File::MemoryType(Hdf5Id& enumType) const {
  // Enumerations (HDF5 booleans among them) read as their native base type.
  if (H5Tget_class(dataType_.get()) == H5T_ENUM) {
    enumType = Hdf5Type(H5Tget_native_type(dataType_.get(), H5T_DIR_ASCEND));
    return enumType.get();
  }
  // Otherwise the native type of the NeXus type; a negative result is refused by the callers.
  return Hdf5NativeType(info_.type);
}

int Hdf5File::GetData(void* buffer, std::size_t capacity) {
  QuietNexusLibraries();
  dataError_.clear();
  if (!data_ || !buffer) return NX_ERROR;
  if (!WorkOutInfo()) {
    dataError_ = "the HDF5 library cannot read its shape or text";
    return NX_ERROR;
  }
  std::uint64_t bytes = 0;
  // The byte count follows from type and dims; a buffer smaller than that fails before anything is
  // read.
  if (NexusDataBytes(info_.type, info_.rank, info_.dims, bytes, std::numeric_limits<std::uint64_t>::max()) !=
          NexusSize::Ok ||
      bytes > capacity)
    return NX_ERROR;
  if (info_.useText) {
    // Text is copied from info_, not read again; a NUL follows only when the buffer has room:
    // "abc" into capacity 4 gives "abc\0", into capacity 3 no NUL.
    std::memcpy(buffer, info_.text.data(), std::min<std::size_t>(bytes, info_.text.size()));
    if (bytes < capacity) static_cast<char*>(buffer)[bytes] = '\0';
    return NX_OK;
  }
  // A dataset with a zero extent has nothing to read and succeeds.
  if (bytes == 0) return NX_OK;
  if (info_.type == NX_CHAR) {
    // Fixed-length strings: the rows as stored.
    if (H5Dread(data_.get(), dataType_.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer) >= 0) return NX_OK;
    dataError_ = ReadFailure(data_.get());
    return NX_ERROR;
  }
  // Numbers: one read straight into the caller's buffer.
  Hdf5Id enumType;
  const hid_t memoryType = MemoryType(enumType);
  if (memoryType < 0) return NX_ERROR;
  // The whole dataset, converted by the library to the native memory type.
  if (H5Dread(data_.get(), memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer) >= 0) return NX_OK;
  dataError_ = ReadFailure(data_.get());
  return NX_ERROR;
}

int Hdf5File::GetRows(std::int64_t first, std::int64_t count, void* buffer, std::size_t capacity) {
  QuietNexusLibraries();
  dataError_.clear();
  // Only numbers can be read by rows; text and fixed strings fail.
  if (!data_ || !buffer || !WorkOutInfo() || info_.type == NX_CHAR || info_.useText) return NX_ERROR;
  const int ndims = H5Sget_simple_extent_ndims(dataSpace_.get());
  // The dataspace's own rank is used, so a scalar fails here though its info says rank 1; with 100
  // rows, first 90 and count 10 pass, count 11 fails.
  if (ndims < 1 || first < 0 || count < 1 || first + count > info_.dims[0]) return NX_ERROR;
  std::vector<std::int64_t> size = info_.dims;
  size[0] = count;
  std::uint64_t bytes = 0;
  if (NexusDataBytes(info_.type, info_.rank, size, bytes, std::numeric_limits<std::uint64_t>::max()) !=
          NexusSize::Ok ||
      bytes > capacity)
    return NX_ERROR;
  Hdf5Id enumType;
  const hid_t memoryType = MemoryType(enumType);
  if (memoryType < 0) return NX_ERROR;
  // Only the first dimension is offset; every other dimension starts at 0.
  const std::vector<hsize_t> start = [&] {
    std::vector<hsize_t> s(static_cast<std::size_t>(ndims), 0);
    s[0] = static_cast<hsize_t>(first);
    return s;
  }();
  // The block is count rows by the full extent of every other dimension, in both file and memory.
  const std::vector<hsize_t> edges(size.begin(), size.end());
  // A copy is selected so dataSpace_ keeps its full selection for GetData.
  Hdf5Id fileSpace = Hdf5Space(H5Scopy(dataSpace_.get()));
  Hdf5Id memorySpace = Hdf5Space(H5Screate_simple(ndims, edges.data(), nullptr));
  if (!fileSpace || !memorySpace ||
      H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start.data(), nullptr, edges.data(), nullptr) < 0)
    return NX_ERROR;
  if (H5Dread(data_.get(), memoryType, memorySpace.get(), fileSpace.get(), H5P_DEFAULT, buffer) >= 0) return NX_OK;
  dataError_ = ReadFailure(data_.get());
  return NX_ERROR;
}

// -1 when no group is open, which every attribute call turns into NX_ERROR.
hid_t Hdf5File::AttributeOwner() const {
  if (data_) return data_.get();
  return levels_.empty() ? -1 : levels_.back().group.get();
}

std::size_t Hdf5File::AttributesLeftOut() const { return attributesLeftOut_; }

void Hdf5File::RestartAttributes() {
  attributes_.clear();
  attributesLeftOut_ = 0;
  attributesListed_ = false;
  nextAttribute_ = 0;
  lastAttribute_ = LastAttribute{};
}

int Hdf5File::GetNextAttr(std::string& name, int& length, int& type) {
  QuietNexusLibraries();
  const hid_t owner = AttributeOwner();
  if (owner < 0) return NX_ERROR;
  if (!attributesListed_) {
    attributes_.clear();
    hsize_t start = 0;
    // Creation order is tried first; when the object does not track it the call fails and the
    // names are walked in name order instead.
    if (H5Aiterate2(owner, H5_INDEX_CRT_ORDER, H5_ITER_INC, &start, CollectAttribute, &attributes_) < 0) {
      attributes_.clear();
      start = 0;
      if (H5Aiterate2(owner, H5_INDEX_NAME, H5_ITER_INC, &start, CollectAttribute, &attributes_) < 0)
        return NX_ERROR;
    }
    attributesListed_ = true;
    nextAttribute_ = 0;
    // Attributes kept in the object header itself (the old format) are found
    // by name only, each by a walk over all before it: thousands of them
    // would take minutes. Only the first of them are read then.
    attributesLeftOut_ = 0;
    // Only attributes kept in the header are cut: 2500 of them list the first 2000 and leave 500
    // out, while dense storage (a heap or an index) keeps all.
    if (attributes_.size() > kMaxHeaderAttributes) {
      H5O_info_t info{};
      if (H5Oget_info2(owner, &info, H5O_INFO_META_SIZE) >= 0 && info.meta_size.attr.heap_size == 0 &&
          info.meta_size.attr.index_size == 0) {
        attributesLeftOut_ = attributes_.size() - kMaxHeaderAttributes;
        attributes_.resize(kMaxHeaderAttributes);
      }
    }
  }
  // The class of a group is its NX_class attribute, not one of its attributes.
  const bool hideClass = !data_ && !IsAtTop();
  lastAttribute_ = LastAttribute{};
  while (nextAttribute_ < attributes_.size()) {
    const std::string& candidate = attributes_[nextAttribute_++];
    if (hideClass && candidate == "NX_class") continue;
    Hdf5Id attribute = Hdf5Attr(H5Aopen(owner, candidate.c_str(), H5P_DEFAULT));
    // An attribute that cannot be opened, or whose type or dataspace cannot be read, is passed
    // over and the next one tried.
    if (!attribute) continue;
    Hdf5Id attributeType = Hdf5Type(H5Aget_type(attribute.get()));
    Hdf5Id space = Hdf5Space(H5Aget_space(attribute.get()));
    if (!attributeType || !space) continue;
    const int nexusType = Hdf5NexusType(attributeType.get());
    const H5S_class_t spaceClass = H5Sget_simple_extent_type(space.get());
    // Null dataspaces and types with no NeXus type are passed over.
    if (nexusType < 0 || (spaceClass != H5S_SCALAR && spaceClass != H5S_SIMPLE)) continue;
    const hssize_t points = H5Sget_simple_extent_npoints(space.get());
    if (points < 0) continue;
    std::int64_t count = points;
    std::string text;
    if (nexusType == NX_CHAR) {
      text = Hdf5AttributeText(attribute.get(), attributeType.get(), space.get());
      if (spaceClass == H5S_SCALAR) {
        // A scalar variable string counts its text plus a NUL, a scalar fixed string its stored
        // size, an array string its joined text.
        if (H5Tis_variable_str(attributeType.get()) > 0) count = static_cast<std::int64_t>(text.size()) + 1;
        else count = static_cast<std::int64_t>(H5Tget_size(attributeType.get()));
      } else {
        count = static_cast<std::int64_t>(text.size());
      }
    }
    // A length beyond the range of int is passed over rather than cut.
    if (count > std::numeric_limits<int>::max()) continue;
    name = candidate;
    length = static_cast<int>(count);
    type = nexusType;
    // Kept open so that GetAttr and AttrStorage of this same name reuse the handles and the text.
    lastAttribute_.name = candidate;
    lastAttribute_.attribute = std::move(attribute);
    lastAttribute_.type = std::move(attributeType);
    lastAttribute_.space = std::move(space);
    lastAttribute_.text = std::move(text);
    return NX_OK;
  }
  return NX_EOD;
}

int Hdf5File::GetAttr(const std::string& name, void* buffer, int& length, int& type) {
  QuietNexusLibraries();
  const hid_t owner = AttributeOwner();
  // length comes in as the buffer's capacity: characters for text, elements for numbers.
  if (owner < 0 || !buffer || length < 1 || name.empty()) return NX_ERROR;
  const bool reported = lastAttribute_.attribute && lastAttribute_.name == name;
  Hdf5Id opened, openedType, openedSpace;
  if (!reported) {
    if (H5Aexists(owner, name.c_str()) <= 0) return NX_ERROR;
    opened = Hdf5Attr(H5Aopen(owner, name.c_str(), H5P_DEFAULT));
    if (!opened) return NX_ERROR;
    openedType = Hdf5Type(H5Aget_type(opened.get()));
    openedSpace = Hdf5Space(H5Aget_space(opened.get()));
  }
  // Either the kept handles or those just opened; the latter are released when the call returns.
  const Hdf5Id& attribute = reported ? lastAttribute_.attribute : opened;
  const Hdf5Id& attributeType = reported ? lastAttribute_.type : openedType;
  const Hdf5Id& space = reported ? lastAttribute_.space : openedSpace;
  if (!attributeType || !space) return NX_ERROR;
  const int storedType = Hdf5NexusType(attributeType.get());
  if (type == NX_CHAR) {
    if (storedType != NX_CHAR) return NX_ERROR;
    const std::string text =
        reported ? lastAttribute_.text : Hdf5AttributeText(attribute.get(), attributeType.get(), space.get());
    // One byte is kept for the NUL: "hello" with length 4 gives "hel" and length 3; length is then
    // the string's length up to its first NUL.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(length - 1));
    std::memcpy(buffer, text.data(), n);
    static_cast<char*>(buffer)[n] = '\0';
    length = static_cast<int>(std::strlen(static_cast<const char*>(buffer)));
    return NX_OK;
  }
  // A number read needs a requested type with a native counterpart, and stored text cannot be read
  // as numbers.
  if (storedType < 0 || storedType == NX_CHAR || Hdf5NativeType(type) < 0) return NX_ERROR;
  const hssize_t points = H5Sget_simple_extent_npoints(space.get());
  // More elements than the buffer holds fail: three stored values with length 2 give NX_ERROR.
  if (points < 0 || points > length) return NX_ERROR;
  if (points == 0) {
    length = 0;
    return NX_OK;
  }
  herr_t read = -1;
  if (H5Tget_class(attributeType.get()) == H5T_ENUM) {
    // Enumerations convert to nothing else; hand out their integer values.
    if (type != storedType) return NX_ERROR;
    Hdf5Id memoryType = Hdf5Type(H5Tget_native_type(attributeType.get(), H5T_DIR_ASCEND));
    if (memoryType) read = H5Aread(attribute.get(), memoryType.get(), buffer);
  } else {
    // Other numbers are converted by the library to the requested type.
    read = H5Aread(attribute.get(), Hdf5NativeType(type), buffer);
  }
  if (read < 0) return NX_ERROR;
  length = static_cast<int>(points);
  return NX_OK;
}

namespace {

// The dimensions of a dataspace; empty for a scalar, false when it has none.
bool SpaceShape(hid_t space, std::vector<std::int64_t>& shape) {
  // A negative dataspace id fails like an unreadable one.
  const int ndims = space < 0 ? -1 : H5Sget_simple_extent_ndims(space);
  if (ndims < 0 || ndims > kNexusMaxRank) return false;
  hsize_t d[H5S_MAX_RANK] = {};
  if (ndims > 0 && H5Sget_simple_extent_dims(space, d, nullptr) < 0) return false;
  shape.assign(d, d + ndims);
  return true;
}

}  // namespace

NexusStorage Hdf5File::DataStorage() {
  QuietNexusLibraries();
  NexusStorage storage;
  // Without an open dataset or a readable shape an empty NexusStorage is returned.
  if (!data_ || !SpaceShape(dataSpace_.get(), storage.shape)) return {};
  Hdf5Id create = Hdf5Plist(H5Dget_create_plist(data_.get()));
  if (!create) return {};
  if (H5Pget_layout(create.get()) == H5D_CHUNKED) {
    hsize_t chunk[H5S_MAX_RANK] = {};
    // Chunk sizes are filled only for a chunked layout; other layouts leave chunk, deflate and
    // shuffle as they start.
    const int rank = H5Pget_chunk(create.get(), H5S_MAX_RANK, chunk);
    if (rank > 0) storage.chunk.assign(chunk, chunk + rank);
    unsigned flags = 0;
    std::size_t count = 1;
    unsigned level = 0;
    // Fails when the pipeline has no deflate; one slot is offered for its level, and a missing or
    // out-of-range level gives 6.
    if (H5Pget_filter_by_id2(create.get(), H5Z_FILTER_DEFLATE, &flags, &count, &level, 0, nullptr, nullptr) >= 0) {
      storage.deflate = count > 0 && level <= 9 ? static_cast<int>(level) : 6;
    }
    count = 0;
    // Shuffle is only looked for; its parameters are not kept.
    storage.shuffle = H5Pget_filter_by_id2(create.get(), H5Z_FILTER_SHUFFLE, &flags, &count, nullptr, 0, nullptr,
                                           nullptr) >= 0;
  }
  storage.known = true;
  return storage;
}

// Only the shape is known for an attribute; chunks and filters belong to datasets.
NexusStorage Hdf5File::AttrStorage(const std::string& name) {
  QuietNexusLibraries();
  NexusStorage storage;
  if (lastAttribute_.attribute && lastAttribute_.name == name) {
    if (!SpaceShape(lastAttribute_.space.get(), storage.shape)) return {};
  } else {
    const hid_t owner = AttributeOwner();
    if (owner < 0 || name.empty() || H5Aexists(owner, name.c_str()) <= 0) return {};
    Hdf5Id attribute = Hdf5Attr(H5Aopen(owner, name.c_str(), H5P_DEFAULT));
    Hdf5Id space = attribute ? Hdf5Space(H5Aget_space(attribute.get())) : Hdf5Id();
    if (!space || !SpaceShape(space.get(), storage.shape)) return {};
  }
  storage.known = true;
  return storage;
}

}  // namespace kestrel
