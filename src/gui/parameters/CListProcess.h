#pragma once
// CListProcess: the detector process list as a table with check boxes (the
// items' active flags). A double-click edits the item in CProcessDataDialog
// and refreshes the table after OK.

#include <QTreeWidget>

namespace kestrel {

class DetectorProcessList;

class CListProcess : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CListProcess(DetectorProcessList& list, QWidget* parent = nullptr);

  // Copies the check boxes into the items, then shows the items again.
  void Refresh();
  // Opens the item dialog for row `row`; true when it was closed with OK.
  bool EditItem(int row);

 private:
  DetectorProcessList& list_;
};

}  // namespace kestrel
