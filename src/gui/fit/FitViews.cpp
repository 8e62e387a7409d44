// The views of the fits in the view-template table.
#include "app/ViewTemplates.h"
#include "fit/CViewFitProjection.h"
#include "fit/CViewQ4alignment.h"

namespace kestrel {

// Both fit views go into the same menu. Each factory builds its view from the document and moves
// the request into it.
void RegisterFitViews() {
  constexpr int kMenu = 129;
  // The Q4 alignment view uses a fixed slot number, while the projection view takes its slot from
  // its class.
  constexpr int kQ4AlignmentSlot = 8;
  RegisterViewTemplate(kQ4AlignmentSlot, kMenu,
                       [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                         return new CViewQ4alignment(document, std::move(request));
                       });
  RegisterViewTemplate(CViewFitProjection::kSlot, kMenu,
                       [](CKestrelDoc& document, std::unique_ptr<ViewRequest> request) -> CViewPlus* {
                         return new CViewFitProjection(document, std::move(request));
                       });
}

}  // namespace kestrel
