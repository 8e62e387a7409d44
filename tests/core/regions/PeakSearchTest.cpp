// "Add Peaks" on small synthetic maps whose peaks are known: centres,
// intensities and widths are computed here from the formulas.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <functional>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/MaximumSearch.h"
#include "regions/PeakSearch.h"
#include "regions/PeakSearchJob.h"

namespace kestrel {
namespace {

struct Peak {
  double x, y, z, height;
};

double Surface(const std::vector<Peak>& peaks, double i, double j, double k) {
  double v = 1.0;  // flat background below the search threshold
  for (const Peak& p : peaks) {
    const double r2 = (i - p.x) * (i - p.x) + (j - p.y) * (j - p.y) + (k - p.z) * (k - p.z);
    v += p.height * std::exp(-r2 / 3.0);
  }
  return v;
}

// Fills a map of n1 x n2 (x n3) cells with the surface; axis a has the
// values origin[a] + index * step[a]. Every reference is 2.
void Fill(DoubleMap& map, const std::vector<Peak>& peaks, int n1, int n2, int n3, const double origin[3],
          const double step[3]) {
  ASSERT_TRUE(map.Create(n1, n2, n3));
  const int n[3] = {n1, n2, n3};
  for (int a = 0; a < (n3 > 0 ? 3 : 2); ++a)
    for (int i = 0; i < n[a]; ++i) map.Axis(a + 1)->SetValue(i, origin[a] + i * step[a]);
  for (int k = 0; k < std::max(1, n3); ++k)
    for (int j = 0; j < n2; ++j)
      for (int i = 0; i < n1; ++i) {
        const double v = 2.0 * Surface(peaks, i, j, k);
        if (n3 > 0)
          map.Add(v, 2.0, i, j, k);
        else
          map.Add(v, 2.0, i, j);
      }
}

// The centre of mass of the shown values over the box of `radius` cells
// around the cell (ci, cj, ck), in cell units + 0.5, as the search defines it.
std::array<double, 3> CentreOfMass(const std::function<double(int, int, int)>& value, int ci, int cj, int ck,
                                   int radius, int dims) {
  double s = 0, si = 0, sj = 0, sk = 0;
  for (int k = dims > 2 ? ck - radius : 0; k <= (dims > 2 ? ck + radius : 0); ++k)
    for (int j = cj - radius; j <= cj + radius; ++j)
      for (int i = ci - radius; i <= ci + radius; ++i) {
        const double v = value(i, j, k);
        s += v;
        si += i * v;
        sj += j * v;
        sk += k * v;
      }
  return {si / s + 0.5, sj / s + 0.5, sk / s + 0.5};
}

TEST(PeakSearch, FindsThePeaksAboveTheCutWithTheirCentresAndIntensities) {
  // Two peaks off the cell centres and a weak one that the 10 % cut drops.
  const std::vector<Peak> peaks = {{20.3, 15.0, 0, 99.0}, {42.0, 34.6, 0, 49.0}, {9.0, 40.0, 0, 4.5}};
  const double origin[3] = {-1.5, 2.0, 0.0};
  const double step[3] = {0.05, 0.1, 1.0};
  DoubleMap map;
  Fill(map, peaks, 60, 50, 0, origin, step);
  PeakSearchSettings settings;
  settings.fwhm = {0.1, 0.2, 0.3};
  settings.relativeCut = 10.0;
  settings.pixels = 4;
  RegionSnapshot found;
  std::string message;
  ASSERT_TRUE(SearchPeaks(map, settings, PeakAxisNames(11), 2.5, found, message)) << message;
  ASSERT_EQ(found.size(), 2u);

  const double e = std::log(0.1) / std::log(2.0);
  const int cells[2][2] = {{20, 15}, {42, 35}};  // the largest cell of each peak
  for (int p = 0; p < 2; ++p) {
    SCOPED_TRACE(p);
    const Region& r = found[static_cast<std::size_t>(p)];
    auto value = [&](int i, int j, int) { return Surface(peaks, i, j, 0); };
    const auto com = CentreOfMass(value, cells[p][0], cells[p][1], 0, settings.pixels, 2);
    EXPECT_EQ(r.kind, "Sphere");
    EXPECT_EQ(r.fromName, "centre");
    EXPECT_EQ(r.toName, "FMHW");
    EXPECT_EQ(r.x.name, "H");
    EXPECT_EQ(r.y.name, "K");
    EXPECT_EQ(r.z.name, "L");
    EXPECT_NEAR(r.x.from, origin[0] + (com[0] - 0.5) * step[0], 1e-12);
    EXPECT_NEAR(r.y.from, origin[1] + (com[1] - 0.5) * step[1], 1e-12);
    EXPECT_EQ(r.z.from, 0.0);
    EXPECT_NEAR(r.x.to, std::sqrt(std::fabs(e * 0.1 * 0.1)), 1e-15);
    EXPECT_NEAR(r.y.to, std::sqrt(std::fabs(e * 0.2 * 0.2)), 1e-15);
    EXPECT_NEAR(r.z.to, std::sqrt(std::fabs(e * 0.3 * 0.3)), 1e-15);
    EXPECT_EQ(r.parameter.name, "I");
    EXPECT_NEAR(r.parameter.from, Surface(peaks, cells[p][0], cells[p][1], 0) * 2.5, 1e-9);
  }
  // The first peak lies near its off-centre position.
  EXPECT_NEAR(found[0].x.from, -1.5 + 20.3 * 0.05, 0.01);
}

TEST(PeakSearch, SearchesThreeDimensions) {
  const std::vector<Peak> peaks = {{10.0, 8.0, 6.4, 80.0}};
  const double origin[3] = {0.0, 0.0, -0.8};
  const double step[3] = {0.1, 0.1, 0.2};
  DoubleMap map;
  Fill(map, peaks, 24, 20, 16, origin, step);
  PeakSearchSettings settings;
  settings.pixels = 3;
  RegionSnapshot found;
  std::string message;
  ASSERT_TRUE(SearchPeaks(map, settings, PeakAxisNames(-1), 1.0, found, message)) << message;
  ASSERT_EQ(found.size(), 1u);
  auto value = [&](int i, int j, int k) { return Surface(peaks, i, j, k); };
  const auto com = CentreOfMass(value, 10, 8, 6, 3, 3);
  EXPECT_EQ(found[0].x.name, "x?");
  EXPECT_EQ(found[0].z.name, "z?");
  EXPECT_NEAR(found[0].z.from, -0.8 + (com[2] - 0.5) * 0.2, 1e-12);
  EXPECT_NEAR(found[0].parameter.from, Surface(peaks, 10, 8, 6), 1e-9);
}

// A 3-D map with three peaks and holes (empty cells, which the search
// estimates from their neighbourhood).
void FillWithHoles(DoubleMap& map) {
  const std::vector<Peak> peaks = {{6.0, 7.0, 5.0, 60.0}, {20.0, 14.0, 9.0, 35.0}, {27.0, 5.0, 3.0, 20.0}};
  const double origin[3] = {-1.0, 0.5, 2.0};
  const double step[3] = {0.1, 0.2, 0.3};
  Fill(map, peaks, 32, 20, 12, origin, step);
  for (std::int64_t c = 0; c < map.CellCount(); c += 7) {
    map.ValueArray()[c] = EMPTY;
    map.ReferenceArray()[c] = EMPTY;
  }
}

TEST(PeakSearch, CachedClimbsThreadsAndTheJobFindWhatPlainClimbsFind) {
  DoubleMap map;
  FillWithHoles(map);
  // Every climb through the cache of cell values, and every climb that
  // follows the steps of earlier climbs, ends as the plain climb.
  CellValueCache cache(map);
  ClimbMemo memo(map);
  int followed = 0;
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 32; ++i) {
        const MaximumSearch plain = FindMaximum(map, i, j, k, 0, 4);
        const MaximumSearch cached = FindMaximum(map, i, j, k, 0, 4, &cache);
        const bool known = memo.Next(i + 32 * (j + 20 * k)) >= 0;
        const MaximumSearch remembered = FindMaximum(map, i, j, k, 0, 4, &cache, &memo);
        followed += known ? 1 : 0;
        for (const MaximumSearch* other : {&cached, &remembered}) {
          ASSERT_EQ(plain.found, other->found) << i << " " << j << " " << k;
          if (!plain.found) continue;
          for (int a = 0; a < 3; ++a) ASSERT_EQ(plain.position[a], other->position[a]) << i << " " << j << " " << k;
          ASSERT_EQ(plain.intensity, other->intensity);
          ASSERT_EQ(plain.data, other->data);
          ASSERT_EQ(plain.reference, other->reference);
        }
      }
  EXPECT_GT(followed, 100);  // many starts lay on earlier climbs
  // One thread, several threads and the queued job give the same spheres.
  PeakSearchSettings settings;
  settings.relativeCut = 5.0;
  RegionSnapshot one, several;
  std::string message;
  ASSERT_TRUE(SearchPeaks(map, settings, PeakAxisNames(11), 1.5, one, message)) << message;
  ASSERT_GE(one.size(), 2u);
  PeakSearchControl control;
  control.threads = 3;
  std::atomic<double> progress{0.0};
  control.progress = &progress;
  ASSERT_TRUE(SearchPeaks(map, settings, PeakAxisNames(11), 1.5, several, message, control)) << message;
  EXPECT_EQ(progress.load(), 1.0);
  auto job = std::make_shared<PeakSearchJob>(map, settings, PeakAxisNames(11), 1.5);
  ASSERT_TRUE(job->Start("", nullptr));
  ASSERT_TRUE(job->Succeeded()) << job->Message();
  for (const RegionSnapshot& other : {several, job->Peaks()}) {
    ASSERT_EQ(other.size(), one.size());
    for (std::size_t p = 0; p < one.size(); ++p) {
      EXPECT_EQ(other[p].x.from, one[p].x.from);
      EXPECT_EQ(other[p].y.from, one[p].y.from);
      EXPECT_EQ(other[p].z.from, one[p].z.from);
      EXPECT_EQ(other[p].parameter.from, one[p].parameter.from);
    }
  }
}

// The search as its description reads, cell by cell: every d-th cell with a
// value starts a plain climb (no cache, no memo); the maxima are gathered
// by coarse cell in the order of the coarse grid; the cut drops the weak
// cells. The spheres' centres (cell units) and mean intensities.
std::vector<std::array<double, 4>> PlainSearch(const DoubleMap& map, int pixels, double cut) {
  const int d = pixels / 2;
  const int n[3] = {map.AxisSize(1), map.AxisSize(2), map.AxisSize(3)};
  const int coarse[3] = {(n[0] + d - 1) / d, (n[1] + d - 1) / d, (n[2] + d - 1) / d};
  struct Cell {
    double sum = 0, best = 0;
    int count = 0;
    double at[3] = {0, 0, 0};
  };
  std::vector<Cell> cells(static_cast<std::size_t>(coarse[0]) * coarse[1] * coarse[2]);
  double startSum = 0;
  int starts = 0;
  for (int k = 0; k < n[2]; k += d)
    for (int j = 0; j < n[1]; j += d)
      for (int i = 0; i < n[0]; i += d) {
        const double v = map.Value(i, j, k);
        if (v == EMPTY) continue;
        startSum += v;
        ++starts;
        const MaximumSearch m = FindMaximum(map, i, j, k, 0, pixels);
        if (!m.found) continue;
        int c[3];
        for (int a = 0; a < 3; ++a) c[a] = std::min(static_cast<int>(std::floor(m.position[a])) / d, coarse[a] - 1);
        Cell& cell = cells[static_cast<std::size_t>(c[0] + coarse[0] * (c[1] + coarse[1] * c[2]))];
        if (cell.count == 0 || m.intensity > cell.best) {
          cell.best = m.intensity;
          for (int a = 0; a < 3; ++a) cell.at[a] = m.position[a];
        }
        cell.sum += m.intensity;
        ++cell.count;
      }
  double low = 0, high = 0;
  bool any = false;
  for (const Cell& c : cells)
    if (c.count > 0) {
      low = any ? std::min(low, c.sum / c.count) : c.sum / c.count;
      high = any ? std::max(high, c.sum / c.count) : c.sum / c.count;
      any = true;
    }
  low = std::max(low, startSum / starts);
  std::vector<std::array<double, 4>> spheres;
  for (const Cell& c : cells)
    if (c.count > 0 && !(low + (high - low) * cut / 100.0 > c.sum / c.count))
      spheres.push_back({c.at[0], c.at[1], c.at[2], c.sum / c.count});
  return spheres;
}

TEST(PeakSearch, FindsWhatPlainClimbsFromEveryStartFind) {
  // Maps with holes, one with plateaus (values rounded: equal neighbours,
  // where the first cell in the order of the map wins), dense and in tiles,
  // with counts above and below the threshold of 3; a tall map, whose
  // peaks lie far apart along the slowest axis, where the search gives back
  // the cells it has left behind (climbs that go back read them again).
  struct Case {
    const char* name;
    double scale;  // the data are the surface x scale, over the reference 2
    bool rounded;
    bool tiled;
    int pixels;
    bool tall = false;
  } cases[] = {{"holes", 4.0, false, false, 4},   {"plateaus", 4.0, true, false, 4},
               {"tiled", 4.0, false, true, 4},   {"tiled plateaus", 4.0, true, true, 6},
               {"few counts", 2.0, false, true, 4}, {"fewer counts", 0.7, true, false, 4},
               {"tall", 4.0, false, true, 4, true}, {"tall plateaus", 4.0, true, false, 6, true}};
  for (const Case& c : cases) {
    const int n[3] = {c.tall ? 24 : 32, c.tall ? 16 : 20, c.tall ? 90 : 12};
    const std::vector<Peak> peaks =
        c.tall ? std::vector<Peak>{{6.0, 7.0, 12.0, 60.0}, {15.0, 9.0, 40.0, 35.0}, {18.0, 5.0, 47.0, 30.0},
                                   {8.0, 11.0, 80.0, 20.0}}
               : std::vector<Peak>{{6.0, 7.0, 5.0, 60.0}, {20.0, 14.0, 9.0, 35.0}, {27.0, 5.0, 3.0, 20.0}};
    const std::int64_t before = DoubleMap::SetSparseCellThreshold(c.tiled ? 1 : std::int64_t{1} << 40);
    DoubleMap map;
    const bool created = map.Create(n[0], n[1], n[2]);
    DoubleMap::SetSparseCellThreshold(before);
    ASSERT_TRUE(created);
    ASSERT_EQ(map.IsTiled(), c.tiled) << c.name;
    const double origin[3] = {-1.0, 0.5, 2.0}, step[3] = {0.1, 0.2, 0.3};
    for (int a = 0; a < 3; ++a)
      for (int i = 0; i < map.AxisSize(a + 1); ++i) map.Axis(a + 1)->SetValue(i, origin[a] + i * step[a]);
    // Every 7th cell stays empty.
    for (int k = 0; k < n[2]; ++k)
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) {
          const std::int64_t cell = i + n[0] * (j + static_cast<std::int64_t>(n[1]) * k);
          if (cell % 7 == 0) continue;
          const double v = Surface(peaks, i, j, k) * c.scale;
          const double data = c.rounded ? std::round(v) : v, reference = 2.0;
          ASSERT_TRUE(map.WriteCells(cell, 1, &data, &reference));
        }
    ASSERT_EQ(map.IsTiled(), c.tiled) << c.name;
    const auto plain = PlainSearch(map, c.pixels, 5.0);
    ASSERT_GE(plain.size(), 2u) << c.name;
    PeakSearchSettings settings;
    settings.relativeCut = 5.0;
    settings.pixels = c.pixels;
    for (int threads : {1, 2, 3}) {
      PeakSearchControl control;
      control.threads = threads;
      RegionSnapshot found;
      std::string message;
      ASSERT_TRUE(SearchPeaks(map, settings, PeakAxisNames(-1), 1.0, found, message, control)) << message;
      ASSERT_EQ(found.size(), plain.size()) << c.name << ", " << threads << " threads";
      for (std::size_t p = 0; p < plain.size(); ++p) {
        // The axis values are origin + index x step (FillWithHoles).
        EXPECT_DOUBLE_EQ(found[p].x.from, -1.0 + (plain[p][0] - 0.5) * 0.1) << c.name << " " << p;
        EXPECT_DOUBLE_EQ(found[p].y.from, 0.5 + (plain[p][1] - 0.5) * 0.2) << c.name << " " << p;
        EXPECT_DOUBLE_EQ(found[p].z.from, 2.0 + (plain[p][2] - 0.5) * 0.3) << c.name << " " << p;
        EXPECT_EQ(found[p].parameter.from, plain[p][3]) << c.name << " " << p;
      }
    }
  }
}

TEST(PeakSearch, ACancelledSearchAddsNothingAndSaysSo) {
  DoubleMap map;
  FillWithHoles(map);
  PeakSearchControl control;
  control.threads = 2;
  control.stop = [] { return true; };
  RegionSnapshot found;
  std::string message;
  EXPECT_FALSE(SearchPeaks(map, PeakSearchSettings{}, PeakAxisNames(11), 1.0, found, message, control));
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(message, "The peak search was cancelled.");
  auto job = std::make_shared<PeakSearchJob>(map, PeakSearchSettings{}, PeakAxisNames(11), 1.0);
  job->Cancel();
  job->Start("", nullptr);
  EXPECT_FALSE(job->Succeeded());
  EXPECT_TRUE(job->Peaks().empty());
}

TEST(PeakSearch, RefusesSettingsItCannotUse) {
  DoubleMap map;
  const double origin[3] = {0, 0, 0};
  const double step[3] = {1, 1, 1};
  Fill(map, {{5, 5, 0, 50}}, 12, 12, 0, origin, step);
  struct Case {
    int pixels;
    double cut;
  };
  for (const Case c : {Case{1, 10.0}, Case{0, 10.0}, Case{-3, 10.0}, Case{4, 0.0}, Case{4, 100.0}, Case{4, -5.0},
                       Case{4, 150.0}, Case{4, std::nan("")}}) {
    SCOPED_TRACE(testing::Message() << c.pixels << " " << c.cut);
    PeakSearchSettings settings;
    settings.pixels = c.pixels;
    settings.relativeCut = c.cut;
    RegionSnapshot found{Region{}};
    std::string message;
    EXPECT_FALSE(SearchPeaks(map, settings, PeakAxisNames(11), 1.0, found, message));
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(found.empty());
  }
  DoubleMap none;
  RegionSnapshot found;
  std::string message;
  EXPECT_FALSE(SearchPeaks(none, PeakSearchSettings{}, PeakAxisNames(11), 1.0, found, message));
}

TEST(PeakSearch, AxisNamesFollowTheTransformationMode) {
  using A = std::array<std::string, 3>;
  EXPECT_EQ(PeakAxisNames(7), (A{"TTHS", "Rot", "-"}));
  EXPECT_EQ(PeakAxisNames(13), (A{"TTHS", "Rot", "-"}));
  EXPECT_EQ(PeakAxisNames(8), (A{"H", "L", "-"}));
  EXPECT_EQ(PeakAxisNames(9), (A{"TTHS", "Step", "-"}));
  EXPECT_EQ(PeakAxisNames(11), (A{"H", "K", "L"}));
  EXPECT_EQ(PeakAxisNames(12), (A{"TTHSh", "TTHSv", "Rot"}));
  EXPECT_EQ(PeakAxisNames(15), (A{"TTH", "Rot", "z?"}));
  EXPECT_EQ(PeakAxisNames(14), (A{"x?", "y?", "z?"}));
}

}  // namespace
}  // namespace kestrel
