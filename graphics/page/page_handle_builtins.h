// The scripts' handle on pages: creating pages (empty, with an alpha page,
// or from an image file), releasing them, attaching and reading alpha
// pages, the draw mode, sizes of pages and of image files, copying an image
// file into a page, the image key, colour values, and the two builtins that
// move or zoom the displayed picture.
//
// Every page handle is checked first; misuse is reported with the builtin's
// name and the builtin carries on with its neutral result (0, or a 1 x 1
// page for the builtins that make pages from files).
#pragma once

namespace builtins {

int page_create(int argc);                // width, height[, true colour = 1]
int page_create_withalfa(int argc);       // width, height[, true colour = 1]
int page_create_file(int argc);           // file
int page_create_file_withalfa(int argc);  // file
int page_release(int argc);               // page
int page_is_exist(int argc);              // page
int page_set_antidata(int argc);          // page[, alpha page = 0]
int get_alfapage(int argc);               // page or sprite
int page_drawmode(int argc);              // page, mode
int page_len_x(int argc);                 // page
int page_len_y(int argc);                 // page
int pic_len_x(int argc);                  // file
int pic_len_y(int argc);                  // file
int pic_unpack(int argc);                 // page, file[, x = 0[, y = 0]]
int pic_key_set(int argc);                // key string
int rgb(int argc);                        // r, g, b
int rgba(int argc);                       // r, g, b, a
int screen_shake(int argc);               // x, y
int grp_zoom(int argc);                   // zoom (float)

}  // namespace builtins
