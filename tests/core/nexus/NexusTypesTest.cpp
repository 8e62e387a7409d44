// Value types: conversions of every listed type, the 8-bit and 32-bit quirks,
// the 64-bit integers, out-of-range indices and unlisted types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "TreeTestUtil.h"
#include "numeric/Empty.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// One element of one type: what names the test case, bytes hold the element in host byte order,
// printed is the start of the type name, size is the expected element size, and the three
// as-fields are what GetDouble, GetInt and GetText must give.
struct TypeCase {
  const char* what;
  std::int32_t type;
  std::vector<std::uint8_t> bytes;  // one element
  const char* printed;
  std::int32_t size;
  double asDouble;
  std::int32_t asInt;
  const char* asText;
};

template <class T>
std::vector<std::uint8_t> Bytes(T v) {
  // Copies the value's bytes as they lie in memory.
  std::vector<std::uint8_t> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

class TypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeTable, ConvertsOneElement) {
  const TypeCase& c = GetParam();
  NexusTree tree;
  // Dims are bytes over element size, i.e. {1} for every listed case. A size of -1 falls back to
  // {1} as well.
  NXdaten* node = AddData(tree.CreateRoot(), "v", c.type, c.bytes, {c.size > 0 ? static_cast<std::int32_t>(c.bytes.size()) / c.size : 1});
  ASSERT_NE(node, nullptr);
  EXPECT_STREQ(TypeName(c.type), c.printed);
  EXPECT_EQ(node->ElementSize(), c.size);
  EXPECT_EQ(node->GetDouble(0), c.asDouble);
  EXPECT_EQ(node->GetInt(0), c.asInt);
  EXPECT_EQ(node->GetText(0), c.asText);
}

// GetInt truncates toward zero (2.75 to 2, -3.9 to -3). 3 * 2^32 = 12884901888 does not fit 32
// bits and gives NO_INT. 2^53 + 1 reads as the double 2^53. INT64_MIN is exact at -2^63, and
// UINT64_MAX reads as the double 2^64.
INSTANTIATE_TEST_SUITE_P(
    NexusTypes, TypeTable,
    ::testing::Values(
        TypeCase{"char_signed", nxtype::kChar, Bytes<std::int8_t>(-2), "(NX_CHAR", 1, -2.0, -2, "\xC3\xBE"},
        TypeCase{"float32", nxtype::kFloat32, Bytes(2.75f), "(NX_FLOAT32", 4, 2.75, 2, "2.750000"},
        TypeCase{"float64_truncates", nxtype::kFloat64, Bytes(-3.9), "(NX_FLOAT64", 8, -3.9, -3, "-3.900000"},
        // NX_INT8 reads as an unsigned number but prints signed.
        TypeCase{"int8_ff", nxtype::kInt8, Bytes<std::uint8_t>(0xFF), "(NX_INT8", 1, 255.0, 255, "-1"},
        TypeCase{"uint8", nxtype::kUint8, Bytes<std::uint8_t>(0xFF), "(NX_UNIT8", 1, 255.0, 255, "255"},
        TypeCase{"int16", nxtype::kInt16, Bytes<std::int16_t>(-300), "(NX_INT16", 2, -300.0, -300, "-300"},
        TypeCase{"uint16", nxtype::kUint16, Bytes<std::uint16_t>(65535), "(NX_UNIT16", 2, 65535.0, 65535, "65535"},
        TypeCase{"int32", nxtype::kInt32, Bytes<std::int32_t>(-7), "(NX_INT32", 4, -7.0, -7, "-7"},
        // NX_UINT32: the double is unsigned, int and text see the same 32 bits signed.
        TypeCase{"uint32_all_bits", nxtype::kUint32, Bytes<std::uint32_t>(0xFFFFFFFFu), "(NX_UNIT32", 4,
                 4294967295.0, -1, "-1"},
        // 64-bit integers: exact text; a double beyond 2^53 is the nearest one;
        // an int only where the value fits into 32 bits.
        TypeCase{"int64_small", nxtype::kInt64, Bytes<std::int64_t>(-5), "(NX_INT64", 8, -5.0, -5, "-5"},
        TypeCase{"int64_beyond_int32", nxtype::kInt64, Bytes<std::int64_t>(4294967296LL * 3), "(NX_INT64", 8,
                 12884901888.0, NO_INT, "12884901888"},
        TypeCase{"int64_beyond_2_53", nxtype::kInt64, Bytes<std::int64_t>(9007199254740993LL), "(NX_INT64", 8,
                 9007199254740992.0, NO_INT, "9007199254740993"},
        TypeCase{"int64_min", nxtype::kInt64, Bytes<std::int64_t>(INT64_MIN), "(NX_INT64", 8,
                 -9223372036854775808.0, NO_INT, "-9223372036854775808"},
        TypeCase{"uint64_int32_max", nxtype::kUint64, Bytes<std::uint64_t>(2147483647u), "(NX_UINT64", 8,
                 2147483647.0, 2147483647, "2147483647"},
        TypeCase{"uint64_all_bits", nxtype::kUint64, Bytes<std::uint64_t>(UINT64_MAX), "(NX_UINT64", 8,
                 18446744073709551616.0, NO_INT, "18446744073709551615"},
        TypeCase{"unlisted", 28, Bytes<std::int64_t>(5), "UNKNOWN", -1, EMPTY, 0,
                 "NX_ERROR: Invalid type in PrintValues"}),
    [](const auto& info) { return std::string(info.param.what); });

// Index 3 equals the count of 3, so it is out of range, as is -1; doubles give EMPTY and ints give
// NO_INT.
TEST(NexusTypes, IndexEqualToCountGivesTheNoValueMarkers) {
  NexusTree tree;
  NXdaten* node = AddData<double>(tree.CreateRoot(), "v", nxtype::kFloat64, {1, 2, 3});
  EXPECT_EQ(node->GetDouble(2), 3.0);
  EXPECT_EQ(node->GetDouble(3), EMPTY);
  EXPECT_EQ(node->GetInt(3), NO_INT);
  EXPECT_EQ(node->GetDouble(-1), EMPTY);
  EXPECT_EQ(node->ElementCount(), 3);
}

// The count is the product of the dims, 2 * 3 = 6, so index 6 is already out of range.
TEST(NexusTypes, ElementCountComesFromTheDimsOnce) {
  NexusTree tree;
  NXdaten* node = AddData<std::int16_t>(tree.CreateRoot(), "m", nxtype::kInt16, {1, 2, 3, 4, 5, 6}, {2, 3});
  EXPECT_EQ(node->ElementCount(), 6);
  EXPECT_EQ(node->GetDouble(5), 6.0);
  EXPECT_EQ(node->GetDouble(6), EMPTY);
}

TEST(NexusTypes, ElementAccessIsBoundedByTheBuffer) {
  // Dims that claim more than the buffer holds never read past it.
  NexusTree tree;
  // The buffer holds 2 elements while the dims claim 10, so indices 2..9 behave as out of range:
  // reads give the markers, the write is dropped and the text is empty.
  NXdaten* node = AddData<std::int32_t>(tree.CreateRoot(), "short", nxtype::kInt32, {1, 2}, {10});
  EXPECT_EQ(node->GetDouble(1), 2.0);
  EXPECT_EQ(node->GetDouble(5), EMPTY);
  EXPECT_EQ(node->GetInt(9), NO_INT);
  node->SetDouble(9, 1.0);  // ignored
  EXPECT_EQ(node->GetText(9), "");
}

TEST(NexusTypes, SetDoubleTruncatesTowardZeroModuloTheWidth) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* u8 = AddData<std::uint8_t>(root, "u8", nxtype::kUint8, {0});
  NXdaten* i16 = AddData<std::int16_t>(root, "i16", nxtype::kInt16, {0});
  NXdaten* i32 = AddData<std::int32_t>(root, "i32", nxtype::kInt32, {0});
  NXdaten* f32 = AddData<float>(root, "f32", nxtype::kFloat32, {0});
  NXdaten* c = AddData<char>(root, "c", nxtype::kChar, {0, 0});

  // 257.9 truncates to 257, which wraps modulo 256 to 1. -1.5 truncates to -1, which wraps to 255.
  u8->SetDouble(0, 257.9);
  EXPECT_EQ(u8->GetDouble(0), 1.0);
  u8->SetDouble(0, -1.5);
  EXPECT_EQ(u8->GetDouble(0), 255.0);
  i16->SetDouble(0, -2.9);
  EXPECT_EQ(i16->GetInt(0), -2);
  // 65541 wraps modulo 65536 to 5.
  i16->SetDouble(0, 65536.0 + 5);
  EXPECT_EQ(i16->GetInt(0), 5);
  // SetDouble stores NaN as 0, unlike TruncateToInt32, which gives INT32_MIN for NaN.
  i32->SetDouble(0, std::nan(""));
  EXPECT_EQ(i32->GetInt(0), 0);
  f32->SetDouble(0, 0.5);
  EXPECT_EQ(f32->GetDouble(0), 0.5);
  c->SetDouble(1, 65.7);
  EXPECT_EQ(c->GetInt(1), 65);
  NXdaten* i64 = AddData<std::int64_t>(root, "i64", nxtype::kInt64, {0});
  NXdaten* u64 = AddData<std::uint64_t>(root, "u64", nxtype::kUint64, {0});
  i64->SetDouble(0, -6e15 - 0.5);
  EXPECT_EQ(i64->GetText(0), "-6000000000000000");
  // 1.5e19 exceeds the int64 maximum of about 9.22e18 but fits an unsigned 64-bit value.
  u64->SetDouble(0, 1.5e19);  // above the signed range
  EXPECT_EQ(u64->GetText(0), "15000000000000000000");
  // -1 wraps to all 64 bits set.
  u64->SetDouble(0, -1.0);
  EXPECT_EQ(u64->GetText(0), "18446744073709551615");
  // Not marked modified by SetDouble.
  EXPECT_EQ(u8->StateBits() & nodestate::kModified, 0u);
}

TEST(NexusTypes, FloatToIntOutOfRangeGivesTheProcessorMarker) {
  // 3e9 and NaN have no int32 value and give INT32_MIN. -2147483648.9 truncates to INT32_MIN
  // itself, and 2147483647.9 truncates to INT32_MAX.
  EXPECT_EQ(TruncateToInt32(3e9), INT32_MIN);
  EXPECT_EQ(TruncateToInt32(std::nan("")), INT32_MIN);
  EXPECT_EQ(TruncateToInt32(-2147483648.9), INT32_MIN);
  EXPECT_EQ(TruncateToInt32(2147483647.9), INT32_MAX);
}

TEST(NexusTypes, TextOfCharDataIsTheWholeStringUpToNul) {
  NexusTree tree;
  NXdaten* root = tree.CreateRoot();
  NXdaten* t = root->SetTextChild("t", "hello");
  // "hello" plus its NUL gives dims {6}.
  EXPECT_EQ(t->Dims(), std::vector<std::int32_t>{6});
  EXPECT_EQ(t->GetText(3), "hello");  // the index is ignored
  // Not NUL-terminated in the file: bounded by the buffer.
  NXdaten* raw = AddData<char>(root, "raw", nxtype::kChar, {'a', 'b'});
  EXPECT_EQ(raw->GetText(0), "ab");
  // 8-bit text that is not UTF-8 is taken as ISO 8859-1.
  NXdaten* latin = AddData<unsigned char>(root, "latin", nxtype::kChar, {'g', 0xF6, 0});
  // The byte 0xF6 comes back as a two-byte sequence; the NUL ends the text.
  EXPECT_EQ(latin->GetText(0), "g\xC3\xB6");
  NXdaten* none = AddUnread(root, "none", nxtype::kFloat64, {3});
  // An unread dataset gives "No data" as its text, and a group gives its class name.
  EXPECT_EQ(none->GetText(0), "No data");
  EXPECT_EQ(root->GetText(0), "NXnone");
}

}  // namespace
