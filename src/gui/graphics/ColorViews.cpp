// Registration of the colour views.
#include "graphics/ColorViews.h"

#include "app/ViewTemplates.h"
#include "graphics/CViewColor.h"
#include "graphics/CViewColorMon.h"
#include "graphics/CViewDialog.h"
#include "graphics/ColorScalePage.h"
#include "graphics/GraphicParameterSheet.h"

namespace kestrel {

// Sets up the parameter sheet and its colour-scale page first, then binds view-template slots to
// colour-view classes, all in plot menu 5.
void RegisterColorViews() {
  constexpr int kPlotMenu = 5;
  GraphicParameter::Install();
  InstallColorScalePage();
  RegisterViewTemplate(3, kPlotMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewColor(document, std::move(request));
  });
  // Slots 4 and 17 both create a CViewColorMon; PasteIntoView opens slot 17 when it needs a new
  // colour view for a combined map.
  for (int slot : {4, 17}) {
    RegisterViewTemplate(slot, kPlotMenu,
                         [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                           return new CViewColorMon(document, std::move(request));
                         });
  }
  // Slot 16 creates the dialog view in the same menu.
  RegisterViewTemplate(16, kPlotMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewDialog(document, std::move(request));
  });
}

}  // namespace kestrel
