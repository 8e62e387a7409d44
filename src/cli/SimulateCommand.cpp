// kestrel-cli simulate: writes a synthetic Q4 measurement.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "ProgressLine.h"
#include "simulate/MeasurementSimulator.h"

namespace kestrel::cli {
namespace {

// Whole decimal number without sign, suffix or overflow.
bool ParseUnsigned(const std::string& text, unsigned long long& value) {
  // An unsigned long long's largest value has 20 digits, so a longer text can never fit; too large
  // 20-digit texts are caught by errno below.
  if (text.empty() || text.size() > 20) return false;
  // Only digits pass: strtoull alone would accept leading spaces, a plus sign, or a minus sign
  // that wraps to a huge value.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // errno is cleared because strtoull sets it only on failure, to ERANGE when the number
  // overflows.
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  // end must point at the terminator, so nothing after the digits is left unread.
  return errno == 0 && end != nullptr && *end == '\0';
}

// The settings come by value, so the progress callback added here never reaches the registrar's
// shared options.
int Simulate(sim::SimulationSettings settings) {
  // An empty problem text means the settings are accepted.
  if (const std::string problem = sim::CheckSettings(settings); !problem.empty())
    return UsageError("simulate", problem);
  ProgressLine progress("simulate");
  // The callback holds progress by reference, which stays valid because SimulateMeasurement
  // returns before progress goes out of scope.
  if (progress.Enabled()) settings.progress = [&progress](int done, int total) { progress.Show(done, total); };
  std::string error;
  const bool written = sim::SimulateMeasurement(settings, error);
  // The progress line is finished before any result or error line is printed, on success and
  // failure alike.
  progress.Finish();
  if (!written) return Failure("simulate", error);
  std::printf("%s: %s sample, %d frames, %d detectors, %s, seed %llu\n", settings.out.c_str(),
              sim::KindName(settings.kind), settings.frames, settings.detectors, settings.hdf4 ? "HDF4" : "HDF5",
              static_cast<unsigned long long>(settings.seed));
  return 0;
}

const CliCommandRegistrar reg("simulate", "write a synthetic Q4 measurement", [](CLI::App& cmd) {
  auto s = std::make_shared<sim::SimulationSettings>();
  cmd.add_option_function<std::string>(
         "--kind",
         [s](const std::string& kind) {
           // The text is matched exactly; any other value throws, and CLI11 reports the
           // ValidationError while parsing.
           if (kind == "crystal")
             s->kind = sim::SampleKind::Crystal;
           else if (kind == "powder")
             s->kind = sim::SampleKind::Powder;
           else
             throw CLI::ValidationError("--kind", "is crystal or powder, not '" + kind + "'");
         },
         "crystal: Bragg reflections of a rotating single crystal; powder: Debye rings of silicon")
      ->type_name("crystal|powder")
      ->required();
  AddWholeNumber(cmd, "--frames", s->frames, 1, sim::MAX_FRAMES, "frames per detector (default 60)");
  AddWholeNumber(cmd, "--detectors", s->detectors, 1, sim::MAX_DETECTORS, "area detectors (default 2)");
  cmd.add_flag("--hdf4", s->hdf4, "write an HDF4 file instead of HDF5");
  cmd.add_flag("--efficiency-pattern", s->efficiencyPattern,
               "multiply the counts of every pixel by a known efficiency pattern (0.7 to 1.3); the background is then flat");
  // The seed goes through ParseUnsigned rather than CLI11's own conversion, so "-1", "+5" or "1e3"
  // are refused.
  cmd.add_option_function<std::string>(
         "--seed",
         [s](const std::string& text) {
           unsigned long long n = 0;
           if (!ParseUnsigned(text, n))
             throw CLI::ValidationError("--seed", "must be a whole number >= 0, not '" + text + "'");
           s->seed = n;
         },
         "seed of the random counts (default 1)")
      ->type_name("S");
  // Each option made by this helper writes an optional: an option that is not given leaves its
  // target empty, for the simulator to choose.
  auto number = [&cmd](const std::string& name, std::optional<double>& target, const std::string& help) {
    cmd.add_option_function<std::string>(
           name,
           [name, &target](const std::string& text) {
             double v = 0;
             if (!ParseDouble(text, v)) throw CLI::ValidationError(name, "must be a number, not '" + text + "'");
             // target refers into the settings, which the shared_ptr held by the run callback
             // keeps alive.
             target = v;
           },
           help)
        ->type_name("X");
  };
  number("--distance", s->distance, "sample-detector distance of every detector in cm");
  number("--wavelength", s->wavelength, "wavelength of the neutrons in Angstrom (default 2.36)");
  number("--recorded-wavelength", s->recordedWavelength,
         "wavelength written into the file (default: the true one), as a monochromator may report it");
  number("--angle-step", s->angleStep, "the detector house turns by this many degrees from frame to frame");
  cmd.add_option_function<std::string>(
         "--beam",
         [s](const std::string& text) {
           const std::vector<std::string> parts = Split(text);
           double x = 0, y = 0;
           // Exactly two comma-separated numbers are needed; the fields are assigned only after
           // both parse, so a refused value changes nothing.
           if (parts.size() != 2 || !ParseDouble(parts[0], x) || !ParseDouble(parts[1], y))
             throw CLI::ValidationError("--beam", "must be two numbers X,Y, not '" + text + "'");
           s->beamX = x;
           s->beamY = y;
         },
         "reference channels X,Y (the beam position) of every detector")
      ->type_name("X,Y");
  cmd.add_option_function<std::string>(
         "--pixel-size",
         [s](const std::string& text) {
           const std::vector<std::string> parts = Split(text);
           double x = 0, y = 0;
           if (parts.size() != 2 || !ParseDouble(parts[0], x) || !ParseDouble(parts[1], y))
             throw CLI::ValidationError("--pixel-size", "must be two numbers SX,SY, not '" + text + "'");
           s->pixelSizeX = x;
           s->pixelSizeY = y;
         },
         "pixel sizes SX,SY of every detector in cm")
      ->type_name("SX,SY");
  cmd.add_option_function<std::string>(
         "--detector-angles",
         [s](const std::string& text) {
           // The list is emptied first, so it holds this option's values only.
           s->detectorAngles.clear();
           for (const std::string& part : Split(text)) {
             double v = 0;
             if (!ParseDouble(part, v))
               throw CLI::ValidationError("--detector-angles", "must be numbers A1,A2,..., not '" + text + "'");
             s->detectorAngles.push_back(v);
           }
         },
         "the angle of each detector on the detector house, in degrees")
      ->type_name("A1,A2,...");
  cmd.add_option("--out", s->out, "the file to create; an existing file is never replaced")
      ->type_name("FILE")->check(FileName())
      ->required();
  return CliRun([s] { return Simulate(*s); });
});

}  // namespace
}  // namespace kestrel::cli
