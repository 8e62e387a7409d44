#pragma once
// ColorScalePage: the "Color Scale" page (dialog 134) of the "Graphic
// Parameter" sheet over a view's ParaColor, and the "Colorscale Changes"
// dialog (135) that edits one colour point.
//
// Choosing or typing a scale name, the colour buttons, the distribution
// radios, the "Readonly" box and the point editing act on the ParaColor at
// once and OR 0x2C (image, redraw, legend) into the sheet's pending-update
// mask. The limit values and store flags are read from the controls when a
// scale is chosen and when the sheet closes with OK (Validate, Apply).
//
// Besides the settings of the scale the page offers "Logarithmic": values
// map to the scale logarithmically (ParaColor::ScaleFraction). A lower or
// upper value typed on the page marks the range as chosen by the user, so
// that it is never replaced by one taken from the data.

#include <QDialog>
#include <QWidget>
#include <cstdint>

#include "graphics/ParaColor.h"
#include "graphics/shared/GraphicParameterValues.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace kestrel {

class ColorScalePage : public QWidget {
  Q_OBJECT
 public:
  // transferOption: the application's transfer setting (1 "Document",
  // 2 "General", otherwise "None").
  ColorScalePage(ParaColor& color, GraphicUpdateRecord& owner, int transferOption = 0, QWidget* parent = nullptr);

  // Called by the sheet on OK: false (after telling the user and focusing
  // the edit) when a limit value is not a number.
  Q_INVOKABLE bool Validate();
  // Writes the controls into the ParaColor, then emits Applied.
  Q_INVOKABLE void Apply();

  // Runs "Colorscale Changes" for the selected point (list double click).
  void EditPoint();

 signals:
  // The sheet was closed with OK and the settings are written (the
  // transfer choice among them).
  void Applied();

 private:
  void FillScaleNames();
  void RefillPoints();
  void ShowFields();           // fields -> controls
  bool ReadControls(bool tell);  // controls -> fields
  void UpdateSwatches();
  void Changed() { owner_.pendingUpdate |= 0x2C; }

  void ScaleChosen(const QString& name);
  void ScaleNameEdited();
  void ReadOnlyToggled(bool on);
  void PickColor(int which);  // 0 lower, 1 upper, 2 empty
  // Loads `name`; when there is no such scale, the current one is saved
  // under that name. A malformed file is reported and the current scale kept.
  void LoadOrCopy(const std::string& name);

  ParaColor& color_;
  GraphicUpdateRecord& owner_;
  QComboBox* scales_;
  QCheckBox* readOnly_;
  QCheckBox* storable_;
  QLineEdit* lowerValue_;
  QLineEdit* upperValue_;
  QCheckBox* storeLowerValue_;
  QCheckBox* storeUpperValue_;
  QCheckBox* storeLowerColor_;
  QCheckBox* storeUpperColor_;
  QCheckBox* storeEmptyColor_;
  QLabel* swatches_[3];
  QRadioButton* relative_;
  QRadioButton* absolute_;
  QCheckBox* logarithmic_;
  QComboBox* transfer_;
  bool rangeEdited_ = false;
  QListWidget* points_;
};

// "Colorscale Changes" (dialog 135).
class ColorPointDialog : public QDialog {
  Q_OBJECT
 public:
  enum Choice { kOnlyColor = 0, kBehind = 1, kBefore = 2, kDelete = 3 };
  ColorPointDialog(double position, ColorRef color, QWidget* parent = nullptr);

  void accept() override;
  int ChoiceMade() const { return choice_; }
  double Value() const { return value_; }
  ColorRef Color() const { return color_; }

 private:
  void SetChoice(int choice);
  void UpdateSwatch();

  const double original_;
  double value_;
  ColorRef color_;
  int choice_ = kOnlyColor;
  QLineEdit* edit_;
  QLabel* swatch_;
};

// Makes the sheet of every colour view show this page.
void InstallColorScalePage();

}  // namespace kestrel
