/*
 * Keeps the table of transformation types, with lookups by exact name, and the record's derived
 * values: the lattice scale factors and the size presets that fill every axis the user has not
 * edited.
 */
#include "transform/Para_LDET_Trafo.h"

namespace kestrel {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Example: a length of 5.43 with the flag 0 gives 5.43; the same length with the flag 1, or a
// length of 0, gives 2 pi.
double Scale(double length, int reciprocal) { return (reciprocal != 0 || length == 0.0) ? kTwoPi : length; }

}  // namespace

const std::vector<TrafoModeDescriptor>& ListModes() {
  // Built once on first use; FindMode hands out pointers into this table, which stay valid for the
  // rest of the program.
  static const std::vector<TrafoModeDescriptor> modes = {
      {"Angle Space (Linear Det)", 7, false, false, false, 0},
      {"Reciprocal Space (Linear Det)", 8, false, true, false, 0},
      {"Reciprocal Space (3D)", 11, true, true, true, 3},
      {"Oscillating (Rotation) Cystal", 12, true, false, true, 0},
      {"Angle Space (3D)", 13, true, false, true, 1},
      {"TTH-Channel Plot (3D)", 14, true, false, true, 1},
      {"Angle Space (Debye)", 15, true, false, true, 0},
      {"TTH-Step Plot (Linear Det)", 9, false, false, false, 0},
  };
  return modes;
}

// Linear scan with exact, case-sensitive comparison; a name differing in case or spacing gives
// null.
const TrafoModeDescriptor* FindMode(const std::string& typeName) {
  for (const TrafoModeDescriptor& d : ListModes())
    if (d.name == typeName) return &d;
  return nullptr;
}

int ModeIndexOf(const std::string& typeName) {
  const TrafoModeDescriptor* d = FindMode(typeName);
  return d ? d->mode : -1;
}

double Para_LDET_Trafo::ScaleA() const { return Scale(latticeA, reciprocalAngstrom); }
double Para_LDET_Trafo::ScaleB() const { return Scale(latticeB, reciprocalAngstrom); }
double Para_LDET_Trafo::ScaleC() const { return Scale(latticeC, reciprocalAngstrom); }

// Example: reciprocal true with sizeEdited {true, false, false} keeps pixelsX and sets pixelsY to
// 750 and pixelsZ to 256.
void Para_LDET_Trafo::ApplySizePresets(bool reciprocal) {
  const std::array<int, 3>& preset = reciprocal ? reciprocalPreset : anglePreset;
  int* sizes[3] = {&pixelsX, &pixelsY, &pixelsZ};
  for (int i = 0; i < 3; ++i)
    if (!sizeEdited[static_cast<std::size_t>(i)]) *sizes[i] = preset[static_cast<std::size_t>(i)];
}

}  // namespace kestrel
