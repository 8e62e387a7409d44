// The commands the application handles: opening files, the options and log
// dialogs, the about box, and the commands of the active document.
#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPageSetupDialog>
#include <QPrinter>

#include "app/CChildFrame.h"
#include "app/CKestrelApp.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/AppServices.h"
#include "app/CurrentFileFinder.h"
#include "app/UserPrompts.h"
#include "app/ViewTemplates.h"
#include "dialogs/AppOptionsDlg.h"
#include "dialogs/AutoProtDlg.h"
#include "dialogs/CAboutDlg.h"
#include "dialogs/CLoadDlg.h"
#include "dialogs/DocumentChooserDlg.h"
#include "dialogs/UserGuideWindow.h"
#include "views/CViewPlus.h"

namespace kestrel {
namespace {

// Shown before CleanUp runs; only OK lets it go on.
constexpr const char* kCleanUpQuestion = "Test Function!\r\nOnly for Beta-Tester.";
constexpr const char* kQ4AlignmentSuffix = "Q4 Alignment";
// The same slot is used by the menu update and by opening the alignment view, so the command is
// enabled only when this slot has a template.
constexpr int kQ4AlignmentSlot = 8;

// The view classes whose documents "Multi Open ..." offers.
constexpr const char* kMultiOpenClasses =
    "CKestrelView,CViewColor,CViewColorMon,CViewLDET,CViewATrafo,CViewFit,CView2D,CView2DPowder,CViewPowder,"
    "CViewIntersection,CView2DPowder,CViewPowder";

// Both ranges are inclusive; the slot index is the id minus the first id.
bool IsRecent(int id) { return id >= cmd::kRecentFirst && id <= cmd::kRecentLast; }
bool IsRecentEfficiency(int id) {
  return id >= cmd::kEfficiencyRecentFirst && id <= cmd::kEfficiencyRecentLast;
}

// These commands act on the active document; the recent-efficiency range is matched in default
// because it has no case labels.
bool IsDocumentCommand(int id) {
  switch (id) {
    case cmd::kClose:
    case cmd::kSave:
    case cmd::kSaveAs:
    case cmd::kAppend:
    case cmd::kEfficiencyOpen:
    case cmd::kEfficiencyMultiOpen:
    case cmd::kCleanUp:
    case cmd::kQ4Alignment:
      return true;
    default:
      return IsRecentEfficiency(id);
  }
}

// An empty string means the dialog was cancelled; callers test for it.
QString AskEfficiencyFile(QWidget* parent) {
  return QFileDialog::getOpenFileName(parent, QStringLiteral("Open"), QString(),
                                      QStringLiteral("Efficiency (*.xml);;All files (*)"));
}

}  // namespace

// Document commands are checked first, so with no active document they return false (unhandled)
// rather than reaching the switch. Unknown ids also return false so that another handler may take
// them.
bool CKestrelApp::OnCommand(int id) {
  if (IsDocumentCommand(id)) {
    CKestrelDoc* document = ActiveDocument();
    return document != nullptr && OnDocumentCommand(*document, id);
  }
  if (IsRecent(id)) {
    OnOpenRecentFile(id - cmd::kRecentFirst);
    return true;
  }
  switch (id) {
    case cmd::kNew:
      NewDocument();
      return true;
    case cmd::kOpen:
      OnFileOpen();
      return true;
    case cmd::kOpenCurrentFile:
      OnOpenCurrentFile();
      return true;
    case cmd::kOptions:
      OnOptions();
      return true;
    case cmd::kAutomaticLogfile:
      OnAutomaticLogfile();
      return true;
    case cmd::kAbout:
      OnAbout();
      return true;
    case cmd::kUserGuide:
      OnUserGuide();
      return true;
    case cmd::kPrintSetup:
      OnPrintSetup();
      return true;
    case cmd::kNxInstrument:
      OnNxInstrument(ActiveDocument());
      return true;
    case cmd::kGenerateDataBase:
      OnGenerateDataBase();
      return true;
    default:
      return false;
  }
}

// The return value says whether the id is known here; enabled and checked are outputs, and checked
// is never set to true.
bool CKestrelApp::UpdateCommand(int id, bool& enabled, bool& checked) const {
  checked = false;
  if (IsDocumentCommand(id)) {
    enabled = ActiveDocument() != nullptr;
    // The alignment fit needs its view; until there is one it stays off.
    if (id == cmd::kQ4Alignment) enabled = enabled && HasViewTemplate(kQ4AlignmentSlot);
    // Saving needs the whole tree, and one save at a time.
    if (id == cmd::kSave || id == cmd::kSaveAs || id == cmd::kAppend) {
      const CKestrelDoc* document = ActiveDocument();
      // Because enabled is already false without an active document, the && stops before the null
      // pointer would be used.
      enabled = enabled && const_cast<CKestrelDoc*>(document)->Tree().IsTreeComplete() && !document->IsSaving();
    }
    if (IsRecentEfficiency(id))
      enabled = enabled && !recentEfficiencyFiles_.At(id - cmd::kEfficiencyRecentFirst).isEmpty();
    return true;
  }
  if (IsRecent(id)) {
    enabled = !recentFiles_.At(id - cmd::kRecentFirst).isEmpty();
    return true;
  }
  switch (id) {
    case cmd::kNew:
    case cmd::kOpen:
    case cmd::kOpenCurrentFile:
    case cmd::kOptions:
    case cmd::kAutomaticLogfile:
    case cmd::kAbout:
    case cmd::kUserGuide:
    case cmd::kPrintSetup:
    case cmd::kNxInstrument:
    case cmd::kGenerateDataBase:
      enabled = true;
      return true;
    default:
      return false;
  }
}

// The recent-efficiency range is handled before the switch because it has no case labels.
bool CKestrelApp::OnDocumentCommand(CKestrelDoc& document, int id) {
  if (IsRecentEfficiency(id)) {
    OnEfficiencyRecent(document, id - cmd::kEfficiencyRecentFirst);
    return true;
  }
  switch (id) {
    case cmd::kClose:
      CloseDocument(&document);
      return true;
    case cmd::kSave:
      OnSave(document);
      return true;
    case cmd::kSaveAs:
      OnSaveAs(document);
      return true;
    case cmd::kAppend:
      OnAppend(document);
      return true;
    case cmd::kEfficiencyOpen:
      OnEfficiencyOpen(document);
      return true;
    case cmd::kEfficiencyMultiOpen:
      OnEfficiencyMultiOpen(document);
      return true;
    case cmd::kCleanUp:
      OnCleanUp(document);
      return true;
    case cmd::kQ4Alignment:
      CreateViewFrame(kQ4AlignmentSlot, &document, kQ4AlignmentSuffix);
      return true;
    default:
      return false;
  }
}

void CKestrelApp::OnFileOpen() {
  // The dialog gets the options and the recent efficiency file names; its correction file is
  // passed on with the data file.
  CLoadDlg dialog(options_, recentEfficiencyFiles_.Names(), mainFrame_.get());
  // The pickers start in the folder of the active document.
  if (mainFrame_) {
    if (CViewPlus* view = mainFrame_->ActiveView()) dialog.SetStartFolder(DocumentFolder(view->Document()));
  }
  if (dialog.exec() != QDialog::Accepted) return;
  const QString file = dialog.DataFile();
  if (file.isEmpty()) return;
  OpenDocumentFile(file.toStdString(), dialog.CorrectionFile().toStdString());
}

void CKestrelApp::OnOpenCurrentFile() {
  if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("Searching the current file..."));
  // An empty result means no file matched; the status bar reports each stage, when there is a main
  // frame.
  const std::string found = FindNewestDataFile(options_.mainDirectory);
  if (found.empty()) {
    if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("Can't find a matched file."));
    return;
  }
  if (mainFrame_) mainFrame_->SetStatusText(QStringLiteral("Try to open file %1").arg(QString::fromStdString(found)));
  OpenDocumentFile(found);
}

void CKestrelApp::OnOpenRecentFile(int index) {
  const QString file = recentFiles_.At(index);
  if (file.isEmpty()) return;
  OpenDocumentFile(file.toStdString());
}

void CKestrelApp::OnOptions() {
  AppOptionsDlg dialog(options_, mainFrame_.get());
  dialog.exec();
}

void CKestrelApp::OnAutomaticLogfile() {
  AutoProtDlg dialog(log_, mainFrame_.get());
  dialog.exec();
  // The log is trimmed after the dialog closes, whatever button closed it.
  log_.Trim();
}

QPrinter& CKestrelApp::Printer() {
  // Created on first use and kept, so the page setup dialog always edits the same printer and its
  // settings carry over.
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return *printer_;
}

void CKestrelApp::OnPrintSetup() {
  QPageSetupDialog dialog(&Printer(), mainFrame_.get());
  dialog.exec();
}

void CKestrelApp::OnAbout() {
  CAboutDlg dialog(mainFrame_.get());
  dialog.exec();
}

void CKestrelApp::OnUserGuide() {
  // At most one guide window: an existing one is brought to the front instead of a second being
  // opened.
  if (guide_) {
    guide_->raise();
    guide_->activateWindow();
    return;
  }
  // Searched relative to the program's own path; an empty result means no guide was found.
  const QString index = FindUserGuide(QCoreApplication::applicationFilePath());
  if (index.isEmpty()) {
    ShowMessageBox("The user guide is not installed: neither share/doc/kestrel/guide/index.md beside the program "
                   "nor the guide of the source tree was found.",
                   {}, QMessageBox::Warning);
    return;
  }
  guide_ = new UserGuideWindow(index, mainFrame_.get());
  guide_->setAttribute(Qt::WA_DeleteOnClose);
  guide_->show();
}

void CKestrelApp::OnEfficiencyOpen(CKestrelDoc& document) {
  const QString file = AskEfficiencyFile(mainFrame_.get());
  // After the modal file dialog the document is checked again, so one the application no longer
  // holds is not touched.
  if (file.isEmpty() || !HasDocument(&document)) return;
  document.LoadEfficiencyFile(file.toStdString());
}

void CKestrelApp::OnEfficiencyMultiOpen(CKestrelDoc& document) {
  std::vector<CViewPlus*> views;
  for (CChildFrame* frame : Frames())
    if (frame->View() != nullptr) views.push_back(frame->View());
  // Views of every frame that has one are offered, filtered by the class list above.
  DocumentChooserDlg chooser(QStringLiteral("Load Efficiencyfile for..."), QString::fromUtf8(kMultiOpenClasses),
                             views, mainFrame_.get());
  if (chooser.exec() != QDialog::Accepted) return;
  const std::vector<CKestrelDoc*> chosen = chooser.SelectedDocuments();
  const QString file = AskEfficiencyFile(mainFrame_.get());
  if (file.isEmpty() || !HasDocument(&document)) return;
  const std::string result = document.LoadEfficiencyFile(file.toStdString());
  // The active document loads first; an empty result, or one starting with '!' as the readers'
  // failure results do, stops before the other documents are touched.
  if (result.empty() || result[0] == '!') return;
  // The active document is skipped so it does not load twice, and so is any chosen document the
  // application no longer holds.
  for (CKestrelDoc* other : chosen)
    if (other != &document && HasDocument(other)) other->LoadEfficiencyFile(file.toStdString());
}

void CKestrelApp::OnEfficiencyRecent(CKestrelDoc& document, int index) {
  const QString file = recentEfficiencyFiles_.At(index);
  if (file.isEmpty()) return;
  document.LoadRecentEfficiencyFile(file.toStdString());
}

void CKestrelApp::OnCleanUp(CKestrelDoc& document) {
  // Cancel leaves the document untouched; after OK the document is still checked before CleanUp.
  if (!AskUser(kCleanUpQuestion, {}, QMessageBox::Question, PromptButtons::OkCancel)) return;
  if (HasDocument(&document)) document.CleanUp();
}

}  // namespace kestrel
