// CViewPlus: registration with the document, the first update, activation,
// the commands every view shares and the view's log lines.
#include "views/CViewPlus.h"

#include <QApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "support/FormatText.h"
#include "app/ViewTemplates.h"
#include "document/settings/AutoProt.h"
#include "geometry/projection/PowderParameter.h"
#include "parameters/PowderParameterDlg.h"
#include "parameters/ViewParameters.h"

namespace kestrel {
namespace {

// The powder parameters of a powder view: the request of type 1 of a view
// that draws diagrams carries them; null for every other view.
PowderParameter* PowderParametersOf(const CViewPlus& view) {
  const ViewRequest* request = view.Request();
  if (!request || request->type != 1 || !request->parameters) return nullptr;
  const std::string name = view.ViewClassName();
  if (name != "CView2D" && name != "CView2DPowder" && name != "CViewPowder") return nullptr;
  return static_cast<PowderParameter*>(request->parameters);
}

CViewPlus::ActivationListener& Listener() {
  static CViewPlus::ActivationListener listener;
  return listener;
}

}  // namespace

CViewPlus::CViewPlus(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : QWidget(parent), document_(document), request_(std::move(request)) {
  document_.AddView(this);
  // A view counts as active while the keyboard focus is inside it.
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
    const bool wasInside = old && (old == this || isAncestorOf(old));
    const bool isInside = now && (now == this || isAncestorOf(now));
    if (isInside && !wasInside) OnActivateView(true);
    if (wasInside && !isInside) OnActivateView(false);
  });
}

CViewPlus::~CViewPlus() {
  // No activation news while the widgets go.
  disconnect(focusConnection_);
  document_.RemoveView(this);
}

void CViewPlus::OnInitialUpdate() {
  if (firstUpdateDone_) return;
  firstUpdateDone_ = true;
  // The first-update message: runs once the frame is shown and the event loop
  // is back; it is dropped with the view when the view goes first.
  QMetaObject::invokeMethod(this, [this] { AfterFirstUpdate(); }, Qt::QueuedConnection);
  OnDocumentUpdate(updatehint::kEverything, nullptr);
}

void CViewPlus::OnDocumentUpdate(int hint, NXattribute* node) { OnUpdate(hint, node); }

void CViewPlus::OnEfficiencyApplied() {
  if (ViewParameters* parameters = ViewParameters::Find(*this)) parameters->FollowEfficiency();
}

bool CViewPlus::OnCommand(int id) {
  switch (id) {
    case cmd::kTreeView: {
      auto request = std::make_unique<ViewRequest>();
      request->references[4] = this;
      OpenViewFrame(kTreeViewSlot, "Tree View", std::move(request));
      return true;
    }
    case cmd::kExperimentParameter: {
      ViewParameters& parameters = ViewParameters::Of(*this, document_);
      const bool accepted = parameters.RunSheet(this);
      // The edits tell what the view must redo: 0x2C draws again, 0x7F
      // recalculates the map as well.
      const int changes = parameters.TakeChangeFlags();
      if (accepted && changes != 0) OnDocumentUpdate(changes, nullptr);
      return true;
    }
    case cmd::kPowderParameter:
      if (PowderParameter* powder = PowderParametersOf(*this)) {
        PowderParameterDlg dialog(*powder, &document_, this);
        if (dialog.exec() == QDialog::Accepted) OnDocumentUpdate(0x7f, nullptr);
      }
      return true;
    case cmd::kRefresh:
      OnDocumentUpdate(updatehint::kEverything, nullptr);
      return true;
    default:
      return false;
  }
}

bool CViewPlus::UpdateCommand(int id, bool& enabled, bool& checked) {
  switch (id) {
    case cmd::kTreeView:
    case cmd::kRefresh:
      enabled = true;
      checked = false;
      return true;
    case cmd::kExperimentParameter:
      enabled = true;
      checked = false;
      return true;
    case cmd::kPowderParameter:
      enabled = PowderParametersOf(*this) != nullptr;
      checked = false;
      return true;
    default:
      return false;
  }
}

void CViewPlus::LinkView(CViewPlus& other) {
  if (&other == this) return;
  auto add = [](std::vector<QPointer<CViewPlus>>& list, CViewPlus& view) {
    for (const QPointer<CViewPlus>& v : list) {
      if (v == &view) return;
    }
    list.emplace_back(&view);
  };
  add(linked_, other);
  add(other.linked_, *this);
}

std::vector<CViewPlus*> CViewPlus::LinkedViews() const {
  std::vector<CViewPlus*> views;
  for (const QPointer<CViewPlus>& v : linked_) {
    if (v) views.push_back(v.data());
  }
  return views;
}

bool CViewPlus::OpenViewFrame(int slot, const std::string& titleSuffix, std::unique_ptr<ViewRequest> request) {
  return CreateViewFrame(slot, &document_, titleSuffix, std::move(request)) != nullptr;
}

bool CViewPlus::HasViewSlot(int slot) const { return HasViewTemplate(slot); }

void CViewPlus::OnActivateView(bool active) {
  if (active && Listener()) Listener()(&document_);
}

void CViewPlus::SetActivationListener(ActivationListener listener) { Listener() = std::move(listener); }

std::string CViewPlus::DocumentTitle(const CKestrelDoc& document) {
  const std::string& path = document.PathName();
  if (path.empty()) return "Untitled";
  return QFileInfo(QString::fromStdString(path)).fileName().toStdString();
}

void CViewPlus::LogMessage(const std::string& text) {
  ApplicationLog().LogF("%s: %s", DocumentTitle(document_).c_str(), text.c_str());
}

void CViewPlus::LogF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::string> text = FormatTextV(format, args);
  va_end(args);
  if (text) LogMessage(*text);
}

}  // namespace kestrel
