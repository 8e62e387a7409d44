// Registration of the line views.
#include "graphics/curves/LineViews.h"

#include "app/ViewTemplates.h"
#include "graphics/curves/CView2D.h"
#include "graphics/shared/GraphicParameterSheet.h"

namespace kestrel {

void RegisterLineViews() {
  constexpr int kLineMenu = 129;
  GraphicParameter::Install();
  // Slots 0 and 1 share the same menu number and the same factory: each builds a plain CView2D
  // from the request it is given.
  for (int slot : {0, 1}) {
    RegisterViewTemplate(slot, kLineMenu,
                         [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                           return new CView2D(document, std::move(request));
                         });
  }
}

}  // namespace kestrel
