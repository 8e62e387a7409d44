#pragma once
// The instrument editor's state without its window: the four definition
// lists, "My Instrument" (the instrument's own definition: the part of the
// general definition that has sources) and the general instrument definition
// built from it, the selected experiment types and the standard classes; the
// editor's commands on nodes, its check and its saving.

#include <memory>
#include <string>
#include <vector>

#include "instrument/DefinitionList.h"
#include "instrument/DefinitionNode.h"

namespace kestrel {

struct InstrumentPaths {
  std::string classes;         // standard class definitions (NXDL)
  std::string instruments;     // experiment-type definitions
  std::string attributes;      // attribute definitions
  std::string resources;       // the control system's lists
  std::string instrumentFile;  // My Instrument
  std::string standardPath;    // where a My Instrument file named without folder lives
};

// Asked before My Instrument is saved over a file that could not be read
// (%s: the file, then why).
inline constexpr char kOverwriteUnreadQuestion[] =
    "The instrument file %s could not be read (%s).\nSave over it anyway?";

// Asked before a file is saved in the other form (%s: the file, its form
// now, the form asked for: "a tag-format" or "an NXDL").
inline constexpr char kFormatChangeQuestion[] = "The file %s is %s file.\nReplace it with %s file?";

// Shown when none of the four definition folders exists (a fresh installation).
inline constexpr char kNoDefinitionFoldersMessage[] =
    "No folders of instrument definitions are set up yet.\n"
    "Name them in the options (\"NXinstrument Paths\"): the NeXus class definitions (*.nxdl.xml, "
    "e.g. the base_classes folder of the NeXus definitions), the experiment types, the attributes and "
    "the resources (the control system's lists).";
// Whether none of the four definition folders of `paths` is an existing folder.
bool NoDefinitionFolders(const InstrumentPaths& paths);

struct SpecialSaveOptions {
  bool myInstrument = true;
  bool sort = false;
  bool attributesOnLines = false;
  bool useNxdl = false;
  std::string path;  // the file for My Instrument; empty: the My Instrument path
  bool attributes = false;
  bool sources = false;
};

class InstrumentEditor {
 public:
  InstrumentEditor();
  InstrumentEditor(const InstrumentEditor&) = delete;
  InstrumentEditor& operator=(const InstrumentEditor&) = delete;

  // The file itself when it names a folder, else the standard path and the file.
  static std::string MyInstrumentPath(const std::string& file, const std::string& standardPath);

  // Scans and loads the four folders (NXDL files as class definitions, the
  // others in the tag format with the plain keywords), reads My Instrument
  // (in the tag format or NXDL, told by its text) with the "Def" keywords
  // (`keywordDef`) or the plain ones, and builds the general definition.
  void Open(const InstrumentPaths& paths, bool keywordDef);

  const InstrumentPaths& Paths() const { return paths_; }
  // New folders for later use; the loaded lists stay.
  void SetPaths(const InstrumentPaths& paths);
  const std::string& MyInstrumentFile() const { return myInstrumentFile_; }
  // Why My Instrument could not be read ("" when it was read completely or
  // does not exist yet).
  const std::string& MyInstrumentProblem() const { return myInstrumentProblem_; }
  // Problems met while opening: folders that could not be listed, files that
  // did not load completely.
  const std::vector<std::string>& LoadProblems() const { return loadProblems_; }
  // What the last rebuild of the general definition left out: recursive
  // standard classes, the size bound, a rebuild that ran out of memory.
  const std::vector<std::string>& BuildNotes() const { return buildNotes_; }

  DefinitionList& ExperimentTypes() { return experimentTypes_; }
  DefinitionList& Classes() { return classes_; }
  DefinitionList& Resources() { return resources_; }
  DefinitionList& Attributes() { return attributes_; }
  // My Instrument: a root named "NXroot" that is its own parent; its doc is the
  // file's preamble and its first child the instrument's top group.
  DefinitionNode& MyInstrument() { return *myInstrument_; }
  DefinitionNode* Content() { return myInstrument_->firstChild; }
  DefinitionNode& General() { return *general_; }

  // The general definition rebuilt from My Instrument and the selected
  // experiment types (see BuildNotes). Never throws: a rebuild that runs out
  // of memory leaves the general definition empty and says so.
  void Rebuild();
  // My Instrument becomes what of the general definition has a source; then
  // the general definition is rebuilt.
  void Refresh();

  // Adds the new definitions of a folder that was written to (an entry that
  // is loaded already stays as it is).
  void RescanResources();
  void RescanAttributes();

  // ---- Commands on nodes ----

  // The experiment types of these names become the selected ones.
  void UseExperimentTypes(const std::vector<std::string>& names);
  // `node`'s experiment types become these names, normalised.
  static void UseOnlyWith(DefinitionNode& node, const std::vector<std::string>& names);
  // For every attribute of "/VestalAttr/Attributes" in the attribute
  // definition "VestalAttr", a child of `node` of class "Attribute". False
  // (nothing added) for an attribute node or without that definition.
  bool AddVestalAxis(DefinitionNode& node);
  // Adds the attribute `attribute` (a node of the attribute trees) to `node`;
  // returns the last child added, or null when `node` is an attribute.
  DefinitionNode* UseAttribute(DefinitionNode& node, const DefinitionNode& attribute);
  // Finds a node of a list's trees by its path: the path NodePath gives, or
  // the path below the file's root (as a source names it).
  static DefinitionNode* FindInList(DefinitionList& list, const std::string& path);

  // ---- Check and saving ----

  // "Check It": the missing sources, the unused values of the control-system
  // lists and the empty standard entries of My Instrument.
  std::string CheckReport();
  // Refreshes, then writes My Instrument with the "Def" keywords. Over a file
  // that could not be read, or one in the other form (NXDL), only when the
  // question is answered yes.
  bool SaveMyInstrument();
  // SaveMyInstrument, then every attribute and resource definition that was
  // read completely, back to its file. `skipped` receives the names of those
  // left out.
  bool SaveAll(std::vector<std::string>* skipped = nullptr);
  bool SpecialSave(const SpecialSaveOptions& options, std::vector<std::string>* skipped = nullptr);

 private:
  void ReadMyInstrument(bool keywordDef);
  bool WriteMyInstrument(const std::string& path, bool attributesOnLines, bool nxdl);
  bool SaveList(DefinitionList& list, std::vector<std::string>* skipped);

  InstrumentPaths paths_;
  std::string myInstrumentFile_;
  std::string myInstrumentProblem_;
  std::vector<std::string> loadProblems_;
  std::vector<std::string> buildNotes_;
  DefinitionList experimentTypes_;
  DefinitionList classes_;
  DefinitionList resources_;
  DefinitionList attributes_;
  std::unique_ptr<DefinitionNode> myInstrument_;
  std::unique_ptr<DefinitionNode> general_;
};

}  // namespace kestrel
