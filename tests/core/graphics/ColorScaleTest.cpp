/*
 * Tests the colour-scale core: values become colours through ParaColor and CColorList,
 * ColorMapper's table-based bulk mapping is checked against single-value GetColor, .sca scale
 * files are written, read and rejected in a per-test folder, and the shipped scales are located
 * and copied. Tests that touch files use the ScaleDir fixture, which also collects the messages
 * shown; pure mapping tests use plain TEST. Expected colours are traced from the default scale
 * (white at 0, black at 1) or from points set up in the test itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "support/Hooks.h"
#include "graphics/CColorList.h"
#include "graphics/ColorScaleDirectory.h"
#include "graphics/ParaColor.h"
#include "graphics/ScaFile.h"
#include "numeric/Empty.h"
#include "support/TestFolder.h"

namespace kestrel {
namespace {
namespace fs = std::filesystem;

// The colour GetColor gives EMPTY with default limits, as the first case below shows.
constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kEmptyColor = 0xF0FFFF;
const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// Truncating binary writes let each test control every byte, line endings included.
void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh scale directory per test, and the messages shown meanwhile.
class ScaleDir : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = kestrel::testsupport::NewFolder("kestrel-colsca");
    SetMessageHook([this](const std::string& text) { messages_.push_back(text); });
  }
  // Permissions are restored on every entry before removal, because a test may leave a
  // write-protected scale behind; errors are ignored.
  void TearDown() override {
    SetMessageHook(nullptr);
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // The directory with a trailing slash, the form Directory() reports.
  std::string Dir() const { return dir_.string() + "/"; }

  fs::path dir_;
  std::vector<std::string> messages_;
};

// ---- value to colour ----------------------------------------------------

TEST(ParaColor, GetColorLimitsEmptyAndDefaultScale) {
  // Value 250 on 0..500 gives t = 0.5, and 255 × 0.5 = 127.5 is truncated to 127 in each channel.
  // Values at or above 500 give black, and values at or below 0 give white.
  ParaColor c;  // Default scale, 0 .. 500, relative
  struct Case {
    double value;
    ColorRef expected;
  } cases[] = {
      {EMPTY, kEmptyColor}, {500.0, 0x000000}, {1e9, 0x000000}, {0.0, kWhite},
      {-3.0, kWhite},       {250.0, 0x7F7F7F},  // 127.5 truncated
      {kNaN, 0},            // NaN is neither below nor above: the scale gives black
  };
  for (const Case& k : cases) EXPECT_EQ(c.GetColor(k.value), k.expected) << k.value;

  // The empty colour wins in absolute mode too, before any comparison with the limits.
  c.relative = 0;
  EXPECT_EQ(c.GetColor(EMPTY), kEmptyColor);
  c.limits.lowerValue = EMPTY;  // even when the lower limit is EMPTY itself
  EXPECT_EQ(c.GetColor(EMPTY), kEmptyColor);
}

// In absolute mode the point positions are data values. 200 lies halfway between 100 and 300, so
// red and blue each get 255 × 0.5 → 127. Values before, at or after the outer points give 0, but
// the last point itself gives its own colour.
TEST(ParaColor, AbsoluteDistributionUsesDataValuesAsPositions) {
  ParaColor c;
  c.relative = 0;
  c.limits.lowerValue = 0;
  c.limits.upperValue = 1000;
  CColorList& list = c.List();
  list.Clear();
  list.InsertPoint(100, MakeColorRef(255, 0, 0), CColorList::kBehindEqual);
  list.InsertPoint(300, MakeColorRef(0, 0, 255), CColorList::kBehindEqual);
  EXPECT_EQ(c.GetColor(200), MakeColorRef(127, 0, 127));
  EXPECT_EQ(c.GetColor(300), MakeColorRef(0, 0, 255));
  EXPECT_EQ(c.GetColor(50), 0u);   // before the first point
  EXPECT_EQ(c.GetColor(100), 0u);  // at the first point
  EXPECT_EQ(c.GetColor(400), 0u);  // after the last point

  // In relative mode with limits 0..1000, 500 maps to t = 0.5, which lies before the first point
  // at 100, so the result is 0.
  c.relative = 1;  // the same points now lie far outside 0..1
  EXPECT_EQ(c.GetColor(500), 0u);
}

// ScaleColor at exactly 0 gives 0, not the white of the first point. At 0.25 white fades to black:
// 255 × 0.75 = 191.25 → 191. A list with no points gives 0 everywhere.
TEST(CColorList, ScaleColorOutsideThePoints) {
  CColorList list;  // 0 white, 1 black
  EXPECT_EQ(list.ScaleColor(0.0), 0u);
  EXPECT_EQ(list.ScaleColor(-1.0), 0u);
  EXPECT_EQ(list.ScaleColor(1.5), 0u);
  EXPECT_EQ(list.ScaleColor(1.0), 0u);
  EXPECT_EQ(list.ScaleColor(0.25), MakeColorRef(191, 191, 191));
  list.Clear();
  EXPECT_EQ(list.ScaleColor(0.5), 0u);
}

// InsertPoint returns the new index. kBehindEqual goes after all equal positions and kBeforeEqual
// goes before them. Trace: [1,2,3,4] with 2 and 3 at 0.5; inserting 5 behind gives index 3 →
// [1,2,3,5,4]; inserting 6 before gives index 1 → [1,6,2,3,5,4].
TEST(CColorList, InsertPointTies) {
  CColorList list;
  list.Clear();
  list.InsertPoint(0.0, 1, CColorList::kBehindEqual);
  list.InsertPoint(0.5, 2, CColorList::kBehindEqual);
  list.InsertPoint(0.5, 3, CColorList::kBehindEqual);
  list.InsertPoint(1.0, 4, CColorList::kBehindEqual);
  EXPECT_EQ(list.InsertPoint(0.5, 5, CColorList::kBehindEqual), 3u);
  EXPECT_EQ(list.InsertPoint(0.5, 6, CColorList::kBeforeEqual), 1u);
  std::vector<ColorRef> order;
  for (const ColorPoint& p : list.Points()) order.push_back(p.color);
  EXPECT_EQ(order, (std::vector<ColorRef>{1, 6, 2, 3, 5, 4}));
}

// The bitmap has 4 bytes per pixel, in the order blue, green, red, 0. In the 4×2 bitmap, column 2
// (byte 8) is halfway and row 1 starts at byte 16.
TEST(ParaColor, ScaleBitmapLayout) {
  ParaColor c;
  c.limits.lowerColor = MakeColorRef(1, 2, 3);
  c.limits.upperColor = MakeColorRef(4, 5, 6);
  const auto h = c.MakeScaleBitmap(4, 2, false);
  ASSERT_EQ(h.size(), 4u * 2 * 4);
  EXPECT_EQ((std::vector<int>{h[0], h[1], h[2], h[3]}), (std::vector<int>{3, 2, 1, 0}));  // B G R 0: lower value
  EXPECT_EQ(h[8], 0x7F);       // column 2: halfway
  EXPECT_EQ(h[16 + 8], 0x7F);  // every row alike

  const auto v = c.MakeScaleBitmap(1, 4, true);
  ASSERT_EQ(v.size(), 16u);
  // Rows are bottom-up: the last stored row is the top one, the upper colour.
  EXPECT_EQ((std::vector<int>{v[12], v[13], v[14]}), (std::vector<int>{6, 5, 4}));
  // Value 375 on 0..500 is t = 0.75 on the white-to-black scale: 255 × 0.25 = 63.75 → 63.
  EXPECT_EQ(v[8], 63);  // stored row 2 is row 1 from the top: value 375, t = 0.75
  // A zero width, or a size too large to allocate, yields an empty vector.
  EXPECT_TRUE(c.MakeScaleBitmap(0, 5, true).empty());
  EXPECT_TRUE(c.MakeScaleBitmap(100000, 100000, true).empty());
}

// ---- bulk mapping ---------------------------------------------------------

TEST(ColorMapper, MatchesGetColorOnEdgesAndWithinQuantisation) {
  // Limits are −10..10 with lower colour 0x0000FF and upper colour 0x00FF00; the scale runs blue,
  // white, red.
  ParaColor c;
  c.limits.lowerValue = -10;
  c.limits.upperValue = 10;
  c.limits.lowerColor = 0x0000FF;
  c.limits.upperColor = 0x00FF00;
  c.List().Clear();
  c.List().InsertPoint(0.0, MakeColorRef(0, 0, 255), CColorList::kBehindEqual);
  c.List().InsertPoint(0.5, MakeColorRef(255, 255, 255), CColorList::kBehindEqual);
  c.List().InsertPoint(1.0, MakeColorRef(255, 0, 0), CColorList::kBehindEqual);

  // value / reference x monitor (monitor 2)
  const std::vector<double> values = {EMPTY, 1, -6, 5, 10, -10, 3, 1, 0, 2, 0};
  const std::vector<double> refs = {1, EMPTY, 1, 1, 2, 2, 1, 0, 0, 4, 1};
  std::vector<std::uint32_t> out(values.size());
  c.MapSlice(values.data(), refs.data(), values.size(), out.data(), 2.0);
  // Each entry traces value / reference × 2: an EMPTY value or reference gives EMPTY, −6/1 gives
  // −12, 10/2 gives 10, 1/0 gives INFINITY, 0/0 gives NaN and 2/4 gives 1.
  const double shown[] = {EMPTY, EMPTY, -12, 10, 10, -10, 6, INFINITY, kNaN, 1, 0};
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ColorRef expected = c.GetColor(shown[i]);
    // Only values strictly inside the limits pass through the mapper's table, so they may differ
    // by one per channel; limits, out-of-range, empty and non-finite values must match exactly.
    if (i == 6 || i == 9 || i == 10) {  // inside the range: the table's quantisation
      for (int shift : {0, 8, 16})
        EXPECT_NEAR(static_cast<int>((out[i] >> shift) & 0xFF), static_cast<int>((expected >> shift) & 0xFF), 1)
            << i;
    } else {
      EXPECT_EQ(out[i], expected) << i;
    }
  }
  EXPECT_EQ(out[0], kEmptyColor);
  EXPECT_EQ(out[4], 0x00FF00u);  // exactly the upper value
  EXPECT_EQ(out[5], 0x0000FFu);  // exactly the lower value

  // Without references, in the pixel layout of the images.
  const double plain[] = {EMPTY, -20, 20};
  std::uint32_t px[3];
  ColorMapper(c, PixelFormat::Rgb32).Map(plain, nullptr, 3, px);
  // In Rgb32 the top byte becomes 0xFF and the lowest and third bytes of the ColorRef trade
  // places: 0xF0FFFF becomes 0xFFFFFFF0. Without references, −20 and 20 fall below and above the
  // limits.
  EXPECT_EQ(px[0], 0xFFFFFFF0u);
  EXPECT_EQ(px[1], 0xFFFF0000u);  // lower colour red
  EXPECT_EQ(px[2], 0xFF00FF00u);
}

// The check runs over 100001 evenly spaced values in both modes. The absolute range is 0..1 so
// that the default points at 0 and 1 cover it.
TEST(ColorMapper, DenseSweepStaysWithinOneStepOfGetColor) {
  for (int relative : {1, 0}) {
    ParaColor c;
    c.relative = relative;
    c.limits.lowerValue = 0.0;
    c.limits.upperValue = relative ? 1000.0 : 1.0;
    const ColorMapper m(c);
    int worst = 0;
    for (int i = 0; i <= 100000; ++i) {
      const double v = c.limits.upperValue * i / 100000.0;
      const ColorRef a = m.Map(v), b = c.GetColor(v);
      for (int shift : {0, 8, 16})
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
    }
    EXPECT_LE(worst, 1) << "relative " << relative;
  }
}

TEST(ColorMapper, BulkMappingEqualsSingleValues) {
  // The bulk path works on several cells at once; it must agree with the
  // single-value path for every kind of value and every tail length.
  ParaColor c;
  c.limits.lowerValue = -1;
  c.limits.upperValue = 3;
  const double special[] = {EMPTY, kNaN, INFINITY, -INFINITY, -1, 3, -1.0000001, 2.9999999, 0, 1e308, -1e308};
  std::vector<double> values, refs;
  for (int i = 0; i < 1500; ++i) {
    // Every seventh value is a special one, cycling through all eleven. The rest spread over −2..4
    // via the multiplier 7919 mod 1000. References are EMPTY on every 13th cell, 0 on other 11th
    // cells, and 0.5, 1.5 or 2.5 elsewhere.
    values.push_back(i % 7 == 0 ? special[(i / 7) % 11] : -2 + 6.0 * ((i * 7919) % 1000) / 1000.0);
    refs.push_back(i % 13 == 0 ? EMPTY : (i % 11 == 0 ? 0.0 : 0.5 + (i % 3)));
  }
  ColorMapper m(c, PixelFormat::Rgb32);
  for (bool wide : {true, false})
  for (std::size_t n : {std::size_t{1500}, std::size_t{513}, std::size_t{7}}) {
    SCOPED_TRACE(testing::Message() << "wide vectors " << wide << ", " << n << " cells");
    m.SetWideVectors(wide);
    std::vector<std::uint32_t> out(n), outPlain(n);
    m.Map(values.data(), refs.data(), n, out.data(), 2.5);
    m.Map(values.data(), nullptr, n, outPlain.data(), 2.5);
    for (std::size_t i = 0; i < n; ++i) {
      const double shown = values[i] == EMPTY || refs[i] == EMPTY ? EMPTY : values[i] / refs[i] * 2.5;
      ASSERT_EQ(out[i], m.Map(shown)) << i << " " << values[i] << " / " << refs[i];
      ASSERT_EQ(outPlain[i], m.Map(values[i] == EMPTY ? EMPTY : values[i] * 2.5)) << i;
    }
  }
}

// With equal limits, a value at the limit gets the upper colour and one below it the lower colour.
// When the width overflows to infinity, the test only requires that mapping does not crash.
TEST(ColorMapper, DegenerateRangeOnlyUsesTheLimitColours) {
  ParaColor c;
  c.limits.lowerValue = c.limits.upperValue = 5;
  c.limits.lowerColor = 1;
  c.limits.upperColor = 2;
  const ColorMapper m(c);
  EXPECT_EQ(m.Map(5), 2u);
  EXPECT_EQ(m.Map(4), 1u);
  c.limits.lowerValue = -1.7e308 * 0.9;
  c.limits.upperValue = 1.7e308;  // width overflows to infinity
  const ColorMapper wide(c);
  EXPECT_NO_FATAL_FAILURE(wide.Map(0.0));
}

// ---- .sca files -------------------------------------------------------------

TEST_F(ScaleDir, MissingDefaultAndNegPosAreCreated) {
  ColorLimits limits;
  CColorList list;
  // BindSettings adds the missing slash and writes Default.sca with CR LF lines and %f positions,
  // without reporting anything.
  list.BindSettings(&limits, dir_.string());  // no trailing slash
  EXPECT_EQ(list.Directory(), Dir());
  EXPECT_EQ(ReadFile(dir_ / "Default.sca"), "0.000000   0   16777215\r\n1.000000   0   0\r\n");
  EXPECT_TRUE(messages_.empty());

  // Loading a missing NegPos creates it, settings lines included, and applies those settings to
  // the bound limits.
  ASSERT_TRUE(list.LoadScale("NegPos"));
  EXPECT_EQ(ReadFile(dir_ / "NegPos.sca"),
            "0.000000   0   16711680\r\n0.500000   0   16777215\r\n1.000000   0   255\r\n"
            "MinVal: -10.000000\r\nMinCol: 16776960\r\nMaxVal: 10.000000\r\nMaxCol: 65535\r\n");
  EXPECT_EQ(limits.lowerValue, -10.0);
  EXPECT_EQ(limits.upperColor, 65535u);
  EXPECT_EQ(list.Points().size(), 3u);
  EXPECT_EQ(list.Name(), "NegPos");
}

TEST_F(ScaleDir, RoundTripKeepsPointsSpareAndStoredSettings) {
  ColorLimits limits;
  CColorList list;
  list.BindSettings(&limits, Dir());
  list.Clear();
  list.InsertPoint(-0.25, 0x123456, CColorList::kBehindEqual);
  list.InsertPoint(0.75, 0xFFFFFF, CColorList::kBehindEqual);
  // Only the settings whose store flag is set are written. The huge lower value checks that a very
  // long %f number still fits on its line.
  limits.storeLowerValue = 1;
  limits.lowerValue = -1.7e308;  // a very long "%f" number
  limits.storeUpperColor = 1;
  limits.upperColor = 0xABCDEF;
  limits.storeEmptyColor = 1;
  limits.emptyColor = 7;
  WriteFile(dir_ / "Spare.sca", "0.5   -42   255\r\n");
  ASSERT_TRUE(list.SaveScale("Copy"));

  // Loading into fresh limits restores the stored settings and their flags; storeLowerColor stays
  // 0 because that colour was never written.
  ColorLimits other;
  CColorList back;
  back.BindSettings(&other, Dir());
  ASSERT_TRUE(back.LoadScale("Copy"));
  ASSERT_EQ(back.Points().size(), 2u);
  EXPECT_EQ(back.Points()[0].position, -0.25);
  EXPECT_EQ(back.Points()[0].color, 0x123456u);
  EXPECT_EQ(other.lowerValue, -1.7e308);
  EXPECT_EQ(other.storeLowerValue, 1);
  EXPECT_EQ(other.storeLowerColor, 0);
  EXPECT_EQ(other.upperColor, 0xABCDEFu);
  EXPECT_EQ(other.emptyColor, 7u);

  // A non-zero spare field survives loading, and SaveScale("") rewrites the current file with the
  // position in %f form.
  ASSERT_TRUE(back.LoadScale("Spare"));
  EXPECT_EQ(back.Points()[0].spare, -42);
  ASSERT_TRUE(back.SaveScale(""));  // under the current name
  EXPECT_NE(ReadFile(dir_ / "Spare.sca").find("0.500000   -42   255\r\n"), std::string::npos);

  EXPECT_EQ(back.ListScales(), (std::vector<std::string>{"Copy", "Default", "Spare"}));
}

TEST_F(ScaleDir, ReadingRules) {
  ColorLimits limits;
  limits.emptyColor = 99;
  CColorList list;
  list.BindSettings(&limits, Dir());

  // Only an empty-colour line: no point, the empty colour restored.
  WriteFile(dir_ / "Emp.sca", "EmpCol: 4242\r\n");
  ASSERT_TRUE(list.LoadScale("Emp"));
  EXPECT_TRUE(list.Points().empty());
  EXPECT_EQ(limits.emptyColor, 4242u);
  EXPECT_EQ(limits.storeEmptyColor, 1);

  // Loading another file leaves the empty colour alone; several spaces,
  // tabs, CR, blank lines and a last line without LF are read.
  limits.storeLowerValue = 1;
  // The file mixes runs of spaces, tabs, blank lines and a settings key with no space after the
  // colon. Its last line has no LF and still becomes the third point.
  WriteFile(dir_ / "Loose.sca", "\r\n0.0  0\t255\r\n\r\n  1   0    65280   \r\nMaxVal:7.5\r\n0.5 0 1");
  ASSERT_TRUE(list.LoadScale("Loose"));
  ASSERT_EQ(list.Points().size(), 3u);
  EXPECT_EQ(list.Points()[1].color, 65280u);
  EXPECT_EQ(list.Points()[2].position, 0.5);  // file order is kept
  EXPECT_EQ(limits.emptyColor, 4242u);
  EXPECT_EQ(limits.storeLowerValue, 0);  // cleared by every load
  EXPECT_EQ(limits.upperValue, 7.5);
}

TEST_F(ScaleDir, MalformedFilesFailClearlyAndChangeNothing) {
  ColorLimits limits;
  CColorList list;
  list.BindSettings(&limits, Dir());
  ASSERT_TRUE(list.LoadScale("NegPos"));
  const std::vector<ColorPoint> before = list.Points();
  const ColorLimits limitsBefore = limits;

  // Each case must fail with a message that contains its reason and the file name. The list's
  // name, its points and the limits must stay as NegPos left them.
  struct Case {
    const char* text;
    const char* reason;  // part of the message
  } cases[] = {
      {"0.0 0\r\n", "line 1"},
      {"0.0 0 255\r\n1.0 0 0 7\r\n", "line 2"},
      {"zero 0 255\r\n", "position"},
      {"0.5 0.5 255\r\n", "spare"},
      {"0.5 0 0x00FF\r\n", "colour"},
      {"0.5 0 99999999999\r\n", "colour"},
      {"nan 0 1\r\n", "position"},
      {"MinVal: low\r\n", "settings"},
      {"MaxCol:\r\n", "settings"},
      {"\x7f\x45\x4c\x46\x02\x01\x01\n", "line 1"},
  };
  for (const Case& k : cases) {
    WriteFile(dir_ / "Bad.sca", k.text);
    std::string error;
    EXPECT_FALSE(list.LoadScale("Bad", &error)) << k.text;
    EXPECT_NE(error.find(k.reason), std::string::npos) << error;
    EXPECT_NE(error.find("Bad.sca"), std::string::npos) << error;
    EXPECT_EQ(list.Name(), "NegPos");
    ASSERT_EQ(list.Points().size(), before.size());
    EXPECT_EQ(list.Points()[1].color, before[1].color);
    EXPECT_EQ(limits.lowerValue, limitsBefore.lowerValue);
  }
  // The remaining failures are a line of 500 characters, a file one byte over kMaxScaFileBytes and
  // a directory named like a scale file.
  WriteFile(dir_ / "Long.sca", std::string(500, '1') + " 0 0\r\n");
  std::string error;
  EXPECT_FALSE(list.LoadScale("Long", &error));
  EXPECT_NE(error.find("longer"), std::string::npos) << error;
  WriteFile(dir_ / "Huge.sca", std::string(kMaxScaFileBytes + 1, '\n'));
  EXPECT_FALSE(list.LoadScale("Huge", &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  fs::create_directory(dir_ / "Folder.sca");
  EXPECT_FALSE(list.LoadScale("Folder", &error));
  EXPECT_EQ(list.Name(), "NegPos");
}

TEST_F(ScaleDir, UnknownOrUnusableNamesChangeNothing) {
  ColorLimits limits;
  CColorList list;
  list.BindSettings(&limits, Dir());
  EXPECT_FALSE(list.LoadScale("NoSuchScale"));
  EXPECT_EQ(list.Name(), "Default");
  EXPECT_EQ(list.Points().size(), 2u);
  // Names that are empty, contain a path separator or are dot entries are rejected for loading.
  // Only "" is exempt from the save check, since it means the current name.
  for (const char* name : {"", "../escape", "a/b", ".", ".."}) {
    EXPECT_FALSE(list.LoadScale(name)) << name;
    if (*name) {  // "" saves under the current name
      EXPECT_FALSE(list.SaveScale(name)) << name;
    }
  }
  EXPECT_FALSE(list.SaveScale(std::string(250, 'x')));
  // A 250-character name is refused, and nothing may be written outside the scale folder.
  EXPECT_FALSE(fs::exists(dir_.parent_path() / "escape.sca"));
}

TEST_F(ScaleDir, WriteProtectedScaleIsNotOverwritten) {
  ColorLimits limits;
  CColorList list;
  list.BindSettings(&limits, Dir());
  // SetReadOnly records the flag in the limits and protects the file, so the later save fails and
  // leaves the bytes unchanged.
  ASSERT_TRUE(list.SetReadOnly(true));
  EXPECT_EQ(limits.readOnly, 1);
  const std::string before = ReadFile(dir_ / "Default.sca");
  list.InsertPoint(0.5, 0x00FF00, CColorList::kBehindEqual);
  EXPECT_FALSE(list.SaveScale());
  EXPECT_EQ(ReadFile(dir_ / "Default.sca"), before);

  // A second list bound to the same folder reads the flag back from the file's permissions;
  // clearing it lets the first list save again.
  CColorList again;
  ColorLimits l2;
  again.BindSettings(&l2, Dir());
  EXPECT_EQ(l2.readOnly, 1);  // read from the file's permissions
  ASSERT_TRUE(again.SetReadOnly(false));
  EXPECT_TRUE(list.SaveScale());
}

TEST_F(ScaleDir, InaccessibleDirectoryIsReported) {
  ColorLimits limits;
  CColorList list;
  const fs::path cwd = fs::current_path();
  // The working directory is restored before any assertion, so a failure cannot leave it changed.
  // An unusable folder yields one message, an empty Directory() and a Default.sca in the current
  // directory.
  fs::current_path(dir_);  // scale files then live in the current directory
  list.BindSettings(&limits, (dir_ / "missing").string());
  fs::current_path(cwd);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Can not access to the color list directory.");
  EXPECT_EQ(list.Directory(), "");
  EXPECT_TRUE(fs::exists(dir_ / "Default.sca"));
}

// ---- shipped scales -----------------------------------------------------------

TEST_F(ScaleDir, ShippedScalesAreCopiedOnceAndParse) {
  // KESTREL_BIN_DIR comes from the build. The first call copies the shipped scales into the empty
  // user folder and returns its path with a slash.
  const std::string shipped = std::string(KESTREL_BIN_DIR) + "/colsca/";
  ASSERT_TRUE(fs::exists(shipped + "Uniform.sca")) << "the build copies the scales beside the programs";
  const fs::path user = dir_ / "user" / "colsca";
  EXPECT_EQ(PrepareColorScaleDirectory(user.string() + "/", shipped), user.string() + "/");
  EXPECT_TRUE(fs::exists(user / "Default.sca"));
  WriteFile(user / "Uniform.sca", "0 0 0\r\n");
  // The second call gives the path without a slash. It must not overwrite the edited Uniform.sca,
  // because the folder already holds scales.
  PrepareColorScaleDirectory(user.string(), shipped);  // the folder has scales: nothing copied
  EXPECT_EQ(ReadFile(user / "Uniform.sca"), "0 0 0\r\n");

  // Every shipped scale parses; the built-in ones are exactly what the
  // program would write itself.
  int count = 0;
  for (const auto& e : fs::directory_iterator(shipped)) {
    ScaContent content;
    std::string error;
    // Each shipped file must parse with at least two points, and at least five files must exist.
    EXPECT_TRUE(ParseSca(ReadFile(e.path()), content, error)) << e.path() << ": " << error;
    EXPECT_GE(content.points.size(), 2u) << e.path();
    ++count;
  }
  EXPECT_GE(count, 5);
  ColorLimits limits;
  CColorList list;
  list.BindSettings(&limits, Dir());
  list.LoadScale("NegPos");
  // The files the program writes for NegPos and Default must equal the shipped ones byte for byte.
  EXPECT_EQ(ReadFile(dir_ / "NegPos.sca"), ReadFile(shipped + "NegPos.sca"));
  EXPECT_EQ(ReadFile(dir_ / "Default.sca"), ReadFile(shipped + "Default.sca"));

  // A folder that cannot be made: the shipped folder is used instead.
  WriteFile(dir_ / "plainfile", "x");
  // A folder path under a regular file cannot be created, so the shipped folder itself is
  // returned.
  EXPECT_EQ(PrepareColorScaleDirectory((dir_ / "plainfile" / "colsca").string(), shipped), shipped);
}

// An installed program (PREFIX/bin/kestrel) finds the scales installed to
// PREFIX/share/kestrel/colsca; scales beside the program come first.
TEST_F(ScaleDir, InstalledProgramFindsTheInstalledScales) {
  const fs::path prefix = dir_ / "prefix";
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "kestrel" / "colsca");
  WriteFile(prefix / "share" / "kestrel" / "colsca" / "Gray.sca", "0 0 0\r\n");
  const std::string program = (prefix / "bin" / "kestrel").string();
  // With only the installed share folder present it is chosen; once a colsca folder exists beside
  // the program, that one comes first.
  EXPECT_EQ(ShippedColorScaleDirectory(program), (prefix / "share" / "kestrel" / "colsca").string() + "/");
  fs::create_directories(prefix / "bin" / "colsca");
  WriteFile(prefix / "bin" / "colsca" / "Gray.sca", "0 0 0\r\n");
  EXPECT_EQ(ShippedColorScaleDirectory(program), (prefix / "bin" / "colsca").string() + "/");
}

// Relative luminance must rise strictly from point to point in file order.
TEST(ShippedScales, UniformScaleLightnessRises) {
  ScaContent content;
  std::string error;
  const std::string path = std::string(KESTREL_BIN_DIR) + "/colsca/Uniform.sca";
  ASSERT_TRUE(ParseSca(ReadFile(path), content, error)) << error;
  double last = -1;
  for (const ColorPoint& p : content.points) {
    // Relative luminance of the sRGB colour.
    auto lin = [](int c) {
      const double v = c / 255.0;
      // The standard sRGB decoding of one 0..255 channel to linear light, before the Rec. 709
      // luminance weights are applied.
      return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double y = 0.2126 * lin(RedOf(p.color)) + 0.7152 * lin(GreenOf(p.color)) + 0.0722 * lin(BlueOf(p.color));
    EXPECT_GT(y, last) << p.position;
    last = y;
  }
}

}  // namespace
}  // namespace kestrel
