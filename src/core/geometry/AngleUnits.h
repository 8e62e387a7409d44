#pragma once
// Angle conversion constants. Every angle in parameters and axes is in
// degrees; formulas convert with these exact factors.

namespace kestrel {

inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double RAD_TO_DEG = 57.29577951308232;
inline constexpr double TWO_PI = 6.283185307179586;

}  // namespace kestrel
