// The fit engine on small models whose least-squares solutions are known
// independently: a straight line (normal equations by hand), a Gaussian on
// a background (a plain Gauss-Newton written here), and the edge cases of
// the iteration.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "jobs/JobStates.h"

namespace kestrel::test {
namespace {

// Deterministic "noise" in -1 .. 1.
double Noise(int i) { return std::sin(12.9898 * i + 78.233) * 0.5 + std::cos(4.1414 * i * i) * 0.5; }

// Solves the n x n system m x = b (Gauss elimination with partial pivoting).
std::vector<double> Solve(std::vector<std::vector<double>> m, std::vector<double> b) {
  // The arguments are taken by value, so the caller's matrix and vector are not changed. Each
  // column is pivoted on its largest remaining magnitude, the entries below are eliminated, and
  // back substitution runs from the last row up.
  const std::size_t n = b.size();
  for (std::size_t c = 0; c < n; ++c) {
    std::size_t p = c;
    for (std::size_t r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    std::swap(m[c], m[p]);
    std::swap(b[c], b[p]);
    for (std::size_t r = c + 1; r < n; ++r) {
      const double f = m[r][c] / m[c][c];
      for (std::size_t k = c; k < n; ++k) m[r][k] -= f * m[c][k];
      b[r] -= f * b[c];
    }
  }
  std::vector<double> x(n);
  for (std::size_t c = n; c-- > 0;) {
    double s = b[c];
    for (std::size_t k = c + 1; k < n; ++k) s -= m[c][k] * x[k];
    x[c] = s / m[c][c];
  }
  return x;
}

// Column c of the inverse is the solution of m x = e_c, where e_c is the c-th unit vector.
std::vector<std::vector<double>> Inverse(const std::vector<std::vector<double>>& m) {
  const std::size_t n = m.size();
  std::vector<std::vector<double>> inv(n, std::vector<double>(n));
  for (std::size_t c = 0; c < n; ++c) {
    std::vector<double> e(n, 0.0);
    e[c] = 1.0;
    const std::vector<double> col = Solve(m, e);
    for (std::size_t r = 0; r < n; ++r) inv[r][c] = col[r];
  }
  return inv;
}

TEST(EngineTest, StraightLineMatchesTheNormalEquations) {
  // y = 3 + 0.5 x with noise, sigma growing with x.
  std::vector<double> y, s;
  for (int i = 0; i < 40; ++i) {
    // Points of y = 3 + 0.5 x plus noise of up to 0.7, with sigma rising from 0.5 to 1.28.
    y.push_back(3 + 0.5 * i + 0.7 * Noise(i));
    s.push_back(0.5 + 0.02 * i);
  }
  // Weighted normal equations: [S Sx; Sx Sxx] (a, b) = (Sy, Sxy).
  double S = 0, Sx = 0, Sxx = 0, Sy = 0, Sxy = 0;
  for (int i = 0; i < 40; ++i) {
    const double w = 1 / (s[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)]);
    S += w;
    Sx += w * i;
    Sxx += w * i * i;
    Sy += w * y[static_cast<std::size_t>(i)];
    Sxy += w * i * y[static_cast<std::size_t>(i)];
  }
  const double det = S * Sxx - Sx * Sx;
  // Cramer's rule on the 2 x 2 system gives the intercept a and the slope b.
  const double a = (Sxx * Sy - Sx * Sxy) / det, b = (S * Sxy - Sx * Sy) / det;
  double chi2 = 0;
  for (int i = 0; i < 40; ++i) {
    const double d = y[static_cast<std::size_t>(i)] - a - b * i;
    chi2 += d * d / (s[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)]);
  }
  // 40 points minus 2 fitted parameters leave 38 degrees of freedom.
  const double reduced = chi2 / (40 - 2);
  // The deviations are the diagonal of the inverse normal matrix, Sxx / det and S / det, scaled by
  // the reduced chi-square. The engine's deviations are compared with these.
  const double sa = std::sqrt(Sxx / det * reduced), sb = std::sqrt(S / det * reduced);

  // Model parameters are indexed from 1, so p[1] and p[2] are A and B and p[0] goes unused.
  FunctionFit fit([](double x, const std::vector<double>& p) { return p[1] + p[2] * x; },
                  {{"A", 1.0}, {"B", 0.0}});
  fit.SetData(y, s);
  ASSERT_TRUE(fit.RunEngine()) << fit.capture->Text();
  const FitData& d = fit.Data();
  EXPECT_NEAR(d.value[1], a, 1e-6);
  EXPECT_NEAR(d.value[2], b, 1e-7);
  EXPECT_NEAR(fit.FinalChiSquare(), chi2, 1e-8 * chi2);
  EXPECT_NEAR(fit.FinalReducedChiSquare(), reduced, 1e-8 * reduced);
  EXPECT_NEAR(d.deviation[1], sa, 1e-4 * sa);
  EXPECT_NEAR(d.deviation[2], sb, 1e-4 * sb);
  // The correlation of the two from the same matrix.
  EXPECT_NEAR(fit.Correlation()(1, 2), -Sx / det * reduced / sa / sb, 1e-4);
}

TEST(EngineTest, GaussianOnBackgroundMatchesAnIndependentGaussNewton) {
  // f = A exp(-(x - m)^2 / (2 w^2)) + B on x = 0 .. 59.
  auto f = [](double x, const std::vector<double>& p) {
    const double z = (x - p[2]) / p[3];
    return p[1] * std::exp(-0.5 * z * z) + p[4];
  };
  std::vector<double> y, s;
  for (int i = 0; i < 60; ++i) {
    // Slot 0 is a placeholder, keeping f's indices 1 ... 4 for amplitude, centre, width and
    // background.
    const double v = f(i, {0, 80.0, 27.3, 4.2, 12.0});
    // The noise and sigma both scale with sqrt(v), as for counting statistics.
    y.push_back(v + std::sqrt(v) * Noise(i));
    s.push_back(std::sqrt(v));
  }
  // Gauss-Newton with the analytic Jacobian, from the true values.
  std::vector<double> p = {80.0, 27.3, 4.2, 12.0};
  std::vector<std::vector<double>> jtj;
  double chi2 = 0;
  for (int it = 0; it < 50; ++it) {
    jtj.assign(4, std::vector<double>(4, 0.0));
    std::vector<double> jtr(4, 0.0);
    chi2 = 0;
    for (int i = 0; i < 60; ++i) {
      const double z = (i - p[1]) / p[2], g = std::exp(-0.5 * z * z);
      const double model = p[0] * g + p[3];
      const double r = y[static_cast<std::size_t>(i)] - model;
      const double w = 1 / (s[static_cast<std::size_t>(i)] * s[static_cast<std::size_t>(i)]);
      // The partial derivatives of the model by amplitude, centre, width and background, with z =
      // (x - m) / w.
      const double j[4] = {g, p[0] * g * z / p[2], p[0] * g * z * z / p[2], 1.0};
      for (int a = 0; a < 4; ++a) {
        jtr[static_cast<std::size_t>(a)] += w * j[a] * r;
        for (int b = 0; b < 4; ++b) jtj[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)] += w * j[a] * j[b];
      }
      chi2 += w * r * r;
    }
    const std::vector<double> dp = Solve(jtj, jtr);
    for (int a = 0; a < 4; ++a) p[static_cast<std::size_t>(a)] += dp[static_cast<std::size_t>(a)];
  }
  // The covariance is the inverse of the weighted J^T J from the last pass; after 50 passes from
  // the true values the step is negligible, so it matches the solution.
  const std::vector<std::vector<double>> cov = Inverse(jtj);
  const double reduced = chi2 / (60 - 4);

  FunctionFit fit([&](double x, const std::vector<double>& q) { return f(x, {0, q[1], q[2], q[3], q[4]}); },
                  {{"Amplitude", 60.0}, {"Centre", 25.0}, {"Width", 5.0}, {"Background", 10.0}}, 2);
  fit.SetData(y, s);
  ASSERT_TRUE(fit.RunEngine()) << fit.capture->Text();
  const FitData& d = fit.Data();
  for (int k = 0; k < 4; ++k) {
    const double sd = std::sqrt(cov[static_cast<std::size_t>(k)][static_cast<std::size_t>(k)] * reduced);
    // Values must agree to a thousandth of their own standard deviation.
    EXPECT_NEAR(d.value[static_cast<std::size_t>(k) + 1], p[static_cast<std::size_t>(k)], 1e-3 * sd) << k;
    // Forward differences of relative step 0.001 in the final curvature matrix.
    EXPECT_NEAR(d.deviation[static_cast<std::size_t>(k) + 1], sd, 5e-3 * sd) << k;
  }
  EXPECT_NEAR(fit.FinalChiSquare(), chi2, 1e-7 * chi2);
  // The protocol ends with the tables and the reference monitor.
  const std::string text = fit.capture->Text();
  EXPECT_NE(text.find(" AUSGANGSPARAMETER:"), std::string::npos);
  EXPECT_NE(text.find(" Ergebnis\t\t "), std::string::npos);
  EXPECT_NE(text.find("\r\n    Protokoll\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n    Kovarianzmatrix\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\n    Ergebnisse\r\n"), std::string::npos);
  // The last line is the reference monitor, written after a line feed.
  EXPECT_EQ(text.substr(text.size() - 25), "\nReferenzmonitor 1.000000");
}

TEST(EngineTest, ChiSquareOfZeroStopsAfterTheStepAndStillGivesTheTables) {
  FunctionFit fit([](double, const std::vector<double>& p) { return p[1]; }, {{"C", 5.0}});
  fit.SetData(std::vector<double>(10, 5.0), std::vector<double>(10, 1.0));
  ASSERT_TRUE(fit.RunEngine());
  // Exact data gives chi-square 0 after the first step, and the iteration stops there.
  EXPECT_EQ(fit.Iterations(), 1);
  EXPECT_EQ(fit.FinalChiSquare(), 0.0);
  EXPECT_NE(fit.capture->Text().find("\r\n    Ergebnisse\r\n"), std::string::npos);
}

TEST(EngineTest, RejectedStepKeepsTheValuesAndRaisesLambdaTenfold) {
  // y = p^3 from p = 0.2: the first Gauss-Newton step overshoots far.
  FunctionFit fit([](double, const std::vector<double>& p) { return p[1] * p[1] * p[1]; }, {{"P", 0.2}});
  fit.SetData(std::vector<double>(8, 1.0), std::vector<double>(8, 0.1));
  fit.SetMaxIterations(2);
  ASSERT_TRUE(fit.RunEngine());
  const std::string text = fit.capture->Text();
  const std::size_t first = text.find("          Lambda = -1.000000\r\n");
  // Each search starts at the previous hit, so the three protocol lines must come in this order.
  const std::size_t rejected = text.find("\r\nnicht geschafft:\t\t", first);
  const std::size_t second = text.find("          Lambda = 0.010000\r\n", rejected);
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(rejected, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  // Iteration 1 (row 6 of the table) kept the start value.
  EXPECT_EQ(fit.IterationTable().Cell(6, 7), "        0.2000");
  // Rows 5 and 6 in column 7 both show the start value 0.2.
  EXPECT_EQ(fit.IterationTable().Cell(5, 7), "        0.2000");
}

TEST(EngineTest, TrialBeyondALimitGoesHalfwayToIt) {
  // The last two fields are the limits, here no real lower one and an upper of 4. The data (10)
  // pull the trial from 0 to 10, beyond 4, so the value lands halfway to the limit: (0 + 4) / 2 =
  // 2.
  FunctionFit fit([](double, const std::vector<double>& p) { return p[1]; }, {{"C", 0.0, true, 0, -1e308, 4.0}});
  fit.SetData(std::vector<double>(6, 10.0), std::vector<double>(6, 1.0));
  fit.SetMaxIterations(1);
  ASSERT_TRUE(fit.RunEngine());
  EXPECT_EQ(fit.Data().value[1], 2.0);
}

TEST(EngineTest, LinkedParameterFollowsAndIsNotFitted) {
  // p2 = p1 through the link: y = p1 + p2 x = p1 (1 + x).
  std::vector<double> y;
  for (int i = 0; i < 10; ++i) y.push_back(2.5 * (1 + i));
  FunctionFit fit([](double x, const std::vector<double>& p) { return p[1] + p[2] * x; },
                  {{"A", 1.0}, {"B", 7.0, true, 1}});
  fit.SetData(y, std::vector<double>(10, 1.0));
  ASSERT_TRUE(fit.RunEngine()) << fit.capture->Text();
  EXPECT_NEAR(fit.Data().value[1], 2.5, 1e-6);
  EXPECT_EQ(fit.Data().value[2], fit.Data().value[1]);
  // A fit flag of 0 marks B as not fitted; only A is counted.
  EXPECT_EQ(fit.Data().fit[2], 0);
  EXPECT_EQ(fit.Data().FittedCount(), 1);
}

TEST(EngineTest, ForwardDifferencesUseTheRelativeStepAndItselfForZero) {
  FitData data;
  data.CreateDataSets(1);
  ASSERT_TRUE(data.CreateParameters(2));
  data.fit[1] = data.fit[2] = 1;
  data.value[1] = 0.0;
  data.value[2] = 3.0;
  FunctionJob job([](double, const std::vector<double>& p) { return p[1] * p[1] + p[2] * p[2]; });
  // The job is built directly on one data set with both parameters fitted. coords_ and modelOf_
  // give it the point and its model value before Derivatives(0) takes forward differences.
  ASSERT_TRUE(job.Setup(0, &data, 1, 1, true));
  job.coords_[0] = 0.0;
  job.modelOf_[0] = job.Model(job.coords_.data());
  job.Derivatives(0);
  // h = 0.001 at 0: (h^2 - 0) / h = h; h = 0.003 at 3: ((3 + h)^2 - 9) / h = 6 + h.
  EXPECT_NEAR(job.Derivative(0, 1), 0.001, 1e-12);
  EXPECT_NEAR(job.Derivative(0, 2), 6.003, 1e-9);
}

TEST(EngineTest, ParameterWithoutEffectIsHeldFixedAndTheFitGoesOn) {
  std::vector<double> y;
  for (int i = 0; i < 12; ++i) y.push_back(4.0 + 0.3 * Noise(i));
  FunctionFit fit([](double, const std::vector<double>& p) { return p[1]; }, {{"C", 1.0}, {"Unused", 2.0}});
  fit.SetData(y, std::vector<double>(12, 0.3));
  ASSERT_TRUE(fit.RunEngine()) << fit.capture->Text();
  const std::string text = fit.capture->Text();
  // The fit does not end with the abort message about the tenth attempt.
  EXPECT_EQ(text.find("Abbruch nach 10tem Versuch."), std::string::npos);
  EXPECT_NE(text.find("Variable: Unused  alpha[2,2]==0 -> "), std::string::npos);
  EXPECT_EQ(fit.Data().fit[2], 0);
  // The ineffective parameter is switched off with its start value kept. The other parameter, with
  // equal sigmas, is the mean of the data.
  EXPECT_EQ(fit.Data().value[2], 2.0);
  double mean = 0;
  for (double v : y) mean += v / 12;
  EXPECT_NEAR(fit.Data().value[1], mean, 1e-6);
}

TEST(EngineTest, ParametersSeenOnlyAsProductKeepTheirValuesWithUndefinedDeviations) {
  // y = a b x: a and b act only as their product.
  std::vector<double> y;
  for (int i = 0; i < 20; ++i) y.push_back(6.0 * i + 0.2 * Noise(i));
  FunctionFit fit([](double x, const std::vector<double>& p) { return p[1] * p[2] * x; },
                  {{"A", 2.0}, {"B", 2.0}, {"Offset", 0.0}});
  fit.SetData(y, std::vector<double>(20, 0.2));
  ASSERT_TRUE(fit.RunEngine()) << fit.capture->Text();
  const FitData& d = fit.Data();
  // Only the product a b = 6 is determined; A and B get empty deviations, while Offset still gets
  // one.
  EXPECT_NEAR(d.value[1] * d.value[2], 6.0, 0.01);
  EXPECT_EQ(d.deviation[1], EMPTY);
  EXPECT_EQ(d.deviation[2], EMPTY);
  EXPECT_NE(d.deviation[3], EMPTY);
  const std::string text = fit.capture->Text();
  EXPECT_NE(text.find("Die Matrix ist singulär: die Daten bestimmen die Parameter A, B nicht unabhängig"),
            std::string::npos);
  EXPECT_NE(text.find("undefiniert"), std::string::npos);
  // The result table names them undetermined instead of printing a number.
  EXPECT_NE(text.find("nicht bestimmt"), std::string::npos);
}

TEST(EngineTest, FewerPointsThanParametersEndTheFitWithAProtocolLine) {
  FunctionFit fit([](double x, const std::vector<double>& p) { return p[1] + p[2] * x + p[3] * x * x; },
                  {{"A", 1.0}, {"B", 1.0}, {"C", 1.0}});
  fit.SetData({1.0, 2.0}, {1.0, 1.0});
  // Two points for three fitted parameters: RunEngine returns false and the protocol says why.
  EXPECT_FALSE(fit.RunEngine());
  EXPECT_NE(fit.capture->Text().find("Zu wenige Messpunkte: 2 Punkte für 3 angepasste Parameter."), std::string::npos);
}

TEST(EngineTest, StopRequestEndsTheIterationsButKeepsTheFinalTables) {
  std::vector<double> y;
  for (int i = 0; i < 30; ++i) y.push_back(std::exp(0.05 * i) + 0.01 * Noise(i));
  auto fit = std::make_shared<FunctionFit>([](double x, const std::vector<double>& p) { return p[1] * std::exp(p[2] * x); },
                                           std::vector<Parameter>{{"A", 3.0}, {"K", 0.0}});
  fit->SetData(y, std::vector<double>(30, 0.01));
  FunctionFit* self = fit.get();
  // The callback sees each protocol text. It holds a raw pointer, so the callback stored in the
  // fit's capture keeps no shared_ptr to the fit. Asking to stop at the line of iteration 1 ends
  // the fit after that iteration.
  fit->capture->onText = [self](const std::string& text) {
    if (text.rfind(" 1.\t", 0) == 0) self->SetState(kStateTryStop);
  };
  ASSERT_TRUE(fit->RunEngine());
  EXPECT_EQ(fit->Iterations(), 1);
  EXPECT_NE(fit->capture->Text().find("\r\n    Ergebnisse\r\n"), std::string::npos);
}

TEST(EngineTest, HaltPausesTheFitUntilItIsRestarted) {
  std::vector<double> y;
  for (int i = 0; i < 30; ++i) y.push_back(std::exp(0.05 * i) + 0.01 * Noise(i));
  auto fit = std::make_shared<FunctionFit>([](double x, const std::vector<double>& p) { return p[1] * std::exp(p[2] * x); },
                                           std::vector<Parameter>{{"A", 3.0}, {"K", 0.0}});
  fit->SetData(y, std::vector<double>(30, 0.01));
  FunctionFit* self = fit.get();
  // iterationLines is atomic because the runner thread writes it while this thread polls it.
  std::atomic<int> iterationLines{0};
  fit->capture->onText = [self, &iterationLines](const std::string& text) {
    // The line of an iteration: " %d.\t...".
    if (text.size() > 3 && text[0] == ' ' && std::isdigit(static_cast<unsigned char>(text[1])) &&
        text.find(".\t") != std::string::npos && text.find(".\t") < 6) {
      // Only the first iteration line halts the fit; later ones just count.
      if (++iterationLines == 1) self->SetState(kStateHalt);
    }
  };
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread runner([&] {
    ok = fit->RunEngine();
    done = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls every 5 ms for up to 20 s until the first iteration line has been seen.
  while (iterationLines.load() < 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Halted: no further iteration while the state stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // 200 ms later there is still one iteration line, and RunEngine has not returned.
  EXPECT_EQ(iterationLines.load(), 1);
  EXPECT_FALSE(done.load());
  fit->SetState(kStateRunning);
  // After the join, ok can be read without a race; the restarted fit goes on and ends with its
  // tables.
  runner.join();
  EXPECT_TRUE(ok);
  EXPECT_GT(iterationLines.load(), 1);
  EXPECT_NE(fit->capture->Text().find("\r\n    Ergebnisse\r\n"), std::string::npos);
}

TEST(EngineTest, SigmaRule) {
  Fit_Thread fit;
  EXPECT_EQ(fit.Sigma(EMPTY, 1, -1, 1), EMPTY);
  // Empty counts stay empty, and counts of 1 and -5 both give 3.3.
  EXPECT_EQ(fit.Sigma(1.0, 1, -1, 1), 3.3);
  EXPECT_EQ(fit.Sigma(-5.0, 1, -1, 1), 3.3);
  EXPECT_DOUBLE_EQ(fit.Sigma(90.0, 1, -1, 1), 10.0);
  // Above the limit (counts / reference x monitor = 90 > 50): sqrt(60^2 / 100).
  EXPECT_DOUBLE_EQ(fit.Sigma(90.0, 2, 50, 2), 6.0);
  EXPECT_DOUBLE_EQ(fit.Sigma(90.0, 2, 100, 2), 10.0);
}

}  // namespace
}  // namespace kestrel::test
