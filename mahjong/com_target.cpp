// Target hands. The recipes are written in a small notation, read once:
//
//   P<c> U<c> C<c>   a pair, pung or chow of category c by the random
//                    primitives (c a digit, or s, a, b: the recipe's suits)
//   KP:k.k:M[:n] KU:... KC:...
//                    a pair, pung or chow (by lowest kind) of the listed
//                    kinds: M R picks at random until one fits; F picks once
//                    and falls back to category 0; W tries nine times, then
//                    any kind; n overrides the tiles a pair or pung needs
//   @name            a fixed pattern (the table of specials below)
//   r0 r1 rc         riichi off, on, by coin
//   n0 n1 nc n3      call off, on, by coin, on when r mod 3 is 0
//   nr3 nrc          when riichi is off: call when r mod 3 is 0 / by coin
//   s=r s=v s=2..4   the suit: r mod 3 + 2, from the last choice's random, fixed
//   modK{a|b|...}    one of K options by r mod K (coin{even|odd} is mod2)
//   p3{a|b}          a in the three-player game, else b
//   prio{a|b}        a for the priority computer, else b
//   chars{a|b}       a when each of the characters 1 to 9 has a tile left
//   #N #x #d         the recipe of code N, of codes outside the table, the default
//   name             a composition of the table below, written in place
//
// Every loop that draws until something fits is bounded: a target that cannot
// be completed stays with -1 in its last slots.
#include "mahjong/com_target.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mahjong/wall.h"
#include "runtime/resources/random.h"
#include "runtime/resources/settings.h"

namespace {

constexpr int kTryLimit = 2000;     // any draw-until-it-fits loop
constexpr int kCategoryLimit = 99;  // tries of a primitive before it takes any kind

// --- category bits per kind ---------------------------------------------------------

using Bits = std::array<uint16_t, kNumKinds>;

// Pairs and pungs share categories 0 to 5; a pair's 6 and 7 are terminals
// and honours, then dragons; a pung's 6 is dragons and 8 terminals and honours.
constexpr Bits MakeSetBits(bool pung) {
  // Bit c is set when the kind belongs to category c; kinds that are no tiles stay 0, which the
  // draw loops skip. Kind 1 as a pair has bits 0, 2 and 6, as a pung 0, 2 and 8.
  Bits b{};
  for (int k = 0; k < kNumKinds; ++k) {
    if (!IsTileKind(k)) continue;
    uint16_t v = 1;
    if (IsSimple(k)) v |= 1 << 1;
    if (IsSuited(k)) v |= uint16_t(1 << (2 + SuitOf(k)));
    if (IsHonour(k)) v |= 1 << 5;
    if (IsTerminalOrHonour(k)) v |= uint16_t(1 << (pung ? 8 : 6));
    if (IsDragon(k)) v |= uint16_t(1 << (pung ? 6 : 7));
    b[size_t(k)] = v;
  }
  return b;
}

// Rank 7 is the last start, since a chow also takes the two ranks above it.
constexpr bool IsChowStart(int k) { return IsSuited(k) && RankOf(k) <= 7; }

constexpr Bits MakeChowBits() {
  Bits b{};
  for (int k = 0; k < kNumKinds; ++k) {
    if (!IsChowStart(k)) continue;
    uint16_t v = 1;
    // Starts 2 to 6 give chows without a 1 or 9, category 1; starts 1 and 7 give those with one,
    // category 6. Kind 17 thus carries bits 0, 3 and 6.
    if (RankOf(k) >= 2 && RankOf(k) <= 6) v |= 1 << 1;
    v |= uint16_t(1 << (2 + SuitOf(k)));
    if (RankOf(k) == 1 || RankOf(k) == 7) v |= 1 << 6;
    b[size_t(k)] = v;
  }
  return b;
}

constexpr Bits kPairBits = MakeSetBits(false);
constexpr Bits kPungBits = MakeSetBits(true);
constexpr Bits kChowBits = MakeChowBits();

constexpr int kNorth = 34;

// --- the notation -----------------------------------------------------------------------

enum class Op { Pair, Pung, Chow, PickPair, PickPung, PickChow, Special, Flag, Suit, Choice, Recipe };
enum class Pick { Random, Fallback, White };
enum class Choose { Mod, ThreePlayers, Priority, Characters };
enum Flag { kR0, kR1, kRCoin, kN0, kN1, kNCoin, kN3, kNR3, kNRCoin };
enum Special {
  kOrphans, kDoubleChow, kSevenPairs, kThreeColourChows, kPairFirstChows, kStraight, kCharStraight,
  kCode14Chows, kLittleDragons, kTerminalChows, kCode59, kCode102, kTwoSuits,
};
// Categories that name the recipe's suits.
constexpr int kCatSuit = 100, kCatA = 101, kCatB = 102;
// Both values stay clear of the real suits 2 to 4. Suits are numbered that way because they serve
// directly as category numbers, bit 2 + SuitOf.
constexpr int kSuitRandom = -1, kSuitFromChoice = -2;
// These share Node::arg with the level codes, so they must lie outside 1 to 106.
constexpr int kRecipeOutside = 1000, kRecipeDefault = 1001;

// One step of a recipe that has been read. The op decides which fields count: the pick ops use
// kinds, pick and need, a choice uses choose and options, and most others need only arg.
struct Node {
  explicit Node(Op o, int a = 0) : op(o), arg(a) {}
  Op op;
  // Holds a category, flag, special, suit or recipe code, or the number of options of a choice.
  int arg = 0;
  int need = 0;       // picks: tiles of the kind a pair or pung needs
  Pick pick = Pick::Random;
  Choose choose = Choose::Mod;
  std::vector<int> kinds;
  std::vector<std::vector<Node>> options;
};
using Seq = std::vector<Node>;

// The compositions, written in place of their names.
const std::map<std::string_view, std::string_view> kCompositions = {
    {"riichi_sets", "P0 C0 C6 coin{U0|C0} coin{U0|C0}"},
    {"riichi", "riichi_sets r1 n0"},
    {"simples", "P1 C1 C1 coin{U1|C1} coin{U1|C1} r0 n3"},
    {"hf_sets", "P5 mod3{U5|Us|U5} Cs mod3{Us|Cs|Cs} mod3{Us|Cs|Cs}"},
    {"hf", "hf_sets rc nr3"},
    {"halfflush", "s=r hf"},
    {"os", "Ps Us Cs mod3{Us|Cs|Cs} mod3{Us|Cs|Cs} rc nr3"},
    {"onesuit", "s=r os"},
    {"orphans", "@orphans r1 n0"},
    {"allchows", "P0 C0 C0 C0 C0 r1 n0"},
    {"doublechow", "P0 @doublechow C0 U0 r1 n0"},
    {"sevenpairs", "@sevenpairs r1 n0"},
    // The three-player wall has no characters 2 to 8 for the three-colour chows.
    {"threecolour", "p3{#x|@threecolour U0 P0 r0 n1}"},
    {"pairfirst", "p3{#x|P0 @pairfirst U0 r0 n1}"},
    {"alltriplets", "P0 U0 U0 U0 U0 r0 n1"},
    {"value", "P0 U6 U5 C0 C0 r0 n1"},
    {"straight", "P0 @straight U0 r0 n1"},
    {"dragon", "KU:35.36.37:R P0 C0 C0 U0 r1 n1"},
    {"chows", "P0 C0 C0 C0 C0"},
    {"pungs", "P0 U0 U0 U0 U0"},
    {"common", "mod4{value|pairfirst|riichi|doublechow}"},
};

const std::map<std::string_view, Special> kSpecials = {
    {"orphans", kOrphans},          {"doublechow", kDoubleChow},     {"sevenpairs", kSevenPairs},
    {"threecolour", kThreeColourChows}, {"pairfirst", kPairFirstChows}, {"straight", kStraight},
    {"charstraight", kCharStraight}, {"code14", kCode14Chows},       {"l3d", kLittleDragons},
    {"terminalchows", kTerminalChows}, {"code59", kCode59},         {"code102", kCode102},
    {"twosuits", kTwoSuits},
};

// Kinds of code 29: pairs and pungs, and the chow starts.
#define K29 "11.12.13.14.16.17.18.21.22.23.24.26.28.31.32.33.34.35.36"
#define S29 "11.12.13.14.16.21.22.23.24.25.26"
#define K63 "1.8.11.18.21.28.35"

// A row is only text until RecipeTable reads it. Every code from 1 to 106 needs a row, or the
// table is marked as not well formed.
struct CodeRow {
  int code;
  const char* recipe;
};

// The recipe of every level code.
const CodeRow kCodeRows[] = {
    {1, "riichi"},
    {2, "value"},
    {3, "pairfirst"},
    {4, "riichi"},
    {5, "mod3{s=3 hf|riichi|riichi}"},
    {6, "sevenpairs"},
    {7, "pungs r0 n1"},
    {8, "chows r0 n0"},
    {9, "P1 C1 C1 C1 C1 r0 n1"},
    {10, "P6 C6 C6 C6 U5 r0 n1"},
    {11, "P1 C1 C1 C1 C1 r1 n0"},
    {12, "coin{P0 U0 U0 U0 C0 r0 n1|alltriplets}"},
    {13, "halfflush"},
    {14, "p3{#x|P0 @code14 U5 r0 n1}"},
    {15, "mod3{simples|riichi|doublechow} n0"},
    {16, "straight"},
    {17, "coin{doublechow|threecolour}"},
    {18, "mod3{onesuit|P6 C6 C6 C6 C6 r0 n1|P6 C6 C6 C6 C6 r0 n1}"},
    {19, "@twosuits Pb Ca Ca Ca Ub r1 n0"},
    {20, "mod3{halfflush|riichi|simples}"},
    {21, "KU:35.36.37:R P0 U0 U0 mod3{U0|C0|U5} r0 n1"},
    {22, "threecolour"},
    {23, "coin{s=2 os|s=2 hf}"},
    {24, "mod3{halfflush|riichi|simples}"},
    {25, "coin{riichi|simples}"},
    {26, "coin{simples|halfflush} n1 rc"},
    {27, "orphans"},
    {28, "coin{simples|halfflush} n1 rc"},
    {29, "KP:" K29 ":R KU:" K29 ":R KU:" K29 ":R KC:" S29 ":R KC:" S29 ":R"},
    {30, "@twosuits Pa U5 U5 Cb Cb"},
    {31, "halfflush n1 r0"},
    {32, "coin{riichi|simples}"},
    {33, "mod3{halfflush|riichi|simples}"},
    {34, "mod3{halfflush|onesuit|simples} n0 r0"},
    {35, "mod3{halfflush|riichi|simples} n0 r0"},
    {36, "P0 U0 U0 U0 coin{C0|U0} r1 n0"},
    {37, "coin{simples|halfflush} n1 rc"},
    {38, "mod3{halfflush|riichi|simples} n0 r1"},
    {39, "mod3{P0 U0 U0 U0 U0 r0 n0|orphans|P0 KU:35:F KU:36:F KU:37:F U0 r0 n1}"},
    {40, "mod3{doublechow|P1 C1 C1 C1 C1|threecolour}"},
    {41, "mod3{halfflush|riichi|simples}"},
    {42, "coin{sevenpairs|alltriplets}"},
    {43, "P1 U1 U1 U1 U1 r0 n1"},
    {44, "mod6{onesuit|riichi|riichi|simples|simples|halfflush}"},
    {45, "mod7{dragon|riichi|riichi|simples|simples|halfflush|threecolour}"},
    {46, "mod7{dragon|riichi|riichi|simples|simples|halfflush|doublechow}"},
    {47, "@straight P0 U5"},
    {48, "coin{s=3 os|s=3 hf}"},
    {49, "riichi_sets r0 n1"},
    {50, "s=4 hf_sets r0 n1"},
    {51, "P0 C0 C0 U6 U6 r0 n1"},
    {52, "mod7{dragon|riichi|riichi|simples|simples|halfflush|threecolour}"},
    {53, "coin{P0 KU:7.17.27:R|KP:7.17.27:R:3 U0} C0 C0 U0 r1 n1"},
    {54, "mod4{value|allchows|riichi|doublechow}"},
    {55, "coin{P0 KU:35:W|KP:35:W U0} C0 C0 U0 r1 n1"},
    {56, "mod5{value|allchows|riichi|doublechow|pairfirst}"},
    {57, "s=4 hf_sets n1"},
    {58, "coin{P1 C1 C1 C1 C1 r1 n0|pairfirst}"},
    {59, "@code59"},
    {60, "mod5{value|allchows|riichi|doublechow|pairfirst}"},
    {61, "coin{P0 KU:11:F|KP:11:F U0} C0 C0 U0 r1 n1"},
    {62, "mod5{value|allchows|riichi|doublechow|pairfirst} n0 r1"},
    {63, "KP:" K63 ":R KU:" K63 ":R C0 C0 U0 r1 n1"},
    {64, "mod5{value|allchows|riichi|doublechow|pairfirst} n0 r1"},
    {65, "mod5{value|allchows|riichi|doublechow|pairfirst} n0 r1"},
    {66, "straight r1 n1"},
    {67, "KP:15.37:F KU:15.37:F C0 C0 U0 r1 n1"},
    {68, "mod5{halfflush|allchows|halfflush|doublechow|pairfirst}"},
    {69, "P0 KU:35:W C0 C0 C0 r0 n1"},
    {70, "coin{P1 C1 C1 C1 C1 r1 n0|pairfirst}"},
    {71, "mod4{doublechow|sevenpairs|sevenpairs|sevenpairs} n0 r1"},
    {72, "mod4{chows|doublechow|threecolour|simples} n0 r1"},
    {73, "mod4{chows|doublechow|pungs|simples} n0 r1"},
    {74, "mod4{chows|doublechow|dragon|simples} n0 r0"},
    {75, "mod4{doublechow|sevenpairs|sevenpairs|sevenpairs} n0 r1"},
    {76, "P0 KU:35:W C0 C0 C0 r1 n0"},
    {77, "mod4{sevenpairs|pungs|pungs|pungs} n1 r0"},
    {78, "coin{value|#5 n0 r1}"},
    {79, "halfflush n1 r0"},
    {80, "coin{chows|simples} n0 r1"},
    {81, "simples n1 r0"},
    {82, "coin{chows|simples} nc r0"},
    {83, "mod4{chows|doublechow|pungs|simples} r0 n1"},
    {84, "coin{halfflush|pungs} n0 r1"},
    {85, "mod3{value|chows|simples} r0 n1"},
    {86, "#d"},
    {87, "mod4{chows|simples|riichi_sets|dragon} n0 r1"},
    {88, "mod3{dragon|simples|chows} n1 r0"},
    {89, "prio{coin{onesuit n0 r0|s=v @l3d Us Cs r0 n1}|coin{chows|simples} r0 nc}"},
    {90, "mod3{dragon|simples|chows r1 n0}"},
    {91, "mod3{value|halfflush|pungs} r0 n1"},
    {92, "mod3{P6 C6 coin{C6|U8} coin{C6|U8} coin{C6|U8}|value|P5 U5 U5 C0 C0} nc rc"},
    {93, "KP:32.34:W KU:32.34:W coin{C0|U0} coin{C0|U0} coin{C0|U0} n1 rc"},
    {94, "mod3{value|halfflush|pungs} r0 n1"},
    {95, "mod3{riichi|halfflush|pungs} nc rc"},
    {96, "coin{sevenpairs|pungs} nc r1"},
    {97, "chars{@charstraight coin{C0|U0} P0 r0 nc|mod3{riichi|halfflush|pungs} nc rc}"},
    {98, "chows rc n0 nrc"},
    {99, "simples n1 r0"},
    {100, "mod3{P7 U6 C0 C0 coin{U0|C0} nc rc|P0 U6 U6 C0 coin{U0|C0} nc rc|@l3d U0 C0 r0 n1}"},
    {101, "coin{halfflush|onesuit} nc rc"},
    {102, "@code102"},
    {103, "#d"},
    {104, "mod4{P6 C6 C6 C6 U5 r0 n1|U6 P6 C6 C6 U5 r1 n1|P5 U5 @terminalchows|P5 U5 @terminalchows}"},
    {105, "#d"},
    {106, "#d"},
};
constexpr const char* kOutsideRecipe = "mod4{value|allchows|riichi|doublechow}";
// Flags written after a choice run after the chosen option and override its own, so n3 and rc
// decide here whichever option was taken.
constexpr const char* kDefaultRecipe = "mod6{chows r1 n0|simples|chows r1 n0|pairfirst|riichi|doublechow} n3 rc";

// For these codes ChooseComRecipe never swaps in the common composition.
constexpr int kAlwaysOwn[] = {35, 39, 48, 49, 50, 51, 53, 55, 56, 57, 58, 59, 61, 62, 63, 66, 67, 69, 70,
                              71, 72, 73, 74, 75, 76, 77, 78, 79, 80, 82, 85, 86, 87, 88, 89, 91, 92, 93,
                              97, 98, 99, 100, 101, 102, 103, 104, 105, 106};

// --- reading the notation -----------------------------------------------------------------

class Reader {
 public:
  // The reader keeps only a view, so the text must outlive it.
  explicit Reader(std::string_view text) : text_(text) {}
  bool Read(Seq& out, int depth = 0) {
    if (!Sequence(out, depth)) return false;
    // Sequence also stops, successfully, at a bar or closing brace. Outside a choice that leaves
    // text unread, and this test turns it into a failure.
    return pos_ == text_.size();
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;

  void Blanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }
  // The end of the text counts as a separator too, so a sequence needs no closing mark of its own.
  bool AtSeparator() const {
    return pos_ >= text_.size() || text_[pos_] == '|' || text_[pos_] == '}';
  }
  std::string_view Word() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != ' ' && text_[pos_] != '{' && text_[pos_] != '|' &&
           text_[pos_] != '}')
      ++pos_;
    return text_.substr(start, pos_ - start);
  }

  // Appends nodes until a separator and leaves that separator unread, so that Choice can tell a
  // further option from the end.
  bool Sequence(Seq& out, int depth) {
    for (;;) {
      Blanks();
      if (AtSeparator()) return true;
      std::string_view w = Word();
      // An empty word means an opening brace without a head in front of it.
      if (w.empty()) return false;
      if (pos_ < text_.size() && text_[pos_] == '{') {
        ++pos_;
        if (!Choice(w, out, depth)) return false;
        continue;
      }
      if (!Token(w, out, depth)) return false;
    }
  }

  bool Choice(std::string_view head, Seq& out, int depth) {
    Node n{Op::Choice};
    size_t want = 0;
    if (head == "coin") want = 2;
    else if (head.size() == 4 && head.substr(0, 3) == "mod" && head[3] >= '2' && head[3] <= '9') want = size_t(head[3] - '0');
    else if (head == "p3") n.choose = Choose::ThreePlayers, want = 2;
    else if (head == "prio") n.choose = Choose::Priority, want = 2;
    else if (head == "chars") n.choose = Choose::Characters, want = 2;
    else return false;
    n.arg = int(want);
    for (;;) {
      Seq option;
      if (!Sequence(option, depth)) return false;
      n.options.push_back(std::move(option));
      if (pos_ >= text_.size()) return false;
      // Sequence stopped at a bar or brace, so this character is one of the two: a bar starts the
      // next option, a brace ends the choice.
      char c = text_[pos_++];
      if (c == '}') break;
    }
    // The count must match exactly, because Step picks an index below arg (mod3 gives 0 to 2) and
    // uses it on the options without a further check.
    if (n.options.size() != want) return false;
    out.push_back(std::move(n));
    return true;
  }

  static bool Category(char c, int& cat) {
    if (c >= '0' && c <= '8') cat = c - '0';
    else if (c == 's') cat = kCatSuit;
    else if (c == 'a') cat = kCatA;
    else if (c == 'b') cat = kCatB;
    else return false;
    return true;
  }

  static bool Kinds(std::string_view list, std::vector<int>& kinds) {
    size_t i = 0;
    while (i < list.size()) {
      int v = 0;
      size_t start = i;
      while (i < list.size() && std::isdigit(static_cast<unsigned char>(list[i]))) v = v * 10 + (list[i++] - '0');
      // Rejecting numbers that are no tile kinds here lets the builder treat every listed kind as
      // valid. An empty list fails at the end, so PickFrom always has something to choose from.
      if (i == start || !IsTileKind(v)) return false;
      kinds.push_back(v);
      if (i < list.size() && list[i++] != '.') return false;
    }
    return !kinds.empty();
  }

  // KP:kinds:mode[:need]
  static bool PickToken(std::string_view w, Seq& out) {
    Node n{w[1] == 'P' ? Op::PickPair : w[1] == 'U' ? Op::PickPung : Op::PickChow};
    // By default a pair needs 2 tiles left and a pung 3. A trailing number changes only this
    // demand: KP:7.17.27:R:3 still places two tiles, but only of a kind with three left.
    n.need = n.op == Op::PickPair ? 2 : n.op == Op::PickPung ? 3 : 1;
    std::string_view rest = w.substr(3);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos || !Kinds(rest.substr(0, colon), n.kinds)) return false;
    rest = rest.substr(colon + 1);
    if (rest.empty()) return false;
    switch (rest[0]) {
      case 'R': n.pick = Pick::Random; break;
      case 'F': n.pick = Pick::Fallback; break;
      case 'W': n.pick = Pick::White; break;
      default: return false;
    }
    if (rest.size() == 3 && rest[1] == ':' && rest[2] >= '1' && rest[2] <= '4') n.need = rest[2] - '0';
    else if (rest.size() != 1) return false;
    // Chows accept only the random mode, since the fallback in Picked knows just pairs and pungs.
    // Each listed kind must also be able to start a chow, so that the two above it stay in its
    // suit.
    if (n.op == Op::PickChow && (n.pick != Pick::Random || !std::all_of(n.kinds.begin(), n.kinds.end(), IsChowStart)))
      return false;
    out.push_back(std::move(n));
    return true;
  }

  // Turns one word into nodes, trying the fixed forms first and the composition names last. Any
  // word that matches nothing makes the whole text fail.
  bool Token(std::string_view w, Seq& out, int depth) {
    static const std::map<std::string_view, Flag> kFlags = {
        {"r0", kR0}, {"r1", kR1}, {"rc", kRCoin}, {"n0", kN0}, {"n1", kN1},
        {"nc", kNCoin}, {"n3", kN3}, {"nr3", kNR3}, {"nrc", kNRCoin},
    };
    if (auto f = kFlags.find(w); f != kFlags.end()) {
      out.push_back(Node{Op::Flag, f->second});
      return true;
    }
    if (w.size() == 2 && (w[0] == 'P' || w[0] == 'U' || w[0] == 'C')) {
      Node n{w[0] == 'P' ? Op::Pair : w[0] == 'U' ? Op::Pung : Op::Chow};
      if (!Category(w[1], n.arg)) return false;
      // Category 8 has a bit only in the pung table, so a pair or chow asking for it could never
      // match.
      if (n.op != Op::Pung && n.arg == 8) return false;
      out.push_back(n);
      return true;
    }
    if (w.size() > 3 && w[0] == 'K' && (w[1] == 'P' || w[1] == 'U' || w[1] == 'C') && w[2] == ':')
      return PickToken(w, out);
    if (w[0] == '@') {
      auto s = kSpecials.find(w.substr(1));
      if (s == kSpecials.end()) return false;
      out.push_back(Node{Op::Special, s->second});
      return true;
    }
    if (w.size() == 3 && w.substr(0, 2) == "s=") {
      Node n{Op::Suit};
      if (w[2] == 'r') n.arg = kSuitRandom;
      else if (w[2] == 'v') n.arg = kSuitFromChoice;
      else if (w[2] >= '2' && w[2] <= '4') n.arg = w[2] - '0';
      else return false;
      out.push_back(n);
      return true;
    }
    if (w[0] == '#') {
      Node n{Op::Recipe};
      if (w == "#x") n.arg = kRecipeOutside;
      else if (w == "#d") n.arg = kRecipeDefault;
      else {
        n.arg = 0;
        for (char c : w.substr(1)) {
          if (!std::isdigit(static_cast<unsigned char>(c))) return false;
          n.arg = n.arg * 10 + (c - '0');
        }
        // Codes are limited to the table's range, so RunCode finds a recipe for each number
        // written in the notation.
        if (n.arg < 1 || n.arg > 106) return false;
      }
      out.push_back(n);
      return true;
    }
    auto c = kCompositions.find(w);
    // The depth grows by one with each composition named inside another, which stops one that
    // leads back to itself. Braces do not add to it.
    if (c == kCompositions.end() || depth > 8) return false;
    // The composition is read by a reader of its own and its nodes are spliced in, so at run time
    // there is no trace of the name.
    Reader inner(c->second);
    Seq body;
    if (!inner.Read(body, depth + 1)) return false;
    out.insert(out.end(), std::make_move_iterator(body.begin()), std::make_move_iterator(body.end()));
    return true;
  }
};

struct RecipeTable {
  // Element 0 stays unused, so a level code is its own index.
  std::array<Seq, 107> codes;  // 1 to 106
  Seq outside, fallback_default, common;
  bool ok = true;

  void ReadInto(Seq& seq, std::string_view text, int code) {
    Reader r(text);
    if (!r.Read(seq)) {
      std::fprintf(stderr, "mahjong: the target recipe of code %d does not read: %.*s\n", code, int(text.size()),
                   text.data());
      // Nodes read before the error are dropped, so a broken recipe places nothing instead of half
      // a hand.
      seq.clear();
      ok = false;
    }
  }
  RecipeTable() {
    for (const CodeRow& row : kCodeRows) ReadInto(codes[size_t(row.code)], row.recipe, row.code);
    // This also catches a code that has no row at all, which ReadInto would never see.
    for (int c = 1; c <= 106; ++c)
      if (codes[size_t(c)].empty()) ok = false;
    ReadInto(outside, kOutsideRecipe, 0);
    ReadInto(fallback_default, kDefaultRecipe, 0);
    ReadInto(common, "common", 0);
  }
};

const RecipeTable& Recipes() {
  // Read on the first call and then shared, so each recipe is parsed once however many hands are
  // built.
  static const RecipeTable table;
  return table;
}

// --- building a target --------------------------------------------------------------------

class Builder {
 public:
  // The builder holds references to both arguments, which must outlive it. Suits, last random and
  // depth belong to the builder, so each new one starts afresh.
  Builder(ComTargetHand& t, const TargetSituation& at) : t_(t), at_(at) {}

  // Order matters: a suit choice must stand before the sets that use it, and of two flags on the
  // same setting the later wins.
  void Run(const Seq& seq) {
    for (const Node& n : seq) Step(n);
  }

  void RunCode(int code) {
    // Recipes can start other recipes, as code 78 does with code 5. The counter lets five levels
    // run and ignores a call below them, so a circle ends.
    if (depth_ > 4) return;
    ++depth_;
    const RecipeTable& r = Recipes();
    if (code == kRecipeDefault) Run(r.fallback_default);
    else if (code >= 1 && code <= 106) Run(r.codes[size_t(code)]);
    else Run(r.outside);
    --depth_;
  }

 private:
  ComTargetHand& t_;
  const TargetSituation& at_;
  // Suits are held as category numbers 2 to 4. These defaults apply when a recipe names a suit
  // before any step has chosen one.
  int suit_ = 2, suit_a_ = 2, suit_b_ = 3;
  // Set by the random choices only, before the remainder is taken. In code 89 the coin's number
  // thus also yields the suit for s=v.
  int last_random_ = 0;
  int depth_ = 0;

  bool ThreePlayers() const { return at_.players == 3; }
  int Left(int kind) const { return kind >= 0 && kind < kNumKinds ? t_.left[size_t(kind)] : 0; }
  int Category(int cat) const {
    if (cat == kCatSuit) return suit_;
    if (cat == kCatA) return suit_a_;
    if (cat == kCatB) return suit_b_;
    return cat;
  }

  // Appends the kinds at the first unfilled slot; a set that finds no room is dropped.
  void Place(std::initializer_list<int> kinds, std::initializer_list<int> flags) {
    size_t at = 0;
    while (at < t_.kinds.size() && t_.kinds[at] != kEndOfList) ++at;
    // The whole set must fit: with 12 slots filled a pair still goes in, while a pung is dropped
    // and no stock is touched.
    if (at + kinds.size() > t_.kinds.size()) return;
    auto f = flags.begin();
    for (int k : kinds) {
      t_.kinds[at] = k;
      t_.planned[at] = *f++;
      ++at;
      // Each placed tile lowers the stock that later sets see. Place does not test the stock
      // itself; that is up to the callers, and some specials place without testing.
      if (k >= 0 && k < kNumKinds) --t_.left[size_t(k)];
    }
  }
  void PlacePair(int k) { Place({k, k}, {0, 0}); }
  void PlacePung(int k) { Place({k, k, k}, {kPon, kPon, kPon}); }
  void PlaceChow(int d) { Place({d, d + 1, d + 2}, {kChiFirst, kChiSecond, kChiThird}); }
  void PlaceSingle(int k) { Place({k}, {0}); }
  bool ChowLeft(int d, int need = 1) const { return Left(d) >= need && Left(d + 1) >= need && Left(d + 2) >= need; }

  void AddPair(int cat) {
    // Category 2 is the characters, of which the three-player wall has too few kinds, so any
    // category is allowed instead.
    if (ThreePlayers() && cat == 2) cat = 0;
    for (int tries = 0; tries < kTryLimit; ++tries) {
      int b = Rand() % 40;
      // Draws from 0 to 39 include numbers that are no tiles; their bits are 0. Every miss uses up
      // a try, and after the last one the slots simply stay unfilled.
      if (kPairBits[size_t(b)] == 0) continue;  // drawn again
      if (ThreePlayers() && b == kNorth) continue;
      if (!(kPairBits[size_t(b)] & (1 << cat)) || Left(b) < 2) continue;
      PlacePair(b);
      return;
    }
  }

  void AddPung(int cat) {
    int tries = 0;
    if (cat == 7) {
      // Category 7 stands for one particular pung: the wind of computer 0, with 0 to 3 counted up
      // from east. A value out of range becomes 0, which is no wind.
      int w = at_.com0_wind >= 0 && at_.com0_wind <= 3 ? kKindEast + at_.com0_wind : 0;
      if (IsWind(w) && Left(w) >= 3) {
        PlacePung(w);
        return;
      }
      // When that wind cannot be had, any honour will do. Seven tries count as already used, which
      // leaves 92 before every kind is allowed.
      cat = 5;
      tries = 7;
    }
    if (ThreePlayers() && cat == 2) cat = 0;
    while (tries < kTryLimit) {
      // From the 100th try on the category is given up, so a recipe whose suit has run short still
      // gets a set.
      if (++tries > kCategoryLimit) cat = 0;
      int b = Rand() % 40;
      if (kPungBits[size_t(b)] == 0 || (ThreePlayers() && b == kNorth)) continue;
      if (!(kPungBits[size_t(b)] & (1 << cat)) || Left(b) < 3) continue;
      PlacePung(b);
      return;
    }
  }

  void AddChow(int cat) {
    if (ThreePlayers() && cat == 2) cat = 0;
    // tries counts the starts that were tested and draws the redraws in search of a valid start.
    // Both are bounded, so neither loop can run on without end.
    int tries = 0, draws = 0;
    while (tries < kTryLimit && draws < kTryLimit) {
      if (++tries > kCategoryLimit) cat = 0;
      int d = Rand() % 27;
      while (!IsChowStart(d) && ++draws < kTryLimit) d = Rand() % 27;
      if (!IsChowStart(d)) return;
      if (!(kChowBits[size_t(d)] & (1 << cat)) || !ChowLeft(d)) continue;
      PlaceChow(d);
      return;
    }
  }

  int PickFrom(const std::vector<int>& kinds) {
    // A list of one kind uses no random number, so adding a second kind to such a list shifts the
    // random sequence for everything after it.
    return kinds.size() == 1 ? kinds[0] : kinds[size_t(Rand()) % kinds.size()];
  }
  // A chow is judged by its three kinds and ignores need; pairs and pungs compare the stock with
  // need, which may be more than they place.
  bool Fits(const Node& n, int kind) const {
    if (n.op == Op::PickChow) return ChowLeft(kind);
    return Left(kind) >= n.need;
  }
  void PlacePicked(const Node& n, int kind) {
    if (n.op == Op::PickPair) PlacePair(kind);
    else if (n.op == Op::PickPung) PlacePung(kind);
    else PlaceChow(kind);
  }

  void Picked(const Node& n) {
    switch (n.pick) {
      case Pick::Random:
        for (int tries = 0; tries < kTryLimit; ++tries) {
          int k = PickFrom(n.kinds);
          if (Fits(n, k)) return PlacePicked(n, k);
        }
        return;
      // Picks a single time. If that kind has too few tiles, a random pair or pung of any category
      // takes its place.
      case Pick::Fallback: {
        int k = PickFrom(n.kinds);
        if (Fits(n, k)) return PlacePicked(n, k);
        if (n.op == Op::PickPair) AddPair(0);
        else AddPung(0);
        return;
      }
      case Pick::White:
        for (int tries = 0; tries < 9; ++tries) {
          int k = PickFrom(n.kinds);
          if (Fits(n, k)) return PlacePicked(n, k);
        }
        // After nine failures any kind may serve, but it still has to meet the need of the
        // original pick. In the three-player game north is left out.
        for (int tries = 0; tries < kTryLimit; ++tries) {
          int k = Rand() % 40;
          if (ThreePlayers() && k == kNorth) continue;
          if (IsTileKind(k) && Fits(n, k)) return PlacePicked(n, k);
        }
        return;
    }
  }

  bool Coin() { return (Rand() & 1) != 0; }

  void SetFlag(int f) {
    switch (f) {
      case kR0: t_.riichi = 0; break;
      case kR1: t_.riichi = 1; break;
      case kRCoin: t_.riichi = Coin() ? 1 : 0; break;
      case kN0: t_.call = 0; break;
      case kN1: t_.call = 1; break;
      case kNCoin: t_.call = Coin() ? 1 : 0; break;
      case kN3: t_.call = Rand() % 3 == 0 ? 1 : 0; break;
      case kNR3:
        // With riichi on, no random number is used and call stays as it was; a failed roll leaves
        // it alone too. That is why recipes put the riichi flag before this one.
        if (t_.riichi == 0 && Rand() % 3 == 0) t_.call = 1;
        break;
      case kNRCoin:
        // Unlike the case above, the coin here also switches an earlier call off.
        if (t_.riichi == 0) t_.call = Coin() ? 1 : 0;
        break;
    }
  }

  void Step(const Node& n) {
    switch (n.op) {
      case Op::Pair: AddPair(Category(n.arg)); break;
      case Op::Pung: AddPung(Category(n.arg)); break;
      case Op::Chow: AddChow(Category(n.arg)); break;
      case Op::PickPair: case Op::PickPung: case Op::PickChow: Picked(n); break;
      case Op::Flag: SetFlag(n.arg); break;
      case Op::Suit:
        if (n.arg == kSuitRandom) suit_ = Rand() % 3 + 2;
        else if (n.arg == kSuitFromChoice) suit_ = last_random_ % 3 + 2;
        else suit_ = n.arg;
        break;
      case Op::Recipe: RunCode(n.arg); break;
      case Op::Special: RunSpecial(Special(n.arg)); break;
      case Op::Choice: {
        size_t pick = 0;
        switch (n.choose) {
          case Choose::Mod:
            // The full number is kept, not just the remainder, because s=v takes its own remainder
            // by 3 from it.
            last_random_ = Rand();
            pick = size_t(last_random_ % n.arg);
            break;
          case Choose::ThreePlayers: pick = ThreePlayers() ? 0 : 1; break;
          case Choose::Priority: pick = at_.priority ? 0 : 1; break;
          case Choose::Characters: {
            bool all = true;
            // This looks at the stock at this point of the recipe, so sets placed earlier can tip
            // the choice.
            for (int k = 1; k <= 9; ++k) all = all && Left(k) >= 1;
            pick = all ? 0 : 1;
            break;
          }
        }
        // An option is itself a sequence, so choices may be nested, and the steps after the choice
        // go on from whatever it has placed.
        Run(n.options[pick]);
        break;
      }
    }
  }

  void RunSpecial(Special s) {
    switch (s) {
      case kOrphans: {
        // Thirteen kinds and one repeated fill all 14 slots. The stock is not consulted here, in
        // contrast to code 59 below.
        int extra = kOrphanKinds[Rand() % 13];
        for (int k : kOrphanKinds) PlaceSingle(k);
        PlaceSingle(extra);
        break;
      }
      case kCode59: {
        int extra = kOrphanKinds[Rand() % 13];
        // The repeated kind is placed twice and so needs two tiles left, the others one each. If
        // any is short, the recipe of code 91 runs instead.
        bool all = Left(extra) >= 2;
        for (int k : kOrphanKinds) all = all && Left(k) >= 1;
        if (!all) return RunCode(91);
        for (int k : kOrphanKinds) PlaceSingle(k);
        PlaceSingle(extra);
        break;
      }
      case kDoubleChow:
        for (int tries = 0; tries < kTryLimit; ++tries) {
          int suit = Rand() % 3;
          // The start is rank 1 to 7 of a random suit, and since the same chow is placed twice,
          // each of its three kinds needs two tiles.
          int c = suit * 10 + Rand() % 7 + 1;
          if (!ChowLeft(c, 2)) continue;
          PlaceChow(c);
          PlaceChow(c);
          return;
        }
        break;
      case kSevenPairs:
        for (int pair = 0; pair < 7; ++pair) {
          for (int tries = 0; tries < kTryLimit; ++tries) {
            int kind;
            // One draw in four takes a suited kind, the others one of the seven honours from 31 to
            // 37.
            if (Rand() % 4 == 0) {
              int suit = Rand() % 3;
              kind = suit * 10 + Rand() % 9 + 1;
            } else {
              kind = 31 + Rand() % 7;
            }
            // Three tiles are asked for although a pair takes two. Of four copies two remain after
            // a pair, so the same kind cannot form a second one.
            if (Left(kind) < 3) continue;
            PlacePair(kind);
            break;
          }
        }
        break;
      case kThreeColourChows: {
        // The same start is used in all three suits: c = 3 places chows from 4, 14 and 24. The
        // stock is not tested, unlike in the next case.
        int c = Rand() % 7;
        for (int suit = 0; suit < 3; ++suit) PlaceChow(suit * 10 + c + 1);
        break;
      }
      case kPairFirstChows:
        // Starts are drawn until all three chows have tiles. If none is found, nothing is placed
        // and the slots stay free for the sets that follow.
        for (int tries = 0; tries < kTryLimit; ++tries) {
          int c = Rand() % 7;
          if (!ChowLeft(c + 1) || !ChowLeft(c + 11) || !ChowLeft(c + 21)) continue;
          for (int suit = 0; suit < 3; ++suit) PlaceChow(suit * 10 + c + 1);
          return;
        }
        break;
      case kStraight:
        for (int tries = 0; tries < kTryLimit; ++tries) {
          int base = (Rand() % 3) * 10;
          if (!ChowLeft(base + 1) || !ChowLeft(base + 4) || !ChowLeft(base + 7)) continue;
          // Starts 1, 4 and 7 cover ranks 1 to 9 of one suit and fill nine slots.
          for (int r : {1, 4, 7}) PlaceChow(base + r);
          return;
        }
        break;
      case kCharStraight:
        // No stock test here: in code 97 this is reached only through the chars choice, which has
        // just found a tile of each rank.
        for (int r : {1, 4, 7}) PlaceChow(r);
        break;
      case kCode14Chows:
        for (int tries = 0; tries < kTryLimit; ++tries) {
          int l = Coin() ? 7 : 1;
          // f moves the middle chow one rank inward: from 11 to 12 when l is 1, from 17 to 16 when
          // l is 7. Two coins must agree for that, so it happens in a quarter of the tries, and
          // the start stays within 1 to 7.
          int f = Coin() ? (l == 1 ? 1 : -1) : 0;
          int circles = Coin() ? 10 + l + f : 10 + l;
          if (!ChowLeft(l) || !ChowLeft(circles) || !ChowLeft(20 + l)) continue;
          PlaceChow(l);
          PlaceChow(circles);
          PlaceChow(20 + l);
          return;
        }
        break;
      case kLittleDragons: {
        // One dragon, drawn at random, becomes the pair and the other two become pungs. Where the
        // stock is short, a random pair or pung stands in, so the number of slots planned stays
        // the same.
        int pair = kKindWhite + Rand() % 3;
        for (int d = kKindWhite; d <= kKindRed; ++d) {
          if (d == pair) {
            if (Left(d) >= 2) PlacePair(d);
            else AddPair(0);
          } else if (Left(d) >= 3) {
            PlacePung(d);
          } else {
            AddPung(0);
          }
        }
        break;
      }
      case kTerminalChows:
        for (int tries = 0; tries < 100; ++tries) {
          int base = (Rand() % 3) * 10;
          bool two_low = !Coin();
          // Either the low or the high chow is used twice and then needs two of each of its kinds.
          // With two_low the starts are 1, 1 and 7, otherwise 1, 7 and 7.
          if (!ChowLeft(base + 1, two_low ? 2 : 1) || !ChowLeft(base + 7, two_low ? 1 : 2)) continue;
          PlaceChow(base + 1);
          PlaceChow(two_low ? base + 1 : base + 7);
          PlaceChow(base + 7);
          return;
        }
        break;
      case kCode102:
        for (int tries = 0; tries < kTryLimit; ++tries) {
          RunCode(91);
          // The recipe of code 91 is run again until the target contains no white dragon.
          if (std::find(t_.kinds.begin(), t_.kinds.end(), kKindWhite) == t_.kinds.end()) return;
          for (size_t i = 0; i < t_.kinds.size(); ++i) {
            int k = t_.kinds[i];
            // A rejected target is undone completely: its tiles go back to the stock and every
            // slot is cleared. Sets placed before this step would be lost as well, so the recipe
            // has to begin with it.
            if (k >= 0 && k < kNumKinds) ++t_.left[size_t(k)];
            t_.kinds[i] = kEndOfList;
            t_.planned[i] = 0;
          }
        }
        break;
      case kTwoSuits:
        // Places nothing itself; it only sets the suits that a and b stand for in the steps after
        // it.
        suit_a_ = Rand() % 3 + 2;
        for (int tries = 0; tries < kTryLimit; ++tries) {
          suit_b_ = Rand() % 3 + 2;
          if (suit_b_ != suit_a_) break;
        }
        break;
    }
  }
};

}  // namespace

ComTargetHand EmptyTarget(int players) {
  ComTargetHand t;
  t.kinds.fill(kEndOfList);
  // The stock starts from the full number of copies for this player count, not from the tiles
  // still in the live wall.
  for (int k = 0; k < kNumKinds; ++k) t.left[size_t(k)] = TemplateCopies(players, k);
  return t;
}

bool IsAlwaysOwnRecipe(int code) {
  return std::find(std::begin(kAlwaysOwn), std::end(kAlwaysOwn), code) != std::end(kAlwaysOwn);
}

// The first call reads the whole table, so errors in any recipe come to light here without
// building a hand.
bool ComRecipeTableIsWellFormed() { return Recipes().ok; }

bool BuildTargetFrom(ComTargetHand& t, const TargetSituation& at, std::string_view notation) {
  Seq seq;
  // The text is read in full before the builder touches t, so false means that the target is
  // unchanged.
  if (!Reader(notation).Read(seq)) return false;
  Builder b(t, at);
  b.Run(seq);
  return true;
}

void ComHandRecipe(ComTargetHand& t, const TargetSituation& at, int code) {
  Builder b(t, at);
  // Level codes outside the table are mapped here. Without this a level of 1001 would be taken for
  // the marker of the default recipe.
  b.RunCode(code >= 1 && code <= 106 ? code : kRecipeOutside);
}

void ChooseComRecipe(ComTargetHand& t, const TargetSituation& at, int code) {
  // Other codes follow their own recipe in about half the deals and the common mix in the rest.
  // For codes on the list no random number is used.
  if (IsAlwaysOwnRecipe(code) || Rand() % 4 >= 2) return ComHandRecipe(t, at, code);
  Builder b(t, at);
  b.Run(Recipes().common);
}

void SortComPriority(const int32_t* keys, int32_t* order, int count) {
  // Sorts computer indexes, not keys, from the highest key down. Only a strictly smaller key moves
  // back, so ties keep index order: keys 3, 9, 9 give 1, 2, 0.
  for (int i = 0; i < count; ++i) order[i] = i;
  for (int pass = 0; pass + 1 < count; ++pass)
    for (int j = 0; j + 1 < count - pass; ++j)
      if (keys[order[j]] < keys[order[j + 1]]) std::swap(order[j], order[j + 1]);
}

void DealComHands(MahjongState& s) {
  // A player count that has no wall leaves the state untouched, before computers is used to index
  // anything.
  if (WallSizeFor(s.players) == 0) return;
  int computers = s.players - 1;
  int32_t keys[kComputers] = {};
  int32_t order[kComputers] = {};
  for (int i = 0; i < computers; ++i) {
    // At least 1, whatever the strength holds.
    int64_t range = std::clamp<int64_t>(4 * int64_t(s.com_strength[size_t(i)]) + 4, 1, INT32_MAX);
    // A stronger computer rolls over a wider range and so tends to come first: strength 0 rolls 0
    // to 3, strength 4 rolls 0 to 19. The weaker one can still win.
    keys[i] = int32_t(Rand() % range);
  }
  SortComPriority(keys, order, computers);
  s.com_priority = order[0];
  static constexpr int kDifficultyStart[5] = {0, 1, 2, 3, 5};
  for (int p = 0; p < computers; ++p) {
    int n = order[p];
    // Every computer starts from a fresh stock, so targets do not take account of each other and
    // two of them may plan the same tiles.
    ComTargetHand t = EmptyTarget(s.players);
    int32_t& progress = s.com_progress[size_t(n)];
    if (s.variant) {
      int first = Rand() % 3;
      // The result is 5 to 7 in one case out of three, otherwise 4 to 6.
      progress = Rand() % 3 + (first == 0 ? 5 : 4);
    } else if (s.players == 2) {
      progress = Rand() % 3 + 4;
    } else {
      // Difficulty is clamped to an index of the table; the highest gives 5 + 4 plus a random 0 to
      // 2, so 9 to 11.
      progress = kDifficultyStart[std::clamp(GetDifficulty(), 0, 4)] + Rand() % 3 + 4;
    }
    int code = s.com_level[size_t(n)];
    // This overrides the start worked out above, which has still used up its random numbers.
    if (code == 59) progress = 12;
    // The wind is that of computer 0 for all of them, and only the first in the order is marked as
    // priority.
    TargetSituation at{s.players, s.com_wind[0], p == 0};
    ChooseComRecipe(t, at, code);
    // Only the priority computer's kinds are reserved, in line with TakeForCall and Available,
    // which let it alone use the unrestricted wall functions.
    if (p == 0)
      for (int32_t kind : t.kinds) ReserveWallTile(kind);
    for (int slot = 0; slot < kHandSlots; ++slot) {
      s.com_target[size_t(n * kHandSlots + slot)] = t.kinds[size_t(slot)];
      s.com_target_melds[size_t(n * kHandSlots + slot)] = t.planned[size_t(slot)];
    }
    s.com_do_riichi[size_t(n)] = t.riichi;
    s.com_do_call[size_t(n)] = t.call;
    // A new deal starts with every computer not ready, so its hand comes from the target kinds
    // until the flag is set.
    s.com_tenpai[size_t(n)] = 0;
  }
}
