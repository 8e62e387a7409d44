/*
 * Shows the detector process list as a table with one top-level row per CListProcessModel row,
 * each with a checkbox in column 0. The checkboxes are edited in the widget. Refresh first writes
 * them into the list through ApplyChecks, then clears the table and rebuilds it from the list. The
 * constructor creates bare rows carrying the list's check states, so that the first Refresh writes
 * back the same states. Row index equals item index, because rows are built in Rows order.
 */
#include "parameters/CListProcess.h"

#include <QHeaderView>
#include <vector>

#include "geometry/process/CListProcessModel.h"
#include "geometry/process/DetectorProcessList.h"
#include "parameters/CProcessDataDialog.h"

namespace kestrel {

CListProcess::CListProcess(DetectorProcessList& list, QWidget* parent) : QTreeWidget(parent), list_(list) {
  setObjectName(QStringLiteral("CListProcess"));
  setRootIsDecorated(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"));
  // Each column description supplies the header title, the width and the right alignment, which is
  // also applied to the header.
  const auto& columns = CListProcessModel::Columns();
  QStringList titles;
  for (const ProcessListColumn& c : columns) titles.append(QString::fromUtf8(c.title));
  setHeaderLabels(titles);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    setColumnWidth(i, columns[static_cast<std::size_t>(i)].width);
    if (columns[static_cast<std::size_t>(i)].rightAligned)
      headerItem()->setTextAlignment(i, Qt::AlignRight | Qt::AlignVCenter);
  }
  connect(this, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { EditItem(indexOfTopLevelItem(item)); });
  // The first showing fills the table; the check boxes start from the items.
  const auto rows = CListProcessModel::Rows(list_);
  // A vector of these states is what Refresh's ApplyChecks receives; without these rows it would
  // receive an empty one.
  for (const ProcessListRow& row : rows) {
    auto* item = new QTreeWidgetItem(this);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
  }
  Refresh();
}

void CListProcess::Refresh() {
  std::vector<bool> checks;
  // Check states are read in row order before clear() deletes the items.
  for (int i = 0; i < topLevelItemCount(); ++i) checks.push_back(topLevelItem(i)->checkState(0) == Qt::Checked);
  CListProcessModel::ApplyChecks(list_, checks);
  clear();
  const auto& columns = CListProcessModel::Columns();
  // Rows is fetched again after ApplyChecks, so the texts reflect the updated items.
  for (const ProcessListRow& row : CListProcessModel::Rows(list_)) {
    auto* item = new QTreeWidgetItem(this);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, row.checked ? Qt::Checked : Qt::Unchecked);
    // Bounded by both sizes: texts beyond the last column are dropped, and missing texts leave
    // cells empty.
    for (int c = 0; c < static_cast<int>(row.texts.size()) && c < static_cast<int>(columns.size()); ++c) {
      item->setText(c, QString::fromStdString(row.texts[static_cast<std::size_t>(c)]));
      if (columns[static_cast<std::size_t>(c)].rightAligned) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    }
  }
}

bool CListProcess::EditItem(int row) {
  DetectorProcessItem* item = list_.Item(row);
  if (!item) return false;
  // The check boxes count before the dialog shows the item.
  Refresh();
  // The dialog edits the item in place and writes it only when accepted.
  CProcessDataDialog dialog(item, this);
  // On Cancel, the table already matches the list from the earlier Refresh.
  if (dialog.exec() != QDialog::Accepted) return false;
  // The dialog's "Use Data" wins over the old check box of the row.
  if (QTreeWidgetItem* line = topLevelItem(row)) line->setCheckState(0, item->active ? Qt::Checked : Qt::Unchecked);
  // Row `row` already carries the dialog's active flag, so ApplyChecks here keeps it instead of
  // restoring the box's old state.
  Refresh();
  return true;
}

}  // namespace kestrel
