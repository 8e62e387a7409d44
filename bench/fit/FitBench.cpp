// The Q4 alignment fit on a synthetic powder measurement held in memory:
// 2 detectors of 256 x 256 pixels on a house that turns by 0.25 degrees
// per frame, 4 silicon rings, counts with noise. Measured, with 1 and 2
// calculation jobs:
//
//   Evaluation   one full evaluation of chi-square and the derivatives by
//                every fitted parameter, 2 x 400 frames;
//   Convergence  the whole fit from the default start values, 2 x 400 frames;
//   Fit2x40      the whole fit of 2 x 40 frames inside the 5 .. 250 window
//                (4.8 M points, 14 free parameters);
//   Recovery     2 x 40 frames, distance and wavelength free with the beam
//                position, started 1 % off in the distance and 2 % in the
//                wavelength (each way) with the default line intensities,
//                widths and backgrounds, against the same fit started at the
//                true distance and wavelength (TrueStart), measured in the
//                same run.
//
// The ratios printed at the end: the speed-up of 2 jobs over 1, and the
// recovery from the wrong starts against the fit from the true start, with
// the errors of the distance and the wavelength each start ends with.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "RateReporter.h"
#include "fit/Fit_Q4Alignment.h"
#include "fit/Q4RingModel.h"
#include "numeric/DoubleMap.h"

namespace {

using namespace kestrel;

const double kLines[4] = {3.13559, 1.92015, 1.63751, 1.35775};

// The true instrument of the synthetic measurement.
std::vector<double> TrueParameters() {
  std::vector<double> p(q4::kParameterCount + 1, 0.0);
  // The global geometry is where the defaults put it; the fit finds the
  // detectors and the lines.
  p[q4::kYsd] = 164.0;
  p[q4::kOffsetX] = 128.0;
  p[q4::kOffsetY] = 74.0;
  p[q4::kPixelX] = 0.1277;
  p[q4::kPixelY] = 0.1277;
  p[q4::kWavelength] = 2.36;
  const double offsets[2] = {0.05, -0.08}, efficiency[2] = {1.0, 1.04}, background[2] = {1.8, 2.3};
  for (int d = 0; d < kQ4Detectors; ++d) {
    p[static_cast<std::size_t>(q4::DetectorParameter(d, 1))] = 1.0;
    p[static_cast<std::size_t>(q4::DetectorParameter(d, 2))] = d < 2 ? efficiency[d] : 1.0;
    p[static_cast<std::size_t>(q4::DetectorParameter(d, 5))] = 1.0;
    p[static_cast<std::size_t>(q4::DetectorParameter(d, 6))] = 1.0;
    if (d < 2) {
      p[static_cast<std::size_t>(q4::DetectorParameter(d, 0))] = offsets[d];
      p[static_cast<std::size_t>(q4::DetectorParameter(d, 3))] = background[d];
    }
  }
  const double heights[4] = {250, 180, 140, 120};
  for (int j = 0; j < 4; ++j) {
    p[static_cast<std::size_t>(q4::PeakParameter(j, 0))] = 0.15;
    p[static_cast<std::size_t>(q4::PeakParameter(j, 1))] = 0.15;
    p[static_cast<std::size_t>(q4::PeakParameter(j, 2))] = heights[j];
  }
  return p;
}

struct Measurement {
  int frames = 0;
  DoubleMap observed, calculated, difference, sigma;
  std::shared_ptr<Q4FitContext> context = std::make_shared<Q4FitContext>();

  explicit Measurement(int frameCount, int window0, int window1) : frames(frameCount) {
    observed.Create(256, 256, frames, 2);
    for (int j = 0; j < 4; ++j) context->positions[static_cast<std::size_t>(j)] = kLines[j];
    for (int j = 4; j < kQ4Peaks; ++j) context->positions[static_cast<std::size_t>(j)] = -1;
    // Detectors at 35 and 80 degrees on the house, which turns through 40 degrees.
    const double step = 40.0 / frames;
    for (int d = 0; d < 2; ++d) {
      context->angle[static_cast<std::size_t>(d)] = std::vector<double>(static_cast<std::size_t>(frames), d == 0 ? 35.0 : 80.0);
      for (int f = 0; f < frames; ++f) context->house[static_cast<std::size_t>(d)].push_back(step * f);
    }
    const std::vector<double> p = TrueParameters();
    Q4FrameModel model;
    model.Setup(p, std::vector<int>(q4::kParameterCount + 1, 0), {0}, context->positions.data(), 0, 360, 256);
    double* value = observed.ValueArray();
    double* reference = observed.ReferenceArray();
    std::uint64_t state = 12345;
    for (int d = 0; d < 2; ++d)
      for (int f = 0; f < frames; ++f) {
        double a = 0, g = 0;
        context->FrameAngles(d, f, a, g);
        model.BeginFrame(d, a, g);
        for (int y = 0; y < 256; ++y) {
          model.BeginRow(y);
          for (int x = 0; x < 256; ++x) {
            const std::int64_t i = x + 256 * (y + 256 * (f + static_cast<std::int64_t>(frames) * d));
            if (x < window0 || x >= window1 || y < window0 || y >= window1) continue;
            const double mean = model.Pixel(x, nullptr);
            // Gaussian noise of the counting statistics (a sum of uniforms).
            double u = 0;
            for (int k = 0; k < 4; ++k) {
              state = state * 6364136223846793005ull + 1442695040888963407ull;
              u += static_cast<double>(state >> 11) * 0x1.0p-53;
            }
            value[i] = std::max(0.0, std::round(mean + std::sqrt(mean) * (u - 2.0) * std::sqrt(3.0)));
            reference[i] = 10000.0;
          }
        }
      }
    calculated.CreateLike(&observed);
    difference.CreateLike(&observed);
    sigma.CreateLike(&observed);
  }
};

// The default start (every flag and value at its default, the four lines
// given) with line intensities and backgrounds of the data's order, as the
// start-parameter step leaves them.
std::shared_ptr<Q4FitSettingsHolder> DefaultSettings() {
  FitQ4Settings s = FitQ4Settings::Defaults();
  s.offsetX = 128.0;
  s.wavelength = 2.36;
  for (int j = 0; j < 4; ++j) {
    s.peaks[static_cast<std::size_t>(j)].position = kLines[j];
    s.peaks[static_cast<std::size_t>(j)].intensity = 100.0;
  }
  for (int d = 0; d < 2; ++d) s.detectors[static_cast<std::size_t>(d)].background = 1.0;
  s.usedPeaks = 11;
  s.maxIterations = 200;
  return std::make_shared<Q4FitSettingsHolder>(s);
}

// The start of the recovery: the default line intensities, widths and
// backgrounds, the detector angle offsets at their true values and held,
// distance, wavelength and beam position free from the given values.
std::shared_ptr<Q4FitSettingsHolder> RecoverySettings(double distance, double wavelength) {
  FitQ4Settings s = FitQ4Settings::Defaults();
  s.ysd = distance;
  s.wavelength = wavelength;
  s.fitYsd = s.fitWavelength = s.fitOffsetX = s.fitOffsetY = 1;
  const std::vector<double> truth = TrueParameters();
  for (int d = 0; d < 2; ++d) {
    Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
    det.angleOffset = truth[static_cast<std::size_t>(q4::DetectorParameter(d, 0))];
    det.fitOffset = 0;
    det.fitFactor = 0;
  }
  for (int j = 0; j < 4; ++j) s.peaks[static_cast<std::size_t>(j)].position = kLines[j];
  s.maxIterations = 200;
  return std::make_shared<Q4FitSettingsHolder>(s);
}

// User and system time of every thread of the process so far.
double ProcessSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// With KESTREL_BENCH_PROTOCOL set the fits write their protocols to stderr.
class StderrProtocol : public FitProtocolSink {
 public:
  void ProtocolText(const std::string& text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};

struct Run {
  FitData data;
  std::shared_ptr<Fit_Q4Alignment> fit;
  Run(Measurement& m, int threads, std::shared_ptr<Q4FitSettingsHolder> settings = DefaultSettings()) {
    data.CreateDataSets(1);
    FitDataSet& set = data.sets[0];
    set.observed = &m.observed;
    set.calculated = &m.calculated;
    set.difference = &m.difference;
    set.sigma = &m.sigma;
    data.referenceMonitor = 10000.0;
    if (std::getenv("KESTREL_BENCH_PROTOCOL")) data.protocol = std::make_shared<StderrProtocol>();
    fit = std::make_shared<Fit_Q4Alignment>(&data, std::move(settings));
    fit->UseContext(m.context, 2);
    fit->SetWorkerCount(threads);
  }
};

Measurement& Large() {
  static Measurement m(400, 0, 256);
  return m;
}
Measurement& Small() {
  static Measurement m(40, 5, 250);
  return m;
}

void Evaluate(benchmark::State& state, Measurement& m) {
  Run run(m, static_cast<int>(state.range(0)));
  // The start of a fit: claims, parameters, weights.
  run.fit->ResetClaims();
  run.fit->InitParameters();
  run.fit->CalcSigmaMaps(-1);
  if (!run.fit->PrepareContext()) state.SkipWithError("no context");
  const double cpuBefore = ProcessSeconds();
  for (auto _ : state) {
    if (!run.fit->mrqcof(run.data)) state.SkipWithError("evaluation failed");
  }
  // The CPU time of all threads of the process: with every job given a
  // core, the same work costs the same CPU time with 1 or 2 jobs.
  state.counters["process_cpu_s"] = (ProcessSeconds() - cpuBefore) / static_cast<double>(state.iterations());
  state.counters["points"] = run.data.chiSquare / run.data.points;  // the N of the pass
  state.SetItemsProcessed(state.iterations() * m.observed.CellCount());
  state.counters["fitted"] = run.data.FittedCount();
}

void Evaluation(benchmark::State& state) { Evaluate(state, Large()); }
void Evaluation2x40(benchmark::State& state) { Evaluate(state, Small()); }

void WholeFit(benchmark::State& state, Measurement& m) {
  for (auto _ : state) {
    Run run(m, static_cast<int>(state.range(0)));
    const double cpuBefore = ProcessSeconds();
    if (!run.fit->Calculate()) state.SkipWithError("the fit failed");
    state.counters["process_cpu_s"] = ProcessSeconds() - cpuBefore;
    state.counters["passes"] = run.fit->Passes();
    state.counters["iterations"] = run.fit->Iterations();
    state.counters["fitted"] = run.data.FittedCount();
    const std::vector<double>& v = run.fit->FinalValues();
    if (!v.empty()) {
      state.counters["eff1"] = v[static_cast<std::size_t>(q4::DetectorParameter(1, 2))];
      state.counters["offset0"] = v[static_cast<std::size_t>(q4::DetectorParameter(0, 0))];
    }
  }
}

void Convergence(benchmark::State& state) { WholeFit(state, Large()); }
void Fit2x40(benchmark::State& state) { WholeFit(state, Small()); }

// The four wrong starts (distance +-1 %, wavelength +-2 %) one after
// another, or the true start as often; one job.
struct StartResult {
  double distanceError = 0, wavelengthError = 0;
  bool trusted = false;
};
std::vector<StartResult> recoveryResults;

void FitFrom(benchmark::State& state, bool wrong) {
  const std::vector<double> truth = TrueParameters();
  const double d0 = truth[q4::kYsd], l0 = truth[q4::kWavelength];
  for (auto _ : state) {
    const double cpuBefore = ProcessSeconds();
    int passes = 0;
    for (const double ds : {1.0, -1.0})
      for (const double ls : {1.0, -1.0}) {
        const double d = wrong ? d0 * (1 + 0.01 * ds) : d0, l = wrong ? l0 * (1 + 0.02 * ls) : l0;
        Run run(Small(), 1, RecoverySettings(d, l));
        const bool trusted = run.fit->Calculate();
        passes += run.fit->Passes();
        const std::vector<double>& v = run.fit->FinalValues();
        StartResult r;
        r.trusted = trusted;
        if (!v.empty()) {
          r.distanceError = (v[q4::kYsd] - d0) / d0;
          r.wavelengthError = (v[q4::kWavelength] - l0) / l0;
        }
        if (wrong) recoveryResults.push_back(r);
        if (!trusted && wrong) state.counters["untrusted"] += 1;
      }
    state.counters["process_cpu_s"] = ProcessSeconds() - cpuBefore;
    state.counters["passes"] = passes;
  }
}

void Recovery(benchmark::State& state) { FitFrom(state, true); }
void TrueStart(benchmark::State& state) { FitFrom(state, false); }

BENCHMARK(Evaluation)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(Evaluation2x40)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(Fit2x40)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(Convergence)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(TrueStart)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(Recovery)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kestrel::bench::RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double e1 = reporter.Seconds("Evaluation/1"), e2 = reporter.Seconds("Evaluation/2");
  if (e1 > 0 && e2 > 0) std::printf("evaluation, 2 jobs against 1: %.2f x\n", e1 / e2);
  const double c1 = reporter.Seconds("Convergence/1"), c2 = reporter.Seconds("Convergence/2");
  if (c1 > 0 && c2 > 0) std::printf("convergence, 2 jobs against 1: %.2f x\n", c1 / c2);
  const double t = reporter.Seconds("TrueStart"), r = reporter.Seconds("Recovery");
  if (t > 0 && r > 0) std::printf("4 wrong starts against 4 true starts: %.1f s against %.1f s: %.2f x\n", r, t, r / t);
  const char* names[4] = {"distance +1 %, wavelength +2 %", "distance +1 %, wavelength -2 %",
                          "distance -1 %, wavelength +2 %", "distance -1 %, wavelength -2 %"};
  for (std::size_t k = 0; k < recoveryResults.size() && k < 4; ++k)
    std::printf("start %s: distance error %+.2e, wavelength error %+.2e%s\n", names[k],
                recoveryResults[k].distanceError, recoveryResults[k].wavelengthError,
                recoveryResults[k].trusted ? "" : " (untrusted)");
  benchmark::Shutdown();
  return 0;
}
