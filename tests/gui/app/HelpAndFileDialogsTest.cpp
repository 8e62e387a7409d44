// What a user meets in the first hour, through the menus of the real main
// window: Help > User Guide shows the guide with its pictures, every menu
// command describes itself in the status bar, the file dialogs offer every
// ending of a NeXus file and start in the measurement's folder, the settings
// are stored when they change (not only at exit), and the status bar's
// memory pane shows the program's own memory.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTextBrowser>
#include <QTextDocument>

#include "AppFixture.h"
#include "UserPath.h"
#include "app/CMainFrame.h"
#include "app/CommandIds.h"
#include "document/settings/HostInfo.h"
#include "dialogs/UserGuideWindow.h"

namespace kestrel::test {
namespace {

using HelpAndFileDialogs = AppFixture;

TEST_F(HelpAndFileDialogs, UserGuideOpensWithItsPicturesAndEveryCommandDescribesItself) {
  StartApp();
  CMainFrame& main = *app_->MainFrame();
  ASSERT_TRUE(ChooseMenuItem(main, cmd::kUserGuide));
  auto* guide = main.findChild<UserGuideWindow*>();
  ASSERT_NE(guide, nullptr);
  EXPECT_TRUE(guide->isVisible());
  QTextBrowser* browser = guide->Browser();
  EXPECT_EQ(browser->source().fileName(), QStringLiteral("index.md"));
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("Kestrel User Guide")));
  // The first page's picture is found beside it.
  const QVariant picture = browser->document()->resource(QTextDocument::ImageResource, QUrl("pictures/main.png"));
  EXPECT_TRUE(picture.isValid() && !picture.value<QImage>().isNull());
  // A link leads to the next page.
  browser->setSource(browser->source().resolved(QUrl(QStringLiteral("troubleshooting.md"))));
  EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral("When a file does not open")));
  // Asked again, the same window comes forward.
  ASSERT_TRUE(ChooseMenuItem(main, cmd::kUserGuide));
  EXPECT_EQ(main.findChildren<UserGuideWindow*>().size(), 1);

  int commands = 0;
  for (QAction* action : main.findChildren<QAction*>()) {
    if (!action->objectName().startsWith(QStringLiteral("cmd")) || action->text().isEmpty()) continue;
    ++commands;
    EXPECT_FALSE(action->statusTip().isEmpty()) << action->text().toStdString();
    EXPECT_FALSE(action->statusTip().contains(QLatin1Char('\n'))) << action->text().toStdString();
  }
  EXPECT_GT(commands, 80);
}

TEST_F(HelpAndFileDialogs, DialogsOfferEveryNexusEndingAndStartInTheMeasurementsFolder) {
  const std::string measurement = SimulatedMeasurement();
  ASSERT_FALSE(measurement.empty());
  const QString folder = QFileInfo(QString::fromStdString(measurement)).absolutePath();
  StartApp(QString::fromStdString(measurement));
  ASSERT_EQ(app_->Documents().size(), 1u);
  CKestrelDoc* document = app_->Documents().front();
  ASSERT_TRUE(WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  CMainFrame& main = *app_->MainFrame();

  // "Open...": the open dialog, and its Browse for the data file.
  QStringList filters;
  {
    QPointer<QDialog> load;
    ModalAnswers answers([&](QWidget* dialog) {
      if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
        filters = files->nameFilters();
        files->reject();
        if (load) QMetaObject::invokeMethod(load.data(), &QDialog::reject, Qt::QueuedConnection);
        return;
      }
      load = qobject_cast<QDialog*>(dialog);
      auto* browse = dialog->findChild<QPushButton*>(QStringLiteral("BrowseData"));
      if (browse != nullptr)
        QMetaObject::invokeMethod(browse, &QPushButton::click, Qt::QueuedConnection);
      else
        Reject(dialog);
    });
    ASSERT_TRUE(ChooseMenuItem(main, cmd::kOpen));
  }
  EXPECT_EQ(filters, (QStringList{"NeXus (*.nxs *.nx5 *.h5 *.hdf *.hdf5)", "All Files (*)"}));

  // "Save As...", "Append..." and the exports start beside the measurement.
  for (int id : {cmd::kSaveAs, cmd::kAppend}) {
    SCOPED_TRACE(id);
    QString shown;
    {
      ModalAnswers answers([&](QWidget* dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(dialog)) shown = files->directory().absolutePath();
        Reject(dialog);
      });
      ASSERT_TRUE(ChooseMenuItem(main, id));
      WaitUntil([&] { return !shown.isEmpty(); }, 5000);
    }
    EXPECT_EQ(shown, folder);
  }
}

TEST_F(HelpAndFileDialogs, SettingsAreStoredWhenTheyChangeAndMemIsTheProgramsOwn) {
  const std::string measurement = SimulatedMeasurement();
  ASSERT_FALSE(measurement.empty());
  StartApp(QString::fromStdString(measurement));
  ASSERT_EQ(app_->Documents().size(), 1u);
  CMainFrame& main = *app_->MainFrame();
  // The opened file is in the stored list at once, before any exit.
  QSettings stored(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Aldermoor"),
                   QStringLiteral("Kestrel"));
  EXPECT_EQ(stored.value(QStringLiteral("Recent File List/File1")).toString().toStdString(), measurement);

  // "Options": "Use Auto-Efficiency" ticked and OK; stored without an exit.
  {
    ModalAnswers answers([](QWidget* dialog) {
      for (QCheckBox* box : dialog->findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Use Auto-Efficiency") && !box->isChecked()) box->click();
      if (auto* d = qobject_cast<QDialog*>(dialog)) d->accept();
    });
    ASSERT_TRUE(ChooseMenuItem(main, cmd::kOptions));
  }
  ASSERT_TRUE(app_->Options().useEfficiency);
  stored.sync();
  EXPECT_EQ(stored.value(QStringLiteral("Settings/Use Eff")).toInt(), 1);

  // "Mem" is the resident memory of this process, not the machine's share.
  ASSERT_TRUE(WaitUntil([&] { return main.findChild<QLabel*>(QStringLiteral("StatusMemory")) != nullptr; }));
  const QString pane = main.findChild<QLabel*>(QStringLiteral("StatusMemory"))->text();
  const double mb = CurrentMemoryStatus().residentKb / 1024.0;
  ASSERT_TRUE(pane.startsWith(QStringLiteral("Mem: "))) << pane.toStdString();
  const QStringList words = pane.split(QLatin1Char(' '));
  ASSERT_EQ(words.size(), 3) << pane.toStdString();
  const double shown = words[1].toDouble() * (words[2] == QStringLiteral("GB") ? 1024.0 : 1.0);
  EXPECT_NEAR(shown, mb, 0.5 * mb + 20.0) << pane.toStdString();
  struct Case {
    unsigned long kb;
    const char* text;
  };
  for (const Case& c : {Case{0, "Mem: -"}, Case{1024, "Mem: 1 MB"}, Case{421888, "Mem: 412 MB"},
                        Case{1363149, "Mem: 1.3 GB"}})
    EXPECT_EQ(MemoryPaneText(c.kb).toStdString(), c.text);
}

}  // namespace
}  // namespace kestrel::test
