// kestrel-cli simulate: writes a synthetic Q4 measurement.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "simulate/MeasurementSimulator.h"

namespace {

constexpr const char* USAGE =
    "simulate --kind crystal|powder [--frames N] [--detectors K] [--hdf4] [--seed S] --out FILE";

int BadArgument(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli simulate: %s\nusage: kestrel-cli %s\n", why.c_str(), USAGE);
  return 2;
}

// Whole decimal number without sign, suffix or overflow.
bool ParseUnsigned(const std::string& text, unsigned long long& value) {
  if (text.empty() || text.size() > 20) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && end != nullptr && *end == '\0';
}

int Simulate(const std::vector<std::string>& args) {
  kestrel::sim::SimulationSettings settings;
  bool haveKind = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    unsigned long long n = 0;
    if (a == "--hdf4") {
      settings.hdf4 = true;
    } else if (a == "--kind" || a == "--frames" || a == "--detectors" || a == "--seed" || a == "--out") {
      if (!hasValue) return BadArgument(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--kind") {
        if (v == "crystal")
          settings.kind = kestrel::sim::SampleKind::Crystal;
        else if (v == "powder")
          settings.kind = kestrel::sim::SampleKind::Powder;
        else
          return BadArgument("unknown kind '" + v + "'");
        haveKind = true;
      } else if (a == "--out") {
        if (v.empty()) return BadArgument("--out needs a file name");
        settings.out = v;
      } else if (a == "--seed") {
        if (!ParseUnsigned(v, n)) return BadArgument("bad seed '" + v + "'");
        settings.seed = n;
      } else {
        const int limit = a == "--frames" ? kestrel::sim::MAX_FRAMES : kestrel::sim::MAX_DETECTORS;
        if (!ParseUnsigned(v, n) || n < 1 || n > static_cast<unsigned long long>(limit))
          return BadArgument(a + " must be a number from 1 to " + std::to_string(limit) + ", not '" + v + "'");
        (a == "--frames" ? settings.frames : settings.detectors) = static_cast<int>(n);
      }
    } else {
      return BadArgument("unknown argument '" + a + "'");
    }
  }
  if (!haveKind) return BadArgument("--kind is required");
  if (settings.out.empty()) return BadArgument("--out is required");
  if (const std::string problem = kestrel::sim::CheckSettings(settings); !problem.empty())
    return BadArgument(problem);

  std::string error;
  if (!kestrel::sim::SimulateMeasurement(settings, error)) {
    std::fprintf(stderr, "kestrel-cli simulate: %s\n", error.c_str());
    return 1;
  }
  std::printf("%s: %s sample, %d frames, %d detectors, %s, seed %llu\n", settings.out.c_str(),
              kestrel::sim::KindName(settings.kind), settings.frames, settings.detectors,
              settings.hdf4 ? "HDF4" : "HDF5", static_cast<unsigned long long>(settings.seed));
  return 0;
}

kestrel::cli::CliCommandRegistrar reg("simulate", USAGE, Simulate);

}  // namespace
