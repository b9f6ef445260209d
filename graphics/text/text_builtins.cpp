/*
 * Binds script-visible builtin names to the C++ functions of the font, text window, backlog and
 * message layout code, and hands the whole list out as one span. The functions are defined
 * elsewhere; the rows here decide which of two calling forms a name uses.
 */
#include "graphics/text/text_builtins.h"

#include "graphics/text/message.h"
#include "graphics/text/render.h"
#include "graphics/text/textwindow.h"

// A row fills exactly one of its two function columns. The first form takes the argument count and
// leaves its result on the stack. The second also receives the discard flag and must drop the
// arguments itself: console_cls, console_on and console_off finish their call before an event can
// fire, and the two replay builtins keep their arguments while the call repeats. Script names need
// not match the C++ names: "get_last_msg$" is bound to get_last_msg_s, and "page_voice_name" to
// page_voice_name_s without a "$".
static const NamedBuiltin kTable[] = {
    // fonts
    {"fontout", builtins::fontout, nullptr},
    {"fontout_antialias", builtins::fontout_antialias, nullptr},
    {"fontout_color", builtins::fontout_color, nullptr},
    {"fontout_font", builtins::fontout_font, nullptr},
    {"fontout_locate", builtins::fontout_locate, nullptr},
    {"fontout_pop", builtins::fontout_pop, nullptr},
    {"fontout_push", builtins::fontout_push, nullptr},
    {"load_font", builtins::load_font, nullptr},
    {"set_font_cache", builtins::set_font_cache, nullptr},
    // text window and backlog
    {"backlog_cut", builtins::backlog_cut, nullptr},
    {"backlog_next_page", builtins::backlog_next_page, nullptr},
    {"backlog_next_screen", builtins::backlog_next_screen, nullptr},
    {"backlog_page_count", builtins::backlog_page_count, nullptr},
    {"backlog_prev_page", builtins::backlog_prev_page, nullptr},
    {"backlog_prev_screen", builtins::backlog_prev_screen, nullptr},
    {"backlog_screen_count", builtins::backlog_screen_count, nullptr},
    {"backlog_seek", builtins::backlog_seek, nullptr},
    {"console_cls", nullptr, builtins::console_cls},
    {"console_color", builtins::console_color, nullptr},
    {"console_font", builtins::console_font, nullptr},
    {"console_locate", builtins::console_locate, nullptr},
    {"console_nowait_off", builtins::console_nowait_off, nullptr},
    {"console_nowait_on", builtins::console_nowait_on, nullptr},
    {"console_off", nullptr, builtins::console_off},
    {"console_on", nullptr, builtins::console_on},
    {"console_pos_set", builtins::console_pos_set, nullptr},
    {"console_replay", nullptr, builtins::console_replay},
    {"console_replay_nowait", nullptr, builtins::console_replay_nowait},
    {"console_set", builtins::console_set, nullptr},
    {"console_shown", builtins::console_shown, nullptr},
    {"console_x", builtins::console_x, nullptr},
    {"console_y", builtins::console_y, nullptr},
    // message layout
    {"backlog_clear", builtins::backlog_clear, nullptr},
    {"backlog_resume", builtins::backlog_resume, nullptr},
    {"backlog_suspend", builtins::backlog_suspend, nullptr},
    {"console_font_size", builtins::console_font_size, nullptr},
    {"console_newline_once", builtins::console_newline_once, nullptr},
    {"console_x_abs", builtins::console_x_abs, nullptr},
    {"console_y_abs", builtins::console_y_abs, nullptr},
    {"get_last_line$", builtins::get_last_line_s, nullptr},
    {"get_last_msg$", builtins::get_last_msg_s, nullptr},
    {"page_voice_count", builtins::page_voice_count, nullptr},
    {"page_voice_name", builtins::page_voice_name_s, nullptr},
    {"page_voice_name2", builtins::page_voice_name2_s, nullptr},
    {"page_voice_value", builtins::page_voice_value, nullptr},
    {"page_voice_value2", builtins::page_voice_value2, nullptr},
    {"set_voice_skip", builtins::set_voice_skip, nullptr},
    {"voice_next_alt", builtins::voice_next_alt, nullptr},
};

// The span points into the static table, so it stays valid for the whole run and the caller has
// nothing to free.
std::span<const NamedBuiltin> TextBuiltinTable() { return kTable; }
