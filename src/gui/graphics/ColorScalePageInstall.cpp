// Registers the "Color Scale" page with the graphic-parameter sheet.

#include "graphics/ColorScalePage.h"
#include "nexus/NXattribute.h"  // named by the sheet's header
#include "graphics/GraphicParameterSheet.h"

namespace kestrel {

void InstallColorScalePage() {
  GraphicParameter::SetColorPageFactory([](ParaColor& color, GraphicUpdateRecord& owner, QWidget* parent) -> QWidget* {
    return new ColorScalePage(color, owner, 0, parent);
  });
}

}  // namespace kestrel
