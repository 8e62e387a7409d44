#pragma once
// CWinList: a list of open views of given classes (optionally shown in a
// list box), and CMehrfachDlg, the window chooser built on it: the caller
// sets heading and class list, runs the dialog and then acts on the entries
// whose chosen flag is set.

#include <QDialog>
#include <QListWidget>
#include <QString>
#include <string>
#include <vector>

class QLabel;

namespace kestrel {

class CKestrelDoc;
class CViewPlus;

// The caption of the frame window that holds the view (its window title
// when it has no frame).
QString FrameCaption(const CViewPlus* view);

class CWinList : public QListWidget {
  Q_OBJECT
 public:
  struct Entry {
    QString label;
    bool chosen = false;
    CKestrelDoc* document = nullptr;
    CViewPlus* view = nullptr;
  };

  explicit CWinList(QWidget* parent = nullptr);
  ~CWinList() override;

  // Switches.
  bool includeCurrentDocument = false;
  bool onePerDocument = false;
  bool showInList = false;
  CKestrelDoc* currentDocument = nullptr;

  // Clears the entries and collects every open view whose class name is one
  // of the comma-separated names (exact, case-sensitive). The views default
  // to the open views of the program.
  void FillWindows(const QString& classList);
  void FillWindows(const QString& classList, const std::vector<CViewPlus*>& views);
  // The entry whose view's frame caption equals the text exactly; null when
  // none has.
  const Entry* FindWindowByCaption(const QString& caption) const;

  // Newest first, as collected.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Sets every entry's chosen flag from the list box's selection (done when
  // the list box goes, and by the chooser on OK).
  void TakeSelection();

 private:
  std::vector<Entry> entries_;
};

class CMehrfachDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CMehrfachDlg(QWidget* parent = nullptr);

  QString heading = QStringLiteral("Merge");
  QString classList = QStringLiteral("CViewColor,CViewColorMon,CViewLDET,CViewATrafo,CViewFit");
  // The views offered; empty: the open views of the program.
  std::vector<CViewPlus*> views;

  CWinList& List() { return *list_; }
  const std::vector<CWinList::Entry>& Entries() const { return list_->Entries(); }

  // Fills the list (FillWindows with the class list) and shows the heading.
  void Prepare();
  int exec() override;
  void accept() override;

 private:
  QLabel* heading_;
  CWinList* list_;
};

}  // namespace kestrel
