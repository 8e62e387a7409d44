#pragma once
// The line views in the view-template table: slots 0 and 1 CView2D; slots 9
// CViewAPowder, 10 CView2DPowder and 13 CViewPowder; slot 15
// CViewIntersection.

namespace kestrel {

void RegisterLineViews();
void RegisterPowderViews();
void RegisterIntersectionViews();

}  // namespace kestrel
