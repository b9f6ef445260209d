/*
 * Ties the script names of the save subsystem to their C++ handlers in one constant table, which
 * the dispatcher gets as a span. Each row fills one of two handler slots and leaves the other
 * null. A call comes in by name, and the handler does the work in the slot, save file or system
 * command code. The table holds no state, so adding a builtin means declaring its handler and
 * adding one row.
 */
#include "runtime/save/save_builtins.h"

#include "runtime/save/loadsave_dialog.h"
#include "runtime/save/savefile.h"
#include "runtime/save/slots.h"
#include "runtime/save/syscmd.h"

using namespace builtins;

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // save point
    {"save_point", nullptr, save_point},
    // save slots, thumbnails, seen list
    {"capture_thumbnail", capture_thumbnail, nullptr},
    {"copy_current_thumbnail", copy_current_thumbnail, nullptr},
    {"copy_save", copy_save, nullptr},
    {"copy_thumbnail", copy_thumbnail, nullptr},
    {"delete_save", delete_save, nullptr},
    {"get_current_info$", get_current_info, nullptr},
    {"get_current_time$", get_current_time, nullptr},
    {"get_save_info$", get_save_info, nullptr},
    {"get_save_time$", get_save_time, nullptr},
    {"load_as_dialog", load_as_dialog, nullptr},
    {"load_save", load_save, nullptr},
    {"make_thumbnail", make_thumbnail, nullptr},
    {"save_as_dialog", save_as_dialog, nullptr},
    {"seen_register", seen_register, nullptr},
    {"seen_test", seen_test, nullptr},
    {"set_save_info", set_save_info, nullptr},
    {"write_save", write_save, nullptr},
    // system commands and the load/save dialog
    {"is_save_menu_disabled", is_save_menu_disabled, nullptr},
    {"loadsave_dialog", loadsave_dialog, nullptr},
    {"save_disable", save_disable, nullptr},
    {"save_enable", save_enable, nullptr},
    {"save_menu_disable", save_menu_disable, nullptr},
    {"save_menu_enable", save_menu_enable, nullptr},
    {"system_mode_begin", system_mode_begin, nullptr},
    {"system_mode_end", system_mode_end, nullptr},
};

// The span points into static storage, so it stays valid for the whole run and nobody frees it.
std::span<const NamedBuiltin> SaveBuiltinTable() { return kTable; }
