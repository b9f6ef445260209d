/*
 * Gives scripts the mahjong functions: each builtin reads its arguments, loads the game variables
 * into the shared MahjongState, runs one operation on it, stores the variables and pushes one
 * integer. Exchanged holds that load, work and store order, and HandBuiltin adds the argument and
 * index check for builtins that take one hand. Hand, tile and call checks run after the load,
 * because they depend on the game, and before the operation, which relies on them. The settings
 * queries and the kan check skip the store. MahjongBuiltinTable hands out the table of script
 * names and functions.
 */
#include "mahjong/mahjong_builtins.h"

#include "mahjong/com_player.h"
#include "mahjong/com_target.h"
#include "mahjong/hand_ops.h"
#include "mahjong/state.h"
#include "mahjong/wall.h"
#include "runtime/resources/settings.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/value.h"

namespace {

// The script's value travels by the push; the C++ return value is 0 whatever the result, so it
// says nothing about success.
int Result(int32_t v) {
  PushInt(v);
  return 0;
}

// The builtin's work between the load of every game variable and their
// store; its result is pushed last.
template <typename Work>
int Exchanged(Work work) {
  // Work must finish by returning, also after a failed check, so that the store below runs. The
  // result is held in a local until then and pushed last.
  LoadMahjongVars();
  int32_t result = work(Mahjong());
  StoreMahjongVars();
  return Result(result);
}

// Arguments are checked against the game; a bad one is reported and the
// builtin gives its neutral result without touching the game.
struct Checks {
  // Held by reference for the builtin's name in messages, so a Checks must not outlive its
  // BuiltinArgs.
  BuiltinArgs& a;
  bool Hand(const MahjongState& s, int n) {
    if (IsHandIndex(s, n)) return true;
    ScriptError(SJ("%s : 手牌の番号[%d]はこの対局にありません"), a.name, n);
    return false;
  }
  bool Computer(const MahjongState& s, int n) {
    // The player's hand is a valid hand index too, so it is ruled out separately.
    if (n != kPlayerHand && IsHandIndex(s, n)) return true;
    ScriptError(SJ("%s : コンピュータの番号[%d]はこの対局にありません"), a.name, n);
    return false;
  }
  bool Tile(int32_t id) {
    if (IsTileId(id)) return true;
    ScriptError(SJ("%s : 牌[%d]はありません"), a.name, int(id));
    return false;
  }
  bool Kind(int kind) {
    if (IsTileKind(kind)) return true;
    ScriptError(SJ("%s : 牌の種類[%d]はありません"), a.name, kind);
    return false;
  }
  // The caller works out possible before this runs. It must therefore stand after the Hand and
  // Tile checks in the same condition, where short-circuiting keeps a bad index or id away from
  // the CanDeclare tests.
  bool Call(bool possible, int n, int32_t id) {
    if (possible) return true;
    ScriptError(SJ("%s : 手牌[%d]は牌[%d]で鳴けません"), a.name, n, int(id));
    return false;
  }
};

// A builtin of hand n (computer n): its argument checked, then the work.
template <typename Work>
int HandBuiltin(const char* name, int argc, bool computers_only, int32_t neutral, Work work) {
  BuiltinArgs a(name, argc);
  int n = a.Int(0);
  // An unreadable argument ends the builtin before any game variable is loaded.
  if (a.bad) return Result(neutral);
  return Exchanged([&](MahjongState& s) {
    Checks c{a};
    bool ok = computers_only ? c.Computer(s, n) : c.Hand(s, n);
    // The neutral value is what the script gets for a bad hand, so each builtin picks one that
    // fits its result, such as kEndOfList where a tile is expected.
    return ok ? int32_t(work(s, n)) : neutral;
  });
}

// --- wall -------------------------------------------------------------------------

int mahjong_build_wall(int) {
  return Exchanged([](MahjongState& s) {
    // The draw count is set only when the wall was built; after a failed build the old count
    // stays.
    if (BuildWall(s.players)) s.draws_left = s.players == 4 ? 70 : s.players == 3 ? 55 : 40;
    return 0;
  });
}

int mahjong_draw(int) {
  return Exchanged([](MahjongState&) { return DrawWallTile(); });
}

int mahjong_take_kind(int argc) {
  BuiltinArgs a("mahjong_take_kind", argc);
  int kind = a.Int(0);
  if (a.bad) return Result(kEndOfList);
  // Success gives a tile id and an unknown kind gives kEndOfList, the same value as for a bad
  // argument.
  return Exchanged([&](MahjongState&) { return Checks{a}.Kind(kind) ? TakeWallTile(kind) : kEndOfList; });
}

int mahjong_return_tile(int argc) {
  BuiltinArgs a("mahjong_return_tile", argc);
  int32_t id = a.Int(0);
  if (a.bad) return Result(0);
  return Exchanged([&](MahjongState&) {
    // The id is checked first because the wall tests below derive a kind from it.
    if (!Checks{a}.Tile(id)) return 0;
    // Only a tile of this wall that has been drawn can go back.
    if (TemplateCopies(Wall().mode, KindOf(id)) == 0 || IsUndrawn(id) || Wall().next == 0) {
      ScriptError(SJ("%s : 牌[%d]は山に戻せません"), a.name, int(id));
      return 0;
    }
    ReturnTileToWall(id);
    return 0;
  });
}

// --- seats, dealing, checks -------------------------------------------------------------

int mahjong_get_difficulty(int) { return Result(GetDifficulty()); }
int mahjong_get_game_speed(int) { return Result(GetGameSpeed()); }

int mahjong_set_seats(int) {
  return Exchanged([](MahjongState& s) {
    SetSeats(s);
    return 0;
  });
}

int mahjong_sort_hand(int argc) {
  // SortHand returns nothing, so the wrapper supplies the 0 that HandBuiltin pushes.
  return HandBuiltin("mahjong_sort_hand", argc, false, 0, [](MahjongState& s, int n) {
    SortHand(HandOf(s, n));
    return 0;
  });
}

int mahjong_deal_player(int) {
  return Exchanged([](MahjongState& s) {
    DealPlayer(s);
    return 0;
  });
}

int mahjong_deal_com_hands(int) {
  return Exchanged([](MahjongState& s) {
    DealComHands(s);
    return 0;
  });
}

int mahjong_check_reach(int) {
  // The store matters here: besides the result, the check fills the riichi selection in the state.
  return Exchanged([](MahjongState& s) { return CheckReach(s); });
}

// Loads only: the check makes its trials on copies.
int mahjong_check_kan(int argc) {
  BuiltinArgs a("mahjong_check_kan", argc);
  int mode = a.Int(0);
  if (a.bad) return Result(0);
  LoadMahjongVars();
  // Without a store, any change the check made to the state would not reach the script, so
  // CheckKan must stay free of lasting changes.
  return Result(CheckKan(Mahjong(), mode));
}

int mahjong_check_tsumo(int) {
  // The check runs a full evaluation, so it also replaces the outcome that mahjong_export_result
  // would copy.
  return Exchanged([](MahjongState& s) { return CheckTsumo(s); });
}

int mahjong_check_furiten(int argc) { return HandBuiltin("mahjong_check_furiten", argc, false, 0, IsFuriten); }
int mahjong_count_waits(int argc) { return HandBuiltin("mahjong_count_waits", argc, false, 0, CountWaits); }

// --- calls ----------------------------------------------------------------------------

int mahjong_do_kan(int argc) {
  BuiltinArgs a("mahjong_do_kan", argc);
  int n = a.Int(0);
  int32_t id = a.Int(1);
  if (a.bad) return Result(0);
  return Exchanged([&](MahjongState& s) {
    Checks c{a};
    // A refused call gives 0, the same as an open or added kan; only a closed kan gives 1.
    if (!c.Hand(s, n) || !c.Tile(id) || !c.Call(CanDeclareKan(s, n, id), n, id)) return 0;
    return DeclareKan(s, n, id);
  });
}

int mahjong_do_pon(int argc) {
  BuiltinArgs a("mahjong_do_pon", argc);
  int n = a.Int(0);
  int32_t id = a.Int(1);
  if (a.bad) return Result(0);
  return Exchanged([&](MahjongState& s) {
    Checks c{a};
    // The test and the call see the same loaded state, so what CanDeclarePon found still holds
    // when DeclarePon moves the tiles.
    if (c.Hand(s, n) && c.Tile(id) && c.Call(CanDeclarePon(s, n, id), n, id)) DeclarePon(s, n, id);
    return 0;
  });
}

int mahjong_do_chi(int argc) {
  BuiltinArgs a("mahjong_do_chi", argc);
  int n = a.Int(0);
  int32_t id = a.Int(1);
  int lowest = a.Int(2);
  if (a.bad) return Result(0);
  return Exchanged([&](MahjongState& s) {
    Checks c{a};
    // Kind accepts honours and high ranks too; CanDeclareChi then refuses a start that is not
    // suited or lies above rank 7. The message names the claimed tile, not the start of the run.
    if (c.Hand(s, n) && c.Tile(id) && c.Kind(lowest) && c.Call(CanDeclareChi(s, n, id, lowest), n, id))
      DeclareChi(s, n, id, lowest);
    return 0;
  });
}

// --- evaluation, results, settlement ------------------------------------------------------

int mahjong_eval_hand(int argc) { return HandBuiltin("mahjong_eval_hand", argc, false, 0, EvaluatePlayerHand); }

int mahjong_export_result(int) {
  // Copies what the last evaluation left, so a script calls it after mahjong_eval_hand or a
  // self-draw check and before the next evaluation.
  return Exchanged([](MahjongState& s) {
    ExportResult(s);
    return 0;
  });
}

int mahjong_settle_draw(int) {
  // The scores change inside the state and reach the script through the store; the pushed value
  // only tells whether the dealer was tenpai.
  return Exchanged([](MahjongState& s) { return SettleDraw(s); });
}

int mahjong_add_dora(int) {
  return Exchanged([](MahjongState& s) {
    AddDora(s);
    return 0;
  });
}

// --- computer players and the player's draw -------------------------------------------------

int mahjong_com_draw(int argc) {
  return HandBuiltin("mahjong_com_draw", argc, true, kEndOfList, ComDraw);
}

int mahjong_com_random_discard(int argc) {
  // The neutral result is 13, the slot of the drawn tile, so a script that uses the result as a
  // slot still gets a valid one.
  return HandBuiltin("mahjong_com_random_discard", argc, true, 13, ComRandomDiscard);
}

int mahjong_com_discard(int argc) {
  BuiltinArgs a("mahjong_com_discard", argc);
  int n = a.Int(0);
  int32_t t = a.Int(1);
  if (a.bad) return Result(0);
  return Exchanged([&](MahjongState& s) {
    Checks c{a};
    // The computer is checked before the tile, so when both are wrong only the first is reported.
    // Either failure gives 0 without calling ComDiscard.
    return c.Computer(s, n) && c.Tile(t) ? ComDiscard(s, n, t) : 0;
  });
}

int mahjong_com_rig_hand(int argc) {
  return HandBuiltin("mahjong_com_rig_hand", argc, true, 0, ComRigHand);
}

int mahjong_com_restore_hand(int argc) {
  // ResetComHand is wrapped in the same way as the sort, with 0 as the result for both success and
  // a bad computer.
  return HandBuiltin("mahjong_com_restore_hand", argc, true, 0, [](MahjongState& s, int n) {
    ResetComHand(s, n);
    return 0;
  });
}

int mahjong_com_pon(int argc) {
  return HandBuiltin("mahjong_com_pon", argc, true, 0, ComTryPon);
}

int mahjong_com_chi(int argc) {
  return HandBuiltin("mahjong_com_chi", argc, true, 0, ComTryChi);
}

int mahjong_player_draw(int) {
  return Exchanged([](MahjongState& s) { return PlayerDraw(s); });
}

// Each name here should match the one its function passes to BuiltinArgs, since error messages
// print that one. A new builtin can be reached through the table only once it has a row.
const NamedBuiltin kTable[] = {
    // mahjong wall
    {"mahjong_build_wall", mahjong_build_wall, nullptr},
    // mahjong
    {"mahjong_add_dora", mahjong_add_dora, nullptr},
    {"mahjong_check_furiten", mahjong_check_furiten, nullptr},
    {"mahjong_check_kan", mahjong_check_kan, nullptr},
    {"mahjong_check_reach", mahjong_check_reach, nullptr},
    {"mahjong_check_tsumo", mahjong_check_tsumo, nullptr},
    {"mahjong_com_chi", mahjong_com_chi, nullptr},
    {"mahjong_count_waits", mahjong_count_waits, nullptr},
    {"mahjong_deal_com_hands", mahjong_deal_com_hands, nullptr},
    {"mahjong_deal_player", mahjong_deal_player, nullptr},
    {"mahjong_do_chi", mahjong_do_chi, nullptr},
    {"mahjong_do_kan", mahjong_do_kan, nullptr},
    {"mahjong_do_pon", mahjong_do_pon, nullptr},
    {"mahjong_draw", mahjong_draw, nullptr},
    {"mahjong_eval_hand", mahjong_eval_hand, nullptr},
    {"mahjong_export_result", mahjong_export_result, nullptr},
    {"mahjong_get_difficulty", mahjong_get_difficulty, nullptr},
    {"mahjong_get_game_speed", mahjong_get_game_speed, nullptr},
    {"mahjong_return_tile", mahjong_return_tile, nullptr},
    {"mahjong_set_seats", mahjong_set_seats, nullptr},
    {"mahjong_settle_draw", mahjong_settle_draw, nullptr},
    {"mahjong_sort_hand", mahjong_sort_hand, nullptr},
    {"mahjong_take_kind", mahjong_take_kind, nullptr},
    // mahjong computer players
    {"mahjong_com_discard", mahjong_com_discard, nullptr},
    {"mahjong_com_draw", mahjong_com_draw, nullptr},
    {"mahjong_com_pon", mahjong_com_pon, nullptr},
    {"mahjong_com_random_discard", mahjong_com_random_discard, nullptr},
    {"mahjong_com_restore_hand", mahjong_com_restore_hand, nullptr},
    {"mahjong_com_rig_hand", mahjong_com_rig_hand, nullptr},
    {"mahjong_player_draw", mahjong_player_draw, nullptr},
};

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const NamedBuiltin> MahjongBuiltinTable() { return kTable; }
