// Movies made at test time with ffmpeg (testsrc with a sine, in MPEG-1 and
// in MPEG-4 part 2): texture pictures at fixed times against ffmpeg's own
// decode, the window players' overlay rectangle over the game picture, the
// hide count, the players' differences, the movie builtins, the sound into
// the mixer, and files that must not play.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/page/page.h"
#include "graphics/screen/present.h"
#include "platform/audio.h"
#include "platform/movie.h"
#include "platform/window.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/save_hooks.h"
#include "shell/window.h"
#include "sound/movie/movie.h"
#include "sound/stream/dsound.h"
#include "sound/stream/stream.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

constexpr int kW = 160, kH = 120;

bool HaveFfmpeg() { return std::system("ffmpeg -version > /dev/null 2>&1") == 0; }
#define REQUIRE_FFMPEG() \
  if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is needed"

const std::string& Folder() {
  static const std::string f = [] {
    auto p = std::filesystem::temp_directory_path() / ("tavoro-movie-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(p / "movie");
    return p.string();
  }();
  return f;
}

std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A one-second clip in the folder (made once): 25 pictures of testsrc and a sine.
struct Clip {
  std::string path;
  std::vector<std::vector<uint8_t>> frames;  // ffmpeg's decode, BGR top-down
  std::vector<int64_t> ms;                   // each picture's time from the start
};

const Clip& MakeClip(const std::string& name, const std::string& codecs) {
  static std::map<std::string, Clip> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  Clip c;
  c.path = Folder() + "/" + name;
  std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi -i "
               "sine=frequency=440:sample_rate=44100:duration=1 " + codecs + " '" + c.path + "'").c_str());
  std::string raw = Run("ffmpeg -v error -i '" + c.path + "' -map 0:v -vsync passthrough -f rawvideo -pix_fmt bgr24 -");
  const size_t size = size_t(kW) * kH * 3;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    c.frames.emplace_back(raw.begin() + std::ptrdiff_t(at), raw.begin() + std::ptrdiff_t(at + size));
  double start = std::atof(Run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + c.path + "'").c_str());
  std::istringstream pts(Run("ffprobe -v error -select_streams v -show_entries frame=pts_time -of csv=p=0 '" + c.path + "'"));
  for (std::string line; std::getline(pts, line);)
    if (!line.empty()) c.ms.push_back(std::llround((std::atof(line.c_str()) - start) * 1000));
  return made.emplace(name, std::move(c)).first->second;
}
const Clip& Mpeg1() { return MakeClip("clip.mpg", "-c:v mpeg1video -q:v 2 -c:a mp2 -f mpeg"); }
const Clip& Mpeg4() { return MakeClip("clip.avi", "-c:v mpeg4 -q:v 2 -c:a pcm_s16le"); }

// The index of the picture due at t.
size_t DueAt(const Clip& c, int64_t t) {
  size_t k = 0;
  while (k + 1 < c.ms.size() && c.ms[k + 1] <= t) ++k;
  return k;
}

// Mean absolute difference of a page (or window area) against a picture.
double Difference(const std::vector<uint8_t>& ref, const uint8_t* px, size_t stride) {
  double sum = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW * 3; ++x) sum += std::abs(int(ref[size_t(y) * kW * 3 + x]) - int(px[y * stride + x]));
  return sum / (kW * kH * 3);
}

// Over the bytes where two pictures differ clearly, whether px is nearer the first.
bool NearerTo(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const uint8_t* px, size_t stride) {
  long near_a = 0, near_b = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW * 3; ++x) {
      const int va = a[size_t(y) * kW * 3 + x], vb = b[size_t(y) * kW * 3 + x], v = px[y * stride + x];
      if (std::abs(va - vb) <= 24) continue;
      near_a += std::abs(v - va);
      near_b += std::abs(v - vb);
    }
  }
  return near_a <= near_b;
}

class Movies : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetSettingsForTests();
    platform::SetAudioBackend(platform::AudioBackend::Silent);
    platform::ResetMessageQueueForTests();
    ClearWindowHooksForTests();
    ResetPresentationForTests();
    ResetMoviesForTests();
    GetSaveHooks() = SaveHooks{};
    Hooks().stop_all_movies = nullptr;
    InstallMovieHooks();
    platform::WindowDesc desc;
    desc.title = "movie";
    desc.visible = true;
    desc.proc = ClassWndProc;
    desc.client_width = 640;
    desc.client_height = 480;
    win_ = platform::CreateMainWindow(desc);
    ASSERT_NE(win_, 0u);
    SetMainWindow(win_);
    screen_ = CreatePage24Clear(640, 480, 1);
    Page* p = GetPage(screen_);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) PageRow(*p, y)[x * 3] = 0x40;  // blue
    SetDisplayPage(screen_);
    platform::UpdateWindow(win_);
    SetBaseFolder(Folder());
  }
  void TearDown() override {
    ResetMoviesForTests();
    ResetPresentationForTests();
    ReleasePage(screen_, 1);
    SetMainWindow(0);
    platform::DestroyWindow(win_);
    ClearWindowHooksForTests();
    platform::ResetMessageQueueForTests();
    GetSaveHooks() = SaveHooks{};
    SetBaseFolder("");
    platform::SetAudioBackend(platform::AudioBackend::Auto);
    ResetSettingsForTests();
    VmTest::TearDown();
  }
  // The window's pixels of the movie's picture at 2x (the rectangle 320 x 240 at x0, y0).
  std::vector<uint8_t> WindowPicture(int x0, int y0) {
    std::vector<uint8_t> all = platform::ReadWindowPixels(win_, x0, y0, 2 * kW, 2 * kH);
    std::vector<uint8_t> out(size_t(kW) * kH * 3);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        for (int c = 0; c < 3; ++c) out[(size_t(y) * kW + x) * 3 + c] = all[(size_t(2 * y) * 2 * kW + 2 * x) * 3 + c];
    return out;
  }
  platform::WindowId win_ = 0;
  PageId screen_ = kNoPage;
};

// ---- texture pictures ----------------------------------------------------------------

TEST_F(Movies, TexturePicturesAtFixedTimesAreTheFilesOwn) {
  REQUIRE_FFMPEG();
  for (const Clip* c : {&Mpeg1(), &Mpeg4()}) {
    SCOPED_TRACE(c->path);
    ASSERT_GE(c->frames.size(), 24u);
    ASSERT_EQ(c->frames.size(), c->ms.size());
    const uint32_t t0 = platform::TimeGetTime();
    DsMovieTexturePlay(c->path, 0, 0, -1);
    for (int64_t t : {0, 100, 300, 500, 900}) {
      SCOPED_TRACE(t);
      platform::SetFakeTime(t0 + uint32_t(t));
      SyncMovieForTests();
      PageId page = MovieTextureFrame();
      ASSERT_NE(page, kNoPage) << t;
      const Page* p = GetPage(page);
      ASSERT_EQ(p->width, kW);
      ASSERT_EQ(p->height, kH);
      const size_t k = DueAt(*c, t);
      const double here = Difference(c->frames[k], p->bits, size_t(p->stride));
      EXPECT_LT(here, 4.0) << "at " << t << " ms, picture " << k;
      // The neighbours differ more: the right picture, not just a similar one.
      if (k + 1 < c->frames.size()) {
        EXPECT_TRUE(NearerTo(c->frames[k], c->frames[k + 1], p->bits, size_t(p->stride)));
      }
      if (k > 0) {
        EXPECT_TRUE(NearerTo(c->frames[k], c->frames[k - 1], p->bits, size_t(p->stride)));
      }
    }
    EXPECT_EQ(DsMovieIsPlaying(), 1);
    DsMovieRelease();
  }
}

TEST_F(Movies, ATextureRangeLoopsOnTheWallClockOrEndsAndFreesThePage) {
  REQUIRE_FFMPEG();
  const Clip& c = Mpeg4();
  uint32_t t0 = platform::TimeGetTime();
  DsMovieTexturePlay(c.path, 1, 200, 400);  // loops the range 200..400
  platform::SetFakeTime(t0 + 150);
  SyncMovieForTests();
  PageId page = MovieTextureFrame();
  ASSERT_NE(page, kNoPage);
  EXPECT_LT(Difference(c.frames[DueAt(c, 350)], GetPage(page)->bits, size_t(GetPage(page)->stride)), 4.0);
  platform::SetFakeTime(t0 + 201);  // more than 200 ms: back to 200
  MovieTextureFrame();
  SyncMovieForTests();
  page = MovieTextureFrame();
  ASSERT_NE(page, kNoPage);
  EXPECT_LT(Difference(c.frames[DueAt(c, 200)], GetPage(page)->bits, size_t(GetPage(page)->stride)), 4.0);

  t0 = platform::TimeGetTime();
  DsMovieTexturePlay(c.path, 0, 0, 300);
  page = MovieTextureFrame();
  ASSERT_NE(page, kNoPage);
  platform::SetFakeTime(t0 + 301);
  EXPECT_EQ(MovieTextureFrame(), kNoPage);
  EXPECT_EQ(IsBadPage(page), 1);  // released with the movie
  EXPECT_EQ(DsMovieIsPlaying(), 0);
}

// ---- window movies ---------------------------------------------------------------------

TEST_F(Movies, AWindowMovieLiesOverTheGamePictureInItsRectangle) {
  REQUIRE_FFMPEG();
  const Clip& c = Mpeg1();
  SetMovieMethod(2);
  const uint32_t t0 = platform::TimeGetTime();
  MoviePlay(c.path, 100, 50, 320, 240);
  MovieWindowState s = GetDsWindowState();
  EXPECT_TRUE(s.exists);
  EXPECT_EQ(s.hide_count, 0);
  EXPECT_EQ((std::vector<int>{s.left, s.top, s.right, s.bottom}), (std::vector<int>{100, 50, 420, 290}));
  const int64_t t = int64_t(platform::TimeGetTime() - t0) - 60;  // the clock ran from the play
  SyncMovieForTests();
  MovieTickForTests();
  std::vector<uint8_t> shown = WindowPicture(100, 50);
  EXPECT_LT(Difference(c.frames[DueAt(c, t)], shown.data(), size_t(kW) * 3), 4.0);
  // A paint of the whole game picture leaves the movie over it.
  platform::InvalidateWindowRect(win_, nullptr);
  platform::UpdateWindow(win_);
  EXPECT_EQ(WindowPicture(100, 50), shown);
  EXPECT_EQ(platform::ReadWindowPixels(win_, 50, 20, 1, 1), (std::vector<uint8_t>{0x40, 0, 0}));
  // The movie's rectangle is taken out of what the game repaints.
  platform::WinRect band{100, 0, 420, 100};
  platform::InvalidateWindowRect(win_, &band);
  GetMovieValidateHook()(win_);
  platform::WinRect left;
  ASSERT_TRUE(platform::GetUpdateRect(win_, &left));
  EXPECT_EQ((std::vector<int>{left.left, left.top, left.right, left.bottom}), (std::vector<int>{100, 0, 420, 50}));
  MovieStop();
  EXPECT_FALSE(GetDsWindowState().exists);
}

TEST_F(Movies, ATextureMovieKeepsNoRectangleOutOfTheGamesPaint) {
  REQUIRE_FFMPEG();
  // A window movie over the whole game area, played on a system screen (its
  // hide came before the play, its show after), then a texture movie shown
  // by sprites.
  SetMovieMethod(2);
  MovieHide();
  MoviePlay(Mpeg4().path, 0, 0, 640, 480);
  MovieShow();
  MovieStop();
  DsMovieTexturePlay(Mpeg4().path, 1, 0, -1);
  platform::InvalidateWindowRect(win_, nullptr);
  GetMovieValidateHook()(win_);
  platform::WinRect left;
  ASSERT_TRUE(platform::GetUpdateRect(win_, &left)) << "the game picture would not be painted";
  EXPECT_EQ((std::vector<int>{left.left, left.top, left.right, left.bottom}), (std::vector<int>{0, 0, 640, 480}));
}

TEST_F(Movies, TheSystemScreenHidesTheWindowUntilEveryHideIsShownAgain) {
  REQUIRE_FFMPEG();
  SetMovieMethod(1);
  MoviePlay(Mpeg4().path, 10, 20, 320, 240);
  ASSERT_TRUE(GetMciWindowState().exists);
  GetSaveHooks().hide_movies();
  GetSaveHooks().hide_movies();
  MovieWindowState s = GetMciWindowState();
  EXPECT_EQ(s.hide_count, 2);
  EXPECT_EQ(s.x, 10 - 5000);
  EXPECT_EQ((std::vector<int>{s.left, s.top, s.right, s.bottom}), (std::vector<int>{-8000, -8000, -7950, -7950}));
  GetSaveHooks().show_movies();
  EXPECT_EQ(GetMciWindowState().left, -8000);  // one show after two hides: still hidden
  GetSaveHooks().show_movies();
  s = GetMciWindowState();
  EXPECT_EQ(s.x, 10);
  EXPECT_EQ((std::vector<int>{s.left, s.top, s.right, s.bottom}), (std::vector<int>{10, 20, 330, 260}));
}

TEST_F(Movies, ARectangleReachingTheEndsOfTheIntRangeIsPlacedHiddenAndDrawn) {
  REQUIRE_FFMPEG();
  const int32_t big = 2147483647, small = -2147483647 - 1;
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    SetMovieMethod(method);
    for (auto [x, y, w, h] : {std::array<int32_t, 4>{big, big, big, big}, {small, small, 640, 480},
                              {small + 10, 0, big, 480}}) {
      MoviePlay(Mpeg4().path, x, y, w, h);
      MovieHide();
      MovieShow();
      platform::InvalidateWindowRect(win_, nullptr);
      GetMovieValidateHook()(win_);
      MovieTickForTests();
      platform::UpdateWindow(win_);
      MovieWindowState s = method == 1 ? GetMciWindowState() : GetDsWindowState();
      EXPECT_EQ(s.x, x);
      MovieStop();
    }
  }
}

// A message that stops every movie (as a dropped script does) comes while a
// player pumps the messages around its start or its release.
constexpr uint32_t kStopMoviesMessage = platform::WM_USER + 77;
int StopMoviesOnMessage(WindowHandle, uint32_t msg, uintptr_t, intptr_t) {
  if (msg != kStopMoviesMessage) return 0;
  MovieStop();
  SetHookResult(0);
  return 1;
}

TEST_F(Movies, AStopThatComesWhileAPlayerPumpsTheMessagesLeavesNothingHalfDone) {
  REQUIRE_FFMPEG();
  AddWindowHook(StopMoviesOnMessage);
  for (int method : {1, 2}) {
    SCOPED_TRACE(method);
    SetMovieMethod(method);
    platform::PostMessage(win_, kStopMoviesMessage, 0, 0);
    MoviePlay(Mpeg4().path, 0, 0, 320, 240);  // stopped while it starts
    EXPECT_EQ(MovieIsPlaying(), 0);
    EXPECT_FALSE(GetMciWindowState().exists);
    EXPECT_FALSE(GetDsWindowState().exists);
    MoviePlay(Mpeg4().path, 0, 0, 320, 240);
    EXPECT_EQ(MovieIsPlaying(), 1);
    platform::PostMessage(win_, kStopMoviesMessage, 0, 0);
    MovieStop();  // stopped again while it is released
    EXPECT_EQ(MovieIsPlaying(), 0);
  }
  DsMovieTexturePlay(Mpeg4().path, 1, 0, -1);
  platform::PostMessage(win_, kStopMoviesMessage, 0, 0);
  MovieStop();
  EXPECT_EQ(MovieTextureFrame(), kNoPage);
}

TEST_F(Movies, TheFirstPlayerLoopsAndPlaysRangesTheSecondDoesNot) {
  REQUIRE_FFMPEG();
  const Clip& c = Mpeg4();
  SetMovieMethod(2);
  SetMovieVolume(500);
  MoviePlayLoop(c.path, 0, 0, 640, 480);
  EXPECT_EQ(MovieIsPlaying(), 0);
  EXPECT_EQ(GetMovieNextVolume(2), 1000);
  MoviePlayRange(c.path, 0, 500, 0, 0, 640, 480);
  EXPECT_EQ(MovieIsPlaying(), 0);

  SetMovieMethod(1);
  uint32_t t0 = platform::TimeGetTime();
  MoviePlayRange(c.path, 300, 600, 0, 0, 640, 480);
  EXPECT_EQ(MovieIsPlaying(), 1);
  platform::SetFakeTime(t0 + 400);  // the range is over
  EXPECT_EQ(MovieIsPlaying(), 0);
  SyncMovieForTests();
  MovieTickForTests();  // the picture at the range's end stays
  std::vector<uint8_t> all = platform::ReadWindowPixels(win_, 0, 0, 640, 480);
  std::vector<uint8_t> pic(size_t(kW) * kH * 3);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      for (int k = 0; k < 3; ++k) pic[(size_t(y) * kW + x) * 3 + k] = all[(size_t(4 * y) * 640 + 4 * x) * 3 + k];
  EXPECT_LT(Difference(c.frames[DueAt(c, 600)], pic.data(), size_t(kW) * 3), 6.0);

  MoviePlayLoop(c.path, 0, 0, 640, 480);
  platform::SetFakeTime(platform::TimeGetTime() + 1500);  // past the end: it starts over
  SyncMovieForTests();
  MovieTickForTests();
  EXPECT_EQ(MovieIsPlaying(), 1);
  // Playing the loaded movie again goes on from where it stands.
  MoviePlay(c.path, 0, 0, 640, 480);
  EXPECT_TRUE(GetMciWindowState().exists);
  SetMovieMethod(0);
  MovieStop();
  MoviePlay(c.path, 0, 0, 640, 480);
  EXPECT_EQ(MovieIsPlaying(), 0);
  EXPECT_FALSE(GetMciWindowState().exists);
}

// ---- builtins ----------------------------------------------------------------------------

class MovieBuiltins : public Movies {
 protected:
  static bool Script(const std::string& body) {
    FreeAllScriptThreads();
    FreeAllObjects();
    return RunMainOneTurn(".func \"main\" main\nmain:\n" + body + "ret\n") != nullptr;
  }
  static int Flag() { return RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), "AbnormalMovieTerminateFlg", -1); }
};

TEST_F(MovieBuiltins, MissingAndBrokenFilesAreReportedAndPlayNothing) {
  REQUIRE_FFMPEG();
  ASSERT_TRUE(Script("str \"nothere.mpg\"\nbcallv movie_play 1\n"));
  ASSERT_FALSE(BoxTexts().empty());
  EXPECT_NE(BoxTexts().back().find("movie_play : ムービーファイル[nothere.mpg]が存在しません"), std::string::npos);
  EXPECT_EQ(Flag(), 0);
  ASSERT_TRUE(Script("str \"nothere.mpg\"\nbcallv movie_texture_play 1\n"));
  EXPECT_NE(BoxTexts().back().find("movie_texture_play : ムービーファイル[nothere.mpg]が存在しません"),
            std::string::npos);
  // Files that are no movie, or that would open other files: refused, never a crash.
  struct Bad {
    const char* name;
    std::string bytes;
    const char* why;
  };
  std::ifstream in(Mpeg1().path, std::ios::binary);
  const std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Bad bad[] = {
      {"noise.mpg", std::string("\x00\x00\x01\xba", 4) + std::string(3000, '\x5a'), ""},
      {"cut.mpg", clip.substr(0, 700), ""},
      {"list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nclip.mpg\n#EXT-X-ENDLIST\n", "not read"},
      {"cat.ffconcat", "ffconcat version 1.0\nfile clip.mpg\n", "not read"},
      {"empty.mpg", "", "empty"},
  };
  SetMovieMethod(2);
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    std::ofstream(Folder() + "/movie/" + b.name, std::ios::binary) << b.bytes;
    std::string why;
    platform::MovieFile* m = platform::MovieOpen(Folder() + "/movie/" + b.name, &why);
    if (m) {  // it opened: whatever decodes plays, and ends
      platform::MovieRun(m);
      platform::MovieSyncForTests(m);
      platform::MovieClose(m);
    } else {
      EXPECT_NE(why.find(b.why), std::string::npos) << why;
    }
    ASSERT_TRUE(Script(std::string("str \"") + b.name + "\"\nbcallv movie_texture_play 1\n"));
    MovieTextureFrame();
    DsMovieRelease();
  }
}

TEST_F(MovieBuiltins, TheCrashFlagGuardsTheWindowBuiltinsAndStopSoundsSilencesEverything) {
  REQUIRE_FFMPEG();
  (void)Mpeg1();
  SetStreamServiceManual(true);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "MoviePlayMethod", 0);
  ASSERT_EQ(InitDirectSound(), 0);
  int32_t id = StreamStart("x.wav", 1000, 0);
  ASSERT_NE(id, 0);
  // Method 0: nothing plays, but the flag is written and the sound goes.
  ASSERT_TRUE(Script("str \"clip.mpg\"\nbcallv movie_play 1\n"));
  EXPECT_EQ(Flag(), 0);
  EXPECT_EQ(StreamStatus(id), 0);
  EXPECT_EQ(IsDirectSoundReady(), 0);
  EXPECT_EQ(MovieIsPlaying(), 0);
  // A flag left by a crash keeps the window builtins from doing anything.
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "MoviePlayMethod", 2);
  ResetSettingsForTests();
  InstallMovieHooks();
  GetMoviePlayMethod();  // the recovery of the start-up is over
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "AbnormalMovieTerminateFlg", 1);
  ASSERT_TRUE(Script("int 0\nstr \"clip.mpg\"\nbcallv movie_play 2\n"));
  EXPECT_EQ(MovieIsPlaying(), 0);
  EXPECT_EQ(Flag(), 1);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "AbnormalMovieTerminateFlg", 0);
  ASSERT_TRUE(Script("int 0\nstr \"clip.mpg\"\nbcallv movie_play 2\nbcall movie_is_playing 0\n"
                     "set.i.p global int \"@p@GLOBAL\"\nbcallv movie_stop 0\n"));
  EXPECT_EQ(GlobalInt("@p@GLOBAL"), 1);
  EXPECT_EQ(GetMovieMethod(), 2);
  EXPECT_EQ(MovieIsPlaying(), 0);
  EXPECT_EQ(IsMoviePlaying(), 0);
  SetStreamServiceManual(false);
}

TEST_F(MovieBuiltins, MovieWaitEndsWithTheMovieAPressOrEsc) {
  REQUIRE_FFMPEG();
  DsMovieTexturePlay(Mpeg4().path, 1, 0, -1);
  AddScriptBytes("w", kvoasm::AssembleOrThrow(".func \"main\" main\nmain:\nint 1\nbcallv movie_wait 1\n"
                                              "int 1\nset.i.p global int \"@done@GLOBAL\"\nret\n"));
  ScriptThread* t = StartMainAt("w", "main");
  SetScriptTimeSample(100);
  RunThreadTurn();
  EXPECT_NE(t->state, kThreadEndRequested);
  t->pending_decide = 5;
  SetScriptTimeSample(111);
  RunThreadTurn();
  EXPECT_EQ(t->state, kThreadEndRequested);
  EXPECT_EQ(t->pending_decide, 0u);
  // Not skippable: a press does not end it, Esc does (outside packaged runs).
  FreeAllScriptThreads();
  AddScriptBytes("w2", kvoasm::AssembleOrThrow(".func \"main\" main\nmain:\nint 0\nbcallv movie_wait 1\nret\n"));
  t = StartMainAt("w2", "main");
  t->pending_decide = 5;
  SetScriptTimeSample(200);
  RunThreadTurn();
  EXPECT_NE(t->state, kThreadEndRequested);
  Hooks().is_key_active = [](int code) { return code == 27; };
  SetScriptTimeSample(220);
  RunThreadTurn();
  EXPECT_EQ(t->state, kThreadEndRequested);
  Hooks().is_key_active = nullptr;
}

// ---- the sound -------------------------------------------------------------------------------

// Mixes 10 ms at a time as the clock runs; the energy heard in up to 2 s.
double HearMovie() {
  std::vector<int16_t> out(2 * 2048);
  double energy = 0;
  for (int k = 0; k < 200 && energy == 0; ++k) {
    platform::AdvanceFakeTime(10);
    platform::SleepRealMs(2);
    platform::AudioMix(out.data(), 441);
    for (int16_t s : out) energy += double(s) * s;
  }
  return energy;
}


TEST_F(Movies, AMoviesSoundReachesTheMixer) {
  REQUIRE_FFMPEG();
  const Clip& c = Mpeg4();
  platform::AudioClose();
  platform::SetAudioBackend(platform::AudioBackend::Manual);
  platform::MovieFile* m = platform::MovieOpen(c.path, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(platform::MovieGetInfo(m).has_audio);
  EXPECT_EQ(platform::MovieGetInfo(m).duration_ms, 1000);
  platform::MovieRun(m);
  EXPECT_GT(HearMovie(), 0);
  platform::MovieClose(m);
  platform::AudioClose();
}

TEST_F(MovieBuiltins, TheLoadedMovieKeepsItsSoundWhenItPlaysAgainAndStopsTheSounds) {
  REQUIRE_FFMPEG();
  (void)Mpeg4();
  SetStreamServiceManual(true);
  platform::AudioClose();
  platform::SetAudioBackend(platform::AudioBackend::Manual);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "MoviePlayMethod", 1);
  ResetSettingsForTests();
  InstallMovieHooks();
  ASSERT_EQ(InitDirectSound(), 0);
  ASSERT_TRUE(Script("str \"clip.avi\"\nbcallv movie_play 1\n"));
  ASSERT_EQ(MovieIsPlaying(), 1);
  EXPECT_GT(HearMovie(), 0);
  // A sound of the game opens the sound system again; the same movie played
  // again (stopping the sounds, as by default) goes on from where it stands.
  ASSERT_EQ(InitDirectSound(), 0);
  ASSERT_TRUE(Script("str \"clip.avi\"\nbcallv movie_play 1\n"));
  ASSERT_EQ(MovieIsPlaying(), 1);
  EXPECT_GT(HearMovie(), 0) << "the movie went on without its sound";
  // A range of the loaded movie, the same way.
  ASSERT_EQ(InitDirectSound(), 0);
  ASSERT_TRUE(Script("int 900\nint 100\nstr \"clip.avi\"\nbcallv movie_play_range 3\n"));
  ASSERT_EQ(MovieIsPlaying(), 1);
  EXPECT_GT(HearMovie(), 0);
  MovieStop();
  ReleaseDirectSound();
  platform::AudioClose();
  SetStreamServiceManual(false);
}

}  // namespace
}  // namespace vmtest
