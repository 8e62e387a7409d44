/*
 * Runs the desktop application: it owns the options, log, loader, recent-file lists, open
 * documents and main window, and keeps a list that pairs each child frame with its document.
 * InitInstance loads settings and builds the main window, and ExitInstance saves them once.
 * Documents are deleted only after their last frame is destroyed, by a check deferred to the event
 * loop. Loader notifications come from the loader thread as posted events and are handled on the
 * user-interface thread in event(), where a document that is already gone is ignored. Recent lists
 * are written to settings each time they change after start-up.
 */
#include "app/CKestrelApp.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMdiArea>
#include <QPointer>
#include <QPrinter>
#include <QSettings>
#include <QTimer>
#include <algorithm>

#include "app/CChildFrame.h"
#include "app/CMainFrame.h"
#include "app/UserPrompts.h"
#include "document/EfficiencyFileReader.h"
#include "document/settings/SettingsAccess.h"
#include "jobs/JobContext.h"
#include "views/CViewPlus.h"

namespace kestrel {
namespace {

// Set by the constructor and cleared by the destructor of the same object; CKestrelApp::Instance()
// returns it.
CKestrelApp* instance = nullptr;

// A loader notification on its way to the user-interface thread.
class NexusNotifyEvent : public QEvent {
 public:
  static QEvent::Type EventType() {
    // The type number is registered once, on first use, and reused for every event.
    static const int type = QEvent::registerEventType();
    return static_cast<QEvent::Type>(type);
  }
  explicit NexusNotifyEvent(NexusNotification notification)
      : QEvent(EventType()), notification_(std::move(notification)) {}
  const NexusNotification& Notification() const { return notification_; }

 private:
  NexusNotification notification_;
};

bool IsNoEfficiencyName(const std::string& name) {
  // The open dialog offers "<NONE>" when the efficiency file is off; it means
  // no file just like "<None>".
  return QString::fromStdString(name).compare(QLatin1String(AppOptions::kNoEfficiencyFile),
                                              Qt::CaseInsensitive) == 0;
}

}  // namespace

CKestrelApp::CKestrelApp()
    : recentFiles_(QStringLiteral("Recent File List")), recentEfficiencyFiles_(QStringLiteral("Ef File List")) {
  instance = this;
  // Runs on the loader thread: only posts.
  loader_.SetNotifier([this](const NexusNotification& notification) {
    // postEvent takes ownership of the event and delivers it later to event() on the thread of
    // this object.
    QCoreApplication::postEvent(this, new NexusNotifyEvent(notification));
  });
  InstallEfficiencyReader(loader_);
  SetLoaderBusyProbe([this] { return loader_.IsBusy(); });
}

CKestrelApp::~CKestrelApp() {
  // Documents and frames go before the main window; the loader hooks are cleared last, so no posts
  // arrive for a destroyed object.
  CloseAllDocuments();
  mainFrame_.reset();
  SetLoaderBusyProbe(nullptr);
  loader_.SetNotifier(nullptr);
  if (instance == this) instance = nullptr;
}

CKestrelApp* CKestrelApp::Instance() { return instance; }

bool CKestrelApp::InitInstance(const CommandLine& commandLine, bool showMainWindow) {
  if (installHooks_) InstallDesktopHooks();

  // A file named on the command line is one of the directory the program was
  // started in, whatever directory the options make current next.
  const QString commandLineFile = AbsoluteCommandLinePath(commandLine.fileName);

  // Options first: "LastDirectory" sets the current directory the log's
  // relative file name refers to.
  options_.LoadOptions();
  // The log reads its settings only after the options, for the reason given above.
  log_.LoadLogSettings();
  log_.LogStartup(QCoreApplication::applicationFilePath().toStdString());

  ReadRecentLists();
  // A list that changes is written at once.
  connect(this, &CKestrelApp::RecentListsChanged, this, [this] {
    if (initialised_ && !exited_) WriteRecentLists();
  });

  RegisterStandardViews();

  // The frame list and the view factories must exist before the main window, because the
  // command-line file below opens a view in it.
  mainFrame_ = std::make_unique<CMainFrame>(*this);
  mainFrame_->setAcceptDrops(true);
  initialised_ = true;

  if (showMainWindow) {
    mainFrame_->show();
    if (commandLine.showSplash) mainFrame_->ShowSplash();
  }
  if (!commandLineFile.isEmpty()) OpenDocumentFile(commandLineFile.toStdString());
  return true;
}

void CKestrelApp::SaveSettings() {
  // Nothing is saved before start-up ends or after ExitInstance has already saved.
  if (!initialised_ || exited_) return;
  options_.SaveOptions();
  log_.SaveLogSettings();
  WriteRecentLists();
}

int CKestrelApp::ExitInstance() {
  // Runs once: a second call, or a call before InitInstance, does nothing.
  if (exited_ || !initialised_) return 0;
  exited_ = true;
  WriteRecentLists();
  options_.SaveOptions();
  log_.SaveLogSettings();
  log_.LogShutdown();
  return 0;
}

void CKestrelApp::ReadRecentLists() {
  auto settings = OpenApplicationSettings();
  recentFiles_.ReadList(*settings);
  recentEfficiencyFiles_.ReadList(*settings);
  emit RecentListsChanged();
}

void CKestrelApp::WriteRecentLists() {
  auto settings = OpenApplicationSettings();
  recentFiles_.WriteList(*settings);
  recentEfficiencyFiles_.WriteList(*settings);
  FlushSettings(*settings);
}

// --- documents ---------------------------------------------------------------

CKestrelDoc* CKestrelApp::FindDocumentByPath(const std::string& path) const {
  // Paths are compared in absolute form, so "t.nxs" and "./t.nxs" find the same document;
  // documents without a file never match.
  const QString wanted = QFileInfo(QString::fromStdString(path)).absoluteFilePath();
  for (const auto& document : documents_) {
    if (document->PathName().empty()) continue;
    if (QFileInfo(QString::fromStdString(document->PathName())).absoluteFilePath() == wanted)
      return document.get();
  }
  return nullptr;
}

CKestrelDoc* CKestrelApp::OpenDocumentFile(const std::string& fileName, const std::string& efficiencyFile) {
  if (fileName.empty()) return nullptr;
  const std::string path = QFileInfo(QString::fromStdString(fileName)).absoluteFilePath().toStdString();

  CKestrelDoc* document = FindDocumentByPath(path);
  if (document != nullptr) {
    const auto frames = FramesOf(document);
    // A file that is already open is not loaded twice; its first frame is brought to the front
    // instead.
    if (!frames.empty() && mainFrame_) mainFrame_->ActivateFrame(frames.front());
  } else {
    if (templates_.Find(kDocumentTemplateSlot) == nullptr) {
      ShowMessageBox(kFailedToCreateMessage, {}, QMessageBox::Warning);
      return nullptr;
    }
    auto owned = std::make_unique<CKestrelDoc>(*this);
    document = owned.get();
    // On failure the document is not yet in the list, so it is destroyed when the function
    // returns.
    if (!document->OnOpenDocument(path)) return nullptr;
    document->SetPathName(path);
    // The document joins the list before its frame is made, because CreateViewFrame refuses
    // documents it does not hold.
    documents_.push_back(std::move(owned));
    recentFiles_.Add(QString::fromStdString(path));
    emit RecentListsChanged();
    emit DocumentsChanged();
    if (CreateViewFrame(kDocumentTemplateSlot, document, {}) == nullptr) {
      DeleteDocument(document);
      return nullptr;
    }
  }

  // The efficiency step.
  if (!IsNoEfficiencyName(efficiencyFile)) {
    if (!efficiencyFile.empty()) options_.efficiencyFile = efficiencyFile;
    loader_.PostEfficiency(document, options_.useEfficiency ? options_.efficiencyFile : std::string());
  }
  return document;
}

CKestrelDoc* CKestrelApp::NewDocument() {
  if (templates_.Find(kDocumentTemplateSlot) == nullptr) {
    ShowMessageBox(kFailedToCreateMessage, {}, QMessageBox::Warning);
    return nullptr;
  }
  auto owned = std::make_unique<CKestrelDoc>(*this);
  CKestrelDoc* document = owned.get();
  documents_.push_back(std::move(owned));
  emit DocumentsChanged();
  if (CreateViewFrame(kDocumentTemplateSlot, document, {}) == nullptr) {
    DeleteDocument(document);
    return nullptr;
  }
  return document;
}

CChildFrame* CKestrelApp::CreateViewFrame(int slot, CKestrelDoc* document, const std::string& titleSuffix,
                                          std::unique_ptr<ViewRequest> request) {
  // A null document means the document of the active frame; with no active frame the request fails
  // below.
  if (document == nullptr) document = ActiveDocument();
  const ViewTemplate* tmpl = templates_.Find(slot);
  if (tmpl == nullptr || document == nullptr || !HasDocument(document) || !mainFrame_) {
    ShowMessageBox(kFailedToCreateMessage, {}, QMessageBox::Warning);
    return nullptr;
  }

  auto* frame = new CChildFrame(*document, tmpl->menu);
  frame->SetTitleSuffix(titleSuffix);
  frame->SetCloseGuard([this](CChildFrame& closing) { return ConfirmFrameClose(closing); });
  // The frame owns no view yet; when the factory fails, the frame is deleted at once, before it is
  // ever shown.
  CViewPlus* view = tmpl->factory(*document, std::move(request));
  if (view == nullptr) {
    delete frame;
    ShowMessageBox(kFailedToCreateMessage, {}, QMessageBox::Warning);
    return nullptr;
  }
  frame->SetView(view);
  frames_.push_back({frame, document});
  // Frames close themselves by deleting on close; this connection removes them from the list and
  // starts the document check.
  connect(frame, &QObject::destroyed, this, &CKestrelApp::OnFrameDestroyed);

  mainFrame_->AddChildFrame(frame);
  // The view is initialised only after the frame is in the main window and in the list.
  view->OnInitialUpdate();
  UpdateFrameCounts(document);
  mainFrame_->ActivateFrame(frame);
  return frame;
}

void CKestrelApp::UpdateFrameCounts(CKestrelDoc* document) {
  // Frames without a number take the ones after the highest in use. With frames 1 and 3 and a new
  // frame, the new one gets 4; freed numbers are not filled again.
  const auto frames = FramesOf(document);
  int highest = 0;
  for (CChildFrame* frame : frames) highest = std::max(highest, frame->WindowNumber());
  for (CChildFrame* frame : frames)
    if (frame->WindowNumber() < 1) frame->SetWindowNumber(++highest);
  const QString title = DocumentTitle(*document);
  for (CChildFrame* frame : frames) frame->UpdateFrameTitle(title);
  if (mainFrame_) mainFrame_->UpdateTitle();
}

QString CKestrelApp::DocumentTitle(const CKestrelDoc& document) const {
  // Edits not yet saved are marked as usual on Linux desktops.
  const QString title = QString::fromStdString(CViewPlus::DocumentTitle(document));
  // A modified document shows "name *".
  return document.IsModified() ? title + QStringLiteral(" *") : title;
}

void CKestrelApp::CloseDocument(CKestrelDoc* document) {
  // The user is asked once for the whole document; its frames are then marked confirmed, so their
  // own guards do not ask again.
  if (!HasDocument(document)) return;
  if (!ConfirmDiscard(*document)) return;
  const auto frames = FramesOf(document);
  if (frames.empty()) {
    // With no frames left there is no destroyed signal to trigger the check, so it is scheduled
    // here.
    ScheduleDocumentCheck(document);
    return;
  }
  for (CChildFrame* frame : frames) {
    frame->ConfirmClose();
    frame->close();
  }
}

bool CKestrelApp::ConfirmDiscard(const CKestrelDoc& document) const {
  return !document.IsModified() ||
         AskUser("The changes to " + CViewPlus::DocumentTitle(document) + " are not saved.\nClose it all the same?", {},
                 QMessageBox::Question, PromptButtons::YesNo);
}

bool CKestrelApp::ConfirmFrameClose(CChildFrame& frame) const {
  // Only the last window of a document takes its unsaved edits with it.
  CKestrelDoc& document = frame.Document();
  // Frames of documents not in the list, and all frames but the last of a document, close without
  // a question.
  if (!HasDocument(&document) || FramesOf(&document).size() > 1) return true;
  return ConfirmDiscard(document);
}

bool CKestrelApp::ConfirmQuit() const {
  // Stops at the first document whose discard the user refuses.
  for (const auto& held : documents_)
    if (!ConfirmDiscard(*held)) return false;
  return true;
}

void CKestrelApp::CloseAllDocuments() {
  // Frames first (their views leave the documents), then the documents.
  while (!frames_.empty()) {
    CChildFrame* frame = frames_.back().frame;
    frames_.pop_back();
    // Disconnected first, so deleting the frame does not schedule a check for a document about to
    // be deleted here anyway.
    disconnect(frame, &QObject::destroyed, this, &CKestrelApp::OnFrameDestroyed);
    delete frame;
  }
  while (!documents_.empty()) DeleteDocument(documents_.back().get());
}

bool CKestrelApp::HasDocument(const CKestrelDoc* document) const {
  if (document == nullptr) return false;
  return std::any_of(documents_.begin(), documents_.end(),
                     [document](const auto& owned) { return owned.get() == document; });
}

std::vector<CKestrelDoc*> CKestrelApp::Documents() const {
  std::vector<CKestrelDoc*> result;
  for (const auto& document : documents_) result.push_back(document.get());
  return result;
}

CKestrelDoc* CKestrelApp::ActiveDocument() const {
  if (!mainFrame_) return nullptr;
  CChildFrame* frame = mainFrame_->ActiveChildFrame();
  return frame != nullptr ? &frame->Document() : nullptr;
}

std::vector<CChildFrame*> CKestrelApp::FramesOf(const CKestrelDoc* document) const {
  std::vector<CChildFrame*> result;
  for (const FrameEntry& entry : frames_)
    if (entry.document == document) result.push_back(entry.frame);
  return result;
}

std::vector<CChildFrame*> CKestrelApp::Frames() const {
  std::vector<CChildFrame*> result;
  for (const FrameEntry& entry : frames_) result.push_back(entry.frame);
  return result;
}

void CKestrelApp::OnFrameDestroyed(QObject* frame) {
  auto it = std::find_if(frames_.begin(), frames_.end(),
                         [frame](const FrameEntry& entry) { return entry.frame == frame; });
  if (it == frames_.end()) return;
  CKestrelDoc* document = it->document;
  frames_.erase(it);
  // The document may still have other frames; the deferred check decides.
  ScheduleDocumentCheck(document);
}

void CKestrelApp::ScheduleDocumentCheck(CKestrelDoc* document) {
  // Outside the caller's stack: the caller may be the document or its view.
  QTimer::singleShot(0, this, [this, document] { DeleteDocumentIfUnused(document); });
}

void CKestrelApp::DeleteDocumentIfUnused(CKestrelDoc* document) {
  // Checked again when the check runs: by then the document may be gone or have a new frame.
  if (!HasDocument(document) || !FramesOf(document).empty()) return;
  DeleteDocument(document);
}

void CKestrelApp::DeleteDocument(CKestrelDoc* document) {
  auto it = std::find_if(documents_.begin(), documents_.end(),
                         [document](const auto& owned) { return owned.get() == document; });
  if (it == documents_.end()) return;
  // Out of the list first: notifications that arrive while the document
  // closes its file are dropped.
  std::unique_ptr<CKestrelDoc> owned = std::move(*it);
  documents_.erase(it);
  owned.reset();
  // Emitted after the document is destroyed, so listeners see the list without it.
  emit DocumentsChanged();
}

// --- loader notifications ----------------------------------------------------

bool CKestrelApp::event(QEvent* event) {
  // Only loader notifications are handled here; all other events go to QObject.
  if (event->type() == NexusNotifyEvent::EventType()) {
    OnNexusNotify(static_cast<NexusNotifyEvent*>(event)->Notification());
    return true;
  }
  return QObject::event(event);
}

void CKestrelApp::OnNexusNotify(const NexusNotification& notification) {
  auto* document = static_cast<CKestrelDoc*>(notification.document);
  // The notification may belong to a document already deleted; such notifications are dropped.
  if (!HasDocument(document)) return;
  document->OnNexusNotify(notification);
  // The document sees the notification first. The path is copied before CloseDocument, because the
  // document may be gone when ReportOpenFailure runs.
  if (notification.code == nexusnotify::kOpenFailed || notification.code == nexusnotify::kStructureError) {
    const std::string path = document->PathName();
    // A file that cannot be opened leaves the recent-file list.
    if (notification.code == nexusnotify::kOpenFailed) {
      recentFiles_.Remove(QString::fromStdString(path));
      emit RecentListsChanged();
    }
    // A structure error closes the document as well but keeps it in the recent list and shows no
    // message here.
    CloseDocument(document);
    if (notification.code == nexusnotify::kOpenFailed) ReportOpenFailure(path, notification.detail);
  } else if (notification.code == nexusnotify::kOpened && mainFrame_) {
    mainFrame_->OnDocumentLoaded(document);
  }
}

void CKestrelApp::ReportOpenFailure(const std::string& path, const std::string& detail) {
  // The loader's detail reads "/data/t.nxs: the file is neither an HDF5 nor an HDF4 file".
  const QString reason =
      QString::fromStdString(detail.rfind(path + ": ", 0) == 0 ? detail.substr(path.size() + 2) : detail);
  if (mainFrame_) {
    const QString name = QFileInfo(QString::fromStdString(path)).fileName();
    mainFrame_->SetStatusText(QStringLiteral("%1 cannot be opened: %2").arg(name, reason));
  }
  // The full path goes in the message box, and only the file name goes in the status bar.
  ShowMessageBox(std::string(kOpenFailedMessage) + "\n" + path + "\n" + reason.toStdString(), {},
                 QMessageBox::Warning);
}

// --- DocumentHost --------------------------------------------------------------

void CKestrelApp::AddToRecentEfficiencyList(const std::string& fileName) {
  recentEfficiencyFiles_.Add(QString::fromStdString(fileName));
  emit RecentListsChanged();
}

void CKestrelApp::RemoveFromRecentEfficiencyList(const std::string& fileName) {
  recentEfficiencyFiles_.Remove(QString::fromStdString(fileName));
  emit RecentListsChanged();
}

void CKestrelApp::RequestClose(CKestrelDoc* document) {
  // Deferred to the event loop, because the caller may be the document itself.
  QTimer::singleShot(0, this, [this, document] { CloseDocument(document); });
}

void CKestrelApp::PathNameChanged(CKestrelDoc* document) {
  if (!HasDocument(document)) return;
  // The new path enters the recent list, and every frame title of the document is rebuilt.
  recentFiles_.Add(QString::fromStdString(document->PathName()));
  emit RecentListsChanged();
  UpdateFrameCounts(document);
}

}  // namespace kestrel
