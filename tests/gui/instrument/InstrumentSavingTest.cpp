// The instrument editor's files: My Instrument saved and read back, "Save
// all" leaving alone what could not be read, the question before saving over
// an unreadable My Instrument, "Special Save" as NXDL, and new resource and
// attribute files made with "Create XML".
#include <QCheckBox>
#include <QFileDialog>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>

#include "InstrumentTestSupport.h"
#include "instrument/CreateXML.h"
#include "instrument/DefinitionWriter.h"
#include "instrument/NxdlReader.h"
#include "instrument/SpecialSaveFormat.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::test {
namespace {

using InstrumentSavingTest = InstrumentEditorFixture;

QTreeWidget* TreeOf(QWidget* editor, int id) { return Control<QTreeWidget>(editor, id); }

// My Instrument as the file holds it now.
std::unique_ptr<DefinitionNode> ReadMyInstrument(const std::string& path, std::string* result = nullptr) {
  auto root = std::make_unique<DefinitionNode>();
  std::string problem;
  EXPECT_TRUE(LoadTagFile(*root, path, "NXroot", TagKeywords::Def(), nullptr, &problem));
  if (result) *result = problem;
  return root;
}

TEST_F(InstrumentSavingTest, SaveMyInstrumentKeepsItsHeaderAndWhatHasASource) {
  Edit([&](CNXinstrument2Dlg& editor) {
    QTreeWidget* general = TreeOf(&editor, 400);
    ClickPath(general, "/NXroot/entry/start_time");
    TypeInto(&editor, 415, QStringLiteral("$VestalDat/MASTER1V/START"));
    Click(&editor, 435);  // <- Apply
    ClickPath(general, "/NXroot/entry/title");
    Control<QPlainTextEdit>(&editor, 407)->setFocus();
    QTest::keyClicks(Control<QPlainTextEdit>(&editor, 407), QStringLiteral("Title } of the run"));
    Click(&editor, 408);  // Save My Instrument
  });
  std::string result;
  auto saved = ReadMyInstrument(folders_->Path("Instrument.xml"), &result);
  EXPECT_EQ(result, "");
  EXPECT_EQ(saved->doc, InstrumentFolders::Header());
  const DefinitionNode* start = FindNodeByPath(saved->firstChild, "NXroot/entry/start_time");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->source, "$VestalDat/MASTER1V/START");
  EXPECT_EQ(FindNodeByPath(saved->firstChild, "NXroot/entry/title")->doc, "Title } of the run");
  // Members of the classes without a source are no part of it.
  EXPECT_EQ(FindNodeByPath(saved->firstChild, "NXroot/entry/end_time"), nullptr);
  EXPECT_NE(ReadAll(folders_->Path("Instrument.xml")).find("sourceDef=\"$VestalDat/MASTER1V/START\""), std::string::npos);
}

// An attribute with a value but no source (units of a field) is part of My
// Instrument: saving without an edit keeps it.
TEST_F(InstrumentSavingTest, SaveMyInstrumentKeepsAttributeValuesWithoutSource) {
  std::string text = InstrumentFolders::MyInstrumentText();
  const std::string title = "<title typeDef=\"NX_CHAR\" sourceDef=\"$VestalDat/MASTER1V/TITLE\"";
  text.replace(text.find(title), title.size(),
               title + " units = \"none\" units.typeDef = \"NX_CHAR\" axis = \"1\" axis.typeDef = \"NX_INT\"");
  folders_->Write("Instrument.xml", text);
  Edit([&](CNXinstrument2Dlg& editor) { Click(&editor, 408); });  // Save My Instrument
  auto saved = ReadMyInstrument(folders_->Path("Instrument.xml"));
  const DefinitionNode* units = FindNodeByPath(saved->firstChild, "NXroot/entry/title/units");
  const DefinitionNode* axis = FindNodeByPath(saved->firstChild, "NXroot/entry/title/axis");
  ASSERT_TRUE(units && axis) << ReadAll(folders_->Path("Instrument.xml"));
  EXPECT_EQ(units->comment, "none");
  EXPECT_EQ(units->className, "Attribute");
  EXPECT_EQ(axis->comment, "1");
  EXPECT_EQ(axis->type, "NX_INT");
}

TEST_F(InstrumentSavingTest, SaveAllWritesBackOnlyWhatWasReadCompletely) {
  const std::string broken = "<NXvestal name=\"$Broken\">\n\t<NXvestal name=\"X\">\n";
  folders_->Write("Resources/$Broken.xml", broken);
  const std::string units = ReadAll(folders_->Path("Attributes/units.xml"));
  Edit([&](CNXinstrument2Dlg& editor) { Click(&editor, 446); });  // Save all
  EXPECT_EQ(ReadAll(folders_->Path("Resources/$Broken.xml")), broken);
  ASSERT_FALSE(Messages().empty());
  // Opening named the file that could not be read; saving left it out.
  EXPECT_NE(Messages().front().find("$Broken.xml: !Missing closing tag"), std::string::npos) << Messages().front();
  EXPECT_EQ(Messages().back(),
            "These definitions were not written back, because they could not be read completely:\n$Broken");
  // The others were written back: they read as before.
  DefinitionNode before, after;
  ASSERT_EQ(ReadTagText(before, units, "NXroot", TagKeywords::Plain(), nullptr), "");
  std::string result;
  ASSERT_TRUE(LoadTagFile(after, folders_->Path("Attributes/units.xml"), "NXroot", TagKeywords::Plain(), nullptr, &result));
  EXPECT_EQ(result, "");
  EXPECT_EQ(after.doc, before.doc);
  EXPECT_EQ(CountNodes(after.firstChild), CountNodes(before.firstChild));
  EXPECT_EQ(FindNodeByPath(after.firstChild, "Attribute/units/base_units/meter")->firstChild->comment, "meter = m");
}

TEST_F(InstrumentSavingTest, AnUnreadableMyInstrumentIsOverwrittenOnlyWhenConfirmed) {
  const std::string damaged = InstrumentFolders::MyInstrumentText().substr(0, 260);
  folders_->Write("Instrument.xml", damaged);
  Answer(false);
  Edit([&](CNXinstrument2Dlg& editor) { Click(&editor, 408); });
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0].rfind("The instrument file " + folders_->Path("Instrument.xml") + " could not be read (!", 0),
            0u)
      << Questions()[0];
  EXPECT_EQ(ReadAll(folders_->Path("Instrument.xml")), damaged);
  Answer(true);
  Edit([&](CNXinstrument2Dlg& editor) { Click(&editor, 408); });
  EXPECT_EQ(Questions().size(), 2u);
  std::string result;
  ReadMyInstrument(folders_->Path("Instrument.xml"), &result);
  EXPECT_EQ(result, "");
  // A file that is not there yet is simply made.
  std::filesystem::remove(folders_->Path("Instrument.xml"));
  Edit([&](CNXinstrument2Dlg& editor) { Click(&editor, 408); });
  EXPECT_EQ(Questions().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(folders_->Path("Instrument.xml")));
}

TEST_F(InstrumentSavingTest, SpecialSaveAsSortedNxdl) {
  const std::string target = folders_->Path("export/mine.nxdl.xml");
  std::filesystem::create_directories(folders_->Path("export"));
  std::vector<std::string> seen;
  Edit(
      [&](CNXinstrument2Dlg& editor) { Click(&editor, 1380); },
      [&](QWidget* dialog) {
        seen.push_back(dialog->metaObject()->className());
        if (qobject_cast<QFileDialog*>(dialog)) return ChooseFile(dialog, QString::fromStdString(target));
        ASSERT_NE(qobject_cast<SpecialSaveFormat*>(dialog), nullptr);
        auto* mine = Control<QCheckBox>(dialog, 1382);
        EXPECT_TRUE(mine->isChecked());
        // The choices for My Instrument follow its check box.
        mine->click();
        EXPECT_FALSE(Control<QCheckBox>(dialog, 1386)->isEnabled());
        mine->click();
        for (int id : {1381, 1236, 1386}) Control<QCheckBox>(dialog, id)->click();
        Click(dialog, 1);
      });
  EXPECT_EQ(seen, (std::vector<std::string>{"kestrel::SpecialSaveFormat", "QFileDialog"}));
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_file(target.c_str()));
  DefinitionNode root;
  EXPECT_EQ(LoadNxdl(root, target, TagKeywords::Def()), "");
  EXPECT_EQ(root.name, "NXroot");
  // Sorted by class, then name: the fields of entry ("NXentry") by name, the
  // instrument group after them.
  const DefinitionNode* entry = FindNodeByPath(&root, "NXroot/entry");
  ASSERT_NE(entry, nullptr);
  std::vector<std::string> names;
  for (const DefinitionNode* c = entry->firstChild; c; c = c->next) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"run", "title", "Q4"}));
  EXPECT_EQ(FindNodeByPath(&root, "NXroot/entry/title")->source, "$VestalDat/MASTER1V/TITLE");
  // Valid NXDL (the source and the like are kept in processing instructions).
  ASSERT_EQ(std::system("command -v xmllint > /dev/null 2>&1"), 0) << "xmllint (libxml2-utils) is missing";
  const std::string check = "xmllint --noout --schema '" + std::string(KESTREL_TESTDATA_DIR) + "/nxdl/nxdl.xsd' '" +
                            target + "' 2>&1";
  FILE* pipe = popen(check.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string verdict;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, pipe)) verdict += buffer;
  EXPECT_EQ(pclose(pipe), 0) << verdict << ReadAll(target);
  // My Instrument itself is untouched.
  EXPECT_EQ(ReadAll(folders_->Path("Instrument.xml")), InstrumentFolders::MyInstrumentText());
}

// "Special Save" with only "Use NXDL" over the tag-format My Instrument:
// asked first; the editor reads the NXDL file back as the same instrument,
// and saving it in the tag format again asks too.
TEST_F(InstrumentSavingTest, SpecialSaveAsNxdlOverMyInstrumentReadsBack) {
  const std::string path = folders_->Path("Instrument.xml");
  auto specialSaveNxdl = [&](QWidget* dialog) {
    ASSERT_NE(qobject_cast<SpecialSaveFormat*>(dialog), nullptr);
    Control<QCheckBox>(dialog, 1386)->click();  // Use NXDL
    Click(dialog, 1);
  };
  Answer(false);
  Edit([&](CNXinstrument2Dlg& editor) { Click(&editor, 1380); }, specialSaveNxdl);
  ASSERT_EQ(Questions().size(), 1u);
  EXPECT_EQ(Questions()[0], "The file " + path + " is a tag-format file.\nReplace it with an NXDL file?");
  EXPECT_EQ(ReadAll(path), InstrumentFolders::MyInstrumentText());

  Answer(true);
  Edit([&](CNXinstrument2Dlg& editor) { Click(&editor, 1380); }, specialSaveNxdl);
  EXPECT_EQ(Questions().size(), 2u);
  const std::string nxdl = ReadAll(path);
  ASSERT_TRUE(IsNxdlText(nxdl)) << nxdl;
  // The header stays the file's.
  EXPECT_EQ(nxdl.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nURL:     http://q4\nEditor:  Ada\n-->\n", 0), 0u)
      << nxdl;

  const std::size_t messages = Messages().size();
  Edit([&](CNXinstrument2Dlg& editor) {
    EXPECT_EQ(editor.Editor().MyInstrumentProblem(), "");
    QTreeWidget* general = TreeOf(&editor, 400);
    // The instrument as it was, no part of the NXDL file as an item.
    const DefinitionNode* title = FindNodeByPath(editor.Editor().Content(), "NXroot/entry/title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->source, "$VestalDat/MASTER1V/TITLE");
    EXPECT_EQ(editor.Editor().MyInstrument().doc, InstrumentFolders::Header());
    EXPECT_NE(ItemAt(general, "/NXroot/entry/run"), nullptr);
    EXPECT_NE(ItemAt(general, "/NXroot/entry/Q4"), nullptr);
    for (QTreeWidgetItemIterator it(general); *it; ++it) {
      const std::string text = (*it)->text(0).toStdString();
      EXPECT_NE(text.rfind("definition ()", 0), 0u) << text;  // as the tag format read it: "definition () [DIR]"
      EXPECT_NE(text.rfind("xmlns", 0), 0u) << text;
    }
    Click(&editor, 408);  // Save My Instrument: the tag format, asked first
  });
  EXPECT_EQ(Messages().size(), messages);
  ASSERT_EQ(Questions().size(), 3u);
  EXPECT_EQ(Questions()[2], "The file " + path + " is an NXDL file.\nReplace it with a tag-format file?");
  auto saved = ReadMyInstrument(path);
  EXPECT_EQ(saved->doc, InstrumentFolders::Header());
  EXPECT_EQ(FindNodeByPath(saved->firstChild, "NXroot/entry/title")->source, "$VestalDat/MASTER1V/TITLE");
  EXPECT_FALSE(IsNxdlText(ReadAll(path)));
}

TEST_F(InstrumentSavingTest, NewResourceAndAttributeFiles) {
  // Two data files of the control system.
  auto text = [](const std::string& t) { return std::string(1, '\x10') + static_cast<char>(t.size()) + t; };
  folders_->Write("vestal/scan1.dat", text("DEFDAT SCAN OMEGA") + text("SCAN") + std::string("\x03\x02", 2) +
                                         std::string(8, '\0') + std::string(1, '\xC0'));
  int round = 0;
  Edit(
      [&](CNXinstrument2Dlg& editor) {
        Click(&editor, 426);  // New Resource
        EXPECT_NE(ItemAt(TreeOf(&editor, 416), "/NXroot/$VestalDat/SCAN/OMEGA"), nullptr);
        EXPECT_NE(InstrumentEditor::FindInList(editor.Editor().Resources(), "$VestalDat/SCAN/OMEGA"), nullptr);
        Click(&editor, 430);  // New Attribute XML ->
        EXPECT_NE(editor.Editor().Attributes().Find("extra"), nullptr);
      },
      [&](QWidget* dialog) {
        ASSERT_NE(qobject_cast<CreateXML*>(dialog), nullptr);
        if (round++ == 0) {
          EXPECT_TRUE(Control<QRadioButton>(dialog, 443)->isEnabled());
          EXPECT_FALSE(Control<QRadioButton>(dialog, 437)->isEnabled());
          EXPECT_EQ(Control<QLineEdit>(dialog, 439)->text().toStdString(), folders_->Paths().resources);
          Control<QRadioButton>(dialog, 443)->click();
          TypeInto(dialog, 444, QString::fromStdString(folders_->Path("vestal")));
          TypeInto(dialog, 438, QStringLiteral("$Scan.xml"));
        } else {
          EXPECT_FALSE(Control<QRadioButton>(dialog, 443)->isEnabled());
          EXPECT_TRUE(Control<QRadioButton>(dialog, 437)->isEnabled());
          TypeInto(dialog, 438, QStringLiteral("extra.xml"));
          TypeInto(dialog, 440, QStringLiteral("http://q4"));
        }
        Click(dialog, 1);
      });
  EXPECT_EQ(round, 2);
  const std::string extra = ReadAll(folders_->Path("Attributes/extra.xml"));
  EXPECT_EQ(extra.substr(extra.find("-->\n") + 4), "<Attribute>\n</Attribute>\n");
  EXPECT_NE(extra.find("URL:     http://q4\n"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::test
