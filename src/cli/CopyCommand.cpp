// kestrel-cli copy: raw data into a map file, through the copy managers and
// their workers.
#include <array>
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "ParameterCheck.h"
#include "PartialResult.h"
#include "ProgressLine.h"
#include "ProjectionFrames.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "export/MapFileStream.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "geometry/parameters/ParameterAudit.h"
#include "geometry/projection/CL_Copy2DoubleMap.h"
#include "geometry/projection/NodeElements.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

struct CopyOptions {
  std::string file, dataset, out, factorPath, detectors;
  bool efficiency = false;
  bool allowPartial = false;
  bool allowDefaults = false;
  bool force = false;  // --force
  int threads = 0;     // 0: as many as there are processors
};

// The copy's frames go into the map file a block at a time: the block
// holds about kBlockBytes of cells, a whole number of the file's chunks.
// Two blocks are held: one is compressed and written while the frames of
// the next are read.
constexpr std::int64_t kBlockBytes = std::int64_t{32} << 20;

// Sink for the copy managers: Begin opens a MapFileStream and returns the block length in frames,
// Block starts writing a block whose first frame is `first`, End waits for the pending writes, and
// Finish then adds axes and run information. Each step leaves its failure text in error_, read
// back through Error().
class StreamedMapFile : public CopyBlockSink {
 public:
  StreamedMapFile(std::string fileName, double monitor) : fileName_(std::move(fileName)), monitor_(monitor) {}

  int Begin(const std::vector<int>& sizes) override {
    sizes_ = sizes;
    // sizes_ is stored before opening, so Begun() is true even when Open fails; the 0 returned
    // here reports that failure, with the reason in error_.
    if (!stream_.Open(fileName_, sizes, 3, monitor_, &error_)) return 0;
    // Cells of one frame are the first two sizes, multiplied by the fourth size when the map has
    // more than three.
    std::int64_t frameCells = static_cast<std::int64_t>(sizes[0]) * sizes[1];
    if (sizes.size() > 3) frameCells *= sizes[3];
    const int step = stream_.BlockStep();
    // The block length is the largest multiple of the stream's step that fits kBlockBytes at 17
    // bytes per cell, and never less than one step. Example: 512x512 frames give 33554432 / (17 *
    // 262144) = 7; with step 4 that rounds down to 4 frames. A frame larger than the budget gives
    // fit 0, so one step is used.
    const std::int64_t fit = kBlockBytes / (17 * std::max<std::int64_t>(frameCells, 1));
    return static_cast<int>(std::max<std::int64_t>(step, fit / step * step));
  }
  bool Block(const DoubleMap& block, int first) override { return stream_.Start(block, first, &error_); }
  bool End() override { return stream_.Wait(&error_); }
  std::string Error() const override { return error_; }

  // Copy uses this to decide which way the data went: true means the blocks went to the stream and
  // Finish must complete the file, false means map holds the whole copy.
  bool Begun() const { return !sizes_.empty(); }
  std::int64_t CellCount() const {
    std::int64_t cells = 1;
    for (int n : sizes_) cells *= n;
    return cells;
  }
  // Axes of cell numbers, as the copy's map has them.
  bool Finish(const MapRunInfo& run, const MapOrigin& origin, std::string& error) {
    // Each axis holds the cell numbers 0..n-1 of its dimension; sizes {3,2} give the axes {0,1,2}
    // and {0,1}.
    std::vector<std::vector<double>> axes;
    for (int n : sizes_) {
      std::vector<double> values(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) values[static_cast<std::size_t>(k)] = k;
      axes.push_back(std::move(values));
    }
    return stream_.Finish(axes, &run, &origin, &error);
  }

 private:
  std::string fileName_;
  double monitor_;
  MapFileStream stream_;
  std::vector<int> sizes_;
  std::string error_;
};

int Usage(const std::string& why) { return UsageError("copy", why); }
int Fail(const std::string& why) { return Failure("copy", why); }

int Copy(const CopyOptions& o) {
  std::vector<std::string> positional{o.file};
  if (!o.dataset.empty()) positional.push_back(o.dataset);
  const std::string &out = o.out, &factorPath = o.factorPath, &detectors = o.detectors;
  const bool efficiency = o.efficiency;
  const bool multi = !detectors.empty();
  // Without --detectors both FILE and DATASET are needed; with it, a DATASET is refused.
  if (positional.size() != (multi ? 1u : 2u)) return Usage(multi ? "give FILE only" : "give FILE and DATASET");
  std::error_code same;
  // equivalent returns false through the error_code when --out does not exist yet, so a new file
  // passes and only an existing path that is the measurement itself is refused.
  if (std::filesystem::equivalent(positional[0], out, same)) return Usage("the map file must not be the measurement");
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
  std::string unreadGroups;
  // A status of 0 or more is the exit code to return at once; a negative one means go on, with the
  // names of the unread groups kept in unreadGroups for the run information.
  if (const int status = CheckUnreadGroups("copy", positional[0], doc.UnreadGroups(), o.allowPartial, &unreadGroups); status >= 0)
    return status;
  NexusTree& tree = doc.Tree();
  ParameterDocument source{&tree, 2};
  ExperimentParameterLayer sheet(&source);
  const std::string monitorPath = sheet.beam.Path(ExperimentParameterBeam::kMonitor);
  // An empty monitor path leaves monitor null, which gives every frame the reference 1 as the
  // message below says.
  NXattribute* monitor = monitorPath.empty() ? nullptr : tree.FindNode(monitorPath, "", request::kLoadNow);
  if (!monitor) std::fprintf(stderr, "kestrel-cli copy: no monitor; every frame gets the reference 1\n");
  // The monitor gives every frame its reference: readable and finite, or
  // the user allowed 1 in place of what is not.
  ParameterAudit audit(tree);
  if (monitor) audit.Series(monitorPath, "the monitor", 1.0);
  std::vector<std::string> standIns;
  // As with the unread groups, a status of 0 or more ends the command; the parameters replaced by
  // defaults are collected in standIns and stored with the map.
  if (const int status = CheckParameters("copy", positional[0], audit, o.allowDefaults, o.allowPartial, &standIns);
      status >= 0)
    return status;
  // A monitor whose values cannot be read at all: 1 for every frame, as
  // allowed.
  if (monitor && !monitor->InMemory()) monitor = nullptr;

  JobQueueScope queue;
  queue.SetThreads(o.threads);

  DoubleMap map;  // the whole map of a small copy, else a block of frames
  // Created before either branch so that, after the run, Begun() tells whether the manager
  // streamed into it or filled map.
  StreamedMapFile streamed(out, sheet.beam.GetMonitor());
  CalcViewLink view;
  view.map = &map;
  std::vector<std::string> notes;
  MissingParts missing;
  int result = -1;
  if (multi) {
    if (sheet.CreateDetectors(source) == 0) return Fail(positional[0] + " has no area detector with data");
    // Each detector gets three flags, all 0 to start; only the detectors named in the list get 1,
    // 0 and the --efficiency choice.
    std::vector<std::array<std::uint8_t, 3>> flags(static_cast<std::size_t>(sheet.DetectorCount()),
                                                   std::array<std::uint8_t, 3>{0, 0, 0});
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = detectors.find(',', start);
      // For the last name comma is npos and substr takes the rest of the text; "A,B" gives "A"
      // from position 0, then "B" from position 2.
      const std::string name = detectors.substr(start, comma == std::string::npos ? comma : comma - start);
      for (int k = 0; k < sheet.DetectorCount(); ++k)
        if (name == "all" || sheet.Detector(k)->DetectorName() == name) {
          flags[static_cast<std::size_t>(k)] = {1, 0, static_cast<std::uint8_t>(efficiency ? 1 : 0)};
        }
      // A name matching no detector stops the command with a usage error before anything is
      // copied; "all" is accepted as it stands.
      if (name != "all" && sheet.DetectorIndexOf(name) < 0) return Usage("no detector '" + name + "'");
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    auto manager = std::make_shared<CL_Copy2MultiDoubleMap>();
    manager->Setup(&view, &tree, &sheet, flags, monitor);
    manager->StreamTo(&streamed);
    ProgressLine progress("copy");
    progress.WatchWorkers(*manager, ProjectionFrames(tree, sheet, flags, -1, 0));
    result = manager->Run();
    progress.Finish();
    notes = manager->Notes();
    error = manager->Error();
    missing = {manager->DetectorsSkipped(), manager->FramesUnread()};
  } else {
    NXattribute* data = FindFrameData(&tree, positional[1], "");
    if (!data) return Fail("no dataset " + positional[1]);
    NXattribute* factor = nullptr;
    if (!factorPath.empty()) {
      factor = tree.FindNode(factorPath, "", request::kLoadNow);
      if (!factor) return Fail("no factor dataset " + factorPath);
    }
    auto manager = std::make_shared<CL_Copy2DoubleMap>();
    manager->Setup(&view, &tree, data, factor, monitor);
    manager->StreamTo(&streamed);
    ProgressLine progress("copy");
    const NXdaten* node = AsNode(data);
    // The progress total is the frame count of a rank-3 dataset, its first dimension, and 0 for
    // any other rank.
    progress.WatchWorkers(*manager, node && node->Dims().size() == 3 ? node->Dims()[0] : 0);
    result = manager->Run();
    progress.Finish();
    notes = manager->Notes();
    error = manager->Error();
    missing = {0, manager->FramesUnread()};
  }
  // The managers' notes are printed even when the copy then fails, so the reasons reach the user.
  for (const std::string& note : notes) std::fprintf(stderr, "kestrel-cli copy: %s\n", note.c_str());
  // A negative result means nothing usable was copied; the manager's error text is used when it
  // gave one.
  if (result < 0) return Fail(error.empty() ? "nothing could be copied" : error);
  // Skipped detectors and unread frames stop the command here unless --allow-partial is given;
  // otherwise they go into the lacks text below.
  if (const int status = CheckPartial("copy", missing, o.allowPartial); status >= 0) return status;
  MapRunInfo run = RunInfoOf(doc.Tree());
  const MapOrigin origin = CliMapOrigin(o.file);
  run.standIns = standIns;
  // The separator appears only when both texts are non-empty: "G" and "M" give "G; M", "G" and ""
  // give just "G".
  run.lacks = unreadGroups + (unreadGroups.empty() || missing.Text().empty() ? "" : "; ") + missing.Text();
  if (streamed.Begun()) {
    if (!streamed.Finish(run, origin, error)) return Fail(error);
  } else if (!WriteMapHdf5(map, sheet.beam.GetMonitor(), out, &error, &run, &origin)) {
    return Fail(error);
  }
  // A streamed copy never fills map, so its cell count comes from the sizes passed to Begin.
  const std::int64_t cells = streamed.Begun() ? streamed.CellCount() : map.CellCount();
  std::printf("%lld cells written to %s\n", static_cast<long long>(cells), out.c_str());
  return 0;
}

// Options are bound to fields of one shared CopyOptions while CLI11 parses; the returned run
// captures that pointer, so Copy reads the parsed values.
const CliCommandRegistrar copyReg("copy", "copy a dataset or the detectors' frames into a map file", [](CLI::App& cmd) {
  auto o = std::make_shared<CopyOptions>();
  cmd.add_option("FILE", o->file, "the measurement")->required();
  cmd.add_option("DATASET", o->dataset,
                 "the dataset to copy, a path such as Root/entry_1/Q4/ADET1/data (without it: --detectors)");
  cmd.add_option("--factor", o->factorPath, "a dataset every value is multiplied by")->type_name("PATH");
  cmd.add_option("--detectors", o->detectors, "copy the frames of these detectors (comma-separated names, or all)")
      ->type_name("LIST|all");
  cmd.add_flag("--efficiency", o->efficiency, "with --detectors: correct by the detector efficiency");
  AddWholeNumber(cmd, "--threads", o->threads, 1, 256,
                 "at most N threads copying frames and compressing the map file's chunks (default: the processors); "
                 "the file does not depend on it");
  AddAllowPartial(cmd, o->allowPartial);
  AddAllowDefaults(cmd, o->allowDefaults);
  cmd.add_option("--out", o->out, "the HDF5 map file to write")
      ->type_name("MAP.h5")
      ->check(FileName())
      ->required();
  AddForce(cmd, o->force);
  return CliRun([o] { return Copy(*o); });
});

}  // namespace
}  // namespace kestrel::cli
