// Registration of the Line views.
#include "graphics/LineViews.h"

#include "app/ViewTemplates.h"

namespace kestrel {

void RegisterLineViews() {}

}  // namespace kestrel
