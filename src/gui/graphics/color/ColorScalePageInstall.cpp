// Registers the "Color Scale" page with the graphic-parameter sheet.

#include "graphics/color/ColorScalePage.h"

#include "app/AppServices.h"
#include "document/settings/AppOptions.h"
#include "graphics/color/ColorTransfer.h"

#if __has_include("graphics/shared/GraphicParameterSheet.h")
#include "nexus/NXattribute.h"  // named by the sheet's header
#include "graphics/shared/GraphicParameterSheet.h"
#define KESTREL_HAS_PARAMETER_SHEET 1
#endif

namespace kestrel {

void InstallColorScalePage() {
#ifdef KESTREL_HAS_PARAMETER_SHEET
  GraphicParameter::SetColorPageFactory([](ParaColor& color, GraphicUpdateRecord& owner, QWidget* parent) -> QWidget* {
    // The transfer combo shows the current choice; OK hands the settings on.
    auto* page = new ColorScalePage(color, owner, ApplicationOptions().colorFillMode, parent);
    CKestrelDoc* document = owner.source;
    QObject::connect(page, &ColorScalePage::Applied, page, [&color, document] { TransferColors(color, document); });
    return page;
  });
#endif
}

}  // namespace kestrel
