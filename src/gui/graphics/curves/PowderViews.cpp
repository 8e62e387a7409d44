// Registration of the powder views: slot 9 the detector frames with their
// powder diagram (plot menu), slot 10 the diagram of one frame and slot 13
// the diffractogram of a whole measurement (data menu).
#include "app/ViewTemplates.h"
#include "graphics/curves/CView2DPowder.h"
#include "graphics/color/CViewAPowder.h"
#include "graphics/curves/CViewPowder.h"
#include "graphics/curves/LineViews.h"

namespace kestrel {

void RegisterPowderViews() {
  constexpr int kPlotMenu = 5;
  constexpr int kDataMenu = 129;
  RegisterViewTemplate(9, kPlotMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewAPowder(document, std::move(request));
  });
  RegisterViewTemplate(10, kDataMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CView2DPowder(document, std::move(request));
  });
  RegisterViewTemplate(13, kDataMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewPowder(document, std::move(request));
  });
}

}  // namespace kestrel
