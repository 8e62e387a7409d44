#pragma once
// CViewEdit: the text view. It shows the text of NX_CHAR datasets (read-only)
// and is the base of the views that write protocols, which append to it.
//
// The text holds at most kTextLimit characters (a line break counts as one);
// more is cut off, whether appended, pasted, typed or loaded.

#include <QFont>
#include <QPlainTextEdit>
#include <QString>
#include <string>

#include "views/CViewPlus.h"

class QIODevice;
class QPrinter;

namespace kestrel {

// The text control of the view: refuses input beyond the view's limit.
class LimitedTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  LimitedTextEdit(int limit, QWidget* parent = nullptr);
  int Limit() const { return limit_; }
  // Characters in the text (line breaks count one).
  int TextLength() const;
  // Characters that may still be added when the selection is replaced.
  int Room() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  int limit_;
};

class CViewEdit : public CViewPlus {
  Q_OBJECT
 public:
  static constexpr int kTextLimit = 0xFFFFF;  // 1048575 characters
  // The tab stop, in dialog units (a quarter of the average character width).
  static constexpr int kTabStopDialogUnits = 32;

  CViewEdit(CKestrelDoc& document, std::unique_ptr<ViewRequest> request, QWidget* parent = nullptr);
  ~CViewEdit() override;

  const char* ViewClassName() const override { return "CViewEdit"; }
  // Shows the text of an NX_CHAR dataset named by the request, read-only.
  void OnInitialUpdate() override;
  void OnUpdate(int hint, NXattribute* node) override;
  bool OnCommand(int id) override;
  bool UpdateCommand(int id, bool& enabled, bool& checked) override;

  // Appends the text (any "\r\n" read as one line break) after the present
  // text, keeps the user's selection, scrolls to the last line, forgets the
  // undo history and marks the text modified. `setModified` is what the
  // document's modified flag becomes.
  void AppendText(const std::string& text, bool setModified);
  // The same for a copy of the given text; always marks the document modified.
  void AppendText(const QString& text);

  LimitedTextEdit* Editor() const { return edit_; }
  QString Text() const;
  int TextLength() const { return edit_->TextLength(); }
  void SetText(const QString& text);
  bool IsModified() const;
  // What the last append asked the document's modified flag to be.
  bool DocumentModifiedRequest() const { return documentModified_; }

  QFont EditFont() const { return font_; }
  void SetEditFont(const QFont& font);

  // The stored form of the text: a 32-bit little-endian character count, then
  // the text as UTF-16 (little-endian) with "\r\n" line ends. Reading fails
  // (and keeps the present text) when the count exceeds the limit or the
  // data end early.
  bool WriteText(QIODevice& device) const;
  bool ReadText(QIODevice& device);

  // Find and replace. The search state is shared by all edit views.
  struct FindState {
    QString what;
    QString with;
    bool matchCase = false;
    bool down = true;
  };
  static FindState& SharedFindState();
  // Searches from the selection for the shared search text and selects the
  // match; beeps and returns false when there is none.
  bool FindNext();
  // Replaces the selection when it is a match, then finds the next one.
  bool ReplaceCurrent();
  // Replaces every match; returns how many (beeps when none).
  int ReplaceAll();

  // Prints the text in the view's font, paginated for the printer.
  void PrintText(QPrinter& printer);

 protected:
  virtual void Beep();

 private:
  void ShowFindDialog(bool replace);
  void ApplyTabStop();
  void PrintWithDialog();
  void PrintPreview();

  LimitedTextEdit* edit_ = nullptr;
  QFont font_;
  bool documentModified_ = false;
};

}  // namespace kestrel
