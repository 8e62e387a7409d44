#pragma once
// The alignment file (root "Q4Fit"): the settings of the alignment fit and,
// optionally, the protocol of the view it was saved from; and the peak
// list, one d-spacing per line.
//
// Numbers are written in the C locale with every digit needed to read them
// back to the same double. Loading changes a setting only where its
// element and attribute are present - except that a detector's angle offset
// held ("fit" 0) without a "value" is held at 0 - and names every value held
// without one; a file that does not parse, or whose numbers are not numbers
// or make no sense, changes nothing and is refused with the reason.

#include <string>

#include "fit/FitQ4Settings.h"

namespace kestrel {

// The whole text of the file. `program` and `file` go into the leading
// comment (the program with its version, the main window's title);
// `protocol` (may be empty) becomes the Protocol element.
std::string Q4FitFileText(const FitQ4Settings& settings, const std::string& program, const std::string& file,
                          const std::string& protocol, bool withProtocol);

// Composes the text, checks that it parses and writes it. False with the
// message for the user ("At line ...", or why the file cannot be written).
bool SaveQ4FitFile(const std::string& path, const FitQ4Settings& settings, const std::string& program,
                   const std::string& title, const std::string& protocol, bool withProtocol, std::string& message);

struct Q4FitFileLoad {
  bool ok = false;
  std::string message;   // why the file was refused
  // The text for the view's pane: the "Load" lines and, when the file has
  // one, its protocol between the "Load Protocol" lines (line feeds as
  // CR LF, other control characters dropped).
  std::string paneText;
  // Lines (CR LF) naming each value the file holds ("fit" 0) without giving
  // it, and the value it is held at; also part of paneText.
  std::string heldWithoutValue;
};

// Reads the file into `settings` (only when the whole file is usable).
Q4FitFileLoad LoadQ4FitFile(const std::string& path, FitQ4Settings& settings);
// The same from a text held in memory (the path is only named in texts).
Q4FitFileLoad LoadQ4FitText(const std::string& text, const std::string& path, FitQ4Settings& settings);

// Reads a peak list: every position becomes -1, then the numbers of the
// file, one per line, fill the positions in order (at most 160; -1 takes
// no place; reading stops at the first line that is no number). False with
// a message when the file cannot be read.
bool LoadPeakList(const std::string& path, FitQ4Settings& settings, std::string& message);

}  // namespace kestrel
