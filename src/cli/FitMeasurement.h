#pragma once
// The powder measurement a fitting command (efficiency, fit-alignment) works
// on, and what such a command does around its calculation: the measurement
// opened with its frame datasets left in the file, the detectors' parameter
// sets made and the parameters in use checked (--allow-defaults), the fit
// data of one set over it with the protocol on standard output, and the
// command's messages. How the frames reach the calculation is each
// command's own.

#include <memory>
#include <optional>
#include <string>

#include "StdoutProtocol.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/thread/HeadlessDocument.h"
#include "nexus/thread/NexusThread.h"

namespace kestrel {
class NexusTree;
class NXattribute;
class FitData;
}  // namespace kestrel

namespace kestrel::cli {

// The parameters a command computes with besides every detector's geometry,
// the monitor and the rotation axes.
struct FitParameterUse {
  bool windows = true;     // the detectors' windows as the file gives them
  bool wavelength = false;
  // A detector without any angle is the calculation's own to tell and leave
  // out (it is not refused up front).
  bool noAngleTold = false;
  // The user lets the frames whose detector angle cannot be used be left
  // out (--allow-partial); otherwise such an angle fails the run.
  bool allowPartial = false;
  // The command has --allow-partial (a refusal names it as the way on).
  bool offersPartial = false;
};

class FitMeasurement {
 public:
  // `command` names the command in its messages ("kestrel-cli COMMAND: ...").
  FitMeasurement(const char* command, std::string file);
  FitMeasurement(const FitMeasurement&) = delete;
  FitMeasurement& operator=(const FitMeasurement&) = delete;

  // Opens the file (large frame datasets stay in it, read by the
  // calculation a block of frames at a time), makes the parameter sets of
  // its area detectors and checks the parameters in `use`. -1 when the run
  // may go on (stand-ins the user allowed in place), else the exit code of
  // the failure, told on stderr.
  int Open(const FitParameterUse& use, bool allowDefaults);

  const std::string& File() const { return file_; }
  NexusTree& Tree() { return doc_.Tree(); }
  // The parameter sets of the measurement (once it is open).
  ExperimentParameterLayer& Layer() { return *layer_; }
  // The protocol of the calculation, shown on standard output and kept whole.
  const std::shared_ptr<StdoutProtocol>& Protocol() const { return protocol_; }

  // The window of detector `d` (columns left..right-1, rows lower..upper-1)
  // in place of the file's.
  void SetWindow(int d, double left, double right, double lower, double upper);
  // The node of the frames' monitors; null without one.
  NXattribute* MonitorNode();
  // `data` made one set over the measurement and its detectors, with the
  // protocol and `referenceMonitor`.
  void PrepareFitData(FitData& data, double referenceMonitor);

  // Ends the calculation's protocol; when it failed, "the WHAT did not come
  // to an end (see the protocol)" and the failure's exit code, else -1.
  int CalculationEnd(bool ok, const std::string& what) const;
  // "Kestrel VERSION", the program named in the files written.
  static std::string Program();
  // "kestrel-cli COMMAND: WHAT written to PATH" on stderr; returns 0.
  int Written(const std::string& what, const std::string& path) const;
  // The failure's message on stderr; returns its exit code.
  int Fail(const std::string& why) const;
  // The usage error's message on stderr; returns its exit code.
  int Usage(const std::string& why) const;

 private:
  const char* command_;
  std::string file_;
  NexusThread thread_;
  HeadlessDocument doc_;
  ParameterDocument source_;
  // Made once the file is open: the sets read their values when made.
  std::optional<ExperimentParameterLayer> layer_;
  std::shared_ptr<StdoutProtocol> protocol_;
};

// A usage error when `out` is the measurement `file` itself: "the WHAT must
// not be the measurement". -1 when it is not.
int RefuseMeasurementAsOutput(const char* command, const std::string& file, const std::string& out,
                              const std::string& what);

}  // namespace kestrel::cli
