/*
 * Turns a DetectorProcessList into the view's columns and rows, and copies the view's check boxes
 * back into each item's active flag. Rows fills the texts in the same order as the fixed column
 * table.
 */
#include "geometry/process/CListProcessModel.h"

#include "geometry/process/DetectorProcessList.h"

namespace kestrel {

const std::vector<ProcessListColumn>& CListProcessModel::Columns() {
  // A function-local static, built on the first call. Each entry gives a title, a width and
  // whether the column is right-aligned; the last three are.
  static const std::vector<ProcessListColumn> columns = {
      {"DetName", 60, false},   {"Entry", 60, false}, {"Efficiency", 200, false}, {"Reference", 200, false},
      {"Data", 200, false},     {"Window", 90, true}, {"Factor", 200, true},      {"Background", 200, true},
  };
  return columns;
}

std::vector<ProcessListRow> CListProcessModel::Rows(const DetectorProcessList& list) {
  std::vector<ProcessListRow> rows;
  for (const auto& item : list.Items()) {
    ProcessListRow row;
    row.checked = item->active != 0;
    // The order must match Columns; the "Reference" column shows the monitor path.
    row.texts = {item->detectorName, item->entryName,  item->efficiencyPath, item->monitorPath,
                 item->dataPath,     item->WindowText(), item->factorPath,   item->backgroundPath};
    rows.push_back(std::move(row));
  }
  return rows;
}

void CListProcessModel::ApplyChecks(DetectorProcessList& list, const std::vector<bool>& checks) {
  // Only the first min(checks, items) items change.
  for (std::size_t i = 0; i < checks.size() && i < list.Items().size(); ++i)
    list.Items()[i]->active = checks[i] ? 1 : 0;
}

}  // namespace kestrel
