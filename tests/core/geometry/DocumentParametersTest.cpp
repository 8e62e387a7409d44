// The document's own experiment parameters, read from an opened file.
#include <gtest/gtest.h>

#include <filesystem>

#include "DocumentTestSupport.h"
#include "simulate/MeasurementSimulator.h"
#include "support/TestFolder.h"

using namespace kestrel;
using namespace kestrel::test;

namespace {

// A simulated powder file with two frames and two detectors is written to a test folder and opened
// in a document, and its parameters are read after LoadParameters.
TEST(DocumentParameters, LoadedFromTheOpenedFile) {
  const auto dir = kestrel::testsupport::CurrentTestFolder("kestrel_document_parameters");
  const std::string path = (dir / "powder.nxs").string();
  // Removing any earlier file first makes the simulator write a fresh one.
  std::filesystem::remove(path);
  sim::SimulationSettings s;
  s.kind = sim::SampleKind::Powder;
  s.frames = 2;
  s.detectors = 2;
  s.out = path;
  std::string error;
  ASSERT_TRUE(sim::SimulateMeasurement(s, error)) << error;

  TestHost host;
  CKestrelDoc doc(host);
  EXPECT_EQ(doc.Parameters().beam.Wavelength(), 1.0);  // before the tree: defaults
  host.Open(doc, path);
  ASSERT_NE(doc.Tree().Root(), nullptr);
  doc.LoadParameters();
  ExperimentParameterLayer& p = doc.Parameters();
  EXPECT_DOUBLE_EQ(p.beam.GetWavelength(), 2.36);
  EXPECT_EQ(p.beam.Path(ExperimentParameterBeam::kMonitor), "Root/entry_1/monitor/data");
  EXPECT_DOUBLE_EQ(p.lattice.A(), 5.431);
  EXPECT_EQ(p.sample.Name(), "Si");
  // The call returns the number of detector sets: two, one for each simulated detector.
  EXPECT_EQ(doc.EnsureDetectorParameters(), 2);
  EXPECT_EQ(doc.EnsureDetectorParameters(), 2);  // made once
  EXPECT_EQ(p.Detector(1)->DetectorName(), "ADET2");
  EXPECT_NEAR(p.Detector(1)->Distance(), 163.7, 1e-9);
  // The file is removed again so that later runs start without it.
  std::filesystem::remove(path);
}

}  // namespace
