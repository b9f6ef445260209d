/*
 * Stores settings as registry text, deletes whole keys, and writes the game's state back when the
 * program ends. The public functions only choose a root and a key path; GetText, SetText and
 * DeleteAppKeys do the work, so the rules on length, type and missing values are kept in one
 * place. Integers take the same route as decimal text. SaveRegistryAtExit collects its values from
 * the settings getters and from hooks the window fills in, so it has to run while those hooks can
 * still be called.
 */
#include "runtime/resources/registry.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "runtime/resources/env.h"
#include "runtime/resources/settings.h"

const char kMciExtensionsKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\MCI Extensions";

namespace {

platform::RegRoot ToPlatform(RegRootKey root) {
  return root == RegRootKey::LocalMachine ? platform::kRegLocalMachine : platform::kRegCurrentUser;
}

std::string AppKey(const char* global, const char* local) {
  return std::string("Software\\") + (global ? global : "") + "\\" + (local ? local : "");
}

// Cuts the text to fit and ends it with a NUL: with a length of 8, a 10-byte text keeps its first
// 7 bytes. A length of zero or less leaves the buffer alone, which also keeps length - 1 from
// turning into a huge size_t.
void CopyText(char* buffer, int length, const char* text, size_t n) {
  if (length <= 0) return;
  if (n > size_t(length - 1)) n = size_t(length - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = 0;
}

int GetText(platform::RegRoot root, const std::string& path, const char* name, const char* def,
            char* buffer, int length) {
  // The default goes in first, so each failure return below leaves usable text and a caller may
  // ignore the result.
  const char* d = def ? def : "";
  CopyText(buffer, length, d, std::strlen(d));
  platform::RegValue v;
  if (!platform::RegQueryValue(root, path, name ? name : "", &v)) return -1;
  // Read through a fixed buffer: another type or a text too long for it is absent.
  if (v.type != platform::kRegSz || v.data.size() > size_t(kRegTextBuffer)) return -1;
  size_t n = v.data.find('\0');
  if (n == std::string::npos) n = v.data.size();
  // Data of exactly 512 bytes without a NUL passes the size test above but leaves no room for a
  // terminator, so it is refused here; 511 bytes and a NUL are accepted.
  if (n >= size_t(kRegTextBuffer)) return -1;
  CopyText(buffer, length, v.data.data(), n);
  return 0;
}

int SetText(platform::RegRoot root, const std::string& path, const char* name, const char* text,
            bool flush) {
  std::string data(text ? text : "");
  data.push_back('\0');  // stored with its NUL, as a REG_SZ value is
  if (!platform::RegSetValue(root, path, name ? name : "", platform::kRegSz, data)) return -1;
  if (flush) platform::RegFlushKey(root, path);
  return 0;
}

// Works depth first, since a key goes only after its subkeys. The names are gathered before
// anything is deleted, so deletion cannot disturb the enumeration. After a failure, whatever was
// already deleted stays deleted; a missing key also gives 0.
int DeleteTree(platform::RegRoot root, const std::string& path) {
  std::vector<std::string> subkeys;
  if (!platform::RegKeyExists(root, path) || !platform::RegEnumSubkeys(root, path, &subkeys)) return 0;
  for (const std::string& s : subkeys)
    if (!DeleteTree(root, path + "\\" + s)) return 0;
  return platform::RegDeleteKey(root, path) ? 1 : 0;
}

int DeleteAppKeys(platform::RegRoot root, const char* global, const char* local) {
  std::string gk = std::string("Software\\") + (global ? global : "");
  if (!platform::RegKeyExists(root, gk)) return -1;
  // The result is ignored: a missing local key must not stop the global key from being tidied up.
  DeleteTree(root, gk + "\\" + (local ? local : ""));
  std::vector<std::string> subkeys;
  std::vector<platform::RegValue> values;
  // Other local keys may share this global key, so it goes only when both enumerations succeed and
  // find nothing.
  if (platform::RegEnumSubkeys(root, gk, &subkeys) && subkeys.empty() &&
      platform::RegEnumValues(root, gk, &values) && values.empty())
    platform::RegDeleteKey(root, gk);
  return 0;
}

}  // namespace

int RegGetString(const char* global, const char* local, const char* name, const char* def,
                 char* buffer, int length) {
  return GetText(platform::kRegCurrentUser, AppKey(global, local), name, def, buffer, length);
}

int RegSetString(const char* global, const char* local, const char* name, const char* text) {
  return SetText(platform::kRegCurrentUser, AppKey(global, local), name, text, false);
}

int RegSetStringFlush(const char* global, const char* local, const char* name, const char* text) {
  return SetText(platform::kRegCurrentUser, AppKey(global, local), name, text, true);
}

int RegSetInt(const char* global, const char* local, const char* name, int value) {
  // The longest value, -2147483648, takes 11 characters and a NUL.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return RegSetString(global, local, name, text);
}

int RegGetInt(const char* global, const char* local, const char* name, int def) {
  char text[kRegTextBuffer];
  // The empty default is never used as a number, because a failed read returns def. A value stored
  // as empty text counts as found and goes to TextToInt.
  if (RegGetString(global, local, name, "", text, sizeof text) != 0) return def;
  return TextToInt(text);
}

int RegGetKeyString(RegRootKey root, const char* subkey, const char* name, const char* def,
                    char* buffer, int length) {
  return GetText(ToPlatform(root), subkey ? subkey : "", name, def, buffer, length);
}

int RegSetKeyString(RegRootKey root, const char* subkey, const char* name, const char* text,
                    bool flush) {
  return SetText(ToPlatform(root), subkey ? subkey : "", name, text, flush);
}

int RegDeleteAppKeys(const char* global, const char* local) {
  return DeleteAppKeys(platform::kRegCurrentUser, global, local);
}

int RegDeleteAppKeysMachine(const char* global, const char* local) {
  return DeleteAppKeys(platform::kRegLocalMachine, global, local);
}

int RegDeleteTree(RegRootKey root, const char* parent, const char* subkey) {
  std::string path = parent && *parent ? std::string(parent) + "\\" : std::string();
  path += subkey ? subkey : "";
  if (path.empty()) return 0;  // never the root of a tree
  return DeleteTree(ToPlatform(root), path);
}

RegistryExitHooks& RegistryHooks() {
  // Built on the first call, so a hook can be set during start-up whatever the order of
  // initialisation.
  static RegistryExitHooks hooks;
  return hooks;
}

void SaveRegistryAtExit() {
  const char* g = GetRegGlobalKey();
  const char* l = GetRegLocalKey();
  const RegistryExitHooks& h = RegistryHooks();
  RegSetInt(g, l, "AbnormalTerminateFlg", 0);
  bool full_screen = h.is_full_screen && h.is_full_screen();
  RegSetInt(g, l, "WinStat", full_screen ? 1 : 0);
  RegSetInt(g, l, "NANIDO", GetDifficulty());
  RegSetInt(g, l, "GameSpeed", GetGameSpeed());
  if (h.top_most) RegSetInt(g, l, "TOPMOST", h.top_most());
  RegSetInt(g, l, "FullScFreq", GetFullScFreq());
  RegSetInt(g, l, "FullScBits", GetFullScBits());
  // The system's MPEG players, borrowed for the run, go back.
  for (const char* ext : {"mpg", "mpeg"}) {
    char saved[kRegTextBuffer];
    // The original player was kept in the game's own key under the extension's name. Blanking that
    // copy after the restore keeps a later exit from writing it over a newer system entry.
    RegGetString(g, l, ext, "", saved, sizeof saved);
    if (saved[0]) RegSetKeyString(RegRootKey::LocalMachine, kMciExtensionsKey, ext, saved, false);
    RegSetString(g, l, ext, "");
  }
  int x, y;
  // In full screen the stored position is left alone, so the next windowed run still finds the
  // last real one. The coordinates are read only when the hook reports success.
  if (!full_screen && h.window_position && h.window_position(&x, &y)) {
    RegSetInt(g, l, "WinPosX", x);
    RegSetInt(g, l, "WinPosY", y);
  }
  // Has to come last, because any write after it would create the key again.
  if (GetEnvInt("DELETEREGISTORYATEXIST", 0)) {
    RegDeleteAppKeys(g, l);
    RegDeleteAppKeysMachine(g, l);
  }
}
