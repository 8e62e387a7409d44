#pragma once
// What the process list view shows, without the widget: its columns and,
// per process item, the texts of a row and its check box (the item's
// active flag).

#include <string>
#include <vector>

namespace kestrel {

class DetectorProcessList;

struct ProcessListColumn {
  const char* title;
  int width;
  bool rightAligned;
};

struct ProcessListRow {
  bool checked = false;
  std::vector<std::string> texts;  // one per column
};

class CListProcessModel {
 public:
  static const std::vector<ProcessListColumn>& Columns();

  // One row per item, in list order.
  static std::vector<ProcessListRow> Rows(const DetectorProcessList& list);

  // Copies the check boxes into the items' active flags (before each
  // refresh). Extra or missing entries are ignored.
  static void ApplyChecks(DetectorProcessList& list, const std::vector<bool>& checks);
};

}  // namespace kestrel
