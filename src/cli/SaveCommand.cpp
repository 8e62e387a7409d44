// kestrel-cli save: a measurement saved as a copy, values edited on the way,
// further measurements appended - the document's "Save As" and "Append..."
// without the desktop. The measurement files themselves are never written.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CliArguments.h"
#include "CliCommand.h"
#include "PartialResult.h"
#include "support/Hooks.h"
#include "support/MessageCapture.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/thread/HeadlessDocument.h"

namespace kestrel::cli {
namespace {

struct SaveOptions {
  std::string file, copy;
  std::vector<std::string> append, set;
  bool force = false;
  bool allowPartial = false;
};

int Fail(const std::string& why) { return Failure("save", why); }

// "PATH=VALUE" or "PATH[INDEX]=VALUE": stores the value in the tree and marks
// the dataset modified. Empty on success, else why not.
std::string SetValue(NexusTree& tree, const std::string& assignment) {
  const std::size_t equals = assignment.rfind('=');
  if (equals == std::string::npos || equals == 0) return "--set takes PATH=VALUE, not '" + assignment + "'";
  std::string path = assignment.substr(0, equals);
  double value = 0.0;
  if (!ParseDouble(assignment.substr(equals + 1), value)) return "--set " + assignment + ": the value is not a number";
  int index = 0;
  const std::size_t bracket = path.find('[');
  if (bracket != std::string::npos) {
    const std::size_t close = path.find(']', bracket);
    if (close == std::string::npos || close + 1 != path.size() ||
        !ParseInt(path.substr(bracket + 1, close - bracket - 1), 0, INT32_MAX - 1, index)) {
      return "--set " + assignment + ": the element index is not valid";
    }
    path.resize(bracket);
  }
  NXdaten* node = AsNode(tree.FindNode(path, "", request::kLoadNow));
  if (!node || node->IsGroup()) return "no dataset " + path;
  if (node->Type() == nxtype::kChar) return path + " holds text, not numbers";
  if (node->RequestLoad(&tree) != 1) return "the values of " + path + " cannot be read";
  if (index >= node->ElementCount()) return path + " has no element " + std::to_string(index);
  node->SetDouble(index, value);
  node->SetStateBits(nodestate::kModified);
  return {};
}

int Save(const SaveOptions& o) {
  NexusThread thread;
  HeadlessDocument doc(thread);
  std::string error;
  if (!doc.Open(o.file, &error)) return Fail(error.empty() ? "cannot open " + o.file : error);
  // A file part of which cannot be read is copied as it is, damage and all,
  // only when the user says so.
  if (const int status = CheckUnreadGroups("save", o.file, doc.UnreadGroups(), o.allowPartial); status >= 0)
    return status;
  for (const std::string& assignment : o.set) {
    const std::string why = SetValue(doc.Tree(), assignment);
    if (!why.empty()) return Fail(why);
  }
  // Questions (replace a file that is no copy, a read-only copy, or one
  // changed on the disk?) are answered Yes only with --force.
  AnswerReplaceQuestions(o.force);
  MessageCapture messages;  // the outcome is reported once, below
  bool saved = false;
  if (!o.append.empty()) {
    if (!o.set.empty()) {
      // Edits first, then the appended files, as two saves.
      saved = doc.Save(o.copy, nullptr, &error) && doc.Save(o.copy, &o.append, &error);
    } else {
      saved = doc.Save(o.copy, &o.append, &error);
    }
  } else {
    saved = doc.Save(o.copy, nullptr, &error);
  }
  if (!saved) return Fail(error.empty() ? "the file was not saved" : error);
  for (const std::string& message : messages.Messages()) std::fprintf(stderr, "kestrel-cli save: %s\n", message.c_str());
  // A file that could not be appended is named in the save's message, by
  // the name it was given under.
  std::size_t appended = 0;
  for (const std::string& path : o.append) {
    bool failed = false;
    for (const std::string& message : messages.Messages())
      failed = failed || message.find("\n" + path + ": ") != std::string::npos;
    if (!failed) ++appended;
  }
  std::printf("saved %s as %s", o.file.c_str(), doc.FileName().c_str());
  if (!o.append.empty()) std::printf(" with %zu of %zu file(s) appended", appended, o.append.size());
  std::printf("\n");
  return appended == o.append.size() ? 0 : kExitFailure;
}

const CliCommandRegistrar saveReg("save", "save a measurement as a copy, with edited values or appended files",
                                  [](CLI::App& cmd) {
  auto o = std::make_shared<SaveOptions>();
  cmd.add_option("FILE", o->file, "the measurement, or a copy made before")->required();
  cmd.add_option("--as", o->copy,
                 "the copy to write: a new name, an earlier copy, or FILE itself when FILE is a copy")
      ->type_name("COPY")
      ->check(FileName())
      ->required();
  cmd.add_option("--append", o->append, "measurements to append (their entries are renamed when taken)")
      ->type_name("F")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->expected(1, -1);
  cmd.add_option("--set", o->set, "a value to change first: PATH=VALUE or PATH[INDEX]=VALUE")
      ->type_name("PATH=VALUE")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd.add_flag("--force", o->force,
               "replace an existing file that is no copy made by Kestrel, a read-only copy, or a copy changed on the "
               "disk since it was opened (never a measurement, a folder or a device)");
  cmd.add_flag("--allow-partial", o->allowPartial,
               "save even when part of the file cannot be read (the copy keeps that part as it is); otherwise "
               "such a save fails with exit code 1");
  cmd.footer("The measurement itself is never written: saving it under its own name is refused, and so is\n"
             "replacing any other measurement file. Every save is written to a temporary file first.");
  return CliRun([o] { return Save(*o); });
});

}  // namespace
}  // namespace kestrel::cli
