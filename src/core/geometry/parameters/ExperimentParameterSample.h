#pragma once
// The Sample set: name, temperature, magnetic field, the two cradle angles,
// the orientation (UB) matrix and the rotation axis of the scan.

#include <array>
#include <string>

#include "geometry/parameters/ExperimentParameterSet.h"

namespace kestrel {

class ExperimentParameterSample : public ExperimentParameterSet {
 public:
  enum RowId { kTemperature, kMagneticField, kChi1, kChi2 };
  // Rotation axis numbers.
  enum Axis { kAxisNone = 0, kAxisOMGX = 1, kAxisOMGS = 2, kAxisPHIS = 3, kAxisROTATION = 4 };

  explicit ExperimentParameterSample(const ParameterDocument* document = nullptr);

  // Name (text row).
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  const std::string& NamePath() const { return namePath_; }
  void SetNamePath(const std::string& path);
  int NameUsePath() const { return nameUsePath_; }
  void SetNameUsePath(bool on);

  double Temperature() const { return Value(kTemperature); }
  double MagneticField() const { return Value(kMagneticField); }
  double Chi1() const { return Value(kChi1); }
  double Chi2() const { return Value(kChi2); }

  // UB matrix, row by row; element k is read from "<path>[k]".
  const std::array<double, 9>& UB() const { return ub_; }
  const std::array<double, 9>& UBManual() const { return ubManual_; }
  void SetUB(int k, double value);
  const std::string& UBPath() const { return ubPath_; }
  void SetUBPath(const std::string& path);
  int UBUsePath() const { return ubUsePath_; }
  void SetUBUsePath(bool on);

  // Rotation axis: number (Axis) and name ("OMGX", "OMGS", "PHIS",
  // "ROTATION", or empty).
  int RotationAxis() const { return rotationAxis_; }
  const std::string& RotationAxisName() const { return rotationAxisName_; }
  void SetRotationAxis(int axis);
  // The node chosen with "Other..." as rotation axis.
  const std::string& OtherRotationPath() const { return otherRotationPath_; }
  void SetOtherRotationPath(const std::string& path) { otherRotationPath_ = path; }
  // Chooses the rotation axis from the ranges of the candidate nodes.
  void ChooseRotationAxis();
  // The path of the rotation axis node: the chosen candidate resolved below
  // the entry, else the "Other..." path; "" when there is none.
  std::string RotationAxisPath() const;

  static const char* AxisName(int axis);

 protected:
  void AfterLoad() override;

 private:
  void ReadUB();

  std::string name_;
  std::string nameManual_;
  std::string namePath_ = "Root/entry_1/sample/chemical_formula";
  int nameUsePath_ = 1;
  std::array<double, 9> ub_{};
  std::array<double, 9> ubManual_{};
  std::string ubPath_ = "Root/entry_1/sample/orientation_matrix";
  int ubUsePath_ = 1;
  int rotationAxis_ = kAxisNone;
  std::string rotationAxisName_;
  std::string otherRotationPath_;
};

// Range of a node's values (largest - smallest, EMPTY elements ignored; 0
// without valid elements); -1 when the node does not exist.
double NodeRange(class NexusTree& tree, const std::string& prefix, const std::string& alternatives);

// The rotation-axis rule on the ranges of OMGX, OMGS, PHIS and ROTATION
// (a range < 0: the candidate does not exist).
int ChooseRotationAxis(double omgx, double omgs, double phis, double rotation);

}  // namespace kestrel
