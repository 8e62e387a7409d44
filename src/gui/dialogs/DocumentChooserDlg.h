#pragma once
// A simple chooser of documents through their views: it lists the open views
// of the given classes, one entry per document, each with a tick box.

#include <QDialog>
#include <QString>
#include <vector>

class QListWidget;

namespace kestrel {

class CKestrelDoc;
class CViewPlus;

class DocumentChooserDlg : public QDialog {
  Q_OBJECT
 public:
  // `classes`: comma-separated view class names.
  DocumentChooserDlg(const QString& title, const QString& classes, const std::vector<CViewPlus*>& views,
                     QWidget* parent = nullptr);

  // The documents whose entries are ticked.
  std::vector<CKestrelDoc*> SelectedDocuments() const;
  // The number of entries (documents) listed.
  int EntryCount() const;
  void SetAllChecked(bool checked);

 private:
  QListWidget* list_;
  std::vector<CKestrelDoc*> documents_;
};

}  // namespace kestrel
