/*
 * Keeps one wall as an array split at next: positions below it are drawn, the rest can be drawn,
 * searched or reserved. A draw swaps the chosen tile to the split and moves the split on; a return
 * moves it back. TakeAt changes positions and flags only, so its callers must adjust the per-kind
 * counts.
 */
#include "mahjong/wall.h"

#include <utility>

#include "runtime/resources/random.h"

namespace {

bool KindInTable(int kind) { return kind >= 0 && kind < kNumKinds; }

// The undrawn positions, searched from the back of the wall.
template <typename Pred>
int FindFromBack(const MahjongWall& w, Pred pred) {
  for (int p = w.size - 1; p >= w.next; --p)
    if (pred(p)) return p;
  return -1;
}

// The tile at undrawn position p becomes the next draw: the tile (and flag)
// at the next draw moves to p.
int32_t TakeAt(MahjongWall& w, int p) {
  // With next at 5 and p at 7, the tile at 5 moves to 7 with its flag, the taken tile lands at 5
  // and next becomes 6.
  int32_t id = w.tiles[size_t(p)];
  if (p != w.next) {
    w.tiles[size_t(p)] = w.tiles[size_t(w.next)];
    w.reserved[size_t(p)] = w.reserved[size_t(w.next)];
    w.tiles[size_t(w.next)] = id;
  }
  // Drawn positions keep no reservation.
  w.reserved[size_t(w.next)] = 0;
  ++w.next;
  return id;
}

int32_t TakeKind(int kind, bool reserved_first, bool free_only) {
  MahjongWall& w = Wall();
  if (!IsTileKind(kind)) return kEndOfList;
  auto of_kind = [&](int p) { return KindOf(w.tiles[size_t(p)]) == kind; };
  int p = -1;
  if (reserved_first) p = FindFromBack(w, [&](int q) { return of_kind(q) && w.reserved[size_t(q)]; });
  if (p < 0) p = FindFromBack(w, [&](int q) { return of_kind(q) && (!free_only || !w.reserved[size_t(q)]); });
  if (p < 0) return kEndOfList;
  // Read before TakeAt, which can overwrite the flag at p. A reserved tile left the free count
  // when it was reserved, so taking it lowers only undrawn.
  bool was_reserved = w.reserved[size_t(p)] != 0;
  int32_t id = TakeAt(w, p);
  --w.undrawn[size_t(kind)];
  if (!was_reserved) --w.free[size_t(kind)];
  return id;
}

}  // namespace

MahjongWall& Wall() {
  static MahjongWall wall;
  return wall;
}

int WallSizeFor(int players) {
  switch (players) {
    case 2: case 4: return 136;
    case 3: return 108;
    default: return 0;
  }
}

int TemplateCopies(int players, int kind) {
  if (!IsTileKind(kind) || WallSizeFor(players) == 0) return 0;
  // Seven kinds of four copies drop out: 136 - 28 = 108. This must agree with WallSizeFor, because
  // BuildWall fills by copies but shuffles by size.
  if (players == 3 && kind >= 2 && kind <= 8) return 0;
  return 4;
}

bool BuildWall(int players) {
  int size = WallSizeFor(players);
  if (size == 0) return false;
  MahjongWall& w = Wall();
  w = MahjongWall{};
  w.size = size;
  w.mode = players;
  int p = 0;
  for (int kind = 0; kind < kNumKinds; ++kind) {
    int copies = TemplateCopies(players, kind);
    w.undrawn[size_t(kind)] = w.free[size_t(kind)] = copies;
    for (int c = 0; c < copies; ++c) w.tiles[size_t(p++)] = kind * 10 + c;
  }
  for (int q = p; q < kWallRoom; ++q) w.tiles[size_t(q)] = kEndOfList;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < size; ++i) {
      int j = Rand() % size;
      std::swap(w.tiles[size_t(i)], w.tiles[size_t(j)]);
    }
  }
  return true;
}

int32_t DrawWallTile() {
  MahjongWall& w = Wall();
  // Reserved tiles passed over stay in the wall; the one at next moves with its flag to the drawn
  // tile's place.
  int p = w.next;
  while (p < w.size && w.reserved[size_t(p)]) ++p;
  if (p >= w.size) return kEndOfList;
  int32_t id = TakeAt(w, p);
  int kind = KindOf(id);
  if (KindInTable(kind)) {
    --w.undrawn[size_t(kind)];
    --w.free[size_t(kind)];
  }
  return id;
}

bool ReturnTileToWall(int32_t id) {
  MahjongWall& w = Wall();
  if (!IsTileId(id) || w.next <= 0 || w.next > w.size) return false;
  int kind = KindOf(id);
  ++w.free[size_t(kind)];
  ++w.undrawn[size_t(kind)];
  int h = --w.next;
  // h itself is among the choices, so the divisor is at least 1 even after the last tile was
  // drawn. The tile at q moves to h, making room for id.
  int q = h + Rand() % (w.size - h);
  w.tiles[size_t(h)] = w.tiles[size_t(q)];
  w.reserved[size_t(h)] = w.reserved[size_t(q)];
  w.tiles[size_t(q)] = id;
  w.reserved[size_t(q)] = 0;
  return true;
}

int32_t ReserveWallTile(int kind) {
  MahjongWall& w = Wall();
  if (!IsTileKind(kind)) return kEndOfList;
  int p = FindFromBack(w, [&](int q) { return KindOf(w.tiles[size_t(q)]) == kind && !w.reserved[size_t(q)]; });
  if (p < 0) return kEndOfList;
  // The tile keeps its position and still counts as undrawn; only the free count drops.
  w.reserved[size_t(p)] = 1;
  --w.free[size_t(kind)];
  return w.tiles[size_t(p)];
}

int32_t TakeWallTile(int kind) { return TakeKind(kind, true, false); }
int32_t TakeFreeWallTile(int kind) { return TakeKind(kind, false, true); }

int CountUndrawnKind(int kind) { return KindInTable(kind) ? Wall().undrawn[size_t(kind)] : 0; }
int CountFreeKind(int kind) { return KindInTable(kind) ? Wall().free[size_t(kind)] : 0; }

int CountUndrawn() {
  const MahjongWall& w = Wall();
  return w.size > w.next ? w.size - w.next : 0;
}

bool IsUndrawn(int32_t id) {
  const MahjongWall& w = Wall();
  return FindFromBack(w, [&](int p) { return w.tiles[size_t(p)] == id; }) >= 0;
}

bool CanBuildComTarget(const MahjongState& s, int n) {
  if (n < 0 || n >= kComputers) return false;
  // A copy, so the trial subtraction leaves the wall's counts alone. With two tiles of a kind left
  // and three wanted, the count goes 1, 0, -1 and the third slot fails.
  std::array<int32_t, kNumKinds> left = Wall().undrawn;
  for (int slot = 0; slot < kHandSlots; ++slot) {
    size_t at = size_t(n * kHandSlots + slot);
    if (s.com_melds[at] != kConcealed) continue;
    int kind = s.com_target[at];
    if (!IsTileKind(kind) || --left[size_t(kind)] < 0) return false;
  }
  return true;
}
