// Registration of the Intersection views.
#include "app/ViewTemplates.h"
#include "graphics/intersection/CViewIntersection.h"
#include "graphics/curves/LineViews.h"

namespace kestrel {

void RegisterIntersectionViews() {
  constexpr int kMenu = 129;
  // Registers a factory under CViewIntersection's template slot; each view it makes is built from
  // the request it receives.
  RegisterViewTemplate(CViewIntersection::kSlot, kMenu,
                       [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                         // FromRequest copies the cut values of a type-2 request and clears the
                         // request's pointer to them; the parent is left null.
                         return CViewIntersection::FromRequest(document, std::move(request));
                       });
}

}  // namespace kestrel
