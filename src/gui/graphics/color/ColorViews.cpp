// Registration of the colour views.
#include "graphics/color/ColorViews.h"

#include "app/ViewTemplates.h"
#include "graphics/color/CViewColor.h"
#include "graphics/color/CViewColorMon.h"
#include "graphics/color/CViewDialog.h"
#include "graphics/color/ColorScalePage.h"
#include "graphics/shared/GraphicParameterSheet.h"

namespace kestrel {

void RegisterColorViews() {
  constexpr int kPlotMenu = 5;
  // The graphic parameter sheet and the colour scale page are installed before the view templates
  // are registered.
  GraphicParameter::Install();
  InstallColorScalePage();
  // Each factory builds a new view on the given document and takes over the request. All of them
  // sit under the plot menu (5).
  RegisterViewTemplate(3, kPlotMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewColor(document, std::move(request));
  });
  // Slots 4 and 17 share the same factory, so both open a CViewColorMon.
  for (int slot : {4, 17}) {
    RegisterViewTemplate(slot, kPlotMenu,
                         [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                           return new CViewColorMon(document, std::move(request));
                         });
  }
  RegisterViewTemplate(16, kPlotMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewDialog(document, std::move(request));
  });
}

}  // namespace kestrel
