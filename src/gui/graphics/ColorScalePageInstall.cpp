// Registers the "Color Scale" page with the graphic-parameter sheet.

#include "graphics/ColorScalePage.h"

#if __has_include("graphics/GraphicParameterSheet.h")
#include "nexus/NXattribute.h"  // named by the sheet's header
#include "graphics/GraphicParameterSheet.h"
#define KESTREL_HAS_PARAMETER_SHEET 1
#endif

namespace kestrel {

void InstallColorScalePage() {
#ifdef KESTREL_HAS_PARAMETER_SHEET
  GraphicParameter::SetColorPageFactory([](ParaColor& color, GraphicUpdateRecord& owner, QWidget* parent) -> QWidget* {
    return new ColorScalePage(color, owner, 0, parent);
  });
#endif
}

}  // namespace kestrel
