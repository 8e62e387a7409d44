// The instrument editor, opened through "NXinstrument ..." in the main
// window and driven through its controls: what it shows, experiment types,
// sources, the node commands, attributes, the check and its "Goto".
#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <QFileDialog>
#include <QStatusBar>

#include "InstrumentTestSupport.h"
#include "document/CKestrelDoc.h"
#include "simulate/NexusWriter.h"
#include "instrument/DefinitionDisplay.h"
#include "instrument/MyInstDlg.h"
#include "instrument/TextDialog.h"

namespace kestrel::test {
namespace {

using Tree = CNXinstrument2Dlg;

QTreeWidget* TreeOf(QWidget* editor, int id) { return Control<QTreeWidget>(editor, id); }
QString Field(QWidget* editor, int id) { return Control<QLineEdit>(editor, id)->text(); }
bool HasImage(QTreeWidgetItem* item, int image) {
  return item && item->icon(0).cacheKey() == DefinitionImages().at(image).cacheKey();
}

// Selects the rows of the experiment-type list, as Ctrl+clicks do.
void SelectTypes(QWidget* editor, const std::vector<QString>& names) {
  QTreeWidget* list = TreeOf(editor, 405);
  list->clearSelection();
  for (const QString& name : names) {
    const QList<QTreeWidgetItem*> found = list->findItems(name, Qt::MatchExactly, 0);
    ASSERT_EQ(found.size(), 1) << name.toStdString();
    ClickItem(list, found.front(), Qt::ControlModifier);
  }
}

using InstrumentEditorTest = InstrumentEditorFixture;

TEST_F(InstrumentEditorTest, OpensWithTheInstrumentsDefinitions) {
  Edit([&](CNXinstrument2Dlg& editor) {
    EXPECT_EQ(editor.windowTitle().toStdString(), "NXinstrument - " + folders_->Path("Instrument.xml"));
    QTreeWidget* general = TreeOf(&editor, 400);
    ASSERT_GE(general->topLevelItemCount(), 1);
    EXPECT_EQ(general->topLevelItem(0)->text(0), QStringLiteral("NXroot (NXroot) [DIR] @ NexusAPI/Automatic"));
    // title: from My Instrument with a source, a member of NXentry (bold, standard).
    QTreeWidgetItem* title = ItemAt(general, "/NXroot/entry/title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(0), QStringLiteral("title (NXentry) [NX_CHAR] @ $VestalDat/MASTER1V/TITLE"));
    EXPECT_TRUE(title->font(0).bold());
    EXPECT_TRUE(HasImage(title, 3));
    // start_time: a member of NXentry without a source.
    EXPECT_TRUE(HasImage(ItemAt(general, "/NXroot/entry/start_time"), 2));
    // The instrument group's own members, $empty groups with image 8.
    EXPECT_TRUE(HasImage(ItemAt(general, "/NXroot/entry/Q4"), 8));
    EXPECT_NE(ItemAt(general, "/NXroot/entry/Q4/name"), nullptr);
    // No experiment type yet.
    EXPECT_EQ(ItemAt(general, "/NXroot/entry/powder_step"), nullptr);

    QTreeWidget* types = TreeOf(&editor, 405);
    ASSERT_EQ(types->topLevelItemCount(), 2);
    EXPECT_EQ(types->topLevelItem(0)->text(0), QStringLiteral("powder"));
    EXPECT_EQ(types->topLevelItem(1)->text(1).toStdString(), folders_->Path("Instrument/single.xml"));
    auto* classes = Control<QComboBox>(&editor, 401);
    EXPECT_EQ(classes->count(), 143);
    EXPECT_EQ(classes->itemText(142), QStringLiteral("Attribute"));
    EXPECT_NE(ItemAt(TreeOf(&editor, 416), "/NXroot/$VestalDat/MASTER1V/COUNTS"), nullptr);
    EXPECT_NE(ItemAt(TreeOf(&editor, 427), "/NXroot/Attribute/units/base_units/meter"), nullptr);

    // Selecting an item shows its node; in the general tree also its class.
    ClickPath(general, "/NXroot/entry/title");
    EXPECT_EQ(Field(&editor, 418), QStringLiteral("title"));
    EXPECT_EQ(Field(&editor, 415), QStringLiteral("$VestalDat/MASTER1V/TITLE"));
    EXPECT_EQ(Control<QComboBox>(&editor, 413)->currentText(), QStringLiteral("NX_CHAR"));
    EXPECT_EQ(Field(&editor, 456), QStringLiteral("General Instrument"));
    EXPECT_FALSE(Control<QCheckBox>(&editor, 458)->isChecked());  // a standard item
    ClickPath(general, "/NXroot/entry");
    EXPECT_EQ(classes->currentText(), QStringLiteral("NXentry"));
    EXPECT_NE(ItemAt(TreeOf(&editor, 403), "/{group}/start_time"), nullptr);
    // A resource shows the source it stands for.
    ClickPath(TreeOf(&editor, 416), "/NXroot/$VestalDat/SAMPLE/TEMP");
    EXPECT_EQ(Field(&editor, 415), QStringLiteral("$VestalDat/SAMPLE/TEMP"));
    EXPECT_EQ(Field(&editor, 456), QStringLiteral("Resource"));
  });
}

TEST_F(InstrumentEditorTest, ExperimentTypesSourcesAndDeletion) {
  Edit([&](CNXinstrument2Dlg& editor) {
    QTreeWidget* general = TreeOf(&editor, 400);
    SelectTypes(&editor, {QStringLiteral("powder"), QStringLiteral("single")});
    Click(&editor, 432);  // <- Use it
    QTreeWidgetItem* step = ItemAt(general, "/NXroot/entry/powder_step");
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(HasImage(step, 6));  // no source, an experiment type's item
    ASSERT_NE(ItemAt(general, "/NXroot/entry/sample/temperature"), nullptr);
    ClickPath(general, "/NXroot/entry/title");
    EXPECT_EQ(Field(&editor, 434), QStringLiteral("powder;single"));

    // A source given to the experiment type's item makes it part of My
    // Instrument; it stays selected and has its source after the refresh.
    ClickPath(general, "/NXroot/entry/powder_step");
    TypeInto(&editor, 415, QStringLiteral("$VestalDat/SAMPLE/TEMP"));
    Click(&editor, 435);  // <- Apply
    step = ItemAt(general, "/NXroot/entry/powder_step");
    ASSERT_NE(step, nullptr);
    EXPECT_EQ(general->currentItem(), step);
    EXPECT_TRUE(HasImage(step, 7));
    EXPECT_EQ(NodeOf(step)->flags & defflag::kNoSource, 0u);
    DefinitionNode* mine = FindNodeByPath(editor.Editor().Content(), "NXroot/entry/powder_step");
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->source, "$VestalDat/SAMPLE/TEMP");

    // Deleted, it comes back from its experiment type, without source.
    ClickPath(general, "/NXroot/entry/powder_step");
    Click(&editor, 419);
    EXPECT_EQ(editor.Shown(), nullptr);
    step = ItemAt(general, "/NXroot/entry/powder_step");
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(HasImage(step, 6));
    EXPECT_EQ(FindNodeByPath(editor.Editor().Content(), "NXroot/entry/powder_step"), nullptr);

    // "<- Use only with": the list's selection, none giving none.
    ClickPath(general, "/NXroot/entry/title");
    SelectTypes(&editor, {QStringLiteral("single")});
    Click(&editor, 433);
    EXPECT_EQ(NodeOf(general->currentItem())->experimentTypes, "single");
    EXPECT_EQ(Field(&editor, 434), QStringLiteral("single"));
    SelectTypes(&editor, {});
    Click(&editor, 433);
    EXPECT_EQ(NodeOf(general->currentItem())->experimentTypes, "");
    SelectTypes(&editor, {QStringLiteral("powder")});
    Click(&editor, 433);
    Click(&editor, 455);  // Del
    EXPECT_EQ(NodeOf(general->currentItem())->experimentTypes, "");
    EXPECT_EQ(Field(&editor, 434), QString());
  });
}

TEST_F(InstrumentEditorTest, NodeCommands) {
  Edit([&](CNXinstrument2Dlg& editor) {
    QTreeWidget* general = TreeOf(&editor, 400);
    // Type and compression chosen in their lists.
    ClickPath(general, "/NXroot/entry/title");
    ChooseInCombo(Control<QComboBox>(&editor, 413), QStringLiteral("NX_FLOAT32"));
    ChooseInCombo(Control<QComboBox>(&editor, 461), QStringLiteral("NX_COMP_LZW"));
    DefinitionNode* title = FindNodeByPath(&editor.Editor().General(), "NXroot/entry/title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->type, "NX_FLOAT32");
    EXPECT_EQ(title->compress, "NX_COMP_LZW");
    EXPECT_EQ(title->source, "$VestalDat/MASTER1V/TITLE");  // a source stays
    EXPECT_EQ(general->currentItem()->text(0), QStringLiteral("title (NXentry) [NX_FLOAT32] @ $VestalDat/MASTER1V/TITLE"));
    // Comment, dimension and description follow the typing at once.
    QTest::keyClicks(Control<QLineEdit>(&editor, 406), QStringLiteral("run title"));
    QTest::keyClicks(Control<QLineEdit>(&editor, 414), QStringLiteral("[80]"));
    Control<QPlainTextEdit>(&editor, 407)->setFocus();
    QTest::keyClicks(Control<QPlainTextEdit>(&editor, 407), QStringLiteral("The title"));
    EXPECT_EQ(NodeOf(general->currentItem())->comment, "run title");
    EXPECT_EQ(NodeOf(general->currentItem())->dimensions, "[80]");
    EXPECT_EQ(NodeOf(general->currentItem())->doc, "The title");

    // A field without source chosen as a type gets "$empty".
    ClickPath(general, "/NXroot/entry/start_time");
    ChooseInCombo(Control<QComboBox>(&editor, 413), QStringLiteral("ISO8601"));
    EXPECT_EQ(NodeOf(general->currentItem())->source, "$empty");
    EXPECT_NE(FindNodeByPath(editor.Editor().Content(), "NXroot/entry/start_time"), nullptr);

    // Rename, new branch, class.
    ClickPath(general, "/NXroot/entry/Q4");
    TypeInto(&editor, 418, QStringLiteral("Q4b"));
    Click(&editor, 421);  // Apply
    ASSERT_NE(ItemAt(general, "/NXroot/entry/Q4b"), nullptr);
    EXPECT_EQ(ItemAt(general, "/NXroot/entry/Q4"), nullptr);
    TypeInto(&editor, 418, QStringLiteral("crystal"));
    Click(&editor, 420);  // New Branch
    QTreeWidgetItem* crystal = ItemAt(general, "/NXroot/entry/Q4b/crystal");
    ASSERT_NE(crystal, nullptr);
    EXPECT_EQ(general->currentItem(), crystal);
    EXPECT_EQ(NodeOf(crystal)->source, "$empty");
    ChooseInCombo(Control<QComboBox>(&editor, 401), QStringLiteral("NXcrystal"));
    EXPECT_NE(ItemAt(TreeOf(&editor, 403), "/{group}/usage"), nullptr);  // the class shown
    Click(&editor, 447);  // Use Class
    crystal = ItemAt(general, "/NXroot/entry/Q4b/crystal");
    ASSERT_NE(crystal, nullptr);
    EXPECT_EQ(NodeOf(crystal)->className, "NXcrystal");
    EXPECT_EQ(NodeOf(crystal)->type, "DIR");
    EXPECT_NE(ItemAt(general, "/NXroot/entry/Q4b/crystal/usage"), nullptr);  // completed by its class

    // A resource branch: an NXvestal group below the shown resource.
    ClickPath(TreeOf(&editor, 416), "/NXroot/$VestalDat/SAMPLE");
    TypeInto(&editor, 418, QStringLiteral("PRESSURE"));
    Click(&editor, 420);
    DefinitionNode* pressure = InstrumentEditor::FindInList(editor.Editor().Resources(), "/NXroot/$VestalDat/SAMPLE/PRESSURE");
    ASSERT_NE(pressure, nullptr);
    EXPECT_EQ(pressure->className, "NXvestal");
    EXPECT_EQ(pressure->standard, 0);
    EXPECT_EQ(TreeOf(&editor, 416)->currentItem(), ItemAt(TreeOf(&editor, 416), "/NXroot/$VestalDat/SAMPLE/PRESSURE"));
  });
}

TEST_F(InstrumentEditorTest, AttributesFromTheAttributeDefinitions) {
  Edit([&](CNXinstrument2Dlg& editor) {
    QTreeWidget* general = TreeOf(&editor, 400);
    ClickPath(general, "/NXroot/entry/title");
    Click(&editor, 409);  // <- Add Vestal Axis
    for (const char* name : {"axis", "primary"}) {
      DefinitionNode* attribute = FindNodeByPath(editor.Editor().Content(), std::string("NXroot/entry/title/") + name);
      ASSERT_NE(attribute, nullptr) << name;
      EXPECT_EQ(attribute->className, "Attribute");
      EXPECT_EQ(attribute->source, "$empty");
      EXPECT_EQ(attribute->comment, "1");
    }
    // A unit: the section's attribute with the unit as value, and its definition.
    ClickPath(TreeOf(&editor, 427), "/NXroot/Attribute/units/base_units/meter");
    ClickPath(general, "/NXroot/entry/title");
    Click(&editor, 429);  // <- Use
    DefinitionNode* units = FindNodeByPath(editor.Editor().Content(), "NXroot/entry/title/units");
    ASSERT_NE(units, nullptr);
    EXPECT_EQ(units->comment, "meter");
    EXPECT_EQ(units->className, "Attribute");
    DefinitionNode* definition = FindNodeByPath(editor.Editor().Content(), "NXroot/entry/title/unitsdef");
    ASSERT_NE(definition, nullptr);
    EXPECT_EQ(definition->comment, "meter = m");
    EXPECT_EQ(editor.SelectedGeneral(), FindNodeByPath(&editor.Editor().General(), "NXroot/entry/title/unitsdef"));
    // Nothing for an attribute itself.
    const std::size_t before = CountNodes(editor.Editor().Content());
    Click(&editor, 409);
    EXPECT_EQ(CountNodes(editor.Editor().Content()), before);
  });
}

TEST_F(InstrumentEditorTest, CheckItAndGoto) {
  std::string report;
  int round = 0;
  Edit(
      [&](CNXinstrument2Dlg& editor) {
        Click(&editor, 462);  // Check It: Goto an item of My Instrument
        EXPECT_EQ(report,
                  "Missing source in /NXroot/entry/run : $VestalDat/MASTER1V/RUN\n"
                  "Source not used: $VestalDat/MASTER1V/COUNTS  (0)\n"
                  "Source not used: $VestalDat/SAMPLE/TEMP  (0)\n");
        EXPECT_EQ(TreeOf(&editor, 400)->currentItem(), ItemAt(TreeOf(&editor, 400), "/NXroot/entry/run"));
        EXPECT_EQ(Field(&editor, 418), QStringLiteral("run"));
        Click(&editor, 462);  // and a source
        EXPECT_EQ(TreeOf(&editor, 416)->currentItem(), ItemAt(TreeOf(&editor, 416), "/NXroot/$VestalDat/SAMPLE/TEMP"));
        EXPECT_EQ(Field(&editor, 456), QStringLiteral("Resource"));
      },
      [&](QWidget* dialog) {
        auto* text = qobject_cast<TextDialog*>(dialog);
        ASSERT_NE(text, nullptr) << dialog->metaObject()->className();
        auto* view = Control<QPlainTextEdit>(dialog, 463);
        report = view->toPlainText().toStdString();
        // The user marks a path in the report, copies it and goes there.
        const QString wanted = round == 0 ? QStringLiteral("/NXroot/entry/run") : QStringLiteral("$VestalDat/SAMPLE/TEMP");
        QTextCursor cursor = view->document()->find(wanted);
        ASSERT_FALSE(cursor.isNull());
        view->setTextCursor(cursor);
        Click(dialog, 465);
        EXPECT_EQ(Field(dialog, 464), wanted);
        ChooseInCombo(Control<QComboBox>(dialog, 461), round == 0 ? QStringLiteral("MyInstr") : QStringLiteral("Source"));
        ++round;
        Click(dialog, 466);
      });
  EXPECT_EQ(round, 2);
}

TEST_F(InstrumentEditorTest, ViewersAndSettings) {
  std::vector<std::string> seen;
  Edit(
      [&](CNXinstrument2Dlg& editor) {
        Click(&editor, 448);  // View My Instrument
        SelectTypes(&editor, {QStringLiteral("single")});
        QTreeWidget* list = TreeOf(&editor, 405);
        QTreeWidgetItem* row = list->findItems(QStringLiteral("single"), Qt::MatchExactly, 0).front();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(row).center());
        Click(&editor, 404);  // Settings
        EXPECT_EQ(editor.windowTitle().toStdString(), "NXinstrument - " + folders_->Path("Other.xml"));
      },
      [&](QWidget* dialog) {
        if (auto* viewer = qobject_cast<MyInstDlg*>(dialog)) {
          QTreeWidget* tree = Control<QTreeWidget>(dialog, 449);
          seen.push_back(tree->topLevelItem(0)->text(0).toStdString() + " / " +
                         tree->topLevelItem(0)->child(0)->text(0).toStdString());
          viewer->accept();
          return;
        }
        // The settings: another My Instrument file.
        ASSERT_EQ(dialog->objectName(), QStringLiteral("Dialog341"));
        EXPECT_EQ(Field(dialog, 451).toStdString(), folders_->Paths().classes);
        TypeInto(dialog, 450, QStringLiteral("Other.xml"));
        Click(dialog, 1);
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"NXroot () [] / NXroot (NXroot) [DIR]", "NXroot () [] / entry (NXentry) [DIR]"}));
}

// With a measurement open, the editor takes the instrument file the
// measurement names; a measurement without one and no standard file: the
// user chooses a file, and an old file reads with the plain keywords.
TEST_F(InstrumentEditorTest, TheMeasurementsInstrumentFileOrOneTheUserChooses) {
  const std::string measurement = workDir_.filePath(QStringLiteral("plain.nxs")).toStdString();
  sim::NexusWriter writer;
  ASSERT_TRUE(writer.Create(measurement, false));
  writer.OpenGroup("entry_1", "NXentry");
  writer.WriteText("title", "no instrument file named");
  writer.CloseGroup();
  ASSERT_TRUE(writer.Close()) << writer.Error();
  CKestrelDoc* document = app_->OpenDocumentFile(measurement);
  ASSERT_NE(document, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return document->Tree().IsTreeComplete(); }));
  ASSERT_EQ(document->InstrumentFile(), "");
  ASSERT_EQ(app_->ActiveDocument(), document);

  const std::string old = folders_->Write("old/Old.xml",
                                          "<NXroot name=\"NXroot\" source=\"NexusAPI/Automatic\">\n"
                                          "<NXentry name=\"entry\" source=\"$empty\">\n"
                                          "<title type=\"NX_CHAR\" source=\"$VestalDat/MASTER1V/TITLE\">\n{}\n</title>\n"
                                          "</NXentry>\n</NXroot>\n");
  app_->Options().instrumentFile.clear();
  std::vector<std::string> seen;
  ModalAnswers answers([&](QWidget* dialog) {
    seen.push_back(dialog->metaObject()->className());
    if (auto* files = qobject_cast<QFileDialog*>(dialog)) {
      EXPECT_EQ(files->nameFilters(), (QStringList{"Standard Instrument File (*.xml)", "Old Instrument File (*.xml)",
                                                   "All Files (*.*)"}));
      files->selectNameFilter(QStringLiteral("Old Instrument File (*.xml)"));
      return ChooseFile(dialog, QString::fromStdString(old));
    }
    auto* editor = qobject_cast<CNXinstrument2Dlg*>(dialog);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->windowTitle().toStdString(), "NXinstrument - " + old);
    // Loading has ended once the editor shows.
    EXPECT_EQ(Frame().StatusText(), QStringLiteral("NXinstrument data loaded"));
    DefinitionNode* title = FindNodeByPath(editor->Editor().Content(), "NXroot/entry/title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->source, "$VestalDat/MASTER1V/TITLE");
    Click(editor, 1);
  });
  ASSERT_TRUE(ChooseMenuItem(Frame(), cmd::kNxInstrument));
  EXPECT_EQ(seen, (std::vector<std::string>{"QFileDialog", "kestrel::CNXinstrument2Dlg"}));
}

// A fresh installation names no definition folders: one explanation of
// where to name them, not a warning per folder.
TEST_F(InstrumentEditorTest, FreshInstallationExplainsTheFolders) {
  AppOptions& options = app_->Options();
  options.classDirectory.clear();
  options.applicationDirectory.clear();
  options.attributeDirectory = folders_->Path("none/attributes");
  options.resourceDirectory.clear();
  Edit([](CNXinstrument2Dlg&) {});
  EXPECT_EQ(Messages(), std::vector<std::string>{kNoDefinitionFoldersMessage});
}

}  // namespace
}  // namespace kestrel::test
