// Large maps keep their cells in tiles made on first write. Everything a
// map does must give the same cells in either form: the same operations run
// on a tiled and on a contiguous map, compared bit by bit.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "numeric/DoubleMap.h"
#include "numeric/MapCellReads.h"

namespace kestrel {
namespace {

// Maps created while alive are tiled from `cells` cells on.
class TileFrom {
 public:
  explicit TileFrom(std::int64_t cells) : old_(DoubleMap::SetSparseCellThreshold(cells)) {}
  ~TileFrom() { DoubleMap::SetSparseCellThreshold(old_); }

 private:
  std::int64_t old_;
};

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Value, reference and ratio of every cell, read through the cell reads and
// through ReadCells, agree bit by bit.
void ExpectSameCells(const DoubleMap& tiled, const DoubleMap& dense) {
  ASSERT_EQ(tiled.CellCount(), dense.CellCount());
  std::vector<double> tv(tiled.CellCount()), tr(tiled.CellCount()), dv(dense.CellCount()), dr(dense.CellCount());
  tiled.ReadCells(0, tiled.CellCount(), tv.data(), tr.data());
  dense.ReadCells(0, dense.CellCount(), dv.data(), dr.data());
  int wrong = 0;
  for (std::int64_t n = 0; n < tiled.CellCount() && wrong < 5; ++n) {
    // A cell empty in both may differ in the half that no read shows.
    const bool empty = (dv[n] == EMPTY || dr[n] == EMPTY) && (tv[n] == EMPTY || tr[n] == EMPTY);
    const bool same = empty || (SameBits(tv[n], dv[n]) && SameBits(tr[n], dr[n]));
    if (!same || !SameBits(tiled.ValueAt(n), dense.ValueAt(n))) {
      ADD_FAILURE() << "cell " << n << ": tiled (" << tv[n] << ", " << tr[n] << ") dense (" << dv[n] << ", " << dr[n]
                    << ")";
      ++wrong;
    }
  }
}

// A map with a few filled patches, the same in either form.
void Fill(DoubleMap& map) {
  for (int k = 0; k < map.AxisSize(3); k += 3)
    for (int j = 1; j < map.AxisSize(2); j += 5)
      for (int i = 2; i < map.AxisSize(1); i += 7) {
        map.Add(0.5 * i + j - 0.25 * k, 1.0 + 0.1 * k, i, j, k);
        map.Add(1.5, 0.5, i, j, k);
      }
  map.Set(4.0, EMPTY, 0, 0, 0);  // half empty
}

TEST(DoubleMapTiled, LargeMapsAreTiledAndSmallOnesContiguous) {
  TileFrom tiles(1000);
  DoubleMap small, large, flat;
  ASSERT_TRUE(small.Create(9, 9, 9));
  ASSERT_TRUE(large.Create(10, 10, 10));
  ASSERT_TRUE(flat.Create(100, 100));  // two dimensions stay contiguous
  EXPECT_FALSE(small.IsTiled());
  EXPECT_TRUE(large.IsTiled());
  EXPECT_FALSE(flat.IsTiled());
  EXPECT_TRUE(large.HasCells());
  EXPECT_EQ(large.Value(9, 9, 9), EMPTY);
  EXPECT_FALSE(large.HasValue());
  EXPECT_TRUE(large.Add(3, 2, 9, 9, 9));
  EXPECT_EQ(large.Value(9, 9, 9), 1.5);
  EXPECT_TRUE(large.HasValue());
  EXPECT_EQ(large.Tiles()->TilesMade(), 1);
  // Reads outside the map, writes outside it.
  EXPECT_EQ(large.Value(10, 0, 0), EMPTY);
  EXPECT_FALSE(large.Add(1, 1, 10, 0, 0));
}

TEST(DoubleMapTiled, EveryOperationGivesTheCellsOfTheContiguousForm) {
  // Sizes that are no multiple of the tile edge, three and four axes.
  const int shapes[][4] = {{37, 21, 19, 0}, {17, 33, 5, 3}};
  for (const auto& s : shapes) {
    SCOPED_TRACE(s[3] > 0 ? "4D" : "3D");
    DoubleMap dense, tiled, otherDense, otherTiled;
    ASSERT_TRUE(dense.Create(s[0], s[1], s[2], s[3]));
    ASSERT_TRUE(otherDense.Create(s[0], s[1], s[2], s[3]));
    {
      TileFrom tiles(1);
      ASSERT_TRUE(tiled.Create(s[0], s[1], s[2], s[3]));
      ASSERT_TRUE(otherTiled.Create(s[0], s[1], s[2], s[3]));
    }
    ASSERT_TRUE(tiled.IsTiled());
    ASSERT_FALSE(dense.IsTiled());
    for (DoubleMap* m : {&dense, &tiled}) {
      for (int a = 1; a <= m->Dims(); ++a) {
        m->SetStep(a, 0.25 * a);
        m->SetOrigin(a, -1.0 * a);
      }
    }
    if (s[3] == 0) {
      Fill(dense);
      Fill(tiled);
      ExpectSameCells(tiled, dense);
      // Accumulation of a whole map, addresses by coordinates.
      Fill(otherDense);
      Fill(otherTiled);
      ASSERT_TRUE(dense.AddMap(&otherTiled));
      ASSERT_TRUE(tiled.AddMap(&otherDense));
      ExpectSameCells(tiled, dense);
      EXPECT_TRUE(dense.AddAtCoordinates(2.0, 1.0, 1.0, 0.5, 0.75));
      EXPECT_TRUE(tiled.AddAtCoordinates(2.0, 1.0, 1.0, 0.5, 0.75));
      ExpectSameCells(tiled, dense);
      // Neighbourhoods, ranges, the paste operations.
      for (int i = 1; i < 30; i += 4) {
        double s1 = 0, r1 = 0, s2 = 0, r2 = 0;
        dense.EstimateFromNeighbourhood(s1, r1, 3, i, 3, 4);
        tiled.EstimateFromNeighbourhood(s2, r2, 3, i, 3, 4);
        EXPECT_TRUE(SameBits(s1, s2) && SameBits(r1, r2)) << i;
      }
      double min1 = 0, max1 = 0, min2 = 0, max2 = 0;
      EXPECT_TRUE(dense.ValueRange(min1, max1, true));
      EXPECT_TRUE(tiled.ValueRange(min2, max2, true));
      EXPECT_TRUE(SameBits(min1, min2) && SameBits(max1, max2));
      for (CombineOperation op : {CombineOperation::Add, CombineOperation::Divide, CombineOperation::Merge}) {
        ASSERT_TRUE(dense.Combine(&otherDense, op, 1.5));
        ASSERT_TRUE(tiled.Combine(&otherTiled, op, 1.5));
        ExpectSameCells(tiled, dense);
      }
    } else {
      for (int l = 0; l < s[3]; ++l)
        for (int i = 0; i < s[0]; i += 3) {
          const std::int64_t n = dense.LinearIndex(i, (i * 7) % s[1], (i + l) % s[2], l);
          ASSERT_TRUE(dense.AddAt(i + 0.5, 2.0, n));
          ASSERT_TRUE(tiled.AddAt(i + 0.5, 2.0, n));
        }
      ExpectSameCells(tiled, dense);
    }
    // Copies keep the form of their size; both forms copy either.
    DoubleMap copyOfTiled, copyOfDense;
    ASSERT_TRUE(copyOfTiled.CopyFrom(&tiled));
    {
      TileFrom tiles(1);
      ASSERT_TRUE(copyOfDense.CopyFrom(&dense));
      EXPECT_TRUE(copyOfDense.IsTiled());
    }
    EXPECT_FALSE(copyOfTiled.IsTiled());
    ExpectSameCells(copyOfDense, dense);
    ExpectSameCells(tiled, copyOfTiled);
    // Row writes and reads; runs of empty values make no tile.
    std::vector<double> v(s[0], EMPTY), r(s[0], 1.0);
    const std::int64_t before = tiled.Tiles()->TilesMade();
    ASSERT_TRUE(tiled.WriteCells(tiled.CellCount() - s[0], s[0], v.data(), r.data()));
    EXPECT_EQ(tiled.Tiles()->TilesMade(), before);
    v[3] = 9.0;
    ASSERT_TRUE(tiled.WriteCells(tiled.CellCount() - s[0], s[0], v.data(), r.data()));
    ASSERT_TRUE(dense.WriteCells(dense.CellCount() - s[0], s[0], v.data(), r.data()));
    EXPECT_FALSE(tiled.WriteCells(tiled.CellCount() - 1, 2, v.data(), r.data()));
    ExpectSameCells(tiled, dense);
    // The raw arrays make the map contiguous with the same cells.
    DoubleMap keep;
    ASSERT_TRUE(keep.CopyFrom(&tiled));
    ASSERT_NE(tiled.ValueArray(), nullptr);
    EXPECT_FALSE(tiled.IsTiled());
    ExpectSameCells(keep, tiled);
    // Emptied, every cell reads empty again.
    tiled.SetAllEmpty();
    {
      TileFrom tiles(1);
      ASSERT_TRUE(keep.CreateLike(&dense));
      EXPECT_TRUE(keep.IsTiled());
    }
    EXPECT_FALSE(keep.HasValue());
    EXPECT_FALSE(tiled.HasValue());
  }
}

TEST(DoubleMapTiled, WorkersAddingAtOnceLoseNothing) {
  TileFrom tiles(1);
  DoubleMap map;
  ASSERT_TRUE(map.Create(40, 40, 40));
  ASSERT_TRUE(map.IsTiled());
  // Every worker adds 1 into every cell of the same sparse pattern: tiles
  // are made by whoever comes first, no add is lost.
  constexpr int kWorkers = 4;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&map] {
      for (std::int64_t n = 0; n < map.CellCount(); n += 13) map.AddAt(1.0, 1.0, n);
    });
  for (std::thread& t : workers) t.join();
  for (std::int64_t n = 0; n < map.CellCount(); ++n) {
    if (n % 13 == 0) {
      ASSERT_EQ(map.Data(static_cast<int>(n % 40), static_cast<int>(n / 40 % 40), static_cast<int>(n / 1600)),
                kWorkers);
    } else {
      ASSERT_EQ(map.ValueAt(n), EMPTY);
    }
  }
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The reads of the views: lines of cells along each axis and the runs of
// stored cells give the same raw pairs in either form, and a tiled map
// stays tiled.
TEST(DoubleMapTiled, LinesAndStoredRunsReadWhatTheContiguousFormHolds) {
  DoubleMap dense, tiled;
  ASSERT_TRUE(dense.Create(37, 21, 19));
  {
    TileFrom tiles(1000);
    ASSERT_TRUE(tiled.Create(37, 21, 19));
  }
  ASSERT_TRUE(tiled.IsTiled());
  Fill(dense);
  Fill(tiled);
  // A line along each axis from a few starting cells.
  const std::int64_t strides[3] = {1, 37, 37 * 21};
  const int lengths[3] = {37, 21, 19};
  for (int a = 0; a < 3; ++a)
    for (std::int64_t first : {std::int64_t{0}, std::int64_t{2 + 37 * 6}, std::int64_t{37 * 21 * 3 + 37 * 1}}) {
      const std::int64_t count = lengths[a] - (a == 0 ? first % 37 : a == 1 ? (first / 37) % 21 : first / (37 * 21));
      std::vector<double> dv(count), dr(count), tv(count), tr(count);
      ASSERT_TRUE(ReadCellLine(dense, first, count, strides[a], dv.data(), dr.data()));
      ASSERT_TRUE(ReadCellLine(tiled, first, count, strides[a], tv.data(), tr.data()));
      for (std::int64_t k = 0; k < count; ++k) {
        double v, r;
        dense.ReadCells(first + k * strides[a], 1, &v, &r);
        EXPECT_TRUE(SameBits(dv[k], v) && SameBits(dr[k], r)) << a << " " << first << " " << k;
        EXPECT_TRUE(SameBits(tv[k], dv[k]) || (tv[k] == EMPTY && dense.ValueAt(first + k * strides[a]) == EMPTY))
            << a << " " << first << " " << k;
      }
    }
  // A line leaving the map reads nothing.
  double v[3];
  EXPECT_FALSE(ReadCellLine(tiled, 37 * 21 * 18, 3, 37 * 21, v, nullptr));
  EXPECT_FALSE(ReadCellLine(tiled, -1, 3, 1, v, nullptr));

  // The stored runs of either form hold every cell that has a value, in
  // the order of the cells; the tiled runs leave out the tiles never made.
  for (const DoubleMap* map : {&dense, &tiled}) {
    std::vector<std::int64_t> withValue;
    std::int64_t last = -1, seen = 0;
    ForEachStoredRun(*map, [&](std::int64_t first, std::int64_t count, const double* values, const double* refs) {
      EXPECT_GT(first, last);
      last = first + count - 1;
      seen += count;
      for (std::int64_t k = 0; k < count; ++k)
        if (values[k] != EMPTY && refs[k] != EMPTY) withValue.push_back(first + k);
    });
    std::vector<std::int64_t> expected;
    for (std::int64_t n = 0; n < dense.CellCount(); ++n)
      if (dense.ValueAt(n) != EMPTY) expected.push_back(n);
    EXPECT_EQ(withValue, expected) << (map == &tiled ? "tiled" : "dense");
    if (map == &tiled) {
      EXPECT_LT(seen, tiled.CellCount());
    }
  }
  EXPECT_TRUE(tiled.IsTiled());
}

TEST(DoubleMapTiled, AnAliasSharesTheTilesAndTheirWrites) {
  DoubleMap dense, tiled;
  ASSERT_TRUE(dense.Create(37, 21, 19));
  {
    TileFrom tiles(1);
    ASSERT_TRUE(tiled.Create(37, 21, 19));
  }
  tiled.AppendMap(5, 5);
  Fill(dense);
  Fill(tiled);
  DoubleMap alias;
  ASSERT_TRUE(alias.AliasOf(&tiled));
  // The alias stays tiled, costs no tile of its own and shows the source.
  EXPECT_TRUE(alias.IsAlias());
  EXPECT_TRUE(alias.IsTiled());
  EXPECT_TRUE(tiled.IsTiled());
  EXPECT_EQ(alias.Tiles(), tiled.Tiles());
  ExpectSameCells(alias, dense);
  ASSERT_NE(alias.Next(), nullptr);
  EXPECT_TRUE(alias.Next()->IsAlias());
  // Writes either way, also into tiles not made yet, are seen both ways.
  const std::int64_t made = tiled.Tiles()->TilesMade();
  for (DoubleMap* m : {&dense, &alias}) m->Add(2.0, 4.0, 36, 20, 18);
  for (DoubleMap* m : {&dense, &tiled}) m->Add(1.0, 1.0, 2, 1, 0);
  EXPECT_EQ(tiled.Tiles()->TilesMade(), made + 1);
  EXPECT_EQ(tiled.Value(36, 20, 18), 0.5);
  ExpectSameCells(alias, dense);
  ExpectSameCells(tiled, dense);

  // The contiguous arrays asked of the alias are the source's.
  const double* values = alias.ValueArray();
  ASSERT_NE(values, nullptr);
  EXPECT_FALSE(tiled.IsTiled());
  EXPECT_EQ(values, tiled.ValueArray());
  alias.Add(1.0, 1.0, 3, 3, 3);
  dense.Add(1.0, 1.0, 3, 3, 3);
  ExpectSameCells(tiled, dense);

  // An alias outliving its source's tiles reads them as they stood.
  DoubleMap source, late;
  {
    TileFrom tiles(1);
    ASSERT_TRUE(source.Create(20, 20, 20));
  }
  source.Add(6.0, 2.0, 19, 19, 19);
  ASSERT_TRUE(late.AliasOf(&source));
  source.Clear(true);
  EXPECT_EQ(late.Value(19, 19, 19), 3.0);
}

TEST(DoubleMapTiled, TakeFromMovesTheCellsWithoutACopy) {
  for (const std::int64_t from : {std::int64_t{1}, std::int64_t{1} << 40}) {
    DoubleMap source, target, dense;
    {
      TileFrom tiles(from);
      ASSERT_TRUE(source.Create(37, 21, 19));
    }
    ASSERT_TRUE(dense.Create(37, 21, 19));
    source.SetStep(2, 0.5);
    source.SetOrigin(3, -4.0);
    Fill(source);
    Fill(dense);
    const SparseCells* tiles = source.Tiles();
    const DoubleMapAxis* axis = source.Axis(2);
    DoubleMap* kept = target.AppendMap(3);
    ASSERT_TRUE(target.TakeFrom(&source));
    EXPECT_EQ(target.IsTiled(), from == 1);
    EXPECT_EQ(target.Tiles(), tiles);
    EXPECT_EQ(target.Axis(2), axis);
    EXPECT_EQ(target.Step(2), 0.5);
    EXPECT_EQ(target.Origin(3), -4.0);
    EXPECT_EQ(target.Next(), kept);
    ExpectSameCells(target, dense);
    EXPECT_EQ(source.Dims(), 0);
    EXPECT_FALSE(source.HasCells());
    DoubleMap alias;
    ASSERT_TRUE(alias.AliasOf(&target));
    EXPECT_FALSE(source.TakeFrom(&alias));
  }
}

}  // namespace
}  // namespace kestrel
