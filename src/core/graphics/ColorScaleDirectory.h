#pragma once
// The colour-scale directory and the scales shipped with the program.
//
// The program ships its scales in resources/colsca/ of the source tree; the
// build copies them to "colsca/" next to the executables, installation to
// share/kestrel/colsca/ of the installation prefix. When the user's
// colour-scale directory (option "ColorList", default ~/Kestrel/colsca/)
// holds no scale yet, the shipped scales are copied into it on first use,
// so that the user can change them; files already there are never
// overwritten.

#include <string>

namespace kestrel {

// The folder of the shipped scales, ending in "/", for the running
// executable: see ShippedColorScaleDirectory(executable).
std::string ShippedColorScaleDirectory();

// The folder of the scales shipped with `executable`, ending in "/": the
// first of "colsca/" next to it (the build tree), "../share/kestrel/colsca/"
// from its folder (an installed program: PREFIX/bin and
// PREFIX/share/kestrel/colsca) and the source tree's resources/colsca/ that
// holds a "*.sca" file; "" when none does.
std::string ShippedColorScaleDirectory(const std::string& executable);

// Copies every "*.sca" file of `shipped` into `directory` when `directory`
// has no "*.sca" file (creating `directory` when needed). Returns the
// directory to use: `directory` when it exists afterwards, otherwise
// `shipped` (when not empty), otherwise `directory` unchanged (the caller
// then reports the inaccessible directory).
std::string PrepareColorScaleDirectory(const std::string& directory, const std::string& shipped);

}  // namespace kestrel
