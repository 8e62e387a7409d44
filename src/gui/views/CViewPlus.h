#pragma once
// CViewPlus: the base of every view. A view is a widget inside a child frame
// of the main window; it shows one document and hears about its changes.
//
// Commands reach the active view first (OnCommand / UpdateCommand), then the
// main window. The first update after creation calls OnInitialUpdate and,
// once the event loop has run, AfterFirstUpdate.

#include <QWidget>
#include <memory>
#include <string>

#include "app/document/CKestrelDoc.h"
#include "app/document/ViewRequest.h"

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

  // Command routing: true when this view handled the command.
  virtual bool OnCommand(int id);
  // Enables (and checks) a command for this view; false when the view does
  // not know the command (the main window decides then).
  virtual bool UpdateCommand(int id, bool& enabled, bool& checked);

  // Writes "%s: %s" with the document title and the text to the log.
  void LogMessage(const std::string& text);

 private:
  CKestrelDoc& document_;
  std::unique_ptr<ViewRequest> request_;
  bool firstUpdateDone_ = false;
};

}  // namespace kestrel
