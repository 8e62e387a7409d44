/*
 * Builds the counts of one detector frame: a cached background (with powder rings per detector
 * position) is copied, crystal spots for the frame's omega are added, the simulated efficiency is
 * applied when asked, and Poisson counts are drawn at the frame's monitor. Prepare fills base_ for
 * one detector and records it in prepared_, and Generate only reads base_, so Prepare must run for
 * a detector before its frames are generated. The sample kind decides at construction whether
 * crystal_ or powder_ is made; exactly one of them is set.
 */
#include "simulate/FrameSource.h"

#include <algorithm>
#include <cstring>

#include "simulate/EfficiencyPattern.h"
#include "simulate/PoissonSampler.h"
#include "simulate/Random.h"

namespace kestrel::sim {

FrameSource::FrameSource(const SimulatedInstrument& instrument) : instrument_(instrument) {
  if (instrument.Settings().kind == SampleKind::Crystal)
    crystal_ = std::make_unique<CrystalPattern>(instrument);
  else
    powder_ = std::make_unique<PowderPattern>(instrument);
}

void FrameSource::Prepare(int detector) {
  // The cache belongs to one detector at a time; preparing another detector rebuilds it.
  if (prepared_ == detector) return;
  std::vector<double> background(FRAME_PIXELS);
  for (int y = 0; y < PIXELS_Y; ++y)
    for (int x = 0; x < PIXELS_X; ++x)
      background[x + PIXELS_X * y] =
          instrument_.Settings().efficiencyPattern ? kPatternBackground : instrument_.Background(x, y);
  // A detector that moves every frame gets its rings frame by frame.
  perFrame_ = powder_ && instrument_.DetectorPositions() > kCachedPositions;
  // One background copy per detector position, or a single shared copy when rings are added per
  // frame.
  base_.assign(perFrame_ ? 1 : static_cast<std::size_t>(instrument_.DetectorPositions()), background);
  if (powder_ && !perFrame_) {
    // The detector angle only changes with the position: rings once per position.
    const DetectorValues& geo = instrument_.Detector(detector).geometry;
    for (int p = 0; p < instrument_.DetectorPositions(); ++p) {
      // The first frame of position p.
      int frame = static_cast<int>((static_cast<long long>(p) * instrument_.Frames() + instrument_.DetectorPositions() - 1) /
                                   instrument_.DetectorPositions());
      // With more positions than frames the ceiling can pass the last frame: 2 frames and 3
      // positions give frame 2 for p = 2, clamped to 1.
      frame = std::min(frame, instrument_.Frames() - 1);
      powder_->AddRings(geo, instrument_.DetectorAngle(detector, frame), base_[static_cast<std::size_t>(p)].data());
    }
  }
  prepared_ = detector;
}

void FrameSource::Generate(int detector, int frame, std::int32_t* counts, double* mean) const {
  // Means are kept at monitor 10000, so a frame with monitor 15000 draws its counts with the means
  // multiplied by 1.5.
  const double scale = instrument_.Monitor()[static_cast<std::size_t>(frame)] / 10000.0;
  const auto& base = base_[perFrame_ ? 0 : static_cast<std::size_t>(instrument_.DetectorPosition(frame))];
  // The mean is built in the caller's scratch buffer, so base_ stays unchanged and concurrent
  // Generate calls share it only for reading.
  std::memcpy(mean, base.data(), sizeof(double) * FRAME_PIXELS);
  if (perFrame_)
    powder_->AddRings(instrument_.Detector(detector).geometry, instrument_.DetectorAngle(detector, frame), mean);
  // Spots are added at scale 1.0 because the monitor scale is applied only when sampling.
  if (crystal_) crystal_->AddFrame(detector, instrument_.Omega(frame), 1.0, mean);
  if (instrument_.Settings().efficiencyPattern)
    for (int y = 0; y < PIXELS_Y; ++y)
      for (int x = 0; x < PIXELS_X; ++x) mean[x + PIXELS_X * y] *= SimulatedEfficiency(detector, x, y);
  // A fresh generator per (seed, detector, frame) stream makes the counts independent of frame
  // order and thread.
  Random rng(instrument_.Settings().seed, FrameStream(detector, frame));
  for (int i = 0; i < FRAME_PIXELS; ++i) counts[i] = SamplePoisson(rng, mean[i] * scale);
}

}  // namespace kestrel::sim
