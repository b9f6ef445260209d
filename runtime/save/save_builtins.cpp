#include "runtime/save/save_builtins.h"

#include "runtime/save/syscmd.h"

using namespace builtins;

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // save point
    {"save_point", nullptr, nullptr},
    // save slots, thumbnails, seen list
    {"capture_thumbnail", nullptr, nullptr},
    {"copy_current_thumbnail", nullptr, nullptr},
    {"copy_save", nullptr, nullptr},
    {"copy_thumbnail", nullptr, nullptr},
    {"delete_save", nullptr, nullptr},
    {"get_current_info$", nullptr, nullptr},
    {"get_current_time$", nullptr, nullptr},
    {"get_save_info$", nullptr, nullptr},
    {"get_save_time$", nullptr, nullptr},
    {"load_as_dialog", nullptr, nullptr},
    {"load_save", nullptr, nullptr},
    {"make_thumbnail", nullptr, nullptr},
    {"save_as_dialog", nullptr, nullptr},
    {"seen_register", nullptr, nullptr},
    {"seen_test", nullptr, nullptr},
    {"set_save_info", nullptr, nullptr},
    {"write_save", nullptr, nullptr},
    // system commands and the load/save dialog
    {"is_save_menu_disabled", is_save_menu_disabled, nullptr},
    {"loadsave_dialog", nullptr, nullptr},
    {"save_disable", save_disable, nullptr},
    {"save_enable", save_enable, nullptr},
    {"save_menu_disable", save_menu_disable, nullptr},
    {"save_menu_enable", save_menu_enable, nullptr},
    {"system_mode_begin", system_mode_begin, nullptr},
    {"system_mode_end", system_mode_end, nullptr},
};

std::span<const NamedBuiltin> SaveBuiltinTable() { return kTable; }
