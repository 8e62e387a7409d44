/*
 * Keeps a colour scale as a list of points ordered by position and moves it to and from .sca files
 * in the directory set by BindSettings. LoadScale parses a file into points_ and copies its stored
 * settings into the bound ColorLimits; SaveScale writes the points and those settings back.
 * "Default" and "NegPos" are built in and are written to disk the first time they are asked for.
 * ScaleColor interpolates each channel linearly between the two points around a position. Edits
 * keep the points ordered and clear the selection whenever indices shift.
 */
#include "graphics/CColorList.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "support/Hooks.h"
#include "support/TemporaryFile.h"

namespace kestrel {
namespace fs = std::filesystem;

namespace {

bool IsWriteProtected(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return false;
  // A missing file, or one whose status cannot be read, counts as writable; only the owner's write
  // bit is checked.
  return (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

// One channel of the interpolation; truncated toward zero, low 8 bits.
int Channel(int cp, int cn, double pp, double pn, double t) {
  // Example: a channel going from 255 at position 0 to 0 at position 1, taken at t = 0.25: slope
  // -255, v = -63.75 + 255 = 191.25, giving 191.
  const double slope = (cn - cp) / (pn - pp);
  const double v = slope * t + (cn - pn * slope);
  // This keeps the cast to int defined; a NaN fails both comparisons and also gives 0.
  if (!(v > -2147483647.0 && v < 2147483647.0)) return 0;
  // Values outside 0..255 wrap around through the mask instead of being clamped.
  return static_cast<int>(v) & 0xFF;
}

}  // namespace

CColorList::CColorList() {
  points_ = {{0.0, 0, 0xFFFFFF}, {1.0, 0, 0x000000}};
}

bool CColorList::IsValidName(const std::string& name) {
  // The name is used as a file name, so empty names, path separators, control characters, "." and
  // ".." are refused.
  if (name.empty() || name.size() > kMaxName || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '/' || static_cast<unsigned char>(c) < 0x20; });
}

void CColorList::BindSettings(ColorLimits* limits, const std::string& directory) {
  limits_ = limits;
  directory_ = directory;
  // A trailing slash is added here; the directory check below strips it off again.
  if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
  if (!directory_.empty()) {
    std::error_code ec;
    if (!fs::is_directory(fs::path(directory_.substr(0, directory_.size() - 1)), ec)) {
      // Once cleared, ListScales falls back to the current directory.
      directory_.clear();
      ShowMessage("Can not access to the color list directory.");
    }
  }
  std::string error;
  // A message appears only when loading failed with error text; a missing scale that is not built
  // in fails silently.
  if (!LoadScale("Default", &error) && !error.empty()) ShowMessage("Color scale \"Default\": " + error);
}

bool CColorList::MakeBuiltIn(const std::string& name) {
  Clear();
  if (name == "Default") {
    // kBehindEqual places each new point after any point at the same position.
    InsertPoint(0.0, 16777215, kBehindEqual);
    InsertPoint(1.0, 0, kBehindEqual);
    if (limits_) {
      limits_->storeLowerValue = limits_->storeLowerColor = 0;
      limits_->storeUpperValue = limits_->storeUpperColor = 0;
    }
  } else {
    InsertPoint(0.0, 16711680, kBehindEqual);
    InsertPoint(0.5, 16777215, kBehindEqual);
    InsertPoint(1.0, 255, kBehindEqual);
    // NegPos also marks its limit values and colours as stored, so SaveScale writes them into the
    // file.
    if (limits_) {
      limits_->storeLowerValue = limits_->storeLowerColor = 1;
      limits_->storeUpperValue = limits_->storeUpperColor = 1;
      limits_->upperColor = 65535;
      limits_->lowerColor = 16776960;
      limits_->lowerValue = -10.0;
      limits_->upperValue = 10.0;
    }
  }
  name_ = name;
  return true;
}

bool CColorList::LoadScale(const std::string& name, std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (error) error->clear();
  if (!IsValidName(name)) return fail("\"" + name + "\" is not a usable colour-scale name");
  const fs::path path = PathOf(name);
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // Any other missing scale returns false with the error text left empty.
    if (name != "Default" && name != "NegPos") return false;
    MakeBuiltIn(name);
    // The file is made once; a second load reads it back. Without a
    // writable directory the built-in points stay in memory.
    if (SaveScale(name)) {
      std::string ignored;
      // The inner call finds the file just written, so the recursion goes only one level deep.
      LoadScale(name, &ignored);
    }
    return true;
  }
  const auto size = fs::file_size(path, ec);
  // A size error or a directory both count as unreadable.
  if (ec || fs::is_directory(path, ec)) return fail("cannot read " + path.string());
  if (size > kMaxScaFileBytes) return fail(path.string() + " is too large for a colour-scale file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open " + path.string());
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail("cannot read " + path.string());

  ScaContent content;
  std::string reason;
  if (!ParseSca(text, content, reason)) return fail(path.string() + ", " + reason);

  name_ = name;
  points_ = std::move(content.points);
  // Indices into the old points no longer apply, so the selection is dropped.
  selected_ = npos;
  if (limits_) {
    ColorLimits& l = *limits_;
    const ScaSettings& s = content.settings;
    l.readOnly = IsWriteProtected(path) ? 1 : 0;
    // All store flags are cleared first, so a setting absent from this file is not saved back as
    // stored.
    l.storeLowerValue = l.storeLowerColor = l.storeUpperValue = l.storeUpperColor = 0;
    if (s.hasLowerValue) { l.lowerValue = s.lowerValue; l.storeLowerValue = 1; }
    // Below and above the range a scale continues with the colours of its
    // ends unless it stores others: cells at the lower end (the zeros of a
    // counting detector) must not take the colour of the highest values.
    if (!points_.empty()) {
      // The end colours are taken by position, not by list index, so this step does not depend on
      // the order of points in the file.
      const auto [first, last] = std::minmax_element(
          points_.begin(), points_.end(), [](const ColorPoint& a, const ColorPoint& b) { return a.position < b.position; });
      l.lowerColor = first->color;
      l.upperColor = last->color;
    }
    if (s.hasLowerColor) { l.lowerColor = s.lowerColor; l.storeLowerColor = 1; }
    if (s.hasUpperValue) { l.upperValue = s.upperValue; l.storeUpperValue = 1; }
    if (s.hasUpperColor) { l.upperColor = s.upperColor; l.storeUpperColor = 1; }
    if (s.hasEmptyColor) { l.emptyColor = s.emptyColor; l.storeEmptyColor = 1; }
  }
  return true;
}

bool CColorList::SaveScale(const std::string& name) {
  // An empty name saves under the name of the scale currently loaded.
  const std::string target = name.empty() ? name_ : name;
  if (!IsValidName(target)) return false;
  const fs::path path = PathOf(target);
  // A file that is write-protected is never overwritten; a file that does not exist yet passes
  // this check.
  if (IsWriteProtected(path)) return false;
  ScaContent content;
  content.points = points_;
  if (limits_) {
    const ColorLimits& l = *limits_;
    ScaSettings& s = content.settings;
    s.hasLowerValue = l.storeLowerValue != 0;
    s.lowerValue = l.lowerValue;
    s.hasLowerColor = l.storeLowerColor != 0;
    s.lowerColor = l.lowerColor;
    s.hasUpperValue = l.storeUpperValue != 0;
    s.upperValue = l.upperValue;
    s.hasUpperColor = l.storeUpperColor != 0;
    s.upperColor = l.upperColor;
    s.hasEmptyColor = l.storeEmptyColor != 0;
    s.emptyColor = l.emptyColor;
  }
  const std::string text = FormatSca(content);
  std::string error;
  // Only success is reported; the error text is discarded.
  return WriteWholeFile(path, text, error);
}

std::vector<std::string> CColorList::ListScales() const {
  std::vector<std::string> names;
  std::error_code ec;
  const fs::path dir = directory_.empty() ? fs::path(".") : fs::path(directory_);
  // The error_code overloads end the loop on the first error instead of throwing; the names are
  // sorted afterwards.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    // A file named only ".sca" is skipped by the length test.
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".sca") == 0 && !it->is_directory(ec))
      names.push_back(file.substr(0, file.size() - 4));
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool CColorList::ScaleFileExists(const std::string& name) const {
  std::error_code ec;
  return IsValidName(name) && fs::exists(PathOf(name), ec);
}

bool CColorList::SetReadOnly(bool readOnly) {
  std::error_code ec;
  // This changes the owner write bit of the current scale's file; readOnly in the limits is
  // updated only when that succeeds.
  fs::permissions(PathOf(name_), fs::perms::owner_write,
                  readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
  if (ec) return false;
  if (limits_) limits_->readOnly = readOnly ? 1 : 0;
  return true;
}

std::size_t CColorList::InsertPoint(double position, ColorRef color, int tieMode) {
  std::size_t i = 0;
  // With points at 0, 0.5 and 1, inserting at 0.5 with kBehindEqual returns 2, after the existing
  // 0.5; any other tie mode returns 1.
  while (i < points_.size() &&
         (points_[i].position < position || (points_[i].position == position && tieMode == kBehindEqual)))
    ++i;
  points_.insert(points_.begin() + static_cast<std::ptrdiff_t>(i), ColorPoint{position, 0, color});
  selected_ = npos;
  return i;
}

bool CColorList::SetPointColor(std::size_t index, ColorRef color) {
  if (index >= points_.size()) return false;
  points_[index].color = color;
  return true;
}

bool CColorList::RemovePoint(std::size_t index) {
  if (index >= points_.size()) return false;
  points_.erase(points_.begin() + static_cast<std::ptrdiff_t>(index));
  selected_ = npos;
  return true;
}

void CColorList::Clear() {
  points_.clear();
  selected_ = npos;
}

ColorRef CColorList::ScaleColor(double t) const {
  std::size_t n = 0;
  while (n < points_.size() && !(points_[n].position >= t)) ++n;
  // The result is 0 when no point lies below t or none lies at or above it, which includes an
  // empty list.
  if (n == 0 || n == points_.size()) return 0;
  const ColorPoint& p = points_[n - 1];
  const ColorPoint& q = points_[n];
  const int r = Channel(RedOf(p.color), RedOf(q.color), p.position, q.position, t);
  const int g = Channel(GreenOf(p.color), GreenOf(q.color), p.position, q.position, t);
  const int b = Channel(BlueOf(p.color), BlueOf(q.color), p.position, q.position, t);
  // Red goes in the low byte, then green, then blue in bits 16 to 23.
  return static_cast<ColorRef>(r) | static_cast<ColorRef>(g) << 8 | static_cast<ColorRef>(b) << 16;
}

}  // namespace kestrel
