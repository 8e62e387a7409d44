#include "app/AppVersion.h"

#include "app/KestrelVersion.h"

namespace kestrel {

QString MainTitle() { return QStringLiteral("KestrelLight"); }
QString VersionText() { return QString::fromLatin1(kKestrelVersion); }
QString SplashSubtitle() { return QStringLiteral("NeXus data viewer for neutron diffraction"); }

}  // namespace kestrel
