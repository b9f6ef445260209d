// Dear ImGui drawn over the main window: the Japanese font, our SDL_Renderer
// adapter, the modal loop that boxes and dialogs share, and the message box.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// Makes the font carry the characters of this UTF-8 text from the next frame
// on (the Japanese range is always there).
void RequestGlyphs(std::string_view utf8);

// The box drawn in the window; nothing when it cannot be shown there.
std::optional<BoxAnswer> ShowWindowBox(const BoxRequest& req);

// Called when the window goes away.
void ShutdownGui();

// For other windows that draw with their own ImGui context: the Japanese
// font file (empty when none is installed), and the current context's draw
// data rendered into an SDL_Renderer.
std::string JapaneseFontPath();
void RenderImGuiDrawData(void* sdl_renderer);

}  // namespace platform
