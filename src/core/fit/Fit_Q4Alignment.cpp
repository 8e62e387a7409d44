/*
 * Fits the geometry of area detectors to powder rings: the detector distance, beam offsets, pixel
 * sizes and wavelength, seven corrections for each detector, and the widths and intensity of each
 * line, on top of the Fit_Thread engine. Calculate drives it. PrepareData loads the settings and
 * either reads the frames from the tree or takes the given observed map. It builds one shared
 * Q4FitContext of line positions and per-frame detector angles, and may merge frames of equal
 * angle. The engine hooks overridden here set up the parameter table, enforce its domain and
 * links, and evaluate points through CCalcFitQ4 jobs that share that context. JudgeResult and
 * FitDone then check the result and settle it. The settings holder is read at each preparation and
 * written back whenever the links are applied.
 */
#include "fit/Fit_Q4Alignment.h"

#include <algorithm>
#include <cmath>

#include "support/FormatText.h"
#include "fit/AlignmentFitMemory.h"
#include "fit/FrameCounts.h"
#include "fit/Q4FitFrames.h"
#include "fit/Q4FrameCombination.h"
#include "fit/Q4RingModel.h"
#include "fit/Q4StartSearch.h"
#include "geometry/parameters/ExperimentParameterLayer.h"
#include "nexus/NexusTree.h"
#include "nexus/ValueAccess.h"
#include "numeric/DoubleMap.h"

namespace kestrel {
namespace {

// Names of the seven slots of each detector, indexed by (i - 7) % 7; the order matches
// DetectorParameter(d, k) in InitParameters: 0 angle offset, 1 angle factor, 2 efficiency, 3
// background, 4 Y offset, 5 and 6 pixel factors.
const char* const kDetectorNames[7] = {"TTH-Offset", "TTH-Factor", "Eff.-Fact.", "Background",
                                       "Y-Offset",   "X-Pixel-Factor", "Y-Pixel-Factor"};
// Names of the three slots of each line, indexed by (i - 42) % 3 to match PeakParameter(j, k): 0
// and 1 the widths, 2 the intensity.
const char* const kPeakNames[3] = {"FWHM-X", "FWHM-Y", "Intensity"};
// Detector angle corrections beyond these are no reading error of the
// angles but the misfit of a geometry that does not fit.
constexpr double kLargestFactorChange = 0.05;
// In degrees: a fitted angle offset whose magnitude exceeds this is reported by CheckAgainstData,
// as is an angle factor more than 5 % from 1.
constexpr double kLargestOffset = 5.0;
// A fitted value with a larger standard deviation is not determined: beam
// positions and Y offsets in pixels, angle offsets in degrees; distance,
// pixel sizes, wavelength and factors 1 % of their value.
constexpr double kLargestPixelDeviation = 2.0;
// Used in JudgeResult for the angle offset slot (kind 0); the pixel limit serves the beam offsets
// and each detector's Y offset (kind 4).
constexpr double kLargestAngleDeviation = 0.1;

// The values of a detector or house angle node, one per frame.
std::vector<double> FrameValues(NXattribute* node, int frames) {
  std::vector<double> values;
  // A null node, e.g. the house of a detector read from polar_angle, gives an empty list rather
  // than zeros.
  if (!node) return values;
  for (int f = 0; f < frames; ++f) values.push_back(ValueAsDouble(node, f, true, request::kNoChange));
  return values;
}

}  // namespace

// Parameter indices are 1-based; slots 7..41 are five blocks of seven detector slots, and from 42
// on come blocks of three line slots. Example: i = 16 gives (16 - 7) / 7 = 1 and 9 % 7 = 2, so
// "Det[ 1]: Eff.-Fact."; i = 47 gives 5 / 3 = 1 and 5 % 3 = 2, so "Peak[ 1]: Intensity". An index
// not covered gives an empty name.
std::string Q4ParameterName(int i) {
  switch (i) {
    case q4::kYsd: return "YSD";
    case q4::kOffsetX: return "Det. Offset X";
    case q4::kOffsetY: return "Det. Offset Y";
    case q4::kPixelX: return "Pixelsize X";
    case q4::kPixelY: return "Pixelsize Y";
    case q4::kWavelength: return "Wavelength";
    default: break;
  }
  if (i >= 7 && i <= 41) return FormatText("Det[%2d]: %s", (i - 7) / 7, kDetectorNames[(i - 7) % 7]);
  if (i >= 42 && i <= q4::kParameterCount) return FormatText("Peak[%2d]: %s", (i - 42) / 3, kPeakNames[(i - 42) % 3]);
  return {};
}

Fit_Q4Alignment::Fit_Q4Alignment(FitData* data, std::shared_ptr<Q4FitSettingsHolder> settings)
    : Fit_Thread(data), settings_(std::move(settings)) {
  SetName("Q4 Alignment");
  // A null holder is replaced by a default one, so later code dereferences settings_ without
  // checking.
  if (!settings_) settings_ = std::make_shared<Q4FitSettingsHolder>();
}

// Builds the context every CCalcFitQ4 job shares: line positions and two-theta range from start_
// (which must already hold the settings), plus per detector one angle and one house value per
// frame. A context handed in from outside replaces this whole step.
bool Fit_Q4Alignment::PrepareContext() {
  if (givenContext_) {
    context_ = givenContext_;
    return true;
  }
  auto context = std::make_shared<Q4FitContext>();
  for (int j = 0; j < kQ4Peaks; ++j) context->positions[static_cast<std::size_t>(j)] = start_.peaks[static_cast<std::size_t>(j)].position;
  context->tthMin = start_.tthMin;
  context->tthMax = start_.tthMax;
  FitData& data = Data();
  // Returns before context_ is assigned, so any earlier context stays in place.
  if (data.DataSetCount() < 1) return false;
  FitDataSet& set = data.sets[0];
  // When frames are still to be read, the count comes from ReadFrames (at least 1); otherwise it
  // is the size of axis 3 of the observed map, or 1 if the map has fewer than three axes.
  const int frames = readFrames_ ? std::max(1, framesToRead_)
                                 : (set.observed && set.observed->Dims() >= 3 ? set.observed->AxisSize(3) : 1);
  ExperimentParameterLayer* layer = set.detectors;
  // Sets the count InitParameters uses to decide which detector slots may be fitted.
  detectorCount_ = layer ? layer->DetectorCount() : 0;
  int withAngles = 0;
  for (int d = 0; d < std::min(detectorCount_, kQ4Detectors); ++d) {
    const ExperimentParameterDetector* detector = layer->Detector(d);
    NXattribute* angle = nullptr;
    NXattribute* house = nullptr;
    // The lookup first runs with its last argument true; only if that finds no angle node is it
    // repeated with false.
    bool found = set.tree && set.tree->FindDetectorAngle(detector->GroupPath(), "", &angle, &house, true) && angle;
    if (!found && set.tree && set.tree->FindDetectorAngle(detector->GroupPath(), "", &angle, &house, false) && angle) {
      // Without position/value the detector's polar_angle is its angle.
      found = true;
      // Detectors read from polar_angle get no house values, so their house list stays empty.
      house = nullptr;
      Protocol("Detektor %s: kein position/value; der Detektorwinkel wird aus polar_angle gelesen.\r\n",
               detector->DetectorName().c_str());
    }
    if (found) {
      context->angle[static_cast<std::size_t>(d)] = FrameValues(angle, frames);
      context->house[static_cast<std::size_t>(d)] = FrameValues(house, frames);
      ++withAngles;
    } else {
      Protocol("Detektor %s: kein Detektorwinkel (position/value oder polar_angle) gefunden; seine Punkte bleiben "
               "unberücksichtigt.\r\n",
               detector->DetectorName().c_str());
    }
  }
  // Detectors beyond kQ4Detectors get no angles and no parameter slots; they are only named in the
  // protocol.
  if (detectorCount_ > kQ4Detectors) {
    std::string names;
    for (int d = kQ4Detectors; d < detectorCount_; ++d)
      names += (names.empty() ? "" : ", ") + layer->Detector(d)->DetectorName();
    Protocol("Die Messung hat %d Flächendetektoren; angepasst werden die ersten %d, nicht angepasst: %s.\r\n",
             detectorCount_, kQ4Detectors, names.c_str());
  }
  // Assigned even when the check below fails, so context_ is non-null after any call that reached
  // this point.
  context_ = context;
  if (withAngles == 0) {
    ProtocolText("Kein Detektor hat Detektorwinkel: die Anpassung ist nicht möglich.\r\n");
    return false;
  }
  return true;
}

// Merges frames of equal detector angle in a map that was handed in, then brings the calculated,
// difference and sigma maps to the observed map's cell count. Returns false only on a memory
// failure; every case with nothing to do returns true.
bool Fit_Q4Alignment::CombineFrames() {
  FitData& data = Data();
  if (!context_ || data.DataSetCount() < 1) return true;
  FitDataSet& set = data.sets[0];
  if (!set.observed) return true;
  // (Frames read from the tree are combined as they are read.)
  if (combineFrames_ && !readFrames_ && set.observed->Dims() >= 3 && pointStep_ == 1 && SigmaLimit() <= 0) {
    // (Points taken by step would be other points in the combined map; a
    // limit on the counts weighs by the monitor the combination sums.)
    const int frames = set.observed->AxisSize(3);
    // Axis 4 counts detectors; a map without it is treated as one detector.
    const int detectors = set.observed->Dims() >= 4 ? set.observed->AxisSize(4) : 1;
    // Each entry of runs stands for one frame of the merged map, so fewer runs than frames means
    // some frames can be merged; with as many runs as frames the map is left as it is.
    const std::vector<int> runs = Q4FrameRuns(*context_, detectors, frames, Q4CombinedRunLength(frames));
    if (static_cast<int>(runs.size()) < frames) {
      auto combined = std::make_shared<CombinedPoints>();
      // The merge works on a copy of the context, so a failed merge leaves context_ untouched.
      Q4FitContext context = *context_;
      const double monitor = data.protocol ? data.protocol->BeamMonitor() : 1.0;
      const bool ok = CombineQ4Frames(
          *set.observed, context, data.referenceMonitor, runs,
          [this, monitor](double counts, double reference) { return Sigma(counts, reference, SigmaLimit(), monitor); },
          *combined);
      // After a merge the points are laid out differently, hence the new context and the cleared
      // claims.
      if (ok) {
        set.combined = combined;
        context_ = std::make_shared<Q4FitContext>(std::move(context));
        ResetClaims();
        Protocol("Bilder gleicher Detektorwinkel zusammengefasst: %d Bilder -> %d (je Bildpunkt gewichtetes Mittel "
                 "und Summe der Gewichte; Chi^2, Gradient und Krümmung wie mit den einzelnen Bildern).\r\n",
                 frames, static_cast<int>(runs.size()));
      } else if (set.observed->CellCount() == 0) {
        ProtocolText("Zu wenig Speicher, um die Bilder gleicher Detektorwinkel zusammenzufassen.\r\n");
        return false;
      }
    }
  }
  // The maps of the model, the difference and the standard deviations in
  // the shape of the observed one (a caller that lets the fit combine
  // frames need not make them at full size first).
  for (DoubleMap* map : {set.calculated, set.difference, set.sigma})
    if (map && map->CellCount() != set.observed->CellCount() && !map->CreateLike(set.observed)) {
      ProtocolText("Zu wenig Speicher für die Karten der Anpassung.\r\n");
      return false;
    }
  return true;
}

// Rebuilds the whole parameter table from the settings holder: names, bounds, values, fit flags
// and links. The settings are read afresh into start_, so values written back by ApplyLinks become
// the new start values.
bool Fit_Q4Alignment::InitParameters() {
  FitData& data = Data();
  // The table must exist before any slot is written; if it cannot be created, nothing is set.
  if (!data.CreateParameters(q4::kParameterCount)) return false;
  start_ = settings_->Get();
  const FitQ4Settings& s = start_;
  for (int i = 1; i <= q4::kParameterCount; ++i) data.name[static_cast<std::size_t>(i)] = Q4ParameterName(i);
  auto set = [&](int i, double value, int fit) {
    data.value[static_cast<std::size_t>(i)] = value;
    data.fit[static_cast<std::size_t>(i)] = fit ? 1 : 0;
  };
  // The geometry keeps to its domain: distance, pixel sizes and their
  // factors above 0, the wavelength within 0.5 .. 3 Angstrom.
  for (int i : {q4::kYsd, q4::kPixelX, q4::kPixelY}) data.lower[static_cast<std::size_t>(i)] = 1e-9;
  // Slots 5 and 6 of each detector are its pixel factors, which share the positive lower bound
  // with the distance and pixel sizes.
  for (int d = 0; d < kQ4Detectors; ++d)
    for (int k : {5, 6}) data.lower[static_cast<std::size_t>(q4::DetectorParameter(d, k))] = 1e-9;
  // These bounds agree with the clamp in ApplyLinks and the domain check in JudgeResult.
  data.lower[q4::kWavelength] = 0.5;
  data.upper[q4::kWavelength] = 3.0;
  set(q4::kYsd, s.ysd, s.fitYsd);
  set(q4::kOffsetX, s.offsetX, s.fitOffsetX);
  set(q4::kOffsetY, s.offsetY, s.fitOffsetY);
  set(q4::kPixelX, s.pixelX, s.fitPixelX);
  set(q4::kPixelY, s.pixelY, s.fitPixelY);
  // With the constraint, the Y pixel size starts at the X value, is not fitted on its own and is
  // linked to kPixelX.
  if (s.pixelYConstrain) {
    set(q4::kPixelY, s.pixelX, 0);
    data.link[q4::kPixelY] = q4::kPixelX;
  }
  set(q4::kWavelength, s.wavelength, s.fitWavelength);
  for (int d = 0; d < kQ4Detectors; ++d) {
    const Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
    // A detector the measurement does not have has nothing to fit.
    const bool present = d < detectorCount_;
    set(q4::DetectorParameter(d, 0), det.angleOffset, present && det.fitOffset);
    set(q4::DetectorParameter(d, 1), det.angleFactor, present && det.fitFactor);
    // A detector's angle factor may be linked to another detector's factor; links to itself or to
    // an index outside 0..kQ4Detectors-1 are ignored.
    if (det.factorLink >= 0 && det.factorLink < kQ4Detectors && det.factorLink != d)
      data.link[static_cast<std::size_t>(q4::DetectorParameter(d, 1))] = q4::DetectorParameter(det.factorLink, 1);
    set(q4::DetectorParameter(d, 2), det.efficiency, present && det.fitEfficiency);
    set(q4::DetectorParameter(d, 3), det.background, present && det.fitBackground);
    set(q4::DetectorParameter(d, 4), det.yOffset, present && det.fitYOffset);
    set(q4::DetectorParameter(d, 5), det.xPixelFactor, present && det.fitXPixelFactor);
    set(q4::DetectorParameter(d, 6), det.yPixelFactor, present && det.fitYPixelFactor);
  }
  // Every line starts held with intensity 0; only a line within usedPeaks whose position and
  // intensity are both positive gets its intensity and fit flags. Unused lines therefore add
  // nothing to the model, while their settings stay untouched.
  for (int j = 0; j < kQ4Peaks; ++j) {
    const Q4PeakSettings& peak = s.peaks[static_cast<std::size_t>(j)];
    const int fx = q4::PeakParameter(j, 0), fy = q4::PeakParameter(j, 1), in = q4::PeakParameter(j, 2);
    // A tiny positive lower bound keeps widths and intensities above zero without otherwise
    // limiting them.
    for (int i : {fx, fy, in}) data.lower[static_cast<std::size_t>(i)] = 2e-308;
    set(fx, peak.fwhmX, 0);
    set(fy, peak.fwhmY, 0);
    set(in, 0.0, 0);
    if (j < s.usedPeaks && peak.position > 0 && peak.intensity > 0) {
      data.fit[static_cast<std::size_t>(fx)] = peak.fitFwhmX ? 1 : 0;
      data.fit[static_cast<std::size_t>(fy)] = peak.fitFwhmY ? 1 : 0;
      set(in, peak.intensity, peak.fitIntensity);
      // With constrain, the Y width is linked to the X width of the same line.
      if (peak.constrain) data.link[static_cast<std::size_t>(fy)] = fx;
    }
  }
  SetMaxIterations(s.maxIterations);
  return true;
}

// Keeps the physical parameters in their domain, lets the base class apply the links, and then
// copies the values into the shared settings. Tables smaller than kParameterCount get only the
// base links.
void Fit_Q4Alignment::ApplyLinks(FitData& data) {
  if (data.ParameterCount() < q4::kParameterCount) {
    Fit_Thread::ApplyLinks(data);
    return;
  }
  double& lambda = data.value[q4::kWavelength];
  // The clamp runs before the links, so a wavelength stepped to 3.4 is stored as 3.0.
  lambda = std::clamp(lambda, 0.5, 3.0);
  for (int j = 0; j < kQ4Peaks; ++j) {
    for (int k = 0; k < 2; ++k) {
      double& w = data.value[static_cast<std::size_t>(q4::PeakParameter(j, k))];
      // A zero width becomes 0.1 and any sign is dropped, so -0.3 becomes 0.3.
      if (w == 0) w = 0.1;
      w = std::fabs(w);
    }
  }
  Fit_Thread::ApplyLinks(data);
  // The dialog shows where the fit stands. Lines that take no part keep
  // their settings (their intensity is 0 in the fit only).
  const std::vector<double>& v = data.value;
  // The write-back leaves lines whose intensity is not positive (NaN included) as they stand in
  // the settings.
  settings_->Update([&](FitQ4Settings& s) {
    s.ysd = v[q4::kYsd];
    s.offsetX = v[q4::kOffsetX];
    s.offsetY = v[q4::kOffsetY];
    s.pixelX = v[q4::kPixelX];
    s.pixelY = v[q4::kPixelY];
    s.wavelength = v[q4::kWavelength];
    for (int d = 0; d < kQ4Detectors; ++d) {
      Q4DetectorSettings& det = s.detectors[static_cast<std::size_t>(d)];
      det.angleOffset = v[static_cast<std::size_t>(q4::DetectorParameter(d, 0))];
      det.angleFactor = v[static_cast<std::size_t>(q4::DetectorParameter(d, 1))];
      det.efficiency = v[static_cast<std::size_t>(q4::DetectorParameter(d, 2))];
      det.background = v[static_cast<std::size_t>(q4::DetectorParameter(d, 3))];
      det.yOffset = v[static_cast<std::size_t>(q4::DetectorParameter(d, 4))];
      det.xPixelFactor = v[static_cast<std::size_t>(q4::DetectorParameter(d, 5))];
      det.yPixelFactor = v[static_cast<std::size_t>(q4::DetectorParameter(d, 6))];
    }
    for (int j = 0; j < kQ4Peaks; ++j) {
      const double intensity = v[static_cast<std::size_t>(q4::PeakParameter(j, 2))];
      if (!(intensity > 0)) continue;
      Q4PeakSettings& peak = s.peaks[static_cast<std::size_t>(j)];
      peak.fwhmX = v[static_cast<std::size_t>(q4::PeakParameter(j, 0))];
      peak.fwhmY = v[static_cast<std::size_t>(q4::PeakParameter(j, 1))];
      peak.intensity = intensity;
    }
  });
}

// One claim block is one frame of one detector: axis 1 times axis 2, e.g. 512 x 512 = 262144
// points, widened to 64 bits before the multiplication.
std::int64_t Fit_Q4Alignment::ClaimBlockSize(int dataSet) const {
  const DoubleMap* observed = Data().sets[static_cast<std::size_t>(dataSet)].observed;
  if (!observed || observed->Dims() < 2) return Fit_Thread::ClaimBlockSize(dataSet);
  return static_cast<std::int64_t>(observed->AxisSize(1)) * observed->AxisSize(2);
}

// Each worker is a CCalcFitQ4 on the shared context. When the settings ask for one thread, or
// workers already exist, the job is set up as single-threaded. Its first point lies the next
// fraction into the unclaimed range: with 1000 points, 400 claimed and a fraction of 0.25, it
// starts at 400 + 150 = 550.
bool Fit_Q4Alignment::StartMoreWorkers(int dataSet, void* data) {
  auto* fitData = static_cast<FitData*>(data);
  if (!fitData || !context_) return false;
  auto job = std::make_shared<CCalcFitQ4>(context_);
  const bool single = start_.onlySingleThread != 0 || WorkerCount() > 0;
  if (!job->Setup(dataSet, fitData, 1, start_.layerMode ? 2 : 1, single)) return false;
  job->SetPointStep(pointStep_);
  const FitClaims& claims = *fitData->sets[static_cast<std::size_t>(dataSet)].claims;
  const double open = static_cast<double>(claims.PointCount() - claims.FirstUnclaimed());
  job->SetStartPoint(claims.FirstUnclaimed() + static_cast<std::int64_t>(NextFraction() * open));
  return AddFitWorker(job);
}

// Evaluates one data set on the calling thread with the same context and point step as the
// workers.
bool Fit_Q4Alignment::CalcDataSet(int dataSet, FitData& data) {
  if (!context_) return false;
  auto job = std::make_shared<CCalcFitQ4>(context_);
  if (!job->Setup(dataSet, &data, 1, 1, true)) return false;
  job->SetPointStep(pointStep_);
  return job->Calculate();
}

void Fit_Q4Alignment::WriteProtocol(int stage) {
  // Stage 211 gets the fit's heading before the base class output; the evaluation-only path in
  // Calculate writes the same stage.
  if (stage == 211) ProtocolText(" **** Q4 Alignment ****");
  Fit_Thread::WriteProtocol(stage);
}

// Returns groups of parameter indices: the line intensities with every detector background, and,
// once any detector efficiency is fitted, also efficiencies with backgrounds, then the first group
// again. Only the fit flags of the efficiencies change the result.
std::vector<std::vector<int>> Fit_Q4Alignment::LinearGroups() const {
  std::vector<int> lines, efficiencies;
  for (int j = 0; j < kQ4Peaks; ++j) lines.push_back(q4::PeakParameter(j, 2));
  for (int d = 0; d < kQ4Detectors; ++d) {
    lines.push_back(q4::DetectorParameter(d, 3));
    efficiencies.push_back(q4::DetectorParameter(d, 2));
    efficiencies.push_back(q4::DetectorParameter(d, 3));
  }
  bool anyEfficiency = false;
  const FitData& data = Data();
  for (int d = 0; d < kQ4Detectors; ++d)
    anyEfficiency = anyEfficiency || data.fit[static_cast<std::size_t>(q4::DetectorParameter(d, 2))];
  if (!anyEfficiency) return {lines};
  return {lines, efficiencies, lines};
}

// Runs the coarse ring search only when distance or wavelength is fitted and an observed map and
// context exist. It returns false only when the fit was aborted; a search that did not run leaves
// the values as they are.
bool Fit_Q4Alignment::SearchStart() {
  FitData& data = Data();
  const bool freeDistance = data.fit[q4::kYsd] != 0, freeWavelength = data.fit[q4::kWavelength] != 0;
  if ((!freeDistance && !freeWavelength) || !context_ || data.sets.empty() || !data.sets[0].observed) return true;
  // A start off by a few per cent lets the local fit pull the model's rings
  // onto the nearest measured ones, which need not be theirs: the rings are
  // first matched as a whole (Q4StartSearch.h).
  const Q4StartSearch found =
      SearchQ4Start(*data.sets[0].observed, *context_, data.value, freeDistance, freeWavelength, &data.abort);
  if (Aborted()) return false;
  if (!found.searched) return true;
  // Only distance and wavelength are replaced; the other parameters keep their start values.
  data.value[q4::kYsd] = found.distance;
  data.value[q4::kWavelength] = found.wavelength;
  Protocol("Startsuche: Profilvergleich der Ringe über %d Abstände (Schritt %.3lg %%) x %d Wellenlängen (Schritt "
           "%.3lg %%) innerhalb ±%.3lg %%: Abstand %lg -> %lg, Wellenlänge %lg -> %lg (Zählrate in den Ringkernen über "
           "ihrer Umgebung % 8.6lg -> % 8.6lg; %lld Pixel, jede %d. Zeile)\r\n",
           found.distanceValues, 100 * Q4StartSearch::kDistanceStep, found.wavelengthValues,
           100 * Q4StartSearch::kWavelengthStep, 100 * Q4StartSearch::kRange, found.startDistance, found.distance,
           found.startWavelength, found.wavelength, found.startScore, found.score,
           static_cast<long long>(found.pixels), found.rowStep);
  return true;
}

// Checks converged values against the measured rings and count rates, returning the reasons to
// distrust them joined by "; ", or an empty string when there are none or nothing can be checked.
// The full result is kept in check_.
std::string Fit_Q4Alignment::CheckAgainstData() {
  FitData& data = Data();
  if (!context_ || data.sets.empty()) return {};
  FitDataSet& set = data.sets[0];
  if (!set.observed || !set.calculated || !set.sigma) return {};
  // The maps of the last pass may be those of a step that was refused:
  // the accepted values are evaluated once more.
  const bool showing = showChanges_;
  showChanges_ = false;
  quiet_ = true;
  const bool evaluated = mrqcof(data) && !passIncomplete_;
  quiet_ = false;
  showChanges_ = showing;
  if (!evaluated) return "die angepassten Werte lassen sich nicht auswerten";
  const Q4FitCheck check =
      CheckQ4Fit(*set.observed, *set.calculated, *set.sigma, *context_, data.value, data.referenceMonitor,
                 data.FittedCount(), set.combined.get());
  check_ = check;

  Protocol("\r\nPrüfung an den Daten: reduziertes Chi^2 in Zählraten %.4lg, die Zählraten erlauben %.4lg (Erwartung "
           "%.4lg, Toleranz das %.3lg-fache und 5 Standardabweichungen; %lld Punkte); in der Nähe der Ringe %.4lg, "
           "erlaubt %.4lg (%lld Punkte)\r\n",
           check.chi, check.Allowed(check.expected, check.points - check.fitted), check.expected,
           Q4FitCheck::kChiFactor, static_cast<long long>(check.points), check.ringChi,
           check.Allowed(check.ringExpected, check.ringPoints - check.fitted), static_cast<long long>(check.ringPoints));
  for (const Q4RingMeasurement& m : check.rings)
    Protocol("  Ring Peak[%2d] (d = %.5lg Å) auf Det[%2d]: Modell %.3lf°, gemessen %.3lf°%s%s (Toleranz %.3lf°), "
             "Signifikanz %.1lf, %lld Pixel%s\r\n",
             m.line, m.spacing, m.detector, m.model, m.measured, m.where.empty() ? "" : " ", m.where.c_str(),
             m.tolerance, m.significance,
             static_cast<long long>(m.pixels),
             !m.found ? " -- nicht gefunden"
                      : (!m.powderLike ? (" -- kein Pulverring: " + m.notPowder).c_str()
                                       : (m.Misplaced() ? " -- verschoben" : "")));

  std::vector<std::string> reasons;
  const int lines = check.LinesInRange();
  const int powder = check.PowderLines();
  // The cases are exclusive: lines on the detectors but none seen as a ring, no line on any
  // detector, or otherwise the per-ring findings.
  if (lines > 0 && powder == 0) {
    reasons.push_back(FormatText("keine Pulverringe in den Daten (keine Linie im Bereich der Detektoren, %d in "
                                 "allen, ist als Ring zu sehen)",
                                 lines));
  } else if (lines == 0) {
    reasons.push_back("keine der Linien fällt auf einen Detektor");
  } else {
    if (powder < 2 && data.fit[q4::kYsd] && data.fit[q4::kWavelength])
      reasons.push_back("ein einziger Ring bestimmt Abstand und Wellenlänge nicht zusammen");
    for (const Q4RingMeasurement& m : check.rings)
      if (m.Misplaced() && m.powderLike)
        reasons.push_back(FormatText("Ring Peak[%2d] (d = %.5lg Å) auf Det[%2d]%s%s gemessen bei %.3lf°, wo das Modell "
                                     "ihn bei %.3lf° hat",
                                     m.line, m.spacing, m.detector, m.where.empty() ? "" : " ", m.where.c_str(),
                                     m.measured, m.model));
  }
  // The detector angles take up a misfit of the held geometry: a factor or
  // an offset far from what an angle reading needs tells of it.
  for (int d = 0; d < kQ4Detectors && d < detectorCount_; ++d) {
    const int off = q4::DetectorParameter(d, 0), fac = q4::DetectorParameter(d, 1);
    const double factor = data.value[static_cast<std::size_t>(fac)];
    const double offset = data.value[static_cast<std::size_t>(off)];
    // A factor counts when it is fitted or linked to another factor; e.g. 1.06 is 6 % from 1 and
    // exceeds the 5 % limit.
    if ((data.fit[static_cast<std::size_t>(fac)] || data.link[static_cast<std::size_t>(fac)] > 0) &&
        std::fabs(factor - 1) > kLargestFactorChange)
      reasons.push_back(FormatText("%s %.4lg: die Detektorwinkel um %.3lg %% gedehnt, ein Zeichen, dass die festgehaltene "
                                   "Geometrie (Abstand, Strahllage, Wellenlänge) nicht passt",
                                   data.name[static_cast<std::size_t>(fac)].c_str(), factor, 100 * (factor - 1)));
    if (data.fit[static_cast<std::size_t>(off)] && std::fabs(offset) > kLargestOffset)
      reasons.push_back(FormatText("%s %.4lg°: mehr als %.3lg°, ein Zeichen, dass die festgehaltene Geometrie (Abstand, "
                                   "Strahllage, Wellenlänge) nicht passt",
                                   data.name[static_cast<std::size_t>(off)].c_str(), offset, kLargestOffset));
  }
  // The overall chi-square is preferred; the chi-square near the rings is reported only when the
  // overall one is acceptable.
  if (check.ChiTooHigh())
    reasons.push_back(FormatText("reduziertes Chi^2 %.3lg, wo die Zählraten %.3lg erlauben", check.chi,
                                 check.Allowed(check.expected, check.points - check.fitted)));
  else if (check.RingChiTooHigh())
    reasons.push_back(FormatText("reduziertes Chi^2 %.3lg in der Nähe der Ringe, wo die Zählraten %.3lg erlauben",
                                 check.ringChi, check.Allowed(check.ringExpected, check.ringPoints - check.fitted)));
  std::string why;
  for (const std::string& r : reasons) why += (why.empty() ? "" : "; ") + r;
  return why;
}

// Collects every reason to distrust the result, starting from the engine's own ending reason.
// Stores them in untrusted_ and protocols them; returns true only when no reason was found.
bool Fit_Q4Alignment::JudgeResult() {
  const FitData& data = Data();
  std::string why = EndingReason();
  // Geometry parameters held because they no longer act on the data: the
  // fit has lost its hold on the detector.
  std::string frozen;
  for (const HeldParameter& h : HeldParameters()) {
    const int i = h.parameter;
    // Geometry means the indices up to kWavelength and the detector slots other than efficiency
    // (2) and background (3); the alignment check below uses the same test.
    const bool geometry = i <= q4::kWavelength || (i >= 7 && i <= 41 && (i - 7) % 7 != 2 && (i - 7) % 7 != 3);
    if (geometry && EndedAs() != Ending::kEvaluationOnly)
      frozen += (frozen.empty() ? "" : ", ") + data.name[static_cast<std::size_t>(i)];
  }
  if (!frozen.empty())
    why += (why.empty() ? "" : "; ") + std::string("Geometrie eingefroren (ohne Einfluss auf die Daten: ") + frozen + ")";
  // Geometry the data do not determine (the curvature matrix singular in
  // its direction): any value along that direction fits as well.
  std::string undetermined;
  // The alignment is the geometry and the detector angles; efficiencies
  // that act only as a product with the intensities of lines one detector
  // sees are named in the protocol but do not touch the alignment.
  auto alignment = [](int i) { return i <= q4::kWavelength || (i >= 7 && i <= 41 && (i - 7) % 7 != 2 && (i - 7) % 7 != 3); };
  // An empty deviation on a fitted alignment parameter marks a direction the data leave open.
  if (EndedAs() != Ending::kEvaluationOnly)
    for (int i = 1; i <= q4::kParameterCount && i <= data.ParameterCount(); ++i)
      if (alignment(i) && data.fit[static_cast<std::size_t>(i)] && data.deviation[static_cast<std::size_t>(i)] == EMPTY)
        undetermined += (undetermined.empty() ? "" : ", ") + data.name[static_cast<std::size_t>(i)];
  // Determined is more than a finite deviation: one that lets the value
  // wander by more than a calibration can use is no determination.
  if (EndedAs() != Ending::kEvaluationOnly)
    for (int i = 1; i <= q4::kParameterCount && i <= data.ParameterCount(); ++i) {
      const double v = data.value[static_cast<std::size_t>(i)], s = data.deviation[static_cast<std::size_t>(i)];
      if (!alignment(i) || !data.fit[static_cast<std::size_t>(i)] || s == EMPTY) continue;
      const int kind = i <= q4::kWavelength ? 0 : (i - 7) % 7;
      // Example: a distance of 1000 allows a deviation of up to 10, so 1000 ± 12 is reported. The
      // !(s <= largest) test also reports a NaN deviation.
      double largest = 0.01 * std::fabs(v);  // distance, pixel sizes, wavelength, factors: 1 %
      // Beam offsets and detector Y offsets are in pixels, angle offsets in degrees; every other
      // alignment slot uses the 1 % rule.
      if (i == q4::kOffsetX || i == q4::kOffsetY || (i > q4::kWavelength && kind == 4)) largest = kLargestPixelDeviation;
      else if (i > q4::kWavelength && kind == 0) largest = kLargestAngleDeviation;
      if (!(s <= largest))
        undetermined += (undetermined.empty() ? "" : ", ") +
                        FormatText("%s %.6lg ± %.3lg", data.name[static_cast<std::size_t>(i)].c_str(), v, s);
    }
  if (!undetermined.empty())
    why += (why.empty() ? "" : "; ") + std::string("von den Daten nicht bestimmt: ") + undetermined;
  // The domain of the physical parameters.
  std::string outside;
  auto check = [&](int i, bool inside) {
    const double v = data.value[static_cast<std::size_t>(i)];
    if (!inside || !std::isfinite(v))
      outside += (outside.empty() ? "" : ", ") + FormatText("%s = %lg", data.name[static_cast<std::size_t>(i)].c_str(), v);
  };
  check(q4::kYsd, data.value[q4::kYsd] > 0);
  check(q4::kPixelX, data.value[q4::kPixelX] > 0);
  check(q4::kPixelY, data.value[q4::kPixelY] > 0);
  // The wavelength interval is open, so a value the clamp pinned to 0.5 or 3.0 is reported as
  // outside.
  check(q4::kWavelength, data.value[q4::kWavelength] > 0.5 && data.value[q4::kWavelength] < 3.0);
  for (int j = 0; j < kQ4Peaks; ++j) {
    // Widths are checked only for lines with a positive intensity, which are the lines in use.
    if (!(data.value[static_cast<std::size_t>(q4::PeakParameter(j, 2))] > 0)) continue;
    for (int k = 0; k < 2; ++k) check(q4::PeakParameter(j, k), data.value[static_cast<std::size_t>(q4::PeakParameter(j, k))] > 0);
  }
  if (!outside.empty()) why += (why.empty() ? "" : "; ") + std::string("außerhalb des Wertebereichs: ") + outside;
  // A fit that converged is held against its measurement.
  if (EndedAs() == Ending::kConverged) {
    const std::string measured = CheckAgainstData();
    if (!measured.empty()) why += (why.empty() ? "" : "; ") + measured;
  }
  untrusted_ = why;
  if (why.empty()) return true;
  Protocol("\r\nDie Anpassung ist nicht vertrauenswürdig: %s.\r\n", why.c_str());
  return false;
}

// Writes the fitted values into the settings, rebuilds the table from them so the fit flags,
// bounds and links are restored, and applies the links again. The deviations are saved first and
// put back only if the rebuilt table has the same size.
void Fit_Q4Alignment::FitDone(FitData& data) {
  // The accepted values, not those of the last trial, are the result.
  ApplyLinks(data);
  const std::vector<double> deviations = data.deviation;
  InitParameters();
  ApplyLinks(data);
  if (deviations.size() == data.deviation.size()) data.deviation = deviations;
  ResetClaims();
}

// Reads the detector frames from the tree into the observed map, merging frames of equal angle
// while reading. The frame count is set before PrepareContext so the angle lists match the frames.
// Any failure leaves a message in dataProblem_.
bool Fit_Q4Alignment::ReadFrames() {
  FitData& data = Data();
  FitDataSet& set = data.sets[0];
  Q4FitFrames source;
  if (!set.tree || !set.detectors || !set.observed || !source.Open(*set.tree, *set.detectors, monitor_)) {
    dataProblem_ = source.Error().empty() ? "no detector with data to copy" : source.Error();
    return false;
  }
  framesToRead_ = source.Shape().frames;
  if (!PrepareContext()) return false;
  const Q4MapShape& shape = source.Shape();
  // (Points taken by step would be other points in the combined map; a
  // limit on the counts weighs by the monitor the combination sums.)
  std::vector<int> runs;
  // Merging uses the same conditions as CombineFrames; otherwise each frame is its own run, 0, 1,
  // ..., frames - 1.
  if (combineFrames_ && pointStep_ == 1 && SigmaLimit() <= 0)
    runs = Q4FrameRuns(*context_, shape.detectors, shape.frames, Q4CombinedRunLength(shape.frames));
  else
    for (int f = 0; f < shape.frames; ++f) runs.push_back(f);
  const bool combine = static_cast<int>(runs.size()) < shape.frames;
  // Counted in 64 bits: nx x ny x runs x detectors, e.g. 1024 x 1024 x 20 x 4, is about 84 million
  // cells, and the memory check needs the exact figure.
  const std::uint64_t cells = static_cast<std::uint64_t>(shape.nx) * static_cast<std::uint64_t>(shape.ny) *
                              runs.size() * static_cast<std::uint64_t>(shape.detectors);
  dataProblem_ = CombinedFitMemoryProblem(cells, combine, source.RunBytes(runs), available_);
  if (!dataProblem_.empty()) {
    Protocol("Zu wenig Speicher: %s.\r\n", dataProblem_.c_str());
    return false;
  }
  auto combined = std::make_shared<CombinedPoints>();
  const double monitor = data.protocol ? data.protocol->BeamMonitor() : 1.0;
  if (!source.Read(
          runs, data.referenceMonitor,
          [this, monitor](double counts, double reference) { return Sigma(counts, reference, SigmaLimit(), monitor); },
          *set.observed, combine ? combined.get() : nullptr)) {
    dataProblem_ = source.Error();
    return false;
  }
  // A frame set with no counts inside the detector windows stops the fit before any evaluation.
  if (!FramesHoldCounts(*set.observed)) {
    dataProblem_ = "the frames hold no counts (every pixel inside the detector windows is 0); there is nothing to fit";
    ProtocolText(" **** Q4 Alignment ****\r\nDie Detektorbilder enthalten keine Zählereignisse (alle Werte in den "
                 "Detektorfenstern sind 0): es gibt nichts anzupassen.\r\n");
    return false;
  }
  if (combine) {
    set.combined = combined;
    // The context is remapped to the merged runs so its frame angles line up with the merged map.
    context_ = std::make_shared<Q4FitContext>(CombinedContext(*context_, runs, shape.frames));
    Protocol("Bilder gleicher Detektorwinkel zusammengefasst: %d Bilder -> %d (je Bildpunkt gewichtetes Mittel "
             "und Summe der Gewichte; Chi^2, Gradient und Krümmung wie mit den einzelnen Bildern).\r\n",
             shape.frames, static_cast<int>(runs.size()));
  }
  ResetClaims();
  return true;
}

// Runs once per Calculate: later calls return the first outcome until Calculate clears prepared_.
// Each call reads the settings again and sets four coordinates per point.
bool Fit_Q4Alignment::PrepareData() {
  if (prepared_) return preparedOk_;
  prepared_ = true;
  preparedOk_ = false;
  dataProblem_.clear();
  start_ = settings_->Get();
  // A point step of 0 or less is treated as 1, i.e. every point.
  pointStep_ = std::max(1, start_.pointStep);
  Data().coordinatesPerPoint = 4;
  const DoubleMap* frames = Data().DataSetCount() > 0 ? Data().sets[0].observed : nullptr;
  // Without an active line, preparation fails after only a protocol note. When frames are read,
  // CombineFrames after ReadFrames does no merge of its own, but still sizes the model maps.
  if (start_.ActiveLines() == 0) {
    ProtocolText(" **** Q4 Alignment ****\r\nKeine Pulverlinie ausgewählt (Position und Intensität über 0): "
                 "es gibt nichts anzupassen.\r\n");
  } else if (readFrames_ && frames) {
    // The frames are read only now, after their angles.
    preparedOk_ = ReadFrames() && CombineFrames();
  } else if (frames && !FramesHoldCounts(*frames)) {
    ProtocolText(" **** Q4 Alignment ****\r\nDie Detektorbilder enthalten keine Zählereignisse (alle Werte in den "
                 "Detektorfenstern sind 0): es gibt nichts anzupassen.\r\n");
  } else {
    preparedOk_ = PrepareContext() && CombineFrames();
  }
  return preparedOk_;
}

// Runs the fit, or with onlyCalculation a single evaluation at the start values, then judges the
// result and settles it. It returns true only when the run succeeded, was not aborted and, for a
// real fit, was judged trustworthy.
bool Fit_Q4Alignment::Calculate() {
  succeeded_ = false;
  untrusted_.clear();
  if (Aborted()) return false;
  SetFitCheck(false);
  bool ok = false;
  if (PrepareData()) {
    // A start lambda of 0 or less is replaced by 0.001.
    SetStartLambda(start_.startLambda > 0 ? start_.startLambda : 0.001);
    if (!start_.onlyCalculation) {
      ok = RunEngine();
      if (ok && start_.repeatWithOne && pointStep_ != 1 && !Aborted()) {
        // The repeat starts where the first run ended.
        ApplyLinks(Data());
        pointStep_ = 1;
        ok = RunEngine();
      }
    } else {
      // One evaluation with the start values fills the calculated and
      // difference maps.
      ResetClaims();
      if (InitParameters()) {
        CalcSigmaMaps(-1);
        WriteProtocol(211);
        ok = mrqcof(Data());
        if (ok)
          Protocol("Nur Berechnung: Chi^2 = % 8.6lg, normiert % 8.6lg\r\n", Data().chiSquare, Data().points);
      }
    }
    bool trusted = true;
    // The evaluation-only path is never judged, so it counts as trusted whenever it evaluated.
    if (ok && !Aborted() && !start_.onlyCalculation) trusted = JudgeResult();
    if (ok && !Aborted()) {
      // The values and deviations are copied before FitDone rebuilds the table, so callers see
      // exactly what the run ended with.
      finalValues_ = Data().value;
      finalDeviations_ = Data().deviation;
      FitDone(Data());
    }
    ok = ok && trusted;
  }
  succeeded_ = ok && !Aborted();
  // A later run reads its settings again.
  prepared_ = false;
  // done is set after every run, failed or aborted ones included.
  settings_->Update([](FitQ4Settings& s) { s.done = 1; });
  return succeeded_;
}

}  // namespace kestrel
