// Fonts in place of GDI's: a face opened by its Windows family name at a cell
// height and an average character width, the advance of one character, and
// monochrome glyphs drawn as ink (byte 0) into an 8-bit buffer, centred on a
// pen x and top-aligned as GDI's TA_CENTER does. Characters are given by their
// Shift-JIS code: the byte itself, or lead | trail << 8.
//
// The real backend is FreeType over fontconfig. The Windows Japanese faces
// map to the IPA fonts ("ＭＳ ゴシック" to IPAGothic and so on); any other
// name is matched by fontconfig, and a name it does not know falls back to a
// Japanese face. The em is sized to the cell height and the horizontal scale
// set so that a full-width glyph is twice the average width.
//
// The box font (SetBoxFont, or TAVORO_BOX_FONT=1 in the environment) has
// fixed advances and draws a filled box, so tests are deterministic: a
// one-byte character advances by the width, a two-byte one by twice the
// width, and the box is inset by one pixel on every side of the cell
// (spaces draw nothing). Faces that fontconfig cannot produce at all use it
// as well.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum FontPitch { kPitchDefault = 0, kPitchFixed = 1, kPitchVariable = 2 };

struct FontFace;
void CloseFont(FontFace* face);
struct FontFaceDeleter {
  void operator()(FontFace* f) const { CloseFont(f); }
};
using FontFacePtr = std::unique_ptr<FontFace, FontFaceDeleter>;

// Never null: a face that cannot be found is drawn with a fallback. Heights
// and widths below 1 count as 1.
FontFacePtr OpenFont(std::string_view sjis_face, int height, int width, int pitch);
// The face file in use (UTF-8), or "" for the box font.
std::string FontFilePath(const FontFace* face);

// GDI's text extent cx of the character.
int FontCharExtent(FontFace* face, uint32_t code);
// Ink (0) into the w x h buffer with the character's cell centred at x and
// its top at y; pixels outside the buffer are left out.
void FontDrawChar(FontFace* face, uint32_t code, uint8_t* bits, int stride, int w, int h, int x,
                  int y);

// Fonts added for the run: private to this process (fontconfig's application
// fonts), never installed for the system. False when the file is no font.
bool AddRunFont(const std::string& utf8_path);
void RemoveRunFonts();
// Family names fontconfig knows, as CP932, sorted, without repeats.
std::vector<std::string> FontFamilies();

// A family the font lists of the configuration dialogs may offer.
struct FontFamilyInfo {
  std::string name;          // CP932
  bool fixed_pitch = false;  // one advance for all (fontconfig's mono or dual spacing)
};
// The scalable families that carry Japanese: first the Windows Japanese
// faces whose stand-ins are installed, by their Windows names, then
// fontconfig's own families sorted by name; none twice.
std::vector<FontFamilyInfo> JapaneseFontFamilies();

void SetBoxFont(bool on);
bool IsBoxFont();

// The Unicode code point of a Shift-JIS character code (0 when it has none).
uint32_t SjisCodeToUnicode(uint32_t code);

}  // namespace platform
