// The control system's data files: streams built here from the item grammar
// (type codes and counts in both byte orders, data across block ends, nested
// type lists, record definitions) give the expected values and the expected
// module and element list; damaged and hostile streams end with a reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "DefinitionTestSupport.h"
#include "instrument/DefinitionTree.h"
#include "instrument/RawFilter.h"

namespace kestrel::test {
namespace {

// ---- Building streams ----

enum class CountForm { Byte, Le16, Be16, Le32, Be32 };

std::string Count(std::uint32_t n, CountForm form = CountForm::Byte) {
  std::string out;
  switch (form) {
    case CountForm::Byte:
      out += static_cast<char>(n);
      break;
    case CountForm::Le16:
      out += '\x81';
      out += static_cast<char>(n & 0xFF);
      out += static_cast<char>(n >> 8);
      break;
    case CountForm::Be16:
      out += '\x89';
      out += static_cast<char>(n >> 8);
      out += static_cast<char>(n & 0xFF);
      break;
    case CountForm::Le32:
      out += '\x82';
      for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
      break;
    case CountForm::Be32:
      out += '\x8A';
      for (int i = 3; i >= 0; --i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
      break;
  }
  return out;
}

// A list of one entry: type code, count, data (the data's bytes are
// irrelevant to the reader, only their number).
std::string Item(int code, std::uint32_t count, int bytesPerElement, CountForm form = CountForm::Byte) {
  return std::string(1, static_cast<char>(code)) + Count(count, form) +
         std::string(static_cast<std::size_t>(count) * bytesPerElement, '\x5A');
}
std::string Text(const std::string& text, CountForm form = CountForm::Byte) {
  return std::string(1, '\x10') + Count(static_cast<std::uint32_t>(text.size()), form) + text;
}
const std::string kZero(1, '\0');
const std::string kEndMark(1, '\xC0');

std::string Padded(std::string name) {
  name.resize(8, ' ');
  return name;
}

struct Seen {
  std::string module;
  std::string element;
  int type;
  std::uint64_t count;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "[" << s.module << "|" << s.element << "|" << s.type << "|" << s.count << "]";
}

struct ReadResult {
  std::vector<Seen> values;
  int end = -1;
  std::string problem;
};

ReadResult ReadAll(const std::string& data) {
  RawMemoryInput input(data);
  RawFilter reader;
  reader.Attach(&input);
  ReadResult result;
  RawValue value;
  int code;
  while ((code = reader.ReadNextValue(value)) == rawresult::kValue)
    result.values.push_back({value.module, value.element, value.type, value.count});
  result.end = code;
  result.problem = reader.Problem();
  return result;
}

// ---- The item grammar ----

TEST(DatStream, RecordsElementsAndTheEnd) {
  const std::string data = Text("DEFDAT SAMPLE TEMP PRESS NAME") + Text("SAMPLE") +
                           Item(3, 1, 4) +                     // TEMP: one float, little endian
                           Item(10, 5, 4) +                    // PRESS: five 32-bit integers, big endian
                           Text("a name") +                    // NAME: characters
                           kZero +                             // past the last element: the record is complete
                           Text("SAMPLE") + Item(4, 2, 4, CountForm::Be16) + kZero + kZero + kZero +  // two empty elements, complete
                           kZero +                             // the second zero after a completed record: the end
                           Text("SAMPLE") + Item(1, 1, 2);     // not read
  const ReadResult r = ReadAll(data);
  const std::string S = Padded("SAMPLE");
  EXPECT_EQ(r.values, (std::vector<Seen>{{S, Padded("TEMP"), rawtype::kFloat, 1},
                                         {S, Padded("PRESS"), rawtype::kInt32, 5},
                                         {S, Padded("NAME"), rawtype::kCharacters, 6},
                                         {S, Padded("TEMP"), rawtype::kFloat, 2},
                                         {S, Padded("PRESS"), rawtype::kNoValue, 0},
                                         {S, Padded("NAME"), rawtype::kNoValue, 0}}));
  EXPECT_EQ(r.end, rawresult::kEnd);
  EXPECT_EQ(r.problem, "");
  EXPECT_EQ(ReadAll(Text("DEFCMD GO X") + Text("GO") + Item(2, 1, 4) + kEndMark + Item(2, 1, 4)).end,
            rawresult::kEndMark);
}

TEST(DatStream, CountFormsAndBothByteOrders) {
  struct Case {
    std::string item;
    int type;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {Item(1, 300, 2, CountForm::Le16), rawtype::kInt16, 300},  {Item(9, 300, 2, CountForm::Be16), rawtype::kInt16, 300},
      {Item(2, 70000, 4, CountForm::Le32), rawtype::kInt32, 70000}, {Item(10, 70000, 4, CountForm::Be32), rawtype::kInt32, 70000},
      {Item(3, 127, 4), rawtype::kFloat, 127},                    {Item(4, 3, 4), rawtype::kFloat, 3},
      {Item(5, 2, 4), rawtype::kFloat, 2},                        {Text(std::string(600, 'x'), CountForm::Be16), 16, 600},
  };
  for (const Case& c : cases) {
    const ReadResult r = ReadAll(Text("DEFDAT R V W") + Text("R") + c.item + Item(2, 1, 4));
    ASSERT_EQ(r.values.size(), 2u);
    EXPECT_EQ(r.values[0], (Seen{Padded("R"), Padded("V"), c.type, c.count}));
    // The next item is found after exactly the data of the first.
    EXPECT_EQ(r.values[1], (Seen{Padded("R"), Padded("W"), rawtype::kInt32, 1}));
    EXPECT_EQ(r.problem, "");
  }
}

TEST(DatStream, DataAcrossBlockEnds) {
  // Items placed so that counts, data and texts straddle the 512-byte blocks.
  for (std::size_t shift = 0; shift < 12; ++shift) {
    std::string data = Text("DEFDAT R A B C") + Text(std::string(480 + shift, ' '), CountForm::Le16) + Text("R") +
                       Item(2, 9, 4, CountForm::Le32) + Text(std::string(700, 'y'), CountForm::Le16) +
                       Item(9, 2, 2, CountForm::Be16);
    const ReadResult r = ReadAll(data);
    ASSERT_EQ(r.values.size(), 4u) << shift;
    EXPECT_EQ(r.values[1], (Seen{Padded("R"), Padded("A"), rawtype::kInt32, 9})) << shift;
    EXPECT_EQ(r.values[2], (Seen{Padded("R"), Padded("B"), rawtype::kCharacters, 700})) << shift;
    EXPECT_EQ(r.values[3], (Seen{Padded("R"), Padded("C"), rawtype::kInt16, 2})) << shift;
  }
}

TEST(DatStream, TypeListsNestedAndPlain) {
  // 0x80 float int16 0x81 count(3): the count belongs to the int16 entry; the
  // float has one element. Both entries belong to one element.
  const std::string plain = std::string("\x80\x03\x00\x01\x81", 5) + Count(3) + std::string(4 + 6, 'd');
  // A nested list adds its entries (int32, int32 big endian, characters with
  // the inner count 2); the outer count then opens an entry without type
  // code, which ends the list.
  const std::string nested = std::string("\x80\x02\x80\x0A\x10\x81", 6) + Count(2) + "\x81" + Count(7) +
                             std::string(4 + 4 + 2, 'd');
  const ReadResult r = ReadAll(Text("DEFDAT R A B C") + Text("R") + plain + nested + Item(1, 1, 2));
  const std::string R = Padded("R");
  EXPECT_EQ(r.values, (std::vector<Seen>{{R, Padded("A"), rawtype::kFloat, 1},
                                         {R, Padded("A"), rawtype::kInt16, 3},
                                         {R, Padded("B"), rawtype::kInt32, 1},
                                         {R, Padded("B"), rawtype::kInt32, 1},
                                         {R, Padded("B"), rawtype::kCharacters, 2},
                                         {R, Padded("C"), rawtype::kInt16, 1}}));
  EXPECT_EQ(r.problem, "");
}

TEST(DatStream, DefinitionsGroupsReplacementAndSkippedValue) {
  // A word followed by a parenthesised group inside the parentheses stands
  // for the group's words.
  const ReadResult grouped = ReadAll(Text("DEFDAT REC (A B(C D) E)") + Text("REC") + Item(2, 1, 4) + Item(2, 1, 4) +
                                     Item(2, 1, 4) + Item(2, 1, 4) + Item(2, 1, 4));
  std::vector<std::string> elements;
  for (const Seen& s : grouped.values) elements.push_back(s.element);
  EXPECT_EQ(elements, (std::vector<std::string>{Padded("A"), Padded("C"), Padded("D"), Padded("E"), Padded("E")}));
  // Names are cut to 8 characters; a later definition of a name replaces the
  // earlier one; a short text starts the record it begins.
  const ReadResult replaced = ReadAll(Text("DEFDAT LONGRECORDNAME OLD") + Text("DEFCMD LONGRECORDNAME NEWELEMENT") +
                                      Text("LONG") + Item(2, 1, 4));
  ASSERT_EQ(replaced.values.size(), 1u);
  EXPECT_EQ(replaced.values[0].module, "LONGRECO");
  EXPECT_EQ(replaced.values[0].element, "NEWELEME");
  // The first value after the start or a completed record is dropped for
  // the master modules' detector elements.
  const ReadResult master = ReadAll(Text("DEFDAT MASTER1V ADET TITLE") + Text("MASTER1V") + Item(2, 1, 4) + Text("t") +
                                    kZero + Text("MASTER1V") + Item(2, 4, 4) + Text("u"));
  EXPECT_EQ(master.values, (std::vector<Seen>{{"MASTER1V", Padded("TITLE"), 16, 1}, {"MASTER1V", Padded("TITLE"), 16, 1}}));
  const ReadResult second = ReadAll(Text("DEFDAT MASTER2V X ADET") + Text("MASTER2V") + Item(2, 1, 4) + Item(2, 2, 4));
  EXPECT_EQ(second.values.size(), 2u);  // only the first value may be dropped
}

TEST(DatStream, DamagedAndHostileStreamsEndWithAReason) {
  const std::string head = Text("DEFDAT R A") + Text("R");
  std::string manyDefinitions;
  for (int i = 0; i < 128; ++i) manyDefinitions += Text("DEFDAT R" + std::to_string(i) + " A");
  std::string longList = "\x80";
  longList += std::string(32, '\x01');
  longList += "\x81\x01";
  struct Case {
    std::string name;
    std::string data;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"truncated data", head + Item(2, 10, 4).substr(0, 20), "file ends inside an item at byte"},
      {"truncated count", head + std::string("\x02\x82\x01", 3), "file ends inside an item at byte"},
      {"count of 4 G elements", head + std::string("\x02\x82\xFF\xFF\xFF\xFF", 6) + "abc", "file ends inside an item"},
      {"unknown type code", head + std::string("\x07\x01", 2), "unknown type code 7 at byte"},
      {"unknown count code", head + std::string("\x02\x85\x01", 3), "unknown count code 0x85 at byte"},
      {"32 entries in a list", head + longList, "more than 31 entries in one item list"},
      {"128 definitions", manyDefinitions, "more than 127 record definitions"},
      {"long definition", Text("DEFDAT " + std::string(1100, 'A'), CountForm::Le16), "definition text of 1107 characters"},
      {"unterminated type list", head + std::string("\x80\x01\x02", 3), "file ends inside an item"},
      {"lists nested without end", head + std::string(300, '\x80'), "type lists nested deeper than 255"},
  };
  for (const Case& c : cases) {
    const ReadResult r = ReadAll(c.data);
    EXPECT_EQ(r.end, rawresult::kEnd) << c.name;
    EXPECT_EQ(r.problem.rfind(c.problem, 0), 0u) << c.name << ": " << r.problem;
  }
}

// ---- Into the control-system list ----

TEST(DatConversion, ModulesElementsTypesAndDimensions) {
  const std::string first = Text("DEFDAT SAMPLE TEMP PRESS NAME") + Text("DEFDAT DEFINE ITEM") +
                            Text("SAMPLE") + Item(3, 5, 4) + kZero + Text("a name") + kZero +
                            Text("DEFINE") + Text("Temperature setpoint   ") + Text("DEFINE") + Text(std::string("Other\0junk", 10)) +
                            kEndMark;
  const std::string second = Text("DEFDAT SAMPLE TEMP PRESS NAME FIELD") + Text("SAMPLE") + Item(2, 1, 4) +
                             Item(2, 2, 4) + Text("x") + Item(1, 3, 2) + kEndMark;
  DefinitionNode top;
  DefinitionNode* modules = top.AppendChild();
  RawFilter reader;
  EXPECT_EQ(ConvertDatData(reader, first, *modules).problem, "");
  EXPECT_EQ(ConvertDatData(reader, second, *modules).problem, "");
  // PRESS was only an empty element in the first file: the second tells its type.
  EXPECT_EQ(Describe(modules),
            "//SAMPLE NXvestal DIR\n"
            "//SAMPLE/TEMP NXvestal NX_FLOAT\n"
            "//SAMPLE/PRESS NXvestal NX_INT\n"
            "//SAMPLE/NAME NXvestal NX_CHAR\n"
            "//SAMPLE/FIELD NXvestal NX_INT\n"
            "//DEFINE NXvestal DIR\n"
            "//DEFINE/Temperature setpoint NXvestal NX_CHAR\n"
            "//DEFINE/Other NXvestal NX_CHAR\n");
  EXPECT_EQ(FindNodeByPath(modules, "SAMPLE/TEMP")->dimensions, "[5]");
  EXPECT_EQ(FindNodeByPath(modules, "SAMPLE/PRESS")->dimensions, "[2]");
  EXPECT_EQ(FindNodeByPath(modules, "SAMPLE/NAME")->dimensions, "");
}

TEST(DatConversion, DirectoryWalk) {
  TempFolder folder;
  const std::string record = Text("DEFDAT MOD A B") + Text("MOD");
  folder.Write("data/run1.dat", record + Item(2, 1, 4) + kEndMark);
  folder.Write("data/sub/run2.DAT", record + Item(2, 1, 4) + Item(3, 4, 4) + kEndMark);
  folder.Write("data/sub/broken.dat", record + Item(2, 9, 4).substr(0, 5));
  folder.Write("data/notes.txt", "not data");
  folder.Write("data/sub/deeper/xdat", Text("DEFDAT OTHER X") + Text("OTHER") + Text("v") + kEndMark);
  // A link back up must not make the walk endless.
  std::filesystem::create_directory_symlink(folder.File("data"), folder.File("data/sub/loop"));
  DefinitionNode top;
  DefinitionNode* modules = top.AppendChild();
  const DatWalkReport report = ConvertDatDirectory(folder.File("data"), *modules);
  EXPECT_EQ(report.files, 4);
  EXPECT_EQ(report.converted, 3);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].find("broken.dat: file ends inside an item"), std::string::npos) << report.failures[0];
  EXPECT_EQ(Describe(modules),
            "//MOD NXvestal DIR\n//MOD/A NXvestal NX_INT\n//MOD/B NXvestal NX_FLOAT\n"
            "//OTHER NXvestal DIR\n//OTHER/X NXvestal NX_CHAR\n");
  const DatWalkReport missing = ConvertDatDirectory(folder.File("none"), *modules);
  EXPECT_EQ(missing.files, 0);
  EXPECT_EQ(missing.failures.size(), 1u);
}

}  // namespace
}  // namespace kestrel::test
