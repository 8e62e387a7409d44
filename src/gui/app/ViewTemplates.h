#pragma once
// The view-template table: 100 slots, each empty or naming the view that a
// child frame of that slot shows. Every view of the program is opened through
// it (CreateViewFrame in AppServices.h).

#include <functional>
#include <memory>

#include "document/ViewRequest.h"

namespace kestrel {

class CKestrelDoc;
class CViewPlus;

inline constexpr int kViewTemplateSlots = 100;

// Makes the view for a new frame; the request may be null.
using ViewFactory = std::function<CViewPlus*(CKestrelDoc& document, std::unique_ptr<ViewRequest> request)>;

// Fills a slot (menu: the menu resource the frame shows: 129, 178 or 5).
void RegisterViewTemplate(int slot, int menu, ViewFactory factory);
// True when the slot holds a view.
bool HasViewTemplate(int slot);

// Registers the views of src/gui/views (tree, data list, edit view, ...).
void RegisterStandardViews();

}  // namespace kestrel
