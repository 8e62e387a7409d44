#pragma once
// CColorList: the named list of colour points of a colour scale, with its
// ".sca" file in the colour-scale directory.
//
// The points are kept in list order (ascending position when made with
// InsertPoint; file order when read). The list reads and writes the limit
// settings of its owner (ColorLimits) when it loads and saves a scale.
// Widget-free: the "Color Scale" page shows the points and refills its list
// after every change.

#include <cstddef>
#include <string>
#include <vector>

#include "graphics/ColorRef.h"
#include "graphics/ScaFile.h"

namespace kestrel {

// The limit settings of a ParaColor that a scale file can carry.
struct ColorLimits {
  int readOnly = 0;          // the scale file is write-protected
  int storeLowerValue = 0;   // "MinVal:" is written
  double lowerValue = 0.0;
  int storeLowerColor = 0;   // "MinCol:"
  int storeUpperValue = 0;   // "MaxVal:"
  double upperValue = 500.0;
  int storeUpperColor = 0;   // "MaxCol:"
  ColorRef lowerColor = 0xFFFFFF;
  ColorRef upperColor = 0x000000;
  ColorRef emptyColor = 0xF0FFFF;
  int storeEmptyColor = 0;   // "EmpCol:"
};

class CColorList {
 public:
  static constexpr std::size_t kMaxName = 249;
  static constexpr int kBehindEqual = 1;  // InsertPoint: behind points of equal position
  static constexpr int kBeforeEqual = 2;  // InsertPoint: before them

  // The built-in "Default" points (white at 0, black at 1), nothing bound.
  CColorList();

  // Attaches the owner's limit settings without touching files (used when
  // the owner is copied).
  void AttachLimits(ColorLimits* limits) { limits_ = limits; }
  // Attaches the limit settings, takes the scale directory (a "/" is
  // appended when missing), checks that it exists (else: the directory
  // becomes empty, i.e. the current directory, and the user is told "Can
  // not access to the color list directory."), then LoadScale("Default").
  void BindSettings(ColorLimits* limits, const std::string& directory);

  // Replaces points and stored settings by the file "<directory><name>.sca";
  // a file that stores no lower (upper) colour gets the colour of its first
  // (last) point as that colour, so that the scale continues past its ends.
  // Without file, "Default" and "NegPos" are made, saved and loaded again
  // (true); another name gives false and changes nothing. A file that
  // cannot be read or is malformed gives false, changes nothing and puts
  // the reason into *error (the caller shows it).
  bool LoadScale(const std::string& name, std::string* error = nullptr);
  // Writes the current scale as "<directory><name>.sca" (empty name: the
  // current name). False when the name is not usable, the file is
  // write-protected or cannot be written.
  bool SaveScale(const std::string& name = {});
  // Names of the "*.sca" files of the directory (without extension), sorted.
  std::vector<std::string> ListScales() const;
  // True when the scale file of that name exists.
  bool ScaleFileExists(const std::string& name) const;
  // Sets or clears the write protection of the current scale's file and the
  // read-only flag; false when the file cannot be changed.
  bool SetReadOnly(bool readOnly);

  // Sorted insert (tieMode kBehindEqual or kBeforeEqual); the new point gets
  // spare 0. Returns the index of the new point.
  std::size_t InsertPoint(double position, ColorRef color, int tieMode);
  // Changes the colour of / removes the point at index (false outside).
  bool SetPointColor(std::size_t index, ColorRef color);
  bool RemovePoint(std::size_t index);
  void Clear();

  // Interpolated colour at scale position t; black (0) at or before the
  // first point, after the last point and without points.
  ColorRef ScaleColor(double t) const;

  const std::vector<ColorPoint>& Points() const { return points_; }
  const std::string& Name() const { return name_; }
  const std::string& Directory() const { return directory_; }
  std::string PathOf(const std::string& name) const { return directory_ + name + ".sca"; }
  // A usable scale name: not empty, at most kMaxName characters, no "/",
  // no control characters, not "." or "..".
  static bool IsValidName(const std::string& name);

  // The point last selected in the list (npos: none).
  std::size_t Selected() const { return selected_; }
  void Select(std::size_t index) { selected_ = index < points_.size() ? index : npos; }
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  bool MakeBuiltIn(const std::string& name);

  ColorLimits* limits_ = nullptr;
  std::string name_ = "Default";
  std::string directory_;
  std::vector<ColorPoint> points_;
  std::size_t selected_ = npos;
};

}  // namespace kestrel
