#pragma once
// The program's name and version as the splash screen, the about box and the
// log show them.

#include <QString>

namespace kestrel {

// "Kestrel": the main window's title.
QString MainTitle();
// "0.1.0": the build's version.
QString VersionText();
// The second splash line.
QString SplashSubtitle();

}  // namespace kestrel
