/*
 * Lists the script builtins for pages and pixel operations as one constant table that pairs each
 * script name with its handler. The handlers are declared in the two included builtin headers, and
 * PageBuiltinTable is the only way to the table from outside. Names are in alphabetical order
 * within each of the two groups but not across the whole table, so a lookup cannot rely on one
 * sorted sequence. The third member is null in every row.
 */
#include "graphics/page/page_builtins.h"

#include "graphics/page/page_handle_builtins.h"
#include "graphics/page/pixel_builtins.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // pages
    {"get_alfapage", builtins::get_alfapage, nullptr},
    {"grp_zoom", builtins::grp_zoom, nullptr},
    {"page_create", builtins::page_create, nullptr},
    {"page_create_file", builtins::page_create_file, nullptr},
    {"page_create_file_withalfa", builtins::page_create_file_withalfa, nullptr},
    {"page_create_withalfa", builtins::page_create_withalfa, nullptr},
    {"page_drawmode", builtins::page_drawmode, nullptr},
    {"page_is_exist", builtins::page_is_exist, nullptr},
    {"page_len_x", builtins::page_len_x, nullptr},
    {"page_len_y", builtins::page_len_y, nullptr},
    {"page_release", builtins::page_release, nullptr},
    {"page_set_antidata", builtins::page_set_antidata, nullptr},
    {"pic_key_set", builtins::pic_key_set, nullptr},
    {"pic_len_x", builtins::pic_len_x, nullptr},
    {"pic_len_y", builtins::pic_len_y, nullptr},
    {"pic_unpack", builtins::pic_unpack, nullptr},
    {"rgb", builtins::rgb, nullptr},
    {"rgba", builtins::rgba, nullptr},
    {"screen_shake", builtins::screen_shake, nullptr},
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

// The span refers to the static array without copying it, so it stays valid as long as the program
// runs and the caller has nothing to free. Its length is taken from the array, so a row added to
// the table needs no count changed here.
std::span<const NamedBuiltin> PageBuiltinTable() { return kTable; }
