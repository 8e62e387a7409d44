#pragma once
// Sums of a frame's pixels per map cell, kept in a small table before they
// are added to a shared map: a frame reaches a few hundred cells of a
// reciprocal plane, each from many pixels, so that one guarded add per cell
// and frame replaces one per pixel. The table is direct-mapped (a cell goes
// to slot cell mod size); a cell that meets another in its slot sends the
// other's sums on first.

#include <array>
#include <cstdint>

namespace kestrel {

class CellSumCache {
 public:
  static constexpr std::int64_t kSlots = 1024;

  CellSumCache() { Reset(); }

  void Reset() {
    for (Slot& s : slots_) s.cell = -1;
  }

  // Adds (v, w) to the cell's sums; `send(cell, v, w)` receives a sum that
  // has to leave the table.
  template <class Send>
  void Add(std::int64_t cell, double v, double w, Send&& send) {
    Slot& s = slots_[static_cast<std::size_t>(cell & (kSlots - 1))];
    if (s.cell == cell) {
      s.value += v;
      s.weight += w;
      return;
    }
    if (s.cell >= 0) send(s.cell, s.value, s.weight);
    s.cell = cell;
    s.value = v;
    s.weight = w;
  }

  // Sends every sum and empties the table.
  template <class Send>
  void SendAll(Send&& send) {
    for (Slot& s : slots_) {
      if (s.cell >= 0) send(s.cell, s.value, s.weight);
      s.cell = -1;
    }
  }

 private:
  struct Slot {
    std::int64_t cell;
    double value;
    double weight;
  };
  std::array<Slot, kSlots> slots_;
};

}  // namespace kestrel
