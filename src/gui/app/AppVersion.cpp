/*
 * Gives the fixed program name and subtitle, plus the version string from the build header.
 */
#include "app/AppVersion.h"

#include "support/KestrelVersion.h"

namespace kestrel {

QString MainTitle() { return QStringLiteral("Kestrel"); }
QString VersionText() { return QString::fromLatin1(kKestrelVersion); }
QString SplashSubtitle() { return QStringLiteral("NeXus data viewer for neutron diffraction"); }

}  // namespace kestrel
