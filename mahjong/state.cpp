/*
 * Copies values between the scripts' named variables and a MahjongState, driven by one table that
 * pairs each decorated name with a field, its form and its directions. Loading and storing walk
 * this table in the same order and find the script variable by a hash of its name. A lookup that
 * fails is reported and skipped, so one bad variable does not stop the rest. The last functions
 * pick a single hand's rows out of the state.
 */
#include "mahjong/state.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "runtime/debug/error.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/value.h"
#include "shell/msgbox.h"

namespace {

enum class Form { Int, Array };
// A full store leaves LoadOnly variables alone, so the scripts keep their own rule options; a full
// load leaves StoreOnly fields as the engine last set them.
enum class Way { Both, LoadOnly, StoreOnly };

// The name is hashed as written, so the "#" of an array and the "@GLOBAL" or "@CONFIG" suffix are
// part of the key. A misspelling shows up only at run time, as a missing variable.
struct Variable {
  const char* name;
  Form form;
  Way way;
  std::span<int32_t> (*field)(MahjongState&);
};

// A single int is wrapped as a span of length 1, so both forms share one accessor type and the
// loops reach it as f[0].
#define MJ_INT(name, member, way) \
  {name, Form::Int, Way::way, [](MahjongState& s) { return std::span<int32_t>(&s.member, 1); }}
// The span covers the whole std::array, so per-computer rows cross as one flat run: slot 2 of
// computer 1's tiles is element 1 * 14 + 2 = 16.
#define MJ_ARRAY(name, member, way) \
  {name, Form::Array, Way::way, [](MahjongState& s) { return std::span<int32_t>(s.member); }}

// In the order of the exchange.
const Variable kVariables[] = {
    MJ_INT("@M_my_score@GLOBAL", my_score, Both),
    MJ_ARRAY("@M_my_pre_te#@GLOBAL", my_tiles, Both),
    MJ_ARRAY("@M_my_naki_flag#@GLOBAL", my_melds, Both),
    MJ_ARRAY("@M_my_naki_flag2#@GLOBAL", my_claimed, Both),
    MJ_ARRAY("@M_my_sute#@GLOBAL", my_discards, Both),
    MJ_INT("@M_my_is_reach@GLOBAL", my_riichi, Both),
    MJ_INT("@M_my_reach_cyokugo@GLOBAL", my_ippatsu, Both),
    MJ_INT("@M_my_kaze@GLOBAL", my_wind, Both),
    MJ_INT("@M_my_luck@GLOBAL", my_luck, Both),
    MJ_INT("@M_my_unluck@GLOBAL", my_unluck, Both),
    MJ_INT("@M_tatioya@GLOBAL", first_dealer, Both),
    MJ_INT("@M_ba_kaze@GLOBAL", round_wind, Both),
    MJ_INT("@M_ba_mawari@GLOBAL", deal_passes, Both),
    MJ_INT("@M_kan_kazu@GLOBAL", kan_count, Both),
    MJ_INT("@M_ba_100ten@GLOBAL", ba_100ten, Both),
    MJ_INT("@M_ba_1000ten@GLOBAL", ba_1000ten, Both),
    MJ_ARRAY("@M_dora#@GLOBAL", dora, Both),
    MJ_ARRAY("@M_dora_ura#@GLOBAL", ura_dora, Both),
    MJ_INT("@M_maj_mode@GLOBAL", players, Both),
    MJ_INT("@M_pi_tumo_nokori@GLOBAL", draws_left, Both),
    MJ_ARRAY("@M_reach_sel_stat#@GLOBAL", reach_select, Both),
    MJ_ARRAY("@M_com_end#@GLOBAL", com_target, Both),
    MJ_ARRAY("@M_com_end2#@GLOBAL", com_rigged, Both),
    MJ_ARRAY("@M_com_endnaki#@GLOBAL", com_target_melds, Both),
    MJ_ARRAY("@M_com_endnaki2#@GLOBAL", com_rigged_melds, Both),
    MJ_ARRAY("@M_com_do_reach#@GLOBAL", com_do_riichi, Both),
    MJ_ARRAY("@M_com_do_naki#@GLOBAL", com_do_call, Both),
    MJ_ARRAY("@M_com_te_susunda#@GLOBAL", com_progress, Both),
    MJ_ARRAY("@M_com_is_tenpai#@GLOBAL", com_tenpai, Both),
    MJ_INT("@M_com_yuusen@GLOBAL", com_priority, Both),
    MJ_ARRAY("@M_com_sute#@GLOBAL", com_discards, Both),
    MJ_ARRAY("@M_com_score#@GLOBAL", com_score, Both),
    MJ_ARRAY("@M_com_kaze#@GLOBAL", com_wind, Both),
    MJ_ARRAY("@M_com_pre_te#@GLOBAL", com_tiles, Both),
    MJ_ARRAY("@M_com_naki_flag#@GLOBAL", com_melds, Both),
    MJ_ARRAY("@M_com_naki_flag2#@GLOBAL", com_claimed, Both),
    MJ_ARRAY("@M_com_is_reach#@GLOBAL", com_riichi, Both),
    MJ_ARRAY("@M_com_reach_cyokugo#@GLOBAL", com_ippatsu, Both),
    MJ_ARRAY("@com_id#@GLOBAL", com_id, Both),
    MJ_ARRAY("@com_lvl#@GLOBAL", com_level, Both),
    MJ_ARRAY("@com_tuyosa#@GLOBAL", com_strength, Both),
    MJ_ARRAY("@com_luck#@GLOBAL", com_luck, Both),
    MJ_ARRAY("@com_unluck#@GLOBAL", com_unluck, Both),
    MJ_ARRAY("@ply_luck_seed#@GLOBAL", ply_luck_seed, Both),
    MJ_ARRAY("@ply_unluck_seed#@GLOBAL", ply_unluck_seed, Both),
    MJ_INT("@O_is_tumo_not_wait@GLOBAL", tumo_not_wait, Both),
    MJ_INT("@O_is_quit@GLOBAL", is_quit, Both),
    MJ_INT("@O_winner@GLOBAL", winner, Both),
    MJ_INT("@O_is_tenho@GLOBAL", first_turn, Both),
    MJ_INT("@O_is_haitei@GLOBAL", last_tile, Both),
    MJ_INT("@O_is_tumo@GLOBAL", self_draw, Both),
    MJ_INT("@O_is_kan_cyokugo@GLOBAL", after_kan, Both),
    MJ_INT("@O_is_kandora_akero@GLOBAL", kandora_akero, Both),
    MJ_INT("@M_last_sute@GLOBAL", last_discard, Both),
    MJ_INT("@M_last_sute_pl@GLOBAL", last_discarder, Both),
    MJ_INT("#kuitan@CONFIG", rule_kuitan, LoadOnly),
    MJ_INT("#tumopin@CONFIG", rule_tumopin, LoadOnly),
    MJ_INT("#uradora@CONFIG", rule_uradora, LoadOnly),
    MJ_INT("#kandora@CONFIG", rule_kandora, LoadOnly),
    MJ_INT("#akau@CONFIG", rule_akau, LoadOnly),
    MJ_INT("#dobon@CONFIG", rule_dobon, LoadOnly),
    MJ_INT("#tonnan@CONFIG", rule_tonnan, LoadOnly),
    MJ_INT("#syairi@CONFIG", rule_syairi, LoadOnly),
    MJ_INT("#oyanagare@CONFIG", rule_oyanagare, LoadOnly),
    MJ_INT("@ConEn@GLOBAL", rules_on, LoadOnly),
    MJ_INT("@InSuv@GLOBAL", variant, LoadOnly),
    MJ_ARRAY("@M_yaku_no#@GLOBAL", result_yaku, StoreOnly),
    MJ_ARRAY("@M_yaku_han#@GLOBAL", result_han, StoreOnly),
    MJ_INT("@M_yaku_fu_total@GLOBAL", result_fu, StoreOnly),
    MJ_INT("@M_yaku_han_total@GLOBAL", result_han_total, StoreOnly),
    MJ_INT("@M_yaku_man_total@GLOBAL", result_limit, StoreOnly),
    MJ_INT("@M_yaku_score@GLOBAL", result_score, StoreOnly),
    MJ_INT("@M_yaku_score_ko@GLOBAL", result_score_ko, StoreOnly),
    MJ_INT("@M_yaku_score_oya@GLOBAL", result_score_oya, StoreOnly),
    MJ_INT("@M_yaku_is_tumo@GLOBAL", result_is_tumo, StoreOnly),
    MJ_INT("@M_yaku_is_reach@GLOBAL", result_is_reach, StoreOnly),
    MJ_INT("@M_yaku_my_kaze@GLOBAL", result_my_kaze, StoreOnly),
};
#undef MJ_INT
#undef MJ_ARRAY

// The box is the system's own; a variable that exists with another type
// also gets a line saying so, since the box alone would send the game's
// author looking for a missing declaration.
void ReportMissing(std::string_view decorated, const ValueCell* wrong_type, const char* expected) {
  std::string name(decorated);
  if (wrong_type) {
    std::string why = Format("mahjong: variable %s has type %d, not %s; left as it is", name.c_str(),
                             int(wrong_type->type), expected);
    std::fprintf(stderr, "%s\n", why.c_str());
    DebugLogWrite(why);
  }
  ErrorBox(SJ("item[%s]が発見できませんでした"), name.c_str());
}

// The first character picks the scope: "@M_my_score@GLOBAL" is looked up as global,
// "#kuitan@CONFIG" as eternal. Null means the failure has already been reported, so callers just
// skip the transfer.
ValueCell* FindInt(std::string_view decorated) {
  int scope = !decorated.empty() && decorated[0] == '@' ? kScopeGlobal : kScopeEternal;
  ValueCell* c = FindVariableIn(scope, Crc32String(decorated), nullptr);
  if (c && c->type == kTypeInt) return c;
  ReportMissing(decorated, c, "an int");
  return nullptr;
}

ArrayObject* FindArray(std::string_view decorated) {
  ValueCell* c = FindVariableIn(kScopeGlobal, Crc32String(decorated), nullptr);
  // The type is tested before the value is read as an array pointer; a null pointer also counts as
  // a failure, so callers can use the result directly.
  if (c && c->type == kTypeIntArray && c->v.arr) return c->v.arr;
  ReportMissing(decorated, c, "an int array");
  return nullptr;
}

// Every element of a one- or two-dimensional array (middle x inner), cut to
// what both sides hold.
size_t ExchangeCount(const ArrayObject* a, size_t room) {
  // Multiplied in 64 bits, so large dimensions do not overflow before the cut. Dimensions 3 and 10
  // with a count of 30 and room for 42 give 30, and the last 12 engine elements take no part.
  int64_t n = int64_t(a->dim[1]) * int64_t(a->dim[2]);
  n = std::min<int64_t>(n, a->count);
  if (n <= 0) return 0;
  return std::min(size_t(n), room);
}

}  // namespace

// Constructed at the first call and kept from then on, so a field whose variable cannot be loaded
// still holds its earlier value.
MahjongState& Mahjong() {
  static MahjongState state;
  return state;
}

void LoadMahjongInt(std::string_view decorated, int32_t& value) {
  if (ValueCell* c = FindInt(decorated)) value = c->v.i;
}

void StoreMahjongInt(std::string_view decorated, int32_t value) {
  // The cell keeps its hash, type and scope; an int holds no reference.
  if (ValueCell* c = FindInt(decorated)) c->v.raw = uint32_t(value);
}

void LoadMahjongArray(std::string_view decorated, std::span<int32_t> values) {
  ArrayObject* a = FindArray(decorated);
  if (!a) return;
  const uint32_t* words = ArrayWords(a);
  size_t n = ExchangeCount(a, values.size());
  // Script words are unsigned; the cast turns 0xFFFFFFFF back into -1, which ends lists and marks
  // a closed kan.
  for (size_t k = 0; k < n; ++k) values[k] = int32_t(words[k]);
}

void StoreMahjongArray(std::string_view decorated, std::span<const int32_t> values) {
  ArrayObject* a = FindArray(decorated);
  if (!a) return;
  uint32_t* words = ArrayWords(a);
  size_t n = ExchangeCount(a, values.size());
  for (size_t k = 0; k < n; ++k) words[k] = uint32_t(values[k]);
}

// The state is filled entry by entry, not all or nothing: entries around a failed one are still
// taken over, and each failure raises its own box.
void LoadMahjongVars(MahjongState& s) {
  for (const Variable& v : kVariables) {
    if (v.way == Way::StoreOnly) continue;
    std::span<int32_t> f = v.field(s);
    if (v.form == Form::Int) LoadMahjongInt(v.name, f[0]);
    else LoadMahjongArray(v.name, f);
  }
}

// The table's accessors take a mutable state, so const is cast away to let loading and storing
// share one table.
void StoreMahjongVars(const MahjongState& s) {
  // Fields are only read here.
  MahjongState& src = const_cast<MahjongState&>(s);
  for (const Variable& v : kVariables) {
    if (v.way == Way::LoadOnly) continue;
    std::span<int32_t> f = v.field(src);
    if (v.form == Form::Int) StoreMahjongInt(v.name, f[0]);
    else StoreMahjongArray(v.name, f);
  }
}

void LoadMahjongVars() { LoadMahjongVars(Mahjong()); }
void StoreMahjongVars() { StoreMahjongVars(Mahjong()); }

// With players at 3 there are 2 computers, so 0 and 1 pass and 2 does not. A count of 0 or 9 is
// clamped to 0 or 3 computers, which keeps an accepted index inside the row arrays.
bool IsHandIndex(const MahjongState& s, int n) {
  if (n == kPlayerHand) return true;
  int computers = std::clamp(s.players - 1, 0, kComputers);
  return n >= 0 && n < computers;
}

// Clamping keeps the span inside the array, but -1 then yields row 0 and 5 yields row 2, another
// computer's tiles; IsHandIndex is the test for a valid index.
std::span<int32_t, kHandSlots> ComRow(ComRows& rows, int n) {
  size_t row = size_t(std::clamp(n, 0, kComputers - 1));
  return std::span<int32_t, kHandSlots>(rows.data() + row * kHandSlots, kHandSlots);
}

// The spans view the state itself, so writes through them change the hand, and they must not
// outlive s.
HandRef HandOf(MahjongState& s, int n) {
  if (n == kPlayerHand) return {s.my_tiles, s.my_melds, s.my_claimed};
  return {ComRow(s.com_tiles, n), ComRow(s.com_melds, n), ComRow(s.com_claimed, n)};
}
