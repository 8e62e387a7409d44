#pragma once
// CViewDialog: a test view on a form (dialog 127). It keeps fifteen point
// records, and an embedded CViewColorMon that copies all area detectors;
// when that copy is done it opens the XY, XZ and YZ planes of the map as
// three colour views.

#include <QPointer>
#include <QString>
#include <array>

#include "views/CViewPlusDlg.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSpinBox;

namespace kestrel {

class CViewColorMon;

class CViewDialog : public CViewPlusDlg {
  Q_OBJECT
 public:
  struct Point {
    int number = 0;
    int detector = 0;
    double x = 0;
    double y = 0;
    double z = 0;
    double intensity = 0;
    double monitor = 0;
  };

  CViewDialog(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewDialog() override;

  const char* ViewClassName() const override { return "CViewDialog"; }
  void OnUpdate(int hint, NXattribute* node) override;
  // Gives the embedded view the request "All ADet View" and recalculates it.
  void AfterFirstUpdate() override;

  // The embedded calculation view (null before the first update).
  CViewColorMon* CalculationView() const { return calculation_; }
  const std::array<Point, 15>& Points() const { return points_; }
  int CurrentPoint() const { return current_; }
  int PointCount() const { return count_; }
  bool TestMode() const { return test_; }
  // Shows point k (0 ... point count); the shown values go to the old point.
  void ShowPoint(int k);
  // "Test" or "<None>".
  void ChooseMode(const QString& mode);

 protected:
  void CreateControls(QWidget& form) override;

 private:
  void StoreShown();
  // The copy of the embedded view is done: the three plane views.
  void OpenPlanes();

  std::array<Point, 15> points_{};
  int current_ = 0;
  int count_ = 0;
  bool test_ = false;
  QString protocol_ = QStringLiteral("Protocol:");
  // Goes with this view as its child; the guard forgets it then.
  QPointer<CViewColorMon> calculation_;
  bool planesOpened_ = false;

  QSpinBox* point_ = nullptr;
  QLineEdit* fields_[6] = {};
  QPlainTextEdit* protocolEdit_ = nullptr;
  QComboBox* mode_ = nullptr;
};

}  // namespace kestrel
