// Builtins that work on the scheduler itself: waits on the script clock and
// on input, skip and auto modes, thread ends, the script clock's rate, and
// the input, cursor and screen-mode switches of the scripts.
#pragma once

namespace builtins {
int wait(int argc);
int draw_wait(int argc);
int timer_sync(int argc);
int reset_fast_mode(int argc);
int set_fast_mode(int argc);
int set_read_skip_mode(int argc);
int set_auto_mode(int argc);
int set_full_skip_mode(int argc);
int forced_skip_cancel(int argc);
int is_fast_mode(int argc);
int is_auto_mode(int argc);
int is_forced_skip(int argc);
int is_line_read(int argc);
int set_skip_flags(int argc);
int set_auto_skip(int argc);
int fast_mode_disable(int argc);
int fast_mode_enable(int argc);
int next_choice_enable(int argc);
int next_choice_disable(int argc);
int prev_choice_enable(int argc);
int prev_choice_disable(int argc);
int set_time_scale(int argc);
int timer_absorb(int argc);
int thread_end(int argc);
int thread_is_exist(int argc);
int thread_set_exit(int argc);
int wait_key_bits(int argc);
int wait_key_release(int argc);
int get_click_bits(int argc);
int get_skip_flags(int argc);
int skip_to_next_choice(int argc);
int set_fast_mode_pref(int argc);
int mouse_enable(int argc);
int mouse_disable(int argc);
int mouse_move(int argc);
int mouse_set_pos(int argc);
int mouse_in_client(int argc);
int cursor_show(int argc);
int screen_mode(int argc);
int is_read(int argc);
int set_read_filter(int argc);
}  // namespace builtins

// The menu refresh that follows a change of the choice flags.
void SetMenuRefreshHook(void (*refresh)());
auto GetMenuRefreshHook() -> void (*)();
