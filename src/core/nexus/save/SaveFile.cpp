#include "nexus/save/SaveFile.h"

#include <filesystem>

#include "support/Hooks.h"
#include "support/OutputTarget.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"
#include "nexus/io/NexusFile.h"
#include "nexus/io/NexusWriteFile.h"
#include "nexus/io/OpenNexusFile.h"
#include "nexus/save/AppendFile.h"
#include "nexus/save/SafeCopy.h"
#include "nexus/save/WriteTree.h"

namespace kestrel {

namespace {

constexpr const char* kCopyAttribute = "file_copy";
constexpr const char* kNameAttribute = "file_name";

bool HasRootAttribute(NexusFile& file, const char* wanted) {
  std::string name;
  for (;;) {
    int length = 0, type = 0;
    const int status = file.GetNextAttr(name, length, type);
    if (status == NX_EOD || status == NX_ERROR) return false;
    if (status == NX_OK && name == wanted) return true;
  }
}

SaveOutcome Refuse(SaveOutcome outcome, std::string message) {
  ShowMessage(message);
  outcome.message = std::move(message);
  return outcome;
}

std::string WithReason(const char* message, const std::string& reason) {
  return reason.empty() ? std::string(message) : std::string(message) + "\n" + reason;
}

}  // namespace

bool IsProtectedMeasurement(const std::string& path) {
  // Only a regular file is looked into (opening a FIFO would wait forever);
  // what else stands there is refused where the target is checked.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  if (DetectNexusFormat(path) == NexusFormat::Unknown) return false;
  std::string error;
  std::unique_ptr<NexusFile> file = OpenNexusFile(path, &error);
  // A NeXus container that cannot even be read is not replaced either.
  if (!file) return true;
  return !HasRootAttribute(*file, kCopyAttribute);
}

SaveOutcome SaveDocumentFile(SaveSlot slot, const std::string& target, const std::vector<std::string>* appendList,
                             const std::function<void(bool)>& treeChanging) {
  SaveOutcome outcome;
  NexusTree& tree = slot.tree;
  const bool isCopy = tree.FindNode("Root:file_copy", "", request::kNoChange) != nullptr;
  if (isCopy) slot.writable = true;

  // The target counts as the open file whatever its spelling.
  // The comparison uses the name that would be written.
  const std::string absoluteTarget = AbsolutePath(target);
  const bool newName = !target.empty() && !SameFile(absoluteTarget, slot.fileName) && !SameFile(target, slot.fileName);
  if (!newName && !slot.writable) return Refuse(outcome, kNotOverwriteMessage);
  if (newName && IsProtectedMeasurement(absoluteTarget)) return Refuse(outcome, kNotOverwriteMessage);
  // A new name: only an absent file, an earlier copy, or - when the user
  // agrees - another regular file of theirs (links followed).
  std::string destination = slot.fileName;
  FileStamp expected = StampOf(destination);
  if (newName) {
    OutputTarget found;
    std::string why;
    const OwnFileTest isEarlierCopy = [](const std::string& path) { return DetectNexusFormat(path) != NexusFormat::Unknown; };
    if (!PermitOutput(absoluteTarget, isEarlierCopy, why, &found)) return Refuse(outcome, why + ".\nFile is not saved.");
    destination = found.path;
    expected = found.stamp;
  } else {
    // The user's own files: a read-only copy, or the open copy changed by
    // another program since it was opened, is replaced only when the user says so.
    if (IsReadOnlyFile(destination) && !AskYesNo(destination + " is read-only.\nReplace it anyway?"))
      return Refuse(outcome, destination + " is read-only; it is not replaced.\nFile is not saved.");
    if (slot.stamp && slot.stamp->known) {
      if (expected != *slot.stamp &&
          !AskYesNo(destination + " has been changed on the disk since it was opened.\nReplace it with this document?"))
        return Refuse(outcome, destination + " has been changed on the disk; it is not replaced.\nFile is not saved.");
    }
    // The move onto it expects the file as checked here: as it was opened,
    // or as the user agreed to replace it.
  }

  TemporaryFile temporary;  // removed on every early return
  std::string reason;
  if (!CopyToTemporary(slot.fileName, destination, temporary, reason)) {
    return Refuse(outcome, WithReason(kCannotCreateMessage, reason));
  }
  // Another program (or another kestrel-cli) that replaced the file since
  // makes the move fail instead of losing its work.
  temporary.Expect(expected);
  std::unique_ptr<NexusWriteFile> writer = OpenNexusWriteFile(temporary.Name(), &reason);
  if (!writer) {
    return Refuse(outcome, WithReason(kCannotReopenMessage, reason));
  }

  if (newName) {
    // The copy keeps the name the measurement was recorded under.
    const std::string recorded =
        isCopy ? tree.ReadText("Root:file_copy", "") : tree.ReadText("Root:file_name", "");
    writer->OpenTop();
    writer->PutAttr(kCopyAttribute, recorded.data(), static_cast<int>(recorded.size()), NX_CHAR);
    writer->PutAttr(kNameAttribute, destination.data(), static_cast<int>(destination.size()), NX_CHAR);
  }

  bool appendFailed = false;
  std::string appendReasons;
  // The appended hierarchies join the tree only once the copy holding them
  // has been saved.
  std::vector<AppendedFile> appended;
  if (appendList) {
    NXdaten* root = tree.CreateRoot();
    auto taken = [root, &appended](const std::string& name) {
      if (root->HasChild(name)) return true;
      for (const AppendedFile& file : appended)
        if (file.Holds(name)) return true;
      return false;
    };
    for (const std::string& path : *appendList) {
      std::string why;
      AppendedFile file;
      const AppendOutcome result = AppendFile(path, *writer, file, taken, &why);
      if (result == AppendOutcome::kPartly) {
        // A file only partly in the copy would look like a whole measurement.
        return Refuse(outcome, "Some files could not be appended:\n" + why + "\nFile is not saved.");
      }
      if (result == AppendOutcome::kLeftOut) {
        // A file that cannot be read whole is skipped; the others are still appended.
        appendFailed = true;
        appendReasons += "\n" + why;
      } else {
        appended.push_back(std::move(file));
      }
    }
  } else if (writer->OpenTop() == NX_OK) {
    outcome.unwritten = WriteTree(tree.Root(), *writer);
  }

  const std::string writeFailure = writer->Failure();
  const bool closed = writer->Close() == NX_OK;
  if (!closed || !writeFailure.empty()) {
    const std::string why = !writeFailure.empty() ? writeFailure : writer->Failure();
    return Refuse(outcome, WithReason(kCannotCreateMessage, why));
  }

  // Checked once more just before the move: nothing but the open copy or a
  // new name is ever replaced.
  if (newName && (SameFile(destination, slot.fileName) || IsProtectedMeasurement(destination))) {
    return Refuse(outcome, kNotOverwriteMessage);
  }
  // The read handle lets go of the file before it is replaced.
  const bool replacingOpenFile = !newName;
  if (replacingOpenFile && slot.file) {
    slot.file->Close();
    slot.file.reset();
  }
  if (!temporary.Commit(reason)) {
    if (!slot.file) slot.file = OpenNexusFile(slot.fileName, nullptr);
    return Refuse(outcome, WithReason(kCannotCreateMessage, reason));
  }
  outcome.saved = true;
  if (slot.stamp) *slot.stamp = StampOf(destination);
  if (appendList) {
    if (treeChanging) treeChanging(true);
    tree.SetTreeChanging(true);
    for (AppendedFile& file : appended) {
      file.GraftInto(tree);
      ++outcome.appended;
    }
    tree.SetTreeChanging(false);
    if (treeChanging) treeChanging(false);
  }

  std::unique_ptr<NexusFile> reopened = OpenNexusFile(destination, &reason);
  if (!reopened) {
    if (!slot.file) slot.file = OpenNexusFile(slot.fileName, nullptr);
    return Refuse(outcome, WithReason(kCannotReopenMessage, reason));
  }
  if (slot.file) slot.file->Close();
  slot.file = std::move(reopened);
  slot.writable = true;
  if (newName) {
    tree.SetFileName(destination);
    slot.fileName = destination;
    if (!isCopy) {
      const std::string recorded = tree.ReadText("Root:file_name", "");
      if (NXdaten* root = tree.Root()) {
        root->AddAttribute(kCopyAttribute, nxtype::kChar, static_cast<std::int32_t>(recorded.size()),
                           DataBuffer::FromText(recorded));
      }
    }
    // The tree shows the name the copy carries, as its file does.
    if (NXattribute* name = tree.FindNode("Root:file_name", "", request::kNoChange))
      name->ReplaceText(destination);
    else if (NXdaten* root = tree.Root())
      root->AddAttribute(kNameAttribute, nxtype::kChar, static_cast<std::int32_t>(destination.size()),
                         DataBuffer::FromText(destination));
    outcome.copyMade = true;
  }

  std::string notes;
  if (appendFailed) notes += "Some files could not be appended:" + appendReasons;
  if (!outcome.unwritten.empty()) {
    if (!notes.empty()) notes += "\n";
    notes += "These datasets could not be written:";
    for (const std::string& path : outcome.unwritten) notes += "\n" + path;
  }
  if (!notes.empty()) {
    ShowMessage(notes);
    outcome.message = notes;
  }
  return outcome;
}

}  // namespace kestrel
