#include "graphics/page/page_handle_builtins.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "graphics/image/image.h"
#include "graphics/image/image_io.h"
#include "graphics/image/rc_format.h"
#include "graphics/page/kernels.h"
#include "graphics/page/page.h"
#include "graphics/screen/present.h"
#include "graphics/sprite/dirty.h"
#include "graphics/sprite/sprite.h"
#include "runtime/debug/error.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/value.h"

namespace {

int Result(int32_t v = 0) {
  PushInt(v);
  return 0;
}

const char* NoPage() { return SJ("ページが存在しません"); }

// The live page that argument k names; null after the builtin's report.
Page* PageArg(BuiltinArgs& a, int k) {
  const PageId id = a.Int(k);
  if (a.bad) return nullptr;
  Page* p = GetPage(id);
  if (!p) a.Refuse(NoPage());
  return p;
}

// "<builtin> : ファイル[<name>]が存在しません"
void ReportMissingFile(BuiltinArgs& a, const std::string& name) {
  a.Refuse(Format(SJ("ファイル[%s]が存在しません"), name.c_str()).c_str());
}

// The stand-in for a file that is not there: 1 x 1, filled with 0, 8-bit
// for an alpha name.
PageId StandInPage(std::string_view name) {
  return IsAlphaName(ImageBaseName(name)) ? CreatePage8Clear(1, 1, 0) : CreatePage24Clear(1, 1, 0);
}

// page_create and page_create_withalfa.
int CreateEmpty(int argc, const char* name, bool with_alpha) {
  BuiltinArgs a{name, argc};
  int32_t w = a.Int(0), h = a.Int(1);
  const int32_t true_colour = a.IntOr(2, 1);
  if (a.bad) return Result();
  if (w <= 0 || h <= 0) a.Refuse(SJ("大きさが０以下のページは作成できません"));
  w = std::max(w, 1);
  h = std::max(h, 1);
  PageId page = true_colour ? CreatePage24Clear(w, h, 0) : CreatePage8Clear(w, h, 0);
  if (with_alpha && page != kNoPage) {
    PageId alpha = CreatePage8Clear(w, h, 0);
    if (alpha != kNoPage) SetAlphaPage(page, alpha, 1);
  }
  return Result(page);
}

// page_create_file and page_create_file_withalfa.
int CreateFromFile(int argc, const char* name, bool with_alpha) {
  BuiltinArgs a{name, argc};
  const std::string arg = a.Text(0);
  if (a.bad) return Result(CreatePage24Clear(1, 1, 0));
  std::string file;
  if (ResolveImageFile(arg, &file) != 0) {
    ReportMissingFile(a, file);
    return Result(StandInPage(file));
  }
  PageId page = LoadImagePage(file);
  if (page == kNoPage) {
    // It exists but does not decode (the decoder said why): as if missing.
    ReportMissingFile(a, file);
    return Result(StandInPage(file));
  }
  if (!with_alpha) return Result(page);
  std::string companion;
  if (ResolveImageFile(ImageBaseName(arg) + "_", &companion) != 0) return Result(page);
  PageId alpha = LoadImagePage(companion);
  const Page* c = GetPage(alpha);
  if (c && c->is8bit && SetAlphaPage(page, alpha, 1) == kAlphaAttached) return Result(page);
  if (c && c->is8bit) ReportImageFailure(companion, "the alpha companion's size differs from the image's; not used");
  ReleasePage(alpha, 0);
  return Result(page);
}

// pic_len_x and pic_len_y: the file must exist; outside packaged mode the
// report is shown again after every Retry.
int PictureSize(int argc, bool width) {
  BuiltinArgs a{width ? "pic_len_x" : "pic_len_y", argc};
  const std::string arg = a.Text(0);
  if (a.bad) return Result();
  std::string file;
  while (ResolveImageFile(arg, &file) != 0) {
    if (IsPackaged()) return Result(1);
    ScriptError(SJ("pic_len_x : ファイル[%s]が存在しません"), file.c_str());
  }
  return Result(width ? ImageFileWidth(file) : ImageFileHeight(file));
}

int PageSize(int argc, bool width) {
  BuiltinArgs a{width ? "page_len_x" : "page_len_y", argc};
  const Page* p = PageArg(a, 0);
  return Result(!p ? 0 : width ? p->width : p->height);
}

int32_t Clamp255(int32_t v) { return std::clamp(v, 0, 255); }

// Draws the whole image into the page: through its alpha companion when it
// has a usable one and the page is 24-bit, else a plain copy.
void UnpackInto(PageId dst, PageId image, PageId companion, Rect sr, Rect dr) {
  Page* s = GetPage(image);
  const Page* d = GetPage(dst);
  const Page* c = GetPage(companion);
  if (c && !d->is8bit && c->width == s->width && c->height == s->height) {
    // The companion stands in as the image's alpha page for this one copy;
    // the image's own setting (the cache's page has none) comes back after.
    const PageId old_alpha = s->alpha;
    const int32_t old_owned = s->owns_alpha;
    s->alpha = companion;
    AlphaCopy(image, sr, dst, dr, 0);
    s->alpha = old_alpha;
    s->owns_alpha = old_owned;
    if (const Page* da = GetAlphaPage(*d)) InvalidatePageRect(da->id, dr);
    return;
  }
  GrpCopyRect(image, sr, dst, dr);
}

}  // namespace

namespace builtins {

// ---- creating and releasing --------------------------------------------------------

int page_create(int argc) { return CreateEmpty(argc, "page_create", false); }

int page_create_withalfa(int argc) { return CreateEmpty(argc, "page_create_withalfa", true); }

int page_create_file(int argc) { return CreateFromFile(argc, "page_create_file", false); }

int page_create_file_withalfa(int argc) {
  // Its reports read as page_create_file's.
  return CreateFromFile(argc, "page_create_file", true);
}

int page_release(int argc) {
  BuiltinArgs a{"page_release", argc};
  const Page* p = PageArg(a, 0);
  if (!p) return Result();
  const PageId id = p->id;
  // Sprites that show the page or draw into it would be left with a page
  // that is gone.
  if (IsPageInUse(id)) {
    a.Refuse(SJ("指定されたページはスプライトに参照されています\n先にスプライトを解放してください"));
    return Result();
  }
  const PageId alpha = p->owns_alpha ? p->alpha : kNoPage;
  if (!IsBadPage(alpha) && !IsPageInUse(alpha)) ReleasePage(alpha, 0);
  ReleasePage(id, 0);
  return Result();
}

int page_is_exist(int argc) {
  BuiltinArgs a{"page_is_exist", argc};
  const PageId id = a.Int(0);
  return Result(!a.bad && !IsBadPage(id) ? 1 : 0);
}

// ---- alpha pages and draw mode ------------------------------------------------------

int page_set_antidata(int argc) {
  BuiltinArgs a{"page_set_antidata", argc};
  const PageId id = a.Int(0);
  const PageId alpha = a.IntOr(1, 0);
  if (a.bad) return Result();
  BuiltinArgs short_name{"set_antidata", argc};
  const Page* p = GetPage(id);
  if (!p) {
    short_name.Refuse(SJ("設定の親ページが存在しません"));
    return Result();
  }
  // Attaching the page it owns already keeps it owned, so it still goes
  // with the page.
  const int owned = alpha != kNoPage && alpha == p->alpha && p->owns_alpha;
  switch (SetAlphaPage(id, alpha, owned)) {
    case kAlphaBadAlpha: short_name.Refuse(SJ("αページが存在しません")); break;
    case kAlphaNot8Bit: a.Refuse(SJ("αデータのページは８ビットで無いといけません")); break;
    case kAlphaSizeMismatch: a.Refuse(SJ("ページの大きさをそろえる必要が有ります。")); break;
    case kAlphaSelf: a.Refuse(SJ("ページ自身をαページにはできません")); break;
    default: break;
  }
  return Result();
}

int get_alfapage(int argc) {
  BuiltinArgs a{"get_alfapage", argc};
  const int32_t handle = a.Int(0);
  if (a.bad) return Result();
  PageId page = handle;
  if (const Sprite* sp = GetSprite(handle)) page = sp->src;
  const Page* p = GetPage(page);
  if (!p) {
    a.Refuse(SJ("指定ページが存在しません"));
    return Result();
  }
  return Result(IsBadPage(p->alpha) ? kNoPage : p->alpha);
}

int page_drawmode(int argc) {
  BuiltinArgs a{"page_drawmode", argc};
  const int32_t mode = a.Int(1);
  Page* p = PageArg(a, 0);
  if (!p) return Result();
  if (p->is8bit) {
    a.Refuse(SJ("８ビットページは変更できません"));
    return Result();
  }
  if (mode != p->draw_mode) {
    p->draw_mode = mode;
    InvalidatePageRect(p->id, Rect{0, 0, p->width, p->height});
  }
  return Result();
}

// ---- sizes --------------------------------------------------------------------------

int page_len_x(int argc) { return PageSize(argc, true); }
int page_len_y(int argc) { return PageSize(argc, false); }
int pic_len_x(int argc) { return PictureSize(argc, true); }
int pic_len_y(int argc) { return PictureSize(argc, false); }

// ---- image files into pages -----------------------------------------------------------

int pic_unpack(int argc) {
  BuiltinArgs a{"pic_unpack", argc};
  const std::string arg = a.Text(1);
  const int32_t x = a.IntOr(2, 0), y = a.IntOr(3, 0);
  const Page* d = PageArg(a, 0);
  if (!d) return Result();
  const PageId id = d->id;
  std::string file;
  if (ResolveImageFile(arg, &file) != 0) {
    ReportMissingFile(a, file);
    return Result();
  }
  if (IsTrueColourImage(file) && d->is8bit) {
    a.Refuse(Format(SJ("ファイル[%s]を8bitページに転送しています"), file.c_str()).c_str());
    return Result();
  }
  Rect sr{0, 0, ImageFileWidth(file), ImageFileHeight(file)};
  Rect dr{x, y, sr.w, sr.h};
  PageId image = LoadImageShared(file);
  if (image == kNoPage) {
    ReportMissingFile(a, file);
    return Result();
  }
  PageId companion = kNoPage;
  std::string companion_file;
  if (ResolveImageFile(ImageBaseName(file) + "_", &companion_file) == 0) {
    companion = LoadImageShared(companion_file);
    const Page* c = GetPage(companion);
    if (c && !c->is8bit) {
      ReleaseImageShared(companion);
      companion = kNoPage;
    }
  }
  if (ClipRectPair(image, sr, id, dr) == 0) {
    UnpackInto(id, image, companion, sr, dr);
    InvalidatePageRect(id, dr);
  }
  ReleaseImageShared(image);
  ReleaseImageShared(companion);
  return Result();
}

int pic_key_set(int argc) {
  BuiltinArgs a{"pic_key_set", argc};
  const std::string key = a.Text(0);
  if (!a.bad) SetImageKeyString(key);
  return Result();
}

// ---- colour values ----------------------------------------------------------------------

int rgb(int argc) {
  BuiltinArgs a{"rgb", argc};
  const int32_t r = Clamp255(a.Int(0)), g = Clamp255(a.Int(1)), b = Clamp255(a.Int(2));
  if (a.bad) return Result();
  return Result(r + g * 256 + b * 65536);
}

int rgba(int argc) {
  BuiltinArgs a{"rgba", argc};
  const uint32_t r = Clamp255(a.Int(0)), g = Clamp255(a.Int(1)), b = Clamp255(a.Int(2)),
                 al = Clamp255(a.Int(3));
  if (a.bad) return Result();
  return Result(int32_t(r | g << 8 | b << 16 | al << 24));
}

// ---- the displayed picture ----------------------------------------------------------------

int screen_shake(int argc) {
  BuiltinArgs a{"screen_shake", argc};
  const int32_t x = a.Int(0), y = a.Int(1);
  if (!a.bad) SetScreenShake(x, y);
  return Result();
}

// Zooms the displayed picture about the window's centre: s = zoom x 1000
// (truncated, lowered to an even value) is the scale in thousandths. The
// scaled picture keeps its centre on the client area's centre; 0 or less
// blanks it, and the scaled size stays within the page limit.
int grp_zoom(int argc) {
  BuiltinArgs a{"grp_zoom", argc};
  const float zoom = a.Float(0);
  if (a.bad) return Result();
  const double v = double(zoom) * 1000.0;
  int64_t s = std::isfinite(v) ? int64_t(std::clamp(std::trunc(v), -1e9, 1e9)) : 0;
  if (s % 2 != 0) s -= 1;
  const int64_t W = std::max(GetClientWidth(), 1), H = std::max(GetClientHeight(), 1);
  if (s <= 0) {
    SetPresentation(0, 0, int32_t(W), int32_t(H), -1.0, -1.0);
    return Result();
  }
  s = std::min<int64_t>(s, int64_t(kMaxPageSide) * 1000 / std::max(W, H) / 2 * 2);
  const int64_t pw = std::max<int64_t>(W * s / 1000, 1), ph = std::max<int64_t>(H * s / 1000, 1);
  const double scale = double(s) / 1000.0;
  const int32_t x = int32_t(-((pw - W) / 2)), y = int32_t(-((ph - H) / 2));
  // The presentation comes back at the origin; the centring offset follows.
  SetPresentation(x, y, int32_t(pw), int32_t(ph), scale, scale);
  SetScreenOrigin(x, y);
  return Result();
}

}  // namespace builtins
