/*
 * Turns short tile strings into hands and evaluation results back into text, so that tests can
 * state both sides as words. Tile text is parsed into kinds, each kind is given an id not yet used
 * in the hand, and the ids are laid out as melds, then sorted concealed tiles, then the winning
 * tile in slot 13. Table joins such a hand with a situation in one context. Text that does not fit
 * the notation throws, so a mistyped case stops instead of testing another hand.
 */
#include "tests/mahjong/tile_strings.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "platform/text.h"

namespace mjtest {
namespace {

// The base plus the rank is the tile kind: 5s is 20 + 5 = 25.
int SuitBase(char c) {
  switch (c) {
    case 'm': return 0;
    case 'p': return 10;
    case 's': return 20;
    case 'z': return 30;
    default: throw std::invalid_argument(std::string("no suit letter: ") + c);
  }
}

// Each tile as (kind, red); digits take the suit letter that follows them.
std::vector<std::pair<int, bool>> Parse(std::string_view text) {
  std::vector<std::pair<int, bool>> out;
  std::vector<char> digits;
  for (char c : text) {
    if (c == ' ') continue;
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      continue;
    }
    int base = SuitBase(c);
    if (digits.empty()) throw std::invalid_argument("suit letter without digits");
    for (char d : digits) {
      // 0p is a red 5p: rank 5, kind 15, with the red mark kept for Take.
      bool red = d == '0';
      if (red && c != 'p') throw std::invalid_argument("only 0p is a red five");
      int rank = red ? 5 : d - '0';
      if (base == 30 && rank > 7) throw std::invalid_argument("honours are 1z to 7z");
      out.push_back({base + rank, red});
    }
    digits.clear();
  }
  if (!digits.empty()) throw std::invalid_argument("digits without a suit letter");
  return out;
}

// Hands out distinct ids: red fives take copies 0 and 1 of the 5 of
// circles, other tiles the free copies from the top down, so plain fives
// stay plain while they can.
struct Ids {
  std::array<std::array<bool, 4>, kNumKinds> used{};
  int32_t Take(int kind, bool red) {
    auto& u = used[size_t(kind)];
    if (red) {
      for (int c = 0; c < 2; ++c)
        if (!u[size_t(c)]) return u[size_t(c)] = true, kind * 10 + c;
      throw std::invalid_argument("more than two red fives");
    }
    // Counting down from copy 3, 555p gets 153, 152 and 151; the third is a red five by its id,
    // and one red copy, 150, is left.
    for (int c = 3; c >= 0; --c)
      if (!u[size_t(c)]) return u[size_t(c)] = true, kind * 10 + c;
    throw std::invalid_argument("a fifth copy of kind " + std::to_string(kind));
  }
};

int WindOf(std::string_view v) {
  static const std::string_view kWinds = "ESWN";
  size_t p = kWinds.find(v);
  // The length check is needed because find returns 0 both for an empty view and for "ES", which
  // would otherwise pass as East.
  if (v.size() != 1 || p == std::string_view::npos) throw std::invalid_argument("wind is one of E S W N");
  return int(p);
}

}  // namespace

std::vector<int> Kinds(std::string_view tiles) {
  std::vector<int> out;
  for (auto [kind, red] : Parse(tiles)) out.push_back(kind);
  return out;
}

std::string KindText(const std::vector<int>& kinds) {
  std::string out;
  int suit = -1;
  std::string digits;
  auto flush = [&] {
    if (suit >= 0) out += digits + "mpsz"[suit];
    digits.clear();
  };
  for (int k : kinds) {
    // A change of suit closes the group, and the given order is kept: kinds 1, 11, 2 print as
    // 1m1p2m.
    if (SuitOf(k) != suit) flush();
    suit = SuitOf(k);
    digits += char('0' + RankOf(k));
  }
  flush();
  return out;
}

Hand MakeHand(std::string_view melds, std::string_view concealed, std::string_view win) {
  Hand h;
  h.tiles.fill(kEmptySlot);
  Ids ids;
  size_t slot = 0;
  std::string text(melds);
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == ' ') {
      ++pos;
      continue;
    }
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    char type = text[pos];
    auto tiles = Parse(std::string_view(text).substr(pos + 1, end - pos - 1));
    pos = end;
    bool kan = type == 'k' || type == 'a';
    if (tiles.size() != (kan ? 4u : 3u)) throw std::invalid_argument("a meld of the wrong size");
    // Four melds fill slots 0 to 11; a fifth would run past slot 12.
    if (slot + 3 > 13) throw std::invalid_argument("too many melds");
    for (int j = 0; j < 3; ++j) {
      int kind = tiles[size_t(j)].first;
      // A kan's three slots hold the ids kind * 10 to kind * 10 + 2, as a declared kan does.
      h.tiles[slot + size_t(j)] = kan ? kind * 10 + j : ids.Take(kind, tiles[size_t(j)].second);
      switch (type) {
        case 'c': h.melds[slot + size_t(j)] = kChiFirst + j; break;
        case 'p': h.melds[slot + size_t(j)] = kPon; break;
        case 'k': h.melds[slot + size_t(j)] = kOpenKan; break;
        case 'a': h.melds[slot + size_t(j)] = kClosedKan; break;
        default: throw std::invalid_argument("meld types are c p k a");
      }
    }
    // Only three of a kan's four tiles have a slot, yet all four copies are spent, so the same
    // kind later in the hand throws.
    if (kan) ids.used[size_t(tiles[0].first)].fill(true);
    if (type != 'a') h.claimed[slot] = 1;
    slot += 3;
  }
  // Sorting starts at this slot, so the melds keep their order and their flags still match their
  // tiles.
  size_t first = slot;
  for (auto [kind, red] : Parse(concealed)) {
    if (slot >= 13) throw std::invalid_argument("more than 13 tiles besides the winning one");
    h.tiles[slot++] = ids.Take(kind, red);
  }
  if (slot != 13) throw std::invalid_argument("the hand does not hold 13 tiles besides the winning one");
  std::sort(h.tiles.begin() + long(first), h.tiles.begin() + 13);
  auto w = Parse(win);
  if (w.size() > 1) throw std::invalid_argument("one winning tile");
  if (!w.empty()) h.tiles[13] = ids.Take(w[0].first, w[0].second);
  return h;
}

void SetSituation(HandEvalContext& ctx, std::string_view words) {
  size_t dora = 0;
  std::string text(words);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(' ', pos);
    if (end == std::string::npos) end = text.size();
    std::string w = text.substr(pos, end - pos);
    pos = end + 1;
    if (w.empty()) continue;
    // A word without = becomes its own key with an empty value, so a bare "seat" reaches WindOf
    // and throws.
    std::string key = w.substr(0, w.find('='));
    std::string value = w.find('=') == std::string::npos ? "" : w.substr(w.find('=') + 1);
    if (w == "tsumo") ctx.self_draw = 1;
    else if (w == "riichi") ctx.riichi = 1;
    else if (w == "double") ctx.riichi = 2;
    else if (w == "ippatsu") ctx.ippatsu = 1;
    else if (w == "first") ctx.first_turn = 1;
    else if (w == "last") ctx.last_tile = 1;
    else if (w == "kan") ctx.after_kan = 1;
    else if (w == "rules") ctx.rules.rules_on = 1;
    else if (w == "kuitan") ctx.rules.kuitan = 1;
    else if (w == "tumopin") ctx.rules.tumopin = 1;
    else if (w == "akau") ctx.rules.akau = 1;
    else if (key == "seat") ctx.seat_wind = WindOf(value);
    else if (key == "round") ctx.round_wind = WindOf(value);
    else if (key == "players") ctx.rules.players = std::stoi(value);
    else if (key == "dora") {
      for (int kind : Kinds(value)) {
        // The last place is kept for kEndOfList. Indicators use copy 3, so an indicator 5p is 153
        // and not a red five.
        if (dora + 1 >= ctx.dora.size()) throw std::invalid_argument("too many indicators");
        ctx.dora[dora++] = kind * 10 + 3;
      }
    } else {
      throw std::invalid_argument("unknown word in a situation: " + w);
    }
  }
  // Written even when no dora word was given, which leaves the list empty.
  ctx.dora[dora] = kEndOfList;
}

std::string YakuText(const HandEvalContext& ctx) {
  std::string out;
  for (const YakuEntry& y : ctx.yaku) {
    // The first empty name ends the list, so entries behind it are not printed.
    if (y.name[0] == 0) break;
    if (!out.empty()) out += ", ";
    out += platform::Cp932ToUtf8(y.name) + " " + std::to_string(y.han);
  }
  return out;
}

Table::Table(std::string_view melds, std::string_view concealed, std::string_view win,
             std::string_view situation)
    : hand(MakeHand(melds, concealed, win)) {
  // The hand member is complete before this body runs, and the situation goes on top of what
  // SetEvalHand set up.
  SetEvalHand(ctx, hand.tiles, hand.melds, hand.claimed);
  SetSituation(ctx, situation);
}

}  // namespace mjtest
