// Mouse cursors over the main window: the system's arrow, an invisible one,
// and cursors read from Windows cursor files (".cur"), shown at 32 x 32.
//
// Real backend: SDL colour cursors. Headless: only the ids change, so tests
// can see which cursor is shown. Main thread only.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

using CursorId = uint32_t;
constexpr CursorId kArrowCursor = 0;

// A cursor image as 32-bit pixels 0xAARRGGBB, rows top-down.
struct CursorImage {
  int width = 0, height = 0;
  int hot_x = 0, hot_y = 0;
  std::vector<uint32_t> pixels;
};

// Reads a cursor file's bytes (its bitmap images: 1, 4, 8, 24 or 32 bits,
// with the AND mask or alpha), choosing the image nearest to size x size and
// scaling it to that size. False for anything else, including PNG images.
bool DecodeCursorFile(std::span<const uint8_t> bytes, int size, CursorImage* out);

// The invisible cursor, made at the first call.
CursorId BlankCursor();
// A cursor from a decoded image; 0 (the arrow) when it cannot be made.
CursorId CreateCursor(const CursorImage& image);
// Shows the cursor over the window; returns the one shown before. An id
// that names no cursor shows the arrow.
CursorId SetCursor(CursorId cursor);
CursorId GetCursor();
// Shows the current cursor again; the window calls it once its video is up,
// for a cursor chosen before.
void ShowCurrentCursor();
// The window calls it before its video goes: the cursors keep their images
// and are made again for a later window.
void ReleaseSdlCursors();

// Tests: the arrow shown, every made cursor forgotten.
void ResetCursorsForTests();

}  // namespace platform
