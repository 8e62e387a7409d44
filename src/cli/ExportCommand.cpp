// kestrel-cli export: the file exports of the plot views over a map file
// (kestrel-cli project/copy) - Fullprof and Plover text, POV-Ray scene data
// and density files, tuple and array CSV, BMP and PNG pictures per slice and
// an SVG picture - with the same writers as the desktop program.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "support/FormatText.h"
#include "support/KestrelVersion.h"
#include "export/CsvExport.h"
#include "export/Dib.h"
#include "export/ExportFile.h"
#include "export/MapFileCounts.h"
#include "export/MapFileHdf5.h"
#include "export/MapFileNexus.h"
#include "export/FullprofExport.h"
#include "export/MapPicture.h"
#include "export/PloverExport.h"
#include "export/PovExport.h"
#include "numeric/DoubleMap.h"
#include "numeric/Empty.h"

namespace kestrel::cli {
namespace {

// The command name passed to Failure and UsageError, so every message of this command carries it.
constexpr const char* kName = "export";
// The values --format accepts; ExportFiles refuses any other one with a usage error before a map
// file is read.
const std::vector<std::string> kFormats = {"fullprof",   "plover",      "pov-plane", "pov-multi", "pov-object",
                                           "pov-density", "csv-tuple", "csv-array", "bmp",       "png",
                                           "svg"};

// Filled by the options of the registrar below. EMPTY in the number fields and -1 in slice mean
// the option was not given.
struct ExportOptions {
  std::vector<std::string> maps;
  std::string format, out;
  double monitor = 1.0;
  // Fullprof
  bool noWeight = false, emptyAsZero = false, allInOne = false, multiX = false;
  // The value "\x01" marks a delimiter not given; ExportFiles turns it into an empty string, so
  // Fullprof keeps its own default and CSV falls back to ";".
  std::string delimiter = "\x01";  // not given
  std::string prefix, suffix, extension = "XY";
  // Plover
  std::string title, xName, yName;
  // POV-Ray and pictures
  double factor = 1.0;
  // low and high become POV-Ray height limits only when given. lower and upper default to the
  // smallest and largest value of the map.
  double low = EMPTY, high = EMPTY, lower = EMPTY, upper = EMPTY;
  // PlaneOf passes -1 through for maps with fewer than three axes and refuses it for three-axis
  // maps.
  int slice = -1;  // not given
  bool color = false;
  // CSV
  bool keepEmpty = false;
  // Handed to AnswerReplaceQuestions before any file is written.
  bool force = false;
};

int Fail(const std::string& why) { return Failure(kName, why); }

// Smallest and largest value x monitor of the map (0 and 1 when it has none).
void ValueRange(const DoubleMap& map, double monitor, double& lo, double& hi) {
  // EMPTY marks "nothing seen yet", so the first non-empty cell sets both ends. Example: cells 2,
  // EMPTY and 5 with monitor 2 give lo 4 and hi 10.
  lo = EMPTY;
  hi = EMPTY;
  for (std::int64_t i = 0; i < map.CellCount(); ++i) {
    const double v = ExportValue(map, i);
    if (v == EMPTY) continue;
    if (lo == EMPTY || v * monitor < lo) lo = v * monitor;
    if (hi == EMPTY || v * monitor > hi) hi = v * monitor;
  }
  // A map with only empty cells gets the range 0 to 1, so the grey scale still has a span.
  if (lo == EMPTY) lo = 0.0;
  if (hi == EMPTY) hi = 1.0;
}

// A grey scale from `lower` (black) to `upper` (white); empty cells white.
std::function<ColorRef(double)> Grey(double lower, double upper) {
  return [lower, upper](double v) {
    if (v == EMPTY) return MakeColorRef(255, 255, 255);
    // Places v within the range. Example: lower 0, upper 10 and v 2.5 give t 0.25 and grey
    // int(63.75 + 0.5) = 64. When upper is not above lower, the scale is a step: black below
    // upper, white from upper on.
    double t = upper > lower ? (v - lower) / (upper - lower) : (v >= upper ? 1.0 : 0.0);
    t = std::clamp(t, 0.0, 1.0);
    const int g = static_cast<int>(t * 255.0 + 0.5);
    return MakeColorRef(g, g, g);
  };
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  // Only the text's character is lowercased, so `end` must be given in lower case (".bmp",
  // ".png"); "Out.PNG" then matches ".png".
  return std::equal(end.begin(), end.end(), text.end() - static_cast<long>(end.size()),
                    [](char e, char t) { return std::tolower(static_cast<unsigned char>(t)) == e; });
}

std::string Stem(const std::string& path) {
  // Strips the folders and then the last extension only: "/d/run.map.h5" gives "run.map". A name
  // whose only dot leads it, like ".h5", is kept whole.
  const std::string name = std::filesystem::path(path).filename().string();
  const std::size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The map files read: no output may take the place of one of them,
// whatever name the format derives (base_0000.bmp, scene_0.inc, x.df3, ...).
std::vector<std::string> inputs;

bool IsInput(const std::string& path) {
  for (const std::string& input : inputs) {
    std::error_code ec;
    // The error_code form does not throw; a comparison that fails, for example for an output not
    // yet on disk, counts as a different file.
    if (std::filesystem::equivalent(input, path, ec)) return true;
  }
  return false;
}

// Refuses (exit 1) before anything is written when one of the names a
// format derives is an input; 0 when none is.
int RefuseInputs(const std::vector<std::string>& names) {
  // All names are checked before the first is written, so a refused multi-file export writes
  // nothing.
  for (const std::string& name : names)
    if (IsInput(name)) return Fail(name + " is an input of this export; it is not replaced");
  return 0;
}

// The files this export has written: removed again when a later one fails.
ExportFileSet* written = nullptr;

int Write(const std::string& path, const std::string& bytes) {
  // Names derived from --out are checked here, as well as --out itself.
  if (IsInput(path)) return Fail(path + " is an input of this export; it is not replaced");
  std::string error;
  // While Export's set is active, the file goes through it, so a later failure can take it back.
  if (!(written ? written->Write(path, bytes, &error) : WriteExportFile(path, bytes, &error))) return Fail(error);
  // Each written path goes to standard output, one per line.
  std::printf("%s\n", path.c_str());
  return 0;
}

// Writes the file through `fill`, which hands its text to the stream piece
// by piece.
int WriteStreamed(const std::string& path, const std::function<void(ExportFileStream&)>& fill) {
  if (IsInput(path)) return Fail(path + " is an input of this export; it is not replaced");
  ExportFileStream stream;
  std::string error;
  if (!stream.Open(path, &error)) return Fail(error);
  fill(stream);
  // The set learns of the file only after Commit succeeds.
  if (!stream.Commit(&error)) return Fail(error);
  if (written) written->Written(path);
  std::printf("%s\n", path.c_str());
  return 0;
}

// The plane a single-plane export writes: a three-axis map needs --slice.
bool PlaneOf(const DoubleMap& map, const ExportOptions& o, int& plane, std::string& error) {
  plane = o.slice;
  // Maps with one or two axes take no slice; plane stays as given, -1 when --slice is absent.
  if (map.Dims() < 3) return true;
  if (o.slice < 0) {
    error = o.format + " writes one plane of a map with " + std::to_string(map.Dims()) + " axes: choose it with --slice (0 to " +
            std::to_string(map.AxisSize(3) - 1) + ")";
    return false;
  }
  // Axis 3 is the third axis. Example: a third axis of 40 planes and --slice 40 give "slice 40 is
  // not in the map (0 to 39)".
  if (o.slice >= map.AxisSize(3)) {
    error = "slice " + std::to_string(o.slice) + " is not in the map (0 to " + std::to_string(map.AxisSize(3) - 1) + ")";
    return false;
  }
  return true;
}

int ExportFiles(const ExportOptions& o) {
  if (std::find(kFormats.begin(), kFormats.end(), o.format) == kFormats.end()) {
    return UsageError(kName, "--format: '" + o.format + "' is none of fullprof, plover, pov-plane, pov-multi, "
                             "pov-object, pov-density, csv-tuple, csv-array, bmp, png, svg");
  }
  // Only Fullprof writes several curves; every other format reads just one map.
  if (o.maps.size() > 1 && o.format != "fullprof") return UsageError(kName, "only fullprof takes several maps");
  // Shared with Write, WriteStreamed and RefuseInputs, which compare every output name with these
  // maps.
  inputs = o.maps;
  if (IsInput(o.out)) return UsageError(kName, "the output must not be the input");
  std::vector<std::unique_ptr<DoubleMap>> maps;
  MapRunInfo run;
  // The Fullprof weight is sqrt(data) / reference: the cells need the
  // counts behind their values, which the map file's "Sigma" tells.
  const bool weights = o.format == "fullprof" && !o.noWeight;
  std::vector<MapCounts> counts;
  for (const std::string& file : o.maps) {
    auto map = std::make_unique<DoubleMap>();
    std::string error;
    // Only the first map's run information is kept; it later feeds the Plover header.
    MapRunInfo* runOut = maps.empty() ? &run : nullptr;
    if (weights) {
      // One MapCounts per file, in the order of o.maps, so counts[i] belongs to maps[i]. Without
      // weights the vector stays empty.
      counts.emplace_back();
      if (!ReadMapFileCounts(file, *map, error, counts.back(), runOut)) return Fail(error);
    } else if (!ReadMapFile(file, *map, error, runOut)) {
      return Fail(error);
    }
    maps.push_back(std::move(map));
  }
  // Every format but fullprof uses only this first map.
  const DoubleMap& map = *maps.front();
  const double m = o.monitor;
  const std::string delimiter = o.delimiter == "\x01" ? std::string() : o.delimiter;

  if (o.format == "fullprof") {
    FullprofOptions f;
    f.weight = !o.noWeight;
    f.emptyAsZero = o.emptyAsZero;
    f.multiX = o.multiX;
    f.delimiter = delimiter;
    for (const auto& one : maps)
      if (one->Dims() != 1) return Fail("a Fullprof file takes one-dimensional maps (curves) only");
    for (std::size_t i = 0; i < counts.size(); ++i) {
      const MapCounts& c = counts[i];
      // The first map with cells of unknown counts stops the export, because its weights would be
      // false.
      if (c.unknown == 0) continue;
      return Fail(o.maps[i] + ": the map file does not tell the counts behind " + std::to_string(c.unknown) +
                  " value(s) (first: cell " + std::to_string(c.firstUnknown) + "; " +
                  (c.withSigma ? "a negative value or a \"Sigma\" not above 0" : "it has no \"Sigma\"") +
                  "), so it gives no true weight; --no-weight writes the file without the weight column");
    }
    // With one map, or with --all-in-one, a single file is written at --out. Without --all-in-one,
    // only the first map's columns are written.
    if (o.allInOne || maps.size() == 1) {
      std::vector<FullprofCurve> curves;
      for (std::size_t i = 0; i < maps.size(); ++i) curves.push_back({maps[i].get(), Stem(o.maps[i])});
      const std::string text = o.allInOne ? FullprofAllInOne(curves, m, f) : FullprofColumns(map, m, f);
      return Write(o.out, WithCrLf(text));
    }
    // One file per map in the folder --out.
    if (!std::filesystem::is_directory(o.out)) return Fail("with several maps --out names a folder");
    for (std::size_t i = 0; i < maps.size(); ++i) {
      const std::string name = FullprofFileName(o.out, o.prefix, Stem(o.maps[i]), o.suffix, o.extension);
      // The files written before this one are removed when Export sees the failure.
      if (Write(name, WithCrLf(FullprofColumns(*maps[i], m, f))) != 0) return kExitFailure;
    }
    return 0;
  }
  if (o.format == "plover") {
    PloverInfo info;
    info.program = std::string("Kestrel ") + kKestrelVersion;
    info.monitor = m;
    info.xName = o.xName;
    info.yName = o.yName;
    // A map file's values carry the monitor of the view already; its header
    // names that monitor and the axes as the window's export does.
    MapAnnotations notes;
    // The annotations are optional: when they cannot be read, the header monitor and axis names
    // come from the options alone.
    if (ReadMapAnnotations(o.maps.front(), notes)) {
      // Example: a file monitor of 1000 and --monitor 2 give a header monitor of 2000.
      info.headerMonitor = notes.monitor * m;
      // Names given on the command line win over the file's axis names.
      if (info.xName.empty() && !notes.axisNames.empty()) info.xName = notes.axisNames[0];
      if (info.yName.empty() && notes.axisNames.size() > 1) info.yName = notes.axisNames[1];
    }
    info.title = o.title.empty() ? Stem(o.maps.front()) : o.title;
    if (run.known) {
      info.runNumber = run.runNumber;
      info.vestalFile = run.vestalFile;
      info.wavelength = run.wavelength;
    }
    std::string error;
    if (map.Dims() > 3) return Fail("a Plover file takes a map with one to three axes");
    // A three-axis map needs --slice; the plane chosen goes to the Plover text as info.slice.
    if (!PlaneOf(map, o, info.slice, error)) return Fail(error);
    return Write(o.out, WithCrLf(PloverText(map, info)));
  }

  // The range is of value × monitor. --lower and --upper replace each end on its own; for example,
  // values 0 to 50, monitor 2 and --upper 80 give 0 to 80.
  double lo = 0, hi = 1;
  ValueRange(map, m, lo, hi);
  const double lower = o.lower == EMPTY ? lo : o.lower;
  const double upper = o.upper == EMPTY ? hi : o.upper;
  // Tests whether the format begins with "pov-".
  if (o.format.rfind("pov-", 0) == 0) {
    PovOptions p;
    p.monitor = m;
    p.factor = o.factor;
    // Each limit flag tells whether its option was given.
    p.lowLimit = o.low != EMPTY;
    p.low = o.low == EMPTY ? 0.0 : o.low;
    p.highLimit = o.high != EMPTY;
    p.high = o.high == EMPTY ? 1.0 : o.high;
    p.slice = o.slice;
    p.lower = lower;
    p.upper = upper;
    // Without --color, p.color is left at its default.
    if (o.color) p.color = Grey(lower, upper);
    // pov-multi, pov-object and pov-density need exactly three axes.
    if (o.format != "pov-plane" && map.Dims() != 3) return Fail(o.format + " needs a map with three axes");
    if (o.format == "pov-plane") {
      if (map.Dims() < 2 || map.Dims() > 3) return Fail("pov-plane needs a map with two or three axes");
      int plane = 0;
      std::string error;
      if (!PlaneOf(map, o, plane, error)) return Fail(error);
      // The plane is streamed in pieces with CR LF line ends rather than built in memory.
      return WriteStreamed(o.out, [&](ExportFileStream& stream) {
        PovPlaneWrite(map, plane, p, "\r\n", [&](std::string_view piece) { stream.Write(piece); });
      });
    }
    if (o.format == "pov-object") return Write(o.out, WithCrLf(PovObjectText(map, p)));
    if (o.format == "pov-multi") {
      std::vector<std::string> names;
      // One file per plane of the third axis. All names are refused together before the first
      // plane is written.
      for (int k = 0; k < map.AxisSize(3); ++k) names.push_back(PovMultiName(o.out, k));
      if (RefuseInputs(names) != 0) return kExitFailure;
      for (int k = 0; k < map.AxisSize(3); ++k) {
        const int status = WriteStreamed(PovMultiName(o.out, k), [&](ExportFileStream& stream) {
          PovPlaneWrite(map, k, p, "\r\n", [&](std::string_view piece) { stream.Write(piece); });
        });
        if (status != 0) return status;
      }
      return 0;
    }
    // Only pov-density is left here. It writes to the name PovDensityName derives from --out, and
    // Write checks that name against the inputs.
    std::string bytes, error;
    if (!PovDensityBytes(map, p, bytes, error)) return Fail(error);
    return Write(PovDensityName(o.out), bytes);
  }
  if (o.format == "csv-tuple" || o.format == "csv-array") {
    CsvOptions c;
    // An empty or absent delimiter means ";" for CSV.
    c.delimiter = delimiter.empty() ? std::string(";") : delimiter;
    // Empty cells are written as 0 unless --keep-empty.
    c.emptyAsZero = !o.keepEmpty;
    c.monitor = m;
    const std::string base = CsvBaseName(o.out);
    std::vector<std::string> names;
    for (int s = 0; s < CsvSliceCount(map); ++s) names.push_back(CsvSliceName(base, s));
    // CSV writes one file per slice, so all slice names are checked before the first file is
    // written.
    if (RefuseInputs(names) != 0) return kExitFailure;
    for (int s = 0; s < CsvSliceCount(map); ++s) {
      const std::string text = o.format == "csv-tuple" ? CsvTupleText(map, s, c) : CsvArrayText(map, s, c);
      if (Write(CsvSliceName(base, s), WithCrLf(text)) != 0) return kExitFailure;
    }
    return 0;
  }
  // Pictures: one pixel per cell, grey from lower to upper.
  if (map.Dims() > 3) return Fail("a picture needs a map with one to three axes");
  // One grey scale serves every slice, so equal values get the same grey in each picture.
  const auto color = Grey(lower, upper);
  if (o.format == "svg") {
    int plane = -1;
    std::string error;
    if (!PlaneOf(map, o, plane, error)) return Fail(error);
    // The plane is only used for three-axis maps; smaller maps pass -1.
    const MapPicture picture = PictureOfMap(map, map.Dims() == 3 ? plane : -1, m, color);
    // A picture of width 0 stops the export before anything is written.
    if (picture.width == 0) return Fail("no picture of the map");
    return Write(o.out, SvgOfPicture(picture, Stem(o.maps.front())));
  }
  const std::string ending = o.format == "bmp" ? ".bmp" : ".png";
  std::string base = o.out;
  // Strips a ".bmp" or ".png" of any case (4 characters). Example: "scan.PNG" with a three-axis
  // map gives "scan_0003.png" for slice 3.
  if (EndsWithNoCase(base, ending)) base.resize(base.size() - 4);
  // Maps with one or two axes give a single picture, named base plus ending.
  const int slices = map.Dims() == 3 ? map.AxisSize(3) : 1;
  auto pictureName = [&](int s) { return map.Dims() == 3 ? base + FormatText("_%04d", s) + ending : base + ending; };
  std::vector<std::string> names;
  for (int s = 0; s < slices; ++s) names.push_back(pictureName(s));
  if (RefuseInputs(names) != 0) return kExitFailure;
  for (int s = 0; s < slices; ++s) {
    const MapPicture picture = PictureOfMap(map, map.Dims() == 3 ? s : -1, m, color);
    std::string bytes;
    if (o.format == "bmp") {
      Dib dib;
      // The BMP is built from the picture's top-down 32-bit pixels.
      if (!dib.FromTopDownRgb32(picture.width, picture.height, picture.pixels.data())) return Fail("no picture");
      bytes = dib.BmpBytes();
    } else {
      bytes = PngBytes(picture.width, picture.height, picture.pixels.data());
    }
    if (Write(pictureName(s), bytes) != 0) return kExitFailure;
  }
  return 0;
}

int Export(const ExportOptions& o) {
  AnswerReplaceQuestions(o.force);
  // An export of several files (slices, planes, one file per map) that fails
  // on the way leaves none of them behind.
  ExportFileSet set;
  // The set is visible to Write and WriteStreamed only during ExportFiles, and the pointer is
  // cleared before the set goes out of scope.
  written = &set;
  const int status = ExportFiles(o);
  written = nullptr;
  // Keep is called only on success, so a failed export does not keep its files.
  if (status == 0) set.Keep();
  return status;
}

const CliCommandRegistrar exportReg("export", "write a map file as Fullprof, Plover, POV-Ray, CSV or picture files",
                                    [](CLI::App& cmd) {
  // The options sit in a shared_ptr captured by the run lambda, so they outlive this setup
  // function.
  auto o = std::make_shared<ExportOptions>();
  cmd.add_option("MAP", o->maps, "the map file (MAP.h5 of kestrel-cli project/copy); fullprof takes several")
      ->required()
      ->expected(1, -1);
  cmd.add_option("--format", o->format,
                 "fullprof, plover, pov-plane, pov-multi, pov-object, pov-density, csv-tuple, csv-array, bmp, png or svg")
      ->type_name("FORMAT")
      ->required();
  cmd.add_option("--out", o->out,
                 "the file to write (csv: base name of the slice files; bmp/png: one file per slice of a "
                 "three-axis map; fullprof with several maps: a folder)")
      ->type_name("FILE")
      ->check(FileName())
      ->required();
  AddNumber(cmd, "--monitor", o->monitor,
            "the values (and fullprof weights) are multiplied by it (default 1: map files hold value x monitor)");
  cmd.add_flag("--no-weight", o->noWeight, "fullprof: without the weight column");
  cmd.add_flag("--empty-as-zero", o->emptyAsZero, "fullprof: reference 0 counts as 1, empty data as 0");
  cmd.add_flag("--all-in-one", o->allInOne, "fullprof: all maps side by side in one file");
  cmd.add_flag("--multi-x", o->multiX, "fullprof --all-in-one: an x column for every map");
  cmd.add_option("--delimiter", o->delimiter, "fullprof and csv: the column delimiter (fullprof: a blank, csv: ;)")
      ->type_name("TEXT");
  cmd.add_option("--prefix", o->prefix, "fullprof with several maps: file name prefix")->type_name("TEXT");
  cmd.add_option("--suffix", o->suffix, "fullprof with several maps: file name suffix")->type_name("TEXT");
  cmd.add_option("--extension", o->extension, "fullprof with several maps: extension (XY)")->type_name("TEXT");
  cmd.add_option("--title", o->title, "plover: the title (COM)")->type_name("TEXT");
  cmd.add_option("--x-name", o->xName, "plover: the X axis variable")->type_name("TEXT");
  cmd.add_option("--y-name", o->yName, "plover: the step axis name")->type_name("TEXT");
  AddNumber(cmd, "--factor", o->factor, "pov: height factor");
  AddNumber(cmd, "--low", o->low, "pov: low limit of the heights; pov-object: the threshold");
  AddNumber(cmd, "--high", o->high, "pov: high limit of the heights");
  AddNumber(cmd, "--lower", o->lower, "colours and pov-density: the lower value (default: the map's smallest)");
  AddNumber(cmd, "--upper", o->upper, "colours and pov-density: the upper value (default: the map's largest)");
  // The slice is limited to 0 through 1000000 here; PlaneOf checks it against the map's third
  // axis.
  AddWholeNumber(cmd, "--slice", o->slice, 0, 1000000,
                 "plover, pov-plane and svg: the slice of a three-axis map (required there)");
  cmd.add_flag("--color", o->color, "pov: write a grey pigment per triangle");
  cmd.add_flag("--keep-empty", o->keepEmpty, "csv: leave empty cells empty instead of 0");
  AddForce(cmd, o->force);
  // The export runs only when CliRun calls this lambda, after the options are filled.
  return CliRun([o] { return Export(*o); });
});

}  // namespace
}  // namespace kestrel::cli
