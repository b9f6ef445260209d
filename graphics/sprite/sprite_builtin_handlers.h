// The scripts' handle on sprites: creating them from pages and image files,
// placing, clipping, stamping, ordering and hiding them, their move, frame,
// transparency, rotation and scale animations and the waits for them, and
// the screen-update hold.
//
// Every sprite handle is looked up first; a missing sprite is reported with
// the builtin's message and the builtin pushes its neutral result (0; 1.0
// for the scale getters). Creation failures push 0 as the handle.
//
// Time arguments of moves and scale tables carry easing bits (0x40000000
// and 0x20000000 ease x in and out, 0x10000000 and 0x08000000 ease y); the
// duration is the argument AND 0x84ffffff. Angles and scales are floats:
// an integer argument is taken by its bits.
#pragma once

namespace builtins {

// ---- creation, release and placement (sprite_handle_builtins.cpp) ----------------
int sprite_create(int argc);              // page[, x, y, xl, yl[, topage]]
int sprite_create_rotate(int argc);       // as sprite_create
int sprite_create_file(int argc);         // file[, x, y, xl, yl[, topage]]
int sprite_create_file_rotate(int argc);  // as sprite_create_file
int sprite_clip(int argc);                // sp, x, y, xl, yl
int sprite_release(int argc);             // sp
int sprite_page_auto_release(int argc);   // sp
int sprite_paste(int argc);               // sp, page[, x, y]
int sprite_move(int argc);                // sp, x, y[, time]
int sprite_get_pos_x(int argc);           // sp
int sprite_get_pos_y(int argc);           // sp
int sprite_is_move(int argc);             // sp
int sprite_is_exist(int argc);            // sp
int sprite_len_x(int argc);               // sp
int sprite_len_y(int argc);               // sp
int sprite_get_page(int argc);            // sp
int sprite_push(int argc);                // [sp]
int sprite_pop(int argc);                 // [sp]
int sprite_priority_low(int argc);        // sp[, ref]
int sprite_priority_high(int argc);       // sp[, ref]
int sprite_priority_low_single(int argc);   // sp[, ref]
int sprite_priority_high_single(int argc);  // sp[, ref]
int screen_hold(int argc);
int screen_resume(int argc);
int invalidate_rect(int argc);            // page[, x, y, xl, yl]

// ---- animations and waits (animation_builtins.cpp) --------------------------------
int sprite_animate_define(int argc);       // sp[, frame, ms, ...[, last frame]]
int sprite_animate_add(int argc);          // sp, frame, ms, ...[, last frame]
int sprite_animate_define_sync(int argc);  // sp, frame, ms, ...[, last frame]
int sprite_alfa_define(int argc);          // sp, value, ms, ...[, last value]
int sprite_alfa_define_sync(int argc);     // sp, value, ms, ...[, last value]
int sprite_alfa_set(int argc);             // sp, value[, ms = 0]
int sprite_tl_set(int argc);               // sp, value
int sprite_set_smooth_animation(int argc);  // sp
int sprite_rotate(int argc);               // sp, angle[, ms = 0[, repeat = 0]]
int sprite_xmodify_define(int argc);       // sp, scale, time, ...[, last scale]
int sprite_ymodify_define(int argc);
int sprite_xmodify_set(int argc);          // sp, scale[, time = 0]
int sprite_ymodify_set(int argc);
int sprite_xmodify_get(int argc);          // sp -> float
int sprite_ymodify_get(int argc);
int sprite_move_wait(int argc);            // sp
int sprite_animate_wait(int argc);         // sp
int sprite_alfa_wait(int argc);            // sp

}  // namespace builtins
