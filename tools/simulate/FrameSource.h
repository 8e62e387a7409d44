#pragma once
// Counts of one detector frame: background plus Bragg spots or Debye rings
// as mean values, scaled by the frame's monitor, with Poisson noise. Each
// frame has its own random stream, so the result depends only on the seed,
// the detector and the frame number.

#include <cstdint>
#include <memory>
#include <vector>

#include "simulate/CrystalPattern.h"
#include "simulate/PowderPattern.h"
#include "simulate/SimulatedInstrument.h"

namespace kestrel::sim {

class FrameSource {
 public:
  explicit FrameSource(const SimulatedInstrument& instrument);

  // Precomputes the mean counts of every position of detector d. Must be
  // called before Generate for that detector; Generate is then safe to call
  // from several threads.
  void Prepare(int detector);

  // Writes the counts of a frame of the prepared detector to
  // counts[x + 256 y]; mean is scratch space of FRAME_PIXELS doubles.
  void Generate(int detector, int frame, std::int32_t* counts, double* mean) const;

  const CrystalPattern* Crystal() const { return crystal_.get(); }
  const PowderPattern* Powder() const { return powder_.get(); }

 private:
  const SimulatedInstrument& instrument_;
  std::unique_ptr<CrystalPattern> crystal_;
  std::unique_ptr<PowderPattern> powder_;
  int prepared_ = -1;
  // Mean counts (monitor 10000) per detector position, without spots.
  std::vector<std::vector<double>> base_;
  // More positions than this are not cached: their rings are made per frame.
  static constexpr int kCachedPositions = 64;
  bool perFrame_ = false;
};

}  // namespace kestrel::sim
