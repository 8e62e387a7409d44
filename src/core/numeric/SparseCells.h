#pragma once
// The cells of a large grid in cubes of 16 x 16 x 16 cells (tiles), each
// made when one of its cells is first written.
//
// A transformation into reciprocal space reaches a few per cent of the
// cells of its map, gathered in shells and lines: a dense map of hundreds
// of millions of cells would be mostly empty. Here a tile that nobody wrote
// costs one pointer and reads as empty (value and reference EMPTY). Tiles
// span the first three axes; a fourth axis counts whole tiles.
//
// Cells are still addressed by the map's linear index (first axis fastest);
// the store finds the tile and the place in it. Making a tile is safe from
// any number of threads at once (the first one's tile is kept); what a tile
// holds is guarded by the callers (the map's busy bytes, or workers that
// own disjoint cells).

#include <atomic>
#include <cstdint>
#include <memory>

namespace kestrel {

class SparseCells {
 public:
  static constexpr int kEdgeBits = 4;
  static constexpr int kEdge = 1 << kEdgeBits;
  static constexpr int kTileCells = kEdge * kEdge * kEdge;

  struct Tile {
    double value[kTileCells];
    double reference[kTileCells];
    std::uint8_t busy[kTileCells];
  };

  // A place in the store: the tile's number and the cell's offset in it.
  struct Place {
    std::int64_t tile;
    int offset;
  };

  SparseCells() = default;
  ~SparseCells() { Release(); }
  SparseCells(const SparseCells&) = delete;
  SparseCells& operator=(const SparseCells&) = delete;

  // A store for a grid of sizes[0..dims-1] (dims 3 or 4) with no tile yet;
  // false when the table of tiles cannot be had.
  bool Create(const int* sizes, int dims);
  // Frees every tile and the table.
  void Release();
  // Frees every tile; the shape stays.
  void Empty();
  bool Active() const { return table_ != nullptr; }
  // A copy of the other store (its shape and every tile); false without
  // memory (this store is then released).
  bool CopyFrom(const SparseCells& other);
  // Takes the other's shape and tiles; the other is left released.
  void TakeFrom(SparseCells& other);

  Place Locate(std::int64_t index) const {
    const std::int64_t x = index % n_[0];
    std::int64_t rest = index / n_[0];
    const std::int64_t y = rest % n_[1];
    rest /= n_[1];
    const std::int64_t z = rest % n_[2];
    const std::int64_t w = rest / n_[2];
    const std::int64_t tile =
        ((w * tiles_[2] + (z >> kEdgeBits)) * tiles_[1] + (y >> kEdgeBits)) * tiles_[0] + (x >> kEdgeBits);
    const int offset = static_cast<int>((((z & (kEdge - 1)) << kEdgeBits) + (y & (kEdge - 1))) << kEdgeBits) +
                       static_cast<int>(x & (kEdge - 1));
    return {tile, offset};
  }

  // The tile, or null when none was made.
  Tile* Find(std::int64_t tile) const { return table_[tile].load(std::memory_order_acquire); }
  // The tile, made with every cell EMPTY on first use; null when memory
  // fails (Failed() then tells so from then on).
  Tile* Obtain(std::int64_t tile) {
    Tile* t = table_[tile].load(std::memory_order_acquire);
    return t ? t : Make(tile);
  }

  // value and reference of a cell (EMPTY, EMPTY in a tile not made).
  void Load(std::int64_t index, double& v, double& r) const;
  // Copies the cells [first, first + count) into v and r (either may be
  // null); cells of tiles not made read EMPTY. False when no cell of the
  // range lies in a tile made (all of them read EMPTY).
  bool Read(std::int64_t first, std::int64_t count, double* v, double* r) const;
  // Stores v[k], r[k] into the cells [first, first + count); a run of cells
  // whose values are all EMPTY makes no tile. False when memory fails.
  bool Write(std::int64_t first, std::int64_t count, const double* v, const double* r);
  // Calls visit(index, tile, offset) for every cell of every tile made, in
  // the order of the tiles (not of the cells).
  template <class Visit>
  void ForEachMadeCell(Visit&& visit) const;

  std::int64_t TileCount() const { return tileCount_; }
  std::int64_t TilesMade() const { return made_.load(std::memory_order_relaxed); }
  bool Failed() const { return failed_.load(std::memory_order_relaxed); }

 private:
  Tile* Make(std::int64_t tile);
  // The cells of [first, first + count) that lie in one tile from first on:
  // their number (along the first axis).
  std::int64_t RunLength(std::int64_t first, std::int64_t count) const;

  std::int64_t n_[4] = {1, 1, 1, 1};
  std::int64_t tiles_[4] = {1, 1, 1, 1};
  std::int64_t tileCount_ = 0;
  std::unique_ptr<std::atomic<Tile*>[]> table_;
  std::atomic<std::int64_t> made_{0};
  std::atomic<bool> failed_{false};
};

template <class Visit>
void SparseCells::ForEachMadeCell(Visit&& visit) const {
  for (std::int64_t t = 0; t < tileCount_; ++t) {
    const Tile* tile = Find(t);
    if (!tile) continue;
    const std::int64_t tx = t % tiles_[0], ty = (t / tiles_[0]) % tiles_[1];
    const std::int64_t tz = (t / (tiles_[0] * tiles_[1])) % tiles_[2], tw = t / (tiles_[0] * tiles_[1] * tiles_[2]);
    for (int o = 0; o < kTileCells; ++o) {
      const std::int64_t x = (tx << kEdgeBits) + (o & (kEdge - 1));
      const std::int64_t y = (ty << kEdgeBits) + ((o >> kEdgeBits) & (kEdge - 1));
      const std::int64_t z = (tz << kEdgeBits) + (o >> (2 * kEdgeBits));
      if (x >= n_[0] || y >= n_[1] || z >= n_[2]) continue;
      visit(x + n_[0] * (y + n_[1] * (z + n_[2] * tw)), *tile, o);
    }
  }
}

}  // namespace kestrel
