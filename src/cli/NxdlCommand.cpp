// kestrel-cli nxdl convert|list|merge|check: definition files without the
// instrument editor -- NXDL and the tag format into each other, the loaded
// definitions of folders, the general instrument definition, and the
// instrument's check.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "support/FormatText.h"
#include "instrument/DefinitionChecks.h"
#include "instrument/DefinitionList.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/InstrumentFile.h"
#include "instrument/NxdlReader.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::cli {
namespace {

// All four subcommands share one options struct, and each fills only its own fields; `out` serves
// both convert and merge, and `plain` serves both merge and check.
struct NxdlOptions {
  // convert
  std::string to;
  std::string file;
  std::string out;
  // --def picks the keyword set for both reading and writing. RunConvert passes !def as `plain` to
  // LoadInstrument, which turns it back into Of(def).
  bool def = false;
  bool lines = false;
  // list
  std::vector<std::string> folders;
  // merge, check
  std::string classes;
  std::string types;
  std::string use;
  std::string base;
  std::string resources;
  std::string instrument;
  bool plain = false;
  bool nxdl = false;
};

// A report's "\r\n" line ends as the terminal's.
void PrintReport(const std::string& report) {
  std::string text = report;
  // Each "\r" of a pair is erased, searching from the start each time, so "a\r\nb\r\n" becomes
  // "a\nb\n"; a lone "\r" stays.
  for (std::size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  std::fputs(text.c_str(), stdout);
}

// Loads a folder's definitions; what did not load completely is named on stderr.
bool LoadFolder(const std::string& command, const std::string& folder, DefinitionList& list,
                const DefinitionList* known) {
  const ScanReport scan = list.ScanDirectory(folder);
  // Every scan problem is told first, and only then is the folder refused. Entries that load only
  // partly are told further down, but they do not fail.
  for (const std::string& problem : scan.problems) Failure(command, problem);
  if (!scan.problems.empty()) return false;
  // Without a `known` list, the folder resolves its references against its own definitions.
  list.LoadAll(TagKeywords::Plain(), known ? known : &list);
  for (const auto& entry : list.Entries())
    if (!entry->LoadedCompletely()) Failure(command, entry->path + ": " + entry->loadResult);
  return true;
}

// The instrument's own definition (tag format or NXDL): its root and top group.
bool LoadInstrument(const std::string& command, const std::string& path, bool plain, const DefinitionList* known,
                    DefinitionNode& root) {
  std::string result;
  // A failed load fails, and so does a load that returns a non-empty result message. A file
  // without a top group under the root fails too.
  if (!LoadInstrumentFile(root, path, defclass::kRoot, TagKeywords::Of(!plain), known, &result)) {
    Failure(command, path + ": " + result);
    return false;
  }
  if (!result.empty()) {
    Failure(command, path + ": " + result);
    return false;
  }
  if (!root.firstChild) {
    Failure(command, path + ": no definition in the file");
    return false;
  }
  return true;
}

int RunConvert(const NxdlOptions& o) {
  const std::string command = "nxdl convert";
  const TagKeywords& keywords = TagKeywords::Of(o.def);
  DefinitionNode root;
  if (o.to == "tag") {
    std::string prolog;
    // LoadNxdl reports failure by a non-empty returned string, not by a bool.
    const std::string result = LoadNxdl(root, o.file, keywords, &prolog);
    if (!result.empty()) return Failure(command, o.file + ": " + result);
    // The file's header (licence comment, style sheet) heads the tag file.
    const std::string preamble = TagPreambleFromHeader(prolog);
    return SaveDefinition(root, o.out, keywords, o.lines, false, &preamble) ? 0 : kExitFailure;
  }
  // Tag to NXDL: the file is read with the plain keywords unless --def is given. The top group,
  // not the root, is what gets saved.
  if (!LoadInstrument(command, o.file, !o.def, nullptr, root)) return kExitFailure;
  // The file's preamble heads the NXDL file; the top group keeps its own doc.
  return SaveDefinition(*root.firstChild, o.out, keywords, o.lines, true, &root.doc) ? 0 : kExitFailure;
}

int RunList(const NxdlOptions& o) {
  // Counts scan problems plus entries that did not load completely, across every folder. Any count
  // above zero fails the run, yet every folder is still listed.
  int incomplete = 0;
  for (const std::string& folder : o.folders) {
    DefinitionList list;
    const ScanReport scan = list.ScanDirectory(folder);
    for (const std::string& problem : scan.problems) Failure("nxdl list", problem);
    incomplete += static_cast<int>(scan.problems.size());
    // Unlike LoadFolder, scan problems do not stop the listing; the entries that were found are
    // still loaded and printed.
    list.LoadAll(TagKeywords::Plain(), &list);
    for (const auto& entry : list.Entries()) {
      int groups = 0, fields = 0, attributes = 0;
      // The walk starts at the root's first child, so the root node itself is never counted.
      ForEachNode(entry->root->firstChild, [&](const DefinitionNode& n) {
        // XML attributes (minOccurs, xmlns) and kept elements are no items.
        if (n.className == defclass::kXmlElement || n.className == defclass::kXmlAttribute) return;
        if (n.className == defclass::kNxdlAttribute || n.className == defclass::kAttribute)
          ++attributes;
        else if (n.IsGroup())
          ++groups;
        else
          ++fields;
      });
      if (entry->nxdl) ++groups;  // the definition's own group
      // A name up to 32 characters, the kind in 4 and each count in 5 keep the columns aligned. A
      // non-empty load result follows after two spaces.
      std::printf("%-32s %-4s %5d groups %5d fields %5d attributes%s%s\n", entry->name.c_str(),
                  entry->nxdl ? "nxdl" : "tag", groups, fields, attributes, entry->loadResult.empty() ? "" : "  ",
                  entry->loadResult.c_str());
      if (!entry->LoadedCompletely()) ++incomplete;
    }
  }
  return incomplete > 0 ? kExitFailure : 0;
}

int RunMerge(const NxdlOptions& o) {
  const std::string command = "nxdl merge";
  DefinitionList classes;
  // The classes resolve against themselves. The types are then loaded against the classes, so a
  // type can refer to a class.
  if (!LoadFolder(command, o.classes, classes, nullptr)) return kExitFailure;
  DefinitionList types;
  if (!o.types.empty() && !LoadFolder(command, o.types, types, &classes)) return kExitFailure;
  for (const std::string& name : Split(o.use)) {
    // Empty names are skipped. Any other name must be in the types folder, otherwise the run ends
    // with a usage error.
    if (name.empty()) continue;
    DefinitionFile* entry = types.Find(name);
    if (!entry) return UsageError(command, "no experiment type '" + name + "' in " + o.types);
    entry->selected = true;
  }
  DefinitionNode instrument;
  // Without --base the instrument node stays empty, so the general definition is built from a null
  // top group and an empty doc.
  if (!o.base.empty() && !LoadInstrument(command, o.base, o.plain, &classes, instrument)) return kExitFailure;
  DefinitionNode general;
  const StandardClassNotes notes = BuildGeneralDefinition(general, instrument.firstChild, types, classes);
  // Each note goes to stderr on its own line, prefixed with the command's name.
  for (const std::string& line : notes.lines) std::fprintf(stderr, "%s: %s\n", command.c_str(), line.c_str());
  general.doc = instrument.doc;
  // Always written with the instrument keywords (Def). The output is NXDL only with --nxdl,
  // otherwise the tag format.
  if (!SaveDefinition(general, o.out, TagKeywords::Def(), false, o.nxdl)) return kExitFailure;
  // A definition cut short by the size bound is written, but is no success.
  return notes.limitReached ? kExitFailure : 0;
}

int RunCheck(const NxdlOptions& o) {
  const std::string command = "nxdl check";
  DefinitionList resources;
  if (!LoadFolder(command, o.resources, resources, nullptr)) return kExitFailure;
  DefinitionNode instrument;
  if (!LoadInstrument(command, o.instrument, o.plain, nullptr, instrument)) return kExitFailure;
  // The root is made its own parent before the links below the top group are repaired against it.
  instrument.parent = &instrument;
  RepairLinks(instrument.firstChild, &instrument);
  const std::string report = CheckInstrument(instrument.firstChild, resources);
  PrintReport(report);
  // Only these two kinds of report line fail the check. Any other finding is printed, and the exit
  // code stays 0.
  const bool problems = report.find("Missing source in ") != std::string::npos ||
                        report.find("Empty Entry: ") != std::string::npos;
  return problems ? kExitFailure : 0;
}

const CliCommandRegistrar reg(
    "nxdl", "definition files: convert NXDL and the tag format, list, merge, check", [](CLI::App& cmd) {
      auto o = std::make_shared<NxdlOptions>();
      // Exactly one subcommand must be given, so the run lambda finds one of them parsed.
      cmd.require_subcommand(1);
      auto help = [](CLI::App& sub) {
        sub.set_help_flag();
        // trigger_on_parse runs the callback as soon as -h is seen. Help is therefore shown even
        // when required options are missing.
        sub.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); }, "print this help and exit")
            ->trigger_on_parse();
        // Positional options lose their type name in the usage line. Because only options added so
        // far are covered, help(*x) comes after all of a subcommand's options.
        for (CLI::Option* option : sub.get_options())
          if (option->get_positional()) option->type_name("");
      };

      CLI::App* convert = cmd.add_subcommand("convert", "an NXDL file as a tag file, or a tag file as NXDL");
      convert->add_option("--to", o->to, "the format to write: tag (from NXDL) or nxdl (from the tag format)")
          ->required()
          ->check(CLI::IsMember({"tag", "nxdl"}));
      convert->add_option("FILE", o->file, "the definition to read")->required()->check(FileName());
      convert->add_option("--out", o->out, "the file to write")->required()->check(FileName());
      convert->add_flag("--def", o->def, "read and write the keywords of an instrument file (nameDef, ...)");
      convert->add_flag("--lines", o->lines, "attributes on lines of their own");
      help(*convert);

      CLI::App* list = cmd.add_subcommand("list", "the definitions of folders with their items and load results");
      list->add_option("FOLDER", o->folders, "folders of *.xml definitions")->required();
      help(*list);

      CLI::App* merge = cmd.add_subcommand("merge", "the general instrument definition, as the editor builds it");
      merge->add_option("--classes", o->classes, "folder of the standard class definitions")->required();
      merge->add_option("--types", o->types, "folder of the experiment-type definitions");
      merge->add_option("--use", o->use, "experiment types to merge, comma-separated")->needs("--types");
      merge->add_option("--base", o->base, "the instrument's own definition (My Instrument)");
      merge->add_flag("--plain", o->plain, "the instrument file uses the plain keywords (name, ...)");
      merge->add_flag("--nxdl", o->nxdl, "write NXDL instead of the tag format");
      merge->add_option("--out", o->out, "the file to write")->required()->check(FileName());
      help(*merge);

      CLI::App* check = cmd.add_subcommand("check", "the instrument's sources against the control-system lists");
      check->add_option("INSTRUMENT", o->instrument, "the instrument's own definition")->required();
      check->add_option("--resources", o->resources, "folder of the control-system lists")->required();
      check->add_flag("--plain", o->plain, "the instrument file uses the plain keywords (name, ...)");
      help(*check);

      return CliRun([o, convert, list, merge, check] {
        if (convert->parsed()) return RunConvert(*o);
        if (list->parsed()) return RunList(*o);
        if (merge->parsed()) return RunMerge(*o);
        if (check->parsed()) return RunCheck(*o);
        // Reached only if none of the four subcommands parsed.
        return kExitUsage;
      });
    });

}  // namespace
}  // namespace kestrel::cli
