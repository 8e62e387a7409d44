// The efficiency job on measurements held in memory: detectors with known
// angles whose counts follow a smooth powder curve times a known pixel
// response.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/MessageCapture.h"
#include "fit/FitData.h"
#include "fit/efficiency/CT_Efficiency.h"
#include "numeric/DoubleMap.h"
#include "support/TiledMapCells.h"

namespace kestrel {
namespace {

class TextSink : public FitProtocolSink {
 public:
  void ProtocolText(const std::string& text) override { all += text; }
  std::string all;
};

constexpr int kN = 32;       // pixels per side
constexpr int kFrames = 24;  // the detector moves 0.5 degrees per frame
constexpr double kMonitor = 10000.0;

// The powder curve: counts per pixel at monitor 10000 at angle theta.
double Curve(double theta) { return 200.0 + 60.0 * std::sin(theta / 9.0); }

// The pixel response that made the data (detector d).
double Response(int d, int x, int y) {
  return (1.0 + 0.2 * std::sin(0.7 * x + d) * std::cos(0.4 * y)) * ((x + y) % 3 == 0 ? 1.1 : 0.95);
}

struct Measurement {
  DoubleMap o, c, diff, ref, e;
  FitData data;
  std::shared_ptr<TextSink> sink = std::make_shared<TextSink>();
  std::vector<EfficiencyDetector> detectors;

  // `gain` scales the whole of detector d; `offset` is its angle on the
  // detector house.
  Measurement(int nd, const std::vector<double>& gain, const std::vector<double>& offset,
              bool identical = false) {
    o.Create(kN, kN, kFrames, nd);
    c.CreateLike(&o);
    diff.CreateLike(&o);
    ref.Create(CT_Efficiency::kBins, kN);
    e.Create(kN, kN, nd);
    for (int d = 0; d < nd; ++d) {
      EfficiencyDetector det;
      det.name = "ADET" + std::to_string(d + 1);
      det.referenceX = kN / 2.0;
      det.pixelSizeX = 0.1;
      det.distance = 50.0;
      det.hasAngles = true;
      for (int f = 0; f < kFrames; ++f) {
        det.angle.push_back(offset[static_cast<std::size_t>(d)]);
        det.house.push_back(30.0 + 0.5 * f);
      }
      detectors.push_back(det);
    }
    for (int d = 0; d < nd; ++d)
      for (int f = 0; f < kFrames; ++f)
        for (int y = 0; y < kN; ++y)
          for (int x = 0; x < kN; ++x) {
            const int src = identical ? 0 : d;
            const double theta = CT_Efficiency::ColumnAngle(detectors[static_cast<std::size_t>(src)], f, x);
            const double monitor = kMonitor * (1.0 + 0.01 * ((f * 7) % 5));
            const double counts =
                Curve(theta) * Response(src, x, y) * gain[static_cast<std::size_t>(src)] * monitor / kMonitor;
            o.Set(counts, monitor, x, y, f, d);
          }
    data.CreateDataSets(1);
    data.sets[0].observed = &o;
    data.sets[0].calculated = &c;
    data.sets[0].difference = &diff;
    data.sets[0].spare1 = &ref;
    data.sets[0].spare2 = &e;
    data.protocol = sink;
    data.referenceMonitor = kMonitor;
  }

  std::shared_ptr<CT_Efficiency> Run(int threads = 1) {
    auto job = std::make_shared<CT_Efficiency>(&data);
    job->SetDetectors(detectors);
    job->SetThreads(threads);
    EXPECT_TRUE(job->Calculate()) << sink->all;
    return job;
  }

  // Mean of the defined efficiency cells.
  double MeanE(int* count = nullptr) const {
    double sum = 0;
    int n = 0;
    for (std::int64_t i = 0; i < e.CellCount(); ++i)
      if (e.ValueAt(i) != EMPTY) {
        sum += e.ValueAt(i);
        ++n;
      }
    if (count) *count = n;
    return n ? sum / n : EMPTY;
  }
};

TEST(EfficiencyJob, RecoversThePixelResponseAndTheDetectorGains) {
  // Two overlapping detectors, the second 30 % more sensitive.
  for (int threads : {1, 2}) {
    Measurement m(2, {1.0, 1.3}, {0.0, 1.5});
    m.Run(threads);
    int cells = 0;
    EXPECT_NEAR(m.MeanE(&cells), 1.0, 1e-12);
    EXPECT_EQ(cells, 2 * kN * kN);
    // e x response x gain must be one constant for every pixel of both
    // detectors; its value follows from the mean of e being 1.
    double inverseMean = 0;
    for (int d = 0; d < 2; ++d)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) inverseMean += 1.0 / (Response(d, x, y) * (d == 0 ? 1.0 : 1.3));
    const double k = 2.0 * kN * kN / inverseMean;
    double worst = 0;
    for (int d = 0; d < 2; ++d)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          const double expected = k / (Response(d, x, y) * (d == 0 ? 1.0 : 1.3));
          worst = std::max(worst, std::fabs(m.e.Value(x, y, d) / expected - 1));
        }
    EXPECT_LT(worst, 0.005) << "threads " << threads;
    // The corrected data of the last pass: counts x efficiency over monitor.
    const double corrected = m.c.Value(5, 7, 3, 1);
    EXPECT_NEAR(corrected, m.o.Value(5, 7, 3, 1) * m.e.Value(5, 7, 1), 1e-9 * std::fabs(corrected));
  }
}

TEST(EfficiencyJob, IdenticalDetectorsGetTheFactorOne) {
  Measurement m(2, {1.0, 1.0}, {0.0, 0.0}, true);
  auto job = m.Run();
  EXPECT_NE(m.sink->all.find("Phase 1: Detektoren aufeinander abgleichen.\r\nDet 0:  Factor 1.000000\r\n"
                              "Det 1:  Factor 1.000000\r\nErstelle Matrizen neu\r\n"),
            std::string::npos)
      << m.sink->all;
  ASSERT_EQ(job->Factors().size(), 2u);
  EXPECT_NEAR(job->Factors()[0], 1.0, 1e-12);
  EXPECT_NEAR(job->Factors()[1], 1.0, 1e-12);
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) ASSERT_NEAR(m.e.Value(x, y, 0), m.e.Value(x, y, 1), 1e-9);
  EXPECT_NE(m.sink->all.find("\r\n\r\n====== Efficiency Berechnung beendet. ======\r\n"), std::string::npos);
}

TEST(EfficiencyJob, PixelsOutsideTheWindowTakeNoPartAndHaveNoEfficiency) {
  Measurement m(2, {1.0, 1.0}, {0.0, 1.0});
  m.detectors[0].left = 2;
  m.detectors[0].right = 30;
  m.detectors[0].lower = 3;
  m.detectors[0].upper = 29;
  // The totals of the window step, counted here from the same counts.
  long long all = 0, inside = 0;
  for (int d = 0; d < 2; ++d)
    for (int f = 0; f < kFrames; ++f)
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) {
          const long long n = static_cast<long long>(m.o.Data(x, y, f, d));
          all += n;
          if (d == 1 || (x >= 2 && x < 30 && y >= 3 && y < 29)) inside += n;
        }
  m.Run();
  EXPECT_NE(m.sink->all.find("Gesamtcounts ohne Fenster: " + std::to_string(all) +
                             "\r\nGesamtcounts mit neuem Fenster: " + std::to_string(inside) + "\r\n"),
            std::string::npos)
      << m.sink->all.substr(0, 300);
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) {
      const bool in = x >= 2 && x < 30 && y >= 3 && y < 29;
      EXPECT_EQ(m.e.Value(x, y, 0) != EMPTY, in) << x << "," << y;
      EXPECT_EQ(m.o.Value(x, y, 5, 0) != EMPTY, in);
      EXPECT_NE(m.e.Value(x, y, 1), EMPTY);
    }
  // The mean over the defined cells is 1, whatever the number of empty ones.
  int cells = 0;
  EXPECT_NEAR(m.MeanE(&cells), 1.0, 1e-12);
  EXPECT_EQ(cells, 28 * 26 + kN * kN);
}

TEST(EfficiencyJob, DetectorWithoutAnglesIsToldOnceAndTheRestGoesOn) {
  MessageCapture messages;
  Measurement m(2, {1.0, 1.0}, {0.0, 1.0});
  m.detectors[1].hasAngles = false;
  m.detectors[1].angle.clear();
  m.Run();
  ASSERT_EQ(messages.Messages().size(), 1u);
  EXPECT_EQ(messages.Messages()[0], "Detektorposition ist nicht bestimmbar!");
  std::size_t lines = 0;
  for (std::size_t at = m.sink->all.find("nicht bestimmbar"); at != std::string::npos;
       at = m.sink->all.find("nicht bestimmbar", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u);
  EXPECT_NEAR(m.MeanE(), 1.0, 1e-12);
}

TEST(EfficiencyJob, DetectorWithoutCountsGetsNoFactor) {
  Measurement m(2, {1.0, 1.0}, {0.0, 1.0});
  for (int f = 0; f < kFrames; ++f)
    for (int y = 0; y < kN; ++y)
      for (int x = 0; x < kN; ++x) m.o.Set(EMPTY, EMPTY, x, y, f, 1);
  auto job = m.Run();
  EXPECT_NE(m.sink->all.find("Det 1:  Factor EMPTY\r\n"), std::string::npos) << m.sink->all.substr(0, 600);
  EXPECT_EQ(job->Factors()[1], EMPTY);
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) ASSERT_EQ(m.e.Value(x, y, 1), EMPTY);
  EXPECT_NEAR(m.MeanE(), 1.0, 1e-12);
  // No statistic divides by zero into a number that is not one.
  EXPECT_EQ(m.sink->all.find(" nan"), std::string::npos);
  EXPECT_EQ(m.sink->all.find("-nan"), std::string::npos);
  EXPECT_EQ(m.sink->all.find(" inf"), std::string::npos);
}

TEST(EfficiencyJob, AbortStopsWithoutTheClosingLine) {
  Measurement m(1, {1.0}, {0.0});
  auto job = std::make_shared<CT_Efficiency>(&m.data);
  job->SetDetectors(m.detectors);
  job->Abort();
  EXPECT_FALSE(job->Calculate());
  EXPECT_EQ(m.sink->all.find("beendet"), std::string::npos);
}

// The counts read a block of frames at a time from a source instead of the
// observed map, without the maps of corrected data and differences, give
// the same protocol, efficiency and reference as the map (one thread: the
// same sums in the same order), with a window, a frame without a monitor
// and a frame without an angle among them.
class MapFrames : public EfficiencyFrames {
 public:
  explicit MapFrames(const DoubleMap& map) : map_(map) {}
  int Columns() const override { return map_.AxisSize(1); }
  int Rows() const override { return map_.AxisSize(2); }
  int Frames() const override { return map_.AxisSize(3); }
  int Detectors() const override { return map_.AxisSize(4); }
  bool Read(int d, int first, int count, std::vector<double>& values, std::vector<double>& references) override {
    ++reads;
    const std::int64_t frame = static_cast<std::int64_t>(Columns()) * Rows();
    const std::int64_t at = (static_cast<std::int64_t>(d) * Frames() + first) * frame;
    values.assign(map_.ValueArray() + at, map_.ValueArray() + at + count * frame);
    references.assign(map_.ReferenceArray() + at, map_.ReferenceArray() + at + count * frame);
    return true;
  }
  int reads = 0;

 private:
  const DoubleMap& map_;
};

TEST(EfficiencyJob, FramesReadInBlocksGiveWhatTheMapGives) {
  Measurement whole(2, {1.0, 1.3}, {0.0, 9.0});
  whole.detectors[1].left = 3;
  whole.detectors[1].upper = kN - 2;
  whole.detectors[0].angle[5] = EMPTY;
  for (int y = 0; y < kN; ++y)
    for (int x = 0; x < kN; ++x) whole.o.Set(EMPTY, EMPTY, x, y, 9, 1);
  Measurement streamed(2, {1.0, 1.3}, {0.0, 9.0});
  streamed.detectors = whole.detectors;
  DoubleMap counts;
  ASSERT_TRUE(counts.CopyFrom(&whole.o));
  whole.Run();
  auto frames = std::make_shared<MapFrames>(counts);
  streamed.data.sets[0].observed = nullptr;
  streamed.data.sets[0].calculated = nullptr;
  streamed.data.sets[0].difference = nullptr;
  auto job = std::make_shared<CT_Efficiency>(&streamed.data);
  job->SetDetectors(streamed.detectors);
  job->SetFrames(frames);
  ASSERT_TRUE(job->Calculate()) << streamed.sink->all;
  EXPECT_EQ(streamed.sink->all, whole.sink->all);
  // Eight passes over both detectors, a block of frames at a time.
  EXPECT_EQ(frames->reads, 8 * 2 * ((kFrames + CT_Efficiency::kBlockFrames - 1) / CT_Efficiency::kBlockFrames));
  for (std::int64_t i = 0; i < whole.e.CellCount(); ++i) {
    ASSERT_EQ(streamed.e.ValueArray()[i], whole.e.ValueArray()[i]) << i;
    ASSERT_EQ(streamed.e.ReferenceArray()[i], whole.e.ReferenceArray()[i]) << i;
  }
  for (std::int64_t i = 0; i < whole.ref.CellCount(); ++i) {
    ASSERT_EQ(streamed.ref.ValueArray()[i], whole.ref.ValueArray()[i]) << i;
    ASSERT_EQ(streamed.ref.ReferenceArray()[i], whole.ref.ReferenceArray()[i]) << i;
  }
}

// Maps created while alive keep their cells in tiles (as large ones do).
using testsupport::TiledMaps;

using testsupport::CellBits;

TEST(EfficiencyJob, TiledMapsGiveWhatContiguousOnesGive) {
  // The measured, corrected and difference maps of a large measurement are
  // tiled: the job reads and writes them a block of frames at a time and
  // leaves them tiled; protocol and every cell are those of the contiguous
  // form bit for bit, with one thread and with two sharing tiles.
  for (int threads : {1, 2}) {
    auto measure = [&](Measurement& m) {
      m.detectors[1].left = 3;
      m.detectors[1].upper = kN - 2;  // the window changes the measured map
      m.detectors[0].angle[5] = EMPTY;
      for (int y = 0; y < kN; ++y)
        for (int x = 0; x < kN; ++x) m.o.Set(EMPTY, EMPTY, x, y, 9, 1);
      m.Run(threads);
    };
    Measurement dense(2, {1.0, 1.3}, {0.0, 9.0});
    measure(dense);
    std::unique_ptr<Measurement> tiled;
    {
      TiledMaps tiles;
      tiled = std::make_unique<Measurement>(2, std::vector<double>{1.0, 1.3}, std::vector<double>{0.0, 9.0});
    }
    ASSERT_TRUE(tiled->o.IsTiled() && tiled->c.IsTiled() && tiled->diff.IsTiled());
    ASSERT_FALSE(dense.o.IsTiled());
    measure(*tiled);
    EXPECT_TRUE(tiled->o.IsTiled() && tiled->c.IsTiled() && tiled->diff.IsTiled()) << "made contiguous";
    EXPECT_EQ(tiled->sink->all, dense.sink->all) << threads << " threads";
    EXPECT_NE(dense.sink->all.find("Efficiency Berechnung beendet"), std::string::npos);
    EXPECT_TRUE(CellBits(tiled->o) == CellBits(dense.o)) << "measured, " << threads << " threads";
    EXPECT_TRUE(CellBits(tiled->c) == CellBits(dense.c)) << "corrected, " << threads << " threads";
    EXPECT_TRUE(CellBits(tiled->diff) == CellBits(dense.diff)) << "difference, " << threads << " threads";
    EXPECT_TRUE(CellBits(tiled->e) == CellBits(dense.e)) << "efficiency, " << threads << " threads";
    EXPECT_TRUE(CellBits(tiled->ref) == CellBits(dense.ref)) << "reference, " << threads << " threads";
  }
}

TEST(EfficiencyJob, AngleBins) {
  EXPECT_EQ(CT_Efficiency::AngleBin(-10.0), -1);
  EXPECT_EQ(CT_Efficiency::AngleBin(-9.95), 0);
  EXPECT_EQ(CT_Efficiency::AngleBin(0.0), 100);
  EXPECT_EQ(CT_Efficiency::AngleBin(44.27), 542);
  EXPECT_EQ(CT_Efficiency::AngleBin(180.0), 1900);
  EXPECT_EQ(CT_Efficiency::AngleBin(180.01), -1);
  EfficiencyDetector det;
  det.hasAngles = true;
  det.angle = {-20.0};
  det.house = {5.0};
  det.referenceX = 10;
  det.pixelSizeX = 1;
  det.distance = 0;  // +-90 degrees by the side, 0 on the reference column
  EXPECT_DOUBLE_EQ(CT_Efficiency::ColumnAngle(det, 0, 11), 75.0);
  EXPECT_DOUBLE_EQ(CT_Efficiency::ColumnAngle(det, 0, 10), -15.0 + 180.0);
  det.house = {EMPTY};
  EXPECT_EQ(CT_Efficiency::ColumnAngle(det, 0, 11), EMPTY);
}

}  // namespace
}  // namespace kestrel
