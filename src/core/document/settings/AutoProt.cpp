/*
 * Writes the automatic protocol log: each public AutoProt method takes mutex_ and hands off to a
 * *Locked helper, and those helpers assume the lock is held. LogLocked builds one line from a
 * dated prefix, the optional parts and the cleaned text. WriteLocked appends it together with any
 * text left over from failed attempts. When the file grows past the maximal size, TrimLocked
 * rewrites it into a temporary copy, keeping only recent dated lines, and renames the copy over
 * the log. The settings travel through the "Automatic Protocol" group of a QSettings store.
 */
#include "document/settings/AutoProt.h"

#include <sys/types.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include <QSettings>

#include "support/FormatText.h"
#include "support/Hooks.h"
#include "document/settings/SettingsAccess.h"

#ifndef KESTREL_VERSION_TEXT
// Used only when the build does not supply a version text; SetVersionText can still replace it.
#define KESTREL_VERSION_TEXT "0.0.0"
#endif

namespace kestrel {
namespace {

constexpr const char* kGroup = "Automatic Protocol";

// localtime_r fills the caller's struct instead of a shared static buffer.
std::tm LocalTime(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  return local;
}

// strftime returns 0 when the text does not fit, which gives an empty string. The formats used
// here need far less than 64 characters.
std::string Format(const std::tm& time, const char* format) {
  char buffer[64];
  const std::size_t length = std::strftime(buffer, sizeof buffer, format, &time);
  return std::string(buffer, length);
}

// Only bytes below 32 are replaced, so UTF-8 sequences stay intact. Every event stays on one line,
// and Trim depends on that.
std::string WithoutControlCharacters(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  }
  return text;
}

// The caller must ensure the range lies within the text; KeepLine checks the length first.
bool DigitsAt(const std::string& text, std::size_t first, std::size_t count) {
  for (std::size_t i = first; i < first + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Plain decimal digits, "05" gives 5, with no sign or overflow check because at most four digits
// are passed.
int NumberAt(const std::string& text, std::size_t first, std::size_t count) {
  int value = 0;
  for (std::size_t i = first; i < first + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

// A line is kept when it begins with a valid date dd.mm.yyyy (year 2000 or
// later) that lies less than maxAgeDays whole days before now.
bool KeepLine(const std::string& line, std::time_t now, int maxAgeDays) {
  if (line.size() < 10 || line[2] != '.' || line[5] != '.') return false;
  if (!DigitsAt(line, 0, 2) || !DigitsAt(line, 3, 2) || !DigitsAt(line, 6, 4)) return false;
  const int day = NumberAt(line, 0, 2);
  const int month = NumberAt(line, 3, 2);
  const int year = NumberAt(line, 6, 4);
  // A day such as 31 in February passes here; mktime then normalises it into the next month.
  if (day < 1 || day > 31 || month < 1 || month > 12 || year < 2000) return false;
  std::tm midnight{};
  midnight.tm_mday = day;
  midnight.tm_mon = month - 1;
  midnight.tm_year = year - 1900;
  // Lets mktime decide whether daylight saving applies on that date.
  midnight.tm_isdst = -1;
  const std::time_t date = std::mktime(&midnight);
  if (date == static_cast<std::time_t>(-1)) return false;
  // Whole days by integer division: 3.5 days old gives 3, which is kept when the age is 7. Future
  // dates give a negative count and are kept.
  return (static_cast<long long>(now) - static_cast<long long>(date)) / 86400 < maxAgeDays;
}

// File closes its stream on every early return.
struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file) std::fclose(file);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// The user name is read once here; the computer name waits until the first line needs it.
AutoProt::AutoProt() : userName_(CurrentUserName()), versionText_(KESTREL_VERSION_TEXT) {}

AutoProtSettings AutoProt::Settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void AutoProt::SetSettings(const AutoProtSettings& settings) {
  std::lock_guard lock(mutex_);
  settings_ = settings;
  // The log's path is never left empty.
  if (settings_.fileName.empty()) settings_.fileName = kDefaultFileName;
}

void AutoProt::LoadLogSettings(QSettings* settings) {
  std::unique_ptr<QSettings> owned;
  if (!settings) {
    owned = OpenApplicationSettings();
    settings = owned.get();
  }
  QSettings& s = *settings;
  // The lock is taken only after the store is open, so opening it does not block other threads'
  // logging.
  std::lock_guard lock(mutex_);
  const auto readFlag = [&](const char* key, bool& flag) {
    if (const auto value = ReadSettingInt(s, kGroup, key)) flag = *value != 0;
  };
  readFlag("Active", settings_.active);
  const auto fileName = ReadSettingString(s, kGroup, "Filename");
  // Unlike the other keys, a missing name resets to the default instead of keeping the current
  // one.
  settings_.fileName = fileName && !fileName->empty() ? *fileName : kDefaultFileName;
  if (const auto value = ReadSettingInt(s, kGroup, "maximal Size")) settings_.maxSize = *value;
  if (const auto value = ReadSettingInt(s, kGroup, "Age")) settings_.maxAgeDays = *value;
  readFlag("Computer", settings_.withComputer);
  readFlag("Time", settings_.withTime);
  readFlag("Version", settings_.withVersion);
  readFlag("Memory", settings_.withMemory);
  readFlag("Trace", settings_.trace);
  // Applies the loaded name, size and age at once.
  TrimLocked();
}

bool AutoProt::SaveLogSettings(QSettings* settings) const {
  std::unique_ptr<QSettings> owned;
  if (!settings) {
    owned = OpenApplicationSettings();
    settings = owned.get();
  }
  QSettings& s = *settings;
  // A copy taken under the lock; the store is written without holding mutex_.
  const AutoProtSettings current = Settings();
  WriteSettingInt(s, kGroup, "Active", current.active ? 1 : 0);
  WriteSettingString(s, kGroup, "Filename", current.fileName);
  WriteSettingInt(s, kGroup, "maximal Size", current.maxSize);
  WriteSettingInt(s, kGroup, "Age", current.maxAgeDays);
  WriteSettingInt(s, kGroup, "Computer", current.withComputer ? 1 : 0);
  WriteSettingInt(s, kGroup, "Time", current.withTime ? 1 : 0);
  WriteSettingInt(s, kGroup, "Version", current.withVersion ? 1 : 0);
  WriteSettingInt(s, kGroup, "Memory", current.withMemory ? 1 : 0);
  WriteSettingInt(s, kGroup, "Trace", current.trace ? 1 : 0);
  return FlushSettings(s);
}

void AutoProt::Log(const std::string& text) {
  std::lock_guard lock(mutex_);
  LogLocked(text);
}

void AutoProt::LogF(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::optional<std::string> text = FormatTextV(format, args);
  va_end(args);
  if (text) Log(*text);  // a format the C library rejects logs nothing
}

void AutoProt::LogFullStatus() {
  std::lock_guard lock(mutex_);
  LogFullStatusLocked();
}

// All three lines are written under one lock, so other threads cannot slip lines between them.
void AutoProt::LogStartup(const std::string& programPath) {
  std::lock_guard lock(mutex_);
  LogLocked("Starte " + programPath);
  LogFullStatusLocked();
  LogLocked(kStartupDoneText);
}

void AutoProt::LogShutdown() {
  std::lock_guard lock(mutex_);
  LogFullStatusLocked();
  LogLocked(kExitDoneText);
}

void AutoProt::Trim() {
  std::lock_guard lock(mutex_);
  TrimLocked();
}

std::string AutoProt::FilePath() const {
  std::lock_guard lock(mutex_);
  return PathLocked();
}

bool AutoProt::DeleteLogFile() {
  std::lock_guard lock(mutex_);
  const std::filesystem::path path = PathLocked();
  std::error_code error;
  std::filesystem::remove(path, error);
  // Removing a file that does not exist is not an error, so a log already absent also gives true.
  return !std::filesystem::exists(path, error) && !error;
}

bool AutoProt::AskAndDeleteLogFile() {
  // On No the file is untouched and the result is false.
  if (!AskYesNo(kDeleteQuestion)) return false;
  return DeleteLogFile();
}

std::string AutoProt::PendingText() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::string AutoProt::UserName() const {
  std::lock_guard lock(mutex_);
  return userName_;
}

std::string AutoProt::ComputerName() const {
  std::lock_guard lock(mutex_);
  return ComputerNameLocked();
}

void AutoProt::SetUserName(const std::string& name) {
  std::lock_guard lock(mutex_);
  userName_ = name;
}

void AutoProt::SetComputerName(const std::string& name) {
  std::lock_guard lock(mutex_);
  computerName_ = name;
  computerNameKnown_ = true;
}

void AutoProt::SetProgramTitle(const std::string& title) {
  std::lock_guard lock(mutex_);
  programTitle_ = title;
}

void AutoProt::SetVersionText(const std::string& version) {
  std::lock_guard lock(mutex_);
  versionText_ = version;
}

void AutoProt::SetClock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void AutoProt::SetMemoryProbe(MemoryProbe probe) {
  std::lock_guard lock(mutex_);
  memoryProbe_ = std::move(probe);
}

// ---- under the lock ----

const std::string& AutoProt::ComputerNameLocked() const {
  // Looked up at most once. The members are mutable so const getters can fill the cache, and
  // SetComputerName marks the name known so no lookup happens.
  if (!computerNameKnown_) {
    computerName_ = CurrentComputerName();
    computerNameKnown_ = true;
  }
  return computerName_;
}

// A relative name is resolved again at each call, so a change of current directory moves the log.
// If the current directory cannot be read, the relative name itself is used.
std::string AutoProt::PathLocked() const {
  const std::filesystem::path name(settings_.fileName);
  if (name.is_absolute()) return name.string();
  std::error_code error;
  const auto current = std::filesystem::current_path(error);
  return error ? name.string() : (current / name).string();
}

std::string AutoProt::PrefixLocked(bool withTime) const {
  const std::tm now = LocalTime(clock_ ? clock_() : std::chrono::system_clock::now());
  // The date at the start of every line is what KeepLine parses; another format would make each
  // trim drop all lines. Example: "05.01.2024 10:11:12  user ".
  std::string prefix = Format(now, "%d.%m.%Y ");
  if (withTime) prefix += Format(now, "%H:%M:%S  ");
  prefix += userName_;
  prefix += ' ';
  return prefix;
}

std::string AutoProt::MemoryTextLocked() const {
  const MemoryStatus memory = memoryProbe_ ? memoryProbe_() : CurrentMemoryStatus();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, " %lu/%lu kb  ", memory.residentKb, memory.virtualKb);
  return buffer;
}

void AutoProt::LogLocked(const std::string& text) {
  if (!settings_.active) return;
  std::string line = PrefixLocked(settings_.withTime);
  // An empty computer name adds nothing, not a lone space.
  if (settings_.withComputer && !ComputerNameLocked().empty()) line += ComputerNameLocked() + " ";
  if (settings_.withVersion) line += programTitle_ + "  " + versionText_ + "-64 ";
  if (settings_.withMemory) line += MemoryTextLocked();
  line += WithoutControlCharacters(text);
  line += "\r\n";
  WriteLocked(line);
}

void AutoProt::LogFullStatusLocked() {
  if (!settings_.active) return;
  // The status line includes time, computer, version and memory whatever the switches say; only
  // active gates it.
  std::string line = PrefixLocked(true);
  if (!ComputerNameLocked().empty()) line += ComputerNameLocked() + " ";
  line += programTitle_ + "  " + versionText_ + " for User" + " (64 bit)";
  line += MemoryTextLocked();
  line += ">Vollstatus<\r\n";
  WriteLocked(line);
}

void AutoProt::WriteLocked(const std::string& line) {
  // Earlier unwritten text goes first, so lines keep their order once the file opens again.
  pending_ += line;
  File file(std::fopen(PathLocked().c_str(), "ab"));
  if (!file) {
    // Past the limit all pending text is dropped, the new line included.
    if (pending_.size() > kMaxPendingLength) pending_.clear();
    return;
  }
  const bool written = std::fwrite(pending_.data(), 1, pending_.size(), file.get()) == pending_.size();
  const bool flushed = std::fflush(file.get()) == 0;
  // In append mode the position after the flush is the end of the file, so this is its new size.
  const off_t size = ftello(file.get());
  file.reset();
  if (!written || !flushed) {
    // A full disk: keep the text for the next line, within the same limit.
    if (pending_.size() > kMaxPendingLength) pending_.clear();
    return;
  }
  pending_.clear();
  // Trimming on write happens only past the maximal size; the age rule alone waits for
  // LoadLogSettings or Trim.
  if (size > settings_.maxSize) TrimLocked();
}

void AutoProt::TrimLocked() {
  if (!settings_.active) return;
  const std::string path = PathLocked();
  // Opened for update so that a log we may not write is left alone; a log that
  // does not exist has nothing to trim.
  File log(std::fopen(path.c_str(), "rb+"));
  // A missing or read-only log ends the trim here, before any temporary file is made.
  if (!log) return;
  const std::string temporary = path + ".tmp";
  File out(std::fopen(temporary.c_str(), "wb"));
  if (!out) return;

  if (fseeko(log.get(), 0, SEEK_END) != 0) {
    out.reset();
    std::remove(temporary.c_str());
    return;
  }
  const off_t size = ftello(log.get());
  off_t start = 0;
  if (size > settings_.maxSize) {
    const double keep = 0.8 * static_cast<double>(settings_.maxSize);
    // Example with a maximal size of 100000 and a file of 120000 bytes: keep is 80000, so start is
    // 40000. A maximal size of 0 or less keeps nothing.
    start = keep <= 0.0 ? size : size - static_cast<off_t>(keep);
    if (start < 0) start = 0;
    if (start > size) start = size;
  }
  bool partialFirstLine = false;
  if (start > 0) {
    // The kept part starts with a whole line only when the byte before it ends one.
    fseeko(log.get(), start - 1, SEEK_SET);
    partialFirstLine = std::fgetc(log.get()) != '\n';
  }
  // Lines are then read from start; a cut first line is skipped in the loop below.
  fseeko(log.get(), start, SEEK_SET);

  const std::time_t now =
      std::chrono::system_clock::to_time_t(clock_ ? clock_() : std::chrono::system_clock::now());
  char* buffer = nullptr;
  std::size_t capacity = 0;
  bool first = true;
  bool ok = true;
  // getline grows one malloc'd buffer across calls; -1 at the end or on error stops the loop.
  for (ssize_t length; (length = getline(&buffer, &capacity, log.get())) > 0;) {
    if (first && partialFirstLine) {
      first = false;
      continue;
    }
    first = false;
    const std::string line(buffer, static_cast<std::size_t>(length));
    // Lines without a valid leading date are dropped, as are those too old.
    if (!KeepLine(line, now, settings_.maxAgeDays)) continue;
    if (std::fwrite(line.data(), 1, line.size(), out.get()) != line.size()) {
      ok = false;
      break;
    }
  }
  std::free(buffer);
  ok = ok && !std::ferror(log.get());
  // Closing the copy flushes it, and a failed close also prevents the rename. release hands the
  // stream over so File does not close it twice.
  ok = std::fclose(out.release()) == 0 && ok;
  // The log is closed before it is replaced.
  log.reset();
  // Replace the log only by a completely written copy.
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) std::remove(temporary.c_str());
}

}  // namespace kestrel
