#pragma once
// ViewRequest: what a view hands to the application to open another view.
// The new view's frame keeps the request, and the new view reads it when it
// is first updated.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kestrel {

class NXattribute;

struct ViewRequest {
  std::string text;                            // empty
  std::string title = "<ViewTitle>";
  std::string subtitle = "<ViewSubTitle>";
  // Source nodes or views; the last one is the view that asked.
  std::array<void*, 5> references{};
  std::unique_ptr<ViewRequest> next;           // a further request, owned
  int type = 0;                                // colour views act on it
  void* parameters = nullptr;                  // parameters of the new view
  std::int64_t parameterKind = -1;             // 3 alignment-fit settings, 4 a view whose map is the source

  // The first reference read as a tree node (views opened from the tree).
  NXattribute* SourceNode() const { return static_cast<NXattribute*>(references[0]); }
};

}  // namespace kestrel
