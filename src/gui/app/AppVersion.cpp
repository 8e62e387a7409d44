#include "app/AppVersion.h"

#ifndef KESTREL_VERSION_TEXT
#define KESTREL_VERSION_TEXT "0.0.0"
#endif

namespace kestrel {

QString MainTitle() { return QStringLiteral("KestrelLight"); }
QString VersionText() { return QStringLiteral(KESTREL_VERSION_TEXT); }
QString SplashSubtitle() { return QStringLiteral("NeXus data viewer for neutron diffraction"); }

}  // namespace kestrel
