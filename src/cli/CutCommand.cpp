// kestrel-cli cut: a line cut through a dataset of rank 2 or 3, copied into
// a map as the colour view copies it, printed as rows or written as a map
// file.
#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "ProgressLine.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "numeric/LineCut.h"

namespace kestrel::cli {
namespace {

// Cuts a straight line through a dataset of rank 2 or 3. The dataset is first copied whole into a
// DoubleMap by CL_Copy2DoubleMap with no factor and no monitor, then ComputeLineCut places points
// between --from and --to, each summing the box given by --width. Option callbacks fill a shared
// CutOptions while CLI11 parses: ParseTriple for the coordinates, ParseCount for --points and a
// check for --axis. Without --points the count is the cut's OptimalPoints on the map's grid. The
// line is either written as an HDF5 map file or printed as one row per point: position, value over
// reference and its square root over reference.
int Usage(const std::string& why) { return UsageError("cut", why); }
int Fail(const std::string& why) { return Failure("cut", why); }

// "X,Y" or "X,Y,Z" into the three coordinates (Z 0 when left out).
bool ParseTriple(const std::string& text, std::array<double, 3>& out) {
  // Reset first so a left-out Z is 0 and a failed parse leaves no older values behind.
  out = {0.0, 0.0, 0.0};
  std::size_t start = 0;
  int count = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // An empty part or a fourth part is refused: "1,,2", "1,2," and "" fail at the empty part,
    // "1,2,3,4" fails when count is already 3.
    if (count == 3 || part.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(part.c_str(), &end);
    // The whole part must be a number: strtod stops at the "x" of "1.5x", and a part with no
    // digits leaves end at the start; both are refused.
    if (end == part.c_str() || *end != '\0') return false;
    out[static_cast<std::size_t>(count++)] = v;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // A single number is refused: "5" gives count 1, while "3,4" gives {3,4,0}.
  return count >= 2;
}

bool ParseCount(const std::string& text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Empty text and trailing characters, as in "10a", are refused.
  if (text.empty() || *end != '\0') return false;
  // Out-of-range counts stay out of range, to be refused with the reason.
  out = errno == ERANGE || v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
  return true;
}

struct CutOptions {
  std::string file, dataset, out;
  LineCut cut;
  bool optimal = true;  // no --points: the optimal number
  bool force = false;  // --force
};

// A coordinate option: X,Y or X,Y,Z into `target`.
CLI::Option* AddTriple(CLI::App& cmd, const std::string& name, std::array<double, 3>& target,
                       const std::string& form, const std::string& help) {
  // The callback runs while CLI11 parses, so a bad value is reported as a validation error of that
  // option; target is held by reference and must outlive parsing, which the shared options' fields
  // do.
  return cmd.add_option_function<std::string>(
         name,
         [&target, name, form](const std::string& text) {
           if (!ParseTriple(text, target)) throw CLI::ValidationError(name, "needs " + form + ", not '" + text + "'");
         },
         help)
      ->type_name(form);
}

// o is taken by copy, so ordering the ends and setting the optimal point count below change only
// this copy of the options.
int Cut(CutOptions o) {
  const std::vector<std::string> positional{o.file, o.dataset};
  const std::string& out = o.out;
  LineCut& cut = o.cut;
  const bool optimal = o.optimal;
  if (!out.empty()) {
    std::error_code same;
    // As in copy, equivalent is false through the error_code while the output does not exist yet,
    // so only an existing path that is the measurement is refused.
    if (std::filesystem::equivalent(positional[0], out, same)) return Usage("the map file must not be the measurement");
  }
  // The target is checked before the work: a folder, a device or a
  // measurement is refused, another file than a map only with --force.
  AnswerReplaceQuestions(o.force);
  if (!o.out.empty()) {
    std::string why;
    if (!PermitMapOutput(o.out, why)) return Fail(why);
  }

  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(positional[0], &error)) return Fail(error.empty() ? "cannot open " + positional[0] : error);
  NexusTree& tree = doc.Tree();
  NXattribute* data = tree.FindNode(positional[1], "", request::kLoadNow);
  NXdaten* node = AsNode(data);
  // A group, or a path that is not a dataset, is refused here, before the rank is looked at.
  if (!node || node->IsGroup()) return Fail("no dataset " + positional[1]);
  const std::size_t rank = node->Dims().size();
  if (rank != 2 && rank != 3)
    return Fail(positional[1] + ": a cut needs a dataset of rank 2 or 3 (rank " + std::to_string(rank) + ")");

  JobQueueScope queue;

  // Every cell gets the reference 1, as in the colour view of the dataset.
  DoubleMap map;
  CalcViewLink view;
  view.map = &map;
  auto manager = std::make_shared<CL_Copy2DoubleMap>();
  // The null factor and monitor are what give every cell the reference 1.
  manager->Setup(&view, &tree, data, nullptr, nullptr);
  ProgressLine progress("cut");
  // The progress total is the frame count only for rank 3; a rank-2 dataset is tracked with total
  // 0.
  progress.WatchWorkers(*manager, rank == 3 ? node->Dims()[0] : 0);
  const int result = manager->Run();
  progress.Finish();
  for (const std::string& note : manager->Notes()) std::fprintf(stderr, "kestrel-cli cut: %s\n", note.c_str());
  if (result < 0) return Fail(manager->Error().empty() ? "the dataset could not be copied" : manager->Error());
  // Values that could not be read would show as EMPTY along the line as if
  // the cells held nothing.
  if (node->LoadFailed())
    return Fail(positional[0] + ": " + positional[1] + " cannot be read: " + node->LoadFailure());
  // Unread frames would also read as EMPTY along the line, so any of them stops the cut.
  if (manager->FramesUnread() > 0)
    return Fail(positional[0] + ": " + positional[1] + ": " + std::to_string(manager->FramesUnread()) +
                " frame(s) cannot be read; no line is cut");

  cut.OrderEnds();
  if (optimal) {
    cut.points = cut.OptimalPoints(LineCutGrid::Of(map));
    // Fewer than two points cannot form a line, so the command stops and names the options that
    // change the count.
    if (cut.points < 2)
      return Fail("the line spans fewer than two cells along the X axis (" + std::to_string(cut.points) +
                  " points); give --points or choose another --axis");
  }
  DoubleMap line;
  if (!ComputeLineCut(map, cut, line, &error)) return Fail(error);
  if (!out.empty()) {
    const MapOrigin origin = CliMapOrigin(o.file);
    // The cut is written with reference 1 and no run information; only the origin of the
    // measurement is stored with it.
    if (!WriteMapHdf5(line, 1.0, out, &error, nullptr, &origin)) return Fail(error);
    std::printf("%d points written to %s\n", cut.points, out.c_str());
    return 0;
  }
  for (int k = 0; k < cut.points; ++k) {
    const double x = line.Axis(1)->Value(k);
    const double d = line.Data(k);
    const double r = line.Reference(k);
    // A point with no data, or no reference, prints EMPTY in both columns instead of a number.
    if (d == EMPTY || r == EMPTY) {
      std::printf("%.10g EMPTY EMPTY\n", x);
    } else {
      // Value and error are scaled by the reference: d = 400 and r = 2 print 200 and 10, since
      // sqrt(400) = 20 and 20 / 2 = 10.
      std::printf("%.10g %.10g %.10g\n", x, d / r, std::sqrt(d) / r);
    }
  }
  return 0;
}

const CliCommandRegistrar cutReg("cut", "a line cut through a dataset of rank 2 or 3", [](CLI::App& cmd) {
  auto o = std::make_shared<CutOptions>();
  cmd.add_option("FILE", o->file, "the NeXus file")->required();
  cmd.add_option("DATASET", o->dataset, "a dataset of rank 2 or 3")->required();
  AddTriple(cmd, "--from", o->cut.start, "X,Y[,Z]", "where the line starts, in cells")->required();
  AddTriple(cmd, "--to", o->cut.end, "X,Y[,Z]", "where the line ends, in cells")->required();
  AddTriple(cmd, "--width", o->cut.width, "WX,WY[,WZ]", "the box around every point that is summed (default 0,0,0)");
  cmd.add_option_function<std::string>(
         "--points",
         [o](const std::string& text) {
           // A count outside int is clamped by ParseCount instead of refused here.
           if (!ParseCount(text, o->cut.points))
             throw CLI::ValidationError("--points", "needs a whole number, not '" + text + "'");
           // Giving --points turns off the optimal count, so optimal stays true only when the
           // option is absent.
           o->optimal = false;
         },
         "points along the line (default: one per cell along the X axis)")
      ->type_name("N");
  cmd.add_option_function<std::string>(
         "--axis",
         [o](const std::string& axis) {
           if (axis != "x" && axis != "y" && axis != "z")
             throw CLI::ValidationError("--axis", "is x, y or z, not '" + axis + "'");
           // x, y and z become the axis numbers 0, 1 and 2.
           o->cut.xAxis = axis == "x" ? 0 : axis == "y" ? 1 : 2;
         },
         "the axis the points are counted along (default x)")
      ->type_name("x|y|z");
  cmd.add_option("--out", o->out, "write the cut as an HDF5 map file instead of printing it")
      ->type_name("MAP.h5")
      ->check(FileName());
  AddForce(cmd, o->force);
  return CliRun([o] { return Cut(*o); });
});

}  // namespace
}  // namespace kestrel::cli
