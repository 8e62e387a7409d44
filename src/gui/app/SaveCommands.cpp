// "Save", "Save As..." and "Append..." of the document, and what the user
// sees of a save: the title's mark of unsaved edits, the status line, and the
// question before a document with unsaved edits is closed.
#include <QFileDialog>
#include <QStringList>

#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "app/AppServices.h"
#include "app/FileFilters.h"
#include "app/UserPrompts.h"

namespace kestrel {
namespace {

constexpr const char* kNexusFilter = "Nexus Files (*.nxs)";
constexpr const char* kNoFileSelected = "No file selected.";
constexpr const char* kOriginalQuestion =
    "You current file is an original data set. Please save this file with another name.";

}  // namespace

QString CKestrelApp::AskCopyName(const QString& caption, const CKestrelDoc& document) {
  // The copy usually goes beside the measurement.
  QFileDialog dialog(mainFrame_.get(), caption, DocumentFolder(document));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(QStringLiteral("nxs"));
  dialog.setNameFilter(QString::fromUtf8(kNexusFilter));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

void CKestrelApp::OnSave(CKestrelDoc& document) {
  // A measurement is refused by the loader with its message; a copy is
  // written in place.
  document.OnSaveDocument(document.PathName());
  if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("Saving %1 ...").arg(DocumentTitle(document)));
}

void CKestrelApp::OnSaveAs(CKestrelDoc& document) {
  const QString name = AskCopyName(QStringLiteral("Save As"), document);
  if (name.isEmpty()) return;
  document.OnSaveDocument(name.toStdString());
  if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("Saving %1 ...").arg(name));
}

void CKestrelApp::OnAppend(CKestrelDoc& document) {
  QFileDialog dialog(mainFrame_.get(), QStringLiteral("Append"), DocumentFolder(document));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setDefaultSuffix(QStringLiteral("nxs"));
  dialog.setNameFilters(QString::fromLatin1(kMeasurementFileFilter).split(QStringLiteral(";;")));
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<std::string> files;
  for (const QString& file : dialog.selectedFiles())
    if (!file.isEmpty()) files.push_back(file.toStdString());
  if (files.empty()) {
    ShowMessageBox(kNoFileSelected);
    return;
  }
  if (!document.IsCopy()) {
    if (!AskUser(kOriginalQuestion, {}, QMessageBox::Question, PromptButtons::OkCancel)) return;
    const QString name = AskCopyName(QStringLiteral("Save As"), document);
    if (name.isEmpty()) return;
    document.OnSaveDocument(name.toStdString(), &files);
  } else {
    document.OnSaveDocument(document.PathName(), &files);
  }
  if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("Appending %1 file(s) ...").arg(files.size()));
}

void CKestrelApp::SaveFinished(CKestrelDoc* document, bool saved) {
  if (!HasDocument(document)) return;
  if (mainFrame_) {
    mainFrame_->SetStatusText(saved ? QStringLiteral("%1 saved").arg(DocumentTitle(*document))
                                    : QStringLiteral("%1 not saved").arg(DocumentTitle(*document)));
  }
  UpdateFrameCounts(document);
}

void CKestrelApp::ModifiedChanged(CKestrelDoc* document) {
  if (HasDocument(document)) UpdateFrameCounts(document);
}

}  // namespace kestrel
