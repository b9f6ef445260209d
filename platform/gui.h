// Dear ImGui drawn over the main window: the Japanese font, our SDL_Renderer
// adapter, the modal loop that boxes and dialogs share, and the message box.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace platform {

// True when a modal loop can run in the window now: a real, visible,
// unminimised window and the main thread.
bool CanShowInWindow();

// Runs frame() inside one ImGui frame per displayed frame until it returns
// false. Meanwhile the window is disabled for input but keeps receiving its
// paint, timer, posted, size and focus messages, so the picture behind stays
// painted; a quit message is left in the queue for the outer loop. Returns
// false at once when CanShowInWindow() is false.
bool RunModalLoop(const std::function<bool()>& frame);

// The input a modal loop's frame has to answer, in the order it came since
// the previous frame: key presses (SDL scancodes, repeats included), button
// presses and releases (SDL button numbers) and moves, at window points.
struct GuiInputEvent {
  enum Type { Key, ButtonDown, ButtonUp, Move } type;
  int code;
  int x, y;
};
const std::vector<GuiInputEvent>& GuiInputEvents();

// Makes the font carry the characters of this UTF-8 text from the next frame
// on (the Japanese range is always there).
void RequestGlyphs(std::string_view utf8);

// The box drawn in the window; nothing when it cannot be shown there.
std::optional<BoxAnswer> ShowWindowBox(const BoxRequest& req);

// The link label of the about and support dialogs, inside a dialog's frame:
// the text (at most 2,047 bytes) in pure blue and underlined on the button
// face, opaque, centred across width at the top of the control.
void DrawLinkLabel(std::string_view cp932, float width);

// Called when the window goes away.
void ShutdownGui();

// For other windows that draw with their own ImGui context: the Japanese
// font file (empty when none is installed), and the current context's draw
// data rendered into an SDL_Renderer.
std::string JapaneseFontPath();
void RenderImGuiDrawData(void* sdl_renderer);
// Into a render target of that many pixels (a texture).
void RenderImGuiDrawData(void* sdl_renderer, int out_width, int out_height);

// One frame of the main window's context, width x height, drawn into an SDL
// target texture (cleared first). False inside a modal loop (whose frame is
// in progress) or without a real window.
bool RenderGuiFrameToTexture(void* sdl_texture, int width, int height,
                             const std::function<void()>& draw);

// The face menus are drawn with (an ImFont*, kMenuFontSize pixels); null
// before the first frame.
constexpr float kMenuFontSize = 12.0f;
void* MenuFont();

// The window's menu strip (platform/menu.cpp): drawn at the top of the
// renderer's current target, width x height; released with the window.
void PaintMenuStrip(void* sdl_renderer, uint32_t menu, int width, int height);
void ReleaseMenuStrip();

}  // namespace platform
