#pragma once
// The application's table of view templates: 100 slots, each empty or holding
// the factory of one view class and the menu its frames show.

#include <array>
#include <optional>

#include "app/ViewTemplates.h"

namespace kestrel {

struct ViewTemplate {
  int menu = 129;
  ViewFactory factory;
};

class ViewTemplateTable {
 public:
  // False for a slot outside 0..99 or an empty factory.
  bool Register(int slot, int menu, ViewFactory factory);
  void Clear(int slot);
  // The template of a slot; null for an empty slot or one outside 0..99.
  const ViewTemplate* Find(int slot) const;

 private:
  std::array<std::optional<ViewTemplate>, kViewTemplateSlots> slots_;
};

}  // namespace kestrel
