// Registration of the Intersection views.
#include "graphics/LineViews.h"

#include "app/ViewTemplates.h"

namespace kestrel {

void RegisterIntersectionViews() {}

}  // namespace kestrel
