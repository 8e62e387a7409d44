#pragma once
// GraphicParameter2DPage: the per-curve drawing settings of a line view
// ("2D Parameter", dialog 132). Changes of a curve record are written into
// the record at once; Distance and Monitor are written on OK.

#include "graphics/shared/GraphicParameterPage.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kestrel {

class GraphicParameter2DPage : public GraphicParameterPage {
  Q_OBJECT
 public:
  GraphicParameter2DPage(CurveParameters& data, GraphicUpdateRecord& owner, QWidget* parent = nullptr);
  bool Validate() override;
  void Apply() override;

  // Selects layer and step (1-based) and shows that record.
  void SelectRecord(int layer, int step);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowRecord();
  void StoreRecord();
  void PickColor(int which);

  CurveParameters& data_;
  bool loading_ = false;
  QSpinBox* layerSpin_;
  QSpinBox* stepSpin_;
  QLineEdit* name_;
  QComboBox* symbol_;
  QLineEdit* size_;
  QCheckBox* line_;
  QCheckBox* errorBars_;
  QCheckBox* visible_;
  QCheckBox* showName_;
  QCheckBox* logY_;
  QLineEdit* pens_[3];  // symbol, line, error bar
  QLineEdit* distance_;
  QLineEdit* monitor_;
  double distanceValue_ = 0;
  double monitorValue_ = EMPTY;
};

}  // namespace kestrel
