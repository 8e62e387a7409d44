#pragma once
// CViewAPowder: the colour view of an area detector's frames (opened by
// "Color View" on an NXdetector group) that opens the powder diagram of the
// shown frame beside itself (a CView2DPowder) once it is first updated. The
// two views are linked: a slice command in either moves the other along.

#include <QPointer>
#include <memory>

#include "graphics/color/CViewColorMon.h"

namespace kestrel {

class CViewAPowder : public CViewColorMon {
  Q_OBJECT
 public:
  // The slot of the powder diagram in the view-template table.
  static constexpr int kPowderDiagramSlot = 10;

  CViewAPowder(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewAPowder() override;

  const char* ViewClassName() const override { return "CViewAPowder"; }

  // Opens the linked powder diagram ("Powder Diagram", "from <dataset>")
  // of the request's dataset.
  void AfterFirstUpdate() override;
  // "Double Map is not up-to-date." while calculating.
  QString StatusText(QPoint screen, MapPoint real) const override;

  // The map holds every frame: another slice needs a new image, never a new
  // copy of the data.
  void SetSlice(int index, int second, int hint) override;
  // Change the own slice, then give every linked view the same slice.
  void PreviousSlice() override;
  void NextSlice() override;
  void SliceForward10() override;
  void SliceBack10() override;

  // The powder diagram opened beside the view (null when none is open).
  CViewPlus* PowderDiagram() const { return diagram_.data(); }

 protected:
  // Opens the diagram's frame; the view in it, or null.
  virtual CViewPlus* OpenPowderDiagram(std::unique_ptr<ViewRequest> request);

 private:
  void MoveSlice(int delta);

  QPointer<CViewPlus> diagram_;
  bool diagramOpened_ = false;
};

}  // namespace kestrel
