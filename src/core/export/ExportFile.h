#pragma once
// What the file exports share: text with CR LF line ends, the value of a cell
// as the exports print it, and writing a finished file in one step.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/TemporaryFile.h"

namespace kestrel {

class DoubleMap;

// The text with every "\n" stored as CR LF.
std::string WithCrLf(const std::string& text);

// The cell's value (data / reference); EMPTY when data or reference is EMPTY
// or the ratio is not a finite number (a reference of 0).
double ExportValue(const DoubleMap& map, std::int64_t index);

// `value` as "%<width>.<decimals>f", with more decimals where a small value
// needs them to keep `significant` significant digits (at most 15 decimals).
std::string FixedText(double value, int width, int decimals, int significant);

// The Monitor value an export scales with: EMPTY, not finite or not above 0
// count as `fallback`.
double ExportMonitor(double monitor, double fallback);

// True when the file at `path` looks like one of the exports written here
// (a picture, a Plover, SVG, POV or density file, columns of numbers): such a
// file is replaced without a question.
bool LooksLikeKestrelExport(const std::string& path);

// Writes `bytes` as the whole file `path` (created or replaced). The bytes go
// to a temporary file in the same folder first, which takes the name only when
// complete, so a failed write leaves no partial file and an existing file as
// it was. A measurement file is never replaced, nor a file that is not
// regular; another file of the user's only with consent (app/OutputTarget.h).
// False with the reason in
// `error` (may be null).
bool WriteExportFile(const std::string& path, const std::string& bytes, std::string* error = nullptr);

// A file written piece by piece, with the same safety as WriteExportFile:
// the pieces go to a temporary file that takes the name on Commit.
class ExportFileStream {
 public:
  // False with the reason when the file cannot be made (or is a measurement).
  bool Open(const std::string& path, std::string* error = nullptr);
  // Appends bytes; a failure is kept and reported by Commit.
  void Write(std::string_view bytes);
  // Moves the complete file into place. False with the reason (no file is
  // left then, and an earlier file of the name is as it was).
  bool Commit(std::string* error = nullptr);

 private:
  TemporaryFile temporary_;
  std::string path_;
  int failure_ = 0;
};

// Files written as one set (the slices of a CSV export, the pictures of the
// planes of a map): each file is written safely as by WriteExportFile, and
// when a later one fails the files the set has written already are removed
// again, so that a failed export leaves no part of itself behind. Until the
// set is kept, SIGINT, SIGTERM and SIGHUP remove its files as well.
class ExportFileSet {
 public:
  ExportFileSet() = default;
  ~ExportFileSet() {
    if (!kept_) Abandon();
  }
  ExportFileSet(const ExportFileSet&) = delete;
  ExportFileSet& operator=(const ExportFileSet&) = delete;

  // Writes one file of the set. False with the reason (the set's files
  // written before are then removed).
  bool Write(const std::string& path, const std::string& bytes, std::string* error = nullptr);
  // Notes a file the caller wrote in another way as part of the set.
  void Written(const std::string& path);
  // Removes the files written so far.
  void Abandon();
  // The set is complete: its files stay.
  void Keep();

 private:
  void Forget();

  std::vector<std::string> written_;
  std::vector<void*> marks_;  // of the signal clean-up
  bool kept_ = false;
};

}  // namespace kestrel
