#pragma once
// CProcessDataDialog: edits one detector process item: its data, monitor,
// efficiency, factor and background paths (editable combos listing the
// item's candidates), its window and whether it takes part. The item is
// changed on OK only; the labels are shown, never written.

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace kestrel {

class DetectorProcessItem;

class CProcessDataDialog : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kDetectorId = 1404;
  static constexpr int kEntryId = 1403;
  static constexpr int kMonitorId = 1405;
  static constexpr int kEfficiencyId = 1406;
  static constexpr int kDataId = 1407;
  static constexpr int kFactorId = 1418;
  static constexpr int kBackgroundId = 1419;
  static constexpr int kXFromId = 1186;
  static constexpr int kXToId = 1023;
  static constexpr int kYFromId = 1415;
  static constexpr int kYToId = 1197;
  static constexpr int kUseDataId = 1017;

  // `item` (not owned) may be null: the controls stay empty.
  explicit CProcessDataDialog(DetectorProcessItem* item, QWidget* parent = nullptr);

  void accept() override;

 private:
  DetectorProcessItem* item_;
  QLineEdit* detector_;
  QLineEdit* entry_;
  QComboBox* monitor_;
  QComboBox* efficiency_;
  QComboBox* data_;
  QComboBox* factor_;
  QComboBox* background_;
  QLineEdit* xFrom_;
  QLineEdit* xTo_;
  QLineEdit* yFrom_;
  QLineEdit* yTo_;
  QCheckBox* useData_;
};

}  // namespace kestrel
