// The movie builtins.
#include <string>

#include "graphics/screen/present.h"
#include "runtime/debug/error.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/builtins.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "shell/window.h"
#include "sound/movie/movie.h"
#include "sound/stream/dsound.h"
#include "sound/stream/stream.h"

namespace {

// Set to "1" before a window movie starts and back to 0 afterwards. A run that dies in between
// leaves it set, and WindowMovie then refuses to play.
constexpr const char* kCrashFlag = "AbnormalMovieTerminateFlg";

int Result(int32_t v) {
  PushInt(v);
  return 0;
}

bool SkippingWithDecideHandler() { return IsSkipping() && CurrentFrame()->decide_handler != 0; }

enum class Kind { kOnce, kLoop, kRange };

// The three window builtins: the crash flag around the play, the skip rule,
// the file, the sounds stopped, and the play by the current method.
int WindowMovie(const char* name, int argc, Kind kind) {
  BuiltinArgs a(name, argc);
  std::string file = a.Text(0);
  // A range has its start and end at 1 and 2, so "stop sounds" is argument 3 and x to height are 4
  // to 7; otherwise it is 1 and they are 2 to 5.
  const int first = kind == Kind::kRange ? 3 : 1;  // where "stop sounds" stands
  int32_t start = 0, end = 0;
  if (kind == Kind::kRange) {
    start = a.Int(1);
    end = a.Int(2);
  }
  int32_t stop_sounds = a.IntOr(first, 1);
  int32_t x = a.IntOr(first + 1, 0), y = a.IntOr(first + 2, 0);
  int32_t width = a.IntOr(first + 3, GetClientWidth()), height = a.IntOr(first + 4, GetClientHeight());
  // Bad arguments leave before the crash flag is touched.
  if (a.bad) return Result(0);
  GetMoviePlayMethod();
  if (RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), kCrashFlag, 0) != 0) return Result(0);
  // Has to be stored before the player runs, since a crash inside it gives no later chance; hence
  // the flushing setter here and the plain one at the end.
  RegSetStringFlush(GetRegGlobalKey(), GetRegLocalKey(), kCrashFlag, "1");
  // A range plays even while the script is skipping; the other two kinds are passed over.
  if (kind == Kind::kRange || !SkippingWithDecideHandler()) {
    std::string path = FindMovieFile(file);
    if (path.empty()) {
      ScriptError(SJ("movie_play : ムービーファイル[%s]が存在しません"), file.c_str());
    } else {
      // The whole device goes, not only the sounds; the next InitDirectSound opens it again.
      if (stop_sounds) {
        ResetSoundState();
        ReleaseDirectSound();
      }
      SetMoviePlaying(1);
      PumpMessages();
      PumpMessages();
      if (kind == Kind::kOnce) MoviePlay(path, x, y, width, height);
      else if (kind == Kind::kLoop) MoviePlayLoop(path, x, y, width, height);
      else MoviePlayRange(path, start, end, x, y, width, height);
      PumpMessages();
      PumpMessages();
    }
  }
  // A play passed over by the skip rule comes here too, so it does not block the next movie.
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), kCrashFlag, 0);
  return Result(0);
}

}  // namespace

namespace builtins {

int movie_play(int argc) { return WindowMovie("movie_play", argc, Kind::kOnce); }
int movie_play_loop(int argc) { return WindowMovie("movie_play_loop", argc, Kind::kLoop); }
int movie_play_range(int argc) { return WindowMovie("movie_play_range", argc, Kind::kRange); }

int movie_stop(int) {
  MovieStop();
  PumpMessages();
  SetMoviePlaying(0);
  return Result(0);
}

int movie_is_playing(int) { return Result(MovieIsPlaying()); }

int movie_volume(int argc) {
  BuiltinArgs a("movie_volume", argc);
  int32_t v = a.Int(0);
  if (!a.bad) SetMovieVolume(v);
  return Result(0);
}

int movie_texture_volume(int argc) {
  BuiltinArgs a("movie_texture_volume", argc);
  int32_t v = a.Int(0);
  if (!a.bad) SetDsMovieVolume(v);
  return Result(0);
}

// Polls instead of blocking: 1 means not finished, with nothing pushed, and the builtin is entered
// again; the wait state lives in the call frame between entries. Only the finishing call pushes a
// result.
int movie_wait(int argc) {
  CallFrame* f = CurrentFrame();
  ScriptThread* t = CurrentThread();
  const uint32_t now = GetScriptTime();
  // Entered at time 1000 with a movie playing, it sets the deadline to 1010; entries before that
  // return here without asking the player.
  if (f->wait_kind != kWaitNone && DeadlineAhead(f->wait_deadline, now)) return 1;
  const int32_t skippable = ArgInt(argc, 0, 1);
  bool end = !MovieIsPlaying();
  // Skippable unless argument 0 is given as 0; then pending input does not end the wait.
  if (!end && skippable && (t->pending_decide || t->pending_cancel || t->pending_skip)) end = true;
  // Outside a packaged game, key code 27 ends the wait even when the movie is not skippable.
  if (!end && !IsPackaged() && Hooks().is_key_active && Hooks().is_key_active(27)) end = true;
  if (!end) {
    f->wait_kind = kWaitUntil;
    f->wait_deadline = now + 10;
    return 1;
  }
  if (Hooks().take_key_press) {
    uint32_t at = 0;
    Hooks().take_key_press(33, &at);
    Hooks().take_key_press(34, &at);
  }
  // The input that ended the movie is used up here, so it does not also act on whatever the script
  // does next.
  t->pending_decide = t->pending_cancel = t->pending_skip = 0;
  f->wait_kind = kWaitNone;
  f->wait_deadline = 0;
  return Result(0);
}

// Unlike the window movies, this neither touches the crash flag nor stops the sounds. Left-out
// arguments mean looping, start 0 and end -1.
int movie_texture_play(int argc) {
  BuiltinArgs a("movie_texture_play", argc);
  std::string file = a.Text(0);
  int32_t loop = a.IntOr(1, 1), start = a.IntOr(2, 0), end = a.IntOr(3, -1);
  if (a.bad) return Result(0);
  GetMoviePlayMethod();
  if (SkippingWithDecideHandler()) return Result(0);
  std::string path = FindMovieFile(file);
  if (path.empty()) {
    ScriptError(SJ("movie_texture_play : ムービーファイル[%s]が存在しません"), file.c_str());
    return Result(0);
  }
  DsMovieTexturePlay(path, loop, start, end);
  return Result(0);
}

// More than a query: fetching the page can also release a movie that has run its range.
int movie_texture_update(int) { return Result(MovieTextureFrame()); }

int movie_texture_stop(int) {
  DsMovieRelease();
  return Result(0);
}

}  // namespace builtins
