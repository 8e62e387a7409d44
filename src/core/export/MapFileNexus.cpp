/*
 * Adds a NeXus view to an HDF5 map file whose datasets are already written, and reads a little of
 * it back. The root gets NXroot attributes; an NXentry "entry" gets NXdata groups that hard-link
 * the map's "Data", "Sigma" and "Empty" datasets and hold the axis coordinates; an NXprocess group
 * records program, version, date and monitor. WriteMapNexusView either takes the axes from a map,
 * and then also views each chained map whose "Map<k>" group holds data, or takes them as given.
 * IsMapFileRoot and ReadMapAnnotations recognise such files by the root "creator" text and a root
 * "Data" link.
 */
#include "export/MapFileNexus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/KestrelVersion.h"
#include "numeric/DoubleMap.h"

namespace kestrel {

namespace {

// Written as the root "creator" and compared by IsMapFileRoot: files carrying another value are
// not taken for map files.
constexpr const char* kCreator = "Kestrel";
constexpr const char* kEntry = "entry";

// Owns an HDF5 identifier and closes it with the given function.
class Id {
 public:
  // A failed HDF5 call gives a negative id; the destructor skips those, so only handles that were
  // really opened get closed, each with its own close function.
  Id(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  ~Id() {
    if (id_ >= 0) close_(id_);
  }
  // Not copyable, so no handle is closed twice.
  Id(const Id&) = delete;
  Id& operator=(const Id&) = delete;
  hid_t get() const { return id_; }
  bool ok() const { return id_ >= 0; }

 private:
  hid_t id_;
  herr_t (*close_)(hid_t);
};

// A fixed-length text type of `size` bytes (at least 1), NUL-terminated.
hid_t TextTypeId(std::size_t size) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  if (type >= 0) {
    // At least one byte, so an empty text still has room for its terminating NUL.
    H5Tset_size(type, std::max<std::size_t>(1, size));
    H5Tset_strpad(type, H5T_STR_NULLTERM);
  }
  return type;
}

bool TextAttribute(hid_t owner, const char* name, const std::string& value) {
  // One byte more than the text for the NUL: "map" gets a 4-byte type.
  Id type(TextTypeId(value.size() + 1), H5Tclose);
  Id space(H5Screate(H5S_SCALAR), H5Sclose);
  // A failed type or space, or an attribute of that name already on the owner, makes the create
  // fail, and false is returned.
  Id attr(H5Acreate2(owner, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.ok() && H5Awrite(attr.get(), type.get(), value.c_str()) >= 0;
}

bool TextArrayAttribute(hid_t owner, const char* name, const std::vector<std::string>& values) {
  // Every text takes the width of the longest one plus its NUL: {"x", "energy"} gives width 7 and
  // a 14-byte buffer.
  std::size_t width = 1;
  for (const std::string& v : values) width = std::max(width, v.size() + 1);
  std::vector<char> buffer(width * values.size(), '\0');
  // Only the characters are copied; the zero-filled buffer supplies each terminator and the
  // padding.
  for (std::size_t i = 0; i < values.size(); ++i) std::memcpy(buffer.data() + i * width, values[i].data(), values[i].size());
  Id type(TextTypeId(width), H5Tclose);
  const hsize_t count = values.size();
  Id space(H5Screate_simple(1, &count, nullptr), H5Sclose);
  Id attr(H5Acreate2(owner, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.ok() && H5Awrite(attr.get(), type.get(), buffer.data()) >= 0;
}

// `type` must describe the memory `value` points to.
bool NumberAttribute(hid_t owner, const char* name, hid_t type, const void* value) {
  Id space(H5Screate(H5S_SCALAR), H5Sclose);
  Id attr(H5Acreate2(owner, name, type, space.get(), H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
  return attr.ok() && H5Awrite(attr.get(), type, value) >= 0;
}

bool DoubleAttribute(hid_t owner, const char* name, double value) {
  return NumberAttribute(owner, name, H5T_NATIVE_DOUBLE, &value);
}

// A scalar text dataset; `set` receives it open (for attributes) when given.
bool TextDataset(hid_t group, const char* name, const std::string& value, hid_t* set = nullptr) {
  Id type(TextTypeId(value.size() + 1), H5Tclose);
  Id space(H5Screate(H5S_SCALAR), H5Sclose);
  const hid_t id = H5Dcreate2(group, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  if (id < 0) return false;
  const bool ok = H5Dwrite(id, type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, value.c_str()) >= 0;
  // On success with `set` given, the caller owns the open dataset and must close it; in every
  // other case it is closed here.
  if (set && ok) {
    *set = id;
    return true;
  }
  H5Dclose(id);
  return ok;
}

bool DoubleDataset(hid_t group, const char* name, const std::vector<double>& values, bool scalar) {
  const hsize_t count = values.size();
  // A scalar dataset writes only values[0], so `values` must hold at least one number.
  Id space(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &count, nullptr), H5Sclose);
  Id set(H5Dcreate2(group, name, H5T_NATIVE_DOUBLE, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
  return set.ok() && H5Dwrite(set.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

// A group of the NeXus class.
hid_t MakeGroup(hid_t parent, const char* name, const char* nxClass) {
  const hid_t group = H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  // When the class attribute cannot be written the handle is closed and -1 returned, though the
  // group itself stays in the file.
  if (group >= 0 && !TextAttribute(group, "NX_class", nxClass)) {
    H5Gclose(group);
    return -1;
  }
  return group;
}

// The absolute, normalised form of a file name.
std::string AbsoluteName(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
  // When the absolute form cannot be formed the name is used as given.
  return ec ? name : absolute.lexically_normal().string();
}

// ISO 8601 local time with the offset written "+hh:mm".
std::string IsoTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[64];
  // %z gives "+hhmm"; a strftime failure leaves the time empty.
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local) == 0) return {};
  std::string out = text;
  // Puts the colon two characters from the end: "+0200" becomes "+02:00".
  if (out.size() >= 5) out.insert(out.size() - 2, ":");
  return out;
}

// The name of axis a (1-based) in the view: the origin's name, made a valid
// link name that none of the group's other members has.
std::vector<std::string> AxisNames(int dims, const MapOrigin* origin) {
  std::vector<std::string> names;
  for (int a = 1; a <= dims; ++a) {
    std::string name = origin && static_cast<int>(origin->axisNames.size()) >= a
                           ? origin->axisNames[static_cast<std::size_t>(a - 1)]
                           : std::string();
    // A '/' would be read as a path separator in a link name, so it and control characters become
    // '_'.
    for (char& c : name)
      if (c == '/' || static_cast<unsigned char>(c) < ' ') c = '_';
    // "." and ".." cannot name a link; they and empty names fall back to "axis_<a>".
    if (name.empty() || name == "." || name == "..") name = "axis_" + std::to_string(a);
    std::string unique = name;
    // Avoids the three link names WriteData makes and earlier axis names: two axes named "q"
    // become "q" and "q_2", an axis "data" becomes "data_2".
    for (int k = 2;; ++k) {
      const bool taken = unique == "data" || unique == "data_errors" || unique == "mask" ||
                         std::find(names.begin(), names.end(), unique) != names.end();
      if (!taken) break;
      unique = name + "_" + std::to_string(k);
    }
    names.push_back(unique);
  }
  return names;
}

// One NXdata group over the datasets in `source` (the root or "Map<k>").
std::vector<std::vector<double>> AxisValues(const DoubleMap& map) {
  // Each axis's coordinates, index a-1 for axis a, or 0, 1, 2, ... when the map has no axis object
  // for it.
  std::vector<std::vector<double>> axes;
  for (int a = 1; a <= map.Dims(); ++a) {
    const int n = map.AxisSize(a);
    const DoubleMapAxis* axis = map.Axis(a);
    std::vector<double> values(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) values[static_cast<std::size_t>(k)] = axis ? axis->Value(k) : k;
    axes.push_back(std::move(values));
  }
  return axes;
}

bool WriteData(hid_t entry, const char* name, const char* source, const std::vector<std::vector<double>>& axisValues,
               const MapOrigin* origin) {
  Id group(MakeGroup(entry, name, "NXdata"), H5Gclose);
  if (!group.ok()) return false;
  const int dims = static_cast<int>(axisValues.size());
  const std::vector<std::string> names = AxisNames(dims, origin);
  bool ok = TextAttribute(group.get(), "signal", "data");
  // The file's dimensions run from the last axis to the first.
  std::vector<std::string> axes(names.rbegin(), names.rend());
  // Reversed, since the file's dimensions run last to first: names {x, y} give axes {"y", "x"},
  // and below x_indices 1, y_indices 0.
  ok = ok && TextArrayAttribute(group.get(), "axes", axes);
  // Absolute paths: source "/" gives "/Data", source "/Map2" gives "/Map2/Data", both resolved
  // from the file's root.
  const std::string prefix = std::string(source) == "/" ? "/" : std::string(source) + "/";
  // Hard links fail when their target is missing, so the datasets must be in the file before the
  // view is written.
  const std::pair<const char*, const char*> links[] = {{"Data", "data"}, {"Sigma", "data_errors"}, {"Empty", "mask"}};
  for (const auto& [from, to] : links)
    ok = ok && H5Lcreate_hard(group.get(), (prefix + from).c_str(), group.get(), to, H5P_DEFAULT, H5P_DEFAULT) >= 0;
  for (int a = 1; ok && a <= dims; ++a) {
    const std::string& axisName = names[static_cast<std::size_t>(a - 1)];
    const std::int32_t index = dims - a;
    // Assignment rather than &&: the loop condition already stops once ok turns false.
    ok = NumberAttribute(group.get(), (axisName + "_indices").c_str(), H5T_NATIVE_INT32, &index);
    ok = ok && DoubleDataset(group.get(), axisName.c_str(), axisValues[static_cast<std::size_t>(a - 1)], false);
    if (!ok) break;
    // DoubleDataset closes what it creates, so the axis is reopened to take its attributes.
    Id set(H5Dopen2(group.get(), axisName.c_str(), H5P_DEFAULT), H5Dclose);
    const std::string unit = origin && static_cast<int>(origin->axisUnits.size()) >= a
                                 ? origin->axisUnits[static_cast<std::size_t>(a - 1)]
                                 : std::string();
    // "units" is written only when the origin names a unit for this axis.
    ok = set.ok() && TextAttribute(set.get(), "long_name", axisName) && (unit.empty() || TextAttribute(set.get(), "units", unit));
  }
  return ok;
}

bool WriteProcess(hid_t entry, double monitor, const std::string& time, const MapOrigin* origin) {
  Id group(MakeGroup(entry, "process", "NXprocess"), H5Gclose);
  if (!group.ok()) return false;
  bool ok = TextDataset(group.get(), "program", kCreator) && TextDataset(group.get(), "version", kKestrelVersion) &&
            TextDataset(group.get(), "date", time);
  // Command and input file appear only when the origin gives them.
  if (origin && !origin->command.empty()) ok = ok && TextDataset(group.get(), "command", origin->command);
  if (origin && !origin->inputFile.empty()) ok = ok && TextDataset(group.get(), "input_file", origin->inputFile);
  ok = ok && DoubleDataset(group.get(), "monitor", {monitor}, true);
  return ok;
}

// Reads a text attribute (one text, or the texts of a one-dimensional
// array) of fixed or variable length.
bool ReadTexts(hid_t owner, const char* name, std::vector<std::string>& texts) {
  // A missing attribute gives false and leaves `texts` as it was.
  if (H5Aexists(owner, name) <= 0) return false;
  Id attr(H5Aopen(owner, name, H5P_DEFAULT), H5Aclose);
  Id type(attr.ok() ? H5Aget_type(attr.get()) : -1, H5Tclose);
  Id space(attr.ok() ? H5Aget_space(attr.get()) : -1, H5Sclose);
  if (!type.ok() || !space.ok() || H5Tget_class(type.get()) != H5T_STRING) return false;
  const hssize_t count = H5Sget_simple_extent_npoints(space.get());
  // Only 1 to 64 texts are accepted; larger or empty extents give false.
  if (count < 1 || count > 64) return false;
  texts.clear();
  if (H5Tis_variable_str(type.get()) > 0) {
    // For variable-length texts the library allocates each one; they are copied, null pointers
    // become "", and the memory is given back by H5Dvlen_reclaim.
    std::vector<char*> values(static_cast<std::size_t>(count), nullptr);
    if (H5Aread(attr.get(), type.get(), values.data()) < 0) return false;
    for (char* v : values) texts.emplace_back(v ? v : "");
    H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, values.data());
    return true;
  }
  const std::size_t size = H5Tget_size(type.get());
  // Fixed widths up to 4096 bytes; strnlen stops at the width, so a text that fills its field
  // without a NUL is cut there.
  if (size == 0 || size > 4096) return false;
  std::vector<char> buffer(size * static_cast<std::size_t>(count) + 1, '\0');
  if (H5Aread(attr.get(), type.get(), buffer.data()) < 0) return false;
  for (hssize_t i = 0; i < count; ++i) {
    const char* p = buffer.data() + static_cast<std::size_t>(i) * size;
    texts.emplace_back(p, strnlen(p, size));
  }
  return true;
}

}  // namespace

namespace {

// The view of the root map (axes given) and, when `chain` is given, of the
// maps chained to it.
bool WriteView(hid_t file, const std::vector<std::vector<double>>& axes, const DoubleMap* chain, double monitor,
               const std::string& fileName, const MapOrigin* origin) {
  // One time serves as the root "file_time" and the process "date".
  const std::string time = IsoTime();
  bool ok = TextAttribute(file, "NX_class", "NXroot") && TextAttribute(file, "default", kEntry) &&
            TextAttribute(file, "file_name", AbsoluteName(fileName)) && TextAttribute(file, "file_time", time) &&
            TextAttribute(file, "creator", kCreator) && TextAttribute(file, "creator_version", kKestrelVersion) &&
            DoubleAttribute(file, "monitor", monitor);
  if (!ok) return false;
  Id entry(MakeGroup(file, kEntry, "NXentry"), H5Gclose);
  if (!entry.ok()) return false;
  ok = TextAttribute(entry.get(), "default", "data");
  const std::string title = origin && !origin->title.empty() ? origin->title : std::string("map");
  ok = ok && TextDataset(entry.get(), "title", title);
  hid_t program = -1;
  // `program` is left open only on success, for its attributes; it is closed right after.
  ok = ok && TextDataset(entry.get(), "program_name", kCreator, &program);
  if (program >= 0) {
    ok = TextAttribute(program, "version", kKestrelVersion) &&
         (!origin || origin->command.empty() || TextAttribute(program, "configuration", origin->command)) && ok;
    H5Dclose(program);
  }
  ok = ok && WriteData(entry.get(), "data", "/", axes, origin);
  // k counts the chained maps from 1, matching the group names "Map1", "Map2", ...
  int k = 1;
  for (const DoubleMap* next = chain ? chain->Next() : nullptr; ok && next; next = next->Next(), ++k) {
    const std::string name = "Map" + std::to_string(k);
    // An empty map of a chain has no datasets to show.
    if (H5Lexists(file, (name + "/Data").c_str(), H5P_DEFAULT) <= 0) continue;
    ok = WriteData(entry.get(), name.c_str(), ("/" + name).c_str(), AxisValues(*next), origin);
  }
  return ok && WriteProcess(entry.get(), monitor, time, origin);
}

}  // namespace

bool WriteMapNexusView(hid_t file, const DoubleMap& map, double monitor, const std::string& fileName,
                       const MapOrigin* origin) {
  // Axes from the map itself, and the chain through map.Next() is viewed as well.
  return WriteView(file, AxisValues(map), &map, monitor, fileName, origin);
}

bool WriteMapNexusView(hid_t file, const std::vector<std::vector<double>>& axes, double monitor,
                       const std::string& fileName, const MapOrigin* origin) {
  // No chain: only the root map is viewed, with axes supplied by the caller.
  return WriteView(file, axes, nullptr, monitor, fileName, origin);
}

bool IsMapFileRoot(hid_t file) {
  std::vector<std::string> creator;
  // The creator must be exactly one text equal to kCreator, and "Data" must be a root link; the
  // creator check sets these files apart from measurements, which also have an NXentry.
  return ReadTexts(file, "creator", creator) && creator.size() == 1 && creator[0] == kCreator &&
         H5Lexists(file, "Data", H5P_DEFAULT) > 0;
}

bool ReadMapAnnotations(const std::string& fileName, MapAnnotations& annotations) {
  H5E_auto2_t func = nullptr;
  void* data = nullptr;
  // HDF5's automatic error printing is switched off while probing and restored before returning,
  // so a file that is not a map gives no library messages.
  H5Eget_auto2(H5E_DEFAULT, &func, &data);
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  bool ok = false;
  if (H5Fis_hdf5(fileName.c_str()) > 0) {
    Id file(H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    double monitor = 0.0;
    if (file.ok() && IsMapFileRoot(file.get()) && H5Aexists(file.get(), "monitor") > 0) {
      Id attr(H5Aopen(file.get(), "monitor", H5P_DEFAULT), H5Aclose);
      // A monitor that cannot be read as a double or is not above 0 rejects the file;
      // `annotations` is then left untouched.
      ok = attr.ok() && H5Aread(attr.get(), H5T_NATIVE_DOUBLE, &monitor) >= 0 && monitor > 0.0;
    }
    if (ok) {
      // Cleared only once the file is accepted, so a rejected file keeps the caller's old values.
      annotations = MapAnnotations{};
      annotations.monitor = monitor;
      const std::string group = std::string("/") + kEntry + "/data";
      // "entry" is checked before "entry/data", because asking for a link below a missing group
      // fails.
      if (H5Lexists(file.get(), kEntry, H5P_DEFAULT) > 0 && H5Lexists(file.get(), group.c_str(), H5P_DEFAULT) > 0) {
        Id data(H5Gopen2(file.get(), group.c_str(), H5P_DEFAULT), H5Gclose);
        std::vector<std::string> axes;
        // Reversed back to the map's order, first axis first.
        if (data.ok() && ReadTexts(data.get(), "axes", axes)) annotations.axisNames.assign(axes.rbegin(), axes.rend());
        // Names the writer made up for unnamed axes tell nothing.
        for (std::size_t a = 0; a < annotations.axisNames.size(); ++a)
          if (annotations.axisNames[a] == "axis_" + std::to_string(a + 1)) annotations.axisNames[a].clear();
      }
    }
  }
  H5Eset_auto2(H5E_DEFAULT, func, data);
  return ok;
}

}  // namespace kestrel
