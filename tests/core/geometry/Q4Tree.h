/*
 * Q4Tree gives tests a NexusTree holding a Q4 measurement without any file. The constructor
 * creates the root with entry_1 and the instrument group, each setter adds datasets through
 * AddData at fixed paths below them, and Detector writes a full NXdetector group from a Q4Detector
 * description. All nodes belong to tree; root points into it.
 */
#pragma once
// A small in-memory Q4 measurement tree for the parameter, projection and
// copy tests: entry_1 with monitor, sample and the instrument Q4 with area
// detectors of a few pixels.

#include <cstdint>
#include <string>
#include <vector>

#include "TreeTestUtil.h"
#include "nexus/NXdaten.h"
#include "nexus/NexusTree.h"

namespace kestrel::test {

// Defaults describe a small detector: 2 frames of 4 x 6 pixels seen at one angle of 30 degrees.
struct Q4Detector {
  std::string name = "ADET1";
  int frames = 2, rows = 4, columns = 6;
  std::vector<std::int32_t> data;  // frames * rows * columns; filled with 1 when empty
  std::vector<double> angle = {30.0};
  double referenceX = 2.0, referenceY = 1.0, sizeX = 0.5, sizeY = 0.5, distance = 100.0;
  std::vector<std::int32_t> window;  // active_window, none when empty
};

class Q4Tree {
 public:
  // entry_1 and entry_1/Q4 exist from the start, so Detector can add its group under Q4 without
  // setting anything else up first.
  Q4Tree() { root = tree.CreateRoot(); root->InsertGroup("entry_1", "NXentry"); root->InsertGroup("entry_1/Q4", "NXinstrument"); }

  // The monitor group is created before its data is added.
  void Monitor(const std::vector<double>& values) {
    root->InsertGroup("entry_1/monitor", "NXmonitor");
    AddData<double>(root, "entry_1/monitor/data", nxtype::kFloat64, values);
  }
  void Wavelength(double v) { AddData<double>(root, "entry_1/Q4/monochromator/wavelength", nxtype::kFloat64, {v}); }
  void UnitCell(const std::vector<double>& cell) {
    AddData<double>(root, "entry_1/sample/unit_cell", nxtype::kFloat64, cell);
  }
  void Values(const std::string& path, const std::vector<double>& values) {
    AddData<double>(root, path, nxtype::kFloat64, values);
  }
  // d is taken by value, so filling its empty data with ones leaves the caller's description
  // unchanged.
  NXdaten* Detector(Q4Detector d) {
    const std::string g = "entry_1/Q4/" + d.name;
    NXdaten* group = root->InsertGroup(g, "NXdetector");
    if (d.data.empty()) d.data.assign(static_cast<std::size_t>(d.frames * d.rows * d.columns), 1);
    // The data is stored as frames x rows x columns. The pixel counts below repeat columns as x
    // and rows as y.
    AddData<std::int32_t>(root, g + "/data", nxtype::kInt32, d.data, {d.frames, d.rows, d.columns});
    AddData<double>(root, g + "/polar_angle", nxtype::kFloat64, d.angle);
    AddData<double>(root, g + "/x_pixel_offset", nxtype::kFloat64, {d.referenceX});
    AddData<double>(root, g + "/y_pixel_offset", nxtype::kFloat64, {d.referenceY});
    AddData<double>(root, g + "/x_pixel_size", nxtype::kFloat64, {d.sizeX});
    AddData<double>(root, g + "/y_pixel_size", nxtype::kFloat64, {d.sizeY});
    AddData<std::int32_t>(root, g + "/x_pixel_number", nxtype::kInt32, {d.columns});
    AddData<std::int32_t>(root, g + "/y_pixel_number", nxtype::kInt32, {d.rows});
    AddData<double>(root, g + "/distance", nxtype::kFloat64, {d.distance});
    // active_window is written only when the description gives one.
    if (!d.window.empty()) AddData<std::int32_t>(root, g + "/active_window", nxtype::kInt32, d.window);
    return group;
  }

  NexusTree tree;
  NXdaten* root = nullptr;
};

}  // namespace kestrel::test
