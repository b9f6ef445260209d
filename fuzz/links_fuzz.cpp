// What scripts and the environment file hand the shell to open or mount: the
// web-address check, the document lookup inside the game folder, the bare
// archive name and the support text's line breaks, on any bytes.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "shell/about_dialogs.h"
#include "shell/links.h"
#include "shell/system_builtins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    platform::SetHeadless(true);
    std::string f = (std::filesystem::temp_directory_path() /
                     ("links_fuzz_" + std::to_string(std::random_device{}()))).string();
    platform::MakeFolders(f + "/manual");
    std::filesystem::current_path(f);
    return true;
  }();
  (void)ready;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string web = WebAddressTarget(text);
  if (!web.empty()) {
    // Only an address the desktop takes as one, and nothing it could read as an option.
    std::string scheme = web.substr(0, 8);
    for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (scheme.rfind("http://", 0) != 0 && scheme != "https://") std::abort();
    for (unsigned char c : web)
      if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\') std::abort();
  }
  std::string link = LinkTarget(text);
  platform::InvalidateFolderCache();  // each input looks afresh, as after a rescan
  if (!link.empty() && link != web && link[0] != '/') std::abort();
  std::string name = ArchiveSourceName(text);
  if (name.size() > kArchiveNameBytes || name == "." || name == ".." ||
      platform::SjisFind(name, '/', 0) != std::string::npos || platform::SjisFind(name, '\\', 0) != std::string::npos)
    std::abort();
  SupportText(text);
  return 0;
}
