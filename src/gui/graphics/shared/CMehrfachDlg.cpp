// CWinList and CMehrfachDlg: choosing among the open views.
#include "graphics/shared/CMehrfachDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppServices.h"
#include "app/CChildFrame.h"
#include "dialogs/DialogControls.h"
#include "views/CViewPlus.h"

namespace kestrel {

// Returns an empty string for a null view. The nearest CChildFrame up the parent chain gives the
// caption, so a view nested inside other widgets still reports its frame's title.
QString FrameCaption(const CViewPlus* view) {
  if (!view) return {};
  for (QWidget* w = view->parentWidget(); w != nullptr; w = w->parentWidget()) {
    if (auto* frame = qobject_cast<CChildFrame*>(w)) return frame->windowTitle();
  }
  return view->windowTitle();
}

CWinList::CWinList(QWidget* parent) : QListWidget(parent) {}

CWinList::~CWinList() = default;

// Uses the program's open views as the source.
void CWinList::FillWindows(const QString& classList) { FillWindows(classList, OpenViews()); }

void CWinList::FillWindows(const QString& classList, const std::vector<CViewPlus*>& views) {
  // Entries are rebuilt on every call. The list box is cleared and filled only when showInList is
  // set, so a hidden list never gains items.
  entries_.clear();
  if (showInList) clear();
  // With KeepEmptyParts, "A,,B" also yields an empty name. Names are matched whole and
  // case-sensitively, so " CViewFit" with a leading space matches nothing.
  const QStringList names = classList.split(',', Qt::KeepEmptyParts);
  for (CViewPlus* view : views) {
    if (!view || !names.contains(QString::fromLatin1(view->ViewClassName()), Qt::CaseSensitive)) continue;
    CKestrelDoc* document = &view->Document();
    // currentDocument starts as null and a view's document is a reference, so nothing is skipped
    // here until the caller sets currentDocument.
    if (document == currentDocument && !includeCurrentDocument) continue;
    Entry entry;
    entry.document = document;
    entry.view = view;
    // With onePerDocument, the first view of a document in input order wins. Later views of the
    // same document are dropped, and the entry is labelled with the document's title rather than a
    // frame caption.
    if (onePerDocument) {
      bool seen = false;
      for (const Entry& e : entries_) seen = seen || e.document == document;
      if (seen) continue;
      entry.label = QString::fromStdString(CViewPlus::DocumentTitle(*document));
    } else {
      entry.label = FrameCaption(view);
    }
    // Inserting at the front reverses the input order: views A, B, C give entries C, B, A.
    entries_.insert(entries_.begin(), entry);
    // The list box may sort its items (the chooser turns sorting on), so row order need not match
    // entries_. TakeSelection therefore matches by text, not by row.
    if (showInList) addItem(entry.label);
  }
}

// Compares the view's live frame caption, not the stored label, so document-title labels from
// onePerDocument are not what it matches. The pointer points into entries_ and is invalid after
// the next FillWindows.
const CWinList::Entry* CWinList::FindWindowByCaption(const QString& caption) const {
  for (const Entry& entry : entries_) {
    if (entry.view && FrameCaption(entry.view) == caption) return &entry;
  }
  return nullptr;
}

void CWinList::TakeSelection() {
  QStringList selected;
  for (QListWidgetItem* item : selectedItems()) selected << item->text();
  // Every entry is rewritten, so unselected ones become false. Entries that share a label are all
  // chosen when one item with that text is selected.
  for (Entry& entry : entries_) entry.chosen = selected.contains(entry.label);
}

CMehrfachDlg::CMehrfachDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(ControlName(153));
  setWindowTitle("Windows");
  auto* layout = new QVBoxLayout(this);
  heading_ = WithId(new QLabel(heading, this), 1228);
  list_ = WithId(new CWinList(this), 1042);
  list_->setSortingEnabled(true);
  list_->setSelectionMode(QAbstractItemView::MultiSelection);
  // One entry per document, labelled with the document title, shown in the list box.
  list_->onePerDocument = true;
  list_->showInList = true;
  auto* row = new QHBoxLayout;
  auto* all = WithId(new QPushButton("All", this), 6);
  auto* load = WithId(new QPushButton("Load File", this), 5);
  load->setEnabled(false);
  // MultiSelection lets each click toggle one item; "All" selects every item at once.
  connect(all, &QPushButton::clicked, list_, &QListWidget::selectAll);
  row->addWidget(all);
  row->addWidget(load);
  row->addStretch();
  layout->addWidget(heading_);
  layout->addWidget(list_);
  layout->addLayout(row);
  layout->addWidget(OkCancelButtons(this));
}

void CMehrfachDlg::Prepare() {
  heading_->setText(heading);
  // An empty views vector means the program's open views are offered.
  if (views.empty()) {
    list_->FillWindows(classList);
  } else {
    list_->FillWindows(classList, views);
  }
}

int CMehrfachDlg::exec() {
  // Refills on every run, so the list shows the views open at that moment and the current heading.
  Prepare();
  return QDialog::exec();
}

void CMehrfachDlg::accept() {
  // Only OK copies the selection. On Cancel, each entry keeps the false flag FillWindows gave it.
  list_->TakeSelection();
  QDialog::accept();
}

}  // namespace kestrel
