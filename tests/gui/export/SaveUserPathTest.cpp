// Save, Save As and Append through the menu of the real main window: the
// measurement is refused and stays as it was, a copy is made and written,
// the title marks unsaved edits, and closing such a document asks first.
#include <QAbstractButton>
#include <QCryptographicHash>
#include <QFile>
#include <QMessageBox>
#include <QTreeWidget>
#include <filesystem>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "app/CChildFrame.h"
#include "app/CommandIds.h"
#include "views/CKestrelView.h"
#include "views/NexusTreeItems.h"
#include "document/DocumentView.h"
#include "nexus/NXdaten.h"
#include "dialogs/PloverSave.h"
#include "nexus/save/SaveFile.h"
#include "numeric/DoubleMap.h"

namespace kestrel::test {
namespace {

constexpr const char* kWavelength = "Root/entry_1/Q4/monochromator/wavelength";

QByteArray Checksum(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

class SaveUserPath : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    original_ = workDir_.filePath(QStringLiteral("run.nxs")).toStdString();
    second_ = workDir_.filePath(QStringLiteral("second.nxs")).toStdString();
    const std::string simulated = SimulatedMeasurement();
    ASSERT_FALSE(simulated.empty());
    std::filesystem::copy_file(simulated, original_);
    std::filesystem::copy_file(simulated, second_);
    sums_ = {Checksum(original_), Checksum(second_)};
    StartApp(QString::fromStdString(original_));
    ASSERT_EQ(app_->Documents().size(), 1u);
    document_ = app_->Documents().front();
    ASSERT_TRUE(WaitUntil([&] { return document_->Tree().IsTreeComplete(); }, 60000));
  }
  void TearDown() override {
    EXPECT_EQ(Checksum(original_), sums_[0]);
    EXPECT_EQ(Checksum(second_), sums_[1]);
    AppFixture::TearDown();
  }

  CMainFrame& Frame() { return *app_->MainFrame(); }
  bool SaveDone() {
    return WaitUntil([&] { return !document_->IsSaving(); }, 60000);
  }
  // Edits a value as the edit box does and tells the views.
  void Edit(double value) {
    auto* node = AsNode(document_->Tree().FindNode(kWavelength, "", request::kNoChange));
    ASSERT_NE(node, nullptr);
    node->SetDouble(0, value);
    node->SetStateBits(nodestate::kModified);
    document_->UpdateAllViews(updatehint::kNodeChanged, node);
  }

  std::string original_, second_;
  std::vector<QByteArray> sums_;
  CKestrelDoc* document_ = nullptr;
};

}  // namespace

TEST_F(SaveUserPath, SaveSaveAsAppendAndTheQuestionBeforeClosing) {
  // "Save" on the measurement is refused.
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kSave));
  ASSERT_TRUE(SaveDone());
  EXPECT_EQ(document_->LastSaveMessage(), kNotOverwriteMessage);
  ASSERT_FALSE(Messages().empty());
  EXPECT_EQ(Messages().back(), kNotOverwriteMessage);

  // "Save As" makes the copy; the document works on it from then on.
  const std::string copy = workDir_.filePath(QStringLiteral("copy.nxs")).toStdString();
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(copy)); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kSaveAs));
    ASSERT_EQ(answers.Seen(), std::vector<std::string>{"QFileDialog"});
  }
  ASSERT_TRUE(SaveDone());
  EXPECT_EQ(document_->LastSaveMessage(), "");
  EXPECT_EQ(document_->PathName(), copy);
  EXPECT_TRUE(document_->IsCopy());
  EXPECT_TRUE(Frame().windowTitle().endsWith(QStringLiteral("copy.nxs"))) << Frame().windowTitle().toStdString();
  // The tree view shows the copy's mark without a refresh by the user.
  {
    CKestrelView* tree = nullptr;
    for (CChildFrame* frame : app_->FramesOf(document_))
      if (auto* view = dynamic_cast<CKestrelView*>(frame->View())) tree = view;
    ASSERT_NE(tree, nullptr);
    auto* widget = tree->findChild<QTreeWidget*>();
    ASSERT_NE(widget, nullptr);
    QTreeWidgetItem* root = FindItemForNodePath(*widget, "Root");
    ASSERT_NE(root, nullptr);
    bool marked = false;
    QString nameLine;
    for (int i = 0; i < root->childCount(); ++i) {
      const QString text = root->child(i)->text(0);
      marked = marked || text.startsWith("#file_copy");
      if (text.startsWith("#file_name")) nameLine = text;
    }
    EXPECT_TRUE(marked);
    // "#file_name" names the copy, as the copy's file does, not the original.
    EXPECT_TRUE(nameLine.contains(QString::fromStdString(copy))) << nameLine.toStdString();
    EXPECT_EQ(document_->Tree().ReadText("Root:file_name", ""), copy);
  }

  // An edit marks the title until "Save" writes it into the copy.
  Edit(4.25);
  EXPECT_TRUE(document_->IsModified());
  EXPECT_TRUE(Frame().windowTitle().endsWith(QStringLiteral("copy.nxs *"))) << Frame().windowTitle().toStdString();
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kSave));
  ASSERT_TRUE(SaveDone());
  EXPECT_FALSE(document_->IsModified());
  EXPECT_TRUE(Frame().windowTitle().endsWith(QStringLiteral("copy.nxs")));

  // "Append..." adds the chosen run to the open copy under a new entry name.
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(second_)); });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kAppend));
    ASSERT_EQ(answers.Seen(), std::vector<std::string>{"QFileDialog"});
  }
  ASSERT_TRUE(SaveDone());
  EXPECT_EQ(document_->LastSaveMessage(), "");
  EXPECT_NE(document_->Tree().FindNode("Root/entry_2", "", request::kNoChange), nullptr);

  // Closing with unsaved edits asks; No keeps the document.
  Edit(5.5);
  Answer(false);
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kClose));
  ASSERT_FALSE(Questions().empty());
  EXPECT_NE(Questions().back().find("are not saved"), std::string::npos);
  EXPECT_EQ(app_->Documents().size(), 1u);

  // The same question comes from the last window's own close button and from
  // quitting the program; No keeps everything open.
  const auto frames = app_->FramesOf(document_);
  ASSERT_EQ(frames.size(), 1u);
  std::size_t asked = Questions().size();
  EXPECT_FALSE(frames.front()->close());
  EXPECT_EQ(Questions().size(), asked + 1);
  EXPECT_EQ(app_->FramesOf(document_).size(), 1u);
  asked = Questions().size();
  EXPECT_FALSE(Frame().close());
  EXPECT_EQ(Questions().size(), asked + 1);
  EXPECT_NE(Questions().back().find("are not saved"), std::string::npos);
  EXPECT_EQ(app_->Documents().size(), 1u);

  // Yes closes the window, and with it the document.
  Answer(true);
  EXPECT_TRUE(app_->FramesOf(document_).front()->close());
  EXPECT_TRUE(WaitUntil([&] { return app_->Documents().empty(); }));
}

TEST_F(SaveUserPath, AppendToAMeasurementGoesIntoANewCopy) {
  const std::string copy = workDir_.filePath(QStringLiteral("combined.nxs")).toStdString();
  Answer(true);  // OK to "please save this file with another name"
  {
    int dialogs = 0;
    ModalAnswers answers([&](QWidget* dialog) {
      ChooseFile(dialog, QString::fromStdString(dialogs++ == 0 ? second_ : copy));
    });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kAppend));
    ASSERT_TRUE(WaitUntil([&] { return answers.Seen().size() == 2u; }));
  }
  ASSERT_FALSE(Questions().empty());
  EXPECT_EQ(Questions().back(), "You current file is an original data set. Please save this file with another name.");
  ASSERT_TRUE(SaveDone());
  EXPECT_EQ(document_->PathName(), copy);
  EXPECT_NE(document_->Tree().FindNode("Root/entry_2", "", request::kNoChange), nullptr);
}

// The Plover file of the transformation view: the save dialog, then the file
// with the run's wavelength from the document.
TEST_F(SaveUserPath, PloverFileOfAMap) {
  DoubleMap map;
  ASSERT_TRUE(map.Create(12, 2));
  map.Add(3.0, 1.0, 0, 0);
  const std::string out = workDir_.filePath(QStringLiteral("map.plv")).toStdString();
  bool saved = false;
  {
    ModalAnswers answers([&](QWidget* dialog) { ChooseFile(dialog, QString::fromStdString(out)); });
    saved = SavePloverFile(Frame().centralWidget(), map, *document_, 2.0, "2Theta", "omega", "Run", 0);
    EXPECT_EQ(answers.Seen(), std::vector<std::string>{"QFileDialog"});
  }
  ASSERT_TRUE(saved);
  QFile file(QString::fromStdString(out));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.startsWith("PloverFile Typ 2: Kestrel "));
  EXPECT_TRUE(text.contains("\r\nChannel 12\r\nSteps 2\r\n"));
  const double wavelength = document_->Tree().ReadDouble(kWavelength, "");
  EXPECT_TRUE(text.contains(QStringLiteral("Misc  WAV= %1\r\n").arg(wavelength, 0, 'f', 6).toUtf8()));
  EXPECT_TRUE(text.contains("   1/   1.00 6.000000000E+00 "));
}

// A file of the user's that Kestrel did not write is replaced by "Save As"
// or a Plover file only when the user answers Yes to the question.
TEST_F(SaveUserPath, AForeignFileIsReplacedOnlyWhenTheUserAgrees) {
  const std::string notes = workDir_.filePath(QStringLiteral("notes.txt")).toStdString();
  auto writeNotes = [&] {
    QFile file(QString::fromStdString(notes));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("my notes\n");
  };
  writeNotes();
  const QByteArray sum = Checksum(notes);
  const std::string question = notes + " exists and is not a file written by Kestrel.\nReplace it anyway?";
  // The file dialog's own question (the name exists) is answered Yes.
  auto choose = [&](QWidget* dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) yes->click();
      return;
    }
    ChooseFile(dialog, QString::fromStdString(notes));
  };
  auto saveAs = [&] {
    ModalAnswers answers(choose);
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kSaveAs));
    ASSERT_TRUE(SaveDone());
  };
  Answer(false);
  saveAs();
  ASSERT_FALSE(Questions().empty());
  EXPECT_EQ(Questions().back(), question);
  EXPECT_NE(document_->LastSaveMessage().find("is not a file written by Kestrel; it is not replaced"),
            std::string::npos)
      << document_->LastSaveMessage();
  EXPECT_EQ(Checksum(notes), sum);
  EXPECT_EQ(document_->PathName(), original_);

  // The Plover file asks the same.
  DoubleMap map;
  ASSERT_TRUE(map.Create(4, 1));
  map.Add(3.0, 1.0, 0, 0);
  {
    ModalAnswers answers(choose);
    EXPECT_FALSE(SavePloverFile(Frame().centralWidget(), map, *document_, 2.0, "2Theta", "omega", "Run", 0));
  }
  EXPECT_EQ(Questions().back(), question);
  EXPECT_EQ(Checksum(notes), sum);

  Answer(true);
  saveAs();
  EXPECT_EQ(document_->LastSaveMessage(), "");
  EXPECT_EQ(document_->PathName(), notes);
  EXPECT_TRUE(document_->IsCopy());
}

}  // namespace kestrel::test
