#pragma once
// The colour views in the view-template table: slot 3 CViewColor, slots 4
// and 17 CViewColorMon, slot 16 CViewDialog; and the graphic parameter
// sheet of every plot view.

namespace kestrel {

void RegisterColorViews();

}  // namespace kestrel
