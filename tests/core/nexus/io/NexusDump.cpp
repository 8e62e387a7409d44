/*
 * Renders a whole NeXus file as text through the NexusFile handle, so that the walk of one backend
 * can be compared line by line with another dump. Dumper::Run lists the root attributes and
 * summary, then Group recurses: each entry is opened, described with its attributes and values,
 * and closed again before the next GetNextEntry, so the handle's position always matches the path
 * being printed. Values are formatted by Values, which quotes text and lists numbers. Datasets
 * over 256 bytes are reduced to their size and an FNV-1a hash. Every line goes into one string
 * that Run returns.
 */
#include "NexusDump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

namespace kestrel::test {

namespace {

// Wraps text in double quotes and escapes a quote or backslash with a backslash. Any byte below
// 0x20 or from 0x7f up is written as \xHH, so a newline becomes \x0a and one dump line never spans
// two.
std::string Quote(const char* text, std::size_t size) {
  std::string out = "\"";
  for (std::size_t i = 0; i < size; ++i) {
    // Taken as unsigned so that bytes from 0x80 up compare as large values, not as negative ones.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof(hex), "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Formats element index of an array of the given NeXus type. Floats get 9 and doubles 17
// significant digits, enough for any two distinct values to print differently. An unknown type
// prints ?.
std::string Value(const void* data, int type, std::size_t index) {
  char text[64];
  switch (type) {
    case NX_INT8: std::snprintf(text, sizeof(text), "%d", static_cast<const std::int8_t*>(data)[index]); break;
    case NX_UINT8: std::snprintf(text, sizeof(text), "%u", static_cast<const std::uint8_t*>(data)[index]); break;
    case NX_INT16: std::snprintf(text, sizeof(text), "%d", static_cast<const std::int16_t*>(data)[index]); break;
    case NX_UINT16: std::snprintf(text, sizeof(text), "%u", static_cast<const std::uint16_t*>(data)[index]); break;
    case NX_INT32: std::snprintf(text, sizeof(text), "%" PRId32, static_cast<const std::int32_t*>(data)[index]); break;
    case NX_UINT32: std::snprintf(text, sizeof(text), "%" PRIu32, static_cast<const std::uint32_t*>(data)[index]); break;
    case NX_INT64: std::snprintf(text, sizeof(text), "%" PRId64, static_cast<const std::int64_t*>(data)[index]); break;
    case NX_UINT64: std::snprintf(text, sizeof(text), "%" PRIu64, static_cast<const std::uint64_t*>(data)[index]); break;
    case NX_FLOAT32: std::snprintf(text, sizeof(text), "%.9g", static_cast<const float*>(data)[index]); break;
    case NX_FLOAT64: std::snprintf(text, sizeof(text), "%.17g", static_cast<const double*>(data)[index]); break;
    default: std::snprintf(text, sizeof(text), "?"); break;
  }
  return text;
}

// Text is printed as one quoted string of count bytes, numbers as a bracketed list such as
// [1,2,3]. A count of 0 gives an empty quoted string or [].
std::string Values(const void* data, int type, std::size_t count) {
  if (type == NX_CHAR) return Quote(static_cast<const char*>(data), count);
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? "," : "") + Value(data, type, i);
  return out + "]";
}

class Dumper {
 public:
  explicit Dumper(NexusFile& file) : file_(file) {}

  void Attributes(const std::string& owner) {
    std::string name;
    int length = 0, type = 0;
    for (;;) {
      const int status = file_.GetNextAttr(name, length, type);
      // NX_EOD is the normal end of the attribute list. Any other non-OK status ends the listing
      // with an error line.
      if (status == NX_EOD) return;
      if (status != NX_OK) {
        Line("error next-attribute " + owner);
        return;
      }
      std::string line = "A " + owner + "@" + name + " type=" + std::to_string(type) + " len=" + std::to_string(length);
      const std::size_t element = NexusTypeSize(type);
      // An unknown type has element size 0, so the attribute is only named and nothing is read.
      if (element == 0 || length < 0) {
        Line(line + " unreadable");
        continue;
      }
      // Holds one element more than reported and starts zero-filled, so a text attribute has room
      // for its terminator. got starts as that capacity, GetAttr replaces it with the count it
      // stored, and that count is what gets printed.
      std::vector<unsigned char> buffer((static_cast<std::size_t>(length) + 1) * element, 0);
      int got = length + 1, gotType = type;
      if (file_.GetAttr(name, buffer.data(), got, gotType) != NX_OK) {
        Line(line + " read-error");
        continue;
      }
      Line(line + " got=" + std::to_string(got) + " value=" + Values(buffer.data(), type, static_cast<std::size_t>(got)));
    }
  }

  void Data(const std::string& path) {
    int rank = 0, type = 0;
    std::vector<std::int64_t> dims;
    if (file_.GetInfo(rank, dims, type) != NX_OK) {
      Line("error info " + path);
      return;
    }
    std::string line = "D " + path + " type=" + std::to_string(type) + " rank=" + std::to_string(rank) + " dims=";
    // Dimensions are joined with x, for example 2x20x16x16. Rank 0 leaves dims= empty.
    for (int i = 0; i < rank; ++i) line += (i ? "x" : "") + std::to_string(dims[i]);
    Line(line);
    // The open dataset's attributes are listed before its values.
    Attributes(path);
    std::uint64_t bytes = 0;
    const NexusSize size = NexusDataBytes(type, rank, dims, bytes);
    // A refused size is reported on the V line and the data is not read.
    if (size != NexusSize::Ok) {
      Line("V " + path + (size == NexusSize::TooLarge ? " refused: too large" : " refused: invalid"));
      return;
    }
    // Two zero bytes of slack beyond the computed size. The full vector size is passed to GetData
    // as the capacity.
    std::vector<unsigned char> buffer(bytes + 2, 0);
    if (file_.GetData(buffer.data(), buffer.size()) != NX_OK) {
      Line("V " + path + " read-error");
      return;
    }
    // Text counts bytes, other types count elements of their type's size.
    const std::size_t count = type == NX_CHAR ? bytes : bytes / NexusTypeSize(type);
    if (bytes <= 256) {
      Line("V " + path + " " + Values(buffer.data(), type, count));
    } else {
      // FNV-1a over the data bytes, printed with the byte count as 16 hex digits.
      std::uint64_t hash = 1469598103934665603ull;
      for (std::uint64_t i = 0; i < bytes; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
      char text[80];
      std::snprintf(text, sizeof(text), " bytes=%" PRIu64 " fnv=%016" PRIx64, bytes, hash);
      Line("V " + path + text);
    }
  }

  bool Group(const std::string& path) {
    std::string name, nxclass;
    int type = 0;
    for (;;) {
      const int status = file_.GetNextEntry(name, nxclass, type);
      if (status == NX_EOD) break;
      if (status != NX_OK) {
        Line("error next-entry " + path);
        return false;
      }
      const std::string child = path + "/" + name;
      // An entry whose class begins with SDS is a dataset. It must be opened for GetInfo and
      // GetData and closed again before the next entry.
      if (nxclass.rfind("SDS", 0) == 0) {
        Line("S " + child + " type=" + std::to_string(type));
        if (file_.OpenData(name) != NX_OK) {
          Line("error open-data " + child);
          return false;
        }
        Data(child);
        if (file_.CloseData() != NX_OK) {
          Line("error close-data " + child);
          return false;
        }
      } else {
        Line("G " + child + " class=" + Quote(nxclass.data(), nxclass.size()));
        if (file_.OpenGroup(name, nxclass) != NX_OK) {
          // HDF4 files list internal vgroups (class "UNKNOWN", ...) that do not open.
          Line("N " + child + " does not open");
          // Skipped without ending the walk. Nothing was opened, so no CloseGroup is due.
          continue;
        }
        Attributes(child);
        // A failure inside the subgroup is noted, but the group is still closed, so the handle
        // returns to this level and the walk goes on.
        if (!Group(child)) Line("error in " + child);
        int count = 0;
        std::string infoName, infoClass;
        if (file_.GetGroupInfo(count, infoName, infoClass) == NX_OK)
          Line("I " + child + " count=" + std::to_string(count) + " name=" + infoName + " class=" + infoClass);
        // If the close fails, the handle's level is uncertain, so this level stops.
        if (file_.CloseGroup() != NX_OK) {
          Line("error close-group " + child);
          return false;
        }
      }
    }
    return true;
  }

  std::string Run() {
    // Root attributes use the empty owner, which gives lines such as A @name.
    Attributes("");
    int count = 0;
    std::string name, nxclass;
    if (file_.GetGroupInfo(count, name, nxclass) == NX_OK)
      Line("I / count=" + std::to_string(count) + " name=" + name + " class=" + nxclass);
    if (!Group("")) Line("error at top level");
    return out_;
  }

 private:
  void Line(const std::string& line) { out_ += line + "\n"; }

  // Held by reference, so the file must outlive the Dumper; its position moves as the walk
  // proceeds.
  NexusFile& file_;
  std::string out_;
};

}  // namespace

std::string DumpNexus(NexusFile& file) { return Dumper(file).Run(); }

}  // namespace kestrel::test
