/*
 * Holds a grid of text cells with a per-cell alignment and renders it as fixed-width text with
 * CRLF line ends. Setters grow the rows on demand through RowAt, while the const getters answer
 * out-of-range cells with a blank and a right alignment and never grow the table. Rendering
 * measures every column in UTF-8 code points through ColumnWidths, then prints a title block and
 * rows 2 onwards.
 */
#include "fit/TextTable.h"

#include <algorithm>

namespace kestrel {
namespace {

// Returned by reference for missing cells, so it has to outlive every caller.
const std::string kBlank = " ";

// Cuts a text to at most `bytes` bytes without splitting a character.
std::string CutTo(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

int TextWidth(const std::string& text) {
  int count = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

TextTable::TextTable(int columns) : columns_(std::max(1, columns)) {}

TextTable::Row& TextTable::RowAt(int row) {
  // Rows between the last one and `row` are created blank and right-aligned. The caller must pass
  // row >= 1.
  while (static_cast<int>(rows_.size()) < row) {
    Row r;
    r.cells.assign(static_cast<std::size_t>(columns_), kBlank);
    r.align.assign(static_cast<std::size_t>(columns_), kRight);
    rows_.push_back(std::move(r));
  }
  return rows_[static_cast<std::size_t>(row - 1)];
}

bool TextTable::SetCell(int row, int column, const std::string& text, Align align) {
  if (row < 1 || column < 1 || column > columns_) return false;
  Row& r = RowAt(row);
  r.cells[static_cast<std::size_t>(column - 1)] = CutTo(text, kCellBytes);
  r.align[static_cast<std::size_t>(column - 1)] = align;
  return true;
}

bool TextTable::SetAlign(int row, int column, Align align) {
  if (row < 1 || column < 1 || column > columns_) return false;
  RowAt(row).align[static_cast<std::size_t>(column - 1)] = align;
  return true;
}

const std::string& TextTable::Cell(int row, int column) const {
  // The const getters never create rows.
  if (row < 1 || row > Rows() || column < 1 || column > columns_) return kBlank;
  return rows_[static_cast<std::size_t>(row - 1)].cells[static_cast<std::size_t>(column - 1)];
}

TextTable::Align TextTable::CellAlign(int row, int column) const {
  if (row < 1 || row > Rows() || column < 1 || column > columns_) return kRight;
  return rows_[static_cast<std::size_t>(row - 1)].align[static_cast<std::size_t>(column - 1)];
}

std::vector<int> TextTable::ColumnWidths() const {
  std::vector<int> widths(static_cast<std::size_t>(columns_), 0);
  // Row 1 counts towards the widths even though Render never prints it.
  for (const Row& r : rows_)
    for (std::size_t c = 0; c < widths.size(); ++c) widths[c] = std::max(widths[c], TextWidth(r.cells[c]));
  return widths;
}

std::string TextTable::RenderTitle(const std::string& title) const {
  std::string line = " ";
  // Each column takes its width plus 3 characters: the separating space, the one after the cell,
  // and one more.
  for (int w : ColumnWidths()) line.append(static_cast<std::size_t>(w + 3), '=');
  return "\r\n\r\n" + line + "\r\n    " + title + "\r\n" + line + "\r\n" + "\r\n";
}

std::string TextTable::RenderRow(int row) const {
  const std::vector<int> widths = ColumnWidths();
  std::string out = " ";
  for (int c = 1; c <= columns_; ++c) {
    const std::string& text = Cell(row, c);
    const int spare = std::max(0, widths[static_cast<std::size_t>(c - 1)] - TextWidth(text));
    switch (CellAlign(row, c)) {
      case kLeft:
        out += text;
        out.append(static_cast<std::size_t>(spare), ' ');
        break;
      case kCentre: {
        // An odd spare puts the extra space before the text. Example: spare 3 gives 2 spaces
        // before and 1 after.
        const int before = (spare + 1) / 2;
        out.append(static_cast<std::size_t>(before), ' ');
        out += text;
        out.append(static_cast<std::size_t>(spare - before), ' ');
        break;
      }
      default:
        out.append(static_cast<std::size_t>(spare), ' ');
        out += text;
        break;
    }
    out += ' ';
  }
  return out + "\r\n";
}

std::string TextTable::Render(const std::string& title) const {
  std::string out = RenderTitle(title);
  // Starts at 2 because row 1 is the unprinted head.
  for (int r = 2; r <= Rows(); ++r) out += RenderRow(r);
  return out;
}

}  // namespace kestrel
