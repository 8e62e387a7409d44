// kestrel-cli curve: the curves of a dataset as the line plot's
// "Copy Data Tuple" text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "plot/CurveLoader.h"
#include "plot/CurveText.h"

namespace kestrel::cli {
namespace {

constexpr const char* USAGE = "curve FILE DATASET [--monitor M] [--last-index]";
// Seconds to wait for the data of the dataset.
constexpr int kDataWaitSeconds = 600;

int Usage(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli curve: %s\nusage: kestrel-cli %s\n", why.c_str(), USAGE);
  return 2;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "kestrel-cli curve: %s\n", why.c_str());
  return 1;
}

int Curve(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  double monitor = EMPTY;
  bool lastIndex = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--last-index") {
      lastIndex = true;
    } else if (a == "--monitor") {
      if (i + 1 >= args.size()) return Usage("--monitor needs a value");
      const std::string& text = args[++i];
      char* end = nullptr;
      monitor = std::strtod(text.c_str(), &end);
      if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(monitor)) {
        return Usage("--monitor needs a number, not '" + text + "'");
      }
    } else if (a.rfind("--", 0) == 0) {
      return Usage("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 2) return Usage("give FILE and DATASET");

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(positional[0], &error)) return Fail(error.empty() ? "cannot open " + positional[0] : error);
  NexusTree& tree = doc.Tree();
  NXdaten* node = AsNode(tree.FindNode(positional[1], "", request::kNoChange));
  if (!node) return Fail("no dataset " + positional[1]);
  if (!node->IsGroup() && !node->InMemory()) {
    if (!EnsureLoaded(tree, node) || node->WaitInMemory(kDataWaitSeconds) != 1) {
      return Fail("the data of " + positional[1] + " could not be read");
    }
  }
  DoubleMap map;
  CurveLoadResult result;
  if (!LoadCurves(*node, monitor, lastIndex, map, result, &error)) return Fail(positional[1] + ": " + error);
  std::string text;
  if (!MakeCurveTuple(map, monitor, text, &error)) return Fail(error);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

const CliCommandRegistrar curveReg("curve", std::string(USAGE) + "  print the curves of a dataset as data tuples",
                                   Curve);

}  // namespace
}  // namespace kestrel::cli
