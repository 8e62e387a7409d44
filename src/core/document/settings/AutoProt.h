#pragma once
// The automatic protocol log: one dated line per event appended to a text
// file, kept small by trimming it by size and by age.
//
// Line layout (every part but the date, the user and the text is optional):
//   "05.01.2024 " "10:11:12  " "user " "host.example.org " "Kestrel  0.1.0-64 "
//   " 51234/812345 kb  " text "\r\n"
// The file keeps its CR LF line ends and is written as UTF-8. Every file error
// is silent: a log that cannot be opened keeps the lines for the next attempt
// (up to kMaxPendingLength characters), a trim that cannot write its temporary
// file leaves the log as it is.
//
// All operations may be called from any thread; lines are written whole.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include <QtCore/qglobal.h>

#include "document/settings/HostInfo.h"

QT_FORWARD_DECLARE_CLASS(QSettings)

namespace kestrel {

// The log's settings (group "Automatic Protocol"), as the log dialog edits them.
struct AutoProtSettings {
  bool active = false;                   // "Active"
  std::string fileName = "AutoLog.txt";  // "Filename": relative to the current directory
  int maxSize = 100000;                  // "maximal Size": bytes
  int maxAgeDays = 7;                    // "Age": days
  bool withComputer = true;              // "Computer"
  bool withTime = false;                 // "Time"
  bool withVersion = false;              // "Version"
  bool withMemory = false;               // "Memory"
  bool trace = false;                    // "Trace": stored only, changes nothing logged
};

class AutoProt {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using MemoryProbe = std::function<MemoryStatus()>;

  static constexpr const char* kDefaultFileName = "AutoLog.txt";
  // Unwritten text beyond this many characters is dropped.
  static constexpr std::size_t kMaxPendingLength = 20000;

  // The lines the application writes at start ("Starte %s" with the program
  // path) and at the end of start-up and shutdown.
  static constexpr const char* kStartFormat = "Starte %s";
  static constexpr const char* kStartupDoneText = "Initialisierung abgeschlossen";
  static constexpr const char* kExitDoneText = "Exitprocedure abgeschlossen";
  // The log dialog's "Löschen" button asks this (caption kDeleteCaption).
  static constexpr const char* kDeleteQuestion = "Soll die Datei wirklich gelöscht werden";
  static constexpr const char* kDeleteCaption = "Datei löschen";

  // Inactive, "AutoLog.txt", 100000 bytes, 7 days, computer name on, the
  // rest off. The user name is read here; the computer name on first use.
  AutoProt();
  AutoProt(const AutoProt&) = delete;
  AutoProt& operator=(const AutoProt&) = delete;

  AutoProtSettings Settings() const;
  // An empty file name becomes "AutoLog.txt".
  void SetSettings(const AutoProtSettings& settings);

  // Reads the "Automatic Protocol" keys (nullptr: the application's settings
  // store). A missing int key leaves the current value; a missing or empty
  // "Filename" gives "AutoLog.txt". Ends with Trim.
  void LoadLogSettings(QSettings* settings = nullptr);
  // Writes every key; false when the store could not be written.
  bool SaveLogSettings(QSettings* settings = nullptr) const;

  // Appends one line (nothing unless active). Control characters of the text,
  // line breaks among them, become spaces.
  void Log(const std::string& text);
  // Formats printf-style, then Log.
  void LogF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends the full status line ending in ">Vollstatus<" (nothing unless
  // active): date, time, user, computer, program, version and memory always.
  void LogFullStatus();
  // Start-up: "Starte <programPath>", the status line, "Initialisierung abgeschlossen".
  void LogStartup(const std::string& programPath);
  // Shutdown (after SaveLogSettings): the status line, "Exitprocedure abgeschlossen".
  void LogShutdown();

  // Nothing unless active. When the file is larger than the maximal size only
  // its last 0.8 * maximal size bytes are kept (without a cut first line);
  // then only lines that begin with a date dd.mm.yyyy (year 2000 or later)
  // less than the maximal age in whole days old are kept.
  void Trim();

  // The log file's full path (a relative name resolved against the current
  // directory).
  std::string FilePath() const;
  // Deletes the log file (the dialog's "Löschen" after the user said Yes).
  // True when no log file exists afterwards.
  bool DeleteLogFile();
  // Asks kDeleteQuestion through the question hook; deletes on Yes. True when
  // the file was deleted.
  bool AskAndDeleteLogFile();

  // Text not yet written because the file could not be opened.
  std::string PendingText() const;

  std::string UserName() const;
  std::string ComputerName() const;

  // Identity, clock and memory source; the defaults come from the system.
  // Tests and the desktop program replace them.
  void SetUserName(const std::string& name);
  void SetComputerName(const std::string& name);
  void SetProgramTitle(const std::string& title);  // default "Kestrel"
  void SetVersionText(const std::string& version);  // default: the build's version
  void SetClock(Clock clock);                        // nullptr: the system clock
  void SetMemoryProbe(MemoryProbe probe);            // nullptr: /proc/self/status

 private:
  void LogLocked(const std::string& text);
  void LogFullStatusLocked();
  void WriteLocked(const std::string& line);
  void TrimLocked();
  std::string PathLocked() const;
  std::string PrefixLocked(bool withTime) const;
  std::string MemoryTextLocked() const;
  const std::string& ComputerNameLocked() const;

  mutable std::mutex mutex_;
  AutoProtSettings settings_;
  std::string pending_;
  std::string userName_;
  mutable std::string computerName_;
  mutable bool computerNameKnown_ = false;
  std::string programTitle_ = "Kestrel";
  std::string versionText_;
  Clock clock_;
  MemoryProbe memoryProbe_;
};

}  // namespace kestrel
