/*
 * Reads simulated files back through the NeXus API, with each query returning an empty value on
 * any failure instead of reporting an error. The constructor installs a silent error reporter and
 * opens the file; the handle stays null if the open fails, and then every query comes back empty.
 * Each query first calls Exists, which moves the handle to the requested path. The NXgetinfo64,
 * NXgetdata, NXgetattr, NXgetgroupinfo and NXgetslab64 calls that follow act on that open item.
 */
#include "NapiReader.h"

#include <napi.h>

#include <cstring>

namespace kestrel::test {
namespace {
// A no-op reporter, so a failed lookup or open prints nothing.
void Quiet(void*, char*) {}
}  // namespace

NapiReader::NapiReader(const std::string& path) {
  NXMSetTError(nullptr, Quiet);
  NXhandle h = nullptr;
  // On failure handle_ stays null, which IsOpen reports.
  if (NXopen(path.c_str(), NXACC_READ, &h) == NX_OK) handle_ = h;
}

NapiReader::~NapiReader() {
  if (handle_ != nullptr) {
    NXhandle h = handle_;
    // NXclose takes the handle's address, so it is given a local copy.
    NXclose(&h);
  }
}

bool NapiReader::Exists(const std::string& path) {
  return handle_ != nullptr && NXopenpath(handle_, path.c_str()) == NX_OK;
}

std::vector<double> NapiReader::Doubles(const std::string& path, std::vector<std::int64_t>* dims) {
  std::vector<double> out;
  if (!Exists(path)) return out;
  int rank = 0, type = 0;
  // Room for up to 32 dimensions.
  std::int64_t d[32] = {};
  if (NXgetinfo64(handle_, &rank, d, &type) != NX_OK || rank < 1) return out;
  std::int64_t count = 1;
  for (int i = 0; i < rank; ++i) count *= d[i];
  if (dims) dims->assign(d, d + rank);
  // Eight bytes per element, enough for the widest converted type; float and int32 data use only
  // the front of the buffer.
  std::vector<unsigned char> raw(static_cast<std::size_t>(count) * 8);
  if (NXgetdata(handle_, raw.data()) != NX_OK) return out;
  out.resize(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < out.size(); ++i) {
    switch (type) {
      case NX_FLOAT64: out[i] = reinterpret_cast<const double*>(raw.data())[i]; break;
      case NX_FLOAT32: out[i] = reinterpret_cast<const float*>(raw.data())[i]; break;
      case NX_INT32: out[i] = reinterpret_cast<const std::int32_t*>(raw.data())[i]; break;
      // Any other type returns an empty vector, even if it is met on the first element.
      default: return {};
    }
  }
  return out;
}

std::string NapiReader::Text(const std::string& path) {
  if (!Exists(path)) return {};
  int rank = 0, type = 0;
  std::int64_t d[32] = {};
  if (NXgetinfo64(handle_, &rank, d, &type) != NX_OK || type != NX_CHAR || rank != 1) return {};
  // One extra byte keeps the buffer terminated. Trimming at the first NUL then drops any padding.
  std::string text(static_cast<std::size_t>(d[0]) + 1, '\0');
  if (NXgetdata(handle_, text.data()) != NX_OK) return {};
  text.resize(std::strlen(text.c_str()));
  return text;
}

std::string NapiReader::Attribute(const std::string& path, const std::string& name) {
  if (!Exists(path)) return {};
  char buffer[1024] = {};
  // The buffer starts zeroed and the length leaves its last byte unused, so the text returned
  // always ends inside the buffer.
  int length = sizeof buffer - 1, type = NX_CHAR;
  if (NXgetattr(handle_, name.c_str(), buffer, &length, &type) != NX_OK) return {};
  return buffer;
}

std::string NapiReader::GroupClass(const std::string& path) {
  if (!Exists(path)) return {};
  int items = 0;
  NXname name, nxClass;
  if (NXgetgroupinfo(handle_, &items, name, nxClass) != NX_OK) return {};
  return nxClass;
}

std::vector<std::int32_t> NapiReader::Frame(const std::string& path, int frame) {
  std::vector<std::int32_t> out;
  if (!Exists(path)) return out;
  out.resize(256 * 256);
  // Reads one [1, 256, 256] hyperslab at the given frame index of a [frames, 256, 256] int32
  // dataset. A frame past the end fails and gives an empty vector.
  const std::int64_t start[3] = {frame, 0, 0};
  const std::int64_t size[3] = {1, 256, 256};
  if (NXgetslab64(handle_, out.data(), start, size) != NX_OK) out.clear();
  return out;
}

}  // namespace kestrel::test
