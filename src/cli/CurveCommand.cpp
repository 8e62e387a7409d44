// kestrel-cli curve: the curves of a dataset as the line plot's
// "Copy Data Tuple" text; X is the axis the dataset names for the curves'
// dimension (then a first line "# X: <axis> (<units>)  Y: <dataset>"
// says which), else the element index.
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/NodeLoader.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "plot/CurveLoader.h"
#include "plot/CurveText.h"
#include "plot/DatasetAxes.h"

namespace kestrel::cli {
namespace {

// Seconds to wait for the data of the dataset.
constexpr int kDataWaitSeconds = 600;

struct CurveOptions {
  std::string file, dataset;
  double monitor = EMPTY;
  bool lastIndex = false;
};

int Fail(const std::string& why) { return Failure("curve", why); }

int Curve(const CurveOptions& o) {
  const std::vector<std::string> positional{o.file, o.dataset};
  const double monitor = o.monitor;
  const bool lastIndex = o.lastIndex;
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
  std::string header;
  {
    std::vector<std::string> notes;
    const std::vector<DatasetAxis> axes = FindDatasetAxes(tree, *node, kDataWaitSeconds, &notes);
    // A named axis that cannot be used is not the curve that was asked for.
    if (!notes.empty()) return Fail(positional[0] + ": " + notes.front());
    const int dimension = CurveDimension(node->Rank(), lastIndex);
    double xMin = 0.0;
    double xMax = 0.0;
    if (dimension >= 0 && dimension < static_cast<int>(axes.size()) &&
        axes[static_cast<std::size_t>(dimension)].Named() &&
        SetCurveAxis(axes[static_cast<std::size_t>(dimension)], map, xMin, xMax)) {
      header = "# X: " + axes[static_cast<std::size_t>(dimension)].Title() + "  Y: " + DatasetTitle(*node) + "\n";
    }
  }
  std::string text;
  if (!MakeCurveTuple(map, monitor, text, &error)) return Fail(error);
  text.insert(0, header);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

const CliCommandRegistrar curveReg("curve", "print the curves of a dataset as data tuples", [](CLI::App& cmd) {
  auto o = std::make_shared<CurveOptions>();
  cmd.add_option("FILE", o->file, "the NeXus file")->required();
  cmd.add_option("DATASET", o->dataset, "a dataset of rank 1 to 3, e.g. Root/entry_1/monitor/data")->required();
  AddNumber(cmd, "--monitor", o->monitor, "the Monitor the values and errors are scaled to");
  cmd.add_flag("--last-index", o->lastIndex, "rank 2: one curve per column instead of one per row");
  return CliRun([o] { return Curve(*o); });
});

}  // namespace
}  // namespace kestrel::cli
