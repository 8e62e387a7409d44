#pragma once
// What the transformation engine needs of the view it computes: the map,
// the view's record and parameter sheet, and the notifications it sends.
// The transformation view implements it; so do the headless tool and the
// tests. Every callback is optional and is called on the engine's thread
// (the queue's), so a view hands them on to its own thread. The engine
// builds, numbers and at its end frees the record's detector process list
// on that thread too. The map's cells mean something once the view has
// been marked up to date.

#include <atomic>
#include <functional>
#include <string>

#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/PowderParameter.h"
#include "numeric/DoubleMap.h"
#include "transform/Para_LDET_Trafo.h"

namespace kestrel {

struct LdetViewLink {
  // The class of the view: the engine computes only for a transformation
  // view ("CViewATrafo"), which is a graphic view.
  bool isGraphicView = true;
  bool isTransformationView = true;

  DoubleMap* map = nullptr;                   // the view's map (not owned)
  Para_LDET_Trafo* record = nullptr;          // the view's record (not owned)
  ExperimentParameterLayer* sheet = nullptr;  // the view layer: its detector sets
  const PowderParameter* powder = nullptr;    // the view's powder record, when it has one
  std::string documentTitle;                  // "" without a document
  std::atomic<int>* runningJobs = nullptr;    // the document's job counter

  // Title ("HKL Transformation", ...) and subtitle (document title and run
  // variable name), set when the engine starts.
  std::function<void(const std::string& title, const std::string& documentTitle, const std::string& runVariable)>
      setTitles;
  // The label of an axis (1-based) that the type names ("2Theta", "Step", "Hight").
  std::function<void(int axis, const std::string& label)> setAxisLabel;
  std::function<void(bool upToDate)> setUpToDate;
  // Coordinate limits of the first two axes, and the zoom rectangle when the
  // view has one (the view replaces it by these limits).
  std::function<void(double x0, double x1, double y0, double y1)> setCoordinateLimits;
  std::function<void(int slices)> setSliceCount;
  // "Recalculation finished" (user message 1029).
  std::function<void()> recalculated;
  // The document's tree gained datasets ("factor", "background").
  std::function<void()> treeChanged;
  // "Check Range before Start": shows the three axes (step, origin, size)
  // and may change steps and origins (dialog 170); runs on the engine's thread.
  std::function<void(double step[3], double origin[3], const int size[3])> checkRange;
};

}  // namespace kestrel
