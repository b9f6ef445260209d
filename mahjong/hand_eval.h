// Hand evaluation: whether a hand wins and in which shape, what it waits on,
// how it splits into sets, its yaku, fu and dora, and what it scores. All of
// it works on one record, HandEvalContext, which points at a hand (14 tile
// ids, meld flags and claimed-tile flags in the layout of tiles.h) and keeps
// the result of the last evaluation. Amounts are in units of 100 points.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "mahjong/tiles.h"

// --- decompositions ----------------------------------------------------------

enum DecompositionShape : int32_t {
  kShapeFourSets = 0,
  kShapeSevenPairs = 1,
  kShapeThirteenOrphans = 2,
  kShapeEnd = -1,  // ends the list
};
enum SetType : int32_t { kSetTriplet = 0, kSetRun = 1 };  // a triplet may be a kan
// Set origins besides a melded set's position 1 to 4 among the meld groups.
constexpr int32_t kOriginConcealed = 0;
constexpr int32_t kOriginClosedKan = -2;
constexpr int32_t kOriginByDiscard = 99;  // a concealed triplet completed by the winning discard
constexpr bool IsOpenOrigin(int32_t origin) { return origin % 99 > 0; }

// One reading of a winning hand, 24 ints.
struct HandDecomposition {
  int32_t shape = kShapeEnd;
  int32_t pair_kind = 0;
  int32_t pair_fu = 0;
  std::array<int32_t, 4> set_kind{};  // lowest kind of a run, kind of a triplet
  std::array<int32_t, 4> set_type{};
  std::array<int32_t, 4> set_origin{};
  std::array<int32_t, 4> set_fu{};
  int32_t fu = 0;
  int32_t han = 0;
  int32_t total = 0;
  int32_t first_payment = 0;   // self-draw: the dealer's share of a non-dealer's win, everyone's for the dealer's
  int32_t second_payment = 0;  // self-draw: each non-dealer's share
};
static_assert(sizeof(HandDecomposition) == 24 * sizeof(int32_t));

constexpr int kMaxDecompositions = 3;

// --- yaku names ----------------------------------------------------------------

// Indexes into the yaku name table the scripts receive.
enum YakuName : int {
  kYakuOther, kYakuTenhou, kYakuChiihou, kYakuRenhou, kYakuNineGates, kYakuAllGreen,
  kYakuBigWheels, kYakuAllHonours, kYakuBigDragons, kYakuMillionStones, kYakuFourKans,
  kYakuFourConsecutiveTriplets, kYakuAllTerminals, kYakuBigWinds, kYakuLittleWinds,
  kYakuFourConcealedSingle, kYakuFourConcealed, kYakuThirteenOrphans, kYakuFullFlush,
  kYakuHalfFlush, kYakuTerminalsHonours, kYakuTwoDoubleChows, kYakuPureOutside,
  kYakuThreeKans, kYakuLittleDragons, kYakuThreeConcealed, kYakuThreeConsecutiveTriplets,
  kYakuAllTriplets, kYakuSevenPairs, kYakuStraight, kYakuTripleTriplets, kYakuTripleChows,
  kYakuOutside, kYakuDoubleRiichi, kYakuLastTile, kYakuAfterKan, kYakuAllSimples,
  kYakuPinfu, kYakuDoubleChow, kYakuRiichi, kYakuIppatsu, kYakuSelfDraw,
  kYakuDoubleEast, kYakuDoubleSouth, kYakuDoubleWest, kYakuDoubleNorth,
  kYakuEast, kYakuSouth, kYakuWest, kYakuNorth, kYakuWhite, kYakuGreen, kYakuRed,
  kYakuDora2, kYakuDora3, kYakuDora4, kYakuDora5, kYakuDora6, kYakuDora7, kYakuDora8,
  kYakuDoraBomb, kYakuDora1, kYakuValue,
  kYakuNameCount
};
static_assert(kYakuNameCount == 63);

// The 63 names as CP932 text, in table order.
std::span<const char* const> YakuNameTable();
// The index of the first table name the text begins with; 0 when none does.
int YakuNameIndex(const char* sjis_name);

struct YakuEntry {
  char name[64] = {};  // CP932, NUL-terminated; empty ends the list
  int32_t han = 0;
};
using YakuList = std::array<YakuEntry, 8>;

// --- the evaluation record ---------------------------------------------------

// The rule inputs of the evaluation, taken from the game state by whoever
// fills the record.
struct EvalRules {
  int32_t players = 4;  // 2, 3 or 4
  int32_t rules_on = 0;  // zero: the fixed rules, all on
  int32_t kuitan = 0;   // open all-simples counts
  int32_t tumopin = 0;  // pinfu on a self-draw counts
  int32_t akau = 0;     // red fives count
};

// Scratch state of the shape tests, rebuilt by every call.
struct ShapeWork {
  std::array<int32_t, kNumKinds> counts{};          // concealed tiles per kind
  std::array<int32_t, 8> pairs{};                   // kinds held twice or more, 0 ended
  std::array<HandDecomposition, kMaxDecompositions + 1> decomps{};
  int decomp_count = 0;
  // The evaluation's own
  std::array<int32_t, kHandSlots> kinds{};          // of the 14 slots
  HandDecomposition current{};
  YakuList working{};
  int32_t yaku_han = 0;   // every yaku but the dora
  int32_t total_han = 0;  // dora included
  std::array<YakuList, kMaxDecompositions + 1> saved{};
};

struct HandEvalContext {
  // results
  YakuList yaku{};
  int32_t fu = 0;
  int32_t han = 0;
  int32_t total = 0;
  int32_t first_payment = 0;
  int32_t second_payment = 0;
  // inputs
  int32_t self_draw = 0;
  int32_t riichi = 0;      // 0 none, 1 riichi, 2 double riichi
  int32_t seat_wind = 0;   // 0 East, the dealer
  int32_t round_wind = 0;
  int32_t after_kan = 0;
  int32_t ippatsu = 0;
  int32_t first_turn = 0;
  int32_t last_tile = 0;
  std::array<int32_t, 24> dora{kEndOfList};  // indicator ids, -1 ended
  std::span<int32_t> tiles;    // 14 each; slot 13 the winning tile
  std::span<int32_t> melds;
  std::span<int32_t> claimed;  // not read by the evaluation
  std::array<int32_t, 14> waits{kEndOfList};  // the last ListWaits, -1 ended
  EvalRules rules;
  ShapeWork work;
};

// The engine's one record, which keeps the last evaluation from one builtin
// to the next.
HandEvalContext& MahjongEvalRecord();

// Points the record at a hand: three rows of 14.
void SetEvalHand(HandEvalContext& ctx, std::span<int32_t> tiles, std::span<int32_t> melds,
                 std::span<int32_t> claimed);

// --- shapes, waits, decompositions ---------------------------------------------

enum WinShape { kNoWin = 0, kWinFourSets = 1, kWinSevenPairs = 2, kWinThirteenOrphans = 3 };

// Counts the hand's concealed tiles and tests them for a winning shape.
int CheckWinShape(HandEvalContext& ctx);
// The kinds that would make the hand (13 tiles, slot 13 aside) win; the list
// is kept in the record. Returns their number.
int ListWaits(HandEvalContext& ctx);
// The kinds of the last ListWaits (the record keeps them -1 ended).
std::span<const int32_t> GetWaitList(const HandEvalContext& ctx);
// Every reading of the counted hand (CheckWinShape first), at most three.
void ListDecompositions(HandEvalContext& ctx);
std::span<const HandDecomposition> Decompositions(const HandEvalContext& ctx);

// --- yaku, fu, score --------------------------------------------------------------

// The best total of the hand, 0 when it does not win; leaves the yaku, fu,
// han and payments of the chosen reading in the record.
int EvaluateHand(HandEvalContext& ctx);
void ComputeFu(HandEvalContext& ctx);
// Appends to the working list; past eight entries the eighth becomes "その他"
// and gathers the han of the rest.
void AddYaku(HandEvalContext& ctx, YakuName name, int han, bool counts_as_yaku);
bool IsClosedHand(const HandDecomposition& d);
// Runs (triplets) of a kind in the current reading: the concealed ones, or all.
int CountChowSets(const HandEvalContext& ctx, int kind, bool all_sets);
int CountTripletSets(const HandEvalContext& ctx, int kind, bool all_sets);
// Picks the best reading and fills the record's results; its total.
int ScoreHand(HandEvalContext& ctx);
