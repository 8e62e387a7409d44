#pragma once
// Whether the detector frames of an alignment fit hold anything to fit.

namespace kestrel {

class DoubleMap;

// True when at least one cell of the observed map (the frames inside the
// detector windows; other cells are EMPTY) holds counts other than 0.
bool FramesHoldCounts(const DoubleMap& observed);

}  // namespace kestrel
