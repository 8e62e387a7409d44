// The side files of the instrument editor (empty definition files, units
// from UDunits text, the control-system list) and the database extract.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "DefinitionTestSupport.h"
#include "support/MessageCapture.h"
#include "instrument/CreateXmlFiles.h"
#include "instrument/DatabaseExtract.h"
#include "instrument/DefinitionTree.h"
#include "instrument/TagKeywords.h"
#include "instrument/TagReader.h"
#include "instrument/UdunitsConverter.h"

namespace kestrel::test {
namespace {

// The header CreateXmlHeader must produce from the fields Request fills in; the units test also
// expects it back as the root's doc after loading the written file.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nURL:     http://q4\nEditor:  Ada\n$Id: units.xml, 7 $\n\n"
    "Units of Q4\n-->\n";

// Every request shares the same header fields, so every file written here starts with kHeader.
// Mode picks what is written. In the cases below, mask 1 gives an NXvestal element and mask 2 an
// Attribute element. Path is the target folder and xmlName the file name.
CreateXmlRequest Request(int mode, int mask, const std::string& folder, const std::string& name) {
  CreateXmlRequest r;
  r.mode = mode;
  r.mask = mask;
  r.path = folder;
  r.xmlName = name;
  r.url = "http://q4";
  r.editor = "Ada";
  r.id = "7";
  r.comment = "Units of Q4";
  return r;
}

TEST(CreateXml, EmptyFilesAndHeader) {
  TempFolder folder;
  // The header depends only on the request's text fields: with mode 0 and an empty folder it is
  // still exactly kHeader.
  EXPECT_EQ(CreateXmlHeader(Request(0, 1, "", "units.xml")), kHeader);
  struct Case {
    int mask;
    std::string name;
    std::string body;
  };
  // The NXvestal name is '$' plus the file name up to its first dot ("Sample.Env.xml" gives
  // "$Sample"), or "$empty" when the name has no dot.
  for (const Case& c : {Case{1, "Sample.Env.xml", "<NXvestal name=\"$Sample\">\n</NXvestal>\n"},
                        Case{1, "noextension", "<NXvestal name=\"$empty\">\n</NXvestal>\n"},
                        Case{2, "attr.xml", "<Attribute>\n</Attribute>\n"}}) {
    // The folder given without its '/'.
    const CreateXmlResult result = WriteCreateXml(Request(createxml::kEmptyFile, c.mask, folder.Path(), c.name));
    EXPECT_TRUE(result.written) << c.name;
    EXPECT_EQ(result.target, folder.File(c.name));
    const std::string text = ReadFile(folder.File(c.name));
    // Only the body after the header's closing "-->" line is compared; the header was checked on
    // its own above.
    EXPECT_EQ(text.substr(text.find("-->\n") + 4), c.body) << c.name;
  }
  MessageCapture messages;
  // A folder that does not exist makes the write fail with one captured message, which names the
  // full target path and the system's reason.
  EXPECT_FALSE(WriteCreateXml(Request(createxml::kEmptyFile, 1, folder.File("no/such"), "x.xml")).written);
  EXPECT_EQ(messages.Messages(), std::vector<std::string>{"Unable to open write file\n" + folder.File("no/such") +
                                                          "/x.xml: No such file or directory"});
}

TEST(CreateXml, UnitsFromUdunitsText) {
  const std::string text =
      "# base units\r\n"
      "meter   P   m   # length\r\n"
      "second  P   s\r\n"
      "\r\n"
      "#  odd {names} \"here\"\n"
      "inch<x  S   2.54 \"cm\" # a } brace\n"
      "radian  P   # plane angle\n";
  // Worked through: a '#' line opens a section whose name turns blanks into '_' and
  // percent-escapes '{', '}', '"' and '<', so "odd {names} \"here\"" becomes
  // "_odd_%7Bnames%7D_%22here%22". Each unit line gives an NX_CHAR element. Its trailing comment
  // goes in braces with '}' doubled, and its definition goes in unitsdef as "name = rest" with '"'
  // doubled. A line with no definition, like radian, gets no unitsdef. CRLF and LF line ends give
  // the same result.
  EXPECT_EQ(ConvertUdunitsText(text),
            "<Attribute>\n<units>\n<base_units>\n"
            "<meter type=\"NX_CHAR\" unitsdef=\"meter = m\"> {length} </meter>\n"
            "<second type=\"NX_CHAR\" unitsdef=\"second = s\"> {} </second>\n"
            "</base_units>\n"
            "<_odd_%7Bnames%7D_%22here%22>\n"
            "<inch%3Cx type=\"NX_CHAR\" unitsdef=\"inch<x = 2.54 \"\"cm\"\"\"> {a }} brace} </inch%3Cx>\n"
            "<radian type=\"NX_CHAR\"> {plane angle} </radian>\n"
            "</_odd_%7Bnames%7D_%22here%22>\n"
            "</units>\n</Attribute>\n");

  // Written with its header and read back as an attribute definition.
  TempFolder folder;
  // This time the folder ends in '/', and the file must still land in it.
  CreateXmlRequest request = Request(createxml::kUnits, 2, folder.Path() + "/", "units.xml");
  request.udunitsFile = folder.Write("udunits.txt", text);
  ASSERT_TRUE(WriteCreateXml(request).written);
  DefinitionNode root;
  std::string result;
  // Read back, the escaped names are undone: the section and inch<x are found by their plain text,
  // braces, quotes and '<' included.
  ASSERT_TRUE(LoadTagFile(root, folder.File("units.xml"), "NXroot", TagKeywords::Plain(), nullptr, &result));
  EXPECT_EQ(result, "");
  EXPECT_EQ(root.doc, kHeader);
  DefinitionNode* meter = FindNodeByPath(root.firstChild, "Attribute/units/base_units/meter");
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->type, "NX_CHAR");
  // The braces around the doc are gone, and the doubled '}' of inch<x reads back as one.
  EXPECT_EQ(meter->doc, "length");
  ASSERT_NE(meter->firstChild, nullptr);
  EXPECT_EQ(meter->firstChild->name, "unitsdef");
  // The unitsdef XML attribute becomes the first child node, with the definition as its comment.
  EXPECT_EQ(meter->firstChild->comment, "meter = m");
  DefinitionNode* inch = FindNodeByPath(root.firstChild, "Attribute/units/_odd_{names}_\"here\"/inch<x");
  ASSERT_NE(inch, nullptr);
  EXPECT_EQ(inch->firstChild->comment, "inch<x = 2.54 \"cm\"");
  EXPECT_EQ(inch->doc, "a } brace");

  // Without a UDunits file nothing is written.
  MessageCapture messages;
  // A missing input fails before any output is made, so the test expects other.xml to read back
  // empty.
  request.udunitsFile = folder.File("none.txt");
  request.xmlName = "other.xml";
  EXPECT_FALSE(WriteCreateXml(request).written);
  EXPECT_EQ(messages.Messages(),
            std::vector<std::string>{"Unable to open read file\n" + request.udunitsFile + ": No such file or directory"});
  EXPECT_EQ(ReadFile(folder.File("other.xml")), "");

  // A byte order mark is no part of the first section's name; a file that is
  // not UTF-8 is named with its line, and nothing is written.
  EXPECT_EQ(ConvertUdunitsText("\xEF\xBB\xBF# base units\nmeter P m\n"),
            ConvertUdunitsText("# base units\nmeter P m\n"));
  // The third line is not UTF-8. The failure message names only the file and the line, because the
  // file did open.
  request.udunitsFile = folder.Write("latin1.txt", "# base units\nmeter P m\n\xB5m P um # micro\n");
  EXPECT_FALSE(WriteCreateXml(request).written);
  // Read, but refused: the file and the reason, no word of opening.
  EXPECT_EQ(messages.Messages().back(), request.udunitsFile + ": Line 3 is not UTF-8 text");
  EXPECT_EQ(ReadFile(folder.File("other.xml")), "");
}

TEST(CreateXml, ControlDataListReadsBackAsResources) {
  TempFolder folder;
  // Each text item is one marker byte, one length byte and the text, so the length must fit in one
  // byte.
  auto text = [](const std::string& t) { return std::string(1, '\x10') + static_cast<char>(t.size()) + t; };
  // a.dat is complete and is converted. b.dat stops in mid-item, and the reader reports that as
  // the file ending inside an item.
  folder.Write("vestal/a.dat", text("DEFDAT MASTER1V TITLE COUNTS") + text("MASTER1V") + text("run") +
                                   std::string("\x02\x03", 2) + std::string(12, '\0') + std::string(1, '\xC0'));
  folder.Write("vestal/b.dat", text("DEFDAT MASTER1V TITLE") + text("MASTER1V") + std::string("\x02\x05", 2));
  CreateXmlRequest request = Request(createxml::kControlData, 1, folder.Path(), "$VestalDat.xml");
  request.datDirectory = folder.File("vestal");
  MessageCapture messages;
  const CreateXmlResult result = WriteCreateXml(request);
  ASSERT_TRUE(result.written);
  // files counts every data file seen; converted counts only those read completely.
  EXPECT_EQ(result.data.files, 2);
  EXPECT_EQ(result.data.converted, 1);
  // The failure is counted and shown with its reason.
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0].rfind("1 of 2 data files could not be read completely:\n", 0), 0u);
  EXPECT_NE(messages.Messages()[0].find("b.dat: file ends inside an item"), std::string::npos);

  // The written $VestalDat.xml is found by scanning the folder like any definition file, and
  // LoadAll is expected to return 0 for it.
  DefinitionList resources;
  resources.ScanDirectory(folder.Path());
  ASSERT_EQ(resources.LoadAll(TagKeywords::Plain(), nullptr), 0);
  const DefinitionFile* entry = resources.Find("$VestalDat");
  ASSERT_NE(entry, nullptr);
  // The DEFDAT text names the module MASTER1V and its items. TITLE becomes NX_CHAR and COUNTS
  // NX_INT, and both sit under an NXvestal root named after the file.
  EXPECT_EQ(Describe(entry->Content()),
            "/NXroot/$VestalDat NXvestal DIR\n/NXroot/$VestalDat/MASTER1V NXvestal DIR\n"
            "/NXroot/$VestalDat/MASTER1V/TITLE NXvestal NX_CHAR\n/NXroot/$VestalDat/MASTER1V/COUNTS NXvestal NX_INT\n");
  EXPECT_EQ(FindNodeByPath(entry->Content(), "$VestalDat/MASTER1V/COUNTS")->dimensions, "[3]");
}

// ---- The database extract ----

const char kTable[] =
    "Run;Title;SGEN1.a;SGEN1.STEP.f;SGEN1.b;SGEN1.c;SGEN1.d;SGEN.x;SGEN.y;MM1.p;MM1.q;<MM1>;Temp\r\n"
    "100;first;1;s;2;3;4;cx;sx;p1;;m;290\r\n"
    "1000;second;;s2;;5;;;;;q2;;291\r\n"
    "150;third\r\n"
    "200;fourth;1;;2;;;cx;;;;;;extra;fields\r\n"
    "99;fifth;9;;9;9;9;;;;;;1\r\n";

// Runs the whole extract on a table string. The item list comes from one pass over the text. Each
// item is selected only when its exact text appears in selected. The rows come from a second
// stream over the same text.
std::string Extract(const std::vector<std::string>& selected, const std::string& from, const std::string& to,
                    const std::string& table = kTable) {
  std::istringstream in(table);
  const TableInfo info = ReadTableInfo(in);
  ExtractRequest request;
  request.items = info.items;
  for (const std::string& item : info.items)
    request.selected.push_back(std::find(selected.begin(), selected.end(), item) != selected.end());
  request.from = from;
  request.to = to;
  std::istringstream source(table);
  std::ostringstream out;
  ExtractTable(source, out, request);
  return out.str();
}

// ReadTableInfo appends the pseudo columns "<SGEN>" and "<SGEN1>" after the header's items, even
// for an empty table, so the 13 header columns give 15 items. A trailing ';' in the header adds
// one empty item. Keys are each data row's first field, in file order.
TEST(DatabaseExtract, ListKeysAndSplitting) {
  std::istringstream in(kTable);
  const TableInfo info = ReadTableInfo(in);
  EXPECT_EQ(info.items.size(), 15u);
  EXPECT_EQ(info.items[11], "<MM1>");
  EXPECT_EQ(info.items[13], "<SGEN>");
  EXPECT_EQ(info.items[14], "<SGEN1>");
  EXPECT_EQ(info.keys, (std::vector<std::string>{"100", "1000", "150", "200", "99"}));
  std::istringstream headerOnly("A;B;\n");
  const TableInfo only = ReadTableInfo(headerOnly);
  EXPECT_EQ(only.items, (std::vector<std::string>{"A", "B", "", "<SGEN>", "<SGEN1>"}));
  EXPECT_TRUE(only.keys.empty());
  std::istringstream empty("");
  EXPECT_EQ(ReadTableInfo(empty).items, (std::vector<std::string>{"<SGEN>", "<SGEN1>"}));
  // SplitTableLine keeps empty fields, and a second argument caps how many fields it returns.
  EXPECT_EQ(SplitTableLine("a;;b;"), (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(SplitTableLine("a;b;c", 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(TableKey("nokey"), "nokey");
}

// Keys compare as text, so "1000" falls between "100" and "200", and "99" lies above both ends of
// the range.
TEST(DatabaseExtract, RangesColumnsAndFolding) {
  struct Case {
    const char* what;
    std::vector<std::string> selected;
    std::string from, to;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"keys compared as text: 1000 lies between 100 and 200, 99 does not",
       {"Run", "Title"}, "100", "200",
       "Run;Title\n100;first\n1000;second\n150;third\n200;fourth\n"},
      {"from above to: the header only", {"Run"}, "200", "100", "Run\n"},
      {"SGEN1 alternates from/to, STEP.f only when selected itself",
       {"Run", "<SGEN1>", "SGEN1.STEP.f"}, "100", "100",
       "Run;SGEN1 from;SGEN1.STEP.f;SGEN1 to\n100;3;s;4\n"},
      {"SGEN1 folded without the step column; the last non-empty member wins; 200 lies above 2",
       {"<SGEN1>", "Run"}, "1", "2",
       "Run;SGEN1 from;SGEN1 to\n100;3;4\n1000;5;\n150;;\n"},
      {"SGEN centre and step size", {"<SGEN>", "Temp"}, "100", "100", "SGEN Center;SGEN Stepsize;Temp\ncx;sx;290\n"},
      {"master module from the MM1 columns", {"<MM1>"}, "100", "1000", "Master Modul\np1\nq2\n"},
      {"a selected pseudo or '<' column alone is never written; an empty first value keeps its field",
       {"<MM1>", "<SGEN>", "<SGEN1>"}, "150", "150", "SGEN1 from;SGEN1 to;SGEN Center;SGEN Stepsize;Master Modul\n;;;;\n"},
      {"fields beyond the list are ignored", {"Temp"}, "200", "200", "Temp\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Extract(c.selected, c.from, c.to), c.expected) << c.what;
}

// Only item 1 (Title) is selected. The range "100" to "150" taken as text also holds "1000", so
// three rows are written.
TEST(DatabaseExtract, FilesSameFileAndFailures) {
  TempFolder folder;
  const std::string source = folder.Write("table.csv", kTable);
  ExtractRequest request;
  {
    std::istringstream in(kTable);
    request.items = ReadTableInfo(in).items;
  }
  request.selected.assign(request.items.size(), false);
  request.selected[1] = true;
  request.from = "100";
  request.to = "150";
  ExtractOutcome outcome = ExtractRows(source, folder.File("out.csv"), request);
  EXPECT_TRUE(outcome.written) << outcome.message;
  EXPECT_EQ(ReadFile(folder.File("out.csv")), "Title\nfirst\nsecond\nthird\n");
  // The same file under another name: refused, the table stays.
  outcome = ExtractRows(source, folder.Path() + "/./table.csv", request);
  EXPECT_FALSE(outcome.written);
  EXPECT_EQ(outcome.message.rfind("Source and target are the same file:", 0), 0u);
  EXPECT_EQ(ReadFile(source), kTable);
  outcome = ExtractRows(folder.File("none.csv"), folder.File("out2.csv"), request);
  // These two messages carry no system reason, unlike the messages of WriteCreateXml.
  EXPECT_EQ(outcome.message, "Unable to open read file\n" + folder.File("none.csv"));
  outcome = ExtractRows(source, folder.File("no/dir/out.csv"), request);
  EXPECT_EQ(outcome.message, "Unable to open write file\n" + folder.File("no/dir/out.csv"));
  // LoadTableInfo reports through opened that the file could not be read.
  EXPECT_FALSE(LoadTableInfo(folder.File("none.csv")).opened);
}

}  // namespace
}  // namespace kestrel::test
