#pragma once
// The text tables of a fit protocol ("Protokoll", "Kovarianzmatrix",
// "Ergebnisse"): rows of text cells with an alignment per cell, rendered as
// fixed-width text whose column widths follow the longest cell.
//
// Rows and columns are numbered from 1. Row 1 is a head that is never
// printed; header and data rows start at row 2. Writing a cell creates the
// rows up to it. Cells hold at most 200 bytes (longer texts are cut at a
// character boundary) and start as " ", right-aligned.

#include <string>
#include <vector>

namespace kestrel {

class TextTable {
 public:
  enum Align : int { kLeft = 1, kCentre = 2, kRight = 3 };
  static constexpr std::size_t kCellBytes = 200;

  explicit TextTable(int columns = 1);

  int Columns() const { return columns_; }
  int Rows() const { return static_cast<int>(rows_.size()); }

  // False for a column outside 1..Columns() or a row below 1.
  bool SetCell(int row, int column, const std::string& text, Align align = kRight);
  bool SetAlign(int row, int column, Align align);
  // " " for a cell that was never written or does not exist.
  const std::string& Cell(int row, int column) const;
  Align CellAlign(int row, int column) const;

  // The widest cell of each column over all rows (in characters).
  std::vector<int> ColumnWidths() const;

  // The title block: "\r\n\r\n", a line of " " and per column width + 3
  // '=', "\r\n    ", the title, "\r\n", the '=' line, "\r\n", "\r\n".
  std::string RenderTitle(const std::string& title) const;
  // One row: " ", each cell padded to its column width followed by one
  // space, "\r\n".
  std::string RenderRow(int row) const;
  // The title block and rows 2..last.
  std::string Render(const std::string& title) const;

 private:
  struct Row {
    std::vector<std::string> cells;
    std::vector<Align> align;
  };
  Row& RowAt(int row);

  int columns_;
  std::vector<Row> rows_;  // rows_[0] is row 1
};

// Characters (UTF-8 code points) of a text.
int TextWidth(const std::string& text);

}  // namespace kestrel
