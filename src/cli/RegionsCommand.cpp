// kestrel-cli regions: the region list of a manipulation file, and the peak
// search of "Add Peaks..." on a map file or a dataset, written as a
// manipulation file.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "export/MapFileCounts.h"
#include "export/MapFileHdf5.h"
#include "support/KestrelVersion.h"
#include "geometry/projection/NodeElements.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"
#include "numeric/DoubleMap.h"
#include "regions/ManipulationFile.h"
#include "regions/PeakSearch.h"
#include "regions/RegionExport.h"

namespace kestrel::cli {
namespace {

// The positional FILE of "regions list". The registrar keeps it in a shared_ptr, so CLI11 fills it
// during parsing and List reads it afterwards.
struct ListOptions {
  std::string file;
};

// Options of "regions search", filled by CLI11 before Search runs; the defaults are the ones the
// help texts name. fwhm stays text until Search splits it into three numbers, and mode -1 is
// handed to PeakAxisNames as it stands.
struct SearchOptions {
  std::string file, dataset, out, detector, entry;
  int pixels = 4;
  double cut = 10.0;
  std::string fwhm = "0.1,0.1,0.1";
  int mode = -1;
  double monitor = 1.0;
  // Set by --values-as-counts: a map file's values are then read as counts, and Search skips its
  // check for positive values without known counts.
  bool valuesAsCounts = false;
};

// One line per region: the 17 fields of the dialog's "Copy".
void PrintRegions(const RegionSnapshot& regions) {
  // RegionClipboardText may end lines with "\r\n"; every carriage return is dropped, so standard
  // output gets line feeds only.
  std::string text = RegionClipboardText(regions);
  std::string out;
  for (char c : text)
    if (c != '\r') out += c;
  // fwrite sends the bytes unchanged, so a '%' in a region's text is never taken as a format.
  std::fwrite(out.data(), 1, out.size(), stdout);
}

int List(const ListOptions& o) {
  RegionSnapshot regions;
  std::string message;
  // A missing path or a folder gets a short message of its own before the reader is asked.
  if (!std::filesystem::is_regular_file(o.file)) return Failure("regions list", "no file " + o.file);
  if (!ReadManipulationFile(o.file, regions, message)) return Failure("regions list", o.file + ": " + message);
  PrintRegions(regions);
  return 0;
}

// Fills the map from a node of rank 1 to 4: the last dimension becomes the
// first axis (as the colour views show a dataset), references 1.
bool FillMap(NXattribute* node, DoubleMap& map, std::string& error) {
  // A node that is no data node, or that is a group, cannot fill a map.
  NXdaten* data = AsNode(node);
  if (data == nullptr || data->IsGroup()) {
    error = "not a dataset";
    return false;
  }
  const std::vector<std::int32_t> dims = data->Dims();
  if (dims.empty() || dims.size() > 4) {
    error = "a dataset of rank 1 to 4 is needed";
    return false;
  }
  // n is filled backwards from dims and unused axes stay 0: dims {5, 20, 30} give n {30, 20, 5, 0}
  // and count 3000.
  int n[4] = {0, 0, 0, 0};
  std::int64_t count = 1;
  for (std::size_t a = 0; a < dims.size(); ++a) {
    n[a] = dims[dims.size() - 1 - a];
    // A dimension below 1 is refused here, so Create and ReadElements never see an empty or
    // negative size.
    if (n[a] < 1) {
      error = "the dataset is empty";
      return false;
    }
    count *= n[a];
  }
  if (!map.Create(n[0], n[1], n[2], n[3])) {
    error = "no memory for a map of " + std::to_string(count) + " cells";
    return false;
  }
  std::vector<double> values;
  // All count elements are read from offset 0 in the dataset's storage order, which the reversed
  // axes make the map's order too.
  if (!ReadElements(node, 0, count, values)) {
    error = "the data could not be read";
    return false;
  }
  double* value = map.ValueArray();
  double* reference = map.ReferenceArray();
  // Cells are copied one to one by index.
  for (std::int64_t i = 0; i < count; ++i) {
    value[i] = values[static_cast<std::size_t>(i)];
    reference[i] = 1.0;
  }
  return true;
}

int Search(const SearchOptions& o) {
  const std::string name = "regions search";
  PeakSearchSettings settings;
  settings.pixels = o.pixels;
  settings.relativeCut = o.cut;
  const std::vector<std::string> widths = Split(o.fwhm);
  if (widths.size() != 3) return UsageError(name, "--fwhm needs three numbers X,Y,Z");
  for (std::size_t i = 0; i < 3; ++i)
    if (!ParseDouble(widths[i], settings.fwhm[i])) return UsageError(name, "--fwhm: '" + widths[i] + "' is no number");
  std::string message;
  // Pixels, cut and widths are checked together before any file is opened, so bad settings cost no
  // reading.
  if (!CheckPeakSearchSettings(settings, message)) return UsageError(name, message);
  std::error_code same;
  // With the error_code form, an output that does not exist yet compares as different; only an
  // existing file that is the input itself is refused.
  if (std::filesystem::equivalent(o.file, o.out, same)) return UsageError(name, "the output must not be the input");

  std::string error;
  DoubleMap map;
  if (o.dataset.empty()) {
    // A map file: "Data", its empty cells and its axes "Axes0", "Axes1", ...
    // The search starts only where a cell holds 3 counts or more, as in the
    // colour view, whose map holds the counts and references; the file
    // keeps them in "Data" and "Sigma", and they are restored from there.
    // A file that is no map file may be a measurement: its DATASET is named
    // then. A map file that cannot be read is told as it is.
    const auto unread = [&] {
      // Only a reader error containing " is no map file" gets the hint to name a DATASET; any
      // other error is passed on word for word.
      return Failure(name, error.find(" is no map file") != std::string::npos
                               ? error + ": name a DATASET of a measurement"
                               : error);
    };
    if (o.valuesAsCounts) {
      if (!ReadMapFile(o.file, map, error)) return unread();
    } else {
      MapCounts counts;
      if (!ReadMapFileCounts(o.file, map, error, counts)) return unread();
      // A positive value whose counts cannot be recovered stops the search, since the 3-count
      // threshold could not be judged for it; the message tells whether "Sigma" is missing or not
      // above 0.
      if (counts.unknownPositive > 0) {
        return Failure(name, o.file + ": the map file does not tell the counts behind " +
                                 std::to_string(counts.unknownPositive) + " value(s) (" +
                                 (counts.withSigma ? "a \"Sigma\" not above 0" : "it has no \"Sigma\"") +
                                 "), which decide where the search starts; --values-as-counts takes the values "
                                 "as the counts");
      }
    }
  } else {
    // The thread is declared first, so it is destroyed after the document that is built on it.
    NexusThread thread;
    HeadlessDocument doc(thread);
    if (!doc.Open(o.file, &error)) return Failure(name, error.empty() ? "cannot open " + o.file : error);
    // kLoadNow asks for the node to be loaded at once; a null result means the path names nothing.
    NXattribute* node = doc.Tree().FindNode(o.dataset, "", request::kLoadNow);
    if (node == nullptr) return Failure(name, "no dataset " + o.dataset);
    if (!FillMap(node, map, error)) return Failure(name, o.dataset + ": " + error);
  }
  RegionSnapshot peaks;
  PeakSearchControl control;
  // hardware_concurrency may return 0 when the count is unknown; at least one thread is always
  // asked for.
  control.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (!SearchPeaks(map, settings, PeakAxisNames(o.mode), o.monitor, peaks, message, control))
    return Failure(name, message);
  // Empty detector and entry, the defaults, leave every region applying to all detectors and
  // entries.
  for (Region& peak : peaks) {
    peak.detector = o.detector;
    peak.entry = o.entry;
  }
  // Regions are numbered 1, 2, 3, ... in the order SearchPeaks returned them, whatever numbers
  // they had before.
  for (std::size_t i = 0; i < peaks.size(); ++i) peaks[i].number = static_cast<int>(i) + 1;
  // The file records the program name and version as its writer and the input's absolute path as
  // its source.
  if (!WriteManipulationFile(o.out, peaks, std::string("kestrel-cli ") + kKestrelVersion,
                             std::filesystem::absolute(o.file).string(), message))
    return Failure(name, message);
  // The regions go to standard output and the summary to standard error, so stdout holds only
  // region lines.
  PrintRegions(peaks);
  std::fprintf(stderr, "kestrel-cli regions search: %zu peaks written to %s\n", peaks.size(), o.out.c_str());
  return 0;
}

const CliCommandRegistrar regionsReg(
    "regions", "list the regions of a manipulation file, or find peaks and write them as one", [](CLI::App& cmd) {
      // Exactly one of "list" and "search" must be given.
      cmd.require_subcommand(1);
      // The option structs are shared with the run callback below, which outlives this setup
      // lambda.
      auto list = std::make_shared<ListOptions>();
      CLI::App* listCmd = cmd.add_subcommand("list", "print the regions of a manipulation file, one per line");
      listCmd->add_option("FILE", list->file, "the manipulation file (XML)")->required()->type_name("");

      auto search = std::make_shared<SearchOptions>();
      CLI::App* searchCmd = cmd.add_subcommand(
          "search", "find the peaks of a map file (kestrel-cli project/copy) or of a dataset as \"Add Peaks...\" does");
      searchCmd->add_option("FILE", search->file, "a map file (MAP.h5) or a measurement")->required()->type_name("");
      searchCmd
          ->add_option("DATASET", search->dataset, "with a measurement: the dataset, e.g. Root/entry_1/Q4/ADET1/data")
          ->type_name("");
      searchCmd->add_option("--out", search->out, "the manipulation file to write")->required()->check(FileName());
      // --pixels is refused outside 2 to 1000000 while parsing.
      AddWholeNumber(*searchCmd, "--pixels", search->pixels, 2, 1000000, "\"Number of Pixel\" (default 4)");
      AddNumber(*searchCmd, "--cut", search->cut, "\"Relative cut [%]\", inside 0 ... 100 (default 10)");
      searchCmd->add_option("--fwhm", search->fwhm, "FWHM X,Y,Z of the spheres (default 0.1,0.1,0.1)");
      AddWholeNumber(*searchCmd, "--mode", search->mode, -1, 99,
                     "transformation mode of the map, for the axis names (11: H, K, L; default: x?, y?, z?)");
      AddNumber(*searchCmd, "--monitor", search->monitor, "the factor of the intensities \"I\" (default 1)");
      searchCmd->add_flag("--values-as-counts", search->valuesAsCounts,
                          "take a map file's values as the counts (a file without \"Sigma\")");
      searchCmd->add_option("--detector", search->detector, "the detector the regions apply to (default: all)");
      searchCmd->add_option("--entry", search->entry, "the entry the regions apply to (default: all)");

      // Whichever subcommand CLI11 parsed decides what runs; its return value is the exit code.
      return CliRun([list, search, listCmd, searchCmd] {
        if (listCmd->parsed()) return List(*list);
        if (searchCmd->parsed()) return Search(*search);
        return UsageError("regions", "give 'list' or 'search'");
      });
    });

}  // namespace
}  // namespace kestrel::cli
