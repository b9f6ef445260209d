/*
 * Connects the script-visible names of the sprite and screen-hold builtins to their handlers and
 * passes on the installation of the animation step. The dispatcher gets the table through
 * SpriteBuiltinTable; the handlers themselves then find sprites by the ids that scripts pass. The
 * table needs no setup, but animations advance only once InstallSpriteBuiltinHooks has been
 * called.
 */
#include "graphics/sprite/sprite_builtins.h"

#include "graphics/sprite/animate.h"
#include "graphics/sprite/sprite_builtin_handlers.h"

// The string is the name a script uses and need not equal the function's: the two scale getters,
// which give floats, end in % here but not in C++. Rows are kept in alphabetical order. A new
// builtin needs its declaration in sprite_builtin_handlers.h and a row here, or it is missing from
// the table that the dispatcher receives.
static const NamedBuiltin kTable[] = {
    // sprites
    {"invalidate_rect", builtins::invalidate_rect, nullptr},
    {"screen_hold", builtins::screen_hold, nullptr},
    {"screen_resume", builtins::screen_resume, nullptr},
    {"sprite_alfa_define", builtins::sprite_alfa_define, nullptr},
    {"sprite_alfa_define_sync", builtins::sprite_alfa_define_sync, nullptr},
    {"sprite_alfa_set", builtins::sprite_alfa_set, nullptr},
    {"sprite_alfa_wait", builtins::sprite_alfa_wait, nullptr},
    {"sprite_animate_add", builtins::sprite_animate_add, nullptr},
    {"sprite_animate_define", builtins::sprite_animate_define, nullptr},
    {"sprite_animate_define_sync", builtins::sprite_animate_define_sync, nullptr},
    {"sprite_animate_wait", builtins::sprite_animate_wait, nullptr},
    {"sprite_clip", builtins::sprite_clip, nullptr},
    {"sprite_create", builtins::sprite_create, nullptr},
    {"sprite_create_file", builtins::sprite_create_file, nullptr},
    {"sprite_create_file_rotate", builtins::sprite_create_file_rotate, nullptr},
    {"sprite_create_rotate", builtins::sprite_create_rotate, nullptr},
    {"sprite_get_page", builtins::sprite_get_page, nullptr},
    {"sprite_get_pos_x", builtins::sprite_get_pos_x, nullptr},
    {"sprite_get_pos_y", builtins::sprite_get_pos_y, nullptr},
    {"sprite_is_exist", builtins::sprite_is_exist, nullptr},
    {"sprite_is_move", builtins::sprite_is_move, nullptr},
    {"sprite_len_x", builtins::sprite_len_x, nullptr},
    {"sprite_len_y", builtins::sprite_len_y, nullptr},
    {"sprite_move", builtins::sprite_move, nullptr},
    {"sprite_move_wait", builtins::sprite_move_wait, nullptr},
    {"sprite_page_auto_release", builtins::sprite_page_auto_release, nullptr},
    {"sprite_paste", builtins::sprite_paste, nullptr},
    {"sprite_pop", builtins::sprite_pop, nullptr},
    {"sprite_priority_high", builtins::sprite_priority_high, nullptr},
    {"sprite_priority_high_single", builtins::sprite_priority_high_single, nullptr},
    {"sprite_priority_low", builtins::sprite_priority_low, nullptr},
    {"sprite_priority_low_single", builtins::sprite_priority_low_single, nullptr},
    {"sprite_push", builtins::sprite_push, nullptr},
    {"sprite_release", builtins::sprite_release, nullptr},
    {"sprite_rotate", builtins::sprite_rotate, nullptr},
    {"sprite_set_smooth_animation", builtins::sprite_set_smooth_animation, nullptr},
    {"sprite_tl_set", builtins::sprite_tl_set, nullptr},
    {"sprite_xmodify_define", builtins::sprite_xmodify_define, nullptr},
    {"sprite_xmodify_get%", builtins::sprite_xmodify_get, nullptr},
    {"sprite_xmodify_set", builtins::sprite_xmodify_set, nullptr},
    {"sprite_ymodify_define", builtins::sprite_ymodify_define, nullptr},
    {"sprite_ymodify_get%", builtins::sprite_ymodify_get, nullptr},
    {"sprite_ymodify_set", builtins::sprite_ymodify_set, nullptr},
};

// The span refers to the static array without copying it, so it stays valid for the whole run, and
// its length follows the number of rows.
std::span<const NamedBuiltin> SpriteBuiltinTable() { return kTable; }

// Until this runs, StepSprite only clears the marked flag. ResetSpritesForTests drops the step
// hook, so a test that needs animation must call this again afterwards.
void InstallSpriteBuiltinHooks() { InstallSpriteAnimationHooks(); }
