// CViewEdit: the text control with its limit, appending, the edit commands,
// the stored form of the text, fonts and printing.
#include "views/CViewEdit.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QIODevice>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QVBoxLayout>
#include <QtEndian>
#include <memory>

#include "app/AppServices.h"
#include "app/CommandIds.h"
#include "nexus/NXdaten.h"

namespace kestrel {
namespace {

QString WithLineFeeds(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- control

LimitedTextEdit::LimitedTextEdit(int limit, QWidget* parent) : QPlainTextEdit(parent), limit_(limit) {}

// QTextDocument::characterCount includes the closing paragraph separator, so one is subtracted; an
// empty document gives 1 - 1 = 0. A line break is one separator, so it counts as one character.
int LimitedTextEdit::TextLength() const { return document()->characterCount() - 1; }

// The selected characters are added back because typing or pasting replaces them. Example: limit
// 10, text 10, selection 3, so room is 10 - 10 + 3 = 3.
int LimitedTextEdit::Room() const {
  const QTextCursor cursor = textCursor();
  return limit_ - TextLength() + (cursor.selectionEnd() - cursor.selectionStart());
}

// Only keys that would add a character are counted: printable text, Return ("\r") or Tab without
// Ctrl. Backspace, Delete and Ctrl shortcuts always pass, so a full text can still shrink.
void LimitedTextEdit::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool inserts = !text.isEmpty() && !isReadOnly() && (text.at(0).isPrint() || text == "\r" || text == "\t") &&
                       !(event->modifiers() & Qt::ControlModifier);
  if (inserts && Room() < 1) {
    event->accept();  // the text is full
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// Pasted or dropped text is cut to the room left, so a long paste inserts only its first
// characters. Data without text goes to the base class unchanged.
void LimitedTextEdit::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) {
    QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  // "\r\n" is turned into "\n" before truncating, so the room is measured in the characters that
  // will actually be stored.
  QString text = WithLineFeeds(source->text());
  text.truncate(std::max(0, Room()));
  // The copy of the widget's cursor carries the same selection, so the insert replaces the
  // selected text.
  textCursor().insertText(text);
  ensureCursorVisible();
}

// A committed input-method string longer than the room is resent as a new event. That event keeps
// the preedit text and attributes and commits only the first Room() characters (none when Room is
// negative).
void LimitedTextEdit::inputMethodEvent(QInputMethodEvent* event) {
  if (!event->commitString().isEmpty() && Room() < event->commitString().size()) {
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(event->commitString().left(std::max<qsizetype>(0, Room())));
    QPlainTextEdit::inputMethodEvent(&cut);
    return;
  }
  QPlainTextEdit::inputMethodEvent(event);
}

// ---------------------------------------------------------------- view

CViewEdit::CViewEdit(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent)
    : CViewPlus(document, std::move(request), parent) {
  setObjectName("CViewEdit");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  edit_ = new LimitedTextEdit(kTextLimit, this);
  edit_->setObjectName("EDIT");
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setFrameShape(QFrame::StyledPanel);
  layout->addWidget(edit_);
  setFocusProxy(edit_);
  // The TypeWriter hint and fixed pitch let Qt fall back to another monospaced font when Courier
  // New is not installed.
  font_ = QFont("Courier New");
  font_.setStyleHint(QFont::TypeWriter);
  font_.setFixedPitch(true);
  SetEditFont(font_);
}

CViewEdit::~CViewEdit() = default;

// The base update runs first (OnUpdate does nothing here). Only an NX_CHAR dataset fills the text:
// the request's own text when it is non-empty, otherwise the node's text loaded at once. Other
// views keep an empty, writable control.
void CViewEdit::OnInitialUpdate() {
  CViewPlus::OnInitialUpdate();
  const ViewRequest* request = Request();
  NXdaten* node = request ? AsNode(request->SourceNode()) : nullptr;
  if (node && node->Type() == nxtype::kChar) {
    SetText(QString::fromStdString(request->text.empty() ? node->GetText(0, request::kLoadNow) : request->text));
    edit_->setReadOnly(true);
  }
}

// Document hints never change the text; it changes only through SetText, ReadText, appending and
// editing.
void CViewEdit::OnUpdate(int, NXattribute*) {}

// The document's default font is set as well as the widget's, and the tab stop is recomputed from
// the new font's metrics.
void CViewEdit::SetEditFont(const QFont& font) {
  font_ = font;
  edit_->setFont(font_);
  edit_->document()->setDefaultFont(font_);
  ApplyTabStop();
}

// Dialog units are a quarter of the average character width, so 32 units give a tab stop of 8
// average characters.
void CViewEdit::ApplyTabStop() {
  const QFontMetricsF metrics(font_);
  edit_->setTabStopDistance(kTabStopDialogUnits * metrics.averageCharWidth() / 4.0);
}

QString CViewEdit::Text() const { return edit_->toPlainText(); }

// Loaded text replaces everything, cannot be undone and counts as unmodified. Text beyond
// kTextLimit is dropped after line ends are normalized.
void CViewEdit::SetText(const QString& text) {
  QString shown = WithLineFeeds(text);
  shown.truncate(kTextLimit);
  edit_->setPlainText(shown);
  edit_->document()->clearUndoRedoStacks();
  edit_->document()->setModified(false);
}

bool CViewEdit::IsModified() const { return edit_->document()->isModified(); }

// The room is kTextLimit minus the present length, with no selection added back, because nothing
// is replaced. Example: at 1048570 characters, only 5 of 10 appended characters are kept.
void CViewEdit::AppendText(const std::string& text, bool setModified) {
  QString appended = WithLineFeeds(QString::fromStdString(text));
  appended.truncate(std::max(0, kTextLimit - TextLength()));
  // The selection is saved as numbers and rebuilt after the insert, so the user's selection stays
  // on the same character offsets.
  const QTextCursor before = edit_->textCursor();
  const int anchor = before.anchor();
  const int position = before.position();
  if (!appended.isEmpty()) {
    // A separate cursor inserts at the end, so the widget's own cursor is not used for the insert.
    QTextCursor end(edit_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(appended);
  }
  QTextCursor restored(edit_->document());
  restored.setPosition(anchor);
  restored.setPosition(position, QTextCursor::KeepAnchor);
  edit_->setTextCursor(restored);
  // The view always scrolls to the last line, even when nothing was appended.
  edit_->verticalScrollBar()->setValue(edit_->verticalScrollBar()->maximum());
  edit_->document()->clearUndoRedoStacks();
  edit_->document()->setModified(true);
  // The document has no modified flag of its own yet; the request is kept.
  documentModified_ = setModified;
}

void CViewEdit::AppendText(const QString& text) { AppendText(text.toStdString(), true); }

// ---------------------------------------------------------------- stored form

bool CViewEdit::WriteText(QIODevice& device) const {
  // Line ends become "\r\n" before counting, so the count is in stored UTF-16 units. Example:
  // "a\nb" is stored as "a\r\nb", with count 4 and 4 + 8 = 12 bytes.
  QString text = Text();
  text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  const quint32 count = static_cast<quint32>(text.size());
  uchar header[4];
  qToLittleEndian(count, header);
  // A short header write stops at once; no text bytes follow.
  if (device.write(reinterpret_cast<const char*>(header), 4) != 4) return false;
  QByteArray bytes(static_cast<qsizetype>(count) * 2, Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Each QChar's 16-bit code is written little-endian at byte offset 2 * i.
    qToLittleEndian(text.at(i).unicode(), reinterpret_cast<uchar*>(bytes.data()) + 2 * i);
  }
  return device.write(bytes) == bytes.size();
}

bool CViewEdit::ReadText(QIODevice& device) {
  uchar header[4];
  if (device.read(reinterpret_cast<char*>(header), 4) != 4) return false;
  const quint32 count = qFromLittleEndian<quint32>(header);
  // The count is checked before any text bytes are read, so a count over the limit never sizes a
  // buffer and leaves the present text untouched.
  if (count > static_cast<quint32>(kTextLimit)) return false;
  const QByteArray bytes = device.read(static_cast<qint64>(count) * 2);
  // Data that end early fail here, before SetText, so the shown text stays as it was.
  if (bytes.size() != static_cast<qsizetype>(count) * 2) return false;
  QString text(static_cast<qsizetype>(count), Qt::Uninitialized);
  for (qsizetype i = 0; i < text.size(); ++i) {
    text[i] = QChar(qFromLittleEndian<quint16>(reinterpret_cast<const uchar*>(bytes.constData()) + 2 * i));
  }
  // SetText turns "\r\n" back into "\n", so "a\r\nb" (count 4) shows as "a\nb", 3 characters long.
  SetText(text);
  return true;
}

// ---------------------------------------------------------------- commands

bool CViewEdit::UpdateCommand(int id, bool& enabled, bool& checked) {
  // None of these commands is ever checked. Cut, Clear, Paste, Undo and Replace need a writable
  // text; Copy, Find and printing also work read-only.
  const bool hasSelection = edit_->textCursor().hasSelection();
  const bool writable = !edit_->isReadOnly();
  checked = false;
  switch (id) {
    case cmd::kEditCut:
    case cmd::kEditClear:
      enabled = hasSelection && writable;
      return true;
    case cmd::kEditCopy:
      enabled = hasSelection;
      return true;
    case cmd::kEditPaste: {
      const QMimeData* data = QApplication::clipboard()->mimeData();
      enabled = writable && data && data->hasText();
      return true;
    }
    case cmd::kEditUndo:
      enabled = writable && edit_->document()->isUndoAvailable();
      return true;
    case cmd::kEditSelectAll:
      // Select All is disabled only on an empty document.
      enabled = !edit_->document()->isEmpty();
      return true;
    case cmd::kEditFind:
    case cmd::kEditRepeat:
    case cmd::kSetFont:
    case cmd::kPrint:
    case cmd::kPrintPreview:
      enabled = true;
      return true;
    case cmd::kEditReplace:
      enabled = writable;
      return true;
    default:
      // Commands not listed go to the base view's handling.
      return CViewPlus::UpdateCommand(id, enabled, checked);
  }
}

bool CViewEdit::OnCommand(int id) {
  switch (id) {
    case cmd::kEditCut:
      edit_->cut();
      return true;
    case cmd::kEditCopy:
      edit_->copy();
      return true;
    case cmd::kEditPaste:
      edit_->paste();
      return true;
    case cmd::kEditClear:
      // The cursor edits the document directly, so the read-only state is tested here rather than
      // left to the widget.
      if (!edit_->isReadOnly()) edit_->textCursor().removeSelectedText();
      return true;
    case cmd::kEditUndo:
      edit_->undo();
      return true;
    case cmd::kEditSelectAll:
      edit_->selectAll();
      return true;
    case cmd::kEditFind:
      ShowFindDialog(false);
      return true;
    case cmd::kEditRepeat:
      // With no search text yet, Repeat opens the Find dialog instead of beeping.
      if (SharedFindState().what.isEmpty()) {
        ShowFindDialog(false);
      } else {
        FindNext();
      }
      return true;
    case cmd::kEditReplace:
      if (!edit_->isReadOnly()) ShowFindDialog(true);
      return true;
    case cmd::kSetFont: {
      bool ok = false;
      // The dialog starts from the present font; cancelling keeps it.
      const QFont chosen = QFontDialog::getFont(&ok, font_, this);
      if (ok) SetEditFont(chosen);
      return true;
    }
    case cmd::kPrint:
      PrintWithDialog();
      return true;
    case cmd::kPrintPreview:
      PrintPreview();
      return true;
    default:
      return CViewPlus::OnCommand(id);
  }
}

void CViewEdit::Beep() { QApplication::beep(); }

// ---------------------------------------------------------------- printing

void CViewEdit::PrintText(QPrinter& printer) {
  // The document lays itself out again for the printer's resolution, so the
  // screen font keeps its size on paper.
  std::unique_ptr<QTextDocument> copy(edit_->document()->clone());
  // Printing works on a clone, so setting its font never touches the shown document.
  copy->setDefaultFont(font_);
  copy->print(&printer);
}

// The printer comes from PrinterForJob with the document title. The Selection choice is offered
// only while text is selected, and a cancelled dialog prints nothing.
void CViewEdit::PrintWithDialog() {
  QPrinter& printer = PrinterForJob(QString::fromStdString(DocumentTitle(Document())));
  QPrintDialog dialog(&printer, this);
  if (edit_->textCursor().hasSelection()) dialog.setOption(QAbstractPrintDialog::PrintSelection, true);
  if (dialog.exec() != QDialog::Accepted) return;
  if (printer.printRange() == QPrinter::Selection) {
    // A chosen selection is printed as a new plain-text document in the view's font, not from the
    // clone of the whole text.
    QTextDocument selection(edit_->textCursor().selection().toPlainText());
    selection.setDefaultFont(font_);
    selection.print(&printer);
    return;
  }
  PrintText(printer);
}

void CViewEdit::PrintPreview() {
  QPrinter& printer = PrinterForJob(QString::fromStdString(DocumentTitle(Document())));
  QPrintPreviewDialog dialog(&printer, this);
  // The preview asks for pages through paintRequested whenever it redraws, and each request prints
  // the whole text again through PrintText.
  connect(&dialog, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* target) { PrintText(*target); });
  dialog.exec();
}

}  // namespace kestrel
