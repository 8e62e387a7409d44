#pragma once
// Where a file may be written. Every file this program writes (copies of
// measurements, map files, exports, side files) is written only to a name
// where nothing stands yet or where a regular file stands:
//
//  - a folder, a device, a FIFO, a socket or a link to one of them, and a
//    link that leads nowhere, are refused (nothing the user can answer makes
//    them a file to replace);
//  - a regular file the writer does not recognise as one of its own earlier
//    results (its `OwnFileTest`), and a read-only file, are replaced only
//    when the user agrees (AskYesNo: the window asks, kestrel-cli answers
//    Yes with --force);
//  - through a link the file it names is written, never the link.
//
// The writers then write through TemporaryFile, which takes the target's
// name only when the file is complete.

#include <functional>
#include <string>

#include "support/FileStamp.h"

namespace kestrel {

enum class TargetKind { Absent, RegularFile, Folder, Special, BrokenLink };

struct OutputTarget {
  TargetKind kind = TargetKind::Absent;
  std::string path;         // the name to write: links followed
  std::string description;  // what stands there, for messages ("a FIFO")
  FileStamp stamp;          // of the file there (unknown when absent)
};

// What stands at `path` (nothing is changed).
OutputTarget InspectOutputTarget(const std::string& path);

// Recognises an earlier result of the writer at a path (an existing regular
// file); may be empty: no file counts as the writer's own.
using OwnFileTest = std::function<bool(const std::string& path)>;

// True when `path` may be written (see above); the user is asked where the
// target needs consent. False with the reason in `error` otherwise.
// `target` (may be null) receives what was found, with the name to write.
bool PermitOutput(const std::string& path, const OwnFileTest& isOwn, std::string& error,
                  OutputTarget* target = nullptr);

// The question PermitOutput asks for a regular file that is not one of the
// writer's own.
std::string ForeignFileQuestion(const std::string& path);

}  // namespace kestrel
