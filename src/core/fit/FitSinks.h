#pragma once
// What a fit tells the user while it runs. The fit works without widgets;
// the views implement these interfaces (and may be gone before a fit that
// still holds them ends: implementations must cope with that, e.g. by
// forwarding to a guarded view on its own thread).
//
// Every call comes from the fit's thread.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrel {

// Receives the protocol text (German, lines ending in "\r\n").
class FitProtocolSink {
 public:
  virtual ~FitProtocolSink() = default;
  virtual void ProtocolText(const std::string& text) = 0;
  // The beam monitor of the experiment parameters of the protocol's view
  // (scales the two-theta independent weight limit); 1 without one.
  virtual double BeamMonitor() const { return 1.0; }
};

// One line of the parameter-change list with its intensity (0 black ... 255
// full red).
struct FitChangeLine {
  std::string text;
  int intensity = 0;
};

// The view that displays one data set of a fit.
class FitDisplay {
 public:
  virtual ~FitDisplay() = default;
  // Before a data set is evaluated: the iteration, the running chi-square
  // and point count, the data set and a progress pair (-1, -1 when none).
  virtual void ShowProgress(int iteration, double chiSquare, double points, int dataSet, double part,
                            double total) = 0;
  // After each iteration: "%d. Iteration   Chi sqr = %s" (no redraw asked).
  virtual void SetFitSubtitle(const std::string& subtitle) = 0;
  // The parameter-change list replaces the view's previous list.
  virtual void ShowParameterChanges(const std::vector<FitChangeLine>& lines) = 0;
  // The fit changed the maps the view shows (at the end of a pass).
  virtual void MapsChanged() {}
};

}  // namespace kestrel
