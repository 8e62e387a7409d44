// Registration of the Powder views.
#include "graphics/LineViews.h"

#include "app/ViewTemplates.h"

namespace kestrel {

void RegisterPowderViews() {}

}  // namespace kestrel
