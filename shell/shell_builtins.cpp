/*
 * Maps the names that scripts call to the C++ handlers of the shell. Each row holds a script name
 * and two handler slots, and exactly one slot is filled: the first takes functions that get the
 * argument count and return an int, the second those that also get a discard flag and return
 * nothing, as region_step and mouse_capture_step do. The handlers live with their own subsystems,
 * so a new builtin needs its declaration in one of the included headers and a row here. A row's
 * name need not match its function: "exit" runs script_exit, and "font_dialog$" runs
 * font_dialog_s, since "$" is not standard in a C++ identifier.
 */
#include "shell/shell_builtins.h"

#include "shell/config_all.h"
#include "shell/config_dialogs.h"
#include "shell/input.h"
#include "shell/regions.h"
#include "shell/startup.h"
#include "shell/system_builtins.h"
#include "shell/userconfig.h"

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // ending and restarting the program
    {"exit", builtins::script_exit, nullptr},
    {"reset_exec", builtins::reset_exec, nullptr},
    {"system_end", builtins::system_end, nullptr},
    // user configuration
    {"get_auto_speed", builtins::get_auto_speed, nullptr},
    {"get_effect_speed", builtins::get_effect_speed, nullptr},
    {"get_font_anti", builtins::get_font_anti, nullptr},
    {"get_font_bold", builtins::get_font_bold, nullptr},
    {"get_font_shadow", builtins::get_font_shadow, nullptr},
    {"get_fuchidori", builtins::get_fuchidori, nullptr},
    {"get_moji_speed", builtins::get_moji_speed, nullptr},
    {"is_quickload_failsafe", builtins::is_quickload_failsafe, nullptr},
    {"is_quicksave_failsafe", builtins::is_quicksave_failsafe, nullptr},
    {"is_talk_female", builtins::is_talk_female, nullptr},
    {"is_talk_male", builtins::is_talk_male, nullptr},
    {"is_voice_continue", builtins::is_voice_continue, nullptr},
    {"is_voice_musicdown", builtins::is_voice_musicdown, nullptr},
    {"is_voice_panning", builtins::is_voice_panning, nullptr},
    {"set_auto_speed", builtins::set_auto_speed, nullptr},
    {"set_effect_speed", builtins::set_effect_speed, nullptr},
    {"set_moji_speed", builtins::set_moji_speed, nullptr},
    {"set_music_volume", builtins::set_music_volume, nullptr},
    {"set_quickload_failsafe", builtins::set_quickload_failsafe, nullptr},
    {"set_quicksave_failsafe", builtins::set_quicksave_failsafe, nullptr},
    {"set_sound_volume", builtins::set_sound_volume, nullptr},
    {"set_voice_volume", builtins::set_voice_volume, nullptr},
    {"voice_musicdown_vol", builtins::voice_musicdown_vol, nullptr},
    // configuration dialogs
    {"add_private_font", builtins::add_private_font, nullptr},
    {"font_dialog$", builtins::font_dialog_s, nullptr},
    {"get_font_name$", builtins::get_font_name_s, nullptr},
    {"get_voice_setup", builtins::get_voice_setup, nullptr},
    {"set_font_filter", builtins::set_font_filter, nullptr},
    {"set_font_name", builtins::set_font_name, nullptr},
    {"voice_setup", builtins::voice_setup, nullptr},
    {"voice_text_setup", builtins::voice_text_setup, nullptr},
    // shell system builtins
    {"archive_open", builtins::archive_open, nullptr},
    {"archive_release", builtins::archive_release, nullptr},
    {"client_height", builtins::client_height, nullptr},
    {"client_width", builtins::client_width, nullptr},
    {"dialog_input$", builtins::dialog_input_s, nullptr},
    {"drag_accept_files", builtins::drag_accept_files, nullptr},
    {"get_drag_filename$", builtins::get_drag_filename_s, nullptr},
    {"get_system_default_lcid", builtins::get_system_default_lcid, nullptr},
    {"ignore_input", builtins::ignore_input, nullptr},
    {"is_develop_mode", builtins::is_develop_mode, nullptr},
    {"is_log_no_pic", builtins::is_log_no_pic, nullptr},
    {"is_log_no_voice", builtins::is_log_no_voice, nullptr},
    {"is_report_no_pic", builtins::is_report_no_pic, nullptr},
    {"is_report_no_voice", builtins::is_report_no_voice, nullptr},
    {"open_url", builtins::open_url, nullptr},
    {"set_fast_mode_flag", builtins::set_fast_mode_flag, nullptr},
    {"set_wallpaper", builtins::set_wallpaper, nullptr},
    {"speed_setup_dialog", builtins::speed_setup_dialog, nullptr},
    {"stub_zero", builtins::stub_zero, nullptr},
    {"volume_setup_dialog", builtins::volume_setup_dialog, nullptr},
    // keyboard and mouse input
    {"capslock_get", builtins::capslock_get, nullptr},
    {"capslock_set", builtins::capslock_set, nullptr},
    {"input_lock", builtins::input_lock, nullptr},
    {"input_reset", builtins::input_reset, nullptr},
    {"joy_is_enable", builtins::joy_is_enable, nullptr},
    {"joy_set_enable", builtins::joy_set_enable, nullptr},
    {"key_async", builtins::key_async, nullptr},
    {"key_counter", builtins::key_counter, nullptr},
    {"set_joy", builtins::set_joy, nullptr},
    // clickable regions and mouse capture
    {"get_key_bits", builtins::get_key_bits, nullptr},
    {"get_mouse_x", builtins::get_mouse_x, nullptr},
    {"get_mouse_y", builtins::get_mouse_y, nullptr},
    {"mouse_capture_end", builtins::mouse_capture_end, nullptr},
    {"mouse_capture_init", builtins::mouse_capture_init, nullptr},
    {"mouse_capture_step", nullptr, builtins::mouse_capture_step},
    {"region_add", builtins::region_add, nullptr},
    {"region_callbacks", builtins::region_callbacks, nullptr},
    {"region_clear", builtins::region_clear, nullptr},
    {"region_offset", builtins::region_offset, nullptr},
    {"region_step", nullptr, builtins::region_step},
    {"set_mouse_capture_left", builtins::set_mouse_capture_left, nullptr},
    {"set_mouse_capture_right", builtins::set_mouse_capture_right, nullptr},
    // tabbed configuration dialog
    {"all_setup_dialog", builtins::all_setup_dialog, nullptr},
};

// The span views kTable in place, without a copy. The array has static storage, so the view stays
// good for the whole run and the caller has nothing to free; the rows are const and cannot be
// changed through it. The length comes from the array type, so a row added above makes the span
// one longer with no count to keep in step. Rows are in alphabetical order only inside their
// groups ("system_end" is followed by "get_auto_speed"), so code that wants to search by halves
// must sort its own copy first. kTable is local to this source file, which makes this function the
// way in from outside.
std::span<const NamedBuiltin> ShellBuiltinTable() { return kTable; }
