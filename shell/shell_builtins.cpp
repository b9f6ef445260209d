#include "shell/shell_builtins.h"

#include "shell/input.h"
#include "shell/regions.h"
#include "shell/startup.h"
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
    {"add_private_font", nullptr, nullptr},
    {"font_dialog$", nullptr, nullptr},
    {"get_font_name$", nullptr, nullptr},
    {"get_voice_setup", nullptr, nullptr},
    {"set_font_filter", nullptr, nullptr},
    {"set_font_name", nullptr, nullptr},
    {"voice_setup", nullptr, nullptr},
    {"voice_text_setup", nullptr, nullptr},
    // shell system builtins
    {"archive_open", nullptr, nullptr},
    {"archive_release", nullptr, nullptr},
    {"client_height", nullptr, nullptr},
    {"client_width", nullptr, nullptr},
    {"dialog_input$", nullptr, nullptr},
    {"drag_accept_files", nullptr, nullptr},
    {"get_drag_filename$", nullptr, nullptr},
    {"get_system_default_lcid", nullptr, nullptr},
    {"ignore_input", nullptr, nullptr},
    {"is_develop_mode", nullptr, nullptr},
    {"is_log_no_pic", nullptr, nullptr},
    {"is_log_no_voice", nullptr, nullptr},
    {"is_report_no_pic", nullptr, nullptr},
    {"is_report_no_voice", nullptr, nullptr},
    {"open_url", nullptr, nullptr},
    {"set_fast_mode_flag", nullptr, nullptr},
    {"set_wallpaper", nullptr, nullptr},
    {"speed_setup_dialog", nullptr, nullptr},
    {"stub_zero", nullptr, nullptr},
    {"volume_setup_dialog", nullptr, nullptr},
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
    {"all_setup_dialog", nullptr, nullptr},
};

std::span<const NamedBuiltin> ShellBuiltinTable() { return kTable; }
