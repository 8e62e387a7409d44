/*
 * Implements the instrument editor's state and commands. Open loads the four definition lists,
 * reads My Instrument under a root that is its own parent, and builds the general definition from
 * both. Refresh turns the general definition back into My Instrument before saving.
 * WriteMyInstrument asks before overwriting a file that could not be read or changing a file's
 * form, and SaveList writes back only entries read completely in the tag format.
 * myInstrumentProblem_ is set by reading and cleared by a successful save to the same path, and it
 * decides whether the overwrite question is asked.
 */
#include "instrument/InstrumentEditor.h"

#include <algorithm>
#include <filesystem>
#include <new>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "instrument/DefinitionChecks.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/InstrumentFile.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel {
namespace {

// False when the suffix is longer than the text; an empty suffix always matches. For example,
// "unitsdef" ends with "def".
bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The root points to itself as parent, which is how UseAttribute's upward walk knows where to
// stop.
std::unique_ptr<DefinitionNode> NewMyInstrumentRoot() {
  auto root = std::make_unique<DefinitionNode>();
  root->name = defclass::kRoot;
  root->parent = root.get();
  return root;
}

// A new child of `node` with the fields of `from`, as an attribute.
DefinitionNode* AddAttributeChild(DefinitionNode& node, const DefinitionNode& from) {
  // The fields come from `from`, but the class is always forced to the attribute class and
  // standard to 1, whatever `from` held.
  DefinitionNode* child = node.AppendChild();
  child->CopyFields(from);
  child->standard = 1;
  child->className = defclass::kAttribute;
  return child;
}

}  // namespace

// Empty paths are skipped, and a filesystem error counts as "not a folder" instead of throwing, so
// all-empty paths give true.
bool NoDefinitionFolders(const InstrumentPaths& paths) {
  for (const std::string* folder : {&paths.classes, &paths.instruments, &paths.attributes, &paths.resources}) {
    std::error_code error;
    if (!folder->empty() && std::filesystem::is_directory(*folder, error)) return false;
  }
  return true;
}

InstrumentEditor::InstrumentEditor() : myInstrument_(NewMyInstrumentRoot()), general_(std::make_unique<DefinitionNode>()) {}

// Any slash counts as naming a folder, so a relative "sub/x" is kept as it is. For example,
// "inst.tag" with "/opt/k" gives "/opt/k/inst.tag", and with an empty standard path it gives
// "/inst.tag".
std::string InstrumentEditor::MyInstrumentPath(const std::string& file, const std::string& standardPath) {
  if (file.find('/') != std::string::npos) return file;
  std::string path = standardPath;
  if (path.empty() || path.back() != '/') path += '/';
  return path + file;
}

void InstrumentEditor::SetPaths(const InstrumentPaths& paths) {
  paths_ = paths;
  myInstrumentFile_ = MyInstrumentPath(paths.instrumentFile, paths.standardPath);
}

void InstrumentEditor::Open(const InstrumentPaths& paths, bool keywordDef) {
  SetPaths(paths);
  loadProblems_.clear();
  // The class definitions first: their names make tags of the other files groups.
  const std::pair<DefinitionList*, const std::string*> lists[] = {{&classes_, &paths.classes},
                                                                  {&experimentTypes_, &paths.instruments},
                                                                  {&resources_, &paths.resources},
                                                                  {&attributes_, &paths.attributes}};
  for (const auto& [list, folder] : lists) {
    const ScanReport scan = list->ScanDirectory(*folder);
    loadProblems_.insert(loadProblems_.end(), scan.problems.begin(), scan.problems.end());
    // Each list is loaded right after its own scan, so classes_ is complete before the later lists
    // use it.
    list->LoadAll(TagKeywords::Plain(), &classes_);
    for (const auto& entry : list->Entries())
      if (!entry->LoadedCompletely()) loadProblems_.push_back(entry->path + ": " + entry->loadResult);
  }
  // This must come before Rebuild, which builds from Content().
  ReadMyInstrument(keywordDef);
  Rebuild();
}

void InstrumentEditor::ReadMyInstrument(bool keywordDef) {
  // A fresh root replaces the old one first, so a failed read leaves My Instrument empty
  // (Content() is null) rather than stale.
  myInstrument_ = NewMyInstrumentRoot();
  myInstrumentProblem_.clear();
  std::string result;
  // Either form: "Special Save" may have written it as NXDL.
  if (!LoadInstrumentFile(*myInstrument_, myInstrumentFile_, defclass::kRoot, TagKeywords::Of(keywordDef), &classes_,
                          &result)) {
    // A file that is not there yet is no problem: saving makes it.
    std::error_code error;
    // An error from exists() counts as "not there", so no problem is recorded.
    if (std::filesystem::exists(myInstrumentFile_, error)) myInstrumentProblem_ = result;
    return;
  }
  // A read that succeeds may still return text (a partial read); that text is kept so a later save
  // over this file asks first.
  myInstrumentProblem_ = result;
  RepairLinks(myInstrument_->firstChild, myInstrument_.get());
}

void InstrumentEditor::Rebuild() {
  try {
    // Only bad_alloc is caught; the general nodes are then removed and the notes become that
    // single line.
    buildNotes_ = BuildGeneralDefinition(*general_, Content(), experimentTypes_, classes_).lines;
  } catch (const std::bad_alloc&) {
    RemoveNode(general_.get());
    buildNotes_ = {"Not enough memory to build the general instrument definition"};
  }
}

void InstrumentEditor::Refresh() {
  // The copy is made before the old list is destroyed, and the new list is owned from here on
  // through myInstrument_->firstChild.
  auto* copy = new DefinitionNode;
  CopyTree(*copy, *general_, true, true, 1);
  DestroyList(myInstrument_->firstChild);
  myInstrument_->firstChild = copy;
  RepairLinks(copy, myInstrument_.get());
  Rebuild();
}

void InstrumentEditor::RescanResources() {
  resources_.ScanDirectory(paths_.resources);
  resources_.LoadAll(TagKeywords::Plain(), &classes_);
}

void InstrumentEditor::RescanAttributes() {
  attributes_.ScanDirectory(paths_.attributes);
  attributes_.LoadAll(TagKeywords::Plain(), &classes_);
}

void InstrumentEditor::UseExperimentTypes(const std::vector<std::string>& names) {
  // Entries not named are deselected; a name given twice changes nothing.
  for (const auto& entry : experimentTypes_.Entries())
    entry->selected = std::find(names.begin(), names.end(), entry->name) != names.end();
  Rebuild();
}

void InstrumentEditor::UseOnlyWith(DefinitionNode& node, const std::vector<std::string>& names) {
  // The names are joined with ';' before normalising: {"a","b"} gives "a;b", and no names gives
  // "".
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  node.experimentTypes = NormaliseExperimentTypes(joined);
}

bool InstrumentEditor::AddVestalAxis(DefinitionNode& node) {
  if (node.className == defclass::kAttribute) return false;
  const DefinitionFile* entry = attributes_.Find("VestalAttr");
  if (!entry || !entry->root) return false;
  const DefinitionNode* group = FindNodeByPath(entry->root->firstChild, "/VestalAttr/Attributes");
  if (!group) return false;
  for (const DefinitionNode* attribute = group->firstChild; attribute; attribute = attribute->next) {
    DefinitionNode* child = AddAttributeChild(node, *attribute);
    // Every copied attribute gets a source, keeping a present one and using kEmpty otherwise.
    if (child->source.empty()) child->source = defsource::kEmpty;
  }
  return true;
}

DefinitionNode* InstrumentEditor::UseAttribute(DefinitionNode& node, const DefinitionNode& attribute) {
  if (node.className == defclass::kAttribute) return nullptr;
  // The root group of the attribute's file.
  const DefinitionNode* group = nullptr;
  // Walks up the parents until it finds a node named like the attribute class; group stays null
  // when it reaches the self-parented root without one.
  for (const DefinitionNode* a = &attribute; a; a = a->parent == a ? nullptr : a->parent) {
    if (a->name == defclass::kAttribute) {
      group = a;
      break;
    }
  }
  DefinitionNode* added = nullptr;
  if (!EndsWith(attribute.name, "def") && group) {
    // A value of a section (a unit of "units"): the section is the attribute,
    // the value's name its value.
    const DefinitionNode* item = attribute.parent == group || !group->firstChild ? &attribute : group->firstChild;
    added = AddAttributeChild(node, *item);
    added->comment = attribute.name;
    added->source = defsource::kEmpty;
  } else {
    added = AddAttributeChild(node, attribute);
    if (added->source.empty()) added->source = defsource::kEmpty;
  }
  // Its definition ("unitsdef") comes along.
  if (attribute.firstChild && attribute.firstChild->name == added->name + "def") {
    added = AddAttributeChild(node, *attribute.firstChild);
    added->source = defsource::kEmpty;
  }
  return added;
}

DefinitionNode* InstrumentEditor::FindInList(DefinitionList& list, const std::string& path) {
  for (const auto& entry : list.Entries()) {
    if (!entry->root) continue;
    // Entries are searched in list order, and the first match wins.
    if (DefinitionNode* found = FindNodeByPath(entry->root.get(), path)) return found;
    // A source names the path below the file's root ("$VestalDat/...").
    if (DefinitionNode* found = FindNodeByPath(entry->root->firstChild, path)) return found;
  }
  return nullptr;
}

std::string InstrumentEditor::CheckReport() { return CheckInstrument(Content(), resources_); }

bool InstrumentEditor::WriteMyInstrument(const std::string& path, bool attributesOnLines, bool nxdl) {
  DefinitionNode* content = Content();
  if (!content) return false;
  // The question is asked only when writing to My Instrument's own path; Special Save to another
  // path skips it.
  if (!myInstrumentProblem_.empty() && path == myInstrumentFile_ &&
      !AskYesNo(FormatText(kOverwriteUnreadQuestion, path.c_str(), myInstrumentProblem_.c_str())))
    return false;
  // The file keeps its form unless the user agrees to another one.
  std::error_code error;
  // Without an existing target there is no form to keep, so no question is asked.
  if (std::filesystem::exists(path, error)) {
    const bool wasNxdl = IsNxdlFile(path);
    if (wasNxdl != nxdl && !AskYesNo(FormatText(kFormatChangeQuestion, path.c_str(), wasNxdl ? "an NXDL" : "a tag-format",
                                                nxdl ? "an NXDL" : "a tag-format")))
      return false;
  }
  // The file's preamble stays the file's; the group keeps its own doc.
  if (!SaveDefinition(*content, path, TagKeywords::Def(), attributesOnLines, nxdl, &myInstrument_->doc)) return false;
  // Cleared only for the own path, so the next save there does not ask again.
  if (path == myInstrumentFile_) myInstrumentProblem_.clear();
  return true;
}

bool InstrumentEditor::SaveMyInstrument() {
  // Saves what the general definition has with sources, not the last state read.
  Refresh();
  return WriteMyInstrument(myInstrumentFile_, false, false);
}

bool InstrumentEditor::SaveList(DefinitionList& list, std::vector<std::string>* skipped) {
  bool ok = true;
  for (const auto& entry : list.Entries()) {
    // Only definitions read completely from the tag format go back to their
    // files: anything else would lose what could not be read.
    if (entry->nxdl || !entry->LoadedCompletely() || !entry->root->firstChild) {
      if (skipped) skipped->push_back(entry->name);
      continue;
    }
    // The call comes before `&& ok`, so every entry is still attempted after an earlier failure.
    ok = SaveDefinition(*entry->root->firstChild, entry->path, TagKeywords::Plain(), false, false,
                        &entry->root->doc) &&
         ok;
  }
  return ok;
}

bool InstrumentEditor::SaveAll(std::vector<std::string>* skipped) {
  // All three saves run, in this order, even if one fails.
  bool ok = SaveMyInstrument();
  ok = SaveList(attributes_, skipped) && ok;
  ok = SaveList(resources_, skipped) && ok;
  return ok;
}

bool InstrumentEditor::SpecialSave(const SpecialSaveOptions& options, std::vector<std::string>* skipped) {
  // Refresh runs even when My Instrument is not written, so its content is replaced anyway.
  Refresh();
  bool ok = true;
  if (options.myInstrument) {
    // Sorting changes the tree in memory, not just the written file, and it stays sorted until the
    // next Refresh.
    if (options.sort && Content()) SortTree(Content());
    ok = WriteMyInstrument(options.path.empty() ? myInstrumentFile_ : options.path, options.attributesOnLines,
                           options.useNxdl);
  }
  if (options.attributes) ok = SaveList(attributes_, skipped) && ok;
  if (options.sources) ok = SaveList(resources_, skipped) && ok;
  return ok;
}

}  // namespace kestrel
