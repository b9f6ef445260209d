// The three standard image formats: BMP (read here), JPEG (libjpeg) and PNG
// (libpng). For each: an existence test, width and height queries and a
// loader, all by file name through the file lookup. BMP and PNG files may
// carry a transparency channel, offered under the image's alpha name (the
// base name followed by "_") as an 8-bit page of transparency values (0
// opaque ... 255 clear).
//
// Each format keeps a one-entry memo of its last file (names compared
// without regard to ASCII case), so the usual run of exists, width, height
// and load reads a file once. Loaders hand out new unprotected pages that
// the caller owns; a file that does not decode gives kNoPage and says why on
// standard error and in the debug log. Main thread only.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "graphics/image/image_io.h"
#include "graphics/page/page.h"

// ---- BMP ---------------------------------------------------------------------
// 8-bit files load as 8-bit pages with their palette, 24-bit files as
// 24-bit pages; 32-bit files give a 24-bit page and, when some fourth byte
// is not 0, a transparency channel of 255 - A.

int BmpExists(std::string_view sjis_name);
int32_t BmpWidth(std::string_view sjis_name);  // 0 when the file gives no page
int32_t BmpHeight(std::string_view sjis_name);
PageId LoadBmp(std::string_view sjis_name);

struct BmpPages {
  PageId colour = kNoPage;  // 24-bit
  PageId eight = kNoPage;   // the 8-bit image, or the transparency channel
};
// Decodes a whole file held in memory into new pages; false (with the
// reason) when it gives none.
bool DecodeBmp(std::span<const uint8_t> file, int protect, BmpPages* out, std::string* why);

// ---- JPEG --------------------------------------------------------------------
// Only three-component images are read (greyscale and CMYK are refused).

int ImageFileExists(std::string_view sjis_name);
int32_t JpegWidth(std::string_view sjis_name);  // 0 when the header is refused
int32_t JpegHeight(std::string_view sjis_name);
PageId LoadJpeg(std::string_view sjis_name);

// The header's size, or false.
bool ReadJpegSize(ByteReader reader, int32_t* width, int32_t* height, std::string* why);
PageId DecodeJpeg(ByteReader reader, int protect, std::string* why);

// ---- PNG ---------------------------------------------------------------------
// Bit depth 8 only, every colour type, tRNS chunks, Adam7 interlacing. A
// failure also shows the "PNG エラー" box once per probe or decode.

int PngExists(std::string_view sjis_name);
int32_t PngWidth(std::string_view sjis_name);
int32_t PngHeight(std::string_view sjis_name);
PageId LoadPng(std::string_view sjis_name);

// The failure codes of a probe or decode (0 success).
enum TPngResult : int {
  kPngOk = 0,
  kPngCannotOpen = 1,
  kPngNoReadStruct = 2,
  kPngNoInfoStruct = 3,
  kPngBadColourType = 4,
  kPngBadDepth = 5,
  kPngBadInterlace = 6,
  kPngLibraryError = 7,
};
struct PngPages {
  PageId colour = kNoPage;  // 24-bit
  PageId alpha = kNoPage;   // 8-bit, only with a tRNS chunk or an alpha channel
};
// Without the box: the decoders behind LoadPng and the fuzz target.
int DecodePng(ByteReader reader, int protect, PngPages* out, std::string* why);
struct PngHeader {
  int32_t width = 0, height = 0;
  int has_alpha = 0;  // an alpha channel or a tRNS chunk
};
int ProbePng(ByteReader reader, PngHeader* out, std::string* why);

// Every memo back to its start (tests).
void ResetImageFormatsForTests();
