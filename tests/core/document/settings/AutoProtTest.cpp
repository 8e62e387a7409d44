/*
 * Tests AutoProt, a log that appends CRLF-terminated lines to a file. The cases cover how the line
 * layout follows the settings switches, the start, status and exit lines, and the inactive mode.
 * They also cover keeping text in memory while the file cannot be written, trimming by age and by
 * size, concurrent writers, and loading and saving the settings through QSettings. The fixture
 * fixes the user, computer, version text, clock and memory probe so every line is predictable, and
 * activates the log on a file in a fresh temporary folder. The helpers read and write files in
 * binary mode and split text at CRLF.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QSettings>
#include <QTemporaryDir>

#include "support/Hooks.h"
#include "document/settings/AutoProt.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

// mktime interprets the fields as local time, and tm_isdst = -1 lets it decide whether daylight
// saving applies; e.g. (2024, 1, 5, 10, 11, 12) gives the fixture's 05.01.2024 10:11:12.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour = 0, int minute = 0,
                                                int second = 0) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// Binary mode keeps the CRLF line ends exactly as written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is flushed and closed at the end of the statement, before the log touches
// the file.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The text is split only at CRLF, so a lone LF stays inside a line; for "a\r\nb\r\n" the result is
// {"a", "b"} and begin ends at 6, equal to the size, but a text without a final CRLF fails the
// check.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    lines.push_back(text.substr(begin, end - begin));
  }
  EXPECT_EQ(begin, text.size()) << "text after the last line end";
  return lines;
}

// A log with a fixed identity, clock (Friday 05.01.2024 10:11:12) and memory.
class AutoProtTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    log_.SetUserName("alice");
    log_.SetComputerName("host.example.org");
    log_.SetVersionText("1.2.3");
    // Every timestamp comes from now_, so the date and time in each line are fixed.
    log_.SetClock([this] { return now_; });
    log_.SetMemoryProbe([] { return MemoryStatus{1234, 5678}; });
    Configure([](AutoProtSettings& s) { s.active = true; });
  }

  // Each call reads the current settings, points fileName back at file_, and then applies the
  // change, so a test that redirected the file is reset by any later Configure whose change leaves
  // fileName alone.
  template <class F>
  void Configure(F change) {
    AutoProtSettings settings = log_.Settings();
    settings.fileName = file_.string();
    change(settings);
    log_.SetSettings(settings);
  }

  QTemporaryDir dir_;
  // This member initializer runs after dir_ is constructed, because members are initialized in
  // declaration order.
  fs::path file_ = fs::path(dir_.path().toStdString()) / "AutoLog.txt";
  std::chrono::system_clock::time_point now_ = LocalTime(2024, 1, 5, 10, 11, 12);
  AutoProt log_;
};

TEST_F(AutoProtTest, LineLayoutFollowsTheSwitches) {
  struct Case {
    bool time, computer, version, memory;
    const char* line;
  };
  // Each case switches on one part of the line: the time after the date, the computer after the
  // user, "Kestrel  <version>-64", or the probed memory as "1234/5678 kb".
  const Case cases[] = {
      {false, false, false, false, "05.01.2024 alice a  b c"},
      {true, false, false, false, "05.01.2024 10:11:12  alice a  b c"},
      {false, true, false, false, "05.01.2024 alice host.example.org a  b c"},
      {false, false, true, false, "05.01.2024 alice Kestrel  1.2.3-64 a  b c"},
      {false, false, false, true, "05.01.2024 alice  1234/5678 kb  a  b c"},
      {true, true, true, true, "05.01.2024 10:11:12  alice host.example.org Kestrel  1.2.3-64  1234/5678 kb  a  b c"},
  };
  for (const Case& c : cases) {
    // Removing the file first means each case reads back exactly one line.
    fs::remove(file_);
    Configure([&](AutoProtSettings& s) {
      s.withTime = c.time;
      s.withComputer = c.computer;
      s.withVersion = c.version;
      s.withMemory = c.memory;
    });
    // "a\r\nb\tc" becomes "a  b c": the CR and the LF each turn into one space, and the tab into
    // another.
    log_.Log("a\r\nb\tc");  // every control character, CR and LF too, becomes a space
    EXPECT_EQ(ReadFile(file_), std::string(c.line) + "\r\n");
  }
}

TEST_F(AutoProtTest, StartStatusAndExitLines) {
  log_.LogStartup("/usr/bin/kestrel");
  log_.LogF("%s: %s", "run1.nxs", "Übersicht");
  log_.LogShutdown();
  // The full status line uses the longer "for User (64 bit)" version form, written once after
  // start-up and once before exit.
  const std::string status =
      "05.01.2024 10:11:12  alice host.example.org Kestrel  1.2.3 for User (64 bit) 1234/5678 kb  >Vollstatus<";
  // LogF formats printf-style, and the non-ASCII "Ü" passes through unchanged because it is not a
  // control character.
  EXPECT_EQ(Lines(ReadFile(file_)), (std::vector<std::string>{
                                        "05.01.2024 alice host.example.org Starte /usr/bin/kestrel",
                                        status,
                                        "05.01.2024 alice host.example.org Initialisierung abgeschlossen",
                                        "05.01.2024 alice host.example.org run1.nxs: Übersicht",
                                        status,
                                        "05.01.2024 alice host.example.org Exitprocedure abgeschlossen",
                                    }));
}

TEST_F(AutoProtTest, InactiveLogWritesNothing) {
  // While inactive, neither logging, the status line nor Trim may create the file or keep pending
  // text.
  Configure([](AutoProtSettings& s) { s.active = false; });
  log_.Log("text");
  log_.LogFullStatus();
  log_.Trim();
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(log_.PendingText(), "");
}

TEST_F(AutoProtTest, UnwritableFolderIsSilentAndKeepsTheTextWithinLimits) {
  // A regular file where the folder should be: not even root can write there.
  const fs::path blocker = file_.parent_path() / "not-a-folder";
  // A regular file in place of the parent folder makes the log path unwritable.
  WriteFile(blocker, "x");
  const fs::path unreachable = blocker / "AutoLog.txt";
  Configure([&](AutoProtSettings& s) { s.fileName = unreachable.string(); });
  log_.Log("first");
  log_.LogFullStatus();
  EXPECT_FALSE(fs::exists(unreachable));
  // The line that could not be written is kept in memory instead of being lost.
  EXPECT_NE(log_.PendingText().find("first"), std::string::npos);

  // Once the file can be written, the kept text comes first.
  Configure([](AutoProtSettings&) {});
  log_.Log("second");
  const auto lines = Lines(ReadFile(file_));
  // The three lines are the kept "first", the status line from LogFullStatus, and "second".
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "05.01.2024 alice host.example.org first");
  EXPECT_EQ(lines[2], "05.01.2024 alice host.example.org second");
  EXPECT_EQ(log_.PendingText(), "");

  // The kept text never grows beyond the limit.
  Configure([&](AutoProtSettings& s) { s.fileName = unreachable.string(); });
  // 500 lines of more than 100 bytes each would far exceed the limit if all were kept.
  for (int i = 0; i < 500; ++i) log_.Log(std::string(100, 'x'));
  EXPECT_LE(log_.PendingText().size(), AutoProt::kMaxPendingLength);
}

TEST_F(AutoProtTest, TrimByAgeKeepsOnlyRecentDatedLines) {
  WriteFile(file_,
            "05.01.1999 alice old century\r\n"
            "28.12.2023 alice eight days\r\n"
            "29.12.2023 alice seven days\r\n"
            "30.12.2023 alice six days\r\n"
            "no date at all\r\n"
            "32.01.2024 alice bad day\r\n"
            "05.13.2023 alice bad month\r\n"
            "5.1.2024 alice short date\r\n"
            "05.01.2024 alice today\r\n"
            "06.01.2024 alice tomorrow\r\n");
  log_.Trim();
  EXPECT_EQ(ReadFile(file_),
            "30.12.2023 alice six days\r\n"
            "05.01.2024 alice today\r\n"
            "06.01.2024 alice tomorrow\r\n");
  // Trimming must leave no copy file behind.
  EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
}

TEST_F(AutoProtTest, TrimBySizeKeepsTheLastWholeLines) {
  // 150000 bytes: with lines of 100 bytes the cut falls on a line start, with
  // 97 bytes into a line, whose rest is dropped.
  for (std::size_t length : {100u, 97u}) {
    const std::string prefix = "05.01.2024 alice ";
    std::string text;
    for (int i = 0; text.size() < 150000; ++i) {
      std::string line = prefix + std::to_string(i) + " ";
      // Dots pad each line to exactly length bytes; e.g. for length 100 and i = 0, "05.01.2024
      // alice 0 " is 19 bytes, followed by 79 dots and CRLF.
      line += std::string(length - 2 - line.size(), '.') + "\r\n";
      text += line;
    }
    // The text is cut to whole lines: 1500 lines of 100 bytes, or 1546 lines of 97 bytes (149962
    // bytes).
    text.resize(150000 - 150000 % length);
    WriteFile(file_, text);
    log_.Trim();
    const std::string kept = ReadFile(file_);
    // The kept size falls within one line below 80000 bytes.
    EXPECT_LE(kept.size(), 80000u);
    EXPECT_GT(kept.size(), 80000u - length);
    EXPECT_EQ(kept, text.substr(text.size() - kept.size())) << "kept text is the file's end";
    EXPECT_EQ(kept.rfind(prefix, 0), 0u) << "starts with a whole line";
  }
}

TEST_F(AutoProtTest, TrimKeepsLongLinesWhole) {
  // The 3017-byte line is kept whole rather than cut.
  const std::string longLine = "05.01.2024 alice " + std::string(3000, 'y');
  WriteFile(file_, longLine + "\r\n05.01.2024 alice next\r\n");
  log_.Trim();
  EXPECT_EQ(Lines(ReadFile(file_)), (std::vector<std::string>{longLine, "05.01.2024 alice next"}));
}

TEST_F(AutoProtTest, LoggingPastTheMaximalSizeTrims) {
  // With a 1000-byte limit, the file is trimmed while logging continues, and the newest entry
  // stays last.
  Configure([](AutoProtSettings& s) { s.maxSize = 1000; });
  for (int i = 0; i < 100; ++i) log_.Log("entry " + std::to_string(i));
  const auto lines = Lines(ReadFile(file_));
  EXPECT_LE(fs::file_size(file_), 1000u);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "05.01.2024 alice host.example.org entry 99");
}

TEST_F(AutoProtTest, TrimThatCannotWriteItsCopyLeavesTheLog) {
  const std::string text = "05.01.1999 alice old\r\n";
  WriteFile(file_, text);
  // A directory at the copy's path makes the copy impossible, so even a line that is too old is
  // kept.
  fs::create_directory(file_.string() + ".tmp");  // the copy cannot be created
  log_.Trim();
  EXPECT_EQ(ReadFile(file_), text);
}

TEST_F(AutoProtTest, ConcurrentLinesStayWhole) {
  // The size limit is raised so that no trim drops lines while the threads write.
  Configure([](AutoProtSettings& s) { s.maxSize = 100000000; });
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kLines; ++i) log_.Log("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = Lines(ReadFile(file_));
  // 8 threads of 200 lines give 1600 lines, each of them whole, unique and correctly prefixed.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::set<std::string> unique(lines.begin(), lines.end());
  EXPECT_EQ(unique.size(), lines.size());
  for (const auto& line : lines) ASSERT_EQ(line.rfind("05.01.2024 alice host.example.org thread ", 0), 0u) << line;
}

TEST_F(AutoProtTest, SettingsRoundTripAndLoadingTrims) {
  const QString ini = dir_.filePath("settings.ini");
  AutoProtSettings wanted;
  wanted.active = true;
  wanted.fileName = file_.string();
  wanted.maxSize = 5000;
  wanted.maxAgeDays = 3;
  wanted.withComputer = false;
  wanted.withTime = true;
  wanted.withVersion = true;
  wanted.withMemory = true;
  wanted.trace = true;
  log_.SetSettings(wanted);
  {
    QSettings s(ini, QSettings::IniFormat);
    ASSERT_TRUE(log_.SaveLogSettings(&s));
    EXPECT_EQ(s.value("Automatic Protocol/maximal Size").toInt(), 5000);
  }
  // The file is written after saving, so only LoadLogSettings can trim it: with 3 days of age from
  // 05.01.2024, 01.01.2024 is dropped and 04.01.2024 kept.
  WriteFile(file_, "01.01.2024 alice too old\r\n04.01.2024 alice recent\r\n");

  AutoProt loaded;
  // Without the fixed clock, line ages would be judged against the real date.
  loaded.SetClock([this] { return now_; });
  QSettings s(ini, QSettings::IniFormat);
  loaded.LoadLogSettings(&s);
  const AutoProtSettings got = loaded.Settings();
  EXPECT_EQ(got.active, true);
  EXPECT_EQ(got.fileName, wanted.fileName);
  EXPECT_EQ(got.maxSize, 5000);
  EXPECT_EQ(got.maxAgeDays, 3);
  EXPECT_EQ(got.withComputer, false);
  EXPECT_EQ(got.withTime, true);
  EXPECT_EQ(got.withVersion, true);
  EXPECT_EQ(got.withMemory, true);
  EXPECT_EQ(got.trace, true);
  EXPECT_EQ(ReadFile(file_), "04.01.2024 alice recent\r\n");
}

TEST_F(AutoProtTest, MissingKeysKeepTheCurrentValues) {
  QSettings s(dir_.filePath("partial.ini"), QSettings::IniFormat);
  // A non-numeric age and an empty file name leave the defaults of 7 days and "AutoLog.txt".
  s.setValue("Automatic Protocol/Age", "many");  // not a number: missing
  s.setValue("Automatic Protocol/Filename", "");
  AutoProt fresh;
  fresh.LoadLogSettings(&s);
  const AutoProtSettings got = fresh.Settings();
  EXPECT_FALSE(got.active);
  EXPECT_EQ(got.fileName, "AutoLog.txt");
  EXPECT_EQ(got.maxSize, 100000);
  EXPECT_EQ(got.maxAgeDays, 7);
  EXPECT_TRUE(got.withComputer);
  EXPECT_FALSE(got.withTime || got.withVersion || got.withMemory || got.trace);
  // The relative default name resolves against the current directory.
  EXPECT_EQ(fs::path(fresh.FilePath()), fs::current_path() / "AutoLog.txt");
}

TEST_F(AutoProtTest, ClearingDeletesTheFileOnlyOnYes) {
  log_.Log("text");
  // The hook answers the question in place of a dialog; false means no.
  SetQuestionHook([](const std::string& question) {
    EXPECT_EQ(question, "Soll die Datei wirklich gelöscht werden");
    return false;
  });
  EXPECT_FALSE(log_.AskAndDeleteLogFile());
  EXPECT_TRUE(fs::exists(file_));
  SetQuestionHook([](const std::string&) { return true; });
  EXPECT_TRUE(log_.AskAndDeleteLogFile());
  EXPECT_FALSE(fs::exists(file_));
  SetQuestionHook(nullptr);
  // DeleteLogFile returns true even when no file is there.
  EXPECT_TRUE(log_.DeleteLogFile()) << "no file is as good as deleted";
}

}  // namespace

namespace {

// These checks use the real host probes: both names are non-empty, resident memory is positive,
// and virtual memory is at least as large as resident memory.
TEST(HostInfo, SystemProbesAnswer) {
  EXPECT_FALSE(CurrentUserName().empty());
  EXPECT_FALSE(CurrentComputerName().empty());
  const MemoryStatus memory = CurrentMemoryStatus();
  EXPECT_GT(memory.residentKb, 0u);
  EXPECT_GE(memory.virtualKb, memory.residentKb);
}

}  // namespace
