// Reading a 10 MB definition file of the tag format, as the editor does for
// every file of its folders when it opens: the whole LoadTagFile (file read,
// tokens, tree). Baselines in the same run: pugixml parsing the same bytes
// (they are well-formed XML) and a plain split of the file into lines.
//
// Two shapes: "wide", one tag with tens of thousands of attributes, each with
// its ".type" key (the case that once took time growing with the square of
// the attributes), and "nested", fields with attributes and docs in groups.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include "RateReporter.h"
#include "instrument/DefinitionNode.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace {

// Both generators append until the text reaches at least this size (10 << 20 = 10 485 760 bytes),
// so each file ends a little larger; the byte rates use the real size kept by BenchFile.
constexpr std::size_t kFileBytes = std::size_t{10} << 20;

// Both shapes start with this XML declaration and a comment block before their root tag.
std::string Header() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nURL: bench\n-->\n\n"; }

// Every attribute goes inside a single opening tag. The loop checks the size only between pairs.
// For i = 0 it appends `attribute_0 = "value 0" attribute_0.type = "NX_CHAR"`.
std::string WideText() {
  std::string text = Header() + "<NXentry name=\"entry\" source=\"$empty\"";
  for (int i = 0; text.size() < kFileBytes; ++i) {
    const std::string key = "attribute_" + std::to_string(i);
    text += "\n " + key + " = \"value " + std::to_string(i) + "\" " + key + ".type = \"NX_CHAR\"";
  }
  // The opening tag is closed only after the last attribute, followed by one body line in braces
  // and the closing tag.
  return text + ">\n\t{}\n</NXentry>\n";
}

// Groups of 20 fields each are added until the size is reached. The check runs only after a whole
// group, so the file can exceed the limit by up to one group.
std::string NestedText() {
  std::string text = Header() + "<NXroot name=\"NXroot\" source=\"NexusAPI/Automatic\">\n\t{}\n";
  for (int g = 0; text.size() < kFileBytes; ++g) {
    text += "\t<NXdata name=\"data_" + std::to_string(g) + "\" source=\"$empty\">\n\t\t{A group of data}\n";
    for (int f = 0; f < 20; ++f) {
      const std::string n = std::to_string(f);
      // Each field has a type, a source and two attributes that each carry a ".type" key, then a
      // text line in braces and its closing tag.
      text += "\t\t<field_" + n + " type=\"NX_FLOAT[3]\" source=\"$VestalDat/MODULE/E" + n +
              "\" units = \"mm\" units.type = \"NX_CHAR\" axis = \"" + n + "\" axis.type = \"NX_INT\">\n" +
              "\t\t\t{Field " + n + " of the group, with a documentation text of some length.}\n\t\t</field_" + n +
              ">\n";
    }
    text += "\t</NXdata>\n";
  }
  return text + "</NXroot>\n";
}

// Writes the text to a file in the temporary directory on construction and removes it on
// destruction. The byte count is kept for the rate counters.
class BenchFile {
 public:
  BenchFile(const char* name, const std::string& text)
      : path_((std::filesystem::temp_directory_path() / (std::string("kestrel_tagbench_") + name)).string()) {
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before any benchmark reads it.
    std::ofstream(path_, std::ios::binary) << text;
    bytes_ = text.size();
  }
  // For the static instances in File this runs after main returns, so the files exist for the
  // whole run.
  ~BenchFile() { std::filesystem::remove(path_); }
  const std::string& Path() const { return path_; }
  std::size_t Bytes() const { return bytes_; }

 private:
  std::string path_;
  std::size_t bytes_ = 0;
};

// Control passes both static declarations on the first call, so that call writes both files,
// whatever the shape. This happens before any timed loop. Every shape other than 0 selects the
// nested file.
const BenchFile& File(int shape) {
  static const BenchFile wide("wide.xml", WideText());
  static const BenchFile nested("nested.xml", NestedText());
  return shape == 0 ? wide : nested;
}

// Each iteration loads the file into a fresh root. The node count from the last iteration becomes
// the "nodes" counter.
void BM_LoadTagFile(benchmark::State& state) {
  const BenchFile& file = File(static_cast<int>(state.range(0)));
  std::size_t nodes = 0;
  for (auto _ : state) {
    kestrel::DefinitionNode root;
    std::string result;
    // A failure is a false return or a non-empty result message. Either one skips the benchmark
    // and reports the message.
    if (!kestrel::LoadTagFile(root, file.Path(), "NXroot", kestrel::TagKeywords::Plain(), nullptr, &result) ||
        !result.empty())
      state.SkipWithError(("not read: " + result).c_str());
    nodes = kestrel::CountNodes(&root);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
  // The byte total is iterations times the file's real size, the same for all three benchmarks, so
  // their rates compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.Bytes()));
}

// pugixml reads from the same path, so file reading is included here just as it is in LoadTagFile.
void BM_PugixmlParse(benchmark::State& state) {
  const BenchFile& file = File(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    pugi::xml_document document;
    if (!document.load_file(file.Path().c_str())) state.SkipWithError("pugixml did not parse the file");
    // Passing the first child to DoNotOptimize keeps the parse from being optimised away.
    benchmark::DoNotOptimize(document.first_child());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.Bytes()));
}

// The simplest reading of the file: a stream read and a split into lines, counting the non-empty
// ones.
void BM_LineSplit(benchmark::State& state) {
  const BenchFile& file = File(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::ifstream in(file.Path(), std::ios::binary);
    std::string line;
    std::size_t lines = 0;
    while (std::getline(in, line)) lines += line.size() > 0;
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.Bytes()));
}

// 0: wide, 1: nested
BENCHMARK(BM_LoadTagFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
// All three benchmarks use the same arguments and counts, so main can find their results under
// matching names.
BENCHMARK(BM_PugixmlParse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_LineSplit)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* shapes[] = {"wide", "nested"};
  for (int shape = 0; shape < 2; ++shape) {
    // The suffix "/0" or "/1" selects the shape's run in each benchmark's results.
    const std::string arg = "/" + std::to_string(shape);
    const double tag = reporter.Seconds("BM_LoadTagFile" + arg);
    const double xml = reporter.Seconds("BM_PugixmlParse" + arg);
    const double lines = reporter.Seconds("BM_LineSplit" + arg);
    // With no tag-read result (skipped or filtered out), nothing is printed for this shape. Each
    // ratio is printed only if its baseline ran.
    if (tag <= 0) continue;
    std::printf("%s 10 MB tag file read: %.3f s (target <= 1 s)", shapes[shape], tag);
    // The ratio is tag time over pugixml time, so a value above 1 means the tag reader was slower.
    if (xml > 0) std::printf(", ratio to pugixml parse = %.2f", tag / xml);
    if (lines > 0) std::printf(", ratio to line split = %.2f", tag / lines);
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
