// HDF5 files written here the way other programs write them: the HDF5 backend
// lists their whole hierarchy and values, equal to the NeXus API wherever the
// NeXus API reads them correctly.

#include <gtest/gtest.h>

#include <functional>

#include "ChildProcess.h"
#include "Hdf5Fixture.h"
#include "NexusDump.h"
#include "PlainHdf5Walk.h"
#include "nexus/io/Hdf5File.h"
#include "nexus/io/OpenNexusFile.h"

namespace kestrel {
namespace {

using test::Hdf5Writer;

// Dump from the project's own reader; an open failure comes back as text, so the comparisons fail
// with the error in view.
std::string DumpOf(const std::string& path) {
  std::string error;
  auto file = OpenNexusFile(path, &error);
  if (!file) return "open failed: " + error;
  // Checks that OpenNexusFile chose the HDF5 backend; being non-fatal, the dump is still produced.
  EXPECT_NE(dynamic_cast<Hdf5File*>(file.get()), nullptr);
  return test::DumpNexus(*file);
}

// What the NeXus API itself reports for HDF5 files, on a file it reads well:
// class hiding, attribute order, NX_CHAR lengths, scalars, trimmed texts.
TEST(Hdf5Fixtures, NeXusApiRulesAreReproduced) {
  // Files here hold the rules the NeXus API follows on HDF5 files it reads well; the dump must
  // equal its reference exactly.
  const std::string dir = test::ScratchDir("rules");
  const std::string path = dir + "/rules.h5";
  {
    // The inner scope ends the writer before reading, so its destructor has closed every handle
    // and the file.
    Hdf5Writer w(path);
    // zfirst comes before NX_class in creation order, so the dump shows whether attribute order
    // follows creation rather than name.
    w.StringAttr(w.root(), "zfirst", "abc");
    w.StringAttr(w.root(), "NX_class", "NXroot");
    // A 10-byte fixed string holding "xy": the dump reports len=10 got=2.
    w.StringAttr(w.root(), "padded", "xy", false, 10);
    // count is a scalar and one is a one-element array, so the two shapes of a single integer
    // attribute can be told apart.
    w.IntAttr(w.root(), "count", {7}, true);
    w.IntAttr(w.root(), "one", {8}, false);
    const hid_t e = w.Group(w.root(), "entry", "");
    w.StringAttr(e, "b_attr", "b");
    // NX_class is written between b_attr and a_attr; the group line shows it as class and hides it
    // from the attributes, leaving b_attr then a_attr.
    w.StringAttr(e, "NX_class", "NXentry");
    // Variable-length attribute "vlen value" (10 characters) is reported as len=11 got=10.
    w.StringAttr(e, "a_attr", "vlen value", true);
    // b, a and C are created in that order, but the dump lists C, a, b: name order, upper case
    // first.
    w.Ints(e, "b", {}, {5});
    w.Doubles(e, "a", {}, {2.5});
    w.Ints(e, "C", {2, 3}, {1, 2, 3, 4, 5, 6});
    // Surrounding blanks are trimmed: 15 characters become "padded text", dims=11.
    w.Strings(e, "text_scalar", {}, {"  padded text  "}, false);
    w.Strings(e, "text_one", {1}, {"one "}, false);
    // Two fixed 2-byte rows give dims=2x2 and the value "abcd".
    w.Strings(e, "text_rows", {2, 1}, {"ab", "cd"}, false);
    w.Strings(e, "vtext_scalar", {}, {" vlen scalar "}, true);
    w.Strings(e, "vtext_one", {1}, {"vlen one"}, true);
    // Attributes on dataset C, where NX_class is kept, unlike on groups.
    const hid_t d = w.Open(e, "C");
    w.StringAttr(d, "units", "counts");
    w.StringAttr(d, "NX_class", "SDS_CLASS");
    w.StringAttr(d, "vunits", "vlen attr", true);
    w.DoubleAttr(d, "scale", 1.5);
    // A group without NX_class is listed with class="".
    const hid_t n = w.Group(e, "noclass", "");
    w.Ints(n, "x", {1}, {9});
    // The tracked group records creation order: attributes come out zz then aa, while its datasets
    // still come out y before z.
    const hid_t t = w.Group(w.root(), "tracked", "NXentry", true);
    w.Ints(t, "z", {1}, {1});
    w.Ints(t, "y", {1}, {2});
    w.StringAttr(t, "zz", "1");
    w.StringAttr(t, "aa", "2");
  }
  const std::string dump = DumpOf(path);
  const test::ChildResult reference = test::NapiReferenceDump(path);
  // The reference must finish before comparing; how says whether it exited or got a signal.
  ASSERT_TRUE(reference.finished) << reference.how;
  EXPECT_EQ(dump, reference.output);
  // Each fragment, often several lines in a row, must appear in the dump so one rule at a time can
  // be seen failing.
  for (const char* line : {
           // Top level: NX_class stays; fixed strings report their declared size.
           "A @NX_class type=4 len=6 got=6 value=\"NXroot\"\n",
           "A @padded type=4 len=10 got=2 value=\"xy\"\n",
           "A @one type=24 len=1 got=1 value=[8]\n",
           // Groups: NX_class hidden, creation order, variable-length text + 1.
           "G /entry class=\"NXentry\"\nA /entry@b_attr type=4 len=1 got=1 value=\"b\"\n"
           "A /entry@a_attr type=4 len=11 got=10 value=\"vlen value\"\n",
           // Datasets keep NX_class; entries in name order (upper case first).
           "S /entry/C type=24\nD /entry/C type=24 rank=2 dims=2x3\n",
           "A /entry/C@NX_class type=4 len=9 got=9 value=\"SDS_CLASS\"\n",
           "D /entry/b type=24 rank=1 dims=1\n",
           "D /entry/text_scalar type=4 rank=1 dims=11\nV /entry/text_scalar \"padded text\"\n",
           "D /entry/text_rows type=4 rank=2 dims=2x2\nV /entry/text_rows \"abcd\"\n",
           "D /entry/vtext_scalar type=4 rank=1 dims=11\n",
           "G /entry/noclass class=\"\"\n",
           "A /tracked@zz type=4 len=1 got=1 value=\"1\"\nA /tracked@aa",
           "S /tracked/y type=24\nD /tracked/y type=24 rank=1 dims=1\nV /tracked/y [2]\nS /tracked/z",
       })
    EXPECT_NE(dump.find(line), std::string::npos) << line;
}

// write gets the scratch directory too, for cases that create companion files.
struct HostileCase {
  const char* name;
  std::function<void(const std::string& dir, const std::string& path)> write;
  std::vector<std::string> expected;  // lines (or runs of lines) of the dump
  // An empty string marks a file the NeXus API must reproduce exactly.
  const char* napiFault;              // how the NeXus API goes wrong, "" when it reads the file well
};

// ASSERT_TRUE in a void helper returns only from Write, so if creation fails the body is skipped
// and the test goes on with the next checks.
void Write(const std::string& path, const std::function<void(Hdf5Writer&)>& body, bool latest = false) {
  Hdf5Writer w(path, false, latest);
  ASSERT_TRUE(w.ok());
  body(w);
}

std::vector<HostileCase> HostileCases() {
  return {
      {"vlen_strings",
       [](const std::string&, const std::string& path) {
         Write(path, [](Hdf5Writer& w) {
           w.StringAttr(w.root(), "creator", "some program 1.0", true);
           const hid_t e = w.Group(w.root(), "entry", "NXentry");
           w.StringAttr(e, "title", "", true);
           w.Strings(e, "name", {}, {"vlen text"}, true);
           w.Strings(e, "name1", {1}, {"  x  "}, true);
           // Rows of variable-length strings become fixed rows of the longest text plus one: "ab"
           // and "c" give 2x3 with NUL padding.
           w.Strings(e, "rows", {2, 1}, {"ab", "c"}, true);
         });
       },
       {"A @creator type=4 len=17 got=16 value=\"some program 1.0\"\n",
        "A /entry@title type=4 len=1 got=0 value=\"\"\n",
        "D /entry/name type=4 rank=1 dims=9\n",
        "D /entry/name1 type=4 rank=1 dims=1\nV /entry/name1 \"x\"\n",
        "D /entry/rows type=4 rank=2 dims=2x3\nV /entry/rows \"ab\\x00c\\x00\\x00\"\n"},
       "rows of variable-length strings come back concatenated, not in rows"},
      {"string_array_attributes",
       [](const std::string&, const std::string& path) {
         Write(path, [](Hdf5Writer& w) {
           const hid_t e = w.Group(w.root(), "entry", "NXentry");
           // The array is joined with ", ": alpha, be and gamma make a 16-character value. "after"
           // follows the arrays to show later attributes are still listed.
           w.StringArrayAttr(e, "fixed", {"alpha", "be", "gamma"}, false);
           w.StringArrayAttr(e, "variable", {"x", "yz"}, true);
           w.StringAttr(e, "after", "y");
           w.Ints(e, "d", {1}, {1});
         });
       },
       {"A /entry@fixed type=4 len=16 got=16 value=\"alpha, be, gamma\"\n",
        "A /entry@variable type=4 len=5 got=5 value=\"x, yz\"\n", "A /entry@after type=4 len=1 got=1"},
       "NXgetnextattr fails at the first array attribute and hides all after it"},
      {"numeric_array_attribute",
       [](const std::string&, const std::string& path) {
         Write(path, [](Hdf5Writer& w) {
           // The same name d at the top level and in entry; only the top-level one tests a dataset
           // outside any group.
           w.Ints(w.root(), "d", {2}, {1, 2});
           const hid_t e = w.Group(w.root(), "entry", "NXentry");
           w.Ints(e, "d", {2}, {1, 2});
           const hid_t d = w.Open(e, "d");
           w.IntAttr(d, "arr", {1, 2, 3}, false);
           w.StringAttr(d, "after", "y");
         });
       },
       {"A /entry/d@arr type=24 len=3 got=3 value=[1,2,3]\nA /entry/d@after",
        // A dataset at the top level (the NeXus API cannot open those).
        "D /d type=24 rank=1 dims=2\nV /d [1,2]\n"},
       "array attributes stop NXgetnextattr; top-level datasets do not open"},
      {"string_array_datasets",
       [](const std::string&, const std::string& path) {
         Write(path, [](Hdf5Writer& w) {
           const hid_t e = w.Group(w.root(), "entry", "NXentry");
           w.Strings(e, "fixed", {3}, {"a", "bcd", "ef"}, false);
           w.Strings(e, "variable", {3}, {"a", "bcd", "ef"}, true);
           // Zero elements still give a second dimension of 1 and an empty value.
           w.Strings(e, "empty", {0}, {}, true);
         });
       },
       {"D /entry/fixed type=4 rank=2 dims=3x3\nV /entry/fixed \"a\\x00\\x00bcdef\\x00\"\n",
        "D /entry/variable type=4 rank=2 dims=3x4\nV /entry/variable \"a\\x00\\x00\\x00bcd\\x00ef\\x00\\x00\"\n",
        "D /entry/empty type=4 rank=2 dims=0x1\nV /entry/empty \"\"\n"},
       "string arrays are reported as one string (the first, or all concatenated)"},
      {"links",
       [](const std::string& dir, const std::string& path) {
         // Written first, as the target of the f_external link.
         Write(dir + "/other.h5", [](Hdf5Writer& w) {
           const hid_t g = w.Group(w.root(), "remote", "NXcollection");
           w.Ints(g, "value", {1}, {42});
         });
         Write(path, [&](Hdf5Writer& w) {
           const hid_t e = w.Group(w.root(), "entry", "NXentry");
           const hid_t s = w.Group(e, "sample", "NXsample");
           w.Ints(s, "temp", {1}, {300});
           // Soft links to a group and a dataset, a dangling one, a hard link, externals to a
           // missing and an existing file, a link back to the root, and a committed type.
           H5Lcreate_soft("/entry/sample", e, "a_soft_group", H5P_DEFAULT, H5P_DEFAULT);
           H5Lcreate_soft("/entry/sample/temp", e, "b_soft_data", H5P_DEFAULT, H5P_DEFAULT);
           H5Lcreate_soft("/nowhere", e, "c_dangling", H5P_DEFAULT, H5P_DEFAULT);
           H5Lcreate_hard(e, "sample/temp", e, "d_hard", H5P_DEFAULT, H5P_DEFAULT);
           H5Lcreate_external((dir + "/missing.h5").c_str(), "/x", e, "e_external_missing", H5P_DEFAULT,
                              H5P_DEFAULT);
           H5Lcreate_external((dir + "/other.h5").c_str(), "/remote", e, "f_external", H5P_DEFAULT, H5P_DEFAULT);
           H5Lcreate_soft("/", e, "g_up", H5P_DEFAULT, H5P_DEFAULT);
           const hid_t type = H5Tcopy(H5T_STD_I32LE);
           H5Tcommit2(e, "h_named_type", type, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
           H5Tclose(type);
           // The expected count=10 is every link in entry: a_soft_group through h_named_type,
           // sample and z_last.
           w.Ints(e, "z_last", {1}, {1});
         });
       },
       {"G /entry/a_soft_group class=\"NXsample\"\nS /entry/a_soft_group/temp type=24\n",
        "S /entry/b_soft_data type=24\nD /entry/b_soft_data type=24 rank=1 dims=1\nV /entry/b_soft_data [300]\n",
        "V /entry/b_soft_data [300]\nS /entry/d_hard type=24\n",
        "G /entry/f_external class=\"NXcollection\"\nS /entry/f_external/value type=24\n",
        "V /entry/f_external/value [42]\n", "G /entry/sample class=\"NXsample\"\n", "V /entry/z_last [1]\n",
        "I /entry count=10 name=entry class=NXentry\n"},
       "a dangling link ends NXgetnextentry; a link back up is followed without end"},
      {"many_attributes",
       [](const std::string&, const std::string& path) {
         Write(
             path,
             [](Hdf5Writer& w) {
               const hid_t e = w.Group(w.root(), "entry", "NXentry");
               // Twelve attributes in a scrambled order, written in the newest format; only their
               // presence is checked, since the order must match the NeXus API instead.
               for (const char* name : {"m", "k", "x", "a", "q", "c", "z", "b", "y", "d", "w", "e"})
                 w.StringAttr(e, name, name);
               w.Ints(e, "d", {1}, {1});
             },
             true);
       },
       {"A /entry@m type=4 len=1 got=1 value=\"m\"\n", "A /entry@a type=4 len=1 got=1 value=\"a\"\n",
        "A /entry@e type=4 len=1 got=1 value=\"e\"\n", "A /entry@z type=4 len=1 got=1 value=\"z\"\n"},
       // Dense attribute storage without creation order: the order of the
       // library's index, the same for both.
       ""},
      {"other_types",
       [](const std::string&, const std::string& path) {
         Write(path, [](Hdf5Writer& w) {
           const hid_t e = w.Group(w.root(), "entry", "NXentry");
           struct Pair {
             std::int32_t a;
             double b;
           } pairs[2] = {{1, 2.0}, {3, 4.0}};
           const hid_t compound = H5Tcreate(H5T_COMPOUND, sizeof(Pair));
           H5Tinsert(compound, "a", HOFFSET(Pair, a), H5T_NATIVE_INT32);
           H5Tinsert(compound, "b", HOFFSET(Pair, b), H5T_NATIVE_DOUBLE);
           hsize_t two = 2;
           const hid_t space = H5Screate_simple(1, &two, nullptr);
           hid_t data = H5Dcreate2(e, "compound", compound, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
           H5Dwrite(data, compound, H5S_ALL, H5S_ALL, H5P_DEFAULT, pairs);
           H5Dclose(data);
           // Booleans as some programs store them: an 8-bit enumeration.
           const hid_t boolean = H5Tenum_create(H5T_NATIVE_INT8);
           std::int8_t no = 0, yes = 1;
           H5Tenum_insert(boolean, "FALSE", &no);
           H5Tenum_insert(boolean, "TRUE", &yes);
           // Two 8-bit enumeration values, listed as [1,0] with type=20.
           const std::int8_t flags[2] = {1, 0};
           data = H5Dcreate2(e, "flags", boolean, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
           H5Dwrite(data, boolean, H5S_ALL, H5S_ALL, H5P_DEFAULT, flags);
           H5Dclose(data);
           H5Tclose(boolean);
           H5Tclose(compound);
           H5Sclose(space);
         });
       },
       {"S /entry/compound type=-1\nD /entry/compound type=-1 rank=1 dims=2\nV /entry/compound refused: invalid\n",
        "D /entry/flags type=20 rank=1 dims=2\nV /entry/flags [1,0]\n"},
       "enumerations (booleans) have no NeXus type"},
  };
}

TEST(Hdf5Fixtures, HostileFilesListWholeHierarchy) {
  const std::string dir = test::ScratchDir("hostile");
  // Each case gets its own file in one scratch directory; SCOPED_TRACE names the case in any
  // failure.
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name + ".h5";
    c.write(dir, path);
    const std::string dump = DumpOf(path);
    // No "error" may appear anywhere in the dump, whether or not the NeXus API copes.
    EXPECT_EQ(dump.find("error"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("read-error"), std::string::npos) << dump;
    for (const std::string& line : c.expected) EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;
    // An independent look with the HDF5 C API finds the same hierarchy.
    EXPECT_EQ(test::StructureOf(dump), test::PlainHdf5Walk(path));
    // The NeXus API in a child process: equal where it reads the file well,
    // otherwise it must really go wrong as the case says.
    const test::ChildResult reference = test::NapiReferenceDump(path);
    // With a fault given, the case passes only if the child failed or its output differs, so a
    // NeXus API that starts reading the file correctly is reported.
    if (*c.napiFault == '\0') {
      ASSERT_TRUE(reference.finished) << reference.how;
      EXPECT_EQ(dump, reference.output);
    } else {
      EXPECT_TRUE(!reference.finished || reference.output != dump) << "the NeXus API now reads " << c.name;
    }
  }
}

}  // namespace
}  // namespace kestrel
