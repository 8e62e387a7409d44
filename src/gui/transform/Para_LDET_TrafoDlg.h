#pragma once
// The "Transformation Dialog" (dialog 148): the parameters of a detector
// transformation. It shows a Para_LDET_Trafo record and writes every
// control back into it on OK only (Cancel leaves the record as it was).
//
// The chosen type enables the controls by the flags of its descriptor:
// Reciprocal the "HKL Tranfomation Parameter" group, 3D the Z size (and
// disables the "LDET Simulation" row limits), both together lattice c, the
// tilts, the height offset and "Background Ref."; bit 1 of the option mask
// "Check Range before Start", bit 2 the flip radios. Sizes the user has not
// edited follow the presets of the type's Reciprocal flag.

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "transform/Para_LDET_Trafo.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace kestrel {

class CKestrelDoc;
class CListProcess;
class CMehrfachDlg;

class Para_LDET_TrafoDlg : public QDialog {
  Q_OBJECT
 public:
  // Control ids.
  static constexpr int kTypeId = 1184;
  static constexpr int kRunVariableId = 1027;
  static constexpr int kSizeIds[3] = {1032, 1033, 1037};
  static constexpr int kOmegaOffsetId = 1029;
  static constexpr int kLatticeIds[3] = {1043, 1044, 1050};
  static constexpr int kReciprocalAngstromId = 1131;
  static constexpr int kWavelengthId = 1038;
  static constexpr int kCopiesId = 1048;
  static constexpr int kFlatConeAngleId = 1049;
  static constexpr int kFlatConePathId = 1186;
  static constexpr int kTiltVerticalId = 1377;
  static constexpr int kTiltHorizontalId = 1197;
  static constexpr int kHeightOffsetId = 1198;
  static constexpr int kRowUpId = 1178;
  static constexpr int kRowLowId = 1023;
  static constexpr int kCheckRangeId = 1017;
  static constexpr int kUseDeleteListId = 1057;
  static constexpr int kBackgroundReferenceId = 1386;
  static constexpr int kInterpolationIds[3] = {1574, 1575, 1576};
  static constexpr int kFlipIds[3] = {1462, 1463, 1464};
  static constexpr int kProcessListId = 1387;
  static constexpr int kMultiId = 1158;
  // The run variables offered; the last opens "Other Rotation Axis".
  static constexpr const char* kOther = "Other...";

  // The document (may be null) gives the detector process list, the
  // rotation axis, the flat-cone path and the 2theta cells of one-pixel
  // resolution.
  Para_LDET_TrafoDlg(Para_LDET_Trafo& record, CKestrelDoc* document, QWidget* parent = nullptr);
  ~Para_LDET_TrafoDlg() override;

  void accept() override;

  // The documents ticked with "Multi" (transformed the same way).
  const std::vector<CKestrelDoc*>& FurtherDocuments() const { return furtherDocuments_; }
  // The run-variable path of a known rotation axis name (relative to an
  // entry); empty for other names.
  static std::string RunVariablePathOf(const std::string& name);

 protected:
  // The window choosers of "Background Ref." and "Multi"; a test may answer
  // them. Returns the dialog's result.
  virtual int RunChooser(CMehrfachDlg& chooser);

 private:
  void BuildControls();
  void ShowRecord();
  // Enables the controls by the flags of the type and applies the size
  // presets of its Reciprocal flag.
  void ApplyType(const QString& type);
  void OnRunVariable(int index);
  void OnBackgroundReference(bool checked);
  void OnMulti();

  Para_LDET_Trafo& record_;
  CKestrelDoc* document_;
  std::array<int, 3> anglePreset_;
  std::array<bool, 3> sizeEdited_;
  const DoubleMap* referenceMap_;
  std::string runVariablePath_;
  QString runVariable_;  // the run variable before "Other..." was chosen
  std::vector<CKestrelDoc*> furtherDocuments_;

  QComboBox* type_ = nullptr;
  QComboBox* runVariableBox_ = nullptr;
  QLineEdit* sizes_[3] = {};
  QLineEdit* omegaOffset_ = nullptr;
  QLineEdit* lattice_[3] = {};
  QCheckBox* reciprocalAngstrom_ = nullptr;
  QLineEdit* wavelength_ = nullptr;
  QLineEdit* copies_ = nullptr;
  QLineEdit* flatConeAngle_ = nullptr;
  QLineEdit* flatConePath_ = nullptr;
  QLineEdit* tiltVertical_ = nullptr;
  QLineEdit* tiltHorizontal_ = nullptr;
  QLineEdit* heightOffset_ = nullptr;
  QLineEdit* rowUp_ = nullptr;
  QLineEdit* rowLow_ = nullptr;
  QCheckBox* checkRange_ = nullptr;
  QCheckBox* useDeleteList_ = nullptr;
  QCheckBox* backgroundReference_ = nullptr;
  QRadioButton* interpolation_[3] = {};
  QRadioButton* flips_[3] = {};
  CListProcess* processList_ = nullptr;
};

}  // namespace kestrel
