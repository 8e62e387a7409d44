#pragma once
// Writes a synthetic Q4 flat-cone measurement through the NeXus API.
//
// Layout: root attributes file_name and file_time; entry_1 (NXentry) with
// title, run_number, vestal_file, notes, datacollector {version,
// config_file}, monitor/data, sample (chemical_formula, unit_cell,
// orientation_matrix, temperature, magnetic_field, cross_cradle angles,
// irelec_cradle/OMGS/value) and the instrument Q4 (monochromator/wavelength,
// flat_cone_angle/value, premonochromator_collimator/soller_angle and the
// area detectors ADET1 ... ADETK with data [frames, 256, 256] (pixel (x, y) of
// frame f at x + 256 y + 65536 f), angles and geometry).
//
// The file is written under a temporary name beside the target and gets its
// name only when complete; an existing file is never replaced.

#include <string>

#include "simulate/SimulationSettings.h"

namespace kestrel::sim {

// Empty when the settings can be simulated, else the reason.
std::string CheckSettings(const SimulationSettings& settings);

// Writes the file. On failure returns false, leaves no file behind and puts
// a one-line reason into error.
bool SimulateMeasurement(const SimulationSettings& settings, std::string& error);

}  // namespace kestrel::sim
