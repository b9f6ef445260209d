/*
 * Turns a script name into its object file name, finds that file in one folder and reads its bytes
 * and time.
 */
#include "runtime/vm/loose_source.h"

#include "platform/fs.h"
#include "platform/text.h"

namespace {
std::string g_folder = ".";
}

void SetLooseObjectFolder(const std::string& utf8_folder) { g_folder = utf8_folder; }

bool LooseObjectSource(std::string_view sjis_name, ObjectFileData* out) {
  // Converted because the folder path is UTF-8 too.
  std::string file = platform::Cp932ToUtf8(ObjectNameFor(sjis_name));
  std::string real = platform::FindNameNoCase(g_folder, file);
  if (real.empty()) return false;
  return platform::ReadWholeFile(g_folder + "/" + real, &out->bytes, &out->file_time);
}
