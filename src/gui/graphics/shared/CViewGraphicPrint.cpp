// CViewGraphic: printing and print preview of the plot (one page).
#include <QPageLayout>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "app/AppServices.h"
#include "graphics/shared/CViewGraphic.h"

namespace kestrel {

// Draws the plot once, onto one page, sized to the printable area at the printer's resolution. If
// the painter cannot begin on this printer, nothing is drawn. The KeepWindowLayout object spans
// the whole rendering.
void CViewGraphic::PrintOn(QPrinter& printer) {
  QPainter painter;
  if (!painter.begin(&printer)) return;
  KeepWindowLayout keep(*this);
  const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
  Render(painter, QRect(QPoint(0, 0), page.size()), true);
  painter.end();
}

void CViewGraphic::PrintWithDialog() {
  QPrinter& printer = PrinterForJob(QString::fromStdString(DocumentTitle(Document())));
  QPrintDialog dialog(&printer, this);
  // A cancelled dialog prints nothing.
  if (dialog.exec() != QDialog::Accepted) return;
  PrintOn(printer);
}

void CViewGraphic::PrintDirect() {
  // Once a printer is ready, printing goes straight to the job without a dialog.
  if (!PrinterReady(SharedPrinter())) {
    // The printer is not chosen yet: nothing to print on without asking.
    PrintWithDialog();
    return;
  }
  PrintOn(PrinterForJob(QString::fromStdString(DocumentTitle(Document()))));
}

void CViewGraphic::PrintPreview() {
  QPrinter& printer = PrinterForJob(QString::fromStdString(DocumentTitle(Document())));
  QPrintPreviewDialog dialog(&printer, this);
  // The preview dialog calls PrintOn each time it needs the page drawn again.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) { PrintOn(*target); });
  dialog.exec();
}

}  // namespace kestrel
