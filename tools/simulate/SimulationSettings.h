#pragma once
// What to simulate: the options of "kestrel-cli simulate".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  // The geometry and the beam. Without them the simulator's own, slightly
  // different detectors and its wavelength are used.
  std::optional<double> distance;            // sample to detector, every detector (cm)
  std::optional<double> beamX, beamY;        // reference channels of every detector
  std::optional<double> pixelSizeX, pixelSizeY;  // of every detector (cm)
  std::optional<double> wavelength;          // of the neutrons (Angstrom)
  std::optional<double> recordedWavelength;  // written into the file (default: the true one)
  // The angle of each detector on the detector house (the house angle adds
  // to it) and the house's turn from one frame to the next (degrees).
  std::vector<double> detectorAngles;
  std::optional<double> angleStep;
  // With an angle step: the frames the house holds each angle before it
  // turns (frames at the same angles, as a measurement that counts several
  // frames per position has them).
  int framesPerAngle = 1;
  // Multiply the mean counts of every pixel by SimulatedEfficiency
  // (EfficiencyPattern.h) before the noise is drawn.
  bool efficiencyPattern = false;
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
