// kestrel-cli control-data and units: the control system's values of a
// folder of data files and units from UDunits text, as the editor's side
// files.
#include <gtest/gtest.h>

#include <string>

#include "InstrumentCliSupport.h"
#include "instrument/DefinitionNode.h"
#include "instrument/DefinitionTree.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"

namespace kestrel::clitest {
namespace {

// A text item as these tests write it: byte 0x10, one byte holding the length, then the
// characters; static_cast<char> keeps only the low byte of the size.
std::string Text(const std::string& t) { return std::string(1, '\x10') + static_cast<char>(t.size()) + t; }

class SideFileCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CliBuilt()) GTEST_SKIP() << "kestrel-cli not built";
  }
  // A fresh WorkFolder per test; files are written, read and run through it.
  WorkFolder work{"kestrel_sidefilecli"};
};

TEST_F(SideFileCommands, ControlDataFromAFolder) {
  work.Write("vestal/2024/run1.dat", Text("DEFDAT SAMPLE TEMP NAME") + Text("SAMPLE") + std::string("\x03\x04", 2) +
                                         std::string(16, '\0') + Text("x") + std::string(1, '\xC0'));
  // The shell would expand $VestalDat, so the name is quoted to reach the tool as written.
  CliRun run = work.Run("control-data vestal --out '$VestalDat.xml' --url http://q4 --editor Ada");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "1 data files read, 1 of them completely\n");
  DefinitionNode root;
  std::string result;
  // Reads the side file back as a definition tree; an empty result text means the reader found
  // nothing to complain about.
  ASSERT_TRUE(LoadTagFile(root, work.File("$VestalDat.xml"), "NXroot", TagKeywords::Plain(), nullptr, &result));
  EXPECT_EQ(result, "");
  EXPECT_NE(root.doc.find("URL:     http://q4\nEditor:  Ada\n$Id: $VestalDat.xml,  $\n"), std::string::npos) << root.doc;
  // The file's top node takes the output name without ".xml", with each item below it.
  const DefinitionNode* temp = FindNodeByPath(root.firstChild, "$VestalDat/SAMPLE/TEMP");
  ASSERT_NE(temp, nullptr);
  EXPECT_EQ(temp->type, "NX_FLOAT");
  EXPECT_EQ(temp->dimensions, "[4]");

  // A damaged file: counted, named, the rest still written, exit 1.
  work.Write("vestal/2024/run2.dat", Text("DEFDAT SAMPLE TEMP") + Text("SAMPLE") + std::string("\x03\x7f", 2));
  run = work.Run("control-data vestal --out list.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("1 of 2 data files could not be read completely:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("run2.dat: file ends inside an item"), std::string::npos) << run.err;
  // A file that cannot be read completely fails the run, yet the list from the other file is still
  // written.
  EXPECT_TRUE(std::filesystem::exists(work.File("list.xml")));
  run = work.Run("control-data nowhere --out list.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("nowhere: no such folder"), std::string::npos);
}

TEST_F(SideFileCommands, UnitsFromUdunitsText) {
  work.Write("udunits.txt", "# base units\nmeter P m # length\n");
  CliRun run = work.Run("units udunits.txt --out units.xml");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = work.Read("units.xml");
  // The "# base units" heading becomes the base_units group, and the comment after the definition
  // becomes the element's text {length}.
  EXPECT_NE(text.find("<Attribute>\n<units>\n<base_units>\n"
                      "<meter type=\"NX_CHAR\" unitsdef=\"meter = m\"> {length} </meter>\n"
                      "</base_units>\n</units>\n</Attribute>\n"),
            std::string::npos)
      << text;
  // Each failure names the file and the reason.
  run = work.Run("units missing.txt --out units2.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Unable to open read file\nmissing.txt: No such file or directory"), std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(work.File("units2.xml")));
  work.Write("latin1.txt", "# base units\nmeter P m\n\xB5m P um # micro\n");
  run = work.Run("units latin1.txt --out units2.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("latin1.txt: Line 3 is not UTF-8 text"), std::string::npos) << run.err;
  // The encoding failure must not also be reported as a failure to open the file.
  EXPECT_EQ(run.err.find("Unable to open"), std::string::npos) << run.err;
  EXPECT_FALSE(std::filesystem::exists(work.File("units2.xml")));
  run = work.Run("units udunits.txt --out nowhere/units2.xml");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("Unable to open write file\nnowhere/units2.xml: No such file or directory"),
            std::string::npos)
      << run.err;
  // The output never takes the place of the input, however it is spelt.
  run = work.Run("units udunits.txt --out ./udunits.txt");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("must not be the input"), std::string::npos) << run.err;
  EXPECT_EQ(work.Read("udunits.txt"), "# base units\nmeter P m # length\n");
}

}  // namespace
}  // namespace kestrel::clitest
