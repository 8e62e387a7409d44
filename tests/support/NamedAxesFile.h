/*
 * Writes a small HDF5 file in NeXus layout for tests that read named axes back. Each attribute
 * helper creates, writes and closes its own attribute, type and dataspace, so nothing it opens
 * outlives the call. Group and Doubles instead return open handles that the caller must close.
 * WriteNamedAxesFile creates the entry, then builds data1, data2 and data3 in turn, closing every
 * dataset and group before the file itself.
 */
#pragma once
// A small NeXus file whose datasets name their axes, written with the HDF5
// library:
//   entry1/data1 (NXdata): counts [5] with "signal" = 1; two_theta [5]
//     (18.3 ... 98.1 degree) with "axis" = 1, "primary" = 1; channel [5]
//     with "axis" = 1, "primary" = 2 (the second choice);
//   entry1/data2 (NXdata, "signal" = "image", "axes" = [".", "two_theta"]):
//     image [3, 5] (element k = k) and two_theta [5];
//   entry1/data3 (NXdata, "signal" = "counts", "axes" = "missing"): counts [5]
//     naming an axis that is not there.
#include <hdf5.h>

#include <string>
#include <vector>

namespace kestrel::testsupport {

// Shared with the tests that compare values read back; inline gives one definition across all
// translation units. The angles step evenly by 19.95.
inline const std::vector<double> kNamedTwoTheta = {18.3, 38.25, 58.2, 78.15, 98.1};
inline const std::vector<double> kNamedCounts = {10, 20, 35, 20, 10};

namespace namedaxes {

// The fixed-length string type is sized text.size() + 1, so the stored attribute keeps its
// terminating NUL.
inline void TextAttribute(hid_t object, const char* name, const std::string& text) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, text.size() + 1);
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t a = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, type, text.c_str());
  H5Aclose(a);
  H5Sclose(space);
  H5Tclose(type);
}

// Writes a one-dimensional attribute of variable-length strings, one element per entry;
// texts.data() hands HDF5 the array of C string pointers it expects for that type.
inline void TextListAttribute(hid_t object, const char* name, const std::vector<const char*>& texts) {
  const hid_t type = H5Tcopy(H5T_C_S1);
  H5Tset_size(type, H5T_VARIABLE);
  const hsize_t n = texts.size();
  const hid_t space = H5Screate_simple(1, &n, nullptr);
  const hid_t a = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, type, texts.data());
  H5Aclose(a);
  H5Sclose(space);
  H5Tclose(type);
}

// A scalar native int attribute, such as "signal", "axis" or "primary".
inline void IntAttribute(hid_t object, const char* name, int value) {
  const hid_t space = H5Screate(H5S_SCALAR);
  const hid_t a = H5Acreate2(object, name, H5T_NATIVE_INT, space, H5P_DEFAULT, H5P_DEFAULT);
  H5Awrite(a, H5T_NATIVE_INT, &value);
  H5Aclose(a);
  H5Sclose(space);
}

// Returns the group still open, tagged with its NX_class; the caller closes it with H5Gclose.
inline hid_t Group(hid_t parent, const char* name, const char* nxClass) {
  const hid_t g = H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  TextAttribute(g, "NX_class", nxClass);
  return g;
}

// With no dims the dataset is one-dimensional, of length values.size(). Given dims, values must
// hold their product, e.g. {3, 5} needs 15. The dataset comes back open for more attributes, so
// the caller closes it with H5Dclose.
inline hid_t Doubles(hid_t parent, const char* name, const std::vector<double>& values, std::vector<hsize_t> dims = {}) {
  if (dims.empty()) dims = {values.size()};
  const hid_t space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
  const hid_t d = H5Dcreate2(parent, name, H5T_NATIVE_DOUBLE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
  H5Dwrite(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data());
  H5Sclose(space);
  return d;
}

}  // namespace namedaxes

// Writes the file; false when the HDF5 library refused.
inline bool WriteNamedAxesFile(const std::string& path) {
  using namespace namedaxes;
  const hid_t file = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
  // H5Fcreate with H5F_ACC_TRUNC replaces any existing file at path and returns a negative id on
  // failure.
  if (file < 0) return false;
  const hid_t entry = Group(file, "entry1", "NXentry");

  const hid_t data1 = Group(entry, "data1", "NXdata");
  hid_t d = Doubles(data1, "counts", kNamedCounts);
  IntAttribute(d, "signal", 1);
  TextAttribute(d, "units", "counts");
  H5Dclose(d);
  // channel is created before two_theta, so a reader going by creation order alone would meet it
  // first; only the "primary" values rank the two axes.
  d = Doubles(data1, "channel", {0, 100, 200, 300, 400});
  IntAttribute(d, "axis", 1);
  IntAttribute(d, "primary", 2);
  H5Dclose(d);
  d = Doubles(data1, "two_theta", kNamedTwoTheta);
  IntAttribute(d, "axis", 1);
  IntAttribute(d, "primary", 1);
  TextAttribute(d, "units", "degree");
  H5Dclose(d);
  H5Gclose(data1);

  const hid_t data2 = Group(entry, "data2", "NXdata");
  TextAttribute(data2, "signal", "image");
  // The list has one entry per image dimension: "." for the 3 rows and two_theta for the 5
  // columns, which matches its 5 values.
  TextListAttribute(data2, "axes", {".", "two_theta"});
  std::vector<double> image(15);
  // Row-major layout: the element in row r, column c holds 5 r + c, so row 1, column 2 reads 7.
  for (int k = 0; k < 15; ++k) image[static_cast<std::size_t>(k)] = k;
  H5Dclose(Doubles(data2, "image", image, {3, 5}));
  d = Doubles(data2, "two_theta", kNamedTwoTheta);
  TextAttribute(d, "units", "degree");
  H5Dclose(d);
  H5Gclose(data2);

  const hid_t data3 = Group(entry, "data3", "NXdata");
  TextAttribute(data3, "signal", "counts");
  // No dataset named "missing" is created in data3.
  TextAttribute(data3, "axes", "missing");
  H5Dclose(Doubles(data3, "counts", kNamedCounts));
  H5Gclose(data3);

  H5Gclose(entry);
  // H5Fclose also flushes the file, so the result reports whether the file was written out.
  return H5Fclose(file) >= 0;
}

}  // namespace kestrel::testsupport
