/*
 * Tests how an image name becomes a page: the resolver picks a file, the cache keeps decoded
 * pages, and difference images fill their pure red pixels from a base image. Test files are
 * generated into the fixture's scratch folder, loaded through LoadByName or LoadImageShared, and
 * compared as unpadded pixel bytes. Resolver memo, cache, budget and hit counters are shared
 * state, so several tests depend on the exact order of their calls and on files being removed
 * between them. The last test reads the same formats from an archive, where a decoder has to stop
 * at the end of its member.
 */
#include "graphics/image/image.h"

#include <cstring>

#include "graphics/image/formats.h"
#include "graphics/image/image_builtins.h"
#include "graphics/image/rc_format.h"
#include "tests/graphics/image/image_testing.h"

namespace {

using fixtures::Bytes;
using imagetest::CountBoxes;
using imagetest::ImageTest;
using imagetest::LoadByName;
using imagetest::Pixels;
using imagetest::Sj;

class Images : public ImageTest {
 protected:
  // A 24-bit picture of one colour in every format the resolver knows.
  void WriteAs(const std::string& name, int w, int h, uint8_t value) {
    // One value fills all three channels, so the same buffer serves the builders that take red
    // first and those that take blue first.
    Bytes bgr(size_t(w) * h * 3, value);
    // The name must contain a dot: without one rfind gives npos and substr throws.
    const std::string ext = name.substr(name.rfind('.'));
    if (ext == ".png") Write(name, fixtures::MakePng(w, h, bgr, fixtures::PngSpec{}));
    else if (ext == ".bmp") Write(name, fixtures::MakeBmp(w, h, bgr, {}, fixtures::BmpSpec{}));
    else if (ext == ".jpg") Write(name, fixtures::MakeJpeg(w, h, 3, bgr, 100));
    else if (ext == ".rct") Write(name, fixtures::MakeRct(w, h, bgr));
    else Write(name, fixtures::MakeRc8(w, h, Bytes(size_t(w) * h, value), Bytes(768, value)));
  }
  // Returns the resolver's output name in both outcomes, with "-1 " in front when it reports
  // failure, so one comparison checks the result code and the name together.
  std::string Resolve(const std::string& utf8) {
    std::string out;
    int r = ResolveImageFile(Sj(utf8), &out);
    return (r == 0 ? "" : "-1 ") + platform::Cp932ToUtf8(out);
  }
};

// ---- resolution ------------------------------------------------------------------------

TEST_F(Images, ExtensionsAreTriedInTheirOrder) {
  // Listed from the first format tried to the last. Each pass removes the winner, so the next
  // format in the list has to win the following pass.
  const char* order[] = {"a.png", "a.bmp", "a.jpg", "a.rct", "a.rc8"};
  for (const char* f : order) WriteAs(f, 2, 2, 100);
  for (const char* f : order) {
    // Without the reset the memo or the cache could still answer with the file removed in the
    // previous pass.
    ResetImagesForTests();
    EXPECT_EQ(Resolve("a"), f);
    EXPECT_EQ(Resolve("cg\\a.bmp"), f);  // folder and extension dropped
    Remove(f);
  }
  // With all five files gone a failed lookup still yields a name: folder and extension are
  // stripped, and 300 characters come back as 259.
  ResetImagesForTests();
  EXPECT_EQ(Resolve("a"), "-1 a");
  EXPECT_EQ(Resolve("dir\\b.png"), "-1 b");
  EXPECT_EQ(Resolve(std::string(300, 'x')), "-1 " + std::string(259, 'x'));
}

TEST_F(Images, TheMemoAndTheCacheAnswerWithoutAskingTheFiles) {
  WriteAs("m.png", 2, 2, 1);
  WriteAs("c.png", 2, 2, 1);
  EXPECT_EQ(Resolve("m"), "m.png");
  // The file is removed after the first lookup, so a second success can only come from remembered
  // state.
  Remove("m.png");
  EXPECT_EQ(Resolve("M"), "m.png");  // the memo, compared without case
  EXPECT_EQ(Resolve("c"), "c.png");  // the memo moves on
  EXPECT_EQ(Resolve("m"), "-1 m");
  ASSERT_NE(LoadByName("c"), kNoPage);
  Remove("c.png");
  // Another name goes through the resolver between the load and the last query, so that the memo
  // of c is not what answers it.
  EXPECT_EQ(Resolve("zz"), "-1 zz");
  EXPECT_EQ(Resolve("C"), "c.png");  // the cache
}

TEST_F(Images, ShiftJisNamesAreFoldedOnlyInAscii) {
  // "ッ" and "ィ" differ only in a trail byte that is an ASCII letter's code.
  WriteAs("ッ.png", 2, 2, 10);
  // In CP932 the two names are 0x83 0x62 and 0x83 0x42. Folding byte by byte would treat the trail
  // bytes as 'b' and 'B' and merge the two images into one cache entry.
  WriteAs("ィ.png", 2, 2, 20);
  PageId a = LoadByName("ッ");
  PageId b = LoadByName("ィ");
  EXPECT_EQ(Pixels(a), Bytes(12, 10));
  EXPECT_EQ(Pixels(b), Bytes(12, 20));
  EXPECT_EQ(ImageCacheCount(), 2);
  EXPECT_EQ(Resolve("ィ"), "ィ.png");
}

TEST_F(Images, AlphaCompanionsComeFromTheirOwnFileOrTheImagesChannel) {
  Bytes rgba;
  // The alpha values are 0, 80, 160 and 240. The companion page holds 255 minus alpha, which gives
  // the 255, 175, 95 and 15 expected below.
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {1, 2, 3, uint8_t(i * 80)});
  fixtures::PngSpec spec;
  spec.type = fixtures::kPngRgba;
  Write("x.png", fixtures::MakePng(2, 2, rgba, spec));
  WriteAs("y.png", 2, 2, 5);
  EXPECT_EQ(IsAlphaName(Sj("x_")), 1);
  EXPECT_EQ(IsAlphaName(Sj("x")), 0);
  // No x_.png exists on disk; the name resolves because x.png carries an alpha channel. y.png has
  // none, so y_ fails.
  EXPECT_EQ(Resolve("x_"), "x_.png");
  EXPECT_EQ(Resolve("y_"), "-1 y_");
  PageId alpha = LoadByName("x_");
  ASSERT_NE(alpha, kNoPage);
  EXPECT_TRUE(GetPage(alpha)->is8bit);
  EXPECT_EQ(Pixels(alpha), (Bytes{255, 175, 95, 15}));
  EXPECT_EQ(IsTrueColourImage("x_.png"), 0);
  EXPECT_EQ(IsTrueColourImage("x.png"), 1);
  // pic_is_exist answers the same, without a message.
  for (auto [name, want] : {std::pair{"x_", 1}, {"y_", 0}, {"y", 1}, {"nothing", 0}})
    EXPECT_EQ(Call("pic_is_exist", {imagetest::S(name)}), want) << name;
  EXPECT_TRUE(imagetest::Boxes().empty());
}

// ---- the cache ---------------------------------------------------------------------------

TEST_F(Images, HitsAreCountedAndCopiesHandedOut) {
  WriteAs("h.bmp", 4, 4, 7);
  // The rate is a percentage of lookups: 0 before any, still 0 after one miss, and 50 after one
  // miss and one hit.
  EXPECT_EQ(ImageCacheHitRate(), 0);
  PageId first = LoadByName("h");
  EXPECT_EQ(ImageCacheHitRate(), 0);
  PageId second = LoadByName("h");
  EXPECT_EQ(ImageCacheHitRate(), 50);
  EXPECT_NE(first, second);
  EXPECT_EQ(GetPage(second)->protect, 0);
  EXPECT_EQ(IsImageCachePage(second), 0);
  // Writing into a handed-out page must not reach the cached one, or the next load of h would
  // start with 99 instead of 7.
  GetPage(second)->bits[0] = 99;  // the caller's copy
  EXPECT_EQ(Pixels(LoadByName("h"))[0], 7);
  EXPECT_EQ(ImageCacheCount(), 1);
  // The cost is stride times height plus a fixed 628 per entry, here 12 * 4 + 628 = 676.
  EXPECT_EQ(ImageCacheCost(), uint64_t(GetPage(first)->stride) * 4 + 628);
  // The shared load gives the cache's own page.
  PageId shared = LoadImageShared("h.bmp");
  EXPECT_EQ(IsImageCachePage(shared), 1);
  EXPECT_EQ(GetPage(shared)->protect, 1);
  ReleaseImageShared(shared);
  // Handing the page back ends the loan only; the cache still owns the page and keeps it.
  EXPECT_FALSE(IsBadPage(shared));
  // Runtime resets keep the cache's pages.
  ReleaseTempPages();
  EXPECT_EQ(ImageCacheCount(), 1);
}

TEST_F(Images, TheLeastRecentlyUsedEntryGoesFirst) {
  for (const char* f : {"a.png", "b.png", "c.png"}) WriteAs(f, 10, 10, 3);
  // Ten pixels take 30 bytes, padded to 32, so one entry costs 320 + 628 = 948 and the budget
  // below holds exactly two.
  const uint32_t cost = 32 * 10 + 628;  // stride 32
  SetImageCacheBudget(2 * cost);
  LoadByName("a");
  LoadByName("b");
  LoadByName("a");  // a hit: b is now the oldest
  LoadByName("c");
  EXPECT_EQ(ImageCacheCount(), 2);
  EXPECT_EQ(Resolve("a"), "a.png");
  // With the files gone, only the cache can still know a name. The queries run b, a, c, so each
  // asks for a name other than the one before and the memo cannot stand in for the cache.
  Remove("b.png");
  Remove("a.png");
  Remove("c.png");
  EXPECT_EQ(Resolve("b"), "-1 b");
  EXPECT_EQ(Resolve("a"), "a.png");
  EXPECT_EQ(Resolve("c"), "c.png");
}

TEST_F(Images, AnImageLargerThanTheBudgetIsReturnedButNotKept) {
  WriteAs("big.png", 64, 64, 1);
  // The page costs 192 * 64 + 628 = 12916, far above 1000. The caller still gets its copy, and the
  // cost has to return to zero.
  SetImageCacheBudget(1000);
  PageId p = LoadByName("big");
  EXPECT_NE(p, kNoPage);
  EXPECT_EQ(ImageCacheCount(), 0);
  EXPECT_EQ(ImageCacheCost(), 0u);
  SetImageCacheBudget(0);  // off: nothing stays
  WriteAs("small.png", 1, 1, 1);
  EXPECT_NE(LoadByName("small"), kNoPage);
  EXPECT_EQ(ImageCacheCount(), 0);
}

TEST_F(Images, ASharedPageIsPinnedUntilItIsHandedBack) {
  WriteAs("a.png", 10, 10, 1);
  WriteAs("b.png", 10, 10, 2);
  // The budget is 948, room for exactly one of the two pages.
  SetImageCacheBudget(32 * 10 + 628);
  LoadByName("a");
  PageId held = LoadImageShared("a.png");
  ASSERT_EQ(IsImageCachePage(held), 1);
  LoadByName("b");  // over budget, but a is held: b goes instead
  EXPECT_FALSE(IsBadPage(held));
  EXPECT_EQ(Pixels(held), Bytes(300, 1));
  EXPECT_EQ(ImageCacheCount(), 1);
  // Even a budget of zero must not free a page on loan, since the holder may still be reading its
  // pixels. The trim is put off until the release.
  SetImageCacheBudget(0);
  EXPECT_FALSE(IsBadPage(held));
  ReleaseImageShared(held);  // now the cache trims
  EXPECT_EQ(ImageCacheCount(), 0);
  EXPECT_TRUE(IsBadPage(held));
}

TEST_F(Images, ASharedMissHandsOutTheCachesOwnPage) {
  WriteAs("s.png", 10, 10, 6);
  WriteAs("huge.png", 64, 64, 6);
  PageId s = LoadImageShared("s.png");
  EXPECT_EQ(IsImageCachePage(s), 1);
  EXPECT_EQ(Pixels(s), Bytes(300, 6));
  EXPECT_EQ(Pixels(LoadByName("s")), Bytes(300, 6));  // a hit
  ReleaseImageShared(s);
  EXPECT_FALSE(IsBadPage(s));
  SetImageCacheBudget(2000);  // room for one 10 x 10 page, not a 64 x 64 one
  PageId h = LoadImageShared("huge.png");
  // A page too large for the cache is handed out as a separate one. The caller releases it through
  // the same function, which then frees it instead of returning it to the cache.
  EXPECT_EQ(IsImageCachePage(h), 0);
  ReleaseImageShared(h);
  EXPECT_TRUE(IsBadPage(h));
  // Its copy went in first and the trim emptied the cache from the oldest.
  EXPECT_EQ(ImageCacheCount(), 0);
}

TEST_F(Images, PagesReleasedFromOutsideLeaveTheCacheAndTheMemos) {
  WriteAs("a.png", 3, 3, 4);
  WriteAs("b.bmp", 3, 3, 5);
  LoadByName("a");
  LoadByName("b");
  // This frees the cache's pages without going through the cache. Its entries and cost have to go
  // too, or the next load would use a dead page id; the loads below decode the files again.
  ReleaseAllPages();
  EXPECT_EQ(ImageCacheCount(), 0);
  EXPECT_EQ(ImageCacheCost(), 0u);
  EXPECT_EQ(Pixels(LoadByName("a")), Bytes(27, 4));
  EXPECT_EQ(Pixels(LoadByName("b")), Bytes(27, 5));
}

TEST_F(Images, TrueColourProbeReadsOnlyWhatItMust) {
  // None of the three files exists, so these answers come from the extension alone.
  EXPECT_EQ(IsTrueColourImage("never.rct"), 1);
  EXPECT_EQ(IsTrueColourImage("never.rc8"), 0);
  EXPECT_EQ(IsTrueColourImage("never.gif"), 0);
  fixtures::BmpSpec eight;
  eight.bits = 8;
  Write("p8.bmp", fixtures::MakeBmp(2, 2, Bytes(4, 1), Bytes(1024, 0), eight));
  WriteAs("p24.jpg", 8, 8, 50);
  EXPECT_EQ(IsTrueColourImage("p8.bmp"), 0);
  EXPECT_EQ(IsTrueColourImage("p24.jpg"), 1);
  EXPECT_EQ(ImageCacheCount(), 2);  // decoded once, kept
  // Each probe was a first look at its file and counts as a miss, so the rate stays at 0.
  EXPECT_EQ(ImageCacheHitRate(), 0);
  EXPECT_EQ(ImageFileWidth("p24.jpg"), 8);
}

// ---- difference images -----------------------------------------------------------------------

Bytes Diff(int w, int h) {
  // Pure red where the base shows through, a near-red that stays, then grey.
  Bytes bgr;
  for (int i = 0; i < w * h; ++i) {
    // Bytes run blue, green, red, so {0, 0, 255} is pure red. The second colour differs by a
    // single step of green and would be replaced too if the comparison had any tolerance.
    if (i % 3 == 0) bgr.insert(bgr.end(), {0, 0, 255});
    else if (i % 3 == 1) bgr.insert(bgr.end(), {0, 1, 255});
    else bgr.insert(bgr.end(), {60, 60, 60});
  }
  return bgr;
}

TEST_F(Images, DifferenceImagesTakeOnlyPureRedFromTheirBase) {
  const int w = 6, h = 4;
  Bytes base = fixtures::TestPicture(w, h, 11);
  // The PNG builder takes red first while pages hold blue first, hence the swap. The decoded base
  // then equals the base buffer byte for byte.
  Write("base.png", fixtures::MakePng(w, h, fixtures::BgrToRgb(base), fixtures::PngSpec{}));
  fixtures::RcSpec spec;
  spec.base_name = "base.png";
  Write("d.rct", fixtures::MakeRct(w, h, Diff(w, h), spec));
  PageId page = LoadByName("d");
  ASSERT_NE(page, kNoPage);
  Bytes want = Diff(w, h);
  // Pixels 0, 3, 6 up to 21 are the pure red ones. Pixel 3, for example, takes bytes 9 to 11 of
  // the base.
  for (int i = 0; i < w * h; i += 3) std::memcpy(&want[i * 3], &base[i * 3], 3);
  EXPECT_EQ(Pixels(page), want);
  EXPECT_EQ(ImageCacheCount(), 2);  // the base went through the cache too
  // The second load comes from the cache, which has to hold the merged picture and not the raw
  // difference.
  EXPECT_EQ(Pixels(LoadByName("d")), want);
}

TEST_F(Images, ADifferenceBaseIsABareFileNameAndMayBeSmaller) {
  Write("s.png", fixtures::MakePng(2, 1, Bytes(6, 200), fixtures::PngSpec{}));
  fixtures::RcSpec spec;
  // The folder part must be ignored: s.png is found in the data folder itself.
  spec.base_name = "..\\..\\s.png";
  Bytes red;
  for (int i = 0; i < 8; ++i) red.insert(red.end(), {0, 0, 255});
  Write("d.rct", fixtures::MakeRct(4, 2, red, spec));
  PageId page = LoadByName("d");
  Bytes want = red;
  // The base is 2 x 1 and the image 4 x 2, so only the first two pixels (6 bytes) change. The
  // other six stay red.
  std::fill(want.begin(), want.begin() + 6, 200);  // only the overlap
  EXPECT_EQ(Pixels(page), want);
}

TEST_F(Images, AMissingBaseIsReportedAndTheImageUsedAsDecoded) {
  fixtures::RcSpec spec;
  spec.base_name = "gone.png";
  Write("d.rct", fixtures::MakeRct(3, 3, Diff(3, 3), spec));
  PageId page = LoadByName("d");
  EXPECT_EQ(Pixels(page), Diff(3, 3));
  EXPECT_EQ(CountBoxes("差分元画像[gone.png]が存在しません"), 1);
}

// Bases that lead back to themselves, directly or through a second file, must not recurse without
// end; the load still has to give a page.
TEST_F(Images, DifferenceChainsStop) {
  fixtures::RcSpec to_b, to_a, to_self;
  to_b.base_name = "b.rct";
  to_a.base_name = "a.rct";
  to_self.base_name = "self.rct";
  Write("a.rct", fixtures::MakeRct(3, 3, Diff(3, 3), to_b));
  Write("b.rct", fixtures::MakeRct(3, 3, Diff(3, 3), to_a));
  Write("self.rct", fixtures::MakeRct(3, 3, Diff(3, 3), to_self));
  EXPECT_NE(LoadByName("a"), kNoPage);
  EXPECT_NE(LoadByName("self"), kNoPage);
  // A long chain: c0 -> c1 -> ... -> c19, each a difference image.
  for (int i = 0; i < 20; ++i) {
    fixtures::RcSpec next;
    next.base_name = "c" + std::to_string(i + 1) + ".rct";
    Write("c" + std::to_string(i) + ".rct", fixtures::MakeRct(3, 3, Diff(3, 3), next));
  }
  // With nothing kept in the cache, no link of the chain can be answered by an earlier decode. c19
  // names c20.rct, which is never written, so the empty box list also shows that the walk ends
  // before that missing base.
  SetImageCacheBudget(0);
  EXPECT_NE(LoadByName("c0"), kNoPage);
  EXPECT_TRUE(imagetest::Boxes().empty());
}

TEST_F(Images, AScrambledFileWithTheWrongKeyIsNotKept) {
  fixtures::RcSpec spec;
  spec.key = "k1";
  Bytes bgr = fixtures::TestPicture(4, 4, 2);
  Write("s.rct", fixtures::MakeRct(4, 4, bgr, spec));
  SetImageKeyString("k2");
  // The wrong key gives a black page of the right size, 4 * 4 * 3 = 48 bytes. Were it cached, the
  // load after the key change would return black again.
  EXPECT_EQ(Pixels(LoadByName("s")), Bytes(48, 0));
  EXPECT_EQ(ImageCacheCount(), 0);
  SetImageKeyString("k1");
  EXPECT_EQ(Pixels(LoadByName("s")), bgr);
  EXPECT_EQ(ImageCacheCount(), 1);
}

// ---- inside archives ---------------------------------------------------------------------

// Every decoder reads through the file lookup's stream of the member: a file
// cut short inside an archive does not go on into the member that follows,
// even when that member holds exactly the missing bytes.
TEST_F(Images, ImagesInsideAnArchiveAreReadWithinTheirMember) {
  const Bytes bgr = fixtures::TestPicture(9, 7, 5);
  Bytes idx(63);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i * 3);
  struct Case {
    const char* ext;
    Bytes file;
    Bytes pixels;  // of the whole file
  } cases[] = {
      {".png", fixtures::MakePng(9, 7, fixtures::BgrToRgb(bgr), fixtures::PngSpec{}), bgr},
      {".bmp", fixtures::MakeBmp(9, 7, bgr, {}, fixtures::BmpSpec{}), bgr},
      {".jpg", fixtures::MakeJpeg(9, 7, 3, fixtures::BgrToRgb(bgr), 90), {}},
      {".rct", fixtures::MakeRct(9, 7, bgr), bgr},
      {".rc8", fixtures::MakeRc8(9, 7, idx, Bytes(768, 9)), idx},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.ext);
    if (c.pixels.empty()) {
      // JPEG is lossy, so the expected pixels come from decoding the whole file from memory and
      // not from the source picture.
      MemorySource src{c.file};
      std::string why;
      c.pixels = Pixels(DecodeJpeg(MemoryReader(src), 0, &why));
    }
    // The cut member and the rest of its bytes right behind it (members lie
    // in the order of their keys).
    const std::string cut = std::string("cut") + c.ext;
    std::string rest = "r0.bin";
    // Tries r0.bin, r1.bin and so on until the key is no longer below that of the cut member, so
    // that the remaining bytes are stored after it.
    for (int k = 1; fixtures::MemberKey(3, rest) < fixtures::MemberKey(3, cut); ++k) rest = "r" + std::to_string(k) + ".bin";
    // The cut falls at three quarters of the file: 400 bytes would split into 300 and 100.
    const size_t half = c.file.size() * 3 / 4;
    fixtures::TempDir arc;
    fixtures::WriteBytes(arc / "data.arc",
                         fixtures::BuildArchive(3, {{std::string("whole") + c.ext, c.file},
                                                    {cut, Bytes(c.file.begin(), c.file.begin() + std::ptrdiff_t(half))},
                                                    {rest, Bytes(c.file.begin() + std::ptrdiff_t(half), c.file.end())}}));
    // Each pass uses the same bare names, so a remembered whole.png would otherwise answer for
    // whole.bmp.
    ResetImagesForTests();
    UnmountAllForTests();
    SetBaseFolder(arc.str());
    ASSERT_EQ(ArcOpen("data", false), 2);
    EXPECT_EQ(Pixels(LoadByName("whole")), c.pixels);
    // A cut file may load in part or not at all. Pixels gives an empty vector for no page, so both
    // outcomes pass, and only a complete picture fails.
    EXPECT_NE(Pixels(LoadByName("cut")), c.pixels);
    platform::ClearShownBoxes();
  }
  UnmountAllForTests();
}

}  // namespace
