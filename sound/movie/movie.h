// Movies: played in a rectangle of the game area by one of two window
// players (the MCI-like window, which can also loop and play a range, and
// the DirectShow-like video window, which plays a file once), or decoded
// frame by frame into a 24-bit page that scripts show with sprites (the
// texture movie, always the second player).
//
// A window movie lies over the game picture in the main window: its
// rectangle is taken out of the game's paint, and its pictures are drawn
// into it as they come due. While the system screen is up it is hidden
// (moved far outside the window); a hide count balances hides and shows.
//
// Movie files are opened by path under the game folder, never through the
// archives: the name as given, else under "movie\".
//
// Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/page/page.h"
#include "shell/window.h"

// 0 none (nothing plays), 1 the MCI window, 2 DirectShow.
void SetMovieMethod(int method);
int GetMovieMethod();

// The next volume (per mille) of both players, or of the second only.
void SetMovieVolume(int32_t volume);
void SetDsMovieVolume(int32_t volume);

// A window movie by the current method, in the rectangle (display-page
// pixels); the path is a real path. Loops and ranges play on the first
// player only.
void MoviePlay(const std::string& path, int32_t x, int32_t y, int32_t width, int32_t height);
void MoviePlayLoop(const std::string& path, int32_t x, int32_t y, int32_t width, int32_t height);
void MoviePlayRange(const std::string& path, int32_t start_ms, int32_t end_ms, int32_t x, int32_t y,
                    int32_t width, int32_t height);
// Stops every movie, window and texture.
void MovieStop();
int MovieIsPlaying();
void MovieHide();
void MovieShow();
// Places both windows at their rectangles again (after the presentation moved).
void MovieReposition();
// Takes the window movies' rectangles out of the paint that is starting.
void MovieValidateRect(WindowHandle window);

// The texture movie.
void DsMovieTexturePlay(const std::string& path, int loop, int32_t start_ms, int32_t end_ms);
// The texture page with the picture due now; kNoPage when there is no
// texture movie, or when a movie that does not loop has run its range (it
// is released then).
PageId MovieTextureFrame();
void DsMovieRelease();
int DsMovieIsPlaying();

// The real path of a movie named by a script (as given, else under
// "movie\"); empty when neither is a file.
std::string FindMovieFile(std::string_view sjis_name);

// Fills the seams that wait for the movies: the stop after every return of
// the interpreter, the system screen's hide and show, the movie method of
// the settings, the presentation's paint and the display modes' moves.
void InstallMovieHooks();

// ---- tests ----------------------------------------------------------------------

struct MovieWindowState {
  bool exists = false;  // a window (MCI) or a window movie's graph (DirectShow)
  int32_t x = 0, y = 0, width = 0, height = 0;  // the stored rectangle
  int hide_count = 0;
  int left = 0, top = 0, right = 0, bottom = 0;  // where the window lies in the main window
};
MovieWindowState GetMciWindowState();
MovieWindowState GetDsWindowState();
int32_t GetMovieNextVolume(int player);  // 1 or 2
// Waits until the movie that plays has decoded what is due now.
void SyncMovieForTests();
// Draws a window movie's picture that came due (the window timer's work).
void MovieTickForTests();
// Every movie stopped and the state back to the start.
void ResetMoviesForTests();

namespace builtins {
int movie_play(int argc);
int movie_play_loop(int argc);
int movie_play_range(int argc);
int movie_stop(int argc);
int movie_is_playing(int argc);
int movie_volume(int argc);
int movie_wait(int argc);
int movie_texture_play(int argc);
int movie_texture_volume(int argc);
int movie_texture_update(int argc);
int movie_texture_stop(int argc);
}  // namespace builtins
