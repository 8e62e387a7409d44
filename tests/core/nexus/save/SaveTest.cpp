// Saving copies, saving again, appending runs and refusing every target that
// would harm a measurement, in both containers. Every test checks that the
// measurement files it used are byte for byte what they were.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <set>

#include <zlib.h>

#include "ChildProcess.h"
#include "Hdf5Fixture.h"
#include "SaveFixture.h"
#include "support/Hooks.h"
#include "support/MessageCapture.h"
#include "nexus/NXdaten.h"
#include "nexus/SparseElements.h"
#include "nexus/save/SaveFile.h"
#include "numeric/Empty.h"
#include "nexus/thread/HeadlessDocument.h"
#include "support/TestFolder.h"

using namespace kestrel;
namespace fs = std::filesystem;

namespace {

constexpr const char* kWavelength = "Root/entry_1/Q4/monochromator/wavelength";
constexpr const char* kFrames = "Root/entry_1/Q4/ADET1/data";

std::set<std::string> FilesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

NXdaten* Node(HeadlessDocument& doc, const std::string& path) {
  return AsNode(doc.Tree().FindNode(path, "", request::kNoChange));
}

// How a dataset or attribute lies in an HDF5 file, read with the HDF5 C API.
struct Layout {
  std::vector<hsize_t> shape;  // empty: a scalar
  std::vector<hsize_t> chunk;  // empty: not chunked
  int deflate = 0;             // 0: not deflated
  bool shuffle = false;
  std::string value;           // the first element (integers as decimal text)
  std::int64_t sum = 0;        // integers: the sum of value * (index + 1)
};

std::vector<hsize_t> Shape(hid_t space) {
  std::vector<hsize_t> dims(static_cast<std::size_t>(std::max(H5Sget_simple_extent_ndims(space), 0)));
  H5Sget_simple_extent_dims(space, dims.data(), nullptr);
  return dims;
}

std::string FirstValue(hid_t type, const std::function<herr_t(hid_t, void*)>& read, hid_t space,
                       std::int64_t* sum = nullptr) {
  if (H5Tget_class(type) == H5T_INTEGER) {
    std::vector<std::int32_t> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
    if (values.empty() || read(H5T_NATIVE_INT32, values.data()) < 0) return {};
    for (std::size_t i = 0; sum && i < values.size(); ++i) *sum += values[i] * static_cast<std::int64_t>(i + 1);
    return std::to_string(values[0]);
  }
  if (H5Tget_class(type) != H5T_STRING) return {};
  std::string all(H5Tget_size(type) * static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)), '\0');
  if (read(type, all.data()) < 0) return {};
  return all.substr(0, all.find('\0'));
}

// `attribute` of the object at `path` when given, else the dataset at `path`.
Layout LayoutIn(const std::string& file, const std::string& path, const std::string& attribute = "") {
  Layout layout;
  const hid_t f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (f < 0) return layout;
  if (!attribute.empty()) {
    const hid_t a = H5Aopen_by_name(f, path.c_str(), attribute.c_str(), H5P_DEFAULT, H5P_DEFAULT);
    const hid_t space = H5Aget_space(a), type = H5Aget_type(a);
    layout.shape = Shape(space);
    layout.value = FirstValue(type, [a](hid_t t, void* buffer) { return H5Aread(a, t, buffer); }, space);
    H5Tclose(type), H5Sclose(space), H5Aclose(a);
  } else {
    const hid_t d = H5Dopen2(f, path.c_str(), H5P_DEFAULT);
    const hid_t space = H5Dget_space(d), type = H5Dget_type(d), create = H5Dget_create_plist(d);
    layout.shape = Shape(space);
    layout.value = FirstValue(
        type, [d](hid_t t, void* buffer) { return H5Dread(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer); }, space,
        &layout.sum);
    if (H5Pget_layout(create) == H5D_CHUNKED) {
      layout.chunk.resize(layout.shape.size());
      H5Pget_chunk(create, static_cast<int>(layout.chunk.size()), layout.chunk.data());
      unsigned flags = 0, level = 0;
      std::size_t count = 1;
      if (H5Pget_filter_by_id2(create, H5Z_FILTER_DEFLATE, &flags, &count, &level, 0, nullptr, nullptr) >= 0)
        layout.deflate = static_cast<int>(level);
      count = 0;
      layout.shuffle =
          H5Pget_filter_by_id2(create, H5Z_FILTER_SHUFFLE, &flags, &count, nullptr, 0, nullptr, nullptr) >= 0;
    }
    H5Pclose(create), H5Tclose(type), H5Sclose(space), H5Dclose(d);
  }
  H5Fclose(f);
  return layout;
}

std::string RootText(HeadlessDocument& doc, const char* attribute) {
  return doc.Tree().ReadText(std::string("Root:") + attribute, "");
}

class Save : public ::testing::TestWithParam<bool> {
 protected:
  bool Hdf4() const { return GetParam(); }

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->name());
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = test::ScratchDir("save_" + name);
    original_ = test::SimulatedMeasurement(dir_, "run.nxs", Hdf4());
    ASSERT_FALSE(original_.empty());
    Protect(original_);
  }

  void TearDown() override {
    for (const auto& [path, sum] : protected_) EXPECT_EQ(test::FileChecksum(path), sum) << path << " changed";
  }

  // The file's checksum is compared at the end of the test.
  void Protect(const std::string& path) { protected_.emplace_back(path, test::FileChecksum(path)); }

  std::string dir_;
  std::string original_;
  std::vector<std::pair<std::string, std::string>> protected_;
};

}  // namespace

TEST_P(Save, TheMeasurementItselfIsNeverWritten) {
  fs::create_symlink(original_, dir_ + "/link.nxs");
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(original_));
  MessageCapture messages;
  // Empty target, the name itself, another spelling of it and a link to it.
  for (const std::string& target : {std::string(), original_, dir_ + "/./sub/../run.nxs", dir_ + "/link.nxs"}) {
    std::string error;
    EXPECT_FALSE(doc.Save(target, nullptr, &error)) << target;
    EXPECT_EQ(error, kNotOverwriteMessage) << target;
  }
  EXPECT_EQ(messages.Messages().size(), 4u);
  EXPECT_EQ(FilesIn(dir_), (std::set<std::string>{"run.nxs", "link.nxs"}));
  EXPECT_EQ(doc.FileName(), original_);
}

TEST_P(Save, CopyEditAndSaveAgain) {
  const std::string copy = dir_ + "/copy.nxs";
  std::string recorded;
  {
    NexusThread thread;
    HeadlessDocument doc(thread);
    ASSERT_TRUE(doc.Open(original_));
    recorded = RootText(doc, "file_name");
    ASSERT_FALSE(recorded.empty());

    std::string error;
    ASSERT_TRUE(doc.Save(copy, nullptr, &error)) << error;
    EXPECT_EQ(doc.FileName(), copy);
    EXPECT_EQ(RootText(doc, "file_copy"), recorded);  // the tree knows it works on a copy now

    // The value edited in the tree reaches the copy with the next save; the
    // copy's own name (empty target) writes into it as well.
    NXdaten* wavelength = Node(doc, kWavelength);
    ASSERT_NE(wavelength, nullptr);
    wavelength->SetDouble(0, 2.5);
    wavelength->SetStateBits(nodestate::kModified);
    ASSERT_TRUE(doc.Save(copy, nullptr, &error)) << error;
    wavelength->SetDouble(0, 2.75);
    ASSERT_TRUE(doc.Save("", nullptr, &error)) << error;
    EXPECT_EQ(FilesIn(dir_), (std::set<std::string>{"run.nxs", "copy.nxs"}));  // no temporary file left

    NexusThread thread2;
    HeadlessDocument reread(thread2);
    ASSERT_TRUE(reread.Open(copy));
    EXPECT_EQ(RootText(reread, "file_copy"), recorded);
    EXPECT_EQ(RootText(reread, "file_name"), copy);
    EXPECT_EQ(reread.Tree().ReadDouble(kWavelength, ""), 2.75);
    ASSERT_EQ(doc.LoadAll(), 0);
    ASSERT_EQ(reread.LoadAll(), 0);
    EXPECT_EQ(test::CompareSubtrees(Node(doc, "Root/entry_1"), Node(reread, "Root/entry_1")), "");

  }
  std::string error;
  // A copy opened later (by then the HDF4 library keeps no other handle of
  // that name) is written directly under its own name.
  NexusThread thread3;
  HeadlessDocument later(thread3);
  ASSERT_TRUE(later.Open(copy));
  Node(later, kWavelength)->SetDouble(0, 3.0);
  Node(later, kWavelength)->SetStateBits(nodestate::kModified);
  ASSERT_TRUE(later.Save(copy, nullptr, &error)) << error;
  NexusThread thread4;
  HeadlessDocument third(thread4);
  ASSERT_TRUE(third.Open(copy));
  EXPECT_EQ(third.Tree().ReadDouble(kWavelength, ""), 3.0);
}

TEST_P(Save, ChangedDimensionsAreWrittenAnewOrRefused) {
  const std::string copy = dir_ + "/copy.nxs";
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(original_));
  std::string error;
  ASSERT_TRUE(doc.Save(copy, nullptr, &error)) << error;
  const std::string before = test::FileChecksum(copy);
  ASSERT_EQ(doc.LoadAll(), 0);
  NXdaten* frames = Node(doc, kFrames);
  ASSERT_NE(frames->DuplicateDataset("", frames->ParentNode()), nullptr);
  ASSERT_TRUE(frames->DeleteFrame(2));
  MessageCapture messages;
  const bool saved = doc.Save("", nullptr, &error);
  if (Hdf4()) {
    // HDF4 cannot drop the old dataset: nothing is saved and the copy stays.
    EXPECT_FALSE(saved);
    EXPECT_NE(error.find("Can not create file."), std::string::npos) << error;
    EXPECT_EQ(test::FileChecksum(copy), before);
    return;
  }
  ASSERT_TRUE(saved) << error;
  NexusThread thread2;
  HeadlessDocument reread(thread2);
  ASSERT_TRUE(reread.Open(copy));
  ASSERT_EQ(reread.LoadAll(), 0);
  EXPECT_EQ(Node(reread, kFrames)->Dims(), (std::vector<std::int32_t>{2, 256, 256}));
  EXPECT_EQ(Node(reread, "Root/entry_1/Q4/ADET1/data_copy")->Dims(), (std::vector<std::int32_t>{3, 256, 256}));
  EXPECT_EQ(test::CompareSubtrees(Node(doc, "Root/entry_1"), Node(reread, "Root/entry_1")), "");
}

TEST_P(Save, AppendedRunsGetNewEntryNames) {
  const std::string run2 = test::SimulatedMeasurement(dir_, "run2.nxs", Hdf4(), 8);
  const std::string run3 = test::SimulatedMeasurement(dir_, "run3.nxs", Hdf4(), 9);
  Protect(run2);
  Protect(run3);
  const std::string copy = dir_ + "/combined.nxs";
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(original_));
  // Appending to a measurement goes into a new copy.
  const std::vector<std::string> files{run2, run3};
  std::string error;
  ASSERT_TRUE(doc.Save(copy, &files, &error)) << error;
  EXPECT_EQ(doc.FileName(), copy);
  for (const char* entry : {"Root/entry_1", "Root/entry_2", "Root/entry_3"}) EXPECT_NE(Node(doc, entry), nullptr);

  // Once more into the open copy; a file that cannot be read is skipped
  // with a message, the others are appended.
  const std::vector<std::string> again{dir_ + "/missing.nxs", run2};
  {
    MessageCapture messages;
    ASSERT_TRUE(doc.Save(copy, &again, &error)) << error;
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_NE(messages.Messages()[0].find("missing.nxs"), std::string::npos) << messages.Messages()[0];
  }
  EXPECT_NE(Node(doc, "Root/entry_4"), nullptr);
  EXPECT_EQ(Node(doc, "Root/entry_5"), nullptr);

  NexusThread t1, t2, t3, t4;
  HeadlessDocument combined(t1), first(t2), second(t3), third(t4);
  ASSERT_TRUE(combined.Open(copy));
  ASSERT_TRUE(first.Open(original_));
  ASSERT_TRUE(second.Open(run2));
  ASSERT_TRUE(third.Open(run3));
  for (HeadlessDocument* d : {&combined, &first, &second, &third, &doc}) ASSERT_EQ(d->LoadAll(), 0);
  EXPECT_EQ(test::CompareSubtrees(Node(first, "Root/entry_1"), Node(combined, "Root/entry_1")), "");
  EXPECT_EQ(test::CompareSubtrees(Node(second, "Root/entry_1"), Node(combined, "Root/entry_2")), "");
  EXPECT_EQ(test::CompareSubtrees(Node(third, "Root/entry_1"), Node(combined, "Root/entry_3")), "");
  EXPECT_EQ(test::CompareSubtrees(Node(second, "Root/entry_1"), Node(combined, "Root/entry_4")), "");
  // The document's own tree holds the same (its large arrays read from the copy).
  EXPECT_EQ(test::CompareSubtrees(Node(combined, "Root/entry_3"), Node(doc, "Root/entry_3")), "");
}

// A run that cannot be copied whole (a frame's chunk is damaged) is not in
// the copy: into an HDF5 copy the other runs are appended and the damaged
// one is left out, named with the reason; an HDF4 copy, from which what was
// copied cannot be taken out again, is not saved at all. Either way the
// document's tree holds exactly what its file holds. The damaged frame lies
// in a late batch of the chunks checked while earlier ones are written.
TEST_P(Save, ARunThatCannotBeCopiedWholeIsNotInTheCopy) {
  const std::string good = test::SimulatedMeasurement(dir_, "good.nxs", false, 8);
  const std::string damaged = test::SimulatedMeasurement(dir_, "damaged.nxs", false, 9, 140);
  ASSERT_TRUE(test::DamageFrameChunk(damaged, "/entry_1/Q4/ADET1/data", 133));
  Protect(good);
  Protect(damaged);
  const std::string copy = dir_ + "/combined.nxs";
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(original_));
  const std::vector<std::string> files{good, damaged};
  MessageCapture messages;
  std::string error;
  const bool saved = doc.Save(copy, &files, &error);
  const std::string said = messages.Messages().empty() ? error : messages.Messages().back();
  EXPECT_NE(said.find("\n" + damaged + ": the dataset data cannot be read"), std::string::npos) << said;
  EXPECT_EQ(Node(doc, "Root/entry_3"), nullptr);
  if (Hdf4()) {
    EXPECT_FALSE(saved);
    EXPECT_NE(said.find("File is not saved."), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(Node(doc, "Root/entry_2"), nullptr);
    EXPECT_EQ(FilesIn(dir_), (std::set<std::string>{"run.nxs", "good.nxs", "damaged.nxs"}));
    return;
  }
  ASSERT_TRUE(saved) << error;
  EXPECT_NE(said.find("nothing of it is in the copy"), std::string::npos) << said;
  EXPECT_NE(Node(doc, "Root/entry_2"), nullptr);
  NexusThread t1, t2;
  HeadlessDocument combined(t1), source(t2);
  ASSERT_TRUE(combined.Open(copy));
  ASSERT_TRUE(source.Open(good));
  EXPECT_EQ(Node(combined, "Root/entry_3"), nullptr);
  ASSERT_EQ(combined.LoadAll(), 0);
  ASSERT_EQ(source.LoadAll(), 0);
  EXPECT_EQ(test::CompareSubtrees(Node(source, "Root/entry_1"), Node(combined, "Root/entry_2")), "");

  // Appended alone into the open copy: nothing of it comes in, and the next
  // good run takes the name it would have taken.
  const std::vector<std::string> alone{damaged};
  ASSERT_TRUE(doc.Save(copy, &alone, &error)) << error;
  EXPECT_EQ(Node(doc, "Root/entry_3"), nullptr);
  const std::vector<std::string> next{good};
  ASSERT_TRUE(doc.Save(copy, &next, &error)) << error;
  EXPECT_NE(Node(doc, "Root/entry_3"), nullptr);
}

// A dataset held sparsely (the window's "factor" of deleted pixels) is
// written as a real dataset of its values: in HDF5 chunked by frame with
// the fill value 1.0, only the frames that hold other values stored; a save
// after edits leaves no stale frame behind. Read back by the HDF5 C API and
// by the program's own loader.
TEST_P(Save, ASparseDatasetIsStoredWithOnlyTheFramesThatDiffer) {
  constexpr const char* kFactor = "Root/entry_1/Q4/ADET1/factor";
  constexpr std::int32_t kFrame = 256 * 256;
  const std::string copy = dir_ + "/copy.nxs";
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(original_));
  std::string error;
  ASSERT_TRUE(doc.Save(copy, nullptr, &error)) << error;
  const std::vector<std::int32_t> dims{3, 256, 256};
  NXdaten* factor = Node(doc, "Root/entry_1/Q4/ADET1")->InsertSparse("factor", dims, SparseElements::ForDims(dims, 1.0));
  ASSERT_NE(factor, nullptr);
  std::vector<double> expected(3 * kFrame, 1.0);
  auto set = [&](std::int32_t index, double value) {
    factor->SetDouble(index, value);
    expected[static_cast<std::size_t>(index)] = value;
  };
  set(kFrame + 5, EMPTY);
  set(kFrame + 256 * 100 + 17, EMPTY);

  // Values as the file holds them, and the frames it stores (HDF5).
  auto check = [&](int storedFrames) {
    ASSERT_TRUE(doc.Save("", nullptr, &error)) << error;
    if (!Hdf4()) {
      // Read from a copy of its own: the document keeps the file open.
      const std::string other = dir_ + "/other.nxs";
      fs::copy_file(copy, other, fs::copy_options::overwrite_existing);
      const Layout layout = LayoutIn(other, "/entry_1/Q4/ADET1/factor");
      EXPECT_EQ(layout.chunk, (std::vector<hsize_t>{1, 256, 256}));
      EXPECT_GT(layout.deflate, 0);
      const hid_t f = H5Fopen(other.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
      const hid_t d = H5Dopen2(f, "/entry_1/Q4/ADET1/factor", H5P_DEFAULT);
      const hid_t space = H5Dget_space(d);
      hsize_t chunks = 0;
      H5Dget_num_chunks(d, space, &chunks);
      EXPECT_EQ(chunks, static_cast<hsize_t>(storedFrames));
      std::vector<double> values(expected.size(), 0.0);
      EXPECT_GE(H5Dread(d, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
      EXPECT_TRUE(values == expected);
      H5Sclose(space), H5Dclose(d), H5Fclose(f);
      fs::remove(other);
    }
    NexusThread rereader;
    HeadlessDocument reread(rereader);
    ASSERT_TRUE(reread.Open(copy));
    ASSERT_EQ(reread.LoadAll(), 0);
    NXdaten* read = Node(reread, kFactor);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Type(), nxtype::kFloat64);
    EXPECT_EQ(read->Dims(), dims);
    for (std::int32_t i = 0; i < 3 * kFrame; ++i)
      ASSERT_EQ(read->GetDouble(i), expected[static_cast<std::size_t>(i)]) << i;
  };
  check(1);
  // Frame 1 back to 1.0 everywhere, a pixel of frame 2 marked: the new
  // save stores frame 2 only.
  set(kFrame + 5, 1.0);
  set(kFrame + 256 * 100 + 17, 1.0);
  set(2 * kFrame + 3, EMPTY);
  check(1);
}

// An appended run is laid out as its source: frames stay in their own
// chunks at their deflate level (not in one chunk of the whole array, which
// must be inflated whole for every frame), and one-element texts and numbers
// keep their rank. Its 10 frames (2.6 MB) are copied a few frames at a time,
// the last block shorter.
TEST(SaveLayout, AppendedDatasetsKeepTheirSourcesLayout) {
  const testsupport::TestFolder folder("save_layout");
  const std::string original = test::SimulatedMeasurement(folder.Str(), "run.nxs", false);
  const std::string run2 = test::SimulatedMeasurement(folder.Str(), "run2.nxs", false, 8, 10);
  // The same frames in HDF4, which says nothing of its layout.
  const std::string run3 = test::SimulatedMeasurement(folder.Str(), "run3.hdf", true, 8, 10);
  ASSERT_FALSE(original.empty());
  ASSERT_FALSE(run2.empty());
  ASSERT_FALSE(run3.empty());
  {
    // One-element texts and scalars as other programs write them.
    const hid_t f = H5Fopen(run2.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t entry = H5Gopen2(f, "entry_1", H5P_DEFAULT);
    const hid_t text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, 8);
    const hsize_t one = 1;
    const hid_t single = H5Screate_simple(1, &one, nullptr), scalar = H5Screate(H5S_SCALAR);
    const char title[8] = "powder";
    const std::int32_t count = 42;
    const hid_t a1 = H5Acreate2(entry, "title_one", text, single, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t a2 = H5Acreate2(entry, "count_scalar", H5T_STD_I32LE, scalar, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t d1 = H5Dcreate2(entry, "note_one", text, single, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const hid_t d2 = H5Dcreate2(entry, "count_scalar", H5T_STD_I32LE, scalar, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    EXPECT_GE(H5Awrite(a1, text, title), 0);
    EXPECT_GE(H5Awrite(a2, H5T_NATIVE_INT32, &count), 0);
    EXPECT_GE(H5Dwrite(d1, text, H5S_ALL, H5S_ALL, H5P_DEFAULT, title), 0);
    EXPECT_GE(H5Dwrite(d2, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, &count), 0);
    H5Dclose(d2), H5Dclose(d1), H5Aclose(a2), H5Aclose(a1);
    H5Sclose(scalar), H5Sclose(single), H5Tclose(text), H5Gclose(entry), H5Fclose(f);
  }
  const std::string sumOriginal = test::FileChecksum(original), sumRun2 = test::FileChecksum(run2),
                    sumRun3 = test::FileChecksum(run3);
  const std::string copy = folder.File("combined.nxs");
  {
    NexusThread thread;
    HeadlessDocument doc(thread);
    ASSERT_TRUE(doc.Open(original));
    const std::vector<std::string> files{run2, run3};
    std::string error;
    ASSERT_TRUE(doc.Save(copy, &files, &error)) << error;
  }
  EXPECT_EQ(test::FileChecksum(original), sumOriginal);
  EXPECT_EQ(test::FileChecksum(run2), sumRun2);
  EXPECT_EQ(test::FileChecksum(run3), sumRun3);

  const Layout source = LayoutIn(run2, "/entry_1/Q4/ADET1/data");
  ASSERT_EQ(source.shape.size(), 3u);
  ASSERT_EQ(source.chunk, (std::vector<hsize_t>{1, source.shape[1], source.shape[2]}));
  ASSERT_GT(source.deflate, 0);
  const Layout frames = LayoutIn(copy, "/entry_2/Q4/ADET1/data");
  EXPECT_EQ(frames.shape, source.shape);
  EXPECT_EQ(frames.chunk, source.chunk);
  EXPECT_EQ(frames.deflate, source.deflate);
  EXPECT_TRUE(source.shuffle);
  EXPECT_TRUE(frames.shuffle);
  EXPECT_EQ(frames.sum, source.sum);
  EXPECT_GT(source.sum, 0);
  // From HDF4: one deflated chunk per frame.
  const Layout framesOf4 = LayoutIn(copy, "/entry_3/Q4/ADET1/data");
  EXPECT_EQ(framesOf4.chunk, source.chunk);
  EXPECT_EQ(framesOf4.deflate, 6);
  EXPECT_EQ(framesOf4.sum, source.sum);

  struct Case {
    const char* path;
    const char* attribute;
    std::vector<hsize_t> shape;
    const char* value;
  };
  for (const Case& c : {Case{"/entry_2", "title_one", {1}, "powder"}, Case{"/entry_2", "count_scalar", {}, "42"},
                        Case{"/entry_2/note_one", "", {1}, "powder"}, Case{"/entry_2/count_scalar", "", {}, "42"}}) {
    const Layout layout = LayoutIn(copy, c.path, c.attribute);
    EXPECT_EQ(layout.shape, c.shape) << c.path << " " << c.attribute;
    EXPECT_EQ(layout.value, c.value) << c.path << " " << c.attribute;
  }
}

// The stored chunks of an appended run go into the copy as they are, not
// inflated and deflated again: chunks deflated harder than the dataset's
// level says, a chunk stored with its filter skipped and a chunk never
// stored all come over byte for byte. A dataset whose filters the copy does
// not make (a checksum) is copied value by value and reads the same.
TEST(SaveLayout, AppendedChunksGoOverAsTheyAreStored) {
  const testsupport::TestFolder folder("save_chunks");
  const std::string original = test::SimulatedMeasurement(folder.Str(), "run.nxs", false);
  const std::string run2 = test::SimulatedMeasurement(folder.Str(), "run2.nxs", false, 8, 4);
  ASSERT_FALSE(original.empty());
  ASSERT_FALSE(run2.empty());
  const hsize_t shape[3] = {12, 128, 256}, chunk[3] = {1, 128, 256};
  const std::size_t frame = 128 * 256;
  std::vector<std::int32_t> values(12 * frame);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>((i * 2654435761u) % 977);
  {
    const hid_t f = H5Fopen(run2.c_str(), H5F_ACC_RDWR, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    const hid_t entry = H5Gopen2(f, "entry_1", H5P_DEFAULT);
    const hid_t space = H5Screate_simple(3, shape, nullptr);
    const hid_t plain = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(plain, 3, chunk);
    H5Pset_deflate(plain, 1);
    const hid_t raw = H5Dcreate2(entry, "frames_raw", H5T_STD_I32LE, space, H5P_DEFAULT, plain, H5P_DEFAULT);
    for (hsize_t k = 0; k < 12; ++k) {
      if (k == 5) continue;  // never stored: reads as the fill value
      const hsize_t offset[3] = {k, 0, 0};
      const auto* bytes = reinterpret_cast<const Bytef*>(&values[k * frame]);
      if (k == 3) {  // stored with the deflate filter skipped
        EXPECT_GE(H5Dwrite_chunk(raw, H5P_DEFAULT, 1u, offset, frame * 4, bytes), 0);
        continue;
      }
      std::vector<Bytef> packed(compressBound(frame * 4));
      uLongf size = packed.size();
      ASSERT_EQ(compress2(packed.data(), &size, bytes, frame * 4, 9), Z_OK);
      EXPECT_GE(H5Dwrite_chunk(raw, H5P_DEFAULT, 0u, offset, size, packed.data()), 0);
    }
    const hid_t checked = H5Pcopy(plain);
    H5Pset_fletcher32(checked);
    const hid_t sum = H5Dcreate2(entry, "frames_checked", H5T_STD_I32LE, space, H5P_DEFAULT, checked, H5P_DEFAULT);
    EXPECT_GE(H5Dwrite(sum, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
    H5Dclose(sum), H5Pclose(checked), H5Dclose(raw), H5Pclose(plain), H5Sclose(space), H5Gclose(entry), H5Fclose(f);
  }
  const std::string copy = folder.File("combined.nxs");
  {
    NexusThread thread;
    HeadlessDocument doc(thread);
    ASSERT_TRUE(doc.Open(original));
    const std::vector<std::string> files{run2};
    std::string error;
    ASSERT_TRUE(doc.Save(copy, &files, &error)) << error;
  }
  const hid_t source = H5Fopen(run2.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  const hid_t target = H5Fopen(copy.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  ASSERT_GE(source, 0);
  ASSERT_GE(target, 0);
  const hid_t from = H5Dopen2(source, "/entry_1/frames_raw", H5P_DEFAULT);
  const hid_t to = H5Dopen2(target, "/entry_2/frames_raw", H5P_DEFAULT);
  ASSERT_GE(to, 0);
  for (hsize_t k = 0; k < 12; ++k) {
    const hsize_t offset[3] = {k, 0, 0};
    unsigned maskFrom = 9, maskTo = 9;
    haddr_t addressFrom = 0, addressTo = 0;
    hsize_t sizeFrom = 0, sizeTo = 0;
    ASSERT_GE(H5Dget_chunk_info_by_coord(from, offset, &maskFrom, &addressFrom, &sizeFrom), 0);
    ASSERT_GE(H5Dget_chunk_info_by_coord(to, offset, &maskTo, &addressTo, &sizeTo), 0);
    EXPECT_EQ(addressTo == HADDR_UNDEF, k == 5) << "chunk " << k;
    if (k == 5) continue;
    EXPECT_EQ(maskTo, maskFrom) << "chunk " << k;
    ASSERT_EQ(sizeTo, sizeFrom) << "chunk " << k;
    std::vector<unsigned char> a(sizeFrom), b(sizeTo);
    std::uint32_t fa = 0, fb = 0;
    EXPECT_GE(H5Dread_chunk(from, H5P_DEFAULT, offset, &fa, a.data()), 0);
    EXPECT_GE(H5Dread_chunk(to, H5P_DEFAULT, offset, &fb, b.data()), 0);
    EXPECT_EQ(a, b) << "chunk " << k;
  }
  std::vector<std::int32_t> expected = values;
  std::fill_n(expected.begin() + 5 * frame, frame, 0);
  for (const char* name : {"/entry_2/frames_raw", "/entry_2/frames_checked"}) {
    const hid_t set = H5Dopen2(target, name, H5P_DEFAULT);
    std::vector<std::int32_t> read(values.size(), -1);
    EXPECT_GE(H5Dread(set, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, read.data()), 0) << name;
    EXPECT_TRUE(read == (std::string(name).find("raw") != std::string::npos ? expected : values)) << name;
    H5Dclose(set);
  }
  H5Dclose(to), H5Dclose(from), H5Fclose(target), H5Fclose(source);
}

TEST_P(Save, TargetsThatWouldHarmAreRefused) {
  const std::string other = test::SimulatedMeasurement(dir_, "other.nxs", Hdf4(), 11);
  Protect(other);
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(original_));
  MessageCapture messages;
  std::string error;
  // Another measurement is never replaced.
  EXPECT_FALSE(doc.Save(other, nullptr, &error));
  EXPECT_EQ(error, kNotOverwriteMessage);
  // A missing folder.
  EXPECT_FALSE(doc.Save(dir_ + "/missing/copy.nxs", nullptr, &error));
  EXPECT_EQ(error.rfind("Can not create file.", 0), 0u) << error;
  // A folder without write permission (root may write anywhere).
  const std::string locked = dir_ + "/locked";
  fs::create_directory(locked);
  ::chmod(locked.c_str(), 0555);
  if (::geteuid() != 0) {
    EXPECT_FALSE(doc.Save(locked + "/copy.nxs", nullptr, &error));
    EXPECT_EQ(error.rfind("Can not create file.", 0), 0u) << error;
    EXPECT_TRUE(FilesIn(locked).empty());
  } else {
    std::cout << "[   NOTE   ] running as root, which may write anywhere: the read-only folder is not tried\n";
  }
  ::chmod(locked.c_str(), 0755);
  EXPECT_EQ(doc.FileName(), original_);

  // An earlier copy made by the program may be replaced.
  const std::string copy = dir_ + "/copy.nxs";
  ASSERT_TRUE(doc.Save(copy, nullptr, &error)) << error;
  NexusThread thread2;
  HeadlessDocument again(thread2);
  ASSERT_TRUE(again.Open(original_));
  EXPECT_TRUE(again.Save(copy, nullptr, &error)) << error;
  // The document still reads its data after every refusal.
  EXPECT_EQ(doc.LoadAll(), 0);
}

// A disk that fills up during the copy or during the write: the process may
// write only a little more than the file needs.
TEST_P(Save, AFullDiskLeavesEverythingAsItWas) {
  const std::string copy = dir_ + "/copy.nxs";
  const auto size = static_cast<rlim_t>(fs::file_size(original_));
  for (const rlim_t limit : {size / 2, size + 4096}) {
    const test::ChildResult result = test::RunInChild([&]() -> std::string {
      ::signal(SIGXFSZ, SIG_IGN);
      NexusThread thread;
      HeadlessDocument doc(thread);
      if (!doc.Open(original_)) return "open failed";
      doc.LoadAll();
      NXdaten* frames = AsNode(doc.Tree().FindNode(kFrames, "", request::kNoChange));
      // A new array of the same shape but other values needs room of its own.
      if (frames) {
        frames->DuplicateDataset("more", frames->ParentNode());
      }
      rlimit r{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &r);
      std::string error;
      const bool saved = doc.Save(copy, nullptr, &error);
      return saved ? std::string("saved") : error;
    });
    ASSERT_TRUE(result.finished) << result.how;
    EXPECT_EQ(result.output.rfind("Can not create file.", 0), 0u) << limit << ": " << result.output;
    EXPECT_EQ(FilesIn(dir_), (std::set<std::string>{"run.nxs"})) << limit;
  }
}


// The user's copies: their permissions and group stay, a read-only copy and a
// copy another program changed since it was opened are replaced only when
// the user agrees, and the temporary files of a killed save go.
TEST_P(Save, TheUsersCopiesAreRespected) {
  const std::string copy = dir_ + "/copy.nxs";
  NexusThread thread;
  HeadlessDocument doc(thread);
  ASSERT_TRUE(doc.Open(original_));
  std::string error;
  ASSERT_TRUE(doc.Save(copy, nullptr, &error)) << error;
  NXdaten* wavelength = Node(doc, kWavelength);
  ASSERT_NE(wavelength, nullptr);
  auto edit = [&](double value) {
    wavelength->SetDouble(0, value);
    wavelength->SetStateBits(nodestate::kModified);
  };
  auto mode = [&] {
    struct stat st {};
    ::stat(copy.c_str(), &st);
    return st.st_mode & 07777;
  };
  // A killed save left its temporary file; the next save of the copy removes it.
  const std::string leftover = dir_ + "/.copy.nxs.kestrel-Ab12Cd";
  { std::ofstream(leftover) << "half a file"; }

  ASSERT_EQ(::chmod(copy.c_str(), 0640), 0);
  edit(2.5);
  ASSERT_TRUE(doc.Save("", nullptr, &error)) << error;
  EXPECT_EQ(mode(), 0640u);
  EXPECT_FALSE(fs::exists(leftover));

  struct Answer {
    bool yes;
    std::vector<std::string> asked;
  } answer{false, {}};
  SetQuestionHook([&](const std::string& text) {
    answer.asked.push_back(text);
    return answer.yes;
  });
  struct Restore {
    ~Restore() { SetQuestionHook(nullptr); }
  } restore;
  MessageCapture messages;

  // Read-only: refused unless the user says Yes; the bits stay as they were.
  ASSERT_EQ(::chmod(copy.c_str(), 0444), 0);
  std::string sum = test::FileChecksum(copy);
  edit(2.75);
  EXPECT_FALSE(doc.Save("", nullptr, &error));
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  EXPECT_EQ(test::FileChecksum(copy), sum);
  answer.yes = true;
  ASSERT_TRUE(doc.Save("", nullptr, &error)) << error;
  EXPECT_EQ(mode(), 0444u);
  EXPECT_NE(test::FileChecksum(copy), sum);
  ASSERT_EQ(answer.asked.size(), 2u);
  ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);

  // Changed on the disk since it was saved (here: a new modification time,
  // as a writer leaves it): asked first, refused on No.
  answer.yes = false;
  answer.asked.clear();
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
  sum = test::FileChecksum(copy);
  edit(3.0);
  EXPECT_FALSE(doc.Save("", nullptr, &error));
  EXPECT_NE(error.find("changed on the disk"), std::string::npos) << error;
  EXPECT_EQ(test::FileChecksum(copy), sum);
  answer.yes = true;
  ASSERT_TRUE(doc.Save("", nullptr, &error)) << error;
  EXPECT_EQ(answer.asked.size(), 2u);
  // Saved now: the next save asks nothing.
  answer.asked.clear();
  ASSERT_TRUE(doc.Save("", nullptr, &error)) << error;
  EXPECT_TRUE(answer.asked.empty());
  EXPECT_EQ(FilesIn(dir_), (std::set<std::string>{"run.nxs", "copy.nxs"}));
}

INSTANTIATE_TEST_SUITE_P(Containers, Save, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Hdf4" : "Hdf5"; });
