// The two window players and the texture movie.
#include "sound/movie/movie.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/screen/display_mode.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/dirty.h"
#include "platform/clock.h"
#include "platform/movie.h"
#include "platform/sys.h"
#include "platform/text.h"
#include "platform/window.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/settings.h"
#include "runtime/save/save_hooks.h"
#include "runtime/vm/interp.h"
#include "shell/window.h"
#include "sound/stream/dsound.h"

namespace {

// Plays movies through two players: g_mci shows one in the main window, with repeat and ranges,
// and g_ds either does the same or copies frames into a page for drawing. A window timer fetches
// due pictures and paints them over the game picture, and the overlay hook paints the last one
// again after a presentation. Starting and releasing a window movie pumps messages, which may stop
// the very movie being handled, so the state is checked again after a pump. Both players' windows
// are hidden by a count and placed by mapping page coordinates to the window.
constexpr uintptr_t kMovieTimer = 0x4D56;  // the window movies' picture timer
constexpr uint32_t kMovieTimerMs = 10;
constexpr int32_t kHiddenShift = 5000;
// Not empty, so Visible depends on the hide count, not on this rectangle, to keep a hidden movie
// from being painted.
constexpr platform::WinRect kHiddenPlace{-8000, -8000, -7950, -7950};

// One player's window.
struct MovieWindow {
  // Owned by the player: whoever closes it must also clear the pointer, since a null file means
  // that nothing is loaded.
  platform::MovieFile* file = nullptr;
  // The script's rectangle, wide enough that x moved 5000 aside while hidden
  // and the far edges never overflow.
  int64_t x = 0, y = 0, width = 0, height = 0;  // x is 5000 less while hidden
  // A count, not a flag: hides nest, and the window is moved only on the steps from 0 to 1 and
  // from 1 to 0. An extra show takes it below 0, which still counts as visible.
  int hide = 0;
  // Where the picture is painted, in window coordinates; empty until the first placing.
  platform::WinRect placed{};
  // The serial of the picture held below; 0 means that none was fetched yet.
  uint64_t shown_serial = 0;
  std::vector<uint8_t> picture;  // the last picture drawn, top-down
};

// The window can exist without a file: between MciCreate and MciOpen, and after an open that
// failed.
struct MciPlayer {
  bool exists = false;
  std::string path;
  MovieWindow win;
  bool repeat = false;
  int32_t next_volume = 1000;
};

// One file serves either a window movie or a texture movie; window_movie tells which. Only a
// texture movie has a page, and it is released together with the file.
struct DsPlayer {
  MovieWindow win;  // file: the graph; the rectangle of the last window movie
  bool window_movie = false;
  int32_t next_volume = 1000;
  PageId texture = kNoPage;
  bool loop = false;
  bool length_known = true;
  int64_t start_ms = 0, end_ms = 0;
  // Clock time at which the current pass began, in the 32-bit milliseconds of TimeGetTime.
  uint32_t pass_start = 0;
};

// 1 plays through g_mci and 2 through g_ds; with another value the play functions do nothing.
int g_method = 0;
MciPlayer g_mci;
DsPlayer g_ds;
bool g_exit_handler = false;

// ---- the window ----------------------------------------------------------------------

int32_t Page32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Window coordinates far outside any window are held at a distance that
// the drawing's arithmetic takes without overflowing.
constexpr int32_t kFarOut = 1 << 24;
// Holds a coordinate within 16777216 either way, so the difference of two of them still fits 32
// bits.
int32_t Near(int32_t v) { return std::clamp(v, -kFarOut, kFarOut); }

// Maps both corners rather than one corner and a size, so the movie scales with the page. For a
// hidden window x is already shifted, and the result is shifted with it.
platform::WinRect Mapped(const MovieWindow& w) {
  return {Near(PageToWindowX(Page32(w.x))), Near(PageToWindowY(Page32(w.y))),
          Near(PageToWindowX(Page32(w.x + w.width))), Near(PageToWindowY(Page32(w.y + w.height)))};
}

void InvalidateMain() {
  if (GetMainWindow()) platform::InvalidateWindowRect(GetMainWindow(), nullptr);
}

// Gives the window about 60 ms to handle its messages. Handlers run in here and may stop or
// replace a movie, so callers must look at the player again afterwards.
void PumpWithPauses() {
  for (int k = 0; k < 3; ++k) {
    PumpMessages();
    platform::SleepMs(20);
  }
}

int32_t MovieDecibels(int32_t volume) { return VolumeToDecibels(volume, 1000); }

// The window movie that shows now: the MCI window's, else the video window's.
MovieWindow* ShownWindow() {
  if (g_mci.exists && g_mci.win.file) return &g_mci.win;
  if (g_ds.win.file && g_ds.window_movie) return &g_ds.win;
  return nullptr;
}

bool Visible(const MovieWindow& w) {
  return w.hide <= 0 && w.placed.right > w.placed.left && w.placed.bottom > w.placed.top;
}

// The picture has 3 bytes a pixel and no padding between rows, hence the row length of width x 3.
// The whole of it is stretched into the placed rectangle.
void PaintPicture(WindowHandle window, const MovieWindow& w) {
  const platform::MovieInfo info = platform::MovieGetInfo(w.file);
  if (w.picture.empty() || info.width <= 0) return;
  platform::PaintPixels(window, w.picture.data(), info.width, info.height, info.width * 3,
                        {0, 0, info.width, info.height}, w.placed);
}

// The presentation's paint drew the game picture: the movie lies over it.
void PaintOverlay(WindowHandle window) {
  if (MovieWindow* w = ShownWindow(); w && Visible(*w)) PaintPicture(window, *w);
}

// A picture that came due is drawn at once, as a window of its own would.
void DrawDuePicture() {
  MovieWindow* w = ShownWindow();
  if (!w) return;
  // Repeating is done here, on the timer: without its ticks a movie at its end would stay there.
  if (w == &g_mci.win && g_mci.repeat && platform::MovieAtEnd(w->file)) {
    platform::MovieSeek(w->file, 0);
    platform::MovieRun(w->file);
  }
  const uint64_t serial = platform::MovieFrameSerial(w->file);
  // Between two pictures the timer finds the same serial and leaves without copying or painting.
  if (serial == 0 || serial == w->shown_serial) return;
  const platform::MovieInfo info = platform::MovieGetInfo(w->file);
  // A 640 x 480 movie takes 640 x 480 x 3 = 921600 bytes.
  w->picture.resize(size_t(info.width) * size_t(info.height) * 3);
  // The serial is noted only after a successful copy, so a failed one is tried again at the next
  // tick.
  if (!platform::MovieCopyFrame(w->file, w->picture.data(), size_t(info.width) * 3, false)) return;
  w->shown_serial = serial;
  WindowHandle main = GetMainWindow();
  // A hidden movie still keeps its newest picture, ready for the overlay once it is shown again.
  if (!main || !Visible(*w)) return;
  PaintPicture(main, *w);
  platform::PresentWindow(main);
}

// Handles only the movie timer's message; with 0 the others are left to the rest of the window's
// handling.
int MovieWindowHook(WindowHandle, uint32_t msg, uintptr_t wparam, intptr_t) {
  if (msg != platform::WM_TIMER || wparam != kMovieTimer) return 0;
  DrawDuePicture();
  SetHookResult(0);
  return 1;
}

void StartPictureTimer() {
  AddWindowHook(MovieWindowHook);
  if (GetMainWindow()) platform::SetWindowTimer(GetMainWindow(), kMovieTimer, kMovieTimerMs);
}

// Both players share the timer, so it ends only when neither shows a window movie. Callers clear
// their file first, or ShownWindow would still find it.
void StopPictureTimerWhenIdle() {
  if (!ShownWindow() && GetMainWindow()) platform::KillWindowTimer(GetMainWindow(), kMovieTimer);
}

void CloseAllAtExit() {
  platform::MovieClose(g_mci.win.file);
  g_mci.win.file = nullptr;
  platform::MovieClose(g_ds.win.file);
  g_ds.win.file = nullptr;
}

// Opens the file for a player; the reason goes to standard error and the log.
platform::MovieFile* OpenMovie(const std::string& path) {
  // Registered once, at the first open; the handler closes whatever the two players hold then.
  if (!g_exit_handler) {
    g_exit_handler = true;
    platform::AddExitHandler(CloseAllAtExit);
  }
  std::string why;
  platform::MovieFile* f = platform::MovieOpen(path, &why);
  if (!f) {
    std::string line = "movie " + path + " does not play: " + why;
    std::fprintf(stderr, "tavoro: %s\n", line.c_str());
    // Standard error gets the line as UTF-8, the log gets it as code page 932.
    DebugLogWrite(platform::Utf8ToCp932(line));
  }
  return f;
}

// Only the first of nested hides moves the window: x goes from 100 to -4900, so a later
// repositioning still maps it aside. The repaint lets the game picture cover the place it left.
void HideWindow(MovieWindow& w, bool exists) {
  if (++w.hide != 1 || !exists) return;
  w.x -= kHiddenShift;
  w.placed = kHiddenPlace;
  InvalidateMain();
}

// A texture movie is skipped, as it has no place in the window.
void DsReposition() {
  if (g_ds.win.file && g_ds.window_movie) g_ds.win.placed = Mapped(g_ds.win);
}

void MciPlace() {
  DsReposition();
  if (!g_mci.exists) return;
  g_mci.win.placed = Mapped(g_mci.win);
  InvalidateMain();
}

void DsHide() { HideWindow(g_ds.win, g_ds.win.file && g_ds.window_movie); }
// Takes back the shift only when the last hide is undone: after two hides the first show just
// lowers the count to 1.
void DsShow() {
  if (--g_ds.win.hide != 0 || !g_ds.win.file || !g_ds.window_movie) return;
  g_ds.win.x += kHiddenShift;
  MovieReposition();
}
void MciHide() { HideWindow(g_mci.win, g_mci.exists); }
void MciShow() {
  if (--g_mci.win.hide != 0 || !g_mci.exists) return;
  g_mci.win.x += kHiddenShift;
  MciPlace();
}

// Sets up the window's state without opening the file. The placed rectangle stays empty, so
// nothing is painted until MciPlace or MciShow runs.
void MciCreate(const std::string& path, int32_t x, int32_t y, int32_t width, int32_t height) {
  g_mci.exists = true;
  g_mci.path = path;
  g_mci.repeat = false;
  g_mci.win.hide = 0;
  g_mci.win.x = x;
  g_mci.win.y = y;
  g_mci.win.width = width;
  g_mci.win.height = height;
  g_mci.win.placed = {};
  StartPictureTimer();
}

bool MciOpen() {
  g_mci.win.file = OpenMovie(g_mci.path);
  if (!g_mci.win.file) return false;
  // Makes the first picture of the new file count as new, whatever was shown before.
  g_mci.win.shown_serial = 0;
  return true;
}

// Hides first so that the main window is repainted without the movie. Resetting win clears the
// file and the hide count, and must come before the timer check, which looks at the file.
void MciDestroy() {
  if (!g_mci.exists) return;
  MciHide();
  platform::MovieClose(g_mci.win.file);
  g_mci.win = MovieWindow{};
  g_mci.exists = false;
  g_mci.path.clear();
  g_mci.repeat = false;
  StopPictureTimerWhenIdle();
}

void MciSetVolume() {
  if (g_mci.win.file) platform::MovieSetVolume(g_mci.win.file, MovieDecibels(g_mci.next_volume));
}

}  // namespace

// ---- the method and the volumes ------------------------------------------------------------

void SetMovieMethod(int method) { g_method = method; }
int GetMovieMethod() { return g_method; }

void SetMovieVolume(int32_t volume) {
  g_mci.next_volume = volume;
  g_ds.next_volume = volume;
}

void SetDsMovieVolume(int32_t volume) { g_ds.next_volume = volume; }

// ---- the second player (DirectShow) ------------------------------------------------------------

namespace {

void DsMoviePlay(const std::string& path, int32_t x, int32_t y, int32_t width, int32_t height) {
  // Must come before the rectangle is written: releasing a window movie hides it, which would move
  // the new x 5000 aside.
  MovieStop();
  g_ds.win.x = x;
  g_ds.win.y = y;
  g_ds.win.width = width;
  g_ds.win.height = height;
  g_ds.win.hide = 0;
  platform::MovieFile* f = OpenMovie(path);
  if (!f) return;
  g_ds.win.file = f;
  g_ds.win.shown_serial = 0;
  g_ds.win.placed = {};
  g_ds.window_movie = true;
  StartPictureTimer();
  // Kept aside while the movie starts, so it appears only at the DsShow below, which takes the
  // count from 1 back to 0 and places the window.
  DsHide();
  // A message pumped here may stop every movie (a dropped script): then there
  // is nothing left to start.
  PumpWithPauses();
  // Comparing with f instead of null also catches a different movie started by a pumped message.
  if (g_ds.win.file != f) return;
  platform::MovieSetVolume(f, MovieDecibels(g_ds.next_volume));
  platform::MovieRun(f);
  PumpWithPauses();
  if (g_ds.win.file != f) return;
  DsShow();
  // The volume counts for one start; an open that failed above leaves it for the next.
  g_ds.next_volume = 1000;
}

}  // namespace

// True for a texture movie as well as a window movie, until the file reaches its end.
int DsMovieIsPlaying() {
  if (!g_ds.win.file) return 0;
  return platform::MovieAtEnd(g_ds.win.file) ? 0 : 1;
}

void DsMovieRelease() {
  if (!g_ds.win.file) return;
  if (g_ds.window_movie) {
    // Moves the window away and lets the repaint happen while the file is still open.
    DsHide();
    PumpWithPauses();
    if (!g_ds.win.file) return;  // a message pumped here released it already
  }
  platform::MovieHalt(g_ds.win.file);
  platform::MovieClose(g_ds.win.file);
  // Cleared before the timer check at the end, which would otherwise still see a window movie.
  g_ds.win.file = nullptr;
  g_ds.win.picture.clear();
  g_ds.window_movie = false;
  if (g_ds.texture != kNoPage) ReleasePage(g_ds.texture, 1);
  g_ds.texture = kNoPage;
  StopPictureTimerWhenIdle();
}

// Releases only this player's movie; one in the MCI window plays on.
void DsMovieTexturePlay(const std::string& path, int loop, int32_t start_ms, int32_t end_ms) {
  DsMovieRelease();
  platform::MovieFile* f = OpenMovie(path);
  if (!f) return;
  const platform::MovieInfo info = platform::MovieGetInfo(f);
  // The page has the movie's own size, so MovieTextureFrame can copy frames straight into its
  // rows.
  PageId page = info.width > 0 ? CreatePage24Clear(info.width, info.height, 0) : kNoPage;
  if (page == kNoPage) {
    // Nothing to draw into: the graph is not built.
    platform::MovieClose(f);
    return;
  }
  g_ds.win.file = f;
  g_ds.window_movie = false;
  g_ds.texture = page;
  // An end of -1 means the whole file: with a start of 2000 and a duration of 10000 a pass lasts
  // 8000 ms.
  g_ds.end_ms = info.duration_ms;
  g_ds.start_ms = start_ms;
  if (end_ms != -1) g_ds.end_ms = end_ms;
  // A length the file does not tell leaves the pass to the end of its data.
  g_ds.length_known = info.duration_ms > 0 || end_ms != -1;
  g_ds.loop = loop != 0;
  g_ds.pass_start = platform::TimeGetTime();
  if (start_ms != 0) platform::MovieSeek(f, start_ms);
  // Set before the run, so the movie does not begin at another loudness.
  platform::MovieSetVolume(f, MovieDecibels(g_ds.next_volume));
  platform::MovieRun(f);
  g_ds.next_volume = 1000;
}

// Meant to be called for each drawing: it ends or restarts a finished pass, then brings the page
// up to date. It returns kNoPage when there is nothing to draw.
PageId MovieTextureFrame() {
  Page* page = GetPage(g_ds.texture);
  if (!page || !g_ds.win.file) return kNoPage;
  platform::MovieFile* f = g_ds.win.file;
  const uint32_t now = platform::TimeGetTime();
  // A known length is measured on the clock, not by the movie's position. The unsigned difference
  // survives the clock's wrap: from 0xFFFFFF00 to 0x100 it gives 512 ms.
  const bool pass_over = g_ds.length_known ? int64_t(uint32_t(now - g_ds.pass_start)) > g_ds.end_ms - g_ds.start_ms
                                           : platform::MovieAtEnd(f);
  if (pass_over) {
    if (!g_ds.loop) {
      // Releases the page too, so its id must not be handed out after this.
      DsMovieRelease();
      return kNoPage;
    }
    g_ds.pass_start = now;
    platform::MovieHalt(f);
    platform::MovieSeek(f, g_ds.start_ms);
    platform::MovieRun(f);
  }
  // Without a copied frame the page is not marked as changed, but its id is still returned.
  if (platform::MovieCopyFrame(f, page->bits, size_t(page->stride), false))
    InvalidatePageRect(page->id, Rect{0, 0, page->width, page->height});
  return page->id;
}

// ---- both players ------------------------------------------------------------------------------

void MoviePlay(const std::string& path, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (g_method == 2) {
    DsMoviePlay(path, x, y, width, height);
    return;
  }
  if (g_method != 1) return;
  // The new rectangle is ignored here: the window stays where the first start put it.
  if (g_mci.exists && g_mci.path == path) {
    // The same movie is loaded: it plays on from where it stands.
    if (g_mci.win.file) platform::MovieRun(g_mci.win.file);
    g_mci.next_volume = 1000;
    return;
  }
  MciDestroy();  // another movie is loaded: it goes first
  DsMovieRelease();
  MciCreate(path, x, y, width, height);
  // Keeps the window aside until the file is open and running; MciShow then places it.
  MciHide();
  PumpWithPauses();
  if (!g_mci.exists) return;  // a message pumped here stopped the movies
  if (!MciOpen()) return;  // the window stays until the next stop
  MciSetVolume();
  platform::MovieRun(g_mci.win.file);
  MciShow();
  PumpWithPauses();
  g_mci.next_volume = 1000;
}

void MoviePlayLoop(const std::string& path, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (g_method == 2) {
    // The second player has no looping window movie: the call only uses up the next volume.
    g_ds.next_volume = 1000;
    return;
  }
  if (g_method != 1) return;
  DsMovieRelease();
  MciDestroy();
  MciCreate(path, x, y, width, height);
  if (!MciOpen()) return;
  // No hiding and no pumping on this path, so no message can stop the movie between its creation
  // and its start.
  MciPlace();
  MciSetVolume();
  // Set after MciCreate, which clears it; DrawDuePicture does the rewinding.
  g_mci.repeat = true;
  platform::MovieRun(g_mci.win.file);
  g_mci.next_volume = 1000;
}

void MoviePlayRange(const std::string& path, int32_t start_ms, int32_t end_ms, int32_t x, int32_t y,
                    int32_t width, int32_t height) {
  if (g_method == 2) {
    g_ds.next_volume = 1000;
    return;
  }
  if (g_method != 1) return;
  // With a window already there the path and the rectangle are not used: the range applies to the
  // loaded movie. That is how a script can play one part after another without opening the file
  // again.
  if (!g_mci.exists) {
    DsMovieRelease();
    MciCreate(path, x, y, width, height);
    if (!MciOpen()) return;
    MciPlace();
    MciSetVolume();
  }
  if (platform::MovieFile* f = g_mci.win.file) {
    // Halted before the seek, and the stop is set before the run, so the new range holds from its
    // first picture.
    platform::MovieHalt(f);
    platform::MovieSeek(f, start_ms);
    platform::MovieSetStop(f, end_ms);
    platform::MovieRun(f);
  }
  g_mci.next_volume = 1000;
}

void MovieStop() {
  DsMovieRelease();
  MciDestroy();
}

int MovieIsPlaying() {
  if (DsMovieIsPlaying()) return 1;
  if (!g_mci.exists || !g_mci.win.file) return 0;
  // A repeating movie counts as playing even at its end, before the timer has rewound it.
  if (g_mci.repeat) return 1;
  return platform::MovieIsRunning(g_mci.win.file) ? 1 : 0;
}

// Each call needs its MovieShow: both counts rise even when a player has no window.
void MovieHide() {
  DsHide();
  MciHide();
}

void MovieShow() {
  DsShow();
  MciShow();
}

// Works out the places again from the page rectangles, for when the mapping from page to window
// has changed.
void MovieReposition() {
  DsReposition();
  if (g_mci.exists) {
    g_mci.win.placed = Mapped(g_mci.win);
    InvalidateMain();
  }
}

// Marks the movies' places as already painted, so the game picture is not drawn there. A hidden
// window's rectangle is 5000 aside and no longer protects its old place.
void MovieValidateRect(WindowHandle window) {
  // A texture movie has no window: the rectangle left from an earlier window
  // movie would keep the game picture from being painted there.
  if (g_ds.win.file && g_ds.window_movie) {
    platform::WinRect r = Mapped(g_ds.win);
    platform::ValidateWindowRect(window, &r);
  }
  if (g_mci.exists) {
    platform::WinRect r = Mapped(g_mci.win);
    platform::ValidateWindowRect(window, &r);
  }
}

// ---- names ---------------------------------------------------------------------------------------

std::string FindMovieFile(std::string_view name) {
  // Cuts at the first NUL; without one, find gives npos and the whole name stays.
  name = name.substr(0, name.find('\0'));
  if (name.empty() || name.size() > 259) return {};
  std::string p = LooseFilePath(name);
  // The name as given wins; the movie folder is tried only when that finds nothing, and an empty
  // result means that neither exists.
  if (p.empty()) p = LooseFilePath(std::string("movie\\") + std::string(name));
  return p;
}

// ---- wiring ----------------------------------------------------------------------------------------

void InstallMovieHooks() {
  SchedulerHooks& sched = Hooks();
  // Hooks already set are kept, here and below, so installing twice is harmless.
  if (!sched.stop_all_movies) sched.stop_all_movies = MovieStop;
  SaveHooks& save = GetSaveHooks();
  if (!save.hide_movies) save.hide_movies = MovieHide;
  if (!save.show_movies) save.show_movies = MovieShow;
  if (!GetSettingsHooks().set_movie_method) GetSettingsHooks().set_movie_method = SetMovieMethod;
  if (!GetMovieValidateHook()) SetMovieValidateHook(MovieValidateRect);
  if (!GetMovieOverlayHook()) SetMovieOverlayHook(PaintOverlay);
  if (!GetMovieRepositionHook()) SetMovieRepositionHook(MovieReposition);
}

// ---- tests -------------------------------------------------------------------------------------------

namespace {
MovieWindowState StateOf(const MovieWindow& w, bool exists) {
  return {exists,      Page32(w.x),       Page32(w.y),        Page32(w.width),     Page32(w.height),
          w.hide,      w.placed.left,     w.placed.top,       w.placed.right,      w.placed.bottom};
}
}  // namespace

MovieWindowState GetMciWindowState() { return StateOf(g_mci.win, g_mci.exists); }
// A texture movie reports no window, though its file is open.
MovieWindowState GetDsWindowState() { return StateOf(g_ds.win, g_ds.win.file && g_ds.window_movie); }
int32_t GetMovieNextVolume(int player) { return player == 1 ? g_mci.next_volume : g_ds.next_volume; }

void SyncMovieForTests() {
  if (g_mci.win.file) platform::MovieSyncForTests(g_mci.win.file);
  if (g_ds.win.file) platform::MovieSyncForTests(g_ds.win.file);
}

void MovieTickForTests() { DrawDuePicture(); }

void ResetMoviesForTests() {
  // Must come first: overwriting the players would lose their open files and the texture page.
  MovieStop();
  g_mci = MciPlayer{};
  g_ds = DsPlayer{};
  g_method = 0;
}
