// The background fit: its model at every cell, its coefficients against the
// weighted linear least-squares solution computed here, and its
// configuration file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "export/MapFileHdf5.h"
#include "fit/FitData.h"
#include "fit/background/BackgroundModel.h"
#include "fit/background/FitConfigure.h"
#include "fit/background/Fit_DoubleMap.h"
#include "fit/background/MapFileRead.h"
#include "numeric/DoubleMap.h"
#include "support/TestFolder.h"
#include "support/TiledMapCells.h"

namespace kestrel {
namespace {

// Collects every protocol text the fit emits by appending it, so a test can search the whole run
// afterwards; nothing is ever cleared, so each test builds a fresh sink per run.
class TextSink : public FitProtocolSink {
 public:
  void ProtocolText(const std::string& text) override { all += text; }
  std::string all;
};

// The radial polynomial written out term by term.
double Polynomial(const double a[7], double d) {
  double v = 0;
  // Sums a[k]·d^k with a[0] as the constant term; at d = 0 only a[0] is left, e.g. 40 for kTrue.
  for (int k = 0; k < 7; ++k) v += a[k] * std::pow(d, k);
  return v;
}

// A small map (x, y, z) around the origin with a known radial background
// and a deterministic ripple; a few cells empty.
struct BackgroundMaps {
  DoubleMap observed, calculated, difference, sigma;
  FitData data;
  std::shared_ptr<TextSink> sink = std::make_shared<TextSink>();
  // Coefficients of the background built into the observed map; the ripple moves the least-squares
  // optimum away from them, so the tests compare against WeightedLinearSolution rather than these
  // numbers.
  static constexpr double kTrue[7] = {40.0, -12.0, 6.0, -1.5, 0.2, 0.01, -0.002};

  // Axes are numbered 1 to 3, and their origin and step are set to the same coordinates the loops
  // compute by hand, e.g. i = 12 gives x = −1.2 + 1.2 ≈ 0.
  explicit BackgroundMaps(int nz = 8) {
    observed.Create(24, 20, nz);
    observed.SetOrigin(1, -1.2);
    observed.SetStep(1, 0.1);
    observed.SetOrigin(2, -0.9);
    observed.SetStep(2, 0.1);
    observed.SetOrigin(3, -0.35);
    observed.SetStep(3, 0.1);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 24; ++i) {
          // Example: i = 0, j = 0, k = 0 gives 0 % 29 == 0, so that corner stays unset; Points
          // uses the same grid and relies on such cells reading back as EMPTY.
          if ((i * 7 + j * 3 + k) % 29 == 0) continue;  // empty cell
          const double x = -1.2 + 0.1 * i, y = -0.9 + 0.1 * j, z = -0.35 + 0.1 * k;
          const double d = std::sqrt(x * x + y * y + z * z);
          const double ripple = 2.0 * std::sin(3.1 * i + 1.7 * j + 0.3 * k);
          // The second argument is the per-cell reference 1.0, the same as data.referenceMonitor
          // below.
          observed.Set(Polynomial(kTrue, d) + ripple, 1.0, i, j, k);
        }
    calculated.CreateLike(&observed);
    difference.CreateLike(&observed);
    sigma.CreateLike(&observed);
    // One data set points at the four maps owned by this struct, so the pointers stay valid as
    // long as the struct lives.
    data.CreateDataSets(1);
    data.sets[0].observed = &observed;
    data.sets[0].calculated = &calculated;
    data.sets[0].difference = &difference;
    data.sets[0].sigma = &sigma;
    data.protocol = sink;
    data.referenceMonitor = 1.0;
  }

  // The points with their weights as the fit counts them: 1 / sigma^2,
  // sigma = sqrt(|counts| + 10), 3.3 for counts up to 1.
  struct Point {
    // d is the distance from the origin, o the observed value and w the weight the fit is expected
    // to use.
    double d, o, w;
  };
  std::vector<Point> Points() const {
    std::vector<Point> points;
    const int nz = observed.AxisSize(3);
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 24; ++i) {
          const double o = observed.Value(i, j, k);
          if (o == EMPTY) continue;
          const double x = -1.2 + 0.1 * i, y = -0.9 + 0.1 * j, z = -0.35 + 0.1 * k;
          // Example: o = 26 gives s = √36 = 6 and w = 1/36; o = 0.5 gives s = 3.3 and w = 1/10.89
          // ≈ 0.0918.
          const double s = o <= 1 ? 3.3 : std::sqrt(std::fabs(o) + 10);
          points.push_back({std::sqrt(x * x + y * y + z * z), o, 1.0 / (s * s)});
        }
    return points;
  }
};

// Solves the weighted normal equations of the polynomial (Gauss with
// partial pivoting).
std::vector<double> WeightedLinearSolution(const std::vector<BackgroundMaps::Point>& points, int terms) {
  // Augmented matrix with terms rows and terms + 1 columns; the last column is the right-hand
  // side.
  std::vector<std::vector<double>> a(static_cast<std::size_t>(terms), std::vector<double>(static_cast<std::size_t>(terms) + 1, 0.0));
  for (const auto& p : points)
    for (int r = 0; r < terms; ++r) {
      // Normal equations: entry (r, c) accumulates Σ w·d^(r+c), and the last column accumulates Σ
      // w·d^r·o.
      for (int c = 0; c < terms; ++c) a[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] += p.w * std::pow(p.d, r) * std::pow(p.d, c);
      a[static_cast<std::size_t>(r)][static_cast<std::size_t>(terms)] += p.w * std::pow(p.d, r) * p.o;
    }
  // Gauss–Jordan elimination: column c is removed from every other row, above and below, so the
  // matrix ends up diagonal and each unknown is a single division.
  for (int c = 0; c < terms; ++c) {
    int best = c;
    for (int r = c + 1; r < terms; ++r)
      if (std::fabs(a[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) > std::fabs(a[static_cast<std::size_t>(best)][static_cast<std::size_t>(c)])) best = r;
    // Brings the row with the largest absolute entry in column c (among rows c onward) to the
    // pivot position, which keeps the factor f small.
    std::swap(a[static_cast<std::size_t>(c)], a[static_cast<std::size_t>(best)]);
    for (int r = 0; r < terms; ++r) {
      if (r == c) continue;
      const double f = a[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] / a[static_cast<std::size_t>(c)][static_cast<std::size_t>(c)];
      for (int k = c; k <= terms; ++k) a[static_cast<std::size_t>(r)][static_cast<std::size_t>(k)] -= f * a[static_cast<std::size_t>(c)][static_cast<std::size_t>(k)];
    }
  }
  std::vector<double> x(static_cast<std::size_t>(terms));
  // With only the diagonal left, x_r is the right-hand side divided by the diagonal entry.
  for (int r = 0; r < terms; ++r) x[static_cast<std::size_t>(r)] = a[static_cast<std::size_t>(r)][static_cast<std::size_t>(terms)] / a[static_cast<std::size_t>(r)][static_cast<std::size_t>(r)];
  return x;
}

// Starts from the background defaults and sets fit = 1 on each parameter whose name is listed; a
// name that matches nothing changes nothing. The fit writes its results back into the shared
// holder, so a test reads them with Get after Calculate.
std::shared_ptr<FitConfigureHolder> Settings(const std::vector<std::string>& fitted, int maxIter = 30) {
  FitConfigure c = FitConfigure::BackgroundDefaults();
  for (FitPageParameter& p : c.background.parameters)
    for (const std::string& name : fitted)
      if (p.name == name) p.fit = 1;
  c.SetInteger("MaxIter", maxIter);
  return std::make_shared<FitConfigureHolder>(c);
}

TEST(BackgroundFit, CoefficientsAreTheWeightedLinearLeastSquaresSolution) {
  // Each worker count gets new maps and a new sink, so the protocol searched below belongs to that
  // run alone.
  for (int workers : {1, 2}) {
    BackgroundMaps maps;
    auto settings = Settings({"a0", "a1", "a2", "a3", "a4", "a5", "a6"});
    auto fit = std::make_shared<Fit_DoubleMap>(&maps.data, settings);
    fit->SetWorkerCount(workers);
    ASSERT_TRUE(fit->Calculate()) << maps.sink->all;
    // The fit's coefficients must match the direct weighted solution of the same points and
    // weights.
    const std::vector<double> expected = WeightedLinearSolution(maps.Points(), 7);
    const FitConfigure result = settings->Get();
    EXPECT_EQ(result.done, 1);
    for (int k = 0; k < 7; ++k) {
      // Entries 0 to 2 of the parameter list are Factor X, Y and Z, so a_k sits at index 3 + k.
      const double got = result.background.parameters[static_cast<std::size_t>(3 + k)].value;
      // The tolerance is relative for large coefficients and about 1e-6 absolute for ones near
      // zero.
      EXPECT_NEAR(got, expected[static_cast<std::size_t>(k)], 1e-6 * (1 + std::fabs(expected[static_cast<std::size_t>(k)])))
          << "a" << k << " with " << workers << " workers";
    }
    // The header must match byte for byte, with CRLF line ends and an empty Config-File because
    // nothing was loaded; the same text, including the single-thread option line, is expected for
    // both worker counts.
    EXPECT_NE(maps.sink->all.find("**** DoubleMap Fit ****\r\n\r\nFIT Configuration\r\n-----------------\r\n"
                                  "Config-File: \r\nMaximum Interations: 30\r\nStart Lambda: 0.001000\r\nStepsize: 1\r\n"
                                  "Sigma Limit: -1.000000\r\nOptions:Use only one Thread\r\n\r\n"),
              std::string::npos)
        << maps.sink->all.substr(0, 400);
  }
}

// With only a0 free and the other coefficients left at their start values, minimising Σ w(o − a0)²
// gives a0 = Σwo / Σw.
TEST(BackgroundFit, OnlyA0GivesTheWeightedMean) {
  BackgroundMaps maps;
  auto settings = Settings({"a0"});
  auto fit = std::make_shared<Fit_DoubleMap>(&maps.data, settings);
  ASSERT_TRUE(fit->Calculate()) << maps.sink->all;
  double sw = 0, swo = 0;
  for (const auto& p : maps.Points()) {
    sw += p.w;
    swo += p.w * p.o;
  }
  // Index 3 is a0, and the tolerance is relative to the mean.
  EXPECT_NEAR(settings->Get().background.parameters[3].value, swo / sw, 1e-9 * std::fabs(swo / sw));
}

TEST(BackgroundFit, FactorWithoutEffectAtTheStartIsFreedOnceTheCoefficientsMove) {
  // The true background is stretched along y (Factor Y 1.5). Started with
  // a1 = a2 = 0, Factor Y has no effect at first; held then, it must be
  // taken up again as soon as a1 and a2 are no longer 0.
  BackgroundMaps maps;
  // a3 to a6 are zero, so the true background is quadratic in the stretched distance. The loop
  // sets every cell, including those the constructor left empty.
  const double a[7] = {40.0, -12.0, 6.0, 0, 0, 0, 0};
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 24; ++i) {
        const double x = -1.2 + 0.1 * i, y = (-0.9 + 0.1 * j) * 1.5, z = -0.35 + 0.1 * k;
        maps.observed.Set(Polynomial(a, std::sqrt(x * x + y * y + z * z)), 1.0, i, j, k);
      }
  // Sixty iterations leave room for the passes where Factor Y is held before it is fitted again.
  auto settings = Settings({"Factor Y", "a0", "a1", "a2"}, 60);
  auto fit = std::make_shared<Fit_DoubleMap>(&maps.data, settings);
  ASSERT_TRUE(fit->Calculate()) << maps.sink->all;
  const FitConfigure result = settings->Get();
  // Index 1 is Factor Y and index 5 is a2; both must reach the values used to build the map.
  EXPECT_NEAR(result.background.parameters[1].value, 1.5, 1e-4) << maps.sink->all;
  EXPECT_NEAR(result.background.parameters[5].value, 6.0, 1e-3);
  EXPECT_TRUE(fit->Converged());
  EXPECT_TRUE(fit->HeldParameters().empty());
  // The first message reports Factor Y as held because its diagonal entry is zero at the start;
  // the second reports it freed once a1 and a2 have moved.
  EXPECT_NE(maps.sink->all.find("Factor Y  alpha[1,1]==0 -> ohne Einfluss"), std::string::npos);
  EXPECT_NE(maps.sink->all.find("Variable: Factor Y wirkt jetzt auf die Daten und wird wieder angepasst."),
            std::string::npos);
}

TEST(BackgroundFit, HeldParametersAreNamedInTheResultsAndMaxIterZeroEvaluatesOnce) {
  // a1..a6 = 0 and only Factor X fitted: it never acts, so it is held to
  // the end and the results say why.
  {
    // Only a0 is fitted and a1 to a6 stay at zero, so the model does not depend on distance and
    // scaling x never changes it.
    BackgroundMaps maps;
    auto settings = Settings({"Factor X", "a0"});
    auto fit = std::make_shared<Fit_DoubleMap>(&maps.data, settings);
    ASSERT_TRUE(fit->Calculate()) << maps.sink->all;
    ASSERT_EQ(fit->HeldParameters().size(), 1u);
    EXPECT_EQ(fit->HeldParameters()[0].parameter, 1);
    EXPECT_NE(maps.sink->all.find("Festgehalten statt angepasst: Factor X (ohne Einfluss auf die Daten)."),
              std::string::npos);
    // The held state must also appear in the rendered result table, not only in the protocol.
    EXPECT_NE(fit->ResultTable().Render("Ergebnisse").find("festgehalten: ohne Einfluss auf die Daten"),
              std::string::npos);
  }
  // MaxIter 0: one evaluation at the start values, a real chi-square and
  // nothing held for want of derivatives.
  {
    BackgroundMaps maps;
    // Start values are left at their defaults; the chi-square check below relies on them making
    // the model 0.
    auto settings = Settings({"a0", "a1"}, 0);
    auto fit = std::make_shared<Fit_DoubleMap>(&maps.data, settings);
    ASSERT_TRUE(fit->Calculate()) << maps.sink->all;
    // MaxIter 0 ends as an evaluation only, after exactly one pass.
    EXPECT_EQ(fit->EndedAs(), Fit_Thread::Ending::kEvaluationOnly);
    EXPECT_EQ(fit->Passes(), 1);
    EXPECT_TRUE(fit->HeldParameters().empty());
    EXPECT_EQ(maps.sink->all.find("ohne Einfluss"), std::string::npos) << maps.sink->all;
    EXPECT_NE(maps.sink->all.find("MaxIter 0: keine Iteration, eine Auswertung mit den Startwerten."), std::string::npos);
    double chi = 0;
    for (const auto& point : maps.Points()) chi += point.w * point.o * point.o;  // the model is 0
    // Chi-square is Σ w·(o − 0)², summed over the same points and weights.
    EXPECT_NEAR(fit->FinalChiSquare(), chi, 1e-9 * chi);
    // No iteration ran, so a0 keeps its start value.
    EXPECT_EQ(settings->Get().background.parameters[3].value, 0.0);
  }
}

TEST(BackgroundFit, WholeMapIsTheModelAtEveryCell) {
  // "OnlyCalc" without "LastCal" still fills the calculated map.
  BackgroundMaps maps;
  FitConfigure c = FitConfigure::BackgroundDefaults();
  // p[0..2] are Factors X, Y and Z, which scale x, y and z; p[3..9] are a0 to a6.
  const double p[10] = {1.5, 0.5, 2.0, 3.0, -1.0, 0.5, 0.25, -0.125, 0.0625, -0.03125};
  for (int i = 0; i < 10; ++i) c.background.parameters[static_cast<std::size_t>(i)].value = p[i];
  c.SetInteger("OnlyCalc", 1);
  auto settings = std::make_shared<FitConfigureHolder>(c);
  auto fit = std::make_shared<Fit_DoubleMap>(&maps.data, settings);
  // The whole map is computed on two threads; every cell is checked, including those empty in the
  // observed map.
  fit->SetWholeMapThreads(2);
  ASSERT_TRUE(fit->Calculate()) << maps.sink->all;
  const double a[7] = {3.0, -1.0, 0.5, 0.25, -0.125, 0.0625, -0.03125};
  for (int k = 0; k < 8; ++k)
    for (int j = 0; j < 20; ++j)
      for (int i = 0; i < 24; ++i) {
        // Example: i = 12, j = 9, k = 3 gives x ≈ 0, y ≈ 0 and z = 0.05·2 = 0.1, so d ≈ 0.1 and
        // the value is about 3 − 0.1 + 0.005 + 0.00025 ≈ 2.905.
        const double x = (-1.2 + 0.1 * i) * 1.5, y = (-0.9 + 0.1 * j) * 0.5, z = (-0.35 + 0.1 * k) * 2.0;
        const double expected = Polynomial(a, std::sqrt(x * x + y * y + z * z));
        ASSERT_NEAR(maps.calculated.Value(i, j, k), expected, 1e-12 * (1 + std::fabs(expected)));
        // Each calculated cell must carry the reference 1.0.
        ASSERT_EQ(maps.calculated.Reference(i, j, k), 1.0);
      }
}

// The set's four map pointers are replaced by two-dimensional maps declared in this scope, so they
// outlive the fit.
TEST(BackgroundFit, TwoDimensionalMapsGetNoWholeMapAndEmptyMapsNoFit) {
  BackgroundMaps maps;
  DoubleMap flat;
  flat.Create(6, 5);
  for (int j = 0; j < 5; ++j)
    for (int i = 0; i < 6; ++i) flat.Add(10.0 + i, 1.0, i, j);
  DoubleMap c2, d2, s2;
  c2.CreateLike(&flat);
  d2.CreateLike(&flat);
  s2.CreateLike(&flat);
  maps.data.sets[0].observed = &flat;
  maps.data.sets[0].calculated = &c2;
  maps.data.sets[0].difference = &d2;
  maps.data.sets[0].sigma = &s2;
  FitConfigure c = FitConfigure::BackgroundDefaults();
  c.SetInteger("OnlyCalc", 1);
  auto fit = std::make_shared<Fit_DoubleMap>(&maps.data, std::make_shared<FitConfigureHolder>(c));
  // Calculate still succeeds; the protocol reports the two dimensions and the calculated map stays
  // EMPTY.
  EXPECT_TRUE(fit->Calculate());
  EXPECT_NE(maps.sink->all.find("Datensatz 0: die Karte hat 2 Dimensionen"), std::string::npos) << maps.sink->all;
  EXPECT_EQ(c2.Value(0, 0), EMPTY);

  BackgroundMaps none;
  // With every observed cell empty there is nothing to fit, so Calculate fails and says so.
  none.observed.SetAllEmpty();
  auto empty = std::make_shared<Fit_DoubleMap>(&none.data, Settings({"a0"}));
  EXPECT_FALSE(empty->Calculate());
  EXPECT_NE(none.sink->all.find("Keine Karte hat eine Zelle mit Wert"), std::string::npos);
}

std::filesystem::path Folder() {
  // Files for these tests go into a folder for the current test under this base name.
  return kestrel::testsupport::CurrentTestFolder("kestrel_background_tests");
}

// Maps created while alive keep their cells in tiles (as large ones do).
using testsupport::TiledMaps;

using testsupport::CellBits;

TEST(BackgroundFit, TiledMapsFromAMapFileGiveWhatContiguousOnesGive) {
  // A map file of 1.2 M cells (several slabs of the reader), values on
  // shells around the origin, a few real zeros, the rest empty. Read and
  // fitted in the tiled form (as large maps are) it must give what the
  // contiguous form gives bit for bit - parameters, chi-square, the sigma,
  // calculated and difference maps, the whole model map - and stay tiled.
  const std::string file = (Folder() / "shells.h5").string();
  {
    DoubleMap source;
    // 96·80·160 = 1,228,800 cells.
    ASSERT_TRUE(source.Create(96, 80, 160));
    for (int a = 1; a <= 3; ++a) {
      // The origin is −0.05 times the axis size (−4.8, −4.0 and −8.0), so zero is near the middle;
      // each axis value table gets the same coordinates.
      source.SetOrigin(a, -0.05 * source.AxisSize(a));
      source.SetStep(a, 0.1);
      for (int k = 0; k < source.AxisSize(a); ++k) source.Axis(a)->SetValue(k, -0.05 * source.AxisSize(a) + 0.1 * k);
    }
    for (int k = 0; k < 160; ++k)
      for (int j = 0; j < 80; ++j)
        for (int i = 0; i < 96; ++i) {
          const double x = -4.8 + 0.1 * i, y = -4.0 + 0.1 * j, z = -8.0 + 0.1 * k;
          const double d = std::sqrt(x * x + y * y + z * z);
          // Keeps cells within 0.12 beyond a multiple of 1.5 in distance (thin shells at d = 0,
          // 1.5, 3, …) and drops every cell where (i + 2j + k) % 5 == 0.
          if (std::fmod(d, 1.5) > 0.12 || (i + 2 * j + k) % 5 == 0) continue;
          // Where (i + j + k) % 97 == 0 the cell holds a real 0, which differs from EMPTY.
          const double counts = (i + j + k) % 97 == 0 ? 0.0 : 80.0 - 6.0 * d + 3.0 * std::sin(1.3 * i + 0.7 * j + k);
          source.Set(counts, 1.0, i, j, k);
        }
    std::string error;
    ASSERT_TRUE(WriteMapHdf5(source, 1.0, file, &error)) << error;
  }
  struct Outcome {
    std::vector<double> values, deviations;
    double chi = 0;
    int passes = 0;
    std::vector<std::uint64_t> observed, sigma, calculated, difference;
  };
  // Runs the same read and fit in either form. While a TiledMaps object is alive, newly created
  // maps are tiled; it is reset once all four exist, and the checks below show they stay tiled.
  auto fit = [&](bool tiles) {
    Outcome out;
    std::unique_ptr<TiledMaps> tiled;
    if (tiles) tiled = std::make_unique<TiledMaps>();
    DoubleMap observed, calculated, difference, sigma;
    std::string error;
    EXPECT_TRUE(ReadMapHdf5(file, observed, error)) << error;
    EXPECT_TRUE(calculated.CreateLike(&observed) && difference.CreateLike(&observed) && sigma.CreateLike(&observed));
    tiled.reset();
    EXPECT_EQ(observed.IsTiled(), tiles);
    EXPECT_EQ(calculated.IsTiled(), tiles);
    FitData data;
    data.CreateDataSets(1);
    data.sets[0].observed = &observed;
    data.sets[0].calculated = &calculated;
    data.sets[0].difference = &difference;
    data.sets[0].sigma = &sigma;
    auto sink = std::make_shared<TextSink>();
    data.protocol = sink;
    data.referenceMonitor = 1.0;
    // Every second point first, then all of them; the whole model at the end.
    auto settings = Settings({"Factor Z", "a0", "a1", "a2"}, 8);
    // The settings are changed inside the holder, the same object the fit will read.
    settings->Update([](FitConfigure& c) {
      c.SetInteger("StepSize", 2);
      c.SetInteger("RepeatOneStep", 1);
      c.SetInteger("LastCal", 1);
    });
    auto job = std::make_shared<Fit_DoubleMap>(&data, settings);
    job->SetWholeMapThreads(2);
    EXPECT_TRUE(job->Calculate()) << sink->all;
    // The protocol must not mention Speicher in either form.
    EXPECT_EQ(sink->all.find("Speicher"), std::string::npos) << sink->all;
    // The fit must not convert tiled maps to contiguous ones along the way.
    EXPECT_EQ(observed.IsTiled(), tiles) << "made contiguous";
    EXPECT_EQ(sigma.IsTiled(), tiles) << "made contiguous";
    out.values = job->FinalValues();
    out.deviations = job->FinalDeviations();
    out.chi = job->FinalChiSquare();
    out.passes = job->Passes();
    out.observed = CellBits(observed);
    out.sigma = CellBits(sigma);
    out.calculated = CellBits(calculated);
    out.difference = CellBits(difference);
    return out;
  };
  // Results are compared with memcmp rather than ==, so that 0.0 versus −0.0, or differing NaN
  // bits, still count as a difference.
  const Outcome dense = fit(false), tiled = fit(true);
  ASSERT_EQ(tiled.values.size(), dense.values.size());
  for (std::size_t k = 0; k < dense.values.size(); ++k) {
    EXPECT_EQ(std::memcmp(&tiled.values[k], &dense.values[k], sizeof(double)), 0) << k << ": " << tiled.values[k];
    EXPECT_EQ(std::memcmp(&tiled.deviations[k], &dense.deviations[k], sizeof(double)), 0) << k;
  }
  EXPECT_EQ(std::memcmp(&tiled.chi, &dense.chi, sizeof(double)), 0) << tiled.chi << " " << dense.chi;
  EXPECT_EQ(tiled.passes, dense.passes);
  EXPECT_GT(dense.values[4], 10.0) << "the fit found the level";
  // CellBits gives one 64-bit word per cell, so comparing the vectors compares every cell bit for
  // bit.
  EXPECT_TRUE(tiled.observed == dense.observed);
  EXPECT_TRUE(tiled.sigma == dense.sigma);
  EXPECT_TRUE(tiled.calculated == dense.calculated);
  EXPECT_TRUE(tiled.difference == dense.difference);
}

// ---------------------------------------------------------------- the file

TEST(FitConfigureFile, SettingsInListOrderAndNumbersReadBackUnchanged) {
  FitConfigure c = FitConfigure::BackgroundDefaults();
  c.SetReal("Lambda", 1e-7);
  c.SetReal("SigmaLimit", 123.456789012345);
  c.SetText("Comment", "ring -- \"inner\" <5 & more");
  c.background.parameters[4].value = 1.0 / 3.0;
  c.background.parameters[4].fit = 1;
  const std::string text = FitConfigureText(c, "Kestrel 1.0", "a -- title");
  // Each name must be found at or after the position of the one before it, which proves they
  // appear in this order.
  const char* order[] = {"SigmaLimit", "SingleThread", "Comment", "LastCal", "RepeatOneStep", "OnlyCalc", "StepSize",
                         "MaxIter", "Lambda"};
  std::size_t at = 0;
  for (const char* name : order) {
    const std::size_t next = text.find(std::string("name=\"") + name + "\"", at);
    ASSERT_NE(next, std::string::npos) << name;
    at = next;
  }
  // SigmaLimit must come first in General, printed with all 15 significant digits, and zero is
  // written as 0e+00.
  EXPECT_NE(text.find("<General><Double name=\"SigmaLimit\" value=\"123.456789012345\" />\r\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("<Fit name=\"a0\" value=\"0e+00\" fit=\"0\" />\r\n"), std::string::npos) << text;

  const std::string path = (Folder() / "config.xml").string();
  std::string message;
  // Saved and then loaded into fresh defaults; the exact double comparisons below prove the
  // numbers survive the text form unchanged.
  ASSERT_TRUE(SaveFitConfigure(path, c, "Kestrel 1.0", "a -- title", message)) << message;
  FitConfigure back = FitConfigure::BackgroundDefaults();
  ASSERT_TRUE(LoadFitConfigure(path, back, message)) << message;
  EXPECT_EQ(back.Lambda(), 1e-7);
  EXPECT_EQ(back.SigmaLimit(), 123.456789012345);
  EXPECT_EQ(back.Comment(), "ring -- \"inner\" <5 & more");
  EXPECT_EQ(back.background.parameters[4].value, 1.0 / 3.0);
  EXPECT_EQ(back.background.parameters[4].fit, 1);
  // Loading records the path it read from.
  EXPECT_EQ(back.configFile, path);
}

TEST(FitConfigureFile, UnusableValuesAreRefusedWithTheirPlace) {
  struct Case {
    std::string element, message;
  } cases[] = {
      {"<General><Double name=\"Lambda\" value=\"nan\" /></General>",
       "FitConfigure/General/Double name=\"Lambda\" value=\"nan\" is not a number."},
      {"<General><Integer name=\"MaxIter\" value=\"-5\" /></General>",
       "FitConfigure/General/Integer name=\"MaxIter\" value=\"-5\" is not a usable number of iterations."},
      {"<General><Integer name=\"StepSize\" value=\"0\" /></General>",
       "FitConfigure/General/Integer name=\"StepSize\" value=\"0\" is not a usable step size."},
      {"<General><Integer name=\"MaxIter\" value=\"ten\" /></General>",
       "FitConfigure/General/Integer name=\"MaxIter\" value=\"ten\" is not a whole number."},
      {"<General><Double name=\"SigmaLimit\" value=\"inf\" /></General>",
       "FitConfigure/General/Double name=\"SigmaLimit\" value=\"inf\" is not a number."},
      {"<Background><Fit name=\"a2\" value=\"NaN\" fit=\"1\" /></Background>",
       "FitConfigure/Background/Fit name=\"a2\" value=\"NaN\" is not a number."},
  };
  // Each bad value must fail with a message giving its element path, and must leave MaxIter,
  // StepSize and configFile as they were.
  for (const Case& c : cases) {
    FitConfigure config = FitConfigure::BackgroundDefaults();
    const FitConfigure before = config;
    std::string message;
    EXPECT_FALSE(LoadFitConfigureText("<FitConfigure>" + c.element + "</FitConfigure>", "x.xml", config, message))
        << c.element;
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(config.MaxIter(), before.MaxIter());
    EXPECT_EQ(config.StepSize(), before.StepSize());
    EXPECT_EQ(config.configFile, before.configFile);
  }
  // MaxIter 0 is a usable value: one evaluation.
  FitConfigure config = FitConfigure::BackgroundDefaults();
  std::string message;
  EXPECT_TRUE(LoadFitConfigureText("<FitConfigure><General><Integer name=\"MaxIter\" value=\"0\" /></General>"
                                   "</FitConfigure>",
                                   "x.xml", config, message))
      << message;
  EXPECT_EQ(config.MaxIter(), 0);
}

TEST(FitConfigureFile, WrongTagsAndBadFilesLeaveTheSettings) {
  FitConfigure c = FitConfigure::BackgroundDefaults();
  std::string message;
  // Entries of the wrong kind or with empty values are skipped, not rejected, and the load still
  // succeeds.
  ASSERT_TRUE(LoadFitConfigureText(
      "<FitConfigure><General><Double name=\"MaxIter\" value=\"99\" />"
      "<Integer name=\"StepSize\" value=\"3\" /><Integer name=\"OnlyCalc\" value=\"\" /></General>"
      "<Background><Fit name=\"a2\" value=\"2.5\" fit=\"yes\" /><Fit name=\"a3\" value=\"\" fit=\"0\" /></Background>"
      "</FitConfigure>",
      "x.xml", c, message))
      << message;
  // A Double named MaxIter is ignored, so MaxIter keeps its default of 10.
  EXPECT_EQ(c.MaxIter(), 10);
  EXPECT_EQ(c.StepSize(), 3);
  EXPECT_EQ(c.OnlyCalc(), 0);
  // Index 5 is a2 and index 6 is a3; fit = "yes" counts as 1, and the empty value leaves a3 at 0.
  EXPECT_EQ(c.background.parameters[5].value, 2.5);
  EXPECT_EQ(c.background.parameters[5].fit, 1);
  EXPECT_EQ(c.background.parameters[6].value, 0.0);

  const FitConfigure before = c;
  const std::string notXml = (Folder() / "not.xml").string();
  // Text that is not XML must fail with a message starting "At line "; rfind(…, 0) == 0 checks
  // that prefix.
  std::ofstream(notXml) << "Lambda = 5\n<General>";
  EXPECT_FALSE(LoadFitConfigure(notXml, c, message));
  EXPECT_EQ(message.rfind("At line ", 0), 0u) << message;
  EXPECT_FALSE(LoadFitConfigure((Folder() / "missing.xml").string(), c, message));
  EXPECT_EQ(message, "Can not load file.");
  // A root element other than FitConfigure is refused. After all three failures the settings are
  // unchanged.
  EXPECT_FALSE(LoadFitConfigureText("<Other/>", "o.xml", c, message));
  EXPECT_EQ(c.MaxIter(), before.MaxIter());
  EXPECT_EQ(c.configFile, before.configFile);
}

// Bytes that are no UTF-8 in a file read as UTF-8 are refused with their
// line (saving would write them back under a UTF-8 declaration); a file
// that declares Latin-1 is converted.
TEST(FitConfigureFile, BytesThatAreNoUtf8AreRefused) {
  const std::string body =
      "<FitConfigure>\n<General>\n<!-- \xB5m -->\n<Integer name=\"MaxIter\" value=\"7\" />\n</General>\n"
      "</FitConfigure>\n";
  FitConfigure c = FitConfigure::BackgroundDefaults();
  const int maxIter = c.MaxIter();
  std::string message;
  const std::string utf8 = (Folder() / "latin-bytes.xml").string();
  std::ofstream(utf8, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << body;
  EXPECT_FALSE(LoadFitConfigure(utf8, c, message));
  EXPECT_EQ(message, "Line 4 is not UTF-8 text");
  EXPECT_EQ(c.MaxIter(), maxIter);
  EXPECT_FALSE(LoadFitConfigureText(body, "x.xml", c, message));
  EXPECT_EQ(message, "Line 3 is not UTF-8 text");
  const std::string latin1 = (Folder() / "latin1.xml").string();
  std::ofstream(latin1, std::ios::binary) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" << body;
  // Declared Latin-1, the same bytes are converted and the load goes through, setting MaxIter to
  // 7.
  EXPECT_TRUE(LoadFitConfigure(latin1, c, message)) << message;
  EXPECT_EQ(c.MaxIter(), 7);
}

}  // namespace
}  // namespace kestrel
