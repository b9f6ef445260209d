/*
 * Keeps a tree of keys on disk, one folder for each key and one text file in it for the key's
 * values. The calls that touch the disk take g_lock, turn the key path into a folder with
 * RegKeyFolder and then work on that folder. Value calls read the whole file into a vector, and
 * those that change something write the whole vector back, so no value stays in memory between
 * calls. g_changes is the one thing outside callers can watch to learn that a value they kept may
 * be old.
 */
#include "platform/registry.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/fs.h"
#include "platform/text.h"

namespace platform {

namespace {

// The file of a key's values. Its name starts with "%" followed by a letter,
// which no escaped component can spell, so it never meets a subkey folder.
const char kValuesFile[] = "%values";

// Recursive because a public call holds it while RegKeyFolder takes it again, and RegistryRoot a
// third time inside that. It orders the threads of this process only.
std::recursive_mutex g_lock;
std::string g_root_override;

const char kHex[] = "0123456789ABCDEF";

// Writes exactly three characters with upper-case digits, 0x5C as "%5C". A key is found by the
// spelling of its folder, so one byte must have one spelling.
void PutEscaped(std::string* out, unsigned char c) {
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  out->push_back(kHex[c & 15]);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Folder name of one key component: lower case, and only printable ASCII
// other than "/" and "%" kept as it is. The components that a path would
// take as a step are spelt out whole.
std::string EscapeComponent(std::string_view comp) {
  // Joined as it is, an empty component would give "a//b", the same folder as "a/b". A lone "%" is
  // free for it, since PutEscaped writes three characters.
  if (comp.empty()) return "%";
  if (comp == ".") return "%2E";
  if (comp == "..") return "%2E%2E";
  // Folding comes before escaping, so the hex digits stay upper case.
  std::string lower = SjisLower(comp);
  std::string out;
  for (unsigned char c : lower) {
    // The CP932 bytes 83 40 become "%83@": the lead byte is escaped, the printable second byte is
    // kept.
    if (c >= 0x20 && c < 0x7F && c != '/' && c != '%')
      out.push_back(char(c));
    else
      PutEscaped(&out, c);
  }
  return out;
}

// Inverse of EscapeComponent; false for a name the store did not make.
bool UnescapeComponent(const std::string& name, std::string* out) {
  out->clear();
  // The lone "%" is the empty component, and the loop below would reject it.
  if (name == "%") return true;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      out->push_back(name[i]);
      continue;
    }
    // Both digits must be there: "%2" has size 2, so 0 + 2 >= 2 rejects it, while "%2E" passes.
    // "%values" fails at the next check, as "v" is no hex digit.
    if (i + 2 >= name.size()) return false;
    int hi = HexDigit(name[i + 1]), lo = HexDigit(name[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(char(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Field text of the values file: control bytes, DEL and "%" escaped, every
// other byte (CP932 included) kept as it is.
std::string EscapeField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The bytes are taken as unsigned: with a signed char every byte from 0x80 up would be below
  // 0x20 and be escaped.
  for (unsigned char c : s) {
    // Tab and line feed are the separators of the values file, so they must not appear inside a
    // field: "a", tab, "b" is written as "a%09b".
    if (c < 0x20 || c == 0x7F || c == '%')
      PutEscaped(&out, c);
    else
      out.push_back(char(c));
  }
  return out;
}

// Has no special case for a lone "%", which is an error here, while an empty field stays an empty
// string. After a false return the output may hold a part of the field, so the caller has to drop
// it.
bool UnescapeField(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(char(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// HOME counts only as an absolute path, then the password database is asked. Trailing slashes are
// left on for RegistryRoot to remove, and an empty result means no home was found.
std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit, hence the fixed size. The strings in pw point into
  // this buffer, so the result has to be copied before it goes.
  std::vector<char> buf(size > 0 ? size_t(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return found->pw_dir;
  return {};
}

std::string ValuesPath(const std::string& folder) { return folder + "/" + kValuesFile; }

// Skips a malformed line and goes on; only a file that cannot be read gives false. A skipped line
// is not in the vector, so the next WriteValues leaves it out of the file.
bool ReadValues(const std::string& folder, std::vector<RegValue>* out) {
  out->clear();
  std::vector<uint8_t> bytes;
  if (!IsRegularFile(ValuesPath(folder))) return true;  // a key without values
  if (!ReadWholeFile(ValuesPath(folder), &bytes, nullptr)) return false;
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed is still read; start then lands past the end and stops the
    // loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    RegValue v;
    std::string_view type = line.substr(t1 + 1, t2 - t1 - 1);
    // Ten digits are enough for 4294967295, the largest type, and keep n far from overflowing 64
    // bits before the range check.
    if (type.empty() || type.size() > 10) continue;
    uint64_t n = 0;
    bool digits = true;
    for (char c : type) {
      if (c < '0' || c > '9') digits = false;
      n = n * 10 + uint64_t(c - '0');
    }
    if (!digits || n > 0xFFFFFFFFu) continue;
    v.type = uint32_t(n);
    if (!UnescapeField(line.substr(0, t1), &v.name) || !UnescapeField(line.substr(t2 + 1), &v.data))
      continue;
    // The first line of a name wins. This keeps one entry per name, which lets FindValue and
    // RegDeleteValue stop at the first match.
    bool dup = false;
    for (const RegValue& w : *out)
      if (SjisCompareNoCase(w.name, v.name) == 0) dup = true;
    if (!dup) out->push_back(std::move(v));
  }
  return true;
}

// Replaces the file with just this list, so callers must read the old values first. A value "Size"
// of type 4 with the bytes 10 00 00 00 becomes the line Size TAB 4 TAB %10%00%00%00.
bool WriteValues(const std::string& folder, const std::vector<RegValue>& values) {
  std::string text;
  for (const RegValue& v : values) {
    text += EscapeField(v.name);
    text += '\t';
    text += std::to_string(v.type);
    text += '\t';
    text += EscapeField(v.data);
    text += '\n';
  }
  return WriteFileAtomic(ValuesPath(folder), text.data(), text.size());
}

// The pointer leads into the vector and is good only until the vector grows or loses an element.
RegValue* FindValue(std::vector<RegValue>& values, std::string_view name) {
  for (RegValue& v : values)
    if (SjisCompareNoCase(v.name, name) == 0) return &v;
  return nullptr;
}

// Signal 0 delivers nothing and only checks the process. EPERM means it exists but belongs to
// another user.
bool ProcessAlive(long pid) { return kill(pid_t(pid), 0) == 0 || errno == EPERM; }

// A write killed between its temporary file and the rename leaves the
// temporary behind: those of processes that are gone (and our own, since
// none of ours is open before the first sweep) are removed.
void SweepStaleTemporaries(const std::string& folder, int depth) {
  std::vector<DirEntry> list;
  if (depth > 64 || !ListFolder(folder, &list)) return;
  const std::string prefix = std::string(kValuesFile) + ".tmp";
  for (const DirEntry& e : list) {
    // Links are not followed, so the sweep stays below the store folder and cannot run in a
    // circle.
    if (e.is_link) continue;
    std::string path = folder + "/" + e.name;
    if (e.is_dir) {
      SweepStaleTemporaries(path, depth + 1);
      continue;
    }
    // Takes the prefix plus one to ten characters, which must all be digits: "%values.tmp1234"
    // gives process 1234.
    if (e.name.size() <= prefix.size() || e.name.size() > prefix.size() + 10 ||
        e.name.compare(0, prefix.size(), prefix) != 0)
      continue;
    long pid = 0;
    bool digits = true;
    for (size_t i = prefix.size(); i < e.name.size(); ++i) {
      if (e.name[i] < '0' || e.name[i] > '9') digits = false;
      else pid = pid * 10 + (e.name[i] - '0');
    }
    // Zero has to be refused: kill would take it as the caller's whole process group, not as one
    // process.
    if (!digits || pid <= 0 || pid > 0x7FFFFFFF) continue;
    if (pid != long(getpid()) && ProcessAlive(pid)) continue;
    if (unlink(path.c_str()) == 0) InvalidateFolderCache();
  }
}

// Once per store folder and process: the first use opens the store.
void SweepOnce(const std::string& store) {
  // Guarded by g_lock, which RegKeyFolder holds. Only the latest store is remembered, so going
  // from A to B and back sweeps A again.
  static std::string swept;
  if (store == swept) return;
  swept = store;
  SweepStaleTemporaries(store, 0);
}

bool HasSubfolders(const std::string& folder) {
  std::vector<DirEntry> list;
  if (!ListFolder(folder, &list)) return false;
  for (const DirEntry& e : list)
    if (e.is_dir) return true;
  return false;
}

// Counts every write, so that readers who keep a value can tell it is stale.
std::atomic<uint32_t> g_changes{0};
}  // namespace

// Needs no lock, as the counter is atomic. Take the count before reading the value: a write that
// comes in between then shows as a change.
uint32_t RegChangeCount() { return g_changes.load(); }

void SetRegistryRootForTests(const std::string& utf8_folder) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  ++g_changes;
  g_root_override = utf8_folder;
  while (g_root_override.size() > 1 && g_root_override.back() == '/') g_root_override.pop_back();
}

std::string RegistryRoot() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (!g_root_override.empty()) return g_root_override;
  std::string base;
  // A relative path is ignored, as if the variable were not set.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    std::string home = HomeFolder();
    if (home.empty()) return {};
    base = home;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    base += "/.config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/tavoro/registry";
}

// Builds the name only and creates no key folder; an empty result is what the callers treat as
// failure. The path "Software\A" for the user gives "/user/software/a" below the store.
std::string RegKeyFolder(RegRoot root, std::string_view sjis_path) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  std::string store = RegistryRoot();
  if (store.empty()) return {};
  SweepOnce(store);
  std::string folder = store + (root == kRegLocalMachine ? "/machine" : "/user");
  if (sjis_path.empty()) return folder;
  size_t start = 0;
  for (;;) {
    // The second byte of a CP932 character can be 0x5C, the code of "\", so a plain byte search
    // could cut a character in two.
    size_t sep = SjisFind(sjis_path, '\\', start);
    std::string_view comp = sjis_path.substr(start, sep == std::string_view::npos ? sep : sep - start);
    folder += "/" + EscapeComponent(comp);
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return folder;
}

bool RegKeyExists(RegRoot root, std::string_view sjis_path) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  std::string folder = RegKeyFolder(root, sjis_path);
  return !folder.empty() && IsDirectory(folder);
}

bool RegCreateKey(RegRoot root, std::string_view sjis_path) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  std::string folder = RegKeyFolder(root, sjis_path);
  return !folder.empty() && MakeFolders(folder);
}

bool RegQueryValue(RegRoot root, std::string_view sjis_path, std::string_view name, RegValue* out) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  std::string folder = RegKeyFolder(root, sjis_path);
  if (folder.empty() || !IsDirectory(folder)) return false;
  std::vector<RegValue> values;
  if (!ReadValues(folder, &values)) return false;
  RegValue* v = FindValue(values, name);
  if (!v) return false;
  *out = std::move(*v);
  return true;
}

bool RegSetValue(RegRoot root, std::string_view sjis_path, std::string_view name, uint32_t type,
                 std::string_view data) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  // Counted before the work, so a call that fails also raises it; a reader then at worst fetches
  // its value once more.
  ++g_changes;
  std::string folder = RegKeyFolder(root, sjis_path);
  if (folder.empty() || !MakeFolders(folder)) return false;
  std::vector<RegValue> values;
  // Going on after a failed read would write a file with the new value alone and lose the others.
  if (!ReadValues(folder, &values)) return false;
  RegValue* v = FindValue(values, name);
  if (!v) {
    values.push_back(RegValue{std::string(name), type, {}});
    // Taken after push_back, which may move the elements. An existing entry keeps the spelling of
    // its first name.
    v = &values.back();
  }
  v->type = type;
  v->data.assign(data);
  return WriteValues(folder, values);
}

bool RegDeleteValue(RegRoot root, std::string_view sjis_path, std::string_view name) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  ++g_changes;
  std::string folder = RegKeyFolder(root, sjis_path);
  if (folder.empty() || !IsDirectory(folder)) return false;
  std::vector<RegValue> values;
  if (!ReadValues(folder, &values)) return false;
  for (size_t i = 0; i < values.size(); ++i)
    if (SjisCompareNoCase(values[i].name, name) == 0) {
      values.erase(values.begin() + long(i));
      // Deleting the last value leaves an empty values file behind, which reads as a key without
      // values.
      return WriteValues(folder, values);
    }
  return false;
}

bool RegEnumSubkeys(RegRoot root, std::string_view sjis_path, std::vector<std::string>* names) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  names->clear();
  std::string folder = RegKeyFolder(root, sjis_path);
  std::vector<DirEntry> list;
  if (folder.empty() || !ListFolder(folder, &list)) return false;
  for (const DirEntry& e : list) {
    std::string name;
    if (e.is_dir && UnescapeComponent(e.name, &name)) names->push_back(name);
  }
  return true;
}

bool RegEnumValues(RegRoot root, std::string_view sjis_path, std::vector<RegValue>* values) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  values->clear();
  std::string folder = RegKeyFolder(root, sjis_path);
  // ReadValues takes a missing file for a key without values, so a missing key has to be caught
  // here.
  if (folder.empty() || !IsDirectory(folder)) return false;
  return ReadValues(folder, values);
}

bool RegDeleteKey(RegRoot root, std::string_view sjis_path) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  ++g_changes;
  if (sjis_path.empty()) return false;  // the root of a tree stays
  std::string folder = RegKeyFolder(root, sjis_path);
  // Subkeys are looked for before anything is unlinked, so a refused call leaves the values in
  // place.
  if (folder.empty() || !IsDirectory(folder) || HasSubfolders(folder)) return false;
  // Only the store's own files live here: the values and stray temporaries.
  std::vector<DirEntry> list;
  if (!ListFolder(folder, &list)) return false;
  // rmdir removes only an empty folder, so the files have to go first.
  for (const DirEntry& e : list)
    if (!e.is_dir) unlink((folder + "/" + e.name).c_str());
  bool ok = rmdir(folder.c_str()) == 0;
  InvalidateFolderCache();
  return ok;
}

bool RegFlushKey(RegRoot root, std::string_view sjis_path) { return RegKeyExists(root, sjis_path); }

}  // namespace platform
