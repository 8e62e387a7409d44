// The views of this folder in the view-template table.
#include "app/ViewTemplates.h"
#include "fit/CViewFitProjection.h"
#include "fit/background/CViewFitBackground.h"
#include "graphics/color/ColorViews.h"
#include "graphics/curves/LineViews.h"
#include "transform/CViewATrafo.h"
#include "views/CKestrelView.h"
#include "views/CViewDataList.h"
#include "views/CViewEdit.h"

namespace kestrel {

// Each factory builds its view from the document and passes the request on with a move. The
// template numbers and menu numbers are used as given.
void RegisterStandardViews() {
  constexpr int kTreeMenu = 129;
  constexpr int kEditMenu = 178;
  RegisterViewTemplate(5, kTreeMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewDataList(document, std::move(request));
  });
  // The tree view's slot comes from the named constant on CViewPlus rather than a literal.
  RegisterViewTemplate(CViewPlus::kTreeViewSlot, kTreeMenu,
                       [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                         return new CKestrelView(document, std::move(request));
                       });
  RegisterViewTemplate(7, kEditMenu, [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
    return new CViewEdit(document, std::move(request));
  });
  // The remaining view families are registered by their own modules, in the order they are listed
  // here.
  RegisterColorViews();
  RegisterLineViews();
  RegisterPowderViews();
  RegisterIntersectionViews();
  RegisterTransformViews();
  RegisterFitViews();
  RegisterEfficiencyAndBackgroundViews();
}

}  // namespace kestrel
