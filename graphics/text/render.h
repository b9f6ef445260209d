// Text into pixels: the FontRecord every text path draws with, measuring and
// drawing of Shift-JIS strings (anti-aliased at four times the size through a
// 20-weight box filter, with shadow and outline effects), the one live glyph
// cache with its ".fcd" files and their start-up pre-builder, fonts added for
// the run, and the fontout builtins that draw into any page.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/page/page.h"
#include "graphics/text/glyph_cache.h"

struct ScriptThread;

constexpr int kFaceFieldSize = 32;
constexpr int kAdvanceListSize = 892;
constexpr int32_t kEffectNone = -1;  // type 127

struct FontRecord {
  char face[kFaceFieldSize] = {};  // CP932, NUL-terminated
  int32_t proportional = 0;
  int32_t mincho = 0;
  int32_t size = 0;
  int32_t width = 0;   // a half-width cell
  int32_t pitch = 0;   // line step (text window)
  int32_t colour = 0;  // 0x00BBGGRR
  int32_t effect = 0;  // colour of the effects; type in bits 24-30
  int32_t no_wait = 0;
  int32_t speed = 0;
  PageId page = kNoPage;
  int32_t x = 0;
  int32_t y = 0;
  int32_t area_left = 0, area_top = 0, area_width = 0, area_height = 0;
  int32_t line_indent = 0;
  int32_t cache_usable = 0;
  FontRecord* previous = nullptr;
};

// "ＭＳ ゴシック" 20/10/25, white, no effect, area 640 x 480.
const FontRecord& DefaultFontRecord();
// Sets the face (cut to the field at a whole character) and the Mincho flag.
void SetRecordFace(FontRecord& rec, std::string_view sjis_face);
inline int EffectType(int32_t effect) { return (effect >> 24) & 0x7F; }

// The anti-alias mode (initially 1) and the scale it gives now: 1 or 4.
int GetAntialiasMode();
void SetAntialiasMode(int mode);
int TextScale();

// The character at pos (Shift-JIS aware) as a code: the byte, or lead |
// trail << 8; pos moves past it.
uint32_t NextSjisCode(std::string_view s, size_t* pos);

// 1 when the open cache fits the record at the scale (only scale 4 uses it).
int IsGlyphCacheUsable(const FontRecord& rec, int scale);
void UpdateCacheUsable(FontRecord& rec);  // at the current scale

// Makes the platform font match the record; returns its cache-usable flag.
int SelectTextFont(FontRecord& rec, int scale);
// The advance of one character at the scale; with `one_byte_narrow` a
// one-byte character is one pixel narrower at scale 4 (measuring, drawing).
int CharAdvance(FontRecord& rec, uint32_t code, int scale, bool usable, bool one_byte_narrow);

struct TextExtent {
  int32_t width = 0;
  int32_t height = 0;
};
TextExtent MeasureText(FontRecord& rec, std::string_view text, bool store);
// The per-character advances the next RenderText with store set draws with.
void AdvanceListClear();
void AdvanceListAppend(int32_t advance);
int AdvanceListCount();

// Draws the text with its effects at the record's pen (null: the default
// record) and reports the rectangle it drew; returns the advance width.
int32_t RenderText(FontRecord* rec, PageId page, std::string_view text, Rect* out, bool store);
// The next RenderText's width (message layout, broken proportional lines).
void SetRenderWidthOverride(int32_t width);
// Forced release of the work page (text reset).
void ReleaseTextWorkPage();

// The live glyph cache.
GlyphCache& LiveGlyphCache();
// Flushes, then opens the cache for face and sizes (x 4 given) from the
// file lookup or the save folder; an unusable file gives an empty cache.
void OpenFontCache(std::string_view sjis_face, uint32_t width4, uint32_t height4);
void FontCacheFlush();
// The start-up pre-builders of "FC_NAME"... and "FC_NAME2"...; the build list.
void BuildFontCache();
void BuildFontCache2();
std::string_view FontCachePrebuildList();  // CP932, two bytes a character

// Fonts added by load_font, removed at the end of the run.
void RemoveFont();
int RunFontCount();

// Where this subsystem meets later ones; an empty entry gives the plain answer.
struct FontHooks {
  // the configuration dialogs' script font list: fixed or variable pitch
  bool (*is_private_font)(const char* sjis_face) = nullptr;
};
FontHooks& GetFontHooks();

// The current thread's font-record stack (tests).
FontRecord* TopFontRecord(ScriptThread* t);
void ReleaseThreadFonts(ScriptThread* t);

// Process state back to the start (tests).
void ResetFontStateForTests();

namespace builtins {
int fontout_push(int argc);
int fontout_pop(int argc);
int fontout_locate(int argc);
int fontout_color(int argc);
int fontout_font(int argc);
int fontout(int argc);
int fontout_antialias(int argc);
int set_font_cache(int argc);
int load_font(int argc);
}  // namespace builtins
