// "Open Current File": the newest file ending exactly in ".nxs".
#include <QFile>
#include <filesystem>

#include "AppFixture.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "app/CurrentFileFinder.h"

namespace kestrel::test {
namespace {

namespace fs = std::filesystem;

// a.nxs older, b.nxs newer, c.NXS and the folder z.nxs newest, and a
// backup d.nxs.bak newest of all.
void MakeMeasurementFolder(const QString& folder) {
  // Every age is counted back from this one clock reading, so the order is fixed: a.nxs is 300 s
  // old, b.nxs 200 s, c.NXS 100 s and d.nxs.bak 10 s.
  const auto now = fs::file_time_type::clock::now();
  struct Entry {
    const char* name;
    int ageSeconds;
  };
  const Entry files[] = {{"a.nxs", 300}, {"b.nxs", 200}, {"c.NXS", 100}, {"d.nxs.bak", 10}};
  for (const Entry& entry : files) {
    const std::string path = (folder + QLatin1Char('/') + QLatin1String(entry.name)).toStdString();
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a measurement");
    file.close();
    // The time is set only after the file is closed, because the write would otherwise leave the
    // current time on it.
    fs::last_write_time(path, now - std::chrono::seconds(entry.ageSeconds));
  }
  // The folder gets no time set, so it carries the newest time and tests that folders are passed
  // over.
  fs::create_directory((folder + QStringLiteral("/z.nxs")).toStdString());
}

TEST(FindNewestDataFile, ExactExtensionWinsWithOrWithoutTrailingSlash) {
  QTemporaryDir folder;
  MakeMeasurementFolder(folder.path());
  // Only a.nxs and b.nxs end exactly in ".nxs", and b.nxs is 100 s younger, so it wins over the
  // newer c.NXS, d.nxs.bak and z.nxs.
  const std::string expected = folder.path().toStdString() + "/b.nxs";
  EXPECT_EQ(FindNewestDataFile(folder.path().toStdString()), expected);
  // Both calls expect the same string, so a trailing slash must not double the separator in the
  // result.
  EXPECT_EQ(FindNewestDataFile(folder.path().toStdString() + "/"), expected);
  // A folder that does not exist gives an empty string rather than a failure.
  EXPECT_EQ(FindNewestDataFile(folder.path().toStdString() + "/missing"), "");
}

TEST(FindNewestDataFile, OfEqualTimesTheFirstNameWins) {
  QTemporaryDir folder;
  // run2.nxs is created first with the same time, so getting run1.nxs shows that the name order
  // breaks the tie, not the creation order.
  const auto time = fs::file_time_type::clock::now() - std::chrono::seconds(50);
  for (const char* name : {"run2.nxs", "run1.nxs"}) {
    const std::string path = folder.path().toStdString() + "/" + name;
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    fs::last_write_time(path, time);
  }
  EXPECT_EQ(FindNewestDataFile(folder.path().toStdString()), folder.path().toStdString() + "/run1.nxs");
}

using OpenCurrentFileTest = AppFixture;

TEST_F(OpenCurrentFileTest, StatusTextsOfTheCommand) {
  CKestrelApp& app = StartApp();
  QTemporaryDir empty;
  // An empty main directory gives the failure text and opens no document.
  app.Options().mainDirectory = empty.path().toStdString();
  app.MainFrame()->ExecuteCommand(cmd::kOpenCurrentFile);
  EXPECT_EQ(app.MainFrame()->StatusText(), QStringLiteral("Can't find a matched file."));
  EXPECT_TRUE(app.Documents().empty());

  QTemporaryDir folder;
  MakeMeasurementFolder(folder.path());
  app.Options().mainDirectory = folder.path().toStdString();
  app.MainFrame()->ExecuteCommand(cmd::kOpenCurrentFile);
  const QString expected = folder.path() + QStringLiteral("/b.nxs");
  EXPECT_EQ(app.MainFrame()->StatusText(), QStringLiteral("Try to open file ") + expected);
  // The command opens exactly one document, the one for the newest matching file.
  ASSERT_EQ(app.Documents().size(), 1u);
  EXPECT_EQ(app.Documents().front()->PathName(), expected.toStdString());
  // b.nxs is no measurement: the document closes again.
  EXPECT_TRUE(WaitUntil([&] { return app.Documents().empty(); }));
}

}  // namespace
}  // namespace kestrel::test
