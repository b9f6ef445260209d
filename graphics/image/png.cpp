// PNG files through libpng. The library reads through a callback bounded to
// the resource; its errors jump back (setjmp/longjmp) into the three small
// stage functions below, which hold no C++ objects. Interlaced files are
// read pass by pass as stored and each pixel placed by this code.

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

#include "graphics/image/formats.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/resources/filelookup.h"
#include "runtime/resources/sjis_literal.h"

namespace {

// Adam7: start row, row step, start column, column step of each pass.
constexpr int kPassRow[7] = {0, 0, 4, 0, 2, 0, 1};
// The four tables share one index: pass 3 covers rows 0, 4, 8 and so on, and in each of them
// columns 2, 6, 10 and so on. Together the seven passes reach each pixel exactly once.
constexpr int kPassRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr int kPassCol[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kPassColStep[7] = {8, 8, 4, 4, 2, 2, 1};

// The state of one read, filled in order by Open, PrepareStage and RowStage. libpng keeps the
// job's address for its read callback and allocator, so a job must not be moved or copied once png
// is set. Both callers hold it on the heap, where its fields keep their values across a longjmp.
struct PngJob {
  png_structp png = nullptr;
  png_infop info = nullptr;
  // Must be set before OpenStage runs, because PngMalloc looks at its length from the library's
  // first allocation on.
  ByteReader reader;
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour_type = 0, interlace = 0;
  int has_trns = 0;
  // This pointer, trans and trans_colour refer to storage that libpng owns, so they end with png
  // and info.
  png_colorp palette = nullptr;
  int palette_count = 0;
  png_bytep trans = nullptr;
  int trans_count = 0;
  png_color_16p trans_colour = nullptr;
  // Rows: into `row` and placed by Place, or straight into the page.
  std::vector<uint8_t> row_storage;
  uint8_t* row = nullptr;
  Page* colour = nullptr;
  // Null when the file has neither an alpha channel nor a tRNS chunk; Place tests it before it
  // writes transparency.
  Page* alpha = nullptr;
  int direct = 0;
  void (*place)(PngJob* job, uint32_t y, uint32_t x0, uint32_t step, uint32_t count) = nullptr;

  ~PngJob() {
    // Runs on each way out of ProbePng and DecodePng, early returns included, and copes with a job
    // whose png or info was never made.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

void ReadData(png_structp png, png_bytep out, size_t n) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  // png_error does not return: it jumps to the setjmp of the running stage. libpng expects all n
  // bytes, so a short read has to end this way.
  if (job->reader.Read(out, n) != n) png_error(png, "the file ends inside the image data");
}

// No block the library asks for is larger than the file (or than 16 MiB
// for a small one): its own rows stay far below that (at most 16384 pixels
// of 4 bytes), while the buffer of an ancillary chunk follows the chunk's
// declared length, which a hostile file sets near 2 GiB. Refused, the
// library gives up on the chunk and then on the file.
constexpr uint64_t kMinPngBlockLimit = uint64_t(16) << 20;

png_voidp PngMalloc(png_structp png, png_alloc_size_t n) {
  const auto* job = static_cast<const PngJob*>(png_get_mem_ptr(png));
  // The larger value wins: a 1 MiB file may ask for blocks up to 16 MiB, a 40 MiB file for blocks
  // up to 40 MiB.
  const uint64_t limit = std::max(kMinPngBlockLimit, job ? job->reader.length : 0);
  return n <= limit ? std::malloc(n) : nullptr;
}
void PngFree(png_structp, png_voidp p) { std::free(p); }

// ---- the stages that the library may jump out of --------------------------------

int OpenStage(PngJob* job) {
  // The null error handlers leave libpng's default ones in place, which jump through png_jmpbuf.
  // The job goes in as the memory pointer that PngMalloc gets back.
  job->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr, job,
                                      PngMalloc, PngFree);
  if (!job->png) return kPngNoReadStruct;
  job->info = png_create_info_struct(job->png);
  if (!job->info) return kPngNoInfoStruct;
  // The jump target is good only until this function returns, so each later stage that calls the
  // library sets its own.
  if (setjmp(png_jmpbuf(job->png))) return kPngLibraryError;
  // Set before png_read_info, so that an oversized header is refused while it is being read.
  png_set_user_limits(job->png, kMaxPageSide, kMaxPageSide);
  png_set_read_fn(job->png, job, ReadData);
  png_read_info(job->png, job->info);
  png_get_IHDR(job->png, job->info, &job->width, &job->height, &job->depth, &job->colour_type,
               &job->interlace, nullptr, nullptr);
  job->has_trns = png_get_valid(job->png, job->info, PNG_INFO_tRNS) ? 1 : 0;
  return kPngOk;
}

// Needed for decoding only; ProbePng stops after Open. png_set_bgr has to come before
// png_read_update_info, which fixes the row layout that png_get_rowbytes reports afterwards.
int PrepareStage(PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return kPngLibraryError;
  png_set_bgr(job->png);
  // No expansion is requested, so palette rows stay one index per pixel and Place looks the
  // colours up itself.
  if (job->colour_type == PNG_COLOR_TYPE_PALETTE)
    png_get_PLTE(job->png, job->info, &job->palette, &job->palette_count);
  if (job->has_trns)
    png_get_tRNS(job->png, job->info, &job->trans, &job->trans_count, &job->trans_colour);
  png_read_update_info(job->png, job->info);
  return kPngOk;
}

// Reads the rows in file order, as libpng demands. DecodePng must have set the pages, row, place
// and direct first.
int RowStage(PngJob* job) {
  if (setjmp(png_jmpbuf(job->png))) return kPngLibraryError;
  if (job->interlace == PNG_INTERLACE_NONE) {
    for (uint32_t y = 0; y < job->height; ++y) {
      png_bytep out = job->direct ? PageRow(*job->colour, int32_t(y)) : job->row;
      png_read_row(job->png, out, nullptr);
      if (!job->direct) job->place(job, y, 0, 1, job->width);
    }
    return kPngOk;
  }
  // Interlace handling is not requested from the library, so each read yields one packed row
  // holding just the pixels of the current pass.
  for (int pass = 0; pass < 7; ++pass) {
    // The library leaves out passes without pixels; so does this loop.
    if (uint32_t(kPassCol[pass]) >= job->width || uint32_t(kPassRow[pass]) >= job->height) continue;
    // Rounds up. At width 10, pass 0 gives (10 - 0 + 7) / 8 = 2 pixels, columns 0 and 8; pass 1
    // gives (10 - 4 + 7) / 8 = 1, column 4.
    uint32_t count = (job->width - kPassCol[pass] + kPassColStep[pass] - 1) / kPassColStep[pass];
    for (uint32_t y = kPassRow[pass]; y < job->height; y += kPassRowStep[pass]) {
      png_read_row(job->png, job->row, nullptr);
      job->place(job, y, kPassCol[pass], kPassColStep[pass], count);
    }
  }
  return kPngOk;
}

// ---- pixels ---------------------------------------------------------------------

// One stored row (blue, green, red order after png_set_bgr) into the
// colour and transparency pages at columns x0, x0 + step, ...
void Place(PngJob* job, uint32_t y, uint32_t x0, uint32_t step, uint32_t count) {
  const uint8_t* in = job->row;
  uint8_t* c = PageRow(*job->colour, int32_t(y));
  uint8_t* t = job->alpha ? PageRow(*job->alpha, int32_t(y)) : nullptr;
  // For the types without an alpha channel, transparency comes from tRNS alone; without that chunk
  // there is no page to write.
  const bool trns = job->has_trns && t;
  uint32_t x = x0;
  switch (job->colour_type) {
    case PNG_COLOR_TYPE_PALETTE:
      for (uint32_t k = 0; k < count; ++k, x += step) {
        int i = in[k];
        uint8_t* p = c + x * 3;
        // An index past the palette gives black instead of a read beyond the table.
        if (i < job->palette_count) {
          p[0] = job->palette[i].blue;
          p[1] = job->palette[i].green;
          p[2] = job->palette[i].red;
        } else {
          p[0] = p[1] = p[2] = 0;
        }
        // The page holds transparency, the reverse of PNG alpha: alpha 255 becomes 0 and alpha 0
        // becomes 255. tRNS may list fewer entries than the palette, and the indices after its end
        // are opaque, so 0.
        if (trns) t[x] = i < job->trans_count ? uint8_t(255 - job->trans[i]) : 0;
      }
      break;
    case PNG_COLOR_TYPE_GRAY:
      for (uint32_t k = 0; k < count; ++k, x += step) {
        uint8_t v = in[k];
        c[x * 3] = c[x * 3 + 1] = c[x * 3 + 2] = v;
        // Here tRNS names one grey value: pixels that match it exactly are fully transparent, the
        // others opaque.
        if (trns) t[x] = v == job->trans_colour->gray ? 255 : 0;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      for (uint32_t k = 0; k < count; ++k, x += step, in += 2) {
        c[x * 3] = c[x * 3 + 1] = c[x * 3 + 2] = in[0];
        if (t) t[x] = uint8_t(255 - in[1]);
      }
      break;
    case PNG_COLOR_TYPE_RGB:
      for (uint32_t k = 0; k < count; ++k, x += step, in += 3) {
        uint8_t* p = c + x * 3;
        p[0] = in[0];
        p[1] = in[1];
        p[2] = in[2];
        // The row is already in blue, green, red order, so in[0] is compared with the blue of the
        // transparent colour, not the red.
        if (trns)
          t[x] = in[0] == job->trans_colour->blue && in[1] == job->trans_colour->green &&
                         in[2] == job->trans_colour->red
                     ? 255
                     : 0;
      }
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      for (uint32_t k = 0; k < count; ++k, x += step, in += 4) {
        uint8_t* p = c + x * 3;
        p[0] = in[0];
        p[1] = in[1];
        p[2] = in[2];
        if (t) t[x] = uint8_t(255 - in[3]);
      }
      break;
  }
}

// Size of a stored pixel at 8 bits per sample. The 0 for other types is what CheckHeader uses to
// refuse them.
int BitsPerPixel(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 8;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 16;
    case PNG_COLOR_TYPE_RGB: return 24;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 32;
    case PNG_COLOR_TYPE_PALETTE: return 8;
  }
  return 0;
}

bool HasAlphaChannel(int colour_type) { return colour_type & PNG_COLOR_MASK_ALPHA; }

// The header checks common to the probe and the decode.
int CheckHeader(const PngJob& job, std::string* why) {
  // Place takes one byte per sample, so 1, 2, 4 and 16 bit files have to stop here.
  if (job.depth != 8) {
    *why = "bit depth " + std::to_string(job.depth) + " (only 8 is read)";
    return kPngBadDepth;
  }
  // The first test catches types 1 and 5, which have the palette bit without the colour bit;
  // palette images are type 3 and pass.
  if ((job.colour_type & 3) == 1 || BitsPerPixel(job.colour_type) == 0) {
    *why = "colour type " + std::to_string(job.colour_type) + " is not read";
    return kPngBadColourType;
  }
  if (!ImageSizeOk(job.width, job.height)) {
    *why = "the image size is outside what is read";
    return kPngLibraryError;
  }
  return kPngOk;
}

// On any code but kPngOk, why is filled: here for failures of the library, in CheckHeader for
// headers that are not read.
int Open(PngJob& job, ByteReader reader, std::string* why) {
  job.reader = reader;
  int code = OpenStage(&job);
  if (code == kPngLibraryError) *why = "libpng refused the file";
  else if (code != kPngOk) *why = "libpng structures could not be made";
  else code = CheckHeader(job, why);
  return code;
}

// ---- memos ----------------------------------------------------------------------

struct SizeRecord {
  // Tells a file without transparency from one with it; the sizes are 0 when this is false.
  bool present = false;
  int32_t width = 0, height = 0;
};
struct HeaderMemo {
  std::string name;  // upper-cased
  bool valid = false;
  SizeRecord colour, alpha;
};
HeaderMemo g_header;
// The last decoded file: its colour page and its transparency page (keys
// upper-cased).
DecodedMemo g_pages;

void OnPageReleased(PageId page) { g_pages.Forget(page); }

// The box shows fixed text; the name and the reason go to ReportImageFailure. ProbePng and
// DecodePng show nothing themselves, they hand the reason back.
void ShowPngError(std::string_view name, std::string_view why) {
  ReportImageFailure(name, why);
  platform::BoxRequest box;
  box.text = SJ("PNG エラー");
  box.caption = SJ("PNG エラー");
  box.buttons = platform::BoxButtons::Ok;
  box.icon = platform::BoxIcon::Error;
  platform::ShowMessageBox(box);
}

void Probe(std::string_view name) {
  std::string key = platform::SjisUpper(name);
  if (g_header.valid && g_header.name == key) return;
  // The name is stored as valid before the file is opened, so a file that fails is remembered too:
  // asking again gives sizes of 0 without a second error box, until another name is probed.
  g_header = HeaderMemo{};
  g_header.name = key;
  g_header.valid = true;
  ResourceStream f = Ffopen(name);
  if (!f) {
    ShowPngError(name, "the file cannot be opened");
    return;
  }
  PngHeader h;
  std::string why;
  if (ProbePng(StreamReader(f), &h, &why) != kPngOk) {
    ShowPngError(name, why);
    return;
  }
  g_header.colour = {true, h.width, h.height};
  if (h.has_alpha) g_header.alpha = {true, h.width, h.height};
}

void Decode(std::string_view name, int slot) {
  static bool listening = false;
  // The listener is registered once, at the first decode, and lets the memo forget pages that are
  // released elsewhere.
  if (!listening) AddPageReleaseListener(OnPageReleased);
  listening = true;
  std::string key = platform::SjisUpper(name);
  if (g_pages.Holds(key, slot)) return;
  g_pages.Start(key);
  ResourceStream f = Ffopen(name);
  if (!f) {
    ShowPngError(name, "the file cannot be opened");
    return;
  }
  PngPages pages;
  std::string why;
  // One decode produces both pages, and Keep receives both, whichever slot was asked for. After a
  // failure nothing is kept.
  if (DecodePng(StreamReader(f), 1, &pages, &why) != kPngOk) {
    ShowPngError(name, why);
    return;
  }
  g_pages.Keep(pages.colour, pages.alpha);
}

}  // namespace

int ProbePng(ByteReader reader, PngHeader* out, std::string* why) {
  *out = PngHeader{};
  auto job = std::make_unique<PngJob>();
  int code = Open(*job, reader, why);
  if (code != kPngOk) return code;
  out->width = int32_t(job->width);
  out->height = int32_t(job->height);
  // A tRNS chunk counts as transparency as well, by the same condition under which DecodePng makes
  // an alpha page.
  out->has_alpha = HasAlphaChannel(job->colour_type) || job->has_trns ? 1 : 0;
  return kPngOk;
}

int DecodePng(ByteReader reader, int protect, PngPages* out, std::string* why) {
  *out = PngPages{};
  auto job = std::make_unique<PngJob>();
  int code = Open(*job, reader, why);
  if (code != kPngOk) return code;
  if (job->interlace != PNG_INTERLACE_NONE && job->interlace != PNG_INTERLACE_ADAM7) {
    *why = "interlace method " + std::to_string(job->interlace) + " is not read";
    return kPngBadInterlace;
  }
  if (PrepareStage(job.get()) != kPngOk) {
    *why = "libpng refused the file";
    return kPngLibraryError;
  }
  const int32_t w = int32_t(job->width), h = int32_t(job->height);
  PngPages pages;
  pages.colour = CreatePage24Clear(w, h, protect);
  if (job->has_trns || HasAlphaChannel(job->colour_type)) pages.alpha = CreatePage8Clear(w, h, protect);
  job->colour = GetPage(pages.colour);
  job->alpha = GetPage(pages.alpha);
  // Until the rows are read the pages belong to this function, so the failures below release them.
  // The caller's out stays empty until the end.
  auto drop = [&] {
    ReleasePage(pages.colour, 1);
    ReleasePage(pages.alpha, 1);
  };
  if (!job->colour || (pages.alpha != kNoPage && !job->alpha)) {
    drop();
    *why = "no memory for the page";
    return kPngLibraryError;
  }
  // The buffer fits a full-width row; at width 10 with alpha that is 40 bytes. Rows of interlace
  // passes are no longer than that, so they fit as well.
  size_t row_bytes = std::max<size_t>(size_t(w) * BitsPerPixel(job->colour_type) / 8,
                                      png_get_rowbytes(job->png, job->info));
  job->row_storage.resize(row_bytes);
  job->row = job->row_storage.data();
  job->place = Place;
  // Rows that are already what the page holds go straight into it.
  job->direct = job->interlace == PNG_INTERLACE_NONE && job->colour_type == PNG_COLOR_TYPE_RGB &&
                !job->has_trns && png_get_rowbytes(job->png, job->info) <= size_t(job->colour->stride);
  if (RowStage(job.get()) != kPngOk) {
    drop();
    *why = "libpng refused the image data";
    return kPngLibraryError;
  }
  *out = pages;
  return kPngOk;
}

// A plain request asks just whether the file is there, not whether it decodes. A transparency
// request needs the file and then its page memo or its header.
int PngExists(std::string_view name) {
  ImageRequest req = SplitImageRequest(name);
  if (!req.alpha) return FileExists(name) ? 1 : 0;
  if (!FileExists(req.file)) return 0;
  if (g_pages.Holds(platform::SjisUpper(req.file), -1)) return g_pages.has[1] ? 1 : 0;
  Probe(req.file);
  return g_header.alpha.present ? 1 : 0;
}

// The size record that answers a request.
static const SizeRecord& Sizes(std::string_view name) {
  // The reference returned below points into g_header, so it holds for the asked name only until
  // the next Probe of another file.
  ImageRequest req = SplitImageRequest(name);
  Probe(req.file);
  return req.alpha ? g_header.alpha : g_header.colour;
}

int32_t PngWidth(std::string_view name) { return Sizes(name).width; }
int32_t PngHeight(std::string_view name) { return Sizes(name).height; }

// Colour and transparency of one file are two requests with the same req.file, told apart by the
// slot.
PageId LoadPng(std::string_view name) {
  ImageRequest req = SplitImageRequest(name);
  const int slot = req.alpha ? 1 : 0;
  Decode(req.file, slot);
  return g_pages.Take(slot);
}

void ResetPngMemosForTests() {
  g_pages.Start("");
  g_pages = DecodedMemo{};
  g_header = HeaderMemo{};
}

void ResetImageFormatsForTests() {
  ResetBmpMemoForTests();
  ResetJpegMemoForTests();
  ResetPngMemosForTests();
}
