/*
 * Builds the simulated instrument from the settings. It clamps the frame and detector counts,
 * picks the unit cell by sample kind, and lays out detectors with small per-detector offsets that
 * any given geometry setting overrides. It also draws each frame's monitor count from the monitor
 * stream of the seed. DetectorAngle adds PositionAngle to HouseAngle, which relies on
 * DetectorPosition and DetectorPositions, and ownAngles_ switches all of them to the given angles
 * and step.
 */
#include "simulate/SimulatedInstrument.h"

#include <algorithm>
#include <cmath>

#include "simulate/Random.h"

namespace kestrel::sim {

SimulatedInstrument::SimulatedInstrument(const SimulationSettings& settings) : settings_(settings) {
  // Out-of-range counts are clamped into 1..MAX rather than rejected here.
  settings_.frames = std::clamp(settings_.frames, 1, MAX_FRAMES);
  settings_.detectors = std::clamp(settings_.detectors, 1, MAX_DETECTORS);
  if (settings_.kind == SampleKind::Crystal)
    cell_ = {4.82, 10.48, 6.09, 90.0, 90.0, 90.0};
  else
    cell_ = {5.431, 5.431, 5.431, 90.0, 90.0, 90.0};

  // Slightly different detectors, as on a real instrument.
  for (int d = 0; d < settings_.detectors; ++d) {
    SimulatedDetector det;
    det.name = "ADET" + std::to_string(d + 1);
    det.geometry.distance = 163.3 + 0.4 * d;
    // Example: d = 3 gives 127.6 + 0.8 + 0.1 = 128.5.
    det.geometry.referenceX = 127.6 + 0.8 * (d % 2) + 0.1 * (d / 2);
    det.geometry.referenceY = 76.2 - 0.7 * (d % 2);
    det.geometry.pixelSizeX = 0.1278;
    det.geometry.pixelSizeY = 0.1276;
    if (settings_.distance) det.geometry.distance = *settings_.distance;
    if (settings_.beamX) det.geometry.referenceX = *settings_.beamX;
    if (settings_.beamY) det.geometry.referenceY = *settings_.beamY;
    if (settings_.pixelSizeX) det.geometry.pixelSizeX = *settings_.pixelSizeX;
    if (settings_.pixelSizeY) det.geometry.pixelSizeY = *settings_.pixelSizeY;
    detectors_.push_back(det);
  }

  ownAngles_ = !settings_.detectorAngles.empty() || settings_.angleStep.has_value();
  Random rng(settings_.seed, MONITOR_STREAM);
  monitor_.resize(static_cast<std::size_t>(settings_.frames));
  for (int& m : monitor_) {
    // About 1 % spread (sum of uniforms, close enough to normal here).
    double s = 0.0;
    // Twelve uniforms sum to mean 6 and variance 1, so 100 * (s - 6) has a spread of 100, about 1
    // % of 10000.
    for (int i = 0; i < 12; ++i) s += rng.Uniform();
    m = static_cast<int>(std::lround(10000.0 + 100.0 * (s - 6.0)));
  }
}

std::string SimulatedInstrument::Formula() const {
  return settings_.kind == SampleKind::Crystal ? "Fe2SiO4" : "Si";
}

double SimulatedInstrument::Temperature() const { return settings_.kind == SampleKind::Crystal ? 10.0 : 295.0; }

double SimulatedInstrument::FlatCone(int) const { return settings_.kind == SampleKind::Crystal ? 20.0 : 0.0; }

int SimulatedInstrument::DetectorPositions() const {
  if (ownAngles_) {
    // With no step, or a zero one, the house never turns, so there is one position.
    if (!settings_.angleStep || *settings_.angleStep == 0) return 1;
    const int hold = std::max(1, settings_.framesPerAngle);
    // Rounds up: 10 frames held 3 each give 4 positions.
    return (settings_.frames + hold - 1) / hold;
  }
  return settings_.kind == SampleKind::Crystal ? 1 : std::min(settings_.frames, 10);
}

int SimulatedInstrument::DetectorPosition(int frame) const {
  if (ownAngles_ && settings_.angleStep && *settings_.angleStep != 0) return frame / std::max(1, settings_.framesPerAngle);
  if (DetectorPositions() == settings_.frames) return frame;
  // Scales the frame into the positions: 60 frames, 10 positions, frame 25 gives 250 / 60 = 4. The
  // long long keeps the product from overflowing.
  return static_cast<int>(static_cast<long long>(frame) * DetectorPositions() / settings_.frames);
}

double SimulatedInstrument::PositionAngle(int d) const {
  if (!ownAngles_) return 0.0;
  if (static_cast<std::size_t>(d) < settings_.detectorAngles.size()) return settings_.detectorAngles[static_cast<std::size_t>(d)];
  const int k = settings_.detectors;
  return settings_.kind == SampleKind::Crystal ? 30.0 + d * (90.0 / k) : 40.0 + d * (100.0 / k);
}

double SimulatedInstrument::HouseAngle(int d, int frame) const {
  if (ownAngles_) return settings_.angleStep.value_or(0.0) * DetectorPosition(frame);
  const int k = settings_.detectors;
  if (settings_.kind == SampleKind::Crystal) return 30.0 + d * (90.0 / k);
  const double span = 100.0 / k;
  // Each powder detector sweeps one span over the frames: 2 detectors (span 50), d = 1, position 5
  // of 10 gives 40 + 50 + 25 = 115.
  return 40.0 + d * span + span * DetectorPosition(frame) / DetectorPositions();
}

double SimulatedInstrument::DetectorAngle(int d, int frame) const { return PositionAngle(d) + HouseAngle(d, frame); }

double SimulatedInstrument::Background(int x, int y) const {
  const double dx = x - 128.0, dy = y - 128.0;
  // A Gaussian hump of sigma 80 pixels: 1.8 at (128, 128), falling toward 1.0 at the edges.
  return 1.0 + 0.8 * std::exp(-(dx * dx + dy * dy) / (2.0 * 80.0 * 80.0));
}

}  // namespace kestrel::sim
