// CViewAPowder: the detector frames with their linked powder diagram.
#include "graphics/color/CViewAPowder.h"

#include <algorithm>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "graphics/curves/PowderDiagram.h"
#include "nexus/NXdaten.h"

namespace kestrel {

CViewAPowder::CViewAPowder(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewColorMon(document, std::move(request), parent) {}

CViewAPowder::~CViewAPowder() = default;

// The flag is set before the checks, so the diagram is attempted at most once, even when the
// attempt fails.
void CViewAPowder::AfterFirstUpdate() {
  CViewColorMon::AfterFirstUpdate();
  if (diagramOpened_) return;
  diagramOpened_ = true;
  const ViewRequest* own = Request();
  NXdaten* node = own ? AsNode(own->SourceNode()) : nullptr;
  // Only frames have a diagram: a detector group without data opens none.
  if (!node || node->IsGroup()) return;
  // Only 2- or 3-dimensional datasets get a diagram.
  const std::size_t rank = node->Dims().size();
  if (rank != 2 && rank != 3) return;
  auto request = std::make_unique<ViewRequest>();
  request->text = "Powder Diagram";
  request->title = "Powder Diagram";
  request->subtitle = "from " + node->GetPath();
  request->references[0] = node;
  // references[0] carries the dataset and references[4] this view as the diagram's origin.
  request->references[4] = static_cast<CViewPlus*>(this);
  CViewPlus* diagram = OpenPowderDiagram(std::move(request));
  if (!diagram) return;
  // diagram_ is a QPointer, so it reads null once the diagram is closed.
  diagram_ = diagram;
  LinkView(*diagram);
}

CViewPlus* CViewAPowder::OpenPowderDiagram(std::unique_ptr<ViewRequest> request) {
  // Opened in this view's document through the template slot.
  CChildFrame* frame = CreateViewFrame(kPowderDiagramSlot, &Document(), "", std::move(request));
  return frame ? frame->View() : nullptr;
}

QString CViewAPowder::StatusText(QPoint screen, MapPoint real) const {
  if (!IsUpToDate()) return QStringLiteral("Double Map is not up-to-date.");
  return CViewColorMon::StatusText(screen, real);
}

void CViewAPowder::SetSlice(int index, int second, int hint) {
  // The recalculation bit is removed, so a slice change only redraws from the map.
  CViewColorMon::SetSlice(index, second, hint & ~graphichint::kRecalculate);
}

void CViewAPowder::MoveSlice(int delta) {
  // Clamped to the slice range: slice 95 with maximum 99 and +10 goes to 99; already at a limit,
  // nothing happens and linked views are not told.
  const int target = std::clamp(Slice() + delta, 0, SliceMaximum());
  if (target == Slice()) return;
  SetSlice(target, Second(), graphichint::kSlice);
  // Linked views receive the slice this view actually settled on.
  GiveLinkedViewsSlice(*this, Slice(), Second());
}

void CViewAPowder::PreviousSlice() { MoveSlice(-1); }
void CViewAPowder::NextSlice() { MoveSlice(1); }
void CViewAPowder::SliceForward10() { MoveSlice(10); }
void CViewAPowder::SliceBack10() { MoveSlice(-10); }

}  // namespace kestrel
