// CKestrelView: printing the hierarchy as shown, its preview, and the image
// of the hierarchy that printing leaves on the clipboard.
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTreeWidget>
#include <algorithm>

#include "app/AppServices.h"
#include "views/CKestrelView.h"

namespace kestrel {
namespace {

// Lines of a page that are not tree lines: margins, header and footer.
constexpr int kPageFrameLines = 8;
// The tree lines start this many character widths and line heights in.
constexpr int kOffsetChars = 4;
// The header is centred in the band of kOffsetLines line heights above the first tree line.
constexpr int kOffsetLines = 4;
// Images larger than this are not put on the clipboard.
constexpr int kMaxClipboardExtent = 16000;

// Walking itemBelow from the first top-level item yields, in screen order, only items whose
// ancestors are all expanded. An empty tree gives an empty list.
std::vector<const QTreeWidgetItem*> ShownItems(const QTreeWidget& tree) {
  std::vector<const QTreeWidgetItem*> items;
  for (QTreeWidgetItem* item = tree.topLevelItem(0); item; item = tree.itemBelow(item)) items.push_back(item);
  return items;
}

// Counts parents: 0 for a top-level item, 1 for its child.
int Depth(const QTreeWidgetItem* item) {
  int depth = 0;
  for (const QTreeWidgetItem* at = item->parent(); at; at = at->parent()) ++depth;
  return depth;
}

// Draws lines [first, last) of the shown items from `top`, one per line height.
void DrawLines(QPainter& painter, const std::vector<const QTreeWidgetItem*>& items, std::size_t first,
               std::size_t last, int left, int top, int lineHeight, int indent) {
  // Icons are five-sixths of the line height and centred in it. For example, a line of 24 gives
  // icons 20 high, drawn 2 below the line's top.
  const int iconSize = std::max(1, lineHeight - lineHeight / 6);
  int y = top;
  for (std::size_t i = first; i < last && i < items.size(); ++i, y += lineHeight) {
    const QTreeWidgetItem* item = items[i];
    // Each level of depth shifts the icon and text right by indent.
    const int x = left + Depth(item) * indent;
    const QIcon icon = item->icon(0);
    if (!icon.isNull()) {
      const QPixmap pixmap = icon.pixmap(64, 64);
      painter.drawPixmap(QRect(x, y + (lineHeight - iconSize) / 2, iconSize, iconSize), pixmap);
    }
    // Text starts after an icon column of 1.25 line heights. Its rectangle runs to the device
    // width and is clipped there.
    const QRect textRect(x + lineHeight + lineHeight / 4, y, painter.device()->width(), lineHeight);
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item->text(0));
  }
}

}  // namespace

// Example: 100 lines with room for 50 lines leaves 42 per page, so (99 / 42) + 1 = 3 pages. No
// lines still gives one page, and fewer than 9 lines of room fall back to one line per page.
int CKestrelView::PageCount(int visibleLines, int pageLines) {
  const int linesPerPage = std::max(1, pageLines - kPageFrameLines);
  return std::max(0, visibleLines - 1) / linesPerPage + 1;
}

// Pairs of depth and first-column text, in the same order as ShownItems.
std::vector<std::pair<int, QString>> CKestrelView::VisibleLines() const {
  std::vector<std::pair<int, QString>> lines;
  for (const QTreeWidgetItem* item : ShownItems(*tree_)) lines.emplace_back(Depth(item), item->text(0));
  return lines;
}

// Returns the number of pages drawn, or 0 when the painter cannot start on the printer.
int CKestrelView::PrintTree(QPrinter& printer) {
  const std::vector<const QTreeWidgetItem*> items = ShownItems(*tree_);
  QPainter painter;
  if (!painter.begin(&printer)) return 0;
  painter.setFont(tree_->font());
  const QFontMetrics metrics = painter.fontMetrics();
  // Lines are 1.2 font heights apart and at least one unit high, so the division for pageLines
  // below cannot divide by zero.
  const int lineHeight = std::max(1, metrics.height() + metrics.height() / 5);
  const int charWidth = std::max(1, metrics.averageCharWidth());
  const int width = printer.width();
  const int height = printer.height();
  const int pageLines = height / lineHeight;
  const int linesPerPage = std::max(1, pageLines - kPageFrameLines);
  const int pages = PageCount(static_cast<int>(items.size()), pageLines);

  int firstPage = 1;
  int lastPage = pages;
  // A range is clamped to the pages that exist. For example, with 3 pages a range of 2–9 prints
  // pages 2 and 3, and a toPage below fromPage prints fromPage alone.
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    firstPage = std::max(1, printer.fromPage());
    lastPage = std::min(pages, std::max(firstPage, printer.toPage()));
  }
  const QString header = QString::fromStdString(DocumentTitle(Document())) + " NeXus object hierarchy";
  for (int page = firstPage; page <= lastPage; ++page) {
    // newPage comes between pages, never before the first, which the painter has already opened.
    if (page != firstPage) printer.newPage();
    painter.drawText(QRect(0, 0, width, kOffsetLines * lineHeight), Qt::AlignCenter | Qt::TextSingleLine, header);
    painter.drawText(QRect(0, height - 3 * lineHeight, width, 3 * lineHeight), Qt::AlignCenter | Qt::TextSingleLine,
                     QString::asprintf("Page %d/%d", page, pages));
    // Example: page 2 with 42 lines per page starts at item 42. DrawLines stops early at the end
    // of the items.
    const std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(linesPerPage);
    // Each depth level indents by two characters plus half a line height.
    DrawLines(painter, items, first, first + static_cast<std::size_t>(linesPerPage), kOffsetChars * charWidth,
              kOffsetLines * lineHeight, lineHeight, 2 * charWidth + lineHeight / 2);
  }
  painter.end();
  return lastPage - firstPage + 1;
}

// The width comes from the lines argument and the height from ShownItems. The two describe the
// same items when the argument is VisibleLines().
void CKestrelView::CopyHierarchyImage(const std::vector<std::pair<int, QString>>& lines) {
  const std::vector<const QTreeWidgetItem*> items = ShownItems(*tree_);
  const QFontMetrics metrics(tree_->font());
  const int lineHeight = std::max(tree_->iconSize().height(), metrics.height()) + 2;
  const int indent = tree_->indentation();
  int width = 1;
  for (const auto& [depth, text] : lines) {
    // The widest line decides the width: its depth indent, two line heights for the icon column
    // and text margin, and the text's advance.
    width = std::max(width, depth * indent + lineHeight * 2 + metrics.horizontalAdvance(text));
  }
  const qint64 height = static_cast<qint64>(lineHeight) * static_cast<qint64>(std::max<std::size_t>(1, items.size()));
  // An image over the limit in either direction is skipped silently. Computing the height in
  // qint64 keeps a very long tree from overflowing before the check.
  if (width > kMaxClipboardExtent || height > kMaxClipboardExtent) return;
  QImage image(width, static_cast<int>(height), QImage::Format_RGB32);
  image.fill(tree_->palette().color(QPalette::Base));
  QPainter painter(&image);
  painter.setFont(tree_->font());
  painter.setPen(tree_->palette().color(QPalette::Text));
  DrawLines(painter, items, 0, items.size(), 2, 0, lineHeight, indent);
  painter.end();
  QApplication::clipboard()->setImage(image);
}

void CKestrelView::PrintWithDialog() {
  // The image goes to the clipboard before the dialog, so it is there even when printing is
  // cancelled.
  CopyHierarchyImage(VisibleLines());
  QPrinter& printer = PrinterForJob(QString::fromStdString(DocumentTitle(Document())));
  QPrintDialog dialog(&printer, this);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  if (dialog.exec() != QDialog::Accepted) return;
  PrintTree(printer);
}

void CKestrelView::PrintPreview() {
  CopyHierarchyImage(VisibleLines());
  QPrinter& printer = PrinterForJob(QString::fromStdString(DocumentTitle(Document())));
  QPrintPreviewDialog dialog(&printer, this);
  // The preview calls PrintTree on each repaint, for example after a page setup change.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) { PrintTree(*target); });
  dialog.exec();
}

}  // namespace kestrel
