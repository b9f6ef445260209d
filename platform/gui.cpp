/*
 * Draws Dear ImGui frames over the main window through an SDL renderer and runs the modal loop
 * behind its message boxes. One shared state object holds the context, the font atlas, the pending
 * input and the loop depth. RunModalLoop installs an event sink and an overlay, then repeats one
 * cycle: dispatch messages, rebuild a stale atlas, start a frame, call the caller's function,
 * render and present. ShowWindowBox builds its box as such a function and turns clicks and keys
 * into an answer. Text should be announced through RequestGlyphs before it is drawn, because the
 * atlas can change only between frames.
 */
#include "platform/gui.h"

#include <SDL.h>
#include <backends/imgui_impl_sdl.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/window.h"

namespace platform {

namespace {

constexpr float kFontSize = 16.0f;

// The context, window and font texture are made and dropped together by EnsureContext and
// ShutdownGui. The font path and the wanted characters outlive them, so the next context's first
// atlas carries the characters asked for earlier.
struct Gui {
  ImGuiContext* context = nullptr;
  SDL_Window* window = nullptr;
  SDL_Texture* font_texture = nullptr;
  std::string font_path;
  std::set<ImWchar> wanted;  // characters asked for beyond the Japanese range
  ImVector<ImWchar> ranges;  // must outlive every atlas build
  bool atlas_dirty = true;
  bool have_draw_data = false;
  // Counts the modal loops now running. RenderGuiFrameToTexture refuses to start a frame while it
  // is above zero.
  int depth = 0;
  std::vector<GuiInputEvent> events;  // since the last frame of a modal loop
  bool pointer_known = false;          // where the last move left the pointer
  ImVec2 pointer;
};
Gui g;

// IPA Gothic first (what the Windows Japanese faces stand for elsewhere too).
std::string FindJapaneseFont() {
  static const char* const candidates[] = {
      "/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf",
      "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf",
      "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf",
      "/usr/share/fonts/truetype/takao-gothic/TakaoGothic.ttf",
  };
  // The error_code overload reports a failed lookup as "not there" instead of throwing, so the
  // search goes on to the next path. An empty result means no face was found, and BuildAtlas then
  // uses ImGui's built-in font.
  std::error_code ec;
  for (const char* path : candidates)
    if (std::filesystem::exists(path, ec)) return path;
  return {};
}

// ---- font atlas ---------------------------------------------------------------

void BuildAtlas(SDL_Renderer* renderer) {
  // Must run between frames: Clear deletes the ImFont objects that a frame in progress, or a
  // pointer kept from MenuFont, would still use.
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->Clear();
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(io.Fonts->GetGlyphRangesJapanese());
  for (ImWchar c : g.wanted) builder.AddChar(c);
  g.ranges.clear();
  builder.BuildRanges(&g.ranges);

  // Without oversampling each glyph is rasterised once at its own size, which keeps an atlas with
  // thousands of Japanese characters small. Both faces share this config and the same ranges.
  ImFontConfig config;
  config.OversampleH = 1;
  config.OversampleV = 1;
  config.PixelSnapH = true;
  ImFont* font = nullptr;
  if (!g.font_path.empty())
    font = io.Fonts->AddFontFromFileTTF(g.font_path.c_str(), kFontSize, &config, g.ranges.Data);
  // Some font must take slot 0 even when the file is missing or fails to load, since RequestGlyphs
  // looks there and MenuFont expects the smaller face in slot 1.
  if (!font) io.Fonts->AddFontDefault();
  // The menu's smaller face, second in the atlas.
  ImFont* small = nullptr;
  if (font && !g.font_path.empty())
    small = io.Fonts->AddFontFromFileTTF(g.font_path.c_str(), kMenuFontSize, &config, g.ranges.Data);
  if (!small) {
    ImFontConfig scaled;
    scaled.SizePixels = kMenuFontSize;
    io.Fonts->AddFontDefault(&scaled);
  }

  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  // The old texture goes only after the new pixels exist. Draw data from the last frame still
  // names it, so nothing may be presented between this point and the next Render.
  if (g.font_texture) SDL_DestroyTexture(g.font_texture);
  g.font_texture =
      SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
  if (g.font_texture) {
    // The pitch is in bytes, four per RGBA pixel: an atlas 512 pixels wide has rows of 2,048
    // bytes.
    SDL_UpdateTexture(g.font_texture, nullptr, pixels, w * 4);
    SDL_SetTextureBlendMode(g.font_texture, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(g.font_texture, SDL_ScaleModeLinear);
  }
  // ImGui copies this id into its draw commands, so it has to be set before the next NewFrame. The
  // pixel copy in main memory can then be freed, as the texture holds its own.
  io.Fonts->SetTexID(static_cast<ImTextureID>(g.font_texture));
  io.Fonts->ClearTexData();
  g.atlas_dirty = false;
}

// Next UTF-8 code point; malformed bytes are skipped one at a time.
unsigned NextCodePoint(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size(); at least one byte is consumed, so a loop over the text
  // always ends.
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  // The shift leaves the payload bits of the lead byte: five, four or three for sequences of two,
  // three or four bytes. E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
  unsigned cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // A byte that does not continue the sequence is left unread, so the next call takes it as a
    // new start and a cut-off character does not swallow the one after it.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// ---- renderer adapter ---------------------------------------------------------

void DrawOverlay(void* renderer_ptr) {
  // Before a loop's first Render, and after the loop ends, there is no box picture to lay over the
  // window, so a present at those times draws nothing here.
  if (!g.context || !g.have_draw_data) return;
  RenderImGuiDrawData(renderer_ptr);
}

}  // namespace

void RenderImGuiDrawData(void* renderer_ptr) {
  int out_w = 0, out_h = 0;
  SDL_GetRendererOutputSize(static_cast<SDL_Renderer*>(renderer_ptr), &out_w, &out_h);
  RenderImGuiDrawData(renderer_ptr, out_w, out_h);
}

void RenderImGuiDrawData(void* renderer_ptr, int out_w, int out_h) {
  ImDrawData* data = ImGui::GetDrawData();
  // Draw data is valid only from Render to the next NewFrame. The size test also keeps the scale
  // below from dividing by zero.
  if (!data || !data->Valid || data->DisplaySize.x <= 0 || data->DisplaySize.y <= 0) return;
  SDL_Renderer* renderer = static_cast<SDL_Renderer*>(renderer_ptr);

  // Vertices are in window points; the output may have more pixels.
  SDL_RenderSetScale(renderer, out_w / data->DisplaySize.x, out_h / data->DisplaySize.y);

  for (int n = 0; n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    const ImDrawVert* vertices = list->VtxBuffer.Data;
    const ImDrawIdx* indices = list->IdxBuffer.Data;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.UserCallback) {
        // The reset marker is a special value, not a callable function, so it must be filtered out
        // before the call.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(list, &cmd);
        continue;
      }
      ImVec4 clip{cmd.ClipRect.x - data->DisplayPos.x, cmd.ClipRect.y - data->DisplayPos.y,
                  cmd.ClipRect.z - data->DisplayPos.x, cmd.ClipRect.w - data->DisplayPos.y};
      // An empty clip rectangle means nothing of this command shows, so it is skipped rather than
      // handed to SDL.
      if (clip.z <= clip.x || clip.w <= clip.y) continue;
      SDL_Rect r{static_cast<int>(clip.x), static_cast<int>(clip.y),
                 static_cast<int>(clip.z - clip.x), static_cast<int>(clip.w - clip.y)};
      SDL_RenderSetClipRect(renderer, &r);
      // Indices count from the command's own vertex offset, so the base pointer moves and the
      // vertex count passed below shrinks by the same amount. Position, colour and texture
      // coordinates are interleaved, hence one stride for all three.
      const ImDrawVert* v = vertices + cmd.VtxOffset;
      int stride = static_cast<int>(sizeof(ImDrawVert));
      SDL_RenderGeometryRaw(renderer, static_cast<SDL_Texture*>(cmd.GetTexID()), &v->pos.x, stride,
                            reinterpret_cast<const SDL_Color*>(&v->col), stride, &v->uv.x, stride,
                            list->VtxBuffer.Size - static_cast<int>(cmd.VtxOffset),
                            indices + cmd.IdxOffset, static_cast<int>(cmd.ElemCount),
                            static_cast<int>(sizeof(ImDrawIdx)));
    }
  }
  // Clip and scale are renderer state and would otherwise affect whatever is drawn next.
  SDL_RenderSetClipRect(renderer, nullptr);
  SDL_RenderSetScale(renderer, 1.0f, 1.0f);
}

// Searches the disk on each call instead of reading the shared state, so it works before any main
// window context exists.
std::string JapaneseFontPath() { return FindJapaneseFont(); }

const std::vector<GuiInputEvent>& GuiInputEvents() { return g.events; }

void DrawLinkLabel(std::string_view cp932, float width) {
  constexpr size_t kMaxBytes = 2047;
  std::string utf8 = Cp932ToUtf8(cp932.substr(0, SjisCutLength(cp932, kMaxBytes)));
  RequestGlyphs(utf8);
  ImVec2 at = ImGui::GetCursorScreenPos();
  ImVec2 size = ImGui::CalcTextSize(utf8.c_str());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(at, ImVec2(at.x + width, at.y + size.y), IM_COL32(240, 240, 240, 255));
  // The link font is the static's own with an underline.
  const ImU32 blue = IM_COL32(0, 0, 255, 255);
  // Text 120 wide in a width of 200 starts 40 in. Text wider than the control starts at its left
  // edge and runs past the right one.
  float x = at.x + std::max(0.0f, (width - size.x) / 2);
  dl->AddText(ImVec2(x, at.y), blue, utf8.c_str());
  if (!utf8.empty()) dl->AddLine(ImVec2(x, at.y + size.y - 1), ImVec2(x + size.x, at.y + size.y - 1), blue);
  // Draw list calls do not move the layout cursor; this reserves the label's space so the next
  // item lands below it.
  ImGui::Dummy(ImVec2(width, size.y));
}

void* MenuFont() {
  if (!g.context) return nullptr;
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // Slot 1 exists once BuildAtlas has run. Fetch the face anew for each use, because a rebuild
  // deletes the old one.
  return atlas->Fonts.Size > 1 ? atlas->Fonts[1] : ImGui::GetFont();
}

namespace {

void FeedEvent(const void* event) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(event);
  // The backend sees the event as well as the queue: ImGui's widgets work from its state, while
  // the frame function reads the queue for presses that state can miss.
  ImGui_ImplSDL2_ProcessEvent(&e);
  // Every press in order, however quickly it came and went.
  switch (e.type) {
    case SDL_KEYDOWN: g.events.push_back({GuiInputEvent::Key, int(e.key.keysym.scancode), 0, 0}); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      g.events.push_back({e.type == SDL_MOUSEBUTTONDOWN ? GuiInputEvent::ButtonDown : GuiInputEvent::ButtonUp,
                          int(e.button.button), e.button.x, e.button.y});
      break;
    case SDL_MOUSEMOTION:
      g.events.push_back({GuiInputEvent::Move, 0, e.motion.x, e.motion.y});
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_LEAVE) g.pointer_known = false;  // the backend's answer again
      break;
    default: break;
  }
}

bool EnsureContext(WindowId w) {
  SDL_Window* window = static_cast<SDL_Window*>(NativeSdlWindow(w));
  if (!window || !NativeSdlRenderer(w)) return false;
  if (g.context && g.window == window) return true;
  // A different window needs a new context, since the backend and the font texture are tied to the
  // old one. With no context yet this does nothing.
  ShutdownGui();
  IMGUI_CHECKVERSION();
  g.context = ImGui::CreateContext();
  g.window = window;
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The cursor belongs to the game (hidden, or its own shape).
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  ImGui::StyleColorsLight();
  ImGui::GetStyle().WindowRounding = 0.0f;
  ImGui_ImplSDL2_InitForSDLRenderer(window);
  if (g.font_path.empty()) g.font_path = FindJapaneseFont();
  // The new context starts with an empty atlas; the flag makes the next frame build it before
  // NewFrame needs a font.
  g.atlas_dirty = true;
  return true;
}

// ---- the message box ----------------------------------------------------------

struct BoxButton {
  BoxAnswer answer;
  const char* label;  // UTF-8, with the ImGui id after "##"
  int mnemonic;       // SDL scancode, 0 for none
};

// Returns how many entries were filled. An OK box leaves out[1] unset, so callers must stop at the
// count. The first entry is the default button.
int Buttons(BoxButtons set, BoxButton out[2]) {
  switch (set) {
    case BoxButtons::Ok: out[0] = {BoxAnswer::Ok, "OK##ok", 0}; return 1;
    case BoxButtons::OkCancel:
      out[0] = {BoxAnswer::Ok, "OK##ok", 0};
      out[1] = {BoxAnswer::Cancel, "キャンセル##cancel", 0};
      return 2;
    case BoxButtons::RetryCancel:
      out[0] = {BoxAnswer::Retry, "再試行(R)##retry", SDL_SCANCODE_R};
      out[1] = {BoxAnswer::Cancel, "キャンセル##cancel", 0};
      return 2;
    case BoxButtons::YesNo:
      out[0] = {BoxAnswer::Yes, "はい(Y)##yes", SDL_SCANCODE_Y};
      out[1] = {BoxAnswer::No, "いいえ(N)##no", SDL_SCANCODE_N};
      return 2;
  }
  return 0;
}

// Escape answers Cancel where there is one, OK in an OK box, nothing in Yes/No.
std::optional<BoxAnswer> EscapeAnswer(BoxButtons set) {
  switch (set) {
    case BoxButtons::Ok: return BoxAnswer::Ok;
    case BoxButtons::OkCancel:
    case BoxButtons::RetryCancel: return BoxAnswer::Cancel;
    case BoxButtons::YesNo: return std::nullopt;
  }
  return std::nullopt;
}

// The answer when the loop ended without one, for instance because the window went away: as Escape
// would answer, or No in a Yes/No box, where Escape has no meaning.
BoxAnswer ClosedAnswer(BoxButtons set) {
  if (std::optional<BoxAnswer> a = EscapeAnswer(set)) return *a;
  return BoxAnswer::No;
}

void DrawIcon(BoxIcon icon) {
  if (icon == BoxIcon::None) return;
  constexpr float size = 32.0f;
  ImVec2 p = ImGui::GetCursorScreenPos();
  // Reserves a 32 by 32 item first; the shapes are then painted over that area without touching
  // the layout.
  ImGui::Dummy(ImVec2(size, size));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 c(p.x + size / 2, p.y + size / 2);
  const ImU32 white = IM_COL32(255, 255, 255, 255);
  const char* mark = nullptr;
  switch (icon) {
    case BoxIcon::Error:
      dl->AddCircleFilled(c, size / 2, IM_COL32(200, 40, 40, 255));
      dl->AddLine(ImVec2(c.x - 7, c.y - 7), ImVec2(c.x + 7, c.y + 7), white, 3.0f);
      dl->AddLine(ImVec2(c.x + 7, c.y - 7), ImVec2(c.x - 7, c.y + 7), white, 3.0f);
      break;
    case BoxIcon::Warning:
      dl->AddTriangleFilled(ImVec2(c.x, p.y + 1), ImVec2(p.x + size, p.y + size - 1),
                            ImVec2(p.x, p.y + size - 1), IM_COL32(240, 190, 20, 255));
      mark = "!";
      break;
    case BoxIcon::Question:
      dl->AddCircleFilled(c, size / 2, IM_COL32(40, 90, 200, 255));
      mark = "?";
      break;
    case BoxIcon::Info:
      dl->AddCircleFilled(c, size / 2, IM_COL32(40, 90, 200, 255));
      mark = "i";
      break;
    case BoxIcon::None: break;
  }
  if (mark) {
    ImVec2 t = ImGui::CalcTextSize(mark);
    ImU32 ink = icon == BoxIcon::Warning ? IM_COL32(0, 0, 0, 255) : white;
    dl->AddText(ImVec2(c.x - t.x / 2, c.y - t.y / 2 + (icon == BoxIcon::Warning ? 3 : 0)), ink,
                mark);
  }
  // Keeps the message on the icon's line, 12 points to its right. With no icon the early return
  // skips this, so the text starts at the left margin.
  ImGui::SameLine(0.0f, 12.0f);
}

}  // namespace

// ---- modal loop -----------------------------------------------------------------

bool CanShowInWindow() {
  if (!IsMainThread() || IsHeadless()) return false;  // the window belongs to the main thread
  WindowId w = MainWindowId();
  return IsRealWindow(w) && IsWindowVisible(w) && !IsWindowMinimized(w);
}

void RequestGlyphs(std::string_view utf8) {
  // Slot 0 can be asked only while the atlas is up to date. Otherwise each non-ASCII character is
  // recorded without checking, which costs nothing extra, as the range builder merges duplicates.
  ImFont* font = g.context && !g.atlas_dirty && !ImGui::GetIO().Fonts->Fonts.empty()
                     ? ImGui::GetIO().Fonts->Fonts[0]
                     : nullptr;
  for (size_t i = 0; i < utf8.size();) {
    unsigned cp = NextCodePoint(utf8, i);
    if (cp < 0x80 || cp > 0xFFFF) continue;
    ImWchar c = static_cast<ImWchar>(cp);
    // Tested before the font, so a character the font file lacks is requested once and does not
    // mark the atlas dirty again on each frame that shows it.
    if (g.wanted.count(c)) continue;
    if (font && font->FindGlyphNoFallback(c)) continue;
    g.wanted.insert(c);
    g.atlas_dirty = true;
  }
}

// The pointer where the window's own moves and clicks put it: the backend
// asks SDL, whose idea of it can lag behind (a global position cached until
// the next raw motion, none while the window has no focus), and a click on
// a tab is lost when its first frame sees the pointer somewhere else.
void FollowPointer() {
  for (const GuiInputEvent& e : g.events)
    if (e.type != GuiInputEvent::Key) {
      g.pointer = ImVec2(float(e.x), float(e.y));
      g.pointer_known = true;
    }
  // Belongs between the backend's NewFrame, which writes its own mouse position, and ImGui's
  // NewFrame, which reads it.
  if (g.pointer_known) ImGui::GetIO().MousePos = g.pointer;
}

bool RunModalLoop(const std::function<bool()>& frame) {
  if (!CanShowInWindow()) return false;
  WindowId w = MainWindowId();
  if (!EnsureContext(w)) return false;
  SDL_Renderer* renderer = static_cast<SDL_Renderer*>(NativeSdlRenderer(w));

  // The previous sink and overlay are kept and put back at the end, so a loop started from a
  // message dispatched by another loop hands input and drawing back to it.
  ModalEventSink old_sink = SetModalEventSink(FeedEvent);
  Overlay old_overlay = SetOverlay(DrawOverlay);
  g.pointer_known = false;
  // Keys released while no box was open never reached the context: held
  // there, the Escape that closed one dialog would repeat into the next.
  std::fill(std::begin(ImGui::GetIO().KeysDown), std::end(ImGui::GetIO().KeysDown), false);
  // The pointer must be there to answer, even where the game hides it.
  bool cursor_hidden = SDL_ShowCursor(SDL_QUERY) == SDL_DISABLE;
  if (cursor_hidden) SDL_ShowCursor(SDL_ENABLE);
  ++g.depth;
  // Releases that came while no loop ran went to the game, not to ImGui: a
  // key that closed the last box would still be held here and, repeating,
  // press this one's buttons.
  ImGui::GetIO().ClearInputKeys();

  bool open = true;
  while (open) {
    Message m;
    while (IsWindow(w) && PeekMessage(m, false)) DispatchMessage(m);
    if (!IsWindow(w) || !g.context) break;  // the window went away under the box
    // Here no frame is open, so characters requested during the last frame can enter the atlas now
    // and show in this one.
    if (g.atlas_dirty) BuildAtlas(renderer);
    ImGui_ImplSDL2_NewFrame();
    FollowPointer();
    ImGui::NewFrame();
    open = frame();
    // Cleared after frame() has read them, so each press is offered to one frame only.
    g.events.clear();
    ImGui::Render();
    g.have_draw_data = true;
    PresentWindow(w);
    if (open) WaitMessage(16);
  }

  --g.depth;
  g.have_draw_data = false;
  SetModalEventSink(old_sink);
  SetOverlay(old_overlay);
  if (IsWindow(w)) {
    if (cursor_hidden) SDL_ShowCursor(SDL_DISABLE);
    if (WindowId c = GetCapture()) SetCapture(c);  // the backend may have released it
    PresentWindow(w);                              // the picture without the box
  }
  // True means the loop ran, even if the window vanished before frame() finished; callers must
  // handle having no result.
  return true;
}

bool RenderGuiFrameToTexture(void* texture, int width, int height,
                             const std::function<void()>& draw) {
  // The context can hold only one open frame. The texture must belong to the main window's
  // renderer and allow use as a render target.
  if (g.depth > 0 || !IsMainThread() || !texture || width <= 0 || height <= 0) return false;
  WindowId w = MainWindowId();
  if (!EnsureContext(w)) return false;
  SDL_Renderer* renderer = static_cast<SDL_Renderer*>(NativeSdlRenderer(w));
  if (g.atlas_dirty) BuildAtlas(renderer);
  ImGuiIO& io = ImGui::GetIO();
  const ImVec2 saved = io.DisplaySize;
  // The platform backend is not called for this frame, so size and time step are set by hand;
  // ImGui requires a positive step. The window's own size is put back after Render.
  io.DisplaySize = ImVec2(float(width), float(height));
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  draw();
  ImGui::Render();
  io.DisplaySize = saved;
  SDL_Texture* old = SDL_GetRenderTarget(renderer);
  SDL_SetRenderTarget(renderer, static_cast<SDL_Texture*>(texture));
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
  SDL_RenderClear(renderer);
  // Display size and output size are equal here, so the scale is 1 and one point covers one
  // texture pixel.
  RenderImGuiDrawData(renderer, width, height);
  SDL_SetRenderTarget(renderer, old);
  return true;
}

std::optional<BoxAnswer> ShowWindowBox(const BoxRequest& req) {
  if (!CanShowInWindow()) return std::nullopt;
  BoxButton buttons[2];
  int count = Buttons(req.buttons, buttons);
  std::string text = Cp932ToUtf8(req.text);
  std::string caption = Cp932ToUtf8(req.caption);
  // Requested before the loop starts, so that its first atlas build already includes them.
  RequestGlyphs(text);
  RequestGlyphs(caption);
  for (int i = 0; i < count; ++i) RequestGlyphs(buttons[i].label);
  // "##" in a caption would cut the title; the box's id follows "###".
  for (size_t at; (at = caption.find("##")) != std::string::npos;) caption.replace(at, 2, "# #");
  // ImGui hashes only what follows "###", so the box keeps one identity whatever its caption. A
  // caption "A###B" has become "A# # #B" by now, as the search repeats until no pair is left.
  std::string title = caption + "###tavoro_box";

  std::optional<BoxAnswer> answer;
  bool first = true;
  auto frame = [&]() -> bool {
    const ImGuiIO& io = ImGui::GetIO();
    const ImGuiStyle& style = ImGui::GetStyle();
    ImVec2 display = io.DisplaySize;
    // Set every frame with a centre pivot, because the box resizes itself to its content and would
    // otherwise drift off centre.
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSizeConstraints(
        ImVec2(std::min(240.0f, display.x), 0),
        ImVec2(std::max(display.x - 16, 1.0f), std::max(display.y - 16, 1.0f)));
    if (first) ImGui::SetNextWindowFocus();
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_AlwaysAutoResize |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
    ImGui::Begin(title.c_str(), nullptr, flags);

    DrawIcon(req.icon);
    // A window 640 wide wraps at 448; one 1,280 wide would give 896 and is held to 560.
    float wrap = std::clamp(display.x * 0.7f, 160.0f, 560.0f);
    ImVec2 size = ImGui::CalcTextSize(text.c_str(), nullptr, false, wrap);
    // Text taller than this scrolls inside a child window, so the buttons stay in view. A window
    // 480 high leaves 340 for the text.
    float room = std::max(display.y - 140.0f, 3 * ImGui::GetTextLineHeight());
    if (size.y > room) {
      ImGui::BeginChild("text",
                        ImVec2(wrap + style.ScrollbarSize + style.WindowPadding.x * 2, room));
    } else {
      ImGui::BeginGroup();
    }
    // The wrap position counts from the window's left edge, so the cursor's offset, including the
    // icon beside it, is added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(text.c_str());
    ImGui::PopTextWrapPos();
    if (size.y > room)
      ImGui::EndChild();
    else
      ImGui::EndGroup();

    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    // The buttons centred, in the Windows order, the first the default.
    const float button_w = 96.0f;
    // Two buttons with a spacing of 8 take 200; with 300 available the row moves 50 to the right.
    float row = count * button_w + (count - 1) * style.ItemSpacing.x;
    float avail = ImGui::GetContentRegionAvail().x;
    if (avail > row) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - row) / 2);
    int focused = -1;
    for (int i = 0; i < count; ++i) {
      if (i > 0) ImGui::SameLine();
      if (ImGui::Button(buttons[i].label, ImVec2(button_w, 0))) answer = buttons[i].answer;
      if (i == 0) ImGui::SetItemDefaultFocus();
      if (ImGui::IsItemFocused()) focused = i;
    }

    // Every press since the last frame counts, however quickly the key came
    // up again (ImGui's own key state misses a tap within one frame).
    for (const GuiInputEvent& e : GuiInputEvents()) {
      // A click handled above takes precedence, and the first key that answers wins over later
      // ones. Keys that came in before the first frame are ignored, so they cannot answer a box
      // nobody has seen.
      if (answer || first || e.type != GuiInputEvent::Key) continue;
      if (e.code == SDL_SCANCODE_RETURN || e.code == SDL_SCANCODE_KP_ENTER)
        answer = buttons[focused >= 0 ? focused : 0].answer;
      else if (e.code == SDL_SCANCODE_ESCAPE)
        answer = EscapeAnswer(req.buttons);
      // Zero marks a button without a letter and is also SDL's code for an unknown key, so it must
      // be excluded or such a key would press the button.
      for (int i = 0; i < count && !answer; ++i)
        if (buttons[i].mnemonic && e.code == buttons[i].mnemonic) answer = buttons[i].answer;
    }
    ImGui::End();
    first = false;
    return !answer.has_value();
  };

  if (!RunModalLoop(frame)) return std::nullopt;
  return answer ? *answer : ClosedAnswer(req.buttons);
}

// Does nothing without a context, so it can be called again. Call it while the renderer still
// exists, as destroying a renderer also frees its textures.
void ShutdownGui() {
  if (!g.context) return;
  // The backend finds its data through the current context, so that context is selected first and
  // destroyed only after the backend has shut down.
  ImGui::SetCurrentContext(g.context);
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(g.context);
  if (g.font_texture) SDL_DestroyTexture(g.font_texture);
  // A running modal loop checks this pointer after dispatching messages and stops when it is null.
  g.context = nullptr;
  g.window = nullptr;
  g.font_texture = nullptr;
  g.have_draw_data = false;
  g.atlas_dirty = true;
}

}  // namespace platform
