/*
 * Declares the five page classes of the sheet, each a ParameterPage built over one parameter set.
 * Beam and Lattice consist only of plain set rows and need just a constructor; Sample, Corrections
 * and Detector also hold controls of their own and override the refresh, commit and apply steps to
 * move those between the controls, the working copy and the target set.
 */
#pragma once
// The pages of the experiment parameter sheet: Beam, Lattice, Sample,
// Corrections and Detector. Each edits a working copy of its set.

#include <array>

#include "geometry/parameters/ExperimentParameterBeam.h"
#include "geometry/parameters/ExperimentParameterCorrections.h"
#include "geometry/parameters/ExperimentParameterDetector.h"
#include "geometry/parameters/ExperimentParameterLattice.h"
#include "geometry/parameters/ExperimentParameterSample.h"
#include "parameters/ParameterPage.h"

class QComboBox;

namespace kestrel {

class BeamPage : public ParameterPage {
  Q_OBJECT
 public:
  BeamPage(ExperimentParameterBeam& set, CKestrelDoc* document, bool documentLayer, QWidget* parent = nullptr);
};

class LatticePage : public ParameterPage {
  Q_OBJECT
 public:
  LatticePage(ExperimentParameterLattice& set, CKestrelDoc* document, bool documentLayer, QWidget* parent = nullptr);
};

class SamplePage : public ParameterPage {
  Q_OBJECT
 public:
  static constexpr int kRotationAxisId = 1379;
  // Ids of the nine UB boxes in element order; element k sits in row k % 3, column k / 3 of the
  // matrix.
  static constexpr std::array<int, 9> kUBIds = {1081, 1085, 1086, 1087, 1088, 1089, 1090, 1091, 1092};

  SamplePage(ExperimentParameterSample& set, CKestrelDoc* document, bool documentLayer, QWidget* parent = nullptr);

 protected:
  void RefreshExtras() override;
  // Returns false when a box holds text that cannot be stored as a number.
  bool CommitExtras() override;
  void ApplyExtras() override;

 private:
  // The working copy and the target set, seen as samples.
  ExperimentParameterSample& WorkSample();
  ExperimentParameterSample& TargetSample();
  void OnAxisChosen(int index);

  QLineEdit* name_ = nullptr;
  QCheckBox* nameUse_ = nullptr;
  QLineEdit* namePath_ = nullptr;
  QPushButton* nameBrowse_ = nullptr;
  // UB boxes in element order, the same order as kUBIds.
  std::array<QLineEdit*, 9> ub_{};
  QCheckBox* ubUse_ = nullptr;
  QLineEdit* ubPath_ = nullptr;
  QPushButton* ubBrowse_ = nullptr;
  QComboBox* axis_ = nullptr;
};

class CorrectionsPage : public ParameterPage {
  Q_OBJECT
 public:
  CorrectionsPage(ExperimentParameterCorrections& set, CKestrelDoc* document, bool documentLayer,
                  QWidget* parent = nullptr);

 protected:
  void RefreshExtras() override;
  bool CommitExtras() override;
  void ApplyExtras() override;

 private:
  QLineEdit* backgroundFile_ = nullptr;
};

class DetectorPage : public ParameterPage {
  Q_OBJECT
 public:
  DetectorPage(ExperimentParameterDetector& set, CKestrelDoc* document, bool documentLayer, QWidget* parent = nullptr);

 protected:
  void RefreshExtras() override;
  bool CommitExtras() override;
  void ApplyExtras() override;

 private:
  ExperimentParameterDetector& WorkDetector();
  // Read-only display of the detector's group path.
  QLineEdit* groupPath_ = nullptr;
  QCheckBox* useEfficiency_ = nullptr;
  QLineEdit* efficiencyPath_ = nullptr;
  QPushButton* efficiencyBrowse_ = nullptr;
};

}  // namespace kestrel
