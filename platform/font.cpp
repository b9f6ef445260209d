/*
 * Opens faces through fontconfig and FreeType, measures characters and draws them as ink, or as
 * boxes when a face has no FT_Face. OpenFont settles that choice for each face, and FontCharExtent
 * and FontDrawChar only look at ft, so SetBoxFont changes nothing for faces already open. Drawing
 * centres on the same cached extent that measuring returns, which keeps the two in step. Extents
 * and code points are worked out on first use and kept, with no lock around either table.
 */
#include "platform/font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

namespace platform {

namespace {

// Read once at start-up, and only the first character counts: "1" and "10" turn it on, "true" does
// not.
bool g_box_font = [] {
  const char* v = std::getenv("TAVORO_BOX_FONT");
  return v && v[0] == '1';
}();

// A failed start is remembered as null too, and OpenFont then gives box faces for the rest of the
// run.
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
    return l;
  }();
  return lib;
}

FcConfig* Config() {
  static FcConfig* config = [] {
    FcInit();
    return FcConfigGetCurrent();
  }();
  return config;
}

// The Windows Japanese faces and what stands in for them here.
struct Alias {
  const char* windows;  // UTF-8
  const char* family;
};
// Names are compared byte for byte, so the full-width and ASCII spellings need entries of their
// own. The order here is also the order in which JapaneseFontFamilies offers the names.
constexpr Alias kAliases[] = {
    {"ＭＳ ゴシック", "IPAGothic"},  {"ＭＳ 明朝", "IPAMincho"},
    {"ＭＳ Ｐゴシック", "IPAPGothic"}, {"ＭＳ Ｐ明朝", "IPAPMincho"},
    {"メイリオ", "IPAPGothic"},      {"MS Gothic", "IPAGothic"},
    {"MS Mincho", "IPAMincho"},      {"MS PGothic", "IPAPGothic"},
    {"MS PMincho", "IPAPMincho"},    {"Meiryo", "IPAPGothic"},
};

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Matches a family; true with the file when fontconfig's best match really
// carries that family name (it always answers with something).
bool MatchFamily(const std::string& family, bool exact, std::string* file, int* index) {
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcConfigSubstitute(Config(), pat, FcMatchPattern);
  // Both substitutions have to run before FcFontMatch, which expects a completed pattern.
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(Config(), pat, &result);
  FcPatternDestroy(pat);
  if (!match) return false;
  bool ok = false;
  FcChar8* path = nullptr;
  if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
    ok = !exact;
    FcChar8* fam = nullptr;
    // A font can carry several family names, for instance one per language, and one equal name is
    // enough. Without exact the loop does not run and the best match is taken as it is.
    for (int k = 0; exact && FcPatternGetString(match, FC_FAMILY, k, &fam) == FcResultMatch; ++k)
      if (Lower(reinterpret_cast<const char*>(fam)) == Lower(family)) ok = true;
    // path points into match, so the string is copied before match is destroyed.
    if (ok) {
      *file = reinterpret_cast<const char*>(path);
      int idx = 0;
      FcPatternGetInteger(match, FC_INDEX, 0, &idx);
      *index = idx;
    }
  }
  FcPatternDestroy(match);
  return ok;
}

std::string ResolveFamily(const std::string& utf8_face, int pitch) {
  for (const Alias& a : kAliases)
    if (utf8_face == a.windows) return a.family;
  (void)pitch;
  return utf8_face;
}

}  // namespace

struct FontFace {
  // Null means the box font.
  FT_Face ft = nullptr;
  std::string path;
  int height = 1;
  int width = 1;
  int baseline = 0;  // ascent in pixels, from the top of the cell
  // Advance by character code; -1 means not measured yet, since 0 is a valid advance.
  std::vector<int16_t> extents = std::vector<int16_t>(65536, -1);
};

void CloseFont(FontFace* face) {
  if (!face) return;
  if (face->ft) FT_Done_Face(face->ft);
  delete face;
}

FontFacePtr OpenFont(std::string_view sjis_face, int height, int width, int pitch) {
  FontFacePtr f(new FontFace);
  f->height = std::max(1, height);
  f->width = std::max(1, width);
  // From here on, each failure returns f with ft still null, which is a working box face.
  if (g_box_font || !Library()) return f;
  std::string utf8 = Cp932ToUtf8(sjis_face);
  std::string family = ResolveFamily(utf8, pitch);
  std::string file;
  int index = 0;
  bool found = !family.empty() && MatchFamily(family, true, &file, &index);
  if (!found) {
    // A Japanese fallback, Mincho for a Mincho name.
    bool mincho = utf8.find("明朝") != std::string::npos ||
                  Lower(utf8).find("mincho") != std::string::npos;
    // The IPA name must match exactly, so a missing font is noticed; the last try accepts whatever
    // fontconfig offers for sans-serif.
    found = MatchFamily(mincho ? "IPAMincho" : "IPAGothic", true, &file, &index) ||
            MatchFamily("sans-serif", false, &file, &index);
  }
  FT_Face ft = nullptr;
  if (!found || FT_New_Face(Library(), file.c_str(), index, &ft) != 0) return f;
  // The em fills the cell; a full-width glyph (one em wide) is two cells.
  if (FT_Set_Pixel_Sizes(ft, FT_UInt(2 * f->width), FT_UInt(f->height)) != 0) {
    // f does not own ft yet, so CloseFont would not release it.
    FT_Done_Face(ft);
    return f;
  }
  f->ft = ft;
  f->path = file;
  // FreeType gives the descender as a negative number below the baseline. With ascender 880,
  // descender -120 and height 16, span is 1000 and the baseline (14080 + 500) / 1000 = 14 pixels
  // down.
  long asc = ft->ascender, desc = -ft->descender;
  long span = asc + desc > 0 ? asc + desc : ft->units_per_EM;
  f->baseline = int((asc * f->height + span / 2) / span);
  return f;
}

std::string FontFilePath(const FontFace* face) { return face ? face->path : std::string(); }

namespace {

// 0x4081 is the full-width space, bytes 81 40 with the lead byte low.
bool IsBlank(uint32_t code) { return code == 0x20 || code == 0x4081 || code < 0x20; }

int BoxExtent(const FontFace* f, uint32_t code) { return code < 0x100 ? f->width : 2 * f->width; }

}  // namespace

int FontCharExtent(FontFace* f, uint32_t code) {
  code &= 0xFFFF;
  int16_t& cached = f->extents[code];
  if (cached >= 0) return cached;
  int cx = BoxExtent(f, code);
  if (f->ft) {
    uint32_t cp = SjisCodeToUnicode(code);
    FT_UInt glyph = cp ? FT_Get_Char_Index(f->ft, cp) : 0;
    // The advance is in 1/64 pixel and adding 32 rounds it: 672, or 10.5 pixels, gives 704 >> 6 =
    // 11. A character without a glyph keeps the box extent.
    if (glyph && FT_Load_Glyph(f->ft, glyph, FT_LOAD_TARGET_MONO) == 0)
      cx = int((f->ft->glyph->advance.x + 32) >> 6);
    else if (cp == 0x20 || cp == 0x3000 || !glyph)
      cx = BoxExtent(f, code);
  }
  // The clamp keeps the value within int16_t and never negative, so it cannot be taken for an
  // unmeasured entry.
  cached = int16_t(std::clamp(cx, 0, 32767));
  return cached;
}

void FontDrawChar(FontFace* f, uint32_t code, uint8_t* bits, int stride, int w, int h, int x,
                  int y) {
  code &= 0xFFFF;
  int cx = FontCharExtent(f, code);
  int left = x - cx / 2;
  auto plot = [&](int px, int py) {
    if (px >= 0 && px < w && py >= 0 && py < h) bits[size_t(py) * size_t(stride) + size_t(px)] = 0;
  };
  if (!f->ft) {
    if (IsBlank(code)) return;
    // Only the part inside the buffer is walked: a huge cell costs nothing.
    int r1 = int(std::min<int64_t>(int64_t(y) + f->height - 1, h));
    // c1 is exclusive: a cell at left 10 with cx 8 covers columns 10 to 17, and 11 to 16 are
    // inked. The sums are made in 64 bits so that a huge cell cannot overflow them.
    int c1 = int(std::min<int64_t>(int64_t(left) + cx - 1, w));
    for (int r = std::max(y + 1, 0); r < r1; ++r)
      for (int c = std::max(left + 1, 0); c < c1; ++c) plot(c, r);
    return;
  }
  uint32_t cp = SjisCodeToUnicode(code);
  FT_UInt glyph = cp ? FT_Get_Char_Index(f->ft, cp) : 0;
  if (!glyph) return;
  // Loaded again even after measuring, because the face has a single glyph slot and a cached
  // extent loads nothing into it.
  if (FT_Load_Glyph(f->ft, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0)
    return;
  const FT_Bitmap& bm = f->ft->glyph->bitmap;
  int ox = left + f->ft->glyph->bitmap_left;
  // bitmap_top counts upwards from the baseline: with y 0, baseline 14 and bitmap_top 12, the
  // first row lands on 2.
  int oy = y + f->baseline - f->ft->glyph->bitmap_top;
  for (unsigned r = 0; r < bm.rows; ++r) {
    const unsigned char* row = bm.buffer + long(r) * bm.pitch;
    for (unsigned c = 0; c < bm.width; ++c) {
      // In a mono bitmap the highest bit is the leftmost pixel: column 10 is byte 1, mask 0x20.
      // Other modes hold a byte per pixel and are cut at half coverage.
      bool ink = bm.pixel_mode == FT_PIXEL_MODE_MONO ? (row[c >> 3] & (0x80 >> (c & 7))) != 0
                                                     : row[c] >= 128;
      if (ink) plot(ox + int(c), oy + int(r));
    }
  }
}

bool AddRunFont(const std::string& utf8_path) {
  return FcConfigAppFontAddFile(Config(), reinterpret_cast<const FcChar8*>(utf8_path.c_str())) ==
         FcTrue;
}

void RemoveRunFonts() { FcConfigAppFontClear(Config()); }

std::vector<std::string> FontFamilies() {
  std::vector<std::string> names;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(Config(), pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* fam = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) == FcResultMatch)
        names.push_back(Utf8ToCp932(reinterpret_cast<const char*>(fam)));
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  std::sort(names.begin(), names.end());
  // unique only drops neighbours, so the sort has to come first; a family repeats once for each of
  // its styles.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<FontFamilyInfo> JapaneseFontFamilies() {
  std::vector<FontFamilyInfo> native;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_LANG, reinterpret_cast<const FcChar8*>("ja"));
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, nullptr);
  FcFontSet* set = FcFontList(Config(), pat, os);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      FcChar8* fam = nullptr;
      if (FcPatternGetString(set->fonts[i], FC_FAMILY, 0, &fam) != FcResultMatch) continue;
      // Stays proportional when the font states no spacing.
      int spacing = FC_PROPORTIONAL;
      FcPatternGetInteger(set->fonts[i], FC_SPACING, 0, &spacing);
      std::string name = reinterpret_cast<const char*>(fam);
      bool fixed = spacing >= FC_DUAL;
      auto same = std::find_if(native.begin(), native.end(), [&](const FontFamilyInfo& f) { return f.name == name; });
      if (same == native.end()) native.push_back({name, fixed});
      else same->fixed_pitch = same->fixed_pitch || fixed;  // one fixed style makes the family fixed
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  std::sort(native.begin(), native.end(),
            [](const FontFamilyInfo& a, const FontFamilyInfo& b) { return a.name < b.name; });

  std::vector<FontFamilyInfo> out;
  for (const Alias& a : kAliases) {
    if (static_cast<unsigned char>(a.windows[0]) < 0x80) continue;  // the Japanese names only
    for (const FontFamilyInfo& f : native)
      if (Lower(f.name) == Lower(a.family)) out.push_back({Utf8ToCp932(a.windows), f.fixed_pitch});
  }
  for (FontFamilyInfo& f : native) out.push_back({Utf8ToCp932(f.name), f.fixed_pitch});
  return out;
}

void SetBoxFont(bool on) { g_box_font = on; }
bool IsBoxFont() { return g_box_font; }

uint32_t SjisCodeToUnicode(uint32_t code) {
  static std::array<uint32_t, 65536> table = [] {
    std::array<uint32_t, 65536> t;
    // The fill value marks codes not looked up yet; 0 is a stored answer meaning no character.
    t.fill(0xFFFFFFFFu);
    return t;
  }();
  code &= 0xFFFF;
  uint32_t& slot = table[code];
  if (slot != 0xFFFFFFFFu) return slot;
  char bytes[2] = {char(code & 0xFF), char(code >> 8)};
  std::string utf8 = Cp932ToUtf8(std::string_view(bytes, code < 0x100 ? 1 : 2));
  uint32_t cp = 0;
  const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  // Decodes one UTF-8 character of up to three bytes: E3 81 82 gives 0x3000 | 0x40 | 0x02 =
  // 0x3042. A result of another shape leaves cp at 0.
  if (n == 1 && u[0] < 0x80) cp = u[0];
  else if (n == 2 && (u[0] & 0xE0) == 0xC0) cp = (u[0] & 0x1Fu) << 6 | (u[1] & 0x3Fu);
  else if (n == 3 && (u[0] & 0xF0) == 0xE0)
    cp = (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
  // A question mark from any other code is taken as a failed conversion.
  if (cp == '?' && code != '?') cp = 0;
  slot = cp;
  return cp;
}

}  // namespace platform
