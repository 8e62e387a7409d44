#pragma once
// CIntersectionDlg ("IntersectionDialog"): shows and edits a line cut before
// it is made: the start and end point, the widths of the summing box, the
// coordinate that becomes the cut's X axis, the number of points (with the
// optimal number for the map's cell grid) and further windows to cut the
// same way ("Multi").
//
// Its values live in IntersectionValues, a plain copy that the new
// intersection views keep for themselves: nobody holds on to the dialog.

#include <QDialog>
#include <QPointer>
#include <array>
#include <vector>

#include "graphics/shared/CMehrfachDlg.h"
#include "numeric/LineCut.h"

class QComboBox;
class QLineEdit;
class QRadioButton;

namespace kestrel {

class CViewGraphic;
class DoubleMap;

// What an intersection is made of: the cut, the source map's cell grid, the
// view whose map is cut, and the further windows ticked in the chooser.
struct IntersectionValues {
  LineCut cut;
  LineCutGrid grid;
  QPointer<CViewGraphic> source;
  std::vector<QPointer<CViewGraphic>> multi;
};

class CIntersectionDlg : public QDialog {
  Q_OBJECT
 public:
  // The window chooser offers these classes.
  static constexpr const char* kMultiClasses = "CViewColor,CViewColorMon,CViewLDET,CViewATrafo,CViewFit";

  explicit CIntersectionDlg(QWidget* parent = nullptr);

  // Shows the values (the X-axis choice, the points and the optimal number
  // with them); `map` is the source map that OK checks the cut against
  // (may be null; it must outlive the dialog's run).
  void SetValues(const IntersectionValues& values, const DoubleMap* map = nullptr);
  // The values as accepted by OK.
  const IntersectionValues& Values() const { return values_; }

  // The radio buttons of the "X Axis" column: the choice and the optimal
  // number follow.
  void ChooseXAxis(int axis);
  int XAxis() const { return xAxis_; }
  // The optimal number as shown (0 while a value cannot be read).
  int OptimalNumber() const;

  // The edits, for the caller and for tests: start (0), end (1), width (2)
  // of coordinate 0 X, 1 Y, 2 Z; the number of points.
  QLineEdit* CoordinateEdit(int row, int axis) const { return edits_[row][axis]; }
  QLineEdit* PointsEdit() const { return points_; }

  // The window chooser; its entries with the chosen flag set become the
  // further windows on OK (the source view itself excepted).
  CMehrfachDlg& Multi() { return multi_; }

  // Reads the controls, puts the ends in order and refuses N < 2, too many
  // points and what the source map cannot be cut with (a message; the
  // dialog stays open).
  void accept() override;

 private:
  // The cut as the controls show it; false (with the reason) when a value
  // is not a number.
  bool ReadControls(LineCut& cut, QString* problem) const;
  void UpdateOptimal();
  void ShowCut(const LineCut& cut);

  IntersectionValues values_;
  const DoubleMap* map_ = nullptr;
  int xAxis_ = 0;
  QComboBox* mode_;
  std::array<std::array<QLineEdit*, 3>, 3> edits_{};
  std::array<QRadioButton*, 3> axisButtons_{};
  QLineEdit* points_;
  QLineEdit* optimal_;
  CMehrfachDlg multi_;
};

}  // namespace kestrel
