#include "runtime/vm/builtins.h"

#include <algorithm>
#include <vector>

#include "graphics/page/pixel_builtins.h"
#include "runtime/debug/error.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/events.h"
#include "runtime/vm/file_builtins.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/library_builtins.h"
#include "runtime/vm/object.h"
#include "runtime/vm/registry_builtins.h"
#include "runtime/vm/scheduler_builtins.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/startup.h"

namespace {

struct NamedBuiltin {
  const char* name;
  StackBuiltin stack;
  DirectBuiltin direct;
};

int builtin_nop(int) {
  PushInt(0);
  return 0;
}

// Every builtin scripts can call, by the subsystem that carries it. An entry
// without a handler belongs to a subsystem not built yet and says so.
const NamedBuiltin kBuiltins[] = {
    // threads
    {"thread_begin", thread_begin, nullptr},
    {"thread_begin_child", thread_begin_child, nullptr},
    // loading and calling scripts
    {"call", nullptr, call},
    {"call_sub", nullptr, call_sub},
    {"call_sub_str", nullptr, call_sub_str},
    {"exec", nullptr, exec},
    {"exec_func", nullptr, exec_func},
    {"load_library", nullptr, load_library},
    // scheduler, waits and modes
    {"cursor_show", nullptr, nullptr},
    {"draw_wait", builtins::draw_wait, nullptr},
    {"exit", builtins::script_exit, nullptr},
    {"fast_mode_disable", builtins::fast_mode_disable, nullptr},
    {"fast_mode_enable", builtins::fast_mode_enable, nullptr},
    {"forced_skip_cancel", builtins::forced_skip_cancel, nullptr},
    {"get_click_bits", nullptr, nullptr},
    {"get_skip_flags", nullptr, nullptr},
    {"is_auto_mode", builtins::is_auto_mode, nullptr},
    {"is_fast_mode", builtins::is_fast_mode, nullptr},
    {"is_forced_skip", builtins::is_forced_skip, nullptr},
    {"is_line_read", builtins::is_line_read, nullptr},
    {"is_read", builtins::is_read, nullptr},
    {"mouse_disable", nullptr, nullptr},
    {"mouse_enable", nullptr, nullptr},
    {"mouse_in_client", nullptr, nullptr},
    {"mouse_move", nullptr, nullptr},
    {"mouse_set_pos", nullptr, nullptr},
    {"next_choice_disable", builtins::next_choice_disable, nullptr},
    {"next_choice_enable", builtins::next_choice_enable, nullptr},
    {"prev_choice_disable", builtins::prev_choice_disable, nullptr},
    {"prev_choice_enable", builtins::prev_choice_enable, nullptr},
    {"reset_exec", builtins::reset_exec, nullptr},
    {"reset_fast_mode", builtins::reset_fast_mode, nullptr},
    {"screen_mode", nullptr, nullptr},
    {"set_auto_mode", builtins::set_auto_mode, nullptr},
    {"set_auto_skip", builtins::set_auto_skip, nullptr},
    {"set_fast_mode", builtins::set_fast_mode, nullptr},
    {"set_fast_mode_pref", nullptr, nullptr},
    {"set_full_skip_mode", builtins::set_full_skip_mode, nullptr},
    {"set_read_filter", builtins::set_read_filter, nullptr},
    {"set_read_skip_mode", builtins::set_read_skip_mode, nullptr},
    {"set_skip_flags", builtins::set_skip_flags, nullptr},
    {"set_time_scale", builtins::set_time_scale, nullptr},
    {"skip_to_next_choice", nullptr, nullptr},
    {"system_end", builtins::system_end, nullptr},
    {"thread_end", builtins::thread_end, nullptr},
    {"thread_is_exist", builtins::thread_is_exist, nullptr},
    {"thread_set_exit", builtins::thread_set_exit, nullptr},
    {"timer_absorb", builtins::timer_absorb, nullptr},
    {"timer_sync", builtins::timer_sync, nullptr},
    {"wait", builtins::wait, nullptr},
    {"wait_key_bits", nullptr, nullptr},
    {"wait_key_release", nullptr, nullptr},
    // events
    {"do_event", nullptr, builtins::do_event},
    {"do_event_single", nullptr, builtins::do_event_single},
    {"event_hook", builtins::event_hook, nullptr},
    {"event_hook_first", builtins::event_hook_first, nullptr},
    {"event_release", builtins::event_release, nullptr},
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
    {"is_save_menu_disabled", nullptr, nullptr},
    {"loadsave_dialog", nullptr, nullptr},
    {"save_disable", nullptr, nullptr},
    {"save_enable", nullptr, nullptr},
    {"save_menu_disable", nullptr, nullptr},
    {"save_menu_enable", nullptr, nullptr},
    {"system_mode_begin", nullptr, nullptr},
    {"system_mode_end", nullptr, nullptr},
    // debug output and message boxes
    {"debugout", nullptr, nullptr},
    {"debugout_dialog", nullptr, nullptr},
    {"dialog_ask_ok", nullptr, nullptr},
    {"dialog_ask_okcancel", nullptr, nullptr},
    {"dialog_ask_retrycancel", nullptr, nullptr},
    {"dialog_ask_yesno", nullptr, nullptr},
    {"dialog_error_ok", nullptr, nullptr},
    {"dialog_error_okcancel", nullptr, nullptr},
    {"dialog_error_retrycancel", nullptr, nullptr},
    {"dialog_error_yesno", nullptr, nullptr},
    {"dialog_ok", nullptr, nullptr},
    {"dialog_okcancel", nullptr, nullptr},
    {"dialog_retrycancel", nullptr, nullptr},
    {"dialog_warning_ok", nullptr, nullptr},
    {"dialog_warning_okcancel", nullptr, nullptr},
    {"dialog_warning_retrycancel", nullptr, nullptr},
    {"dialog_warning_yesno", nullptr, nullptr},
    {"dialog_yesno", nullptr, nullptr},
    // numbers, strings and arrays
    {"abs", builtins::abs, nullptr},
    {"atoi", builtins::atoi, nullptr},
    {"cos%", builtins::cos_f, nullptr},
    {"crc32str", builtins::crc32str, nullptr},
    {"dim_copy#", builtins::dim_copy_ia, nullptr},
    {"dim_copy$#", builtins::dim_copy_sa, nullptr},
    {"dim_copy%#", builtins::dim_copy_fa, nullptr},
    {"dim_create#", builtins::dim_create_ia, nullptr},
    {"dim_create$#", builtins::dim_create_sa, nullptr},
    {"dim_create%#", builtins::dim_create_fa, nullptr},
    {"dim_release#", builtins::dim_release_ia, nullptr},
    {"dim_release$#", builtins::dim_release_sa, nullptr},
    {"dim_release%#", builtins::dim_release_fa, nullptr},
    {"itoa$", builtins::itoa_s, nullptr},
    {"max", builtins::max, nullptr},
    {"min", builtins::min, nullptr},
    {"num_strsplit", builtins::num_strsplit, nullptr},
    {"rand", builtins::rand, nullptr},
    {"rand_float", builtins::rand_float, nullptr},
    {"sin%", builtins::sin_f, nullptr},
    {"strcmp", builtins::strcmp, nullptr},
    {"strdate$", builtins::strdate_s, nullptr},
    {"stricmp", builtins::stricmp, nullptr},
    {"strleft$", builtins::strleft_s, nullptr},
    {"strlen", builtins::strlen, nullptr},
    {"strlwr$", builtins::strlwr_s, nullptr},
    {"strmatch", builtins::strmatch, nullptr},
    {"strmid$", builtins::strmid_s, nullptr},
    {"strright$", builtins::strright_s, nullptr},
    {"strsplit$", builtins::strsplit_s, nullptr},
    {"strstr", builtins::strstr, nullptr},
    {"strtime$", builtins::strtime_s, nullptr},
    {"strupr$", builtins::strupr_s, nullptr},
    {"tan%", builtins::tan_f, nullptr},
    {"timer", builtins::timer, nullptr},
    {"timer_progress", builtins::timer_progress, nullptr},
    // text files, registry, variables by name
    {"file_close", builtins::file_close, nullptr},
    {"file_open", builtins::file_open, nullptr},
    {"file_puts", builtins::file_puts, nullptr},
    {"file_read", builtins::file_read, nullptr},
    {"file_read$", builtins::file_read_s, nullptr},
    {"file_read_code_line$", builtins::file_read_code_line_s, nullptr},
    {"file_read_line$", builtins::file_read_line_s, nullptr},
    {"file_write_open", builtins::file_write_open, nullptr},
    {"get_variable", builtins::get_variable, nullptr},
    {"get_variable$", builtins::get_variable_s, nullptr},
    {"get_variable_silent", builtins::get_variable_silent, nullptr},
    {"get_variable_silent$", builtins::get_variable_silent_s, nullptr},
    {"reg_read", builtins::reg_read, nullptr},
    {"reg_read$", builtins::reg_read_s, nullptr},
    {"reg_write", builtins::reg_write, nullptr},
    {"reg_write_string", builtins::reg_write_string, nullptr},
    {"set_variable", builtins::set_variable, nullptr},
    // development support
    {"builtin_nop", builtin_nop, nullptr},
    {"builtin_nop2", builtin_nop, nullptr},
    // user configuration
    {"get_auto_speed", nullptr, nullptr},
    {"get_effect_speed", nullptr, nullptr},
    {"get_font_anti", nullptr, nullptr},
    {"get_font_bold", nullptr, nullptr},
    {"get_font_shadow", nullptr, nullptr},
    {"get_fuchidori", nullptr, nullptr},
    {"get_moji_speed", nullptr, nullptr},
    {"is_quickload_failsafe", nullptr, nullptr},
    {"is_quicksave_failsafe", nullptr, nullptr},
    {"is_talk_female", nullptr, nullptr},
    {"is_talk_male", nullptr, nullptr},
    {"is_voice_continue", nullptr, nullptr},
    {"is_voice_musicdown", nullptr, nullptr},
    {"is_voice_panning", nullptr, nullptr},
    {"set_auto_speed", nullptr, nullptr},
    {"set_effect_speed", nullptr, nullptr},
    {"set_moji_speed", nullptr, nullptr},
    {"set_music_volume", nullptr, nullptr},
    {"set_quickload_failsafe", nullptr, nullptr},
    {"set_quicksave_failsafe", nullptr, nullptr},
    {"set_sound_volume", nullptr, nullptr},
    {"set_voice_volume", nullptr, nullptr},
    {"voice_musicdown_vol", nullptr, nullptr},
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
    {"capslock_get", nullptr, nullptr},
    {"capslock_set", nullptr, nullptr},
    {"input_lock", nullptr, nullptr},
    {"input_reset", nullptr, nullptr},
    {"joy_is_enable", nullptr, nullptr},
    {"joy_set_enable", nullptr, nullptr},
    {"key_async", nullptr, nullptr},
    {"key_counter", nullptr, nullptr},
    {"set_joy", nullptr, nullptr},
    // clickable regions and mouse capture
    {"get_key_bits", nullptr, nullptr},
    {"get_mouse_x", nullptr, nullptr},
    {"get_mouse_y", nullptr, nullptr},
    {"mouse_capture_end", nullptr, nullptr},
    {"mouse_capture_init", nullptr, nullptr},
    {"mouse_capture_step", nullptr, nullptr},
    {"region_add", nullptr, nullptr},
    {"region_callbacks", nullptr, nullptr},
    {"region_clear", nullptr, nullptr},
    {"region_offset", nullptr, nullptr},
    {"region_step", nullptr, nullptr},
    {"set_mouse_capture_left", nullptr, nullptr},
    {"set_mouse_capture_right", nullptr, nullptr},
    // tabbed configuration dialog
    {"all_setup_dialog", nullptr, nullptr},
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
    // image lookup
    {"pic_is_exist", nullptr, nullptr},
    // sprites
    {"invalidate_rect", nullptr, nullptr},
    {"screen_hold", nullptr, nullptr},
    {"screen_resume", nullptr, nullptr},
    {"sprite_alfa_define", nullptr, nullptr},
    {"sprite_alfa_define_sync", nullptr, nullptr},
    {"sprite_alfa_set", nullptr, nullptr},
    {"sprite_alfa_wait", nullptr, nullptr},
    {"sprite_animate_add", nullptr, nullptr},
    {"sprite_animate_define", nullptr, nullptr},
    {"sprite_animate_define_sync", nullptr, nullptr},
    {"sprite_animate_wait", nullptr, nullptr},
    {"sprite_clip", nullptr, nullptr},
    {"sprite_create", nullptr, nullptr},
    {"sprite_create_file", nullptr, nullptr},
    {"sprite_create_file_rotate", nullptr, nullptr},
    {"sprite_create_rotate", nullptr, nullptr},
    {"sprite_get_page", nullptr, nullptr},
    {"sprite_get_pos_x", nullptr, nullptr},
    {"sprite_get_pos_y", nullptr, nullptr},
    {"sprite_is_exist", nullptr, nullptr},
    {"sprite_is_move", nullptr, nullptr},
    {"sprite_len_x", nullptr, nullptr},
    {"sprite_len_y", nullptr, nullptr},
    {"sprite_move", nullptr, nullptr},
    {"sprite_move_wait", nullptr, nullptr},
    {"sprite_page_auto_release", nullptr, nullptr},
    {"sprite_paste", nullptr, nullptr},
    {"sprite_pop", nullptr, nullptr},
    {"sprite_priority_high", nullptr, nullptr},
    {"sprite_priority_high_single", nullptr, nullptr},
    {"sprite_priority_low", nullptr, nullptr},
    {"sprite_priority_low_single", nullptr, nullptr},
    {"sprite_push", nullptr, nullptr},
    {"sprite_release", nullptr, nullptr},
    {"sprite_rotate", nullptr, nullptr},
    {"sprite_set_smooth_animation", nullptr, nullptr},
    {"sprite_tl_set", nullptr, nullptr},
    {"sprite_xmodify_define", nullptr, nullptr},
    {"sprite_xmodify_get%", nullptr, nullptr},
    {"sprite_xmodify_set", nullptr, nullptr},
    {"sprite_ymodify_define", nullptr, nullptr},
    {"sprite_ymodify_get%", nullptr, nullptr},
    {"sprite_ymodify_set", nullptr, nullptr},
    // screen
    {"full_screen_height", nullptr, nullptr},
    {"full_screen_width", nullptr, nullptr},
    {"get_frontbuffer", nullptr, nullptr},
    {"screen_size", nullptr, nullptr},
    {"screen_view", nullptr, nullptr},
    {"set_frontbuffer", nullptr, nullptr},
    {"set_syukusyou", nullptr, nullptr},
    // fonts
    {"fontout", nullptr, nullptr},
    {"fontout_antialias", nullptr, nullptr},
    {"fontout_color", nullptr, nullptr},
    {"fontout_font", nullptr, nullptr},
    {"fontout_locate", nullptr, nullptr},
    {"fontout_pop", nullptr, nullptr},
    {"fontout_push", nullptr, nullptr},
    {"load_font", nullptr, nullptr},
    {"set_font_cache", nullptr, nullptr},
    // text window and backlog
    {"backlog_cut", nullptr, nullptr},
    {"backlog_next_page", nullptr, nullptr},
    {"backlog_next_screen", nullptr, nullptr},
    {"backlog_page_count", nullptr, nullptr},
    {"backlog_prev_page", nullptr, nullptr},
    {"backlog_prev_screen", nullptr, nullptr},
    {"backlog_screen_count", nullptr, nullptr},
    {"backlog_seek", nullptr, nullptr},
    {"console_cls", nullptr, nullptr},
    {"console_color", nullptr, nullptr},
    {"console_font", nullptr, nullptr},
    {"console_locate", nullptr, nullptr},
    {"console_nowait_off", nullptr, nullptr},
    {"console_nowait_on", nullptr, nullptr},
    {"console_off", nullptr, nullptr},
    {"console_on", nullptr, nullptr},
    {"console_pos_set", nullptr, nullptr},
    {"console_replay", nullptr, nullptr},
    {"console_replay_nowait", nullptr, nullptr},
    {"console_set", nullptr, nullptr},
    {"console_shown", nullptr, nullptr},
    {"console_x", nullptr, nullptr},
    {"console_y", nullptr, nullptr},
    // message layout
    {"backlog_clear", nullptr, nullptr},
    {"backlog_resume", nullptr, nullptr},
    {"backlog_suspend", nullptr, nullptr},
    {"console_font_size", nullptr, nullptr},
    {"console_newline_once", nullptr, nullptr},
    {"console_x_abs", nullptr, nullptr},
    {"console_y_abs", nullptr, nullptr},
    {"get_last_line$", nullptr, nullptr},
    {"get_last_msg$", nullptr, nullptr},
    {"page_voice_count", nullptr, nullptr},
    {"page_voice_name", nullptr, nullptr},
    {"page_voice_name2", nullptr, nullptr},
    {"page_voice_value", nullptr, nullptr},
    {"page_voice_value2", nullptr, nullptr},
    {"set_voice_skip", nullptr, nullptr},
    {"voice_next_alt", nullptr, nullptr},
    // music, voice and effect slots
    {"is_sound_file", nullptr, nullptr},
    {"music", nullptr, nullptr},
    {"music_fade", nullptr, nullptr},
    {"music_fadeout", nullptr, nullptr},
    {"music_fadeout_wait", nullptr, nullptr},
    {"music_freq", nullptr, nullptr},
    {"music_pair", nullptr, nullptr},
    {"music_pause", nullptr, nullptr},
    {"music_recall", nullptr, nullptr},
    {"music_remember", nullptr, nullptr},
    {"music_replace", nullptr, nullptr},
    {"music_replace_pair", nullptr, nullptr},
    {"music_reset_stat", nullptr, nullptr},
    {"music_resume", nullptr, nullptr},
    {"music_stat", nullptr, nullptr},
    {"music_stop", nullptr, nullptr},
    {"music_vol", nullptr, nullptr},
    {"music_wait", nullptr, nullptr},
    {"sound", nullptr, nullptr},
    {"sound2", nullptr, nullptr},
    {"sound2_fade", nullptr, nullptr},
    {"sound2_fadeout", nullptr, nullptr},
    {"sound2_get_fn$", nullptr, nullptr},
    {"sound2_get_loops", nullptr, nullptr},
    {"sound2_pair", nullptr, nullptr},
    {"sound2_pan", nullptr, nullptr},
    {"sound2_stat", nullptr, nullptr},
    {"sound2_stop", nullptr, nullptr},
    {"sound2_vol", nullptr, nullptr},
    {"sound2_wait", nullptr, nullptr},
    {"sound3", nullptr, nullptr},
    {"sound3_fade", nullptr, nullptr},
    {"sound3_fadeout", nullptr, nullptr},
    {"sound3_get_fn$", nullptr, nullptr},
    {"sound3_get_loops", nullptr, nullptr},
    {"sound3_pair", nullptr, nullptr},
    {"sound3_pan", nullptr, nullptr},
    {"sound3_stat", nullptr, nullptr},
    {"sound3_stop", nullptr, nullptr},
    {"sound3_vol", nullptr, nullptr},
    {"sound3_wait", nullptr, nullptr},
    {"sound4", nullptr, nullptr},
    {"sound4_fade", nullptr, nullptr},
    {"sound4_fadeout", nullptr, nullptr},
    {"sound4_get_fn$", nullptr, nullptr},
    {"sound4_get_loops", nullptr, nullptr},
    {"sound4_pair", nullptr, nullptr},
    {"sound4_pan", nullptr, nullptr},
    {"sound4_stat", nullptr, nullptr},
    {"sound4_stop", nullptr, nullptr},
    {"sound4_vol", nullptr, nullptr},
    {"sound4_wait", nullptr, nullptr},
    {"sound_exists", nullptr, nullptr},
    {"sound_fade", nullptr, nullptr},
    {"sound_fadeout", nullptr, nullptr},
    {"sound_get_fn$", nullptr, nullptr},
    {"sound_get_loops", nullptr, nullptr},
    {"sound_pair", nullptr, nullptr},
    {"sound_pan", nullptr, nullptr},
    {"sound_stat", nullptr, nullptr},
    {"sound_stop", nullptr, nullptr},
    {"sound_vol", nullptr, nullptr},
    {"sound_wait", nullptr, nullptr},
    {"voice", nullptr, nullptr},
    {"voice_direct", nullptr, nullptr},
    {"voice_fade", nullptr, nullptr},
    {"voice_fadeout", nullptr, nullptr},
    {"voice_get_fn$", nullptr, nullptr},
    {"voice_pan", nullptr, nullptr},
    {"voice_stat", nullptr, nullptr},
    {"voice_stop", nullptr, nullptr},
    {"voice_vol", nullptr, nullptr},
    {"voice_wait", nullptr, nullptr},
    // voice and sound channels
    {"sound_ch", nullptr, nullptr},
    {"sound_ch_fade", nullptr, nullptr},
    {"sound_ch_fadeout", nullptr, nullptr},
    {"sound_ch_get_fn$", nullptr, nullptr},
    {"sound_ch_pan", nullptr, nullptr},
    {"sound_ch_stat", nullptr, nullptr},
    {"sound_ch_stop", nullptr, nullptr},
    {"sound_ch_vol", nullptr, nullptr},
    {"sound_ch_wait", nullptr, nullptr},
    {"voice_ch", nullptr, nullptr},
    {"voice_ch_fade", nullptr, nullptr},
    {"voice_ch_fadeout", nullptr, nullptr},
    {"voice_ch_get_fn$", nullptr, nullptr},
    {"voice_ch_pan", nullptr, nullptr},
    {"voice_ch_stat", nullptr, nullptr},
    {"voice_ch_stop", nullptr, nullptr},
    {"voice_ch_vol", nullptr, nullptr},
    {"voice_ch_wait", nullptr, nullptr},
    // movies
    {"movie_is_playing", nullptr, nullptr},
    {"movie_play", nullptr, nullptr},
    {"movie_play_loop", nullptr, nullptr},
    {"movie_play_range", nullptr, nullptr},
    {"movie_stop", nullptr, nullptr},
    {"movie_texture_play", nullptr, nullptr},
    {"movie_texture_stop", nullptr, nullptr},
    {"movie_texture_update", nullptr, nullptr},
    {"movie_texture_volume", nullptr, nullptr},
    {"movie_volume", nullptr, nullptr},
    {"movie_wait", nullptr, nullptr},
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

std::vector<BuiltinEntry> MakeTable() {
  std::vector<BuiltinEntry> t;
  for (const NamedBuiltin& b : kBuiltins)
    t.push_back(BuiltinEntry{BuiltinHash(b.name), b.name, b.stack, b.direct});
  std::sort(t.begin(), t.end(),
            [](const BuiltinEntry& a, const BuiltinEntry& b) { return a.hash < b.hash; });
  return t;
}

const std::vector<BuiltinEntry>& Table() {
  static const std::vector<BuiltinEntry> table = MakeTable();
  return table;
}

}  // namespace

std::span<const BuiltinEntry> BuiltinTable() { return Table(); }

const BuiltinEntry* FindBuiltin(uint32_t hash) {
  // Scripts call a few builtins in loops: a direct-mapped cache of hits in
  // front of the binary search.
  static const BuiltinEntry* cache[256] = {};
  const BuiltinEntry*& slot = cache[(hash ^ hash >> 16) & 255];
  if (slot && slot->hash == hash) return slot;
  const auto& t = Table();
  auto it = std::lower_bound(t.begin(), t.end(), hash,
                             [](const BuiltinEntry& e, uint32_t h) { return e.hash < h; });
  if (it == t.end() || it->hash != hash) return nullptr;
  slot = &*it;
  return slot;
}

void CallBuiltin(int discard) {
  ScriptThread* t = CurrentThread();
  CallFrame* f = CurrentFrame();
  uint8_t* p = CodeAt(f->pc, 6);
  if (!p) {
    ScriptError(SJ("コード[%08X]がスクリプトの外にあります"), f->pc);
    f->pc = 0;
    return;
  }
  uint32_t hash = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  int n = int16_t(uint16_t(p[4] | p[5] << 8));
  f->pc += 6;
  const BuiltinEntry* e = FindBuiltin(hash);
  int avail = int(f->top - f->base);
  if (n < 0 || n > avail) {
    ScriptError(SJ("%s : 引数がスタックにありません"), e ? e->name : "builtin");
    n = n < 0 ? 0 : avail;
  }
  uint32_t base = f->top - uint32_t(n);
  if (e && e->direct) {
    e->direct(n, discard);
    return;
  }
  uint32_t before = f->top;
  int rc = 0;
  if (!e) {
    ScriptError(SJ("組み込み関数[%08X]は定義されていません"), hash);
    PushInt(0);
  } else if (!e->stack) {
    ScriptError("%s : not built yet", e->name);
    PushInt(0);
  } else {
    rc = e->stack(n);
  }
  FinishStackBuiltin(t, e, rc, base, before, discard);
}

void FinishStackBuiltin(ScriptThread* t, const BuiltinEntry* e, int rc, uint32_t base,
                        uint32_t before, int discard) {
  CallFrame* f = &t->frames[t->depth];
  if (rc != 0) {
    // Waits: the same instruction runs again at the thread's next turn.
    SetExecState(kExecYield);
    while (f->top > before) PopValue();
    f->pc -= 8;
    return;
  }
  if (f->top == before) {
    ScriptError("%s : no result", e ? e->name : "builtin");
    PushInt(0);
  }
  while (f->top > before + 1) {
    // Keep the first result only.
    ReleaseValue(t->stack[f->top - 1]);
    --f->top;
  }
  DropBuiltinArgs(base, f->top, discard);
}

// --- argument helpers --------------------------------------------------------------

int32_t ArgInt(int argc, int k, int32_t def) {
  if (k >= argc) return def;
  ValueCell* c = StackArg(k);
  if (!c) return def;
  if (c->type == kTypeInt) return c->v.i;
  if (c->type == kTypeFloat) return FloatToIntSafe(BitsToFloat(c->v.bits));
  ScriptError(SJ("引数(%d番目)の型が違います"), k + 1);
  return def;
}

float ArgFloat(int argc, int k, float def) {
  if (k >= argc) return def;
  ValueCell* c = StackArg(k);
  if (!c) return def;
  if (c->type == kTypeFloat) return BitsToFloat(c->v.bits);
  if (c->type == kTypeInt) return float(c->v.i);
  ScriptError(SJ("引数(%d番目)の型が違います"), k + 1);
  return def;
}

const char* ArgString(int argc, int k, const char* def) {
  if (k >= argc) return def;
  ValueCell* c = StackArg(k);
  if (!c) return def;
  if (c->type == kTypeString && c->v.str) return StringBytes(c->v.str);
  ScriptError(SJ("引数(%d番目)の型が違います"), k + 1);
  return def;
}
