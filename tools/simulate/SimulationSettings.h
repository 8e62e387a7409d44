#pragma once
// What to simulate: the options of "kestrel-cli simulate".

#include <cstdint>
#include <functional>
#include <string>

namespace kestrel::sim {

enum class SampleKind {
  Crystal,  // Bragg reflections of a single crystal rotating through omega
  Powder,   // Debye rings of silicon
};

struct SimulationSettings {
  SampleKind kind = SampleKind::Crystal;
  int frames = 60;
  int detectors = 2;
  bool hdf4 = false;  // HDF4 container instead of HDF5
  std::uint64_t seed = 1;
  std::string out;  // file to create; an existing file is never replaced
  // Called after every written frame with the frames written so far and the
  // frames of all detectors; may be empty.
  std::function<void(int done, int total)> progress;
};

// Limits of the simulation (larger requests are refused with a message).
inline constexpr int MAX_FRAMES = 20000;
inline constexpr int MAX_DETECTORS = 8;
inline constexpr int PIXELS_X = 256;
inline constexpr int PIXELS_Y = 256;
inline constexpr int FRAME_PIXELS = PIXELS_X * PIXELS_Y;

// "crystal" or "powder".
inline const char* KindName(SampleKind kind) { return kind == SampleKind::Crystal ? "crystal" : "powder"; }

}  // namespace kestrel::sim
