/*
 * Gives the tests a script-side mahjong table without running a script. DeclareFreshGame puts the
 * listed variables into the runtime's tables, the Var functions read and write them by name, and
 * CallMahjong runs a builtin on the value stack as a script would. Variables have to be declared
 * before they are used; a wrong name, type or index is reported as a test failure. LayWall
 * replaces the wall with a chosen order of tiles.
 */
#include "tests/mahjong/game_vars.h"

#include <gtest/gtest.h>

#include <vector>

#include "mahjong/wall.h"
#include "runtime/resources/hash.h"
#include "runtime/vm/builtins.h"
#include "runtime/vm/thread.h"

namespace mjtest {
namespace {

// Each entry is a name and two dimensions. A first dimension of 0 makes a plain integer; otherwise
// it is an array of 1 x d1 x d2 words, so 3, 40 gives 120 words with entry s of computer n at n *
// 40 + s.
const GameVariable kGameVariables[] = {
    {"@M_my_score@GLOBAL", 0, 0},        {"@M_my_pre_te#@GLOBAL", 1, 14},
    {"@M_my_naki_flag#@GLOBAL", 1, 14},  {"@M_my_naki_flag2#@GLOBAL", 1, 14},
    {"@M_my_sute#@GLOBAL", 1, 40},       {"@M_my_is_reach@GLOBAL", 0, 0},
    {"@M_my_reach_cyokugo@GLOBAL", 0, 0}, {"@M_my_kaze@GLOBAL", 0, 0},
    {"@M_my_luck@GLOBAL", 0, 0},         {"@M_my_unluck@GLOBAL", 0, 0},
    {"@M_tatioya@GLOBAL", 0, 0},         {"@M_ba_kaze@GLOBAL", 0, 0},
    {"@M_ba_mawari@GLOBAL", 0, 0},       {"@M_kan_kazu@GLOBAL", 0, 0},
    {"@M_ba_100ten@GLOBAL", 0, 0},       {"@M_ba_1000ten@GLOBAL", 0, 0},
    {"@M_dora#@GLOBAL", 1, 12},          {"@M_dora_ura#@GLOBAL", 1, 12},
    {"@M_maj_mode@GLOBAL", 0, 0},        {"@M_pi_tumo_nokori@GLOBAL", 0, 0},
    {"@M_reach_sel_stat#@GLOBAL", 1, 14}, {"@M_com_end#@GLOBAL", 3, 14},
    {"@M_com_end2#@GLOBAL", 3, 14},      {"@M_com_endnaki#@GLOBAL", 3, 14},
    {"@M_com_endnaki2#@GLOBAL", 3, 14},  {"@M_com_do_reach#@GLOBAL", 1, 3},
    {"@M_com_do_naki#@GLOBAL", 1, 4},    {"@M_com_te_susunda#@GLOBAL", 1, 3},
    {"@M_com_is_tenpai#@GLOBAL", 1, 3},  {"@M_com_yuusen@GLOBAL", 0, 0},
    {"@M_com_sute#@GLOBAL", 3, 40},      {"@M_com_score#@GLOBAL", 1, 3},
    {"@M_com_kaze#@GLOBAL", 1, 3},       {"@M_com_pre_te#@GLOBAL", 3, 14},
    {"@M_com_naki_flag#@GLOBAL", 3, 14}, {"@M_com_naki_flag2#@GLOBAL", 3, 14},
    {"@M_com_is_reach#@GLOBAL", 1, 3},   {"@M_com_reach_cyokugo#@GLOBAL", 1, 3},
    {"@com_id#@GLOBAL", 1, 4},           {"@com_lvl#@GLOBAL", 1, 4},
    {"@com_tuyosa#@GLOBAL", 1, 4},       {"@com_luck#@GLOBAL", 1, 4},
    {"@com_unluck#@GLOBAL", 1, 4},       {"@ply_luck_seed#@GLOBAL", 1, 4},
    {"@ply_unluck_seed#@GLOBAL", 1, 8},  {"@O_is_tumo_not_wait@GLOBAL", 0, 0},
    {"@O_is_quit@GLOBAL", 0, 0},         {"@O_winner@GLOBAL", 0, 0},
    {"@O_is_tenho@GLOBAL", 0, 0},        {"@O_is_haitei@GLOBAL", 0, 0},
    {"@O_is_tumo@GLOBAL", 0, 0},         {"@O_is_kan_cyokugo@GLOBAL", 0, 0},
    {"@O_is_kandora_akero@GLOBAL", 0, 0}, {"@M_last_sute@GLOBAL", 0, 0},
    {"@M_last_sute_pl@GLOBAL", 0, 0},    {"#kuitan@CONFIG", 0, 0},
    {"#tumopin@CONFIG", 0, 0},           {"#uradora@CONFIG", 0, 0},
    {"#kandora@CONFIG", 0, 0},           {"#akau@CONFIG", 0, 0},
    {"#dobon@CONFIG", 0, 0},             {"#tonnan@CONFIG", 0, 0},
    {"#syairi@CONFIG", 0, 0},            {"#oyanagare@CONFIG", 0, 0},
    {"@ConEn@GLOBAL", 0, 0},             {"@InSuv@GLOBAL", 0, 0},
    {"@M_yaku_no#@GLOBAL", 1, 8},        {"@M_yaku_han#@GLOBAL", 1, 8},
    {"@M_yaku_fu_total@GLOBAL", 0, 0},   {"@M_yaku_han_total@GLOBAL", 0, 0},
    {"@M_yaku_man_total@GLOBAL", 0, 0},  {"@M_yaku_score@GLOBAL", 0, 0},
    {"@M_yaku_score_ko@GLOBAL", 0, 0},   {"@M_yaku_score_oya@GLOBAL", 0, 0},
    {"@M_yaku_is_tumo@GLOBAL", 0, 0},    {"@M_yaku_is_reach@GLOBAL", 0, 0},
    {"@M_yaku_my_kaze@GLOBAL", 0, 0},
};

// A leading @ means the global table and anything else the eternal one. The name must not be
// empty.
int16_t ScopeOf(std::string_view name) { return name[0] == '@' ? kScopeGlobal : kScopeEternal; }

}  // namespace

std::span<const GameVariable> GameVariables() { return kGameVariables; }

// The cell stores only the hash of the name, so lookups must hash exactly the same text, marks and
// suffix included. The dimensions matter only for arrays.
ValueCell* DeclareVar(std::string_view name, int type, int d0, int d1, int d2, int16_t scope) {
  ValueCell c{};
  c.hash = Crc32String(name);
  c.type = int16_t(type);
  c.scope = scope;
  if (type == kTypeIntArray) c.v.arr = NewArray(kTypeIntArray, d0, d1, d2);
  return VarTableAppend(scope == kScopeEternal ? EternalTable() : GlobalTable(), c);
}

ValueCell* DeclareIntVar(std::string_view name, int32_t value) {
  ValueCell* c = DeclareVar(name, kTypeInt, 1, 1, 1, ScopeOf(name));
  c->v.raw = uint32_t(value);
  return c;
}

// Arrays go to the global table whatever their name begins with, which VarCell relies on when it
// looks them up.
ArrayObject* DeclareArrayVar(std::string_view name, int d0, int d1, int d2) {
  return DeclareVar(name, kTypeIntArray, d0, d1, d2, kScopeGlobal)->v.arr;
}

void DeclareFreshGame(int players) {
  // A current script thread is kept; one is created only when there is none.
  if (!CurrentThread()) SwitchScriptThread(CreateScriptThread(0));
  for (const GameVariable& d : kGameVariables) {
    if (d.d1 == 0) DeclareIntVar(d.name, 0);
    else DeclareArrayVar(d.name, 1, d.d1, d.d2);
  }
  SetVarInt("@M_maj_mode@GLOBAL", players);
  // Lists end at -1 and empty hand slots hold 600, so these rows must not start out with values
  // that read as tiles.
  for (const char* list : {"@M_dora#@GLOBAL", "@M_dora_ura#@GLOBAL"})
    for (int k = 0; k < 12; ++k) SetVarElem(list, k, -1);
  for (int k = 0; k < 40; ++k) SetVarElem("@M_my_sute#@GLOBAL", k, -1);
  for (int k = 0; k < 120; ++k) SetVarElem("@M_com_sute#@GLOBAL", k, -1);
  for (int k = 0; k < 14; ++k) SetVarElem("@M_my_pre_te#@GLOBAL", k, 600);
}

ValueCell* VarCell(std::string_view name) {
  // A # inside a name marks an array, except in the settings, where it only leads the name:
  // @M_dora#@GLOBAL is an array and #kuitan@CONFIG an integer.
  bool array = name.find('#') != std::string_view::npos && name.find("@CONFIG") == std::string_view::npos;
  int16_t scope = array ? int16_t(kScopeGlobal) : ScopeOf(name);
  return FindVariableIn(scope, Crc32String(name), nullptr);
}

// On a missing or wrongly typed variable the test is marked as failed and 0 comes back, so the
// caller runs on.
int32_t VarInt(std::string_view name) {
  ValueCell* c = VarCell(name);
  EXPECT_TRUE(c && c->type == kTypeInt) << name;
  return c && c->type == kTypeInt ? c->v.i : 0;
}

// The assertion leaves only this function. The caller continues with the variable unchanged.
void SetVarInt(std::string_view name, int32_t v) {
  ValueCell* c = VarCell(name);
  ASSERT_TRUE(c && c->type == kTypeInt) << name;
  c->v.raw = uint32_t(v);
}

// k is a flat index counted from 0 across all dimensions: slot 13 of computer 2 in a 3 x 14 array
// is 2 * 14 + 13 = 41.
int32_t VarElem(std::string_view name, int k) {
  ValueCell* c = VarCell(name);
  EXPECT_TRUE(c && c->type == kTypeIntArray && k < c->v.arr->count) << name;
  if (!c || c->type != kTypeIntArray || k >= c->v.arr->count) return 0;
  return int32_t(ArrayWords(c->v.arr)[k]);
}

void SetVarElem(std::string_view name, int k, int32_t v) {
  ValueCell* c = VarCell(name);
  ASSERT_TRUE(c && c->type == kTypeIntArray && k < c->v.arr->count) << name;
  ArrayWords(c->v.arr)[k] = uint32_t(v);
}

void SetVarArray(std::string_view name, std::initializer_list<int32_t> values, int first) {
  int k = first;
  for (int32_t v : values) SetVarElem(name, k++, v);
}

// The ids become the wall in drawing order, and whatever was there before is dropped. They must
// fit the wall's tile array, and each reserved position must lie within them and be given once,
// since every mention lowers a count.
void LayWall(const std::vector<int32_t>& ids, const std::vector<int>& reserved) {
  MahjongWall& w = Wall();
  w = MahjongWall{};
  w.mode = 4;
  w.size = int(ids.size());
  w.tiles.fill(-1);
  for (size_t p = 0; p < ids.size(); ++p) {
    w.tiles[p] = ids[p];
    ++w.undrawn[size_t(KindOf(ids[p]))];
    ++w.free[size_t(KindOf(ids[p]))];
  }
  for (int p : reserved) {
    w.reserved[size_t(p)] = 1;
    // A reserved tile is still undrawn but no longer free: three tiles of a kind with one reserved
    // leave undrawn at 3 and free at 2.
    --w.free[size_t(KindOf(ids[size_t(p)]))];
  }
}

// Lets callers write the arguments in braces.
int32_t CallMahjong(std::string_view builtin, std::initializer_list<int32_t> args) {
  return CallMahjong(builtin, std::vector<int32_t>(args));
}

// Returns the integer the builtin leaves on top of the stack. An unknown builtin fails the test
// and gives 0 before anything is pushed.
int32_t CallMahjong(std::string_view builtin, const std::vector<int32_t>& a) {
  const BuiltinEntry* e = FindBuiltin(BuiltinHash(builtin));
  EXPECT_TRUE(e && e->stack) << builtin;
  if (!e || !e->stack) return 0;
  // The first argument lies on top.
  for (auto it = a.rbegin(); it != a.rend(); ++it) PushInt(*it);
  // A nonzero return code is reported as a failure, but the result is still read and the stack
  // still cleared.
  int rc = e->stack(int(a.size()));
  EXPECT_EQ(rc, 0) << builtin;
  int32_t result = StackTop()->v.i;
  PopValue();
  // The arguments remain under the result and are removed here, so the stack ends as deep as it
  // was before the call.
  for (size_t k = 0; k < a.size(); ++k) PopValue();
  return result;
}

}  // namespace mjtest
