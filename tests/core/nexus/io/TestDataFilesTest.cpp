// Every NeXus file of the test data, written by other programs, read through
// the backend OpenNexusFile picks, against the NeXus API's own traversal.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ChildProcess.h"
#include "NexusDump.h"
#include "PlainHdf5Walk.h"
#include "nexus/io/Hdf5File.h"
#include "nexus/io/NapiFile.h"
#include "nexus/io/OpenNexusFile.h"

namespace kestrel {
namespace {

std::vector<std::string> TestFiles() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(KESTREL_TESTDATA_DIR "/nexus"))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(NexusTestData, EveryFileMatchesTheNeXusApi) {
  const auto files = TestFiles();
  ASSERT_GE(files.size(), 8u);
  int hdf4 = 0, hdf5 = 0;
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    std::string error;
    const NexusFormat format = DetectNexusFormat(path, &error);
    ASSERT_NE(format, NexusFormat::Unknown) << error;
    auto file = OpenNexusFile(path, &error);
    ASSERT_TRUE(file) << error;
    // HDF5 always goes to the HDF5 backend, HDF4 to the NeXus API.
    if (format == NexusFormat::Hdf5) {
      ++hdf5;
      EXPECT_NE(dynamic_cast<Hdf5File*>(file.get()), nullptr);
    } else {
      ++hdf4;
      EXPECT_NE(dynamic_cast<NapiFile*>(file.get()), nullptr);
    }
    const std::string dump = test::DumpNexus(*file);
    EXPECT_EQ(dump.find("error"), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nS "), std::string::npos);

    const test::ChildResult reference = test::NapiReferenceDump(path);
    if (reference.finished && reference.output.find("error") == std::string::npos) {
      EXPECT_EQ(dump, reference.output);
    } else {
      // The NeXus API failed or crashed on this file, so it cannot serve as the
      // reference: check the hierarchy against a plain HDF5 walk instead.
      ASSERT_EQ(format, NexusFormat::Hdf5) << "NeXus API failed on an HDF4 file: " << reference.how;
      EXPECT_EQ(test::StructureOf(dump), test::PlainHdf5Walk(path));
    }
  }
  EXPECT_GT(hdf4, 0);
  EXPECT_GT(hdf5, 0);
}

}  // namespace
}  // namespace kestrel
