#pragma once
// The application's services as views and dialogs reach them. The desktop
// application (CKestrelApp) provides them; each call is made on the
// user-interface thread.

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "document/ViewRequest.h"

class QMainWindow;
class QPrinter;

namespace kestrel {

class AppOptions;
class AutoProt;
class CChildFrame;
class CKestrelDoc;
class CViewPlus;
class NexusThread;

// Opens a new child frame with the view of the given slot of the view-template
// table on the document (the active frame's document when null). The title
// suffix goes to the frame. With a slot above 99, an empty slot or no document
// the failure message is shown and null is returned.
CChildFrame* CreateViewFrame(int slot, CKestrelDoc* document, const std::string& titleSuffix,
                             std::unique_ptr<ViewRequest> request = nullptr);

AppOptions& ApplicationOptions();
AutoProt& ApplicationLog();
NexusThread& ApplicationLoader();
QMainWindow* MainWindow();
// The documents that are open now, in opening order.
std::vector<CKestrelDoc*> OpenDocuments();
// All open views (in frame order), for window lists and view choosers.
std::vector<CViewPlus*> OpenViews();
void SetStatusText(const QString& text);
// The folder of the document's file, where its save and export dialogs start
// ("" for a document without a file: the dialog's own choice).
QString DocumentFolder(const CKestrelDoc& document);

// The application's printer: "Print Setup" chooses its page, every print
// command prints on it.
QPrinter& SharedPrinter();
// The shared printer set up for one print job: the job's name, all pages
// (a page range or selection belongs to one job only).
QPrinter& PrinterForJob(const QString& documentName);
// Whether a print can go to the shared printer without asking first: it
// names a printer, or a file to print into.
bool PrinterReady(const QPrinter& printer);

}  // namespace kestrel
