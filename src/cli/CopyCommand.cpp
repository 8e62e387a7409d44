// kestrel-cli copy: raw data into a map file, through the copy managers and
// their workers.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "export/MapFileHdf5.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

constexpr const char* USAGE =
    "copy FILE DATASET [--factor PATH] --out MAP.h5 | copy FILE --detectors LIST|all [--efficiency] --out MAP.h5";

int Usage(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli copy: %s\nusage: kestrel-cli %s\n", why.c_str(), USAGE);
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli copy: %s\n", why.c_str());
  return 1;
}

int Copy(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string out, factorPath, detectors;
  bool efficiency = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--efficiency") {
      efficiency = true;
    } else if (a == "--out" || a == "--factor" || a == "--detectors") {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      (a == "--out" ? out : a == "--factor" ? factorPath : detectors) = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  const bool multi = !detectors.empty();
  if (positional.size() != (multi ? 1u : 2u)) return Usage(multi ? "give FILE only" : "give FILE and DATASET");
  if (out.empty()) return Usage("--out is required");
  std::error_code same;
  if (std::filesystem::equivalent(positional[0], out, same)) return Usage("the map file must not be the measurement");

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(positional[0], &error)) return Fail(error.empty() ? "cannot open " + positional[0] : error);
  NexusTree& tree = doc.Tree();
  ParameterDocument source{&tree, 2};
  ExperimentParameterLayer sheet(&source);
  const std::string monitorPath = sheet.beam.Path(ExperimentParameterBeam::kMonitor);
  NXattribute* monitor = monitorPath.empty() ? nullptr : tree.FindNode(monitorPath, "", request::kLoadNow);
  if (!monitor) std::fprintf(stderr, "kestrel-cli copy: no monitor; every frame gets the reference 1\n");

  JobQueueScope queue;

  DoubleMap map;
  CalcViewLink view;
  view.map = &map;
  std::vector<std::string> notes;
  int result = -1;
  if (multi) {
    if (sheet.CreateDetectors(source) == 0) return Fail(positional[0] + " has no area detector with data");
    std::vector<std::array<std::uint8_t, 3>> flags(static_cast<std::size_t>(sheet.DetectorCount()),
                                                   std::array<std::uint8_t, 3>{0, 0, 0});
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = detectors.find(',', start);
      const std::string name = detectors.substr(start, comma == std::string::npos ? comma : comma - start);
      for (int k = 0; k < sheet.DetectorCount(); ++k)
        if (name == "all" || sheet.Detector(k)->DetectorName() == name) {
          flags[static_cast<std::size_t>(k)] = {1, 0, static_cast<std::uint8_t>(efficiency ? 1 : 0)};
        }
      if (name != "all" && sheet.DetectorIndexOf(name) < 0) return Usage("no detector '" + name + "'");
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    auto manager = std::make_shared<CL_Copy2MultiDoubleMap>();
    manager->Setup(&view, &tree, &sheet, flags, monitor);
    result = manager->Run();
    notes = manager->Notes();
    error = manager->Error();
  } else {
    NXattribute* data = tree.FindNode(positional[1], "", request::kLoadNow);
    if (!data) return Fail("no dataset " + positional[1]);
    NXattribute* factor = nullptr;
    if (!factorPath.empty()) {
      factor = tree.FindNode(factorPath, "", request::kLoadNow);
      if (!factor) return Fail("no factor dataset " + factorPath);
    }
    auto manager = std::make_shared<CL_Copy2DoubleMap>();
    manager->Setup(&view, &tree, data, factor, monitor);
    result = manager->Run();
    notes = manager->Notes();
    error = manager->Error();
  }
  for (const std::string& note : notes) std::fprintf(stderr, "kestrel-cli copy: %s\n", note.c_str());
  if (result < 0) return Fail(error.empty() ? "nothing could be copied" : error);
  if (!WriteMapHdf5(map, sheet.beam.GetMonitor(), out, &error)) return Fail(error);
  std::printf("%lld cells written to %s\n", static_cast<long long>(map.CellCount()), out.c_str());
  return 0;
}

const CliCommandRegistrar copyReg("copy", std::string(USAGE) + "  copy raw data into a map file", Copy);

}  // namespace
}  // namespace kestrel::cli
