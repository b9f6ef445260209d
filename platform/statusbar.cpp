/*
 * Shows one line of text in a strip that is drawn as an overlay over the bottom of the client
 * area. CreateStatusStrip puts Draw in front of the overlay already set, and Draw calls that one
 * before it paints. SetStatusStripText keeps the text, notes the characters it needs and asks for
 * a repaint; the next Draw has Prepare rebuild the font atlas when it is out of date. All state is
 * in g, which has no lock, so these calls and the drawing belong on one thread.
 */
#include "platform/statusbar.h"

#include <SDL.h>
#include <imgui.h>

#include <set>

#include "platform/gui.h"
#include "platform/menu.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr float kFontSize = 14.0f;

struct Strip {
  WindowId window = 0;
  std::string text;       // CP932
  std::string utf8;
  ImGuiContext* context = nullptr;
  SDL_Texture* font = nullptr;
  // A texture belongs to the renderer that made it, so another renderer means a new atlas.
  SDL_Renderer* font_renderer = nullptr;
  Overlay next = nullptr;  // what was drawn over the picture before the strip
  bool installed = false;
  // Grows from text to text and is not emptied, so a character seen once needs no second rebuild.
  std::set<ImWchar> wanted;  // characters of the texts beyond the Japanese range
  ImVector<ImWchar> ranges;  // must outlive every atlas build
  bool atlas_dirty = true;
};
Strip g;

// A context of the strip's own, so the boxes' frames and its never mix.
bool Prepare(SDL_Renderer* renderer) {
  if (g.context && g.font_renderer == renderer && !g.atlas_dirty) return true;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  if (!g.context) g.context = ImGui::CreateContext();
  ImGui::SetCurrentContext(g.context);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.Fonts->Clear();
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(io.Fonts->GetGlyphRangesJapanese());
  for (ImWchar c : g.wanted) builder.AddChar(c);
  // BuildRanges appends. Without this the old list and its closing zero would come first and hide
  // the new ranges.
  g.ranges.clear();
  builder.BuildRanges(&g.ranges);
  std::string path = JapaneseFontPath();
  ImFontConfig config;
  // No oversampling: with thousands of Japanese glyphs it would multiply the size of the atlas.
  config.OversampleH = config.OversampleV = 1;
  if (path.empty() || !io.Fonts->AddFontFromFileTTF(path.c_str(), kFontSize, &config, g.ranges.Data))
    io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (g.font) SDL_DestroyTexture(g.font);
  g.font = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC, w, h);
  if (g.font) {
    // The pitch is four bytes per pixel, so a 512 pixel wide atlas has rows of 2048 bytes.
    SDL_UpdateTexture(g.font, nullptr, pixels, w * 4);
    SDL_SetTextureBlendMode(g.font, SDL_BLENDMODE_BLEND);
  }
  io.Fonts->SetTexID(static_cast<ImTextureID>(g.font));
  io.Fonts->ClearTexData();
  g.font_renderer = renderer;
  g.atlas_dirty = false;
  ImGui::SetCurrentContext(previous);
  return g.font != nullptr;
}

void Draw(void* renderer_ptr) {
  // Runs first, so the strip lies on top, and before the window check, so the rest of the chain is
  // drawn even without a strip.
  if (g.next) g.next(renderer_ptr);
  SDL_Renderer* renderer = static_cast<SDL_Renderer*>(renderer_ptr);
  if (!g.window || !Prepare(renderer)) return;
  Size client = GetClientSize(g.window);
  // The window is the menu bar above the client area.
  const float bar = float(WindowMenuHeight(g.window));
  // With a menu of 20 and a client height of 480 the bottom is 500 and the strip starts at 478.
  const float bottom = bar + float(client.height);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(g.context);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(float(client.width), bottom);
  // ImGui wants a positive frame time; a fixed one will do, as nothing here moves.
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  ImDrawList* list = ImGui::GetForegroundDrawList();
  float top = bottom - float(kStatusStripHeight);
  list->AddRectFilled(ImVec2(0, top), ImVec2(float(client.width), bottom), IM_COL32(240, 240, 240, 255));
  list->AddLine(ImVec2(0, top), ImVec2(float(client.width), top), IM_COL32(160, 160, 160, 255));
  list->PushClipRect(ImVec2(4, top), ImVec2(float(client.width) - 4, bottom));
  // Places the text (22 - 14) / 2 - 1 = 3 pixels below the top edge.
  list->AddText(ImVec2(4, top + (kStatusStripHeight - kFontSize) / 2 - 1), IM_COL32(0, 0, 0, 255), g.utf8.c_str());
  list->PopClipRect();
  ImGui::Render();
  RenderImGuiDrawData(renderer);
  ImGui::SetCurrentContext(previous);
}

// Symbols such as arrows lie outside the Japanese range: the atlas is built
// again with every character a text has needed.
void WantGlyphs(std::string_view utf8) {
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Masks the length bits off the lead byte. The arrow E2 86 92 has two more bytes: E2 & 0F = 2,
    // then 86 adds 6 and 92 adds 12 hex, which gives U+2192.
    unsigned cp = extra ? c & (0x3F >> extra) : c;
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    bool kana_or_full_width = (cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0xFF00 && cp <= 0xFFEF);
    // ASCII and kana are in the base range, and ImWchar may have only 16 bits. Kanji do get
    // through; the builder keeps one bit per character, so adding one twice costs only the
    // rebuild.
    if (cp < 0x80 || cp > 0xFFFF || kana_or_full_width || g.wanted.count(ImWchar(cp))) continue;
    g.wanted.insert(ImWchar(cp));
    g.atlas_dirty = true;
  }
}

void Repaint() {
  if (!g.window) return;
  Size client = GetClientSize(g.window);
  WinRect r{0, client.height - kStatusStripHeight, client.width, client.height};
  InvalidateWindowRect(g.window, &r);
}

}  // namespace

int CreateStatusStrip(WindowId w) {
  if (!IsWindow(w)) return 0;
  g.window = w;
  // A second hook would make Draw its own next overlay and call itself without end. Without a real
  // window only the text is kept.
  if (IsRealWindow(w) && !g.installed) {
    g.next = SetOverlay(Draw);
    g.installed = true;
  }
  return kStatusStripHeight;
}

void DestroyStatusStrip() {
  if (g.installed) {
    // SetOverlay hands back the overlay it replaces, which is the way to learn whether Draw was on
    // top.
    Overlay current = SetOverlay(g.next);
    if (current != Draw) SetOverlay(current);  // a box is shown over it: Draw stays in its chain
    else g.next = nullptr;
  }
  g.installed = false;
  // Without a window Draw just passes the call on, which matters while it is still in another
  // overlay's chain.
  g.window = 0;
  g.text.clear();
  g.utf8.clear();
}

// The window can be gone without DestroyStatusStrip having been called, so the id is checked
// again.
bool HasStatusStrip() { return g.window != 0 && IsWindow(g.window); }

void SetStatusStripText(std::string_view cp932) {
  if (g.text == cp932) return;
  g.text = std::string(cp932);
  g.utf8 = Cp932ToUtf8(cp932);
  if (g.installed) WantGlyphs(g.utf8);
  Repaint();
}

const std::string& StatusStripText() { return g.text; }

}  // namespace platform
