#pragma once
// One layer of experiment parameters: a Beam, a Lattice, a Sample and a
// Corrections set, and one Detector set per area detector. The document
// owns one layer; a view's parameter sheet owns another (the view layer),
// whose edits are written through to the document's.

#include <memory>
#include <string>
#include <vector>

#include "geometry/parameters/ExperimentParameterBeam.h"
#include "geometry/parameters/ExperimentParameterCorrections.h"
#include "geometry/parameters/ExperimentParameterDetector.h"
#include "geometry/parameters/ExperimentParameterLattice.h"
#include "geometry/parameters/ExperimentParameterSample.h"

namespace kestrel {

class ExperimentParameterLayer {
 public:
  explicit ExperimentParameterLayer(const ParameterDocument* document = nullptr);

  // Loads every set from the document (null: each set's cached document).
  void Load(const ParameterDocument* document = nullptr);
  // Replaces the detector sets by one per NXdetector group of the tree that
  // has a child "data", numbered in the order found. Returns their number.
  int CreateDetectors(const ParameterDocument& document);
  // Detector sets copied from another layer (same groups, loaded again, the
  // same efficiency dataset and its use).
  void CopyDetectorsFrom(const ExperimentParameterLayer& other);

  // Number of the detector set whose DetectorName equals name, or -1.
  int DetectorIndexOf(const std::string& name) const;

  // Every set marks these flags on a change (not owned; may be null).
  void SetOwnerFlags(int* flags);
  // Edits of this layer's sets are applied to `document` as well; the
  // detector sets are paired by number. Null ends it.
  void WriteThroughTo(ExperimentParameterLayer* document);

  ExperimentParameterBeam beam;
  ExperimentParameterLattice lattice;
  ExperimentParameterSample sample;
  ExperimentParameterCorrections corrections;
  std::vector<std::unique_ptr<ExperimentParameterDetector>> detectors;

  int DetectorCount() const { return static_cast<int>(detectors.size()); }
  ExperimentParameterDetector* Detector(int k) {
    return k >= 0 && k < DetectorCount() ? detectors[static_cast<std::size_t>(k)].get() : nullptr;
  }
  const ExperimentParameterDetector* Detector(int k) const {
    return k >= 0 && k < DetectorCount() ? detectors[static_cast<std::size_t>(k)].get() : nullptr;
  }

 private:
  int* ownerFlags_ = nullptr;
};

// The paths of every NXdetector group that has a child "data", in tree order.
std::vector<std::string> AreaDetectorGroups(class NexusTree& tree);

// DetectorGeometry of all detector sets of a layer, in order.
DetectorGeometry GeometryOf(const ExperimentParameterLayer& layer);

}  // namespace kestrel
