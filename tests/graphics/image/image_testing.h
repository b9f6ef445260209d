// Shared pieces of the image tests: a scratch data folder that the file
// lookup serves loose files from, a fresh image state per test, and page
// readers.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graphics/image/image.h"
#include "graphics/page/page.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "runtime/debug/error.h"
#include "runtime/resources/filelookup.h"
#include "tests/support/archive_builder.h"
#include "tests/support/image_fixtures.h"
#include "tests/support/vm_harness.h"

namespace imagetest {

using fixtures::Bytes;

class ImageTest : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ReleaseAllPages();
    ResetImagesForTests();
    SetBaseFolder(dir_.str());
  }
  void TearDown() override {
    ResetImagesForTests();
    ReleaseAllPages();
    SetBaseFolder("");
    VmTest::TearDown();
  }
  // name: UTF-8 file name in the data folder.
  void Write(const std::string& name, const Bytes& bytes) { fixtures::WriteBytes(dir_ / name, bytes); }
  void Remove(const std::string& name) { std::filesystem::remove(dir_ / name); }

  // Runs one builtin call in a fresh runtime (pages and images stay) and
  // answers its result; args are kvoasm statements pushing one value each,
  // first argument first. packaged: in a packaged run.
  int32_t Call(const std::string& builtin, const std::vector<std::string>& args, bool packaged = false) {
    vmtest::ResetVm();
    SetBaseFolder(dir_.str());
    if (packaged) ForcePackagedMode(1);
    std::string src = ".entry main\nmain:\n";
    for (size_t a = args.size(); a-- > 0;) src += "  " + args[a] + "\n";
    src += "  bcall " + builtin + " " + std::to_string(args.size()) + "\n";
    src += "  set.i.p global int \"@r@GLOBAL\"\n  int 0\n  ret\n";
    vmtest::AddScript("t", src);
    vmtest::RunMain("t");
    return vmtest::GlobalInt("@r@GLOBAL");
  }

  fixtures::TempDir dir_;
};

// kvoasm statements pushing one argument.
inline std::string I(int64_t v) { return "int " + std::to_string(int32_t(v)); }
inline std::string S(const std::string& utf8) { return "str \"" + utf8 + "\""; }
inline std::string F(double v) { return "float " + std::to_string(v); }

// CP932 form of a UTF-8 name.
inline std::string Sj(const std::string& utf8) { return platform::Utf8ToCp932(utf8); }

// The page's pixels without row padding (1 or 3 bytes each).
inline Bytes Pixels(PageId id) {
  const Page* p = GetPage(id);
  if (!p) return {};
  const size_t row = size_t(p->width) * PageBytesPerPixel(*p);
  Bytes out;
  for (int32_t y = 0; y < p->height; ++y) out.insert(out.end(), PageRow(*p, y), PageRow(*p, y) + row);
  return out;
}

inline Bytes Palette(PageId id) {
  const Page* p = GetPage(id);
  return p && p->palette ? Bytes(p->palette, p->palette + kPaletteSize) : Bytes{};
}

// Loads a file through the resolver and the cache as the builtins do.
inline PageId LoadByName(const std::string& utf8_name) {
  std::string file;
  if (ResolveImageFile(Sj(utf8_name), &file) != 0) return kNoPage;
  return LoadImagePage(file);
}

// Texts of the boxes shown since the last reset, as UTF-8.
inline std::vector<std::string> Boxes() { return vmtest::BoxTexts(); }
inline int CountBoxes(const std::string& utf8_text) {
  int n = 0;
  for (const std::string& t : Boxes()) n += t.find(utf8_text) != std::string::npos;
  return n;
}

}  // namespace imagetest
