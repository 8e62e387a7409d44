// The manipulation file: what is written comes back equal, names survive
// any characters, and files that are not region files change nothing.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <pugixml.hpp>
#include <string>

#include "numeric/Empty.h"
#include "regions/ManipulationFile.h"

namespace kestrel {
namespace {

// Each test gets its own fresh directory under /tmp, made in SetUp and removed with all its files
// in TearDown.
class ManipulationFileTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (std::filesystem::path(dir_) / name).string(); }
  void SetUp() override {
    // mkdtemp replaces the six X in place, so the template must be a writable array, not a string
    // literal.
    char name[] = "/tmp/kestrel-regions-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// Fills every field with values whose text form must carry full precision: base / 3 never
// terminates, nextafter lies one step above base, and there is a value close to the largest
// double, a tiny negative one, EMPTY and 0.
Region Full(const std::string& kind, const std::string& detector, double base) {
  Region r;
  r.number = 1;
  r.kind = kind;
  r.detector = detector;
  r.entry = "entry_2";
  r.fromName = "from";
  r.toName = "to";
  r.x = {"H", base + 0.1, base / 3.0};
  r.y = {"K", -base * 1e-300, std::nextafter(base, 1e9)};
  r.z = {"L", 1.7976931348623157e308, EMPTY};
  r.parameter = {"I", 12345.678901234567, 0.0};
  return r;
}

void ExpectSame(const Region& a, const Region& b) {
  EXPECT_EQ(a.kind, b.kind);
  EXPECT_EQ(a.detector, b.detector);
  EXPECT_EQ(a.entry, b.entry);
  EXPECT_EQ(a.fromName, b.fromName);
  EXPECT_EQ(a.toName, b.toName);
  // Compares the four axes of both regions pairwise through pointers, so a failure message names
  // the axis.
  for (auto [p, q] :
       {std::pair{&a.x, &b.x}, std::pair{&a.y, &b.y}, std::pair{&a.z, &b.z}, std::pair{&a.parameter, &b.parameter}}) {
    EXPECT_EQ(p->name, q->name);
    // Bit for bit, not nearly.
    EXPECT_EQ(p->from, q->from) << p->name;
    EXPECT_EQ(p->to, q->to) << p->name;
  }
}

// Writes one region of each of six kinds, reads the file back, and also checks the layout with an
// independent XML parser.
TEST_F(ManipulationFileTest, EveryFieldComesBackEqualAndNamesAreEscaped) {
  RegionSnapshot regions;
  // The base is the index plus 0.7, so the Sphere gets 0.7 and the Frame 5.7, and no two regions
  // share limits.
  for (const char* kind : {"Sphere", "Cuboid", "InvCuboid", "Cone", "Debye", "Frame"})
    regions.push_back(Full(kind, std::string("ADET") + kind, static_cast<double>(regions.size()) + 0.7));
  // Names with every character XML cares about, line breaks and UTF-8.
  regions[1].detector = "a&b<c>\"d\"'e'";
  regions[2].entry = "two\nlines\tand a tab";
  regions[3].x.name = "2θ <wide>";
  regions[4].fromName = "--> not a comment end";
  // An axis whose name was cleared keeps its limits.
  regions[5].y.name = "";
  const std::string file = Path("regions.xml");
  std::string message;
  ASSERT_TRUE(WriteManipulationFile(file, regions, "Kestrel 1.0", "/data/run--7.nxs", message)) << message;

  RegionSnapshot back;
  ASSERT_TRUE(ReadManipulationFile(file, back, message)) << message;
  ASSERT_EQ(back.size(), regions.size());
  for (std::size_t i = 0; i < regions.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectSame(back[i], regions[i]);
    // Full gives every region number 1; the read numbers them 1, 2, 3, … in file order.
    EXPECT_EQ(back[i].number, static_cast<int>(i) + 1);
  }

  // What another XML reader sees: one element per region under
  // manipulate/delete, named after its kind.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(file.c_str()));
  const pugi::xml_node list = doc.child("manipulate").child("delete");
  int count = 0;
  for (pugi::xml_node e = list.first_child(); e; e = e.next_sibling()) ++count;
  EXPECT_EQ(count, 6);
  // The parser unescapes the attribute, so the raw name with &, <, > and both quotes comes back.
  EXPECT_STREQ(list.child("Cuboid").child("Detector").attribute("name").value(), "a&b<c>\"d\"'e'");
  // The Sphere's base is 0.7; exact equality shows the written text parses to the same double that
  // 0.7 + 0.1 gives here.
  EXPECT_EQ(list.child("Sphere").child("XAxis").attribute("from").as_double(), 0.7 + 0.1);
}

TEST_F(ManipulationFileTest, TheComposedTextHasTheFileLayout) {
  Region sphere;
  sphere.number = 1;
  sphere.kind = "Sphere";
  sphere.fromName = "centre";
  sphere.toName = "FMHW";
  sphere.x = {"H", 1.0, 0.1};
  sphere.y = {"K", -0.25, 0.1};
  sphere.z = {"L", 3.0, 0.1};
  sphere.parameter = {"I", 812.5, 0.0};
  Region empty;  // holds no region: not written
  // An empty detector and an empty entry write no Detector or entry element, numbers take their
  // shortest form ("1", not "1.0"), and the program and file go into a leading comment.
  EXPECT_EQ(ComposeManipulationText({sphere, empty}, "Kestrel 2.1", "/data/run.nxs"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\nProgram: Kestrel 2.1\nFile: /data/run.nxs\n-->\n"
            "<manipulate>\n<delete>\n<Sphere>\n<From name=\"centre\" />\n<To name=\"FMHW\" />\n"
            "<XAxis name=\"H\" from=\"1\" to=\"0.1\" />\n<YAxis name=\"K\" from=\"-0.25\" to=\"0.1\" />\n"
            "<ZAxis name=\"L\" from=\"3\" to=\"0.1\" />\n<PAxis name=\"I\" from=\"812.5\" to=\"0\" />\n"
            "</Sphere>\n</delete>\n</manipulate>\n");
}

TEST_F(ManipulationFileTest, AnEmptyListGivesAnEmptyDeleteElement) {
  const std::string file = Path("empty.xml");
  std::string message;
  ASSERT_TRUE(WriteManipulationFile(file, {}, "Kestrel", "", message));
  pugi::xml_document doc;
  // With parse_comments a comment written inside the delete element would count as a child, so the
  // check below also rules that out.
  ASSERT_TRUE(doc.load_file(file.c_str(), pugi::parse_default | pugi::parse_comments));
  const pugi::xml_node list = doc.child("manipulate").child("delete");
  ASSERT_TRUE(list);
  EXPECT_FALSE(list.first_child());
  // The list starts with one region, so an empty result shows the read replaces the list instead
  // of adding to it.
  RegionSnapshot back{Region{}};
  ASSERT_TRUE(ReadManipulationFile(file, back, message));
  EXPECT_TRUE(back.empty());
}

// Reads from text and not from a file; a comment between regions must not be taken for a region.
TEST_F(ManipulationFileTest, MissingElementsKeepTheDefaultsAndEachRegionReadsItsOwnElements) {
  // Two regions of the same kind: the second must not take the first one's
  // values. The first has no "Detector" (every detector).
  const std::string text =
      "<manipulate><delete>"
      "<Sphere><XAxis name=\"H\" from=\"1\" to=\"0.1\"/></Sphere>"
      "<!-- a comment between regions -->"
      "<Sphere><Detector name=\"ADET2\"/><XAxis name=\"H\" from=\"2\" to=\"0.2\"/><ZAxis from=\"7\"/></Sphere>"
      "<Frame><XAxis name=\"Frame\" from=\"3\" to=\"5\"/></Frame>"
      "</delete></manipulate>";
  RegionSnapshot regions;
  std::string message;
  ASSERT_TRUE(ReadManipulationText(text, regions, message)) << message;
  ASSERT_EQ(regions.size(), 3u);
  const Region defaults;
  // Region 0 has no Detector or entry element, so both stay empty, while its From, To and absent
  // axes keep the defaults of a fresh Region.
  EXPECT_EQ(regions[0].detector, "");
  EXPECT_EQ(regions[0].entry, "");
  EXPECT_EQ(regions[0].fromName, defaults.fromName);
  EXPECT_EQ(regions[0].toName, defaults.toName);
  EXPECT_EQ(regions[0].x.from, 1.0);
  EXPECT_EQ(regions[0].y.name, defaults.y.name);
  EXPECT_EQ(regions[0].parameter.name, defaults.parameter.name);
  EXPECT_EQ(regions[1].detector, "ADET2");
  EXPECT_EQ(regions[1].x.from, 2.0);
  EXPECT_EQ(regions[1].x.to, 0.2);
  // ZAxis has only a from attribute: the name keeps its default and the limit is read.
  EXPECT_EQ(regions[1].z.name, defaults.z.name);  // no name attribute
  EXPECT_EQ(regions[1].z.from, 7.0);
  EXPECT_EQ(regions[2].kind, "Frame");
  EXPECT_EQ(regions[2].x.to, 5.0);
}

TEST_F(ManipulationFileTest, FilesThatAreNotRegionFilesChangeNothing) {
  // Writes the content byte for byte in binary mode and returns the path, so the file holds
  // exactly the given string.
  auto write = [this](const std::string& name, const std::string& content) {
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  };
  const std::string cases[] = {
      write("plain.xml", "H K L\n1 0 0\n"),
      write("truncated.xml", "<manipulate><delete><Sphere><XAxis name=\"H\" from=\"1"),
      write("binary.xml", std::string("<manipulate>\0\1\2</manipulate>", 28)),
      write("empty.xml", ""),
      Path("missing.xml"),
  };
  for (const std::string& file : cases) {
    SCOPED_TRACE(file);
    Region kept;
    kept.kind = "Cuboid";
    // The list starts with one Cuboid so each failed read can be seen to leave it as it was; every
    // kind of failure gives the same message.
    RegionSnapshot regions{kept};
    std::string message;
    EXPECT_FALSE(ReadManipulationFile(file, regions, message));
    EXPECT_EQ(message, "Can not load file.");
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].kind, "Cuboid");
  }
}

TEST_F(ManipulationFileTest, XmlFilesOfAnotherKindAreRefusedWithTheirRoot) {
  // Another program's file, even with a "delete" element inside, gives no
  // empty list but a refusal that names what the file is.
  for (const auto& [text, root] : {std::pair{"<efficiency><delete><Sphere/></delete></efficiency>", "efficiency"},
                                   std::pair{"<?xml version=\"1.0\"?><parameters/>", "parameters"}}) {
    RegionSnapshot regions{Region{}};
    std::string message;
    EXPECT_FALSE(ReadManipulationText(text, regions, message)) << text;
    // The message must name the foreign root in angle brackets, such as <efficiency>.
    EXPECT_NE(message.find(std::string("<") + root + ">"), std::string::npos) << message;
    EXPECT_EQ(regions.size(), 1u);
  }
}

TEST_F(ManipulationFileTest, LimitsThatAreNoFiniteNumbersAreRefusedNamingTheRegion) {
  const struct {
    const char* region;
    const char* message;
  } cases[] = {
      {"<Sphere><XAxis name=\"H\" from=\"nan\" to=\"0.1\"/></Sphere>",
       "Region 2 (Sphere) cannot be read: its XAxis limit from=\"nan\" is not a finite number."},
      {"<Cuboid><YAxis from=\"0\" to=\"inf\"/></Cuboid>",
       "Region 2 (Cuboid) cannot be read: its YAxis limit to=\"inf\" is not a finite number."},
      {"<Cone><PAxis from=\"-NaN\"/></Cone>",
       "Region 2 (Cone) cannot be read: its PAxis limit from=\"-NaN\" is not a finite number."},
      {"<Frame><ZAxis from=\"three\"/></Frame>",
       "Region 2 (Frame) cannot be read: its ZAxis limit from=\"three\" is not a finite number."},
  };
  for (const auto& c : cases) {
    // A valid Sphere comes first, so the faulty region is number 2 in the message, and the first
    // region, though readable, must not be kept either.
    const std::string text = std::string("<manipulate><delete><Sphere><XAxis from=\"1\" to=\"2\"/></Sphere>") +
                             c.region + "</delete></manipulate>";
    RegionSnapshot regions{Region{}};
    std::string message;
    EXPECT_FALSE(ReadManipulationText(text, regions, message)) << text;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(regions.size(), 1u);  // nothing taken over
  }
}

TEST_F(ManipulationFileTest, AnUnwritableFileIsReported) {
  std::string message;
  // The folders below the temporary directory do not exist, so the file cannot be created and the
  // message starts with "Can not write".
  EXPECT_FALSE(WriteManipulationFile(Path("no/such/folder/x.xml"), {}, "Kestrel", "", message));
  EXPECT_NE(message.find("Can not write"), std::string::npos);
}

}  // namespace
}  // namespace kestrel
