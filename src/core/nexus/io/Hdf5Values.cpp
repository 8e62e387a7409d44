/*
 * Translates HDF5 datatypes into NeXus type codes, and NeXus codes into native memory types, and
 * reads string datasets and attributes into vectors of std::string. Every string read ends in the
 * five-argument ReadStrings, called either with a datatype and dataspace the caller already holds
 * or through the overload that fetches them from the object. Attribute text joins the elements
 * with ", " under a 16 MiB cap. NexusTrim cuts text at its first NUL and strips the whitespace
 * around it.
 */
#include "nexus/io/Hdf5Values.h"

#include <cctype>
#include <cstring>
#include <string_view>

#include "nexus/io/Hdf5Id.h"
#include "nexus/io/NexusFile.h"

namespace kestrel {

namespace {

// Sign and byte size pick the code: an unsigned 2-byte integer gives NX_UINT16. Sizes other than
// 1, 2, 4 or 8 give -1.
int IntegerType(hid_t type) {
  const bool isSigned = H5Tget_sign(type) == H5T_SGN_2;
  switch (H5Tget_size(type)) {
    case 1: return isSigned ? NX_INT8 : NX_UINT8;
    case 2: return isSigned ? NX_INT16 : NX_UINT16;
    case 4: return isSigned ? NX_INT32 : NX_UINT32;
    case 8: return isSigned ? NX_INT64 : NX_UINT64;
    default: return -1;
  }
}

// Reads the elements of a dataset (isAttribute false) or an attribute whose
// stored datatype and dataspace are `type` and `space`.
bool ReadStrings(hid_t object, bool isAttribute, hid_t type, hid_t space, std::vector<std::string>& out,
                 std::uint64_t maxBytes) {
  out.clear();
  if (type < 0 || space < 0 || H5Tget_class(type) != H5T_STRING) return false;
  const hssize_t points = H5Sget_simple_extent_npoints(space);
  if (points < 0) return false;
  const auto n = static_cast<std::uint64_t>(points);
  // An empty dataspace counts as success with no strings, not as a failure.
  if (n == 0) return true;
  const htri_t variable = H5Tis_variable_str(type);
  if (variable < 0) return false;
  if (variable > 0) {
    // Bounds the pointer array before it is allocated; the text lengths are checked against
    // maxBytes only after the read.
    if (n > maxBytes / sizeof(char*)) return false;
    Hdf5Id memType = Hdf5Type(H5Tcopy(H5T_C_S1));
    if (!memType || H5Tset_size(memType.get(), H5T_VARIABLE) < 0) return false;
    // The memory type takes the stored character set, so the memory and file string types differ
    // only in their length.
    H5Tset_cset(memType.get(), H5Tget_cset(type));
    std::vector<char*> pointers(n, nullptr);
    const herr_t read = isAttribute ? H5Aread(object, memType.get(), pointers.data())
                                    : H5Dread(object, memType.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data());
    if (read < 0) return false;
    std::uint64_t total = 0;
    bool fits = true;
    out.reserve(n);
    for (char* p : pointers) {
      const std::size_t length = p ? std::strlen(p) : 0;
      total += length;
      // Past the limit nothing more is copied and the partial list is cleared below. The loop and
      // the reclaim still run, so every string the library allocated is freed.
      if (total > maxBytes) fits = false;
      if (fits) out.emplace_back(p ? p : "", length);
    }
    H5Dvlen_reclaim(memType.get(), space, H5P_DEFAULT, pointers.data());
    if (!fits) out.clear();
    return fits;
  }
  const std::size_t size = H5Tget_size(type);
  // Fixed-length strings need n times size bytes within maxBytes: 10 strings of 64 bytes need 640.
  if (size == 0 || n > maxBytes / size) return false;
  std::vector<char> bytes(n * size);
  const herr_t read = isAttribute ? H5Aread(object, type, bytes.data())
                                  : H5Dread(object, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, bytes.data());
  if (read < 0) return false;
  out.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const char* p = bytes.data() + i * size;
    // Each element ends at its first NUL or after `size` bytes, whichever comes first, so NUL
    // padding is dropped while space padding stays.
    out.emplace_back(p, strnlen(p, size));
  }
  return true;
}

bool ReadStrings(hid_t object, bool isAttribute, std::vector<std::string>& out, std::uint64_t maxBytes) {
  const Hdf5Id type = Hdf5Type(isAttribute ? H5Aget_type(object) : H5Dget_type(object));
  const Hdf5Id space = Hdf5Space(isAttribute ? H5Aget_space(object) : H5Dget_space(object));
  if (!type || !space) {
    out.clear();
    return false;
  }
  return ReadStrings(object, isAttribute, type.get(), space.get(), out, maxBytes);
}

// Attributes are small by nature; 16 MiB is far beyond any real one.
constexpr std::uint64_t kMaxAttributeBytes = std::uint64_t{1} << 24;

// {"a", "b", "c"} becomes "a, b, c"; an empty list gives "".
std::string JoinParts(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ", ";
    text += parts[i];
  }
  return text;
}

}  // namespace

int Hdf5NexusType(hid_t type) {
  switch (H5Tget_class(type)) {
    case H5T_STRING: return NX_CHAR;
    case H5T_INTEGER: return IntegerType(type);
    case H5T_FLOAT:
      switch (H5Tget_size(type)) {
        case 4: return NX_FLOAT32;
        case 8: return NX_FLOAT64;
        default: return -1;
      }
    // An enumeration reports the integer code of its base type. Any other base class gives -1.
    case H5T_ENUM: {
      Hdf5Id base = Hdf5Type(H5Tget_super(type));
      return base && H5Tget_class(base.get()) == H5T_INTEGER ? IntegerType(base.get()) : -1;
    }
    default: return -1;
  }
}

// NX_CHAR and every code not listed here give -1.
hid_t Hdf5NativeType(int nexusType) {
  switch (nexusType) {
    case NX_INT8: return H5T_NATIVE_INT8;
    case NX_UINT8: return H5T_NATIVE_UINT8;
    case NX_INT16: return H5T_NATIVE_INT16;
    case NX_UINT16: return H5T_NATIVE_UINT16;
    case NX_INT32: return H5T_NATIVE_INT32;
    case NX_UINT32: return H5T_NATIVE_UINT32;
    case NX_INT64: return H5T_NATIVE_INT64;
    case NX_UINT64: return H5T_NATIVE_UINT64;
    case NX_FLOAT32: return H5T_NATIVE_FLOAT;
    case NX_FLOAT64: return H5T_NATIVE_DOUBLE;
    default: return -1;
  }
}

bool Hdf5ReadDatasetStrings(hid_t dataset, std::vector<std::string>& out, std::uint64_t maxBytes) {
  return ReadStrings(dataset, false, out, maxBytes);
}

bool Hdf5ReadDatasetStrings(hid_t dataset, hid_t type, hid_t space, std::vector<std::string>& out,
                            std::uint64_t maxBytes) {
  return ReadStrings(dataset, false, type, space, out, maxBytes);
}

bool Hdf5ReadAttributeStrings(hid_t attribute, std::vector<std::string>& out, std::uint64_t maxBytes) {
  return ReadStrings(attribute, true, out, maxBytes);
}

std::string Hdf5AttributeText(hid_t attribute) {
  std::vector<std::string> parts;
  // A failed or oversized read gives "", so an unreadable attribute looks the same as an empty
  // one.
  if (!Hdf5ReadAttributeStrings(attribute, parts, kMaxAttributeBytes)) return "";
  return JoinParts(parts);
}

std::string Hdf5AttributeText(hid_t attribute, hid_t type, hid_t space) {
  std::vector<std::string> parts;
  if (!ReadStrings(attribute, true, type, space, parts, kMaxAttributeBytes)) return "";
  return JoinParts(parts);
}

std::string NexusTrim(const std::string& text) {
  // Text stops at the first NUL: "  ab " followed by a NUL and "xy" trims to "ab".
  const std::size_t end0 = text.find('\0');
  const std::string_view view(text.data(), end0 == std::string::npos ? text.size() : end0);
  std::size_t begin = 0, end = view.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(view[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(view[end - 1]))) --end;
  return std::string(view.substr(begin, end - begin));
}

}  // namespace kestrel
