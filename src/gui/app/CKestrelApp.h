#pragma once
// CKestrelApp: the application object of the desktop program.
//
// It owns the process-wide services -- the loader thread, the options, the
// automatic log, the two recent-file lists and the view-template table --,
// the open documents and the main window. It runs start-up and shutdown,
// opens data files, creates every view frame and hands the loader thread's
// notifications to the documents on the user-interface thread.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/RecentFileList.h"
#include "app/ViewTemplateTable.h"
#include "document/CKestrelDoc.h"
#include "document/DocumentHost.h"
#include "document/settings/AppOptions.h"
#include "document/settings/AutoProt.h"
#include "nexus/thread/NexusThread.h"

class QPrinter;

namespace kestrel {

class CChildFrame;
class CMainFrame;
class CSplashScreenEx;
class CViewPlus;
class UserGuideWindow;

// The framework's message when a frame cannot be created (string 61705).
inline constexpr const char* kFailedToCreateMessage = "Failed to create empty document.";
// First line of the message about a file that does not open; the file and
// the reason follow on the next line.
inline constexpr const char* kOpenFailedMessage = "Datei kann nicht geöffnet werden";
// The slot whose view every newly opened document shows first (the tree view).
inline constexpr int kDocumentTemplateSlot = 6;

class CKestrelApp : public QObject, public DocumentHost {
  Q_OBJECT
 public:
  // Starts the loader thread; the options and the log start in their
  // constructed state.
  CKestrelApp();
  ~CKestrelApp() override;
  CKestrelApp(const CKestrelApp&) = delete;
  CKestrelApp& operator=(const CKestrelApp&) = delete;

  // The one application object; null when there is none.
  static CKestrelApp* Instance();

  // Start-up: options, log, recent lists, view templates, main window; then
  // the file of the command line (no document without one). False when the
  // program cannot start.
  bool InitInstance(const CommandLine& commandLine, bool showMainWindow = true);
  // Shutdown after the documents are closed: recent lists, options and log
  // settings are written, the log gets its closing lines.
  int ExitInstance();
  // Writes the options, the log's settings and the recent-file lists now
  // (after every command and every change of the lists), so that they
  // survive a program that is ended by a signal. Nothing before start-up
  // has read them, and nothing after the exit sequence.
  void SaveSettings();
  // Whether InitInstance installs the desktop's pump, message and question
  // hooks (default true; tests keep their own).
  void SetInstallHooks(bool install) { installHooks_ = install; }

  // --- documents -----------------------------------------------------------
  // Opens a data file in a new document (or activates the document that has
  // it open already), then runs the efficiency step: unless the efficiency
  // name means "no file", a non-empty one becomes the current efficiency
  // file, and the loader reads the current one for the document when "Use
  // Eff" is on. Null when nothing could be opened.
  CKestrelDoc* OpenDocumentFile(const std::string& fileName, const std::string& efficiencyFile = "");
  // "New": a document without a file.
  CKestrelDoc* NewDocument();
  // Opens a frame with the view of `slot` on the document (the active one
  // when null). Shows kFailedToCreateMessage and returns null for a slot
  // above 99, an empty slot or no document.
  CChildFrame* CreateViewFrame(int slot, CKestrelDoc* document, const std::string& titleSuffix,
                               std::unique_ptr<ViewRequest> request = nullptr);
  // Closes the document's frames; the document goes with its last frame.
  void CloseDocument(CKestrelDoc* document);
  // The question before unsaved edits are dropped: true when the document has
  // none or the user agrees. ConfirmFrameClose asks for the document's last
  // window only; ConfirmQuit asks for every document.
  bool ConfirmDiscard(const CKestrelDoc& document) const;
  bool ConfirmFrameClose(CChildFrame& frame) const;
  bool ConfirmQuit() const;
  // Closes every frame and document at once (exit).
  void CloseAllDocuments();

  bool HasDocument(const CKestrelDoc* document) const;
  std::vector<CKestrelDoc*> Documents() const;
  // The document of the active frame; null when no frame is open.
  CKestrelDoc* ActiveDocument() const;
  // The document's frames in creation order.
  std::vector<CChildFrame*> FramesOf(const CKestrelDoc* document) const;
  std::vector<CChildFrame*> Frames() const;
  // Every frame of the document keeps its window number; frames without one
  // get the highest in use plus one; then every title is refreshed.
  void UpdateFrameCounts(CKestrelDoc* document);
  QString DocumentTitle(const CKestrelDoc& document) const;

  // --- loader notifications -------------------------------------------------
  // On the user-interface thread: hands the notification to its document;
  // notifications of documents that are gone are dropped.
  void OnNexusNotify(const NexusNotification& notification);
  // Tells the user which file did not open and why (message box and status bar).
  void ReportOpenFailure(const std::string& path, const std::string& detail);

  // --- DocumentHost ---------------------------------------------------------
  NexusThread& Loader() override { return loader_; }
  AppOptions& Options() override { return options_; }
  void AddToRecentEfficiencyList(const std::string& fileName) override;
  void RemoveFromRecentEfficiencyList(const std::string& fileName) override;
  void RequestClose(CKestrelDoc* document) override;
  void PathNameChanged(CKestrelDoc* document) override;
  void SaveFinished(CKestrelDoc* document, bool saved) override;
  void ModifiedChanged(CKestrelDoc* document) override;

  // --- services ---------------------------------------------------------------
  AutoProt& Log() { return log_; }
  RecentFileList& RecentFiles() { return recentFiles_; }
  RecentFileList& RecentEfficiencyFiles() { return recentEfficiencyFiles_; }
  ViewTemplateTable& Templates() { return templates_; }
  CMainFrame* MainFrame() const { return mainFrame_.get(); }
  // The printer that "Print Setup" sets up and every print command uses.
  QPrinter& Printer();

  // --- commands of the application and of the active document ---------------
  // True when the application handled the command.
  bool OnCommand(int id);
  // False when the application does not know the command.
  bool UpdateCommand(int id, bool& enabled, bool& checked) const;

  void OnFileOpen();
  void OnOpenCurrentFile();
  void OnOpenRecentFile(int index);
  void OnOptions();
  void OnAutomaticLogfile();
  void OnAbout();
  void OnUserGuide();
  void OnEfficiencyOpen(CKestrelDoc& document);
  void OnEfficiencyMultiOpen(CKestrelDoc& document);
  void OnEfficiencyRecent(CKestrelDoc& document, int index);
  void OnCleanUp(CKestrelDoc& document);
  void OnPrintSetup();
  // "NXinstrument ..." (with the active document's instrument file, if any)
  // and "Generate Data Base": AppInstrumentCommands.cpp.
  void OnNxInstrument(CKestrelDoc* document);
  void OnGenerateDataBase();
  // "Save", "Save As..." and "Append..." of the active document.
  void OnSave(CKestrelDoc& document);
  void OnSaveAs(CKestrelDoc& document);
  void OnAppend(CKestrelDoc& document);
  // The user's choice of a new name for a copy ("" when cancelled).
  QString AskCopyName(const QString& caption, const CKestrelDoc& document);

 signals:
  void RecentListsChanged();
  void DocumentsChanged();

 protected:
  bool event(QEvent* event) override;

 private:
  CKestrelDoc* FindDocumentByPath(const std::string& path) const;
  void ScheduleDocumentCheck(CKestrelDoc* document);
  void DeleteDocumentIfUnused(CKestrelDoc* document);
  void DeleteDocument(CKestrelDoc* document);
  void OnFrameDestroyed(QObject* frame);
  void ReadRecentLists();
  void WriteRecentLists();
  bool OnDocumentCommand(CKestrelDoc& document, int id);

  // The loader goes first and ends last: documents close their files through it.
  NexusThread loader_;
  AppOptions options_;
  AutoProt log_;
  RecentFileList recentFiles_;
  RecentFileList recentEfficiencyFiles_;
  ViewTemplateTable templates_;
  std::vector<std::unique_ptr<CKestrelDoc>> documents_;  // in opening order
  struct FrameEntry {
    CChildFrame* frame;
    CKestrelDoc* document;
  };
  std::vector<FrameEntry> frames_;  // in creation order
  std::unique_ptr<CMainFrame> mainFrame_;
  QPointer<UserGuideWindow> guide_;  // the guide's window while it is open
  std::unique_ptr<QPrinter> printer_;  // made on first use
  bool installHooks_ = true;
  bool initialised_ = false;
  bool exited_ = false;
};

}  // namespace kestrel
