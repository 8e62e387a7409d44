/*
 * Implements the fit's protocol sink and display by posting each call to the event loop of the
 * application object's thread. Each posted call runs only if its target view still exists. The
 * fit's values are copied into the queued work, because the call returns before the view handles
 * them. MapsChanged is the only call that also reaches the views added with AlsoRedraw, and on its
 * first call it asks colour views to retake their range.
 */
#include "fit/FitViewSinks.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

#include "graphics/color/CViewColor.h"
#include "graphics/shared/CViewGraphic.h"
#include "views/CViewEdit.h"

namespace kestrel {
namespace {

// Runs `work` on the thread of `target` (at once when already there).
template <class Target, class Work>
void OnViewThread(const QPointer<Target>& target, Work work) {
  // The work holds its own guarded pointer, which turns null if the view is destroyed before the
  // event runs.
  QPointer<Target> guarded = target;
  auto* app = QCoreApplication::instance();
  // With no application object there is no event loop to post to, so the work is dropped.
  if (app == nullptr) return;
  // This queues a call on the application object, so the work runs later from that thread's event
  // loop, after this function has returned.
  QMetaObject::invokeMethod(
      app,
      [guarded, work = std::move(work)]() mutable {
        if (Target* view = guarded.data()) work(*view);
      },
      Qt::QueuedConnection);
}

}  // namespace

void ViewProtocolSink::ProtocolText(const std::string& text) {
  // The text is captured by value, since the caller's string may be gone by the time the work
  // runs.
  OnViewThread(view_, [text](CViewEdit& view) { view.AppendText(text, true); });
}

void GraphicFitDisplay::ShowProgress(int iteration, double chiSquare, double points, int dataSet, double part,
                                     double total) {
  OnViewThread(view_, [=](CViewGraphic& view) {
    // The point count is capped at 2.0e9 before the cast, which keeps it below INT_MAX; 3.5e9
    // points is shown as 2000000000.
    view.ShowProgress(iteration, chiSquare, static_cast<int>(std::min(points, 2.0e9)), dataSet, part, total);
  });
}

void GraphicFitDisplay::SetFitSubtitle(const std::string& subtitle) {
  OnViewThread(view_, [subtitle](CViewGraphic& view) { view.SetSubtitle(subtitle); });
}

void GraphicFitDisplay::ShowParameterChanges(const std::vector<FitChangeLine>& lines) {
  OnViewThread(view_, [lines](CViewGraphic& view) {
    std::vector<Annotation>& records = view.Annotations();
    // Clearing first means each call replaces the whole table.
    records.clear();
    // The table stands beside the plot (and its legend) on a wide window,
    // below them on a tall one, never over the map.
    Annotation beside;
    beside.kind = Annotation::kLandscapePosition;
    beside.column = 10;
    beside.row = 0;
    beside.lineMode = Annotation::kHidden;
    Annotation below = beside;
    below.kind = Annotation::kPortraitPosition;
    below.column = 0;
    below.row = 10;
    int row = 0;
    for (const FitChangeLine& line : lines) {
      Annotation a;
      a.kind = Annotation::kText;
      a.column = 0;
      a.row = row++;
      a.text = line.text;
      // The intensity is clamped to 0..255: 300 becomes 255 and -4 becomes 0.
      a.color = static_cast<std::uint32_t>(std::clamp(line.intensity, 0, 255));  // red: 0x000000RR
      records.push_back(a);
    }
    // The two position records go after the text lines.
    records.push_back(beside);
    records.push_back(below);
    view.OnUpdate(graphichint::kRedrawNow, nullptr);
  });
}

void GraphicFitDisplay::MapsChanged() {
  // rangeTaken_ is set here, outside the posted work, so only the first call passes retake = true;
  // later calls pass false, even when the first one is still queued.
  const bool retake = !rangeTaken_;
  rangeTaken_ = true;
  auto update = [retake](CViewGraphic& view) {
    // Views that are not colour views are only redrawn.
    if (auto* color = dynamic_cast<CViewColor*>(&view); color && retake) color->RetakeColorRange();
    view.OnUpdate(graphichint::kJobDone, nullptr);
  };
  OnViewThread(view_, update);
  for (const QPointer<CViewGraphic>& other : others_) OnViewThread(other, update);
}

}  // namespace kestrel
