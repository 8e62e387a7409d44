/*
 * Keeps one view in an MDI child window and builds its title from the document title, the window
 * number and an optional suffix. Closing by the user runs the close guard unless ConfirmClose has
 * been called, then announces FrameClosing.
 */
#include "app/CChildFrame.h"

#include <QCloseEvent>

#include "views/CViewPlus.h"

namespace kestrel {

QString ChildFrameTitle(const QString& base, const std::optional<QString>& suffix) {
  QString title = base;
  // Three spaces keep the suffix apart from the document title and number.
  if (suffix) title += QStringLiteral("   ") + *suffix;
  if (title.size() > kMaxFrameTitleLength) title.truncate(kMaxFrameTitleLength);
  return title;
}

CChildFrame::CChildFrame(CKestrelDoc& document, int menu, QWidget* parent)
    : QMdiSubWindow(parent), document_(document), menu_(menu) {
  // A closed frame deletes itself, and its destroyed signal is what owners watch for.
  setAttribute(Qt::WA_DeleteOnClose);
}

CChildFrame::~CChildFrame() = default;

void CChildFrame::SetView(CViewPlus* view) {
  view_ = view;
  setWidget(view);
}

void CChildFrame::SetTitleSuffix(const std::string& suffix) {
  if (suffix.empty())
    suffix_.reset();
  else
    suffix_ = QString::fromStdString(suffix);
}

void CChildFrame::UpdateFrameTitle(const QString& documentTitle) {
  QString base = documentTitle;
  // Numbers from 1 up are shown as ":1", ":2" and so on; the starting value -1 shows none.
  if (windowNumber_ > 0) base += QStringLiteral(":%1").arg(windowNumber_);
  setWindowTitle(ChildFrameTitle(base, suffix_));
}

void CChildFrame::closeEvent(QCloseEvent* event) {
  // A refused guard ignores the event, so the window stays open; a confirmed close skips the
  // question.
  if (!closeConfirmed_ && closeGuard_ && !closeGuard_(*this)) {
    event->ignore();
    return;
  }
  closeConfirmed_ = true;
  emit FrameClosing(this);
  QMdiSubWindow::closeEvent(event);
}

}  // namespace kestrel
