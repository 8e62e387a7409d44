// The instrument's measurement table: any text reads as a list of columns
// and keys, and every line of an extract has one field per header name.
#include <algorithm>
#include <sstream>

#include "FuzzSupport.h"
#include "instrument/DatabaseExtract.h"

using namespace kestrel;

namespace {
constexpr std::size_t kMaxExtractFields = 50000;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string table(fuzz::Text(data, size));
  std::istringstream in(table);
  const TableInfo info = ReadTableInfo(in);
  ExtractRequest request;
  request.items = info.items;
  // The choice of columns and the key range come from the input itself.
  std::uint32_t bits = 0x9E3779B9u;
  for (std::size_t i = 0; i < size && i < 64; ++i) bits = bits * 31u + data[i];
  for (std::size_t i = 0; i < request.items.size(); ++i) request.selected.push_back((bits >> (i % 32)) & 1u);
  if (!info.keys.empty()) {
    request.from = info.keys[bits % info.keys.size()];
    request.to = info.keys[(bits / 7) % info.keys.size()];
  }
  const ExtractColumns columns = AssignExtractColumns(request);
  // Every line of the extract holds every column: a header of thousands of
  // names over thousands of lines writes megabytes from a few kilobytes.
  // Such tables exercise nothing the smaller ones do not, and their size
  // alone would slow the run down to a crawl.
  const std::size_t lines = static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')) + 1;
  if (lines * (columns.names.size() + 1) > kMaxExtractFields) return 0;
  std::istringstream source(table);
  std::ostringstream out;
  ExtractTable(source, out, request);
  const std::string result = out.str();
  const std::size_t separators = columns.names.empty() ? 0 : columns.names.size() - 1;
  std::size_t start = 0;
  while (start < result.size()) {
    const std::size_t end = result.find('\n', start);
    fuzz::Check(end != std::string::npos, "a line of the extract has no line end");
    const std::string_view line(result.data() + start, end - start);
    fuzz::Check(static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) == separators,
                "a line of the extract has another number of fields than the header");
    start = end + 1;
  }
  return 0;
}
