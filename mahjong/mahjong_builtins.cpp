#include "mahjong/mahjong_builtins.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // mahjong wall
    {"mahjong_build_wall", nullptr, nullptr},
    // mahjong
    {"mahjong_add_dora", nullptr, nullptr},
    {"mahjong_check_furiten", nullptr, nullptr},
    {"mahjong_check_kan", nullptr, nullptr},
    {"mahjong_check_reach", nullptr, nullptr},
    {"mahjong_check_tsumo", nullptr, nullptr},
    {"mahjong_com_chi", nullptr, nullptr},
    {"mahjong_count_waits", nullptr, nullptr},
    {"mahjong_deal_com_hands", nullptr, nullptr},
    {"mahjong_deal_player", nullptr, nullptr},
    {"mahjong_do_chi", nullptr, nullptr},
    {"mahjong_do_kan", nullptr, nullptr},
    {"mahjong_do_pon", nullptr, nullptr},
    {"mahjong_draw", nullptr, nullptr},
    {"mahjong_eval_hand", nullptr, nullptr},
    {"mahjong_export_result", nullptr, nullptr},
    {"mahjong_get_difficulty", nullptr, nullptr},
    {"mahjong_get_game_speed", nullptr, nullptr},
    {"mahjong_return_tile", nullptr, nullptr},
    {"mahjong_set_seats", nullptr, nullptr},
    {"mahjong_settle_draw", nullptr, nullptr},
    {"mahjong_sort_hand", nullptr, nullptr},
    {"mahjong_take_kind", nullptr, nullptr},
    // mahjong computer players
    {"mahjong_com_discard", nullptr, nullptr},
    {"mahjong_com_draw", nullptr, nullptr},
    {"mahjong_com_pon", nullptr, nullptr},
    {"mahjong_com_random_discard", nullptr, nullptr},
    {"mahjong_com_restore_hand", nullptr, nullptr},
    {"mahjong_com_rig_hand", nullptr, nullptr},
    {"mahjong_player_draw", nullptr, nullptr},
};

std::span<const NamedBuiltin> MahjongBuiltinTable() { return kTable; }
