// CViewEdit: find and replace, and the find-and-replace dialog.
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include "views/CViewEdit.h"

namespace kestrel {
namespace {

// Forward search is the default; FindBackward is added only when searching up.
QTextDocument::FindFlags Flags(const CViewEdit::FindState& state, bool down) {
  QTextDocument::FindFlags flags;
  if (state.matchCase) flags |= QTextDocument::FindCaseSensitively;
  if (!down) flags |= QTextDocument::FindBackward;
  return flags;
}

// An empty search text never matches. Otherwise the whole selection must equal the search text,
// compared with or without case as the shared state says.
bool IsMatch(const QString& selected, const CViewEdit::FindState& state) {
  return !state.what.isEmpty() &&
         selected.compare(state.what, state.matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0;
}

// The modeless "Find" / "Replace" dialog of one edit view.
class FindReplaceDialog : public QDialog {
 public:
  // The view is the dialog's parent. With WA_DeleteOnClose set, Cancel or closing the window
  // deletes the dialog. The fields start from the shared state, so a new dialog shows the last
  // search.
  FindReplaceDialog(CViewEdit* view, bool replace) : QDialog(view), view_(view) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(replace ? "Replace" : "Find");
    const CViewEdit::FindState& state = CViewEdit::SharedFindState();
    auto* grid = new QGridLayout(this);
    what_ = new QLineEdit(state.what, this);
    grid->addWidget(new QLabel("Fi&nd what:", this), 0, 0);
    grid->addWidget(what_, 0, 1);
    if (replace) {
      with_ = new QLineEdit(state.with, this);
      grid->addWidget(new QLabel("Re&place with:", this), 1, 0);
      grid->addWidget(with_, 1, 1);
    }
    matchCase_ = new QCheckBox("Match &case", this);
    matchCase_->setChecked(state.matchCase);
    grid->addWidget(matchCase_, 2, 0, 1, 2);
    // Only the Find dialog has a direction. In Replace mode up_ stays null and Store always sets
    // the search direction to down.
    if (!replace) {
      auto* direction = new QGroupBox("Direction", this);
      auto* row = new QHBoxLayout(direction);
      up_ = new QRadioButton("&Up", direction);
      auto* down = new QRadioButton("&Down", direction);
      (state.down ? down : up_)->setChecked(true);
      row->addWidget(up_);
      row->addWidget(down);
      grid->addWidget(direction, 3, 0, 1, 2);
    }
    auto* buttons = new QVBoxLayout;
    auto* findNext = new QPushButton("&Find Next", this);
    findNext->setDefault(true);
    buttons->addWidget(findNext);
    // Each button copies the fields into the shared state before acting, so every edit view
    // searches with the last values entered in any dialog.
    connect(findNext, &QPushButton::clicked, this, [this] {
      if (Store()) view_->FindNext();
    });
    if (replace) {
      auto* replaceOne = new QPushButton("&Replace", this);
      auto* replaceAll = new QPushButton("Replace &All", this);
      buttons->addWidget(replaceOne);
      buttons->addWidget(replaceAll);
      connect(replaceOne, &QPushButton::clicked, this, [this] {
        if (Store()) view_->ReplaceCurrent();
      });
      connect(replaceAll, &QPushButton::clicked, this, [this] {
        if (Store()) view_->ReplaceAll();
      });
    }
    auto* cancel = new QPushButton("Cancel", this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(cancel);
    buttons->addStretch();
    grid->addLayout(buttons, 0, 2, 4, 1);
  }

 private:
  // Copies the fields into the shared state; false when the view is gone.
  bool Store() {
    // view_ is a QPointer, so it is null once the view is destroyed; the dialog then closes
    // instead of acting.
    if (!view_) {
      close();
      return false;
    }
    CViewEdit::FindState& state = CViewEdit::SharedFindState();
    state.what = what_->text();
    // Without a Replace field, the stored replacement text is kept as it was.
    if (with_) state.with = with_->text();
    state.matchCase = matchCase_->isChecked();
    state.down = up_ ? !up_->isChecked() : true;
    return true;
  }

  QPointer<CViewEdit> view_;
  QLineEdit* what_ = nullptr;
  QLineEdit* with_ = nullptr;
  QCheckBox* matchCase_ = nullptr;
  QRadioButton* up_ = nullptr;
};

}  // namespace

CViewEdit::FindState& CViewEdit::SharedFindState() {
  static FindState state;
  return state;
}

bool CViewEdit::FindNext() {
  const FindState& state = SharedFindState();
  if (state.what.isEmpty()) {
    Beep();
    return false;
  }
  QTextCursor from = edit_->textCursor();
  // Searching down starts at the end of the selection and searching up at its start, so the match
  // already selected is not found again. Example: a match at 10..15 searched down resumes at 15.
  from.setPosition(state.down ? from.selectionEnd() : from.selectionStart());
  // QTextDocument::find does not wrap around, so the search ends at the end or start of the text.
  const QTextCursor found = edit_->document()->find(state.what, from, Flags(state, state.down));
  // When nothing is found, the selection is left unchanged.
  if (found.isNull()) {
    Beep();
    return false;
  }
  edit_->setTextCursor(found);
  return true;
}

bool CViewEdit::ReplaceCurrent() {
  const FindState& state = SharedFindState();
  QTextCursor cursor = edit_->textCursor();
  bool replaced = false;
  // Only a selection that is itself a match is replaced, and only when the room (which counts the
  // selection) fits the new text. Example: at the limit with "ab" selected, the room is 2, so
  // "xyz" is refused.
  if (!edit_->isReadOnly() && IsMatch(cursor.selectedText(), state) &&
      edit_->Room() >= static_cast<int>(state.with.size())) {
    cursor.insertText(state.with);
    edit_->setTextCursor(cursor);
    replaced = true;
  }
  // The next match is searched either way, so the first click on a non-matching selection only
  // finds.
  FindNext();
  return replaced;
}

// Replace All always runs forward from the start of the text, whatever direction the Find dialog
// last stored.
int CViewEdit::ReplaceAll() {
  const FindState& state = SharedFindState();
  if (edit_->isReadOnly() || state.what.isEmpty()) {
    Beep();
    return 0;
  }
  QTextDocument* document = edit_->document();
  QTextCursor edit(document);
  // The edit block groups the loop's replacements into one undo step.
  edit.beginEditBlock();
  int count = 0;
  QTextCursor at(document);
  for (;;) {
    QTextCursor found = document->find(state.what, at, Flags(state, true));
    if (found.isNull()) break;
    // The loop stops at the first replacement that would push the text past kTextLimit; earlier
    // replacements stay.
    if (TextLength() - state.what.size() + state.with.size() > kTextLimit) break;
    found.insertText(state.with);
    // After insertText, the cursor sits after the inserted text, so replacing "a" with "aa" does
    // not find its own output again.
    at = found;  // continues after the replacement
    ++count;
  }
  edit.endEditBlock();
  if (count == 0) Beep();
  return count;
}

void CViewEdit::ShowFindDialog(bool replace) {
  // Each call makes a new modeless dialog; raise and activateWindow bring it to the front over the
  // view.
  auto* dialog = new FindReplaceDialog(this, replace);
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

}  // namespace kestrel
