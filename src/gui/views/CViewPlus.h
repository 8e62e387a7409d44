#pragma once
// CViewPlus: the base of every view. A view is a widget inside a child frame
// of the main window; it shows one document and hears about its changes.
//
// Commands reach the active view first (OnCommand / UpdateCommand), then the
// main window. The first update after creation calls OnInitialUpdate and,
// once the event loop has run, AfterFirstUpdate.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document/CKestrelDoc.h"
#include "document/ViewRequest.h"

namespace kestrel {

class CViewPlus : public QWidget, public DocumentView {
  Q_OBJECT
 public:
  // Registers the view with the document; `request` may be null (the first
  // view of a document).
  CViewPlus(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewPlus() override;

  CKestrelDoc& Document() const { return document_; }
  const ViewRequest* Request() const { return request_.get(); }
  // The class name used by window lists and the view chooser ("CKestrelView").
  virtual const char* ViewClassName() const = 0;

  // Called once after the view was placed in its frame; the default calls
  // OnDocumentUpdate(127, nullptr) and then schedules AfterFirstUpdate.
  virtual void OnInitialUpdate();
  // Runs once from the event loop after the first update.
  virtual void AfterFirstUpdate() {}

  // DocumentView: hints of the document (1 rebuild tree, 16 one node, 127 all).
  void OnDocumentUpdate(int hint, NXattribute* node) override;
  virtual void OnUpdate(int hint, NXattribute* node) = 0;
  // DocumentView: the view's experiment parameters take the document's new
  // efficiency datasets.
  void OnEfficiencyApplied() override;

  // Command routing: true when this view handled the command.
  virtual bool OnCommand(int id);
  // Enables (and checks) a command for this view; false when the view does
  // not know the command (the main window decides then).
  virtual bool UpdateCommand(int id, bool& enabled, bool& checked);

  // Writes "%s: %s" with the document title and the text to the log.
  void LogMessage(const std::string& text);
  // Formats printf-style, then LogMessage.
  void LogF(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // The view became active (true) or lost the focus (false). The default
  // tells the activation listener which document is active now.
  virtual void OnActivateView(bool active);
  // Whoever follows the active document (the region-deletion dialog) listens
  // here; one listener for the process, nullptr removes it.
  using ActivationListener = std::function<void(CKestrelDoc* document)>;
  static void SetActivationListener(ActivationListener listener);

  // ---- Linked views ----
  // Views that follow each other (a colour view and its powder diagram, a
  // map and its intersections, the planes of a 3D map). Linking is mutual
  // and kept once per pair; a view that closes drops out of every list.
  void LinkView(CViewPlus& other);
  // The linked views that still exist, in the order they were linked.
  std::vector<CViewPlus*> LinkedViews() const;

  // The document's title as frames and log lines show it: the file name
  // without its folder ("Untitled" before a file is named).
  static std::string DocumentTitle(const CKestrelDoc& document);

  // The slot of the view-template table that holds the tree view.
  static constexpr int kTreeViewSlot = 6;

 protected:
  // Opens a view of the given slot on this view's document in a new frame
  // (CreateViewFrame); false when no frame was made.
  virtual bool OpenViewFrame(int slot, const std::string& titleSuffix, std::unique_ptr<ViewRequest> request = nullptr);
  // True when the view-template table holds a view in the slot.
  virtual bool HasViewSlot(int slot) const;

 private:
  CKestrelDoc& document_;
  std::unique_ptr<ViewRequest> request_;
  bool firstUpdateDone_ = false;
  std::vector<QPointer<CViewPlus>> linked_;
  QMetaObject::Connection focusConnection_;
};

}  // namespace kestrel
