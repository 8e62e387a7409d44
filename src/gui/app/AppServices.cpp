/*
 * Resolves each application service through CKestrelApp::Instance(). When no application object
 * exists, options, log, loader and printer come from function-local statics made on first use,
 * while window, document and view queries return null or empty results. The print helpers set up
 * the one shared printer for a job and check that it can print without a dialog.
 */
#include "app/AppServices.h"

#include <QFileInfo>
#include <QPrinter>

#include "app/CChildFrame.h"
#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "app/UserPrompts.h"
#include "views/CViewPlus.h"

namespace kestrel {
namespace {

// Without an application object (tests of single views, tools) the services
// fall back to process-wide stand-ins.
AppOptions& FallbackOptions() {
  // Built on first call and kept until the process ends, so every caller without an application
  // shares the same object.
  static AppOptions options;
  return options;
}

AutoProt& FallbackLog() {
  static AutoProt log;
  return log;
}

QPrinter& FallbackPrinter() {
  static QPrinter printer(QPrinter::HighResolution);
  return printer;
}

NexusThread& FallbackLoader() {
  static NexusThread loader;
  return loader;
}

}  // namespace

CChildFrame* CreateViewFrame(int slot, CKestrelDoc* document, const std::string& titleSuffix,
                             std::unique_ptr<ViewRequest> request) {
  // Without an application no frame can exist, so the user gets the same failure message as for a
  // bad slot.
  if (auto* app = CKestrelApp::Instance()) return app->CreateViewFrame(slot, document, titleSuffix, std::move(request));
  ShowMessageBox(kFailedToCreateMessage, {}, QMessageBox::Warning);
  return nullptr;
}

AppOptions& ApplicationOptions() {
  auto* app = CKestrelApp::Instance();
  return app != nullptr ? app->Options() : FallbackOptions();
}

AutoProt& ApplicationLog() {
  auto* app = CKestrelApp::Instance();
  return app != nullptr ? app->Log() : FallbackLog();
}

NexusThread& ApplicationLoader() {
  auto* app = CKestrelApp::Instance();
  return app != nullptr ? app->Loader() : FallbackLoader();
}

QString DocumentFolder(const CKestrelDoc& document) {
  const std::string& path = document.PathName();
  // The folder of the absolute path; for "/data/t.nxs" this is "/data".
  return path.empty() ? QString() : QFileInfo(QString::fromStdString(path)).absolutePath();
}

QMainWindow* MainWindow() {
  auto* app = CKestrelApp::Instance();
  return app != nullptr ? app->MainFrame() : nullptr;
}

std::vector<CKestrelDoc*> OpenDocuments() {
  auto* app = CKestrelApp::Instance();
  return app != nullptr ? app->Documents() : std::vector<CKestrelDoc*>{};
}

std::vector<CViewPlus*> OpenViews() {
  std::vector<CViewPlus*> views;
  auto* app = CKestrelApp::Instance();
  if (app == nullptr) return views;
  // Frames whose view is not yet set are left out.
  for (CChildFrame* frame : app->Frames())
    if (frame->View() != nullptr) views.push_back(frame->View());
  return views;
}

void SetStatusText(const QString& text) {
  auto* app = CKestrelApp::Instance();
  if (app != nullptr && app->MainFrame() != nullptr) app->MainFrame()->SetStatusText(text);
}

QPrinter& SharedPrinter() {
  auto* app = CKestrelApp::Instance();
  return app != nullptr ? app->Printer() : FallbackPrinter();
}

QPrinter& PrinterForJob(const QString& documentName) {
  QPrinter& printer = SharedPrinter();
  // The range is reset for every job, so a page range chosen for one print never carries over to
  // the next.
  printer.setDocName(documentName);
  printer.setPrintRange(QPrinter::AllPages);
  printer.setFromTo(0, 0);
  return printer;
}

bool PrinterReady(const QPrinter& printer) {
  // PDF output needs only a file name; a real printer must be valid and have a name.
  if (printer.outputFormat() == QPrinter::PdfFormat) return !printer.outputFileName().isEmpty();
  return printer.isValid() && !printer.printerName().isEmpty();
}

}  // namespace kestrel
