#include "graphics/page/page_builtins.h"

#include "graphics/page/pixel_builtins.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // pages
    {"get_alfapage", nullptr, nullptr},
    {"grp_zoom", nullptr, nullptr},
    {"page_create", nullptr, nullptr},
    {"page_create_file", nullptr, nullptr},
    {"page_create_file_withalfa", nullptr, nullptr},
    {"page_create_withalfa", nullptr, nullptr},
    {"page_drawmode", nullptr, nullptr},
    {"page_is_exist", nullptr, nullptr},
    {"page_len_x", nullptr, nullptr},
    {"page_len_y", nullptr, nullptr},
    {"page_release", nullptr, nullptr},
    {"page_set_antidata", nullptr, nullptr},
    {"pic_key_set", nullptr, nullptr},
    {"pic_len_x", nullptr, nullptr},
    {"pic_len_y", nullptr, nullptr},
    {"pic_unpack", nullptr, nullptr},
    {"rgb", nullptr, nullptr},
    {"rgba", nullptr, nullptr},
    {"screen_shake", nullptr, nullptr},
    // pixel operations
    {"fuchidori_copy", builtins::fuchidori_copy, nullptr},
    {"grp_alfa_tabled_copy", builtins::grp_alfa_tabled_copy, nullptr},
    {"grp_boxfill", builtins::grp_boxfill, nullptr},
    {"grp_copy", builtins::grp_copy, nullptr},
    {"grp_extboxfill", builtins::grp_extboxfill, nullptr},
    {"grp_extcopy", builtins::grp_extcopy, nullptr},
    {"grp_modcopy", builtins::grp_modcopy, nullptr},
    {"grp_modify_copy", builtins::grp_modify_copy, nullptr},
    {"grp_mulboxfill", builtins::grp_mulboxfill, nullptr},
    {"grp_mulcopy", builtins::grp_mulcopy, nullptr},
    {"grp_overlayboxfill", builtins::grp_overlayboxfill, nullptr},
    {"grp_point_get", builtins::grp_point_get, nullptr},
    {"grp_point_set", builtins::grp_point_set, nullptr},
    {"grp_reverse", builtins::grp_reverse, nullptr},
    {"grp_revmulcopy", builtins::grp_revmulcopy, nullptr},
    {"grp_sepia", builtins::grp_sepia, nullptr},
    {"grp_swap", builtins::grp_swap, nullptr},
    {"make_alfa_table", builtins::make_alfa_table, nullptr},
    {"make_mosaic", builtins::make_mosaic, nullptr},
};

std::span<const NamedBuiltin> PageBuiltinTable() { return kTable; }
