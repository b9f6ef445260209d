#include "platform/infowindow.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/gui.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace platform {

namespace {

constexpr WindowId kFirstInfoId = 0x40000000;
constexpr int kMaxSide = 4096;
constexpr float kFontSize = 16.0f;
constexpr WinRect kHeadlessScreen{0, 0, 1920, 1080};

struct InfoWindow {
  WindowId id = 0;
  WindowId owner = 0;
  std::string caption, text;  // UTF-8 for drawing
  Point pos;
  Size size;
  bool visible = false;

  SDL_Window* sdl = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* font_texture = nullptr;
  ImGuiContext* context = nullptr;
  ImVector<ImWchar> ranges;  // must outlive the atlas
  bool video_ref = false;      // holds one of SDL's video references
  bool main_at_start = false;  // a real main window existed when it was made
};

std::unique_ptr<InfoWindow> g_info;  // one at a time is all the system asks for
WindowId g_next_info = kFirstInfoId;
std::vector<ShownInfoWindow> g_shown;

// Set from the SDL event filter, which runs on whatever thread pushes an event.
std::atomic<uint32_t> g_sdl_id{0};
std::atomic<bool> g_close_asked{false};
std::atomic<bool> g_repaint{false};

InfoWindow* Find(WindowId w) {
  return g_info && w != 0 && g_info->id == w ? g_info.get() : nullptr;
}

// ---- events -------------------------------------------------------------------

uint32_t EventWindowId(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTEDITING: return e.edit.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_MOUSEWHEEL: return e.wheel.windowID;
    default: return 0;  // drops pass on: whoever takes one frees its file name
  }
}

SDL_EventFilter g_chained = nullptr;
void* g_chained_data = nullptr;

// Takes the info window's events out of the queue so the main window never
// sees them as its own.
int SDLCALL Filter(void* userdata, SDL_Event* e) {
  (void)userdata;
  uint32_t mine = g_sdl_id.load();
  if (mine == 0 || EventWindowId(*e) != mine)
    return g_chained ? g_chained(g_chained_data, e) : 1;
  switch (e->type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_KEYDOWN: g_close_asked = true; break;
    case SDL_WINDOWEVENT:
      switch (e->window.event) {
        case SDL_WINDOWEVENT_CLOSE: g_close_asked = true; break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SIZE_CHANGED: g_repaint = true; break;
        default: break;
      }
      break;
    default: break;
  }
  return 0;
}

// Setting a filter flushes the queue, so it goes in once per video lifetime
// (SDL forgets it when video stops) and then stays, idle with no info window.
void EnsureFilter() {
  SDL_EventFilter current = nullptr;
  void* data = nullptr;
  if (SDL_GetEventFilter(&current, &data) && current == Filter) return;
  g_chained = current;
  g_chained_data = data;
  SDL_SetEventFilter(Filter, nullptr);
}

// ---- drawing ------------------------------------------------------------------

// The context stays current only while this window draws: the in-window
// boxes expect theirs (or none) to be current.
struct ContextScope {
  ImGuiContext* previous;
  explicit ContextScope(ImGuiContext* c) : previous(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(c);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;
};

// Only the characters the window shows go into the atlas, so it builds at once.
bool MakeContext(InfoWindow* win) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  win->context = ImGui::CreateContext();
  ImGui::SetCurrentContext(previous);
  if (!win->context) return false;
  ContextScope scope(win->context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  ImGui::StyleColorsLight();
  ImGui::GetStyle().WindowRounding = 0.0f;

  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(io.Fonts->GetGlyphRangesDefault());
  builder.AddText(win->caption.c_str());
  builder.AddText(win->text.c_str());
  builder.BuildRanges(&win->ranges);
  ImFontConfig config;
  config.OversampleH = 1;
  config.OversampleV = 1;
  config.PixelSnapH = true;
  std::string path = JapaneseFontPath();
  ImFont* font = nullptr;
  if (!path.empty())
    font = io.Fonts->AddFontFromFileTTF(path.c_str(), kFontSize, &config, win->ranges.Data);
  if (!font) io.Fonts->AddFontDefault();

  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  win->font_texture =
      SDL_CreateTexture(win->renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
  if (win->font_texture) {
    SDL_UpdateTexture(win->font_texture, nullptr, pixels, w * 4);
    SDL_SetTextureBlendMode(win->font_texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(win->font_texture, SDL_ScaleModeLinear);
  }
  io.Fonts->SetTexID(static_cast<ImTextureID>(win->font_texture));
  io.Fonts->ClearTexData();
  return true;
}

void Paint(InfoWindow* win) {
  if (!win->renderer || !win->context || !win->visible) return;
  ContextScope scope(win->context);
  ImGuiIO& io = ImGui::GetIO();
  int w = 0, h = 0;
  SDL_GetWindowSize(win->sdl, &w, &h);
  io.DisplaySize = ImVec2(static_cast<float>(std::max(w, 1)), static_cast<float>(std::max(h, 1)));
  io.DeltaTime = 1.0f / 60.0f;

  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // "##" in a caption would cut the title; the window's id follows "###".
  std::string title = win->caption;
  for (size_t at; (at = title.find("##")) != std::string::npos;) title.replace(at, 2, "# #");
  title += "###tavoro_info";
  ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                           ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                           ImGuiWindowFlags_NoNav;
  ImGui::SetNextWindowFocus();  // the caption drawn as active
  ImGui::Begin(title.c_str(), nullptr, flags);
  ImVec2 text = ImGui::CalcTextSize(win->text.c_str());
  ImVec2 room = ImGui::GetContentRegionAvail();
  ImVec2 at = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (room.x - text.x) / 2),
                             at.y + std::max(0.0f, (room.y - text.y) / 2)));
  ImGui::TextUnformatted(win->text.c_str());
  ImGui::End();
  ImGui::Render();

  SDL_SetRenderDrawColor(win->renderer, 240, 240, 240, 255);
  SDL_RenderClear(win->renderer);
  RenderImGuiDrawData(win->renderer);
  SDL_RenderPresent(win->renderer);
}

void Release(InfoWindow* win) {
  if (win->context) ImGui::DestroyContext(win->context);  // the current one stays current
  if (win->font_texture) SDL_DestroyTexture(win->font_texture);
  if (win->renderer) SDL_DestroyRenderer(win->renderer);
  if (win->sdl) SDL_DestroyWindow(win->sdl);
  win->context = nullptr;
  win->font_texture = nullptr;
  win->renderer = nullptr;
  win->sdl = nullptr;
  g_sdl_id = 0;
  // A main window made while this one held video took no reference of its
  // own, so the reference stays with it.
  if (win->video_ref && (win->main_at_start || !IsRealWindow(MainWindowId())))
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  win->video_ref = false;
}

bool MakeReal(InfoWindow* win) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  win->main_at_start = IsRealWindow(MainWindowId());
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  win->video_ref = true;
  EnsureFilter();
  win->sdl = SDL_CreateWindow(win->caption.c_str(), win->pos.x, win->pos.y, win->size.width,
                              win->size.height, SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS);
  if (win->sdl) {
    win->renderer = SDL_CreateRenderer(win->sdl, -1, SDL_RENDERER_ACCELERATED);
    if (!win->renderer) win->renderer = SDL_CreateRenderer(win->sdl, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!win->renderer || !MakeContext(win)) {
    Release(win);
    return false;
  }
  g_sdl_id = SDL_GetWindowID(win->sdl);
  g_close_asked = false;
  g_repaint = false;
  return true;
}

}  // namespace

// ---- info windows -----------------------------------------------------------------

WindowId CreateInfoWindow(const InfoWindowDesc& desc) {
  if (g_info || !IsMainThread()) return 0;
  auto win = std::make_unique<InfoWindow>();
  win->owner = desc.owner;
  win->caption = Cp932ToUtf8(desc.caption);
  win->text = Cp932ToUtf8(desc.text);
  win->size = {std::clamp(desc.width, 1, kMaxSide), std::clamp(desc.height, 1, kMaxSide)};

  if (IsHeadless()) {
    g_shown.push_back({desc.caption, desc.text});
    std::string line = "[info] " + win->caption + ": " + win->text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  } else if (!MakeReal(win.get())) {
    return 0;
  }
  win->id = g_next_info++;
  if (g_next_info == 0) g_next_info = kFirstInfoId;
  g_info = std::move(win);
  return g_info->id;
}

void ShowInfoWindow(WindowId w) {
  InfoWindow* win = Find(w);
  if (!win || win->visible) return;
  win->visible = true;
  if (!win->sdl) return;
  SDL_ShowWindow(win->sdl);
  Paint(win);
}

void DestroyInfoWindow(WindowId w) {
  InfoWindow* win = Find(w);
  if (!win) return;
  Release(win);
  g_info.reset();
}

bool IsInfoWindow(WindowId w) { return Find(w) != nullptr; }

void PumpInfoWindows() {
  InfoWindow* win = g_info.get();
  if (!win || !IsMainThread()) return;
  if (win->owner != 0 && !IsWindow(win->owner)) {
    DestroyInfoWindow(win->id);
    return;
  }
  if (!win->sdl) return;
  // Without a main window nobody else takes SDL's events in; the filter
  // keeps this window's and leaves the rest for the main window to come.
  if (!IsRealWindow(MainWindowId())) SDL_PumpEvents();
  if (g_close_asked.exchange(false)) {
    DestroyInfoWindow(win->id);
    return;
  }
  if (g_repaint.exchange(false)) Paint(win);
}

// ---- any window -----------------------------------------------------------------

bool GetWindowScreenRect(WindowId w, WinRect* out) {
  if (InfoWindow* win = Find(w)) {
    if (win->sdl) SDL_GetWindowPosition(win->sdl, &win->pos.x, &win->pos.y);
    *out = {win->pos.x, win->pos.y, win->pos.x + win->size.width, win->pos.y + win->size.height};
    return true;
  }
  if (!IsWindow(w)) return false;
  Point p = GetWindowPosition(w);
  Size s = GetClientSize(w);
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_Window* sdl = static_cast<SDL_Window*>(NativeSdlWindow(w)))
    SDL_GetWindowBordersSize(sdl, &top, &left, &bottom, &right);  // zeros where unknown
  *out = {p.x - left, p.y - top, p.x + s.width + right, p.y + s.height + bottom};
  return true;
}

void MoveWindowTo(WindowId w, int x, int y) {
  if (InfoWindow* win = Find(w)) {
    win->pos = {x, y};
    if (win->sdl) SDL_SetWindowPosition(win->sdl, x, y);
    return;
  }
  if (!IsWindow(w)) return;
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_Window* sdl = static_cast<SDL_Window*>(NativeSdlWindow(w)))
    SDL_GetWindowBordersSize(sdl, &top, &left, &bottom, &right);
  SetWindowPosition(w, x + left, y + top);
}

WinRect ScreenRect() {
  SDL_Rect r;
  if (IsHeadless() || SDL_WasInit(SDL_INIT_VIDEO) == 0 || SDL_GetDisplayBounds(0, &r) != 0 ||
      r.w <= 0 || r.h <= 0)
    return kHeadlessScreen;
  return {r.x, r.y, r.x + r.w, r.y + r.h};
}

const std::vector<ShownInfoWindow>& ShownInfoWindows() { return g_shown; }
void ClearShownInfoWindows() { g_shown.clear(); }

}  // namespace platform
