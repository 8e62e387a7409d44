/*
 * Writes the small HDF5 and text files the document tests open, all into one scratch directory,
 * and builds efficiency-file text whose values come from EfficiencyValue, so a test can recompute
 * any pixel it reads back. WriteQ4File puts the collector version either under entry_1/Creator or
 * in an NXcollection named datacollector, as Q4FileContents asks, always adding a Q4 instrument
 * with a monochromator and two detectors. EfficiencyText repeats one comment block both in the
 * file head and in each detector's NOTE element.
 */
#include "DocumentTestSupport.h"

#include <cstdio>
#include <fstream>

#include "Hdf5Fixture.h"
#include "numeric/Empty.h"

namespace kestrel::test {
namespace {

const std::string& Dir() {
  // A function-local static: ScratchDir runs once, on first use, and every path after that shares
  // the directory.
  static const std::string dir = ScratchDir("document");
  return dir;
}

}  // namespace

std::string ScratchPath(const std::string& name) { return Dir() + "/" + name; }

std::string WriteQ4File(const std::string& name, const Q4FileContents& contents) {
  const std::string path = ScratchPath(name);
  Hdf5Writer w(path);
  if (!contents.fileTime.empty()) w.StringAttr(w.root(), "file_time", contents.fileTime);
  const hid_t entry = w.Group(w.root(), "entry_1", "NXentry");
  w.Strings(entry, "title", {}, {"document test"}, false);
  if (!contents.version.empty() && contents.versionAsCreator) {
    w.Strings(entry, "Creator", {}, {contents.version}, false);
  }
  // The datacollector group is made only when it has something to hold, so a Creator version with
  // a config file still gets a group holding config_file alone.
  if ((!contents.version.empty() && !contents.versionAsCreator) || !contents.configFile.empty()) {
    const hid_t collector = w.Group(entry, "datacollector", "NXcollection");
    if (!contents.version.empty() && !contents.versionAsCreator) {
      w.Strings(collector, "version", {}, {contents.version}, false);
    }
    if (!contents.configFile.empty()) w.Strings(collector, "config_file", {}, {contents.configFile}, false);
  }
  const hid_t q4 = w.Group(entry, "Q4", "NXinstrument");
  const hid_t mono = w.Group(q4, "monochromator", "NXmonochromator");
  w.Doubles(mono, "wavelength", {1}, {2.4});
  for (const char* detector : {"ADET1", "ADET2"}) {
    const hid_t group = w.Group(q4, detector, "NXdetector");
    // One frame of 3 rows of 12 pixels: the size of the efficiency files
    // the tests write.
    std::vector<int> counts(36);
    // Counts 1..36 in row order, so no pixel of the array is zero.
    for (int i = 0; i < 36; ++i) counts[static_cast<std::size_t>(i)] = i + 1;
    w.Ints(group, "data", {3, 12}, counts);
    w.Doubles(group, "distance", {1}, {1000.0});
  }
  return path;
}

std::string WriteTextFile(const std::string& name, const std::string& text) {
  const std::string path = ScratchPath(name);
  std::ofstream out(path, std::ios::binary);
  out << text;
  return path;
}

double EfficiencyValue(int x, int y) {
  // Pixel (1, 1) has no value, so each generated file holds one "#"; elsewhere e.g. (2, 1) gives
  // 0.5 + 0.5 + 10 = 11.
  if (x == 1 && y == 1) return EMPTY;
  return 0.5 + 0.25 * x + 10.0 * y;
}

std::string EfficiencyText(const EfficiencyFileContents& c) {
  const std::string comment = "Program: Kestrel tests\nFile: q4.nxs\nCreate: 12.07.2007  10:00:00\n\nFit Log:\n" +
                              c.note + "\n";
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--\n" + comment + "-->\n<Efficiency path=\"" +
                     c.path + "\">\n";
  char number[64];
  for (const std::string& detector : c.detectors) {
    text += "<" + detector + " dimx=\"" + std::to_string(c.dimx) + "\" dimy=\"" + std::to_string(c.dimy) + "\"";
    if (!c.factor.empty()) text += " factor=\"" + c.factor + "\"";
    text += ">\n";
    for (int y = 0; y < c.dimy; ++y) {
      text += "<LINE" + std::to_string(y) + ">\n";
      // Only row shortRow is cut to shortCount values; the default -1 matches no row.
      const int count = y == c.shortRow ? c.shortCount : c.dimx;
      for (int x = 0; x < count; ++x) {
        const double v = EfficiencyValue(x, y);
        if (v == EMPTY) {
          text += "# ";
        } else {
          std::snprintf(number, sizeof number, "%g ", v);
          text += number;
        }
        // A break after every tenth value of a row: a 12-value row breaks after its tenth value,
        // then again after its closing "\n".
        if ((x + 1) % 10 == 0) text += "\n";
      }
      text += "\n</LINE" + std::to_string(y) + ">\n";
    }
    text += "<NOTE>\n" + comment + "\n</NOTE>\n</" + detector + ">\n";
  }
  return text + "</Efficiency>\n";
}

}  // namespace kestrel::test
