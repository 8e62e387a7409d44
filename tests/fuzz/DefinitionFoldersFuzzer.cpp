// The instrument editor's folders as a whole, through the file layer: the
// input is cut into files (class definitions, experiment types, resources,
// attributes and My Instrument) that are written into folders and opened as
// the editor opens them (folder walks, byte order marks, encodings, NXDL and
// the tag format); then the general definition is built (merge with the
// standard classes), checked, sorted and written in both formats.
//
// Input: files separated by the byte 0x1E; the first byte of each file
// chooses its folder (low two bits) and, for the class folder, whether it is
// NXDL (bit 2). Properties: nothing crashes or grows without bound (the
// merge's size bound holds), the NXDL text written parses, and the sorted
// general definition has as many nodes as before sorting.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <pugixml.hpp>

#include "FuzzSupport.h"
#include "support/Hooks.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/InstrumentEditor.h"
#include "instrument/TagKeywords.h"

using namespace kestrel;

namespace {

constexpr char kSeparator = '\x1E';
constexpr int kMaxFiles = 16;

// A fresh folder of this process (mkdtemp), removed when the process ends.
std::filesystem::path Workspace() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "kestrel-fuzz-folders-XXXXXX").string();
      if (!::mkdtemp(pattern.data())) fuzz::Fail("no temporary folder");
      path = pattern;
    }
    ~Folder() {
      std::error_code error;
      std::filesystem::remove_all(path, error);
    }
  };
  static const Folder folder;
  return folder.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = [] {
    SetMessageHook([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::filesystem::path root = Workspace();
  std::error_code error;
  std::filesystem::remove_all(root, error);
  const char* folders[] = {"classes", "types", "resources", "attributes"};
  for (const char* folder : folders) std::filesystem::create_directories(root / folder);

  const std::string_view text = fuzz::Text(data, size);
  std::size_t start = 0;
  int files = 0;
  bool instrumentWritten = false;
  while (start < text.size() && files < kMaxFiles) {
    std::size_t end = text.find(kSeparator, start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view file = text.substr(start, end - start);
    start = end + 1;
    if (file.empty()) continue;
    const auto choice = static_cast<unsigned char>(file[0]);
    std::filesystem::path path;
    if ((choice & 0x10) && !instrumentWritten) {
      path = root / "Instrument.xml";
      instrumentWritten = true;
    } else {
      const int folder = choice & 3;
      const bool nxdl = folder == 0 && (choice & 4);
      path = root / folders[folder] / ("NXf" + std::to_string(files) + (nxdl ? ".nxdl.xml" : ".xml"));
    }
    std::ofstream(path, std::ios::binary).write(file.data() + 1, static_cast<std::streamsize>(file.size() - 1));
    ++files;
  }

  InstrumentEditor editor;
  const InstrumentPaths paths{(root / "classes").string(),   (root / "types").string(),
                              (root / "attributes").string(), (root / "resources").string(),
                              (root / "Instrument.xml").string(), root.string()};
  editor.Open(paths, size > 0 && (data[0] & 0x20));
  std::vector<std::string> names;
  for (const auto& entry : editor.ExperimentTypes().Entries()) names.push_back(entry->name);
  editor.UseExperimentTypes(names);  // every experiment type merged in

  DefinitionNode& general = editor.General();
  const std::size_t nodes = CountNodes(&general);
  std::size_t input = CountNodes(editor.Content());
  for (const DefinitionList* list : {&editor.ExperimentTypes()})
    for (const auto& entry : list->Entries()) input += entry->root ? CountNodes(entry->root.get()) : 0;
  fuzz::Check(nodes <= input + kMaxStandardClassMembers + 1, "the general definition grew beyond its bound");

  editor.CheckReport();
  const std::string nxdl = ComposeNxdlText(general, TagKeywords::Def(), false);
  pugi::xml_document document;
  fuzz::Check(static_cast<bool>(document.load_buffer(nxdl.data(), nxdl.size())), "the NXDL text does not parse");
  ComposeTagText(general, TagKeywords::Def(), false);
  if (general.firstChild) {
    general.firstChild = SortTree(general.firstChild);
    fuzz::Check(CountNodes(&general) == nodes, "sorting lost or added nodes");
  }
  return 0;
}
