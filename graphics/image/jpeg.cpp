// JPEG files through libjpeg's 6b decompression interface, decoding straight
// to blue, green, red rows. The library reads through a source manager
// bounded to the resource; its error exit jumps back into the two small
// functions below, which hold no C++ objects.

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <jpeglib.h>
#include <jerror.h>

#include "graphics/image/formats.h"
#include "platform/text.h"
#include "runtime/resources/filelookup.h"

namespace {

// Progressive files with more scans than this are refused (real files have
// about ten; hostile ones can ask for thousands of passes over the image).
constexpr int kMaxScans = 200;
constexpr long kMaxDecoderMemory = 512L << 20;

struct JpegError {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

struct JpegSource {
  jpeg_source_mgr pub;
  ByteReader reader;
  JOCTET buffer[16384];
};

struct JpegJob {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegSource src;
  jpeg_progress_mgr progress;
  int header_only = 0;
  int protect = 0;
  int32_t width = 0, height = 0;
  PageId page = kNoPage;
  const char* refusal = nullptr;
};

void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Warnings (a file cut short, extra bytes) are not errors: the decode goes on.
void EmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) cinfo->err->num_warnings++;
}

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  size_t got = src->reader.Read(src->buffer, sizeof src->buffer);
  if (got == 0) {
    // The end of the resource: a fake end marker, as libjpeg's own sources do.
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
  }
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = got;
  return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long n) {
  auto* src = reinterpret_cast<JpegSource*>(cinfo->src);
  while (n > 0) {
    if (size_t(n) <= src->pub.bytes_in_buffer) {
      src->pub.next_input_byte += n;
      src->pub.bytes_in_buffer -= size_t(n);
      return;
    }
    n -= long(src->pub.bytes_in_buffer);
    FillInput(cinfo);
  }
}

void TermSource(j_decompress_ptr) {}

void Progress(j_common_ptr cinfo) {
  // cinfo is the job's first member.
  auto* job = reinterpret_cast<JpegJob*>(cinfo);
  if (job->cinfo.input_scan_number <= kMaxScans) return;
  job->refusal = "too many progressive scans";
  ERREXIT(cinfo, JERR_BAD_PROGRESSION);
}

// The page rows the scan lines go into; kNoPage when memory is refused.
PageId MakeTarget(JpegJob* job) { return CreatePage24(job->width, job->height, job->protect); }
JSAMPROW TargetRow(JpegJob* job, JDIMENSION y) {
  Page* p = GetPage(job->page);
  return p ? PageRow(*p, int32_t(y)) : nullptr;
}

// 0 done, 1 the library refused the file, 2 refused here (job->refusal).
int RunDecoder(JpegJob* job) {
  j_decompress_ptr cinfo = &job->cinfo;
  cinfo->err = jpeg_std_error(&job->err.pub);
  job->err.pub.error_exit = ErrorExit;
  job->err.pub.emit_message = EmitMessage;
  if (setjmp(job->err.jump)) {
    jpeg_destroy_decompress(cinfo);
    return 1;
  }
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
  job->progress.progress_monitor = Progress;
  cinfo->progress = &job->progress;
  job->src.pub.init_source = InitSource;
  job->src.pub.fill_input_buffer = FillInput;
  job->src.pub.skip_input_data = SkipInput;
  job->src.pub.resync_to_restart = jpeg_resync_to_restart;
  job->src.pub.term_source = TermSource;
  job->src.pub.bytes_in_buffer = 0;
  job->src.pub.next_input_byte = nullptr;
  cinfo->src = &job->src.pub;
  jpeg_read_header(cinfo, TRUE);
  job->width = int32_t(cinfo->image_width);
  job->height = int32_t(cinfo->image_height);
  if (cinfo->num_components != 3 ||
      (cinfo->jpeg_color_space != JCS_YCbCr && cinfo->jpeg_color_space != JCS_RGB)) {
    job->refusal = "only three-component (colour) JPEG files are read";
  } else if (!ImageSizeOk(job->width, job->height)) {
    job->refusal = "the image size is outside what is read";
  }
  if (job->refusal || job->header_only) {
    jpeg_destroy_decompress(cinfo);
    return job->refusal ? 2 : 0;
  }
  cinfo->out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(cinfo);
  job->page = MakeTarget(job);
  if (job->page == kNoPage) {
    job->refusal = "no memory for the page";
    jpeg_destroy_decompress(cinfo);
    return 2;
  }
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[8];
    JDIMENSION n = 0;
    for (; n < 8 && cinfo->output_scanline + n < cinfo->output_height; ++n)
      rows[n] = TargetRow(job, cinfo->output_scanline + n);
    jpeg_read_scanlines(cinfo, rows, n);
  }
  jpeg_finish_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return 0;
}

void Run(JpegJob& job, ByteReader reader, std::string* why) {
  job.src.reader = reader;
  int r = RunDecoder(&job);
  if (r == 1 && !job.refusal) *why = std::string("libjpeg: ") + job.err.message;
  if (r != 0 && job.refusal) *why = job.refusal;
  if (r != 0) {
    ReleasePage(job.page, 1);
    job.page = kNoPage;
    job.width = job.height = 0;
  }
}

// The last file whose header was read, and its size.
struct JpegMemo {
  std::string name = "NonCached";
  int32_t width = 0, height = 0;
};
JpegMemo g_memo;

void Probe(std::string_view name) {
  if (platform::SjisCompareNoCase(g_memo.name, name) == 0) return;
  g_memo.name = std::string(name);
  ResourceStream f = Ffopen(name);
  std::string why;
  if (!ReadJpegSize(StreamReader(f), &g_memo.width, &g_memo.height, &why)) {
    ReportImageFailure(name, why);
  }
}

}  // namespace

bool ReadJpegSize(ByteReader reader, int32_t* width, int32_t* height, std::string* why) {
  auto job = std::make_unique<JpegJob>();
  job->header_only = 1;
  Run(*job, reader, why);
  *width = job->width;
  *height = job->height;
  return job->width > 0 || job->height > 0;
}

PageId DecodeJpeg(ByteReader reader, int protect, std::string* why) {
  auto job = std::make_unique<JpegJob>();
  job->protect = protect;
  Run(*job, reader, why);
  return job->page;
}

int ImageFileExists(std::string_view name) { return FileExists(name) ? 1 : 0; }

int32_t JpegWidth(std::string_view name) {
  Probe(name);
  return g_memo.width;
}

int32_t JpegHeight(std::string_view name) {
  Probe(name);
  return g_memo.height;
}

PageId LoadJpeg(std::string_view name) {
  ResourceStream f = Ffopen(name);
  std::string why;
  auto job = std::make_unique<JpegJob>();
  Run(*job, StreamReader(f), &why);
  // The header read here answers the next size queries.
  g_memo.name = std::string(name);
  g_memo.width = job->width;
  g_memo.height = job->height;
  if (job->page == kNoPage) ReportImageFailure(name, why);
  return job->page;
}

void ResetJpegMemoForTests() { g_memo = JpegMemo{}; }
