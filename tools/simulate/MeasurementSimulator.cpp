/*
 * Validates the settings and writes a complete NeXus file under a temporary name, which only then
 * gets the final name without replacing an existing file. WriteFile nests the groups: root
 * attributes, then the entry with its header and sample, then the instrument with one detector
 * group per detector. Each detector's frames come from FrameSource (Prepare once, then Generate
 * per frame) and are streamed through BeginFrames, PutFrame and EndFrames, followed by the
 * detector's angles and geometry. NexusWriter keeps its first error and refuses every later call,
 * so WriteFile checks w.Ok() only in its loops and at the end.
 */
#include "simulate/MeasurementSimulator.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "simulate/FrameSource.h"
#include "simulate/NexusWriter.h"
#include "simulate/SimulatedInstrument.h"

namespace kestrel::sim {
namespace {

// HDF4 files cannot exceed 2 GiB; their detector arrays are stored uncompressed.
constexpr double HDF4_LIMIT_BYTES = 2.0e9;

// Local time with its UTC offset; localtime_r fills a caller-owned struct instead of shared static
// storage.
std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

std::vector<double> Repeat(double value, int n) { return std::vector<double>(static_cast<std::size_t>(n), value); }

void WriteEntryHeader(NexusWriter& w, const SimulatedInstrument& inst) {
  const SimulationSettings& s = inst.Settings();
  const std::string kind = KindName(s.kind);
  w.WriteText("title", "Simulated Q4 flat-cone measurement (" + kind + ")");
  // The run number stays within 1000 to 9999: seed 12345 gives 12345 % 9000 = 3345, so 4345.
  w.WriteInt("run_number", static_cast<std::int32_t>(1000 + s.seed % 9000));
  char vestal[64];
  // The last six decimal digits of the seed, zero-padded: seed 12345 gives 012345 in the name.
  std::snprintf(vestal, sizeof vestal, "sim_%s_%06llu.dat", kind.c_str(),
                static_cast<unsigned long long>(s.seed % 1000000));
  w.WriteText("vestal_file", vestal);
  w.WriteText("notes", "Synthetic data: " + kind + " sample, seed " + std::to_string(s.seed) + ", " +
                           std::to_string(s.frames) + " frames, " + std::to_string(s.detectors) + " detectors");
  // A group is closed only when it was opened, so opens and closes stay paired even after a
  // failure.
  if (w.OpenGroup("datacollector", "NXcollection")) {
    w.WriteText("version", "Datacollector V 2.0");
    w.WriteText("config_file", "config/Q4_inst.xml");
    w.CloseGroup();
  }
  if (w.OpenGroup("monitor", "NXmonitor")) {
    w.WriteInts("data", inst.Monitor(), "counts");
    w.CloseGroup();
  }
}

void WriteSample(NexusWriter& w, const SimulatedInstrument& inst) {
  // When the group cannot be made nothing is written; the writer has already kept the error.
  if (!w.OpenGroup("sample", "NXsample")) return;
  const UnitCell& c = inst.Cell();
  const int frames = inst.Frames();
  w.WriteText("chemical_formula", inst.Formula());
  w.WriteDoubles("unit_cell", {c.a, c.b, c.c, c.alpha, c.beta, c.gamma});
  const Matrix3 ub = inst.OrientationMatrix();
  // The matrix is written flat, in the storage order of ub.m.
  w.WriteDoubles("orientation_matrix", std::vector<double>(ub.m.begin(), ub.m.end()), "1/Angstrom");
  w.WriteDouble("temperature", inst.Temperature(), "K");
  w.WriteDouble("magnetic_field", inst.MagneticField(), "T");
  // The omega of every frame is collected once and written twice, under cross_cradle and under
  // irelec_cradle/OMGS.
  std::vector<double> omega(static_cast<std::size_t>(frames));
  for (int f = 0; f < frames; ++f) omega[static_cast<std::size_t>(f)] = inst.Omega(f);
  if (w.OpenGroup("cross_cradle", "NXcollection")) {
    w.WriteDouble("chi_sample1", 0.0, "degrees");
    w.WriteDouble("chi_sample2", 0.0, "degrees");
    w.WriteDoubles("omega_sample", omega, "degrees");
    w.WriteDouble("phi_sample", 0.0, "degrees");
    w.CloseGroup();
  }
  if (w.OpenGroup("irelec_cradle", "NXcollection")) {
    if (w.OpenGroup("OMGS", "NXpositioner")) {
      w.WriteDoubles("value", omega, "degrees");
      w.CloseGroup();
    }
    w.CloseGroup();
  }
  w.CloseGroup();
}

// Called with the detector group open, after its data: polar and house angles per frame, the
// detector's fixed angle on the house, and its geometry.
void WriteDetectorHeader(NexusWriter& w, const SimulatedInstrument& inst, int d) {
  const SimulatedDetector& det = inst.Detector(d);
  std::vector<double> angle(static_cast<std::size_t>(inst.Frames()));
  std::vector<double> house(static_cast<std::size_t>(inst.Frames()));
  for (int f = 0; f < inst.Frames(); ++f) {
    angle[static_cast<std::size_t>(f)] = inst.DetectorAngle(d, f);
    house[static_cast<std::size_t>(f)] = inst.HouseAngle(d, f);
  }
  w.WriteDoubles("polar_angle", angle, "degrees");
  // The detector's own angle on the house, and the house's angle.
  if (w.OpenGroup("position", "NXpositioner")) {
    w.WriteDouble("value", inst.PositionAngle(d), "degrees");
    w.CloseGroup();
  }
  if (w.OpenGroup("detector_house", "NXpositioner")) {
    w.WriteDoubles("value", house, "degrees");
    w.CloseGroup();
  }
  w.WriteDouble("x_pixel_offset", det.geometry.referenceX, "pixel");
  w.WriteDouble("y_pixel_offset", det.geometry.referenceY, "pixel");
  w.WriteDouble("x_pixel_size", det.geometry.pixelSizeX, "cm");
  w.WriteDouble("y_pixel_size", det.geometry.pixelSizeY, "cm");
  w.WriteInt("x_pixel_number", PIXELS_X);
  w.WriteInt("y_pixel_number", PIXELS_Y);
  w.WriteDouble("distance", det.geometry.distance, "cm");
  w.WriteInts("active_window", {det.activeWindow[0], det.activeWindow[1], det.activeWindow[2], det.activeWindow[3]},
              "pixel");
}

// path is the temporary file; finalName appears in messages and in the file_name attribute, so the
// finished file names itself correctly.
bool WriteFile(const std::string& path, const std::string& finalName, const SimulatedInstrument& inst,
               std::string& error) {
  NexusWriter w;
  const SimulationSettings& s = inst.Settings();
  if (w.Create(path, s.hdf4, finalName)) {
    w.GroupAttribute("file_name", finalName);
    w.GroupAttribute("file_time", Now());
    if (w.OpenGroup("entry_1", "NXentry")) {
      WriteEntryHeader(w, inst);
      WriteSample(w, inst);
      if (w.OpenGroup("Q4", "NXinstrument")) {
        if (w.OpenGroup("monochromator", "NXmonochromator")) {
          w.WriteDouble("wavelength", inst.RecordedWavelength(), "Angstrom");
          w.CloseGroup();
        }
        if (w.OpenGroup("flat_cone_angle", "NXpositioner")) {
          w.WriteDoubles("value", Repeat(inst.FlatCone(0), inst.Frames()), "degrees");
          w.CloseGroup();
        }
        if (w.OpenGroup("premonochromator_collimator", "NXcollimator")) {
          w.WriteDouble("soller_angle", inst.Collimation(), "arcmin");
          w.CloseGroup();
        }
        // One source serves all detectors; Prepare replaces its cache for each detector in turn.
        FrameSource source(inst);
        // Both buffers are reused for every frame of every detector.
        std::vector<std::int32_t> counts(FRAME_PIXELS);
        std::vector<double> mean(FRAME_PIXELS);
        for (int d = 0; d < inst.DetectorCount() && w.Ok(); ++d) {
          if (!w.OpenGroup(inst.Detector(d).name.c_str(), "NXdetector")) break;
          source.Prepare(d);
          // Frames are compressed only in HDF5 files; HDF4 arrays are stored uncompressed.
          if (w.BeginFrames("data", inst.Frames(), PIXELS_Y, PIXELS_X, !s.hdf4, "counts")) {
            for (int f = 0; f < inst.Frames() && w.Ok(); ++f) {
              source.Generate(d, f, counts.data(), mean.data());
              w.PutFrame(f, counts.data());
              // Progress counts finished frames over all detectors: with 3 detectors of 100
              // frames, d = 1 and f = 0 report 101 of 300.
              if (s.progress) s.progress(d * inst.Frames() + f + 1, inst.DetectorCount() * inst.Frames());
            }
            w.EndFrames();
          }
          // Also reached when BeginFrames failed; the writer then returns false from each of these
          // calls.
          WriteDetectorHeader(w, inst, d);
          w.CloseGroup();
        }
        w.CloseGroup();
      }
      w.CloseGroup();
    }
  }
  // Close runs on every path and closes any groups still open before the error is read.
  w.Close();
  if (!w.Ok()) error = w.Error();
  return w.Ok();
}

}  // namespace

// Returns the first problem in the order checked; optional values that are not set always pass.
std::string CheckSettings(const SimulationSettings& s) {
  if (s.out.empty()) return "no output file given";
  if (s.frames < 1 || s.frames > MAX_FRAMES)
    return "frames must be 1 to " + std::to_string(MAX_FRAMES) + ", not " + std::to_string(s.frames);
  if (s.detectors < 1 || s.detectors > MAX_DETECTORS)
    return "detectors must be 1 to " + std::to_string(MAX_DETECTORS) + ", not " + std::to_string(s.detectors);
  // An unset optional passes; a set one must be finite and within [lo, hi], so NaN and infinities
  // fail.
  auto usable = [](const std::optional<double>& v, double lo, double hi) {
    return !v || (std::isfinite(*v) && *v >= lo && *v <= hi);
  };
  if (!usable(s.distance, 1.0, 10000.0)) return "the distance must be 1 to 10000 cm";
  if (!usable(s.beamX, -10000.0, 10000.0) || !usable(s.beamY, -10000.0, 10000.0))
    return "the beam position must lie within -10000 ... 10000 pixels";
  if (!usable(s.pixelSizeX, 1e-4, 10.0) || !usable(s.pixelSizeY, 1e-4, 10.0))
    return "a pixel size must be 0.0001 to 10 cm";
  if (!usable(s.wavelength, 0.1, 20.0) || !usable(s.recordedWavelength, 0.1, 20.0))
    return "a wavelength must be 0.1 to 20 Angstrom";
  if (!usable(s.angleStep, -10.0, 10.0)) return "the angle step must be -10 to 10 degrees";
  if (s.framesPerAngle < 1) return "the frames per angle must be at least 1";
  if (!s.detectorAngles.empty() && static_cast<int>(s.detectorAngles.size()) != s.detectors)
    return std::to_string(s.detectorAngles.size()) + " detector angles for " + std::to_string(s.detectors) +
           " detectors";
  for (double a : s.detectorAngles)
    if (!std::isfinite(a) || a < -360.0 || a > 360.0) return "detector angles must be -360 to 360 degrees";
  // Computed in double so that frames times detectors cannot overflow an int: with 256 x 256
  // pixels, 1000 frames and 8 detectors give 4 * 65536 * 8000 = 2,097,152,000 bytes, over the
  // limit.
  const double bytes = 4.0 * FRAME_PIXELS * s.frames * s.detectors;
  if (s.hdf4 && bytes > HDF4_LIMIT_BYTES)
    return "an HDF4 file of " + std::to_string(s.frames) + " frames and " + std::to_string(s.detectors) +
           " detectors would exceed the 2 GB limit of HDF4";
  return {};
}

// Order: settings, target absent, folder present and writable, temporary name free, write, then
// link or rename to the final name.
bool SimulateMeasurement(const SimulationSettings& settings, std::string& error) {
  error = CheckSettings(settings);
  if (!error.empty()) return false;
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow links, so a dangling symlink at the target also counts as
  // existing.
  if (fs::symlink_status(settings.out, ec).type() != fs::file_type::not_found) {
    error = settings.out + " already exists; it is not replaced";
    return false;
  }
  // The folder must exist and be writable (the NeXus library reports a failed
  // creation only vaguely).
  const fs::path folder = fs::path(settings.out).has_parent_path() ? fs::path(settings.out).parent_path() : fs::path(".");
  if (!fs::is_directory(folder, ec)) {
    error = "cannot create " + settings.out + ": the folder " + folder.string() + " does not exist";
    return false;
  }
  if (::access(folder.c_str(), W_OK) != 0) {
    error = "cannot create " + settings.out + ": " + std::strerror(errno);
    return false;
  }
  // The process id in the temporary name keeps simultaneous runs in the same folder apart.
  const std::string partial = settings.out + ".partial-" + std::to_string(::getpid());
  if (fs::symlink_status(partial, ec).type() != fs::file_type::not_found) {
    error = partial + " is in the way";
    return false;
  }
  // The instrument is built only after every check has passed.
  const SimulatedInstrument instrument(settings);
  if (!WriteFile(partial, settings.out, instrument, error)) {
    // A failed write leaves no partial file behind.
    fs::remove(partial, ec);
    return false;
  }
  // link() fails when the target appeared meanwhile, so nothing is replaced.
  if (::link(partial.c_str(), settings.out.c_str()) != 0) {
    // errno is saved before further library calls can change it.
    const int e = errno;
    // The target appeared between the first check and the link.
    if (e == EEXIST) {
      error = settings.out + " already exists; it is not replaced";
    } else if (fs::symlink_status(settings.out, ec).type() == fs::file_type::not_found) {
      // File systems without hard links: a plain rename.
      fs::rename(partial, settings.out, ec);
      // The rename moved the temporary file, so there is nothing left to remove.
      if (!ec) return true;
      error = "cannot rename " + partial + " to " + settings.out + ": " + ec.message();
    } else {
      error = "cannot create " + settings.out + ": " + std::strerror(e);
    }
    fs::remove(partial, ec);
    return false;
  }
  // After link both names refer to the same file; removing the temporary name leaves only the
  // final one.
  fs::remove(partial, ec);
  return true;
}

}  // namespace kestrel::sim
