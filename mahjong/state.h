// The game state of mahjong as the scripts hold it in named variables, and
// the engine's private copy of it. Every builtin loads the whole copy before
// its work and stores it back after (the kan check only loads); this is the
// only place where the engine touches script variables.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "mahjong/tiles.h"

constexpr int kComputers = 3;   // rows of the per-computer arrays
constexpr int kPlayerHand = 3;  // the hand index of the human player
constexpr int kDiscardRoom = 40;
constexpr int kDoraRoom = 12;   // lists of at most 6 indicators, -1 ended
constexpr int kYakuRows = 8;

using HandRow = std::array<int32_t, kHandSlots>;
using ComRows = std::array<int32_t, kComputers * kHandSlots>;  // row n at n * 14

// One field per exchanged variable, named after it; the comment gives the
// script's name where the field's name does not.
struct MahjongState {
  int32_t my_score = 0;
  HandRow my_tiles{};              // @M_my_pre_te#
  HandRow my_melds{};              // @M_my_naki_flag#
  HandRow my_claimed{};            // @M_my_naki_flag2#
  std::array<int32_t, kDiscardRoom> my_discards{};  // @M_my_sute#
  int32_t my_riichi = 0;           // @M_my_is_reach: 0 none, 1 riichi, 2 double riichi
  int32_t my_ippatsu = 0;          // @M_my_reach_cyokugo
  int32_t my_wind = 0;             // @M_my_kaze
  int32_t my_luck = 0;
  int32_t my_unluck = 0;
  int32_t first_dealer = 0;        // @M_tatioya
  int32_t round_wind = 0;          // @M_ba_kaze
  int32_t deal_passes = 0;         // @M_ba_mawari
  int32_t kan_count = 0;           // @M_kan_kazu
  int32_t ba_100ten = 0;
  int32_t ba_1000ten = 0;
  std::array<int32_t, kDoraRoom> dora{};      // indicators
  std::array<int32_t, kDoraRoom> ura_dora{};  // @M_dora_ura#
  int32_t players = 0;             // @M_maj_mode: 2, 3 or 4
  int32_t draws_left = 0;          // @M_pi_tumo_nokori
  HandRow reach_select{};          // @M_reach_sel_stat#
  ComRows com_target{};            // @M_com_end#: target kinds
  ComRows com_rigged{};            // @M_com_end2#: target tiles from the wall
  ComRows com_target_melds{};      // @M_com_endnaki#
  ComRows com_rigged_melds{};      // @M_com_endnaki2#
  std::array<int32_t, kComputers> com_do_riichi{};  // @M_com_do_reach#
  std::array<int32_t, 4> com_do_call{};             // @M_com_do_naki#
  std::array<int32_t, kComputers> com_progress{};   // @M_com_te_susunda#
  std::array<int32_t, kComputers> com_tenpai{};     // @M_com_is_tenpai#
  int32_t com_priority = 0;        // @M_com_yuusen
  std::array<int32_t, kComputers * kDiscardRoom> com_discards{};  // @M_com_sute#
  std::array<int32_t, kComputers> com_score{};
  std::array<int32_t, kComputers> com_wind{};       // @M_com_kaze#
  ComRows com_tiles{};             // @M_com_pre_te#
  ComRows com_melds{};             // @M_com_naki_flag#
  ComRows com_claimed{};           // @M_com_naki_flag2#
  std::array<int32_t, kComputers> com_riichi{};     // @M_com_is_reach#
  std::array<int32_t, kComputers> com_ippatsu{};    // @M_com_reach_cyokugo#
  std::array<int32_t, 4> com_id{};
  std::array<int32_t, 4> com_level{};               // @com_lvl#
  std::array<int32_t, 4> com_strength{};            // @com_tuyosa#
  std::array<int32_t, 4> com_luck{};
  std::array<int32_t, 4> com_unluck{};
  std::array<int32_t, 4> ply_luck_seed{};
  std::array<int32_t, 8> ply_unluck_seed{};
  int32_t tumo_not_wait = 0;       // @O_is_tumo_not_wait
  int32_t is_quit = 0;             // @O_is_quit
  int32_t winner = 0;              // @O_winner
  int32_t first_turn = 0;          // @O_is_tenho
  int32_t last_tile = 0;           // @O_is_haitei
  int32_t self_draw = 0;           // @O_is_tumo
  int32_t after_kan = 0;           // @O_is_kan_cyokugo
  int32_t kandora_akero = 0;       // @O_is_kandora_akero
  int32_t last_discard = 0;        // @M_last_sute
  int32_t last_discarder = 0;      // @M_last_sute_pl
  // Rule options (loaded only); they apply only while rules_on is set.
  int32_t rule_kuitan = 0;
  int32_t rule_tumopin = 0;
  int32_t rule_uradora = 0;
  int32_t rule_kandora = 0;
  int32_t rule_akau = 0;
  int32_t rule_dobon = 0;
  int32_t rule_tonnan = 0;
  int32_t rule_syairi = 0;
  int32_t rule_oyanagare = 0;
  int32_t rules_on = 0;            // @ConEn
  int32_t variant = 0;             // @InSuv
  // The result of the last export (stored only).
  std::array<int32_t, kYakuRows> result_yaku{};  // @M_yaku_no#
  std::array<int32_t, kYakuRows> result_han{};   // @M_yaku_han#
  int32_t result_fu = 0;
  int32_t result_han_total = 0;
  int32_t result_limit = 0;        // @M_yaku_man_total
  int32_t result_score = 0;
  int32_t result_score_ko = 0;
  int32_t result_score_oya = 0;
  int32_t result_is_tumo = 0;
  int32_t result_is_reach = 0;
  int32_t result_my_kaze = 0;

  MahjongState() {
    dora[0] = kEndOfList;
    ura_dora[0] = kEndOfList;
  }
};

// One more, wrapping at the end of the int range as the scripts' own
// arithmetic does: the counts the engine raises are the scripts' values.
constexpr int32_t WrappingIncrement(int32_t v) { return int32_t(uint32_t(v) + 1u); }

// The engine's one copy, which the builtins work on.
MahjongState& Mahjong();

// The whole exchange, in the order of the variable table.
void LoadMahjongVars();
void StoreMahjongVars();
// The same against another copy (tests, tools).
void LoadMahjongVars(MahjongState& s);
void StoreMahjongVars(const MahjongState& s);

// One variable by its decorated name. An int lives in the global scope when
// the name begins with "@", else in the eternal one; an array always in the
// global scope. A variable that is missing or of another type than int (int
// array) is reported with the system's box, left untouched, and the engine
// value keeps what it held.
void LoadMahjongInt(std::string_view decorated, int32_t& value);
void LoadMahjongArray(std::string_view decorated, std::span<int32_t> values);
void StoreMahjongInt(std::string_view decorated, int32_t value);
void StoreMahjongArray(std::string_view decorated, std::span<const int32_t> values);

// The three 14-slot rows of a hand: 3 the player, 0 to 2 a computer's row.
struct HandRef {
  std::span<int32_t, kHandSlots> tiles;
  std::span<int32_t, kHandSlots> melds;
  std::span<int32_t, kHandSlots> claimed;
};
// Whether n names a hand of the current game: the player, or a computer
// 0 to players - 2.
bool IsHandIndex(const MahjongState& s, int n);
// n must be 3 or 0 to 2.
HandRef HandOf(MahjongState& s, int n);
std::span<int32_t, kHandSlots> ComRow(ComRows& rows, int n);
