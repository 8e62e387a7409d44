/*
 * Lists the hierarchy of an HDF5 file using only the HDF5 C API. PlainHdf5Walk opens the file and
 * its root and seeds the way with the root's identity. Walk collects link names in name order,
 * prints each dataset and group with its attributes, and descends into groups not already on the
 * way. StructureOf reduces a DumpNexus text to the same line form, so the two texts can be
 * compared directly.
 */
#include "PlainHdf5Walk.h"

#include <hdf5.h>

#include <sstream>
#include <utility>
#include <vector>

namespace kestrel::test {

namespace {

using Ids = std::vector<std::pair<unsigned long, haddr_t>>;

// Link iteration callback: appends each link name to the vector passed through out. Returning 0
// continues the iteration.
herr_t Collect(hid_t, const char* name, const H5L_info_t*, void* out) {
  static_cast<std::vector<std::string>*>(out)->emplace_back(name);
  return 0;
}

herr_t CollectAttr(hid_t, const char* name, const H5A_info_t*, void* out) {
  static_cast<std::vector<std::string>*>(out)->emplace_back(name);
  return 0;
}

void Attributes(hid_t object, const std::string& path, bool hideClass, std::string& out) {
  std::vector<std::string> names;
  hsize_t start = 0;
  // Creation order works only where the object tracks it. Otherwise the list is cleared and the
  // names are collected again in name order.
  if (H5Aiterate2(object, H5_INDEX_CRT_ORDER, H5_ITER_INC, &start, CollectAttr, &names) < 0) {
    names.clear();
    start = 0;
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, &start, CollectAttr, &names);
  }
  for (const auto& n : names)
    if (!(hideClass && n == "NX_class")) out += "A " + path + "@" + n + "\n";
}

void Walk(hid_t group, const std::string& path, Ids& way, std::string& out) {
  std::vector<std::string> names;
  hsize_t start = 0;
  H5Literate(group, H5_INDEX_NAME, H5_ITER_INC, &start, Collect, &names);
  for (const auto& name : names) {
    H5O_info_t info{};
    // Links that do not resolve, such as dangling soft links, are skipped.
    if (H5Oget_info_by_name2(group, name.c_str(), &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0) continue;
    const std::string child = path + "/" + name;
    if (info.type == H5O_TYPE_DATASET) {
      out += "S " + child + "\n";
      const hid_t data = H5Dopen2(group, name.c_str(), H5P_DEFAULT);
      Attributes(data, child, false, out);
      H5Dclose(data);
    } else if (info.type == H5O_TYPE_GROUP) {
      bool seen = false;
      // Groups are identified by file number and address. A group reached again on the current way
      // down, for example through a link back up, is neither printed nor entered.
      for (const auto& id : way) seen = seen || (id.first == info.fileno && id.second == info.addr);
      if (seen) continue;
      out += "G " + child + "\n";
      const hid_t sub = H5Gopen2(group, name.c_str(), H5P_DEFAULT);
      Attributes(sub, child, true, out);
      way.emplace_back(info.fileno, info.addr);
      Walk(sub, child, way, out);
      way.pop_back();
      H5Gclose(sub);
    }
  }
}

}  // namespace

std::string PlainHdf5Walk(const std::string& path) {
  // Turns off HDF5's automatic error printing, so failed calls on links that do not resolve stay
  // silent.
  H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
  const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (file < 0) return "cannot open\n";
  const hid_t root = H5Gopen2(file, "/", H5P_DEFAULT);
  std::string out;
  Attributes(root, "", false, out);
  H5O_info_t info{};
  H5Oget_info2(root, &info, H5O_INFO_BASIC);
  Ids way{{info.fileno, info.addr}};
  Walk(root, "", way, out);
  H5Gclose(root);
  H5Fclose(file);
  return out;
}

std::string StructureOf(const std::string& dump) {
  std::istringstream in(dump);
  std::string line, out;
  while (std::getline(in, line)) {
    // Only G, S and A lines are kept. Each is cut at the first space after its path, so S /entry/x
    // type=5 becomes S /entry/x.
    if (line.size() < 2 || line[1] != ' ' || (line[0] != 'G' && line[0] != 'S' && line[0] != 'A')) continue;
    out += line.substr(0, line.find(' ', 2)) + "\n";
  }
  return out;
}

}  // namespace kestrel::test
