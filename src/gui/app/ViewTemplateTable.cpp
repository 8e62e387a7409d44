#include "app/ViewTemplateTable.h"

#include "app/CKestrelApp.h"

namespace kestrel {

bool ViewTemplateTable::Register(int slot, int menu, ViewFactory factory) {
  if (slot < 0 || slot >= kViewTemplateSlots || !factory) return false;
  slots_[static_cast<std::size_t>(slot)] = ViewTemplate{menu, std::move(factory)};
  return true;
}

void ViewTemplateTable::Clear(int slot) {
  if (slot >= 0 && slot < kViewTemplateSlots) slots_[static_cast<std::size_t>(slot)].reset();
}

const ViewTemplate* ViewTemplateTable::Find(int slot) const {
  if (slot < 0 || slot >= kViewTemplateSlots) return nullptr;
  const auto& entry = slots_[static_cast<std::size_t>(slot)];
  return entry ? &*entry : nullptr;
}

// The table belongs to the application; before it exists (and after it is
// gone) registrations have nowhere to go.
void RegisterViewTemplate(int slot, int menu, ViewFactory factory) {
  if (auto* app = CKestrelApp::Instance()) app->Templates().Register(slot, menu, std::move(factory));
}

bool HasViewTemplate(int slot) {
  auto* app = CKestrelApp::Instance();
  return app != nullptr && app->Templates().Find(slot) != nullptr;
}

}  // namespace kestrel
