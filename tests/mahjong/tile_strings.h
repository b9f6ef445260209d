// Hands written as readable tile strings for the mahjong tests.
//
// Tiles: digits followed by their suit, "123m" characters, "456p" circles,
// "789s" bamboo, "1234567z" East, South, West, North, white, green, red;
// "0p" is a red five (ids 150 and 151). Spaces are ignored.
// Melds: tokens "c345m" chi, "p555p" pon, "k1111z" open kan, "a2222m"
// closed kan, in the order they were made.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "mahjong/hand_eval.h"
#include "mahjong/state.h"

namespace mjtest {

// Tile kinds in the order written; "0p" gives 15.
std::vector<int> Kinds(std::string_view tiles);
// Kinds back to text, grouped by suit: {1, 2, 3, 15} -> "123m5p".
std::string KindText(const std::vector<int>& kinds);

struct Hand {
  HandRow tiles{};
  HandRow melds{};
  HandRow claimed{};
};
// Melds first, then the concealed tiles sorted, then the winning tile in
// slot 13 (600 when win is empty). Every tile gets an id of its own.
Hand MakeHand(std::string_view melds, std::string_view concealed, std::string_view win = "");

// The circumstances of a win, as words: "tsumo" (else a discard win),
// "riichi", "double", "ippatsu", "first", "last", "kan", "seat=ESWN",
// "round=ESWN", "dora=TILES" and "ura=TILES" (indicators), "players=N",
// "rules" (the rule options apply) with "kuitan", "tumopin", "akau".
void SetSituation(HandEvalContext& ctx, std::string_view words);

// The record's yaku list as "name han, name han" in UTF-8.
std::string YakuText(const HandEvalContext& ctx);

// A record pointed at the hand, with the circumstances set.
struct Table {
  Hand hand;
  HandEvalContext ctx;
  Table(std::string_view melds, std::string_view concealed, std::string_view win, std::string_view situation = "");
  Table(const Table&) = delete;
};

}  // namespace mjtest
