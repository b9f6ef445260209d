// The text engine back to its start for a test: the box font, fresh
// settings, an empty text window and backlog, no glyph cache or work page.
#pragma once
#include "graphics/text/render.h"
#include "graphics/text/textwindow.h"
#include "platform/font.h"
#include "runtime/resources/settings.h"

inline void ResetTextEngineForTests() {
  platform::SetBoxFont(true);
  ResetSettingsForTests();
  ResetTextStateForTests();
  ResetFontStateForTests();
}
