/*
 * Joins CP932 names to one UTF-8 root folder; with no root the converted name is returned alone.
 */
#include "runtime/debug/savepath.h"

#include "platform/text.h"

namespace {
std::string g_root;
}

void SetSaveRoot(std::string utf8_folder) { g_root = std::move(utf8_folder); }
const std::string& GetSaveRoot() { return g_root; }

std::string SavePath(std::string_view sjis_name) {
  // Converted before the loop: a CP932 trail byte can equal '\'.
  std::string name = platform::Cp932ToUtf8(sjis_name);
  for (char& c : name)
    if (c == '\\') c = '/';
  if (g_root.empty()) return name;
  if (g_root.back() == '/') return g_root + name;
  return g_root + "/" + name;
}
