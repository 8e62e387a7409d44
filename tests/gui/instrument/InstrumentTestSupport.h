#pragma once
// Test support for the instrument tools: a folder of definition files the
// way an instrument keeps them, the editor opened through its menu item with
// a scenario run inside it, and the user's gestures on its controls.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "../app/AppFixture.h"
#include "../app/UserPath.h"
#include "app/CommandIds.h"
#include "dialogs/DialogControls.h"
#include "instrument/CNXinstrument2Dlg.h"
#include "instrument/DefinitionTree.h"
#include "instrument/DefinitionTrees.h"
#include "instrument/UdunitsConverter.h"

namespace kestrel::test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---- Gestures ----

template <class W = QWidget>
W* Control(QWidget* dialog, int id) {
  W* control = dialog->findChild<W*>(ControlName(id));
  EXPECT_NE(control, nullptr) << "control " << id;
  return control;
}

inline void Click(QWidget* dialog, int id) {
  if (auto* button = Control<QPushButton>(dialog, id)) button->click();
}

// Replaces the text of an edit by typing.
inline void TypeInto(QWidget* dialog, int id, const QString& text) {
  auto* edit = Control<QLineEdit>(dialog, id);
  if (!edit) return;
  edit->setFocus();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// The item whose node has this path (NodePath), or null.
inline QTreeWidgetItem* ItemAt(QTreeWidget* tree, const std::string& path) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if (NodeOf(*it) && NodePath(*NodeOf(*it)) == path) return *it;
  return nullptr;
}

// Clicks an item, as the user does after opening its branch and scrolling to it.
inline void ClickItem(QTreeWidget* tree, QTreeWidgetItem* item, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  ASSERT_NE(item, nullptr);
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setExpanded(true);
  tree->scrollToItem(item);
  const QRect rect = tree->visualItemRect(item);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, modifiers, rect.center());
}

inline void ClickPath(QTreeWidget* tree, const std::string& path) {
  QTreeWidgetItem* item = ItemAt(tree, path);
  ASSERT_NE(item, nullptr) << path;
  ClickItem(tree, item);
  ASSERT_EQ(tree->currentItem(), item) << path;
}

// Opens the combo's list and clicks the entry.
inline void ChooseInCombo(QComboBox* combo, const QString& text) {
  ASSERT_NE(combo, nullptr);
  const int index = combo->findText(text);
  ASSERT_GE(index, 0) << text.toStdString();
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  const QModelIndex item = view->model()->index(index, combo->modelColumn(), combo->rootModelIndex());
  view->scrollTo(item);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(item).center());
  if (combo->view()->isVisible()) combo->hidePopup();
  ASSERT_EQ(combo->currentText(), text);
}

// ---- The instrument's folders ----

// Definition files as an instrument keeps them: experiment types, the
// control system's list, units and axes, My Instrument; the NeXus base
// classes of the test data as standard classes.
class InstrumentFolders {
 public:
  explicit InstrumentFolders(const std::string& root) : root_(root) {
    Write("Instrument/powder.xml",
          "<NXentry name=\"entry\">\n\t{}\n\t<title type=\"NX_CHAR\">\n\t\t{Title of the run}\n\t</title>\n"
          "\t<powder_step type=\"NX_FLOAT\">\n\t\t{}\n\t</powder_step>\n</NXentry>\n");
    Write("Instrument/single.xml",
          "<NXentry name=\"entry\">\n\t<title type=\"NX_CHAR\">\n\t\t{}\n\t</title>\n"
          "\t<NXsample name=\"sample\">\n\t\t<temperature type=\"NX_FLOAT\">\n\t\t\t{}\n\t\t</temperature>\n"
          "\t</NXsample>\n</NXentry>\n");
    Write("Resources/$VestalDat.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nURL:     vestal\n-->\n\n"
          "<NXvestal name=\"$VestalDat\">\n\t{}\n"
          "\t<NXvestal name=\"MASTER1V\">\n\t\t{}\n\t\t<TITLE type=\"NX_CHAR\">\n\t\t\t{}\n\t\t</TITLE>\n"
          "\t\t<COUNTS type=\"NX_INT[5]\">\n\t\t\t{}\n\t\t</COUNTS>\n\t</NXvestal>\n"
          "\t<NXvestal name=\"SAMPLE\">\n\t\t{}\n\t\t<TEMP type=\"NX_FLOAT\">\n\t\t\t{}\n\t\t</TEMP>\n\t</NXvestal>\n"
          "</NXvestal>\n");
    Write("Attributes/units.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nURL:     units\n-->\n" +
              ConvertUdunitsText("# base units\nmeter   P   m   # length\nsecond  P   s   # time\n"));
    Write("Attributes/VestalAttr.xml",
          "<VestalAttr>\n\t<Attributes>\n\t\t<axis type=\"NX_INT\" comment=\"1\">\n\t\t\t{}\n\t\t</axis>\n"
          "\t\t<primary type=\"NX_INT\" comment=\"1\">\n\t\t\t{}\n\t\t</primary>\n\t</Attributes>\n</VestalAttr>\n");
    Write("Instrument.xml", MyInstrumentText());
  }

  static std::string Header() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nURL:     http://q4\nEditor:  Ada\n-->\n";
  }
  static std::string MyInstrumentText() {
    return Header() +
           "\n\n<NXroot nameDef=\"NXroot\" sourceDef=\"NexusAPI/Automatic\">\n"
           "\t<NXentry nameDef=\"entry\" sourceDef=\"$empty\">\n\t\t{}\n"
           "\t\t<title typeDef=\"NX_CHAR\" sourceDef=\"$VestalDat/MASTER1V/TITLE\">\n\t\t\t{}\n\t\t</title>\n"
           "\t\t<run typeDef=\"NX_INT\" sourceDef=\"$VestalDat/MASTER1V/RUN\">\n\t\t\t{}\n\t\t</run>\n"
           "\t\t<NXinstrument nameDef=\"Q4\" sourceDef=\"$empty\">\n\t\t\t{}\n\t\t</NXinstrument>\n"
           "\t</NXentry>\n</NXroot>\n";
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = Path(name);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  InstrumentPaths Paths() const {
    return {std::string(KESTREL_TESTDATA_DIR) + "/nxdl/base_classes", Path("Instrument"), Path("Attributes"),
            Path("Resources"), Path("Instrument.xml"), Path("")};
  }
  // The application's options name these folders.
  void SetOptions(AppOptions& options) const {
    const InstrumentPaths p = Paths();
    options.classDirectory = p.classes;
    options.applicationDirectory = p.instruments;
    options.attributeDirectory = p.attributes;
    options.resourceDirectory = p.resources;
    options.instrumentFile = p.instrumentFile;
    options.instrumentPath = p.standardPath;
  }

 private:
  std::string root_;
};

// The application with the instrument's folders in its options; Edit opens
// the editor through its menu item and runs a scenario in it.
class InstrumentEditorFixture : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    ASSERT_TRUE(workDir_.isValid());
    folders_ = std::make_unique<InstrumentFolders>(workDir_.path().toStdString());
    StartApp();
    folders_->SetOptions(app_->Options());
  }

  CMainFrame& Frame() { return *app_->MainFrame(); }

  // Opens the editor with "NXinstrument ..." and runs `scenario` in it; the
  // dialogs the scenario opens in turn go to `nested` (cancelled without
  // one). The editor is left with "Exit".
  void Edit(const std::function<void(CNXinstrument2Dlg&)>& scenario,
            const std::function<void(QWidget*)>& nested = {}) {
    bool opened = false;
    ModalAnswers answers([&](QWidget* dialog) {
      if (auto* editor = qobject_cast<CNXinstrument2Dlg*>(dialog); editor && !opened) {
        opened = true;
        scenario(*editor);
        Click(editor, 1);
        return;
      }
      if (nested)
        nested(dialog);
      else
        Reject(dialog);
    });
    ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kNxInstrument));
    EXPECT_TRUE(opened);
  }

  std::unique_ptr<InstrumentFolders> folders_;
};

}  // namespace kestrel::test
