/*
 * Finds resources by CP932 name among loose files below the base folder and mounted archives or
 * folders, and opens them as streams confined to their byte range. ArcOpen fills a record through
 * LoadRecord and appends it to g_sources, whose order is the search order. Opening, size and time
 * queries share Resolve, which decides whether loose files or mounted sources come first and fills
 * a Found. g_lock guards mounting and searching, while reloads during a search, the retry box of
 * Ffopen and the scan pump are kept to the main thread.
 */
#include "runtime/resources/filelookup.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sys.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/sjis_literal.h"
#include "shell/msgbox.h"

namespace {

// Recursive because ArcOpen calls ArcReset, which takes the lock again, while holding it.
std::recursive_mutex g_lock;
std::vector<ArchiveRecord*> g_sources;  // mounting order
std::string g_base;
int (*g_pump)() = nullptr;
const std::thread::id g_main_thread = std::this_thread::get_id();

const char kMagics[3][16] = {"TavoroArcV1.000", "TavoroArcV2.000", "TavoroArcV3.000"};

// Builds a little-endian value byte by byte, so neither alignment nor the machine's byte order
// matters.
uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool IsSoundName(std::string_view sjis) {
  std::string ext = platform::SjisLower(platform::SjisExtension(platform::SjisBaseName(sjis)));
  return ext == ".ogg" || ext == ".wav";
}

bool HasBackslash(std::string_view sjis) { return platform::SjisFind(sjis, '\\') != std::string_view::npos; }

// Splits a CP932 relative name at "\" into UTF-8 components; refuses names
// that could leave the base folder.
bool LooseComponents(std::string_view sjis, std::vector<std::string>* out) {
  out->clear();
  size_t start = 0;
  for (;;) {
    size_t k = platform::SjisFind(sjis, '\\', start);
    size_t alt = platform::SjisFind(sjis, '/', start);
    if (alt < k) k = alt;
    std::string_view part = sjis.substr(start, k == std::string_view::npos ? std::string_view::npos : k - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (part.size() >= 2 && part[1] == ':') return false;  // a drive letter
    out->push_back(platform::Cp932ToUtf8(part));
    if (k == std::string_view::npos) return true;
    start = k + 1;
  }
}

std::string LoosePath(std::string_view sjis) {
  if (g_base.empty()) return {};
  std::vector<std::string> comps;
  if (!LooseComponents(sjis, &comps)) return {};
  std::string p = platform::ResolvePathNoCase(g_base, comps);
  if (p.empty() || !platform::IsRegularFile(p)) return {};
  return p;
}

[[noreturn]] void Damaged(const ArchiveRecord& r) {
  ErrorBox(SJ("ファイル[%s]が破損しています。再インストールしてください"), r.base_name.c_str());
  platform::ExitProcess(-1);
}

}  // namespace

// Checks the whole table against the file length before reporting Ok, because OpenFound seeks to
// the offsets without testing them again. Expects f at its start. On Damaged the record may be
// partly filled, and why, which may be null, gets the reason.
ArchiveCheck ReadArchiveTable(std::FILE* f, ArchiveRecord* r, std::string* why) {
  auto damaged = [why](const std::string& reason) {
    if (why) *why = reason;
    return ArchiveCheck::Damaged;
  };
  auto num = [](uint64_t v) { return std::to_string(v); };
  int64_t length = platform::FileLength(f);
  const std::string file_size = num(uint64_t(std::max<int64_t>(length, 0)));
  if (std::fread(r->header, 1, 28, f) != 28)
    return damaged("the header needs 28 bytes, the file has " + file_size);
  int version = -1;
  for (int v = 0; v < 3; ++v)
    if (std::memcmp(r->header, kMagics[v], 16) == 0) version = v + 1;
  if (version < 0) return damaged("offset 0: not a \"TavoroArcV1.000\", \"V2.000\" or \"V3.000\" archive");
  uint64_t n = U32(r->header + 16);
  uint64_t entry_size = version == 1 ? 8 : version == 2 ? 12 : 16;
  // Version 1 stores only a key and an offset, so a closing entry is needed to give the last
  // member its end. Three members take 4 * 8 = 32 bytes and the data starts at 28 + 32 = 60.
  uint64_t entries = version == 1 ? n + 1 : n;
  uint64_t table_bytes = entries * entry_size;
  uint64_t data_start = 28 + table_bytes;
  // Tested before the vector is allocated, so a false count cannot ask for more memory than the
  // file is long.
  if (length < 0 || data_start > uint64_t(length))
    return damaged("offset 16: the table of " + num(n) + " members needs " + num(data_start) +
                   " bytes, the file has " + file_size);
  std::vector<uint8_t> raw(static_cast<size_t>(table_bytes));
  if (!raw.empty() && std::fread(raw.data(), 1, raw.size(), f) != raw.size())
    return damaged("offset 28: the table cannot be read");
  r->table.clear();
  r->table.reserve(size_t(n));
  uint64_t end = data_start;
  for (uint64_t k = 0; k < n; ++k) {
    const uint8_t* e = raw.data() + k * entry_size;
    const std::string at = "offset " + num(28 + k * entry_size) + ": member " + num(k) + " ";
    ArchiveEntry a{};
    uint64_t off, size;
    if (version == 1) {
      a.key = U32(e);
      off = U32(e + 4);
      // The offset field of the following entry: 8 bytes on, plus 4 for its key.
      uint64_t next = U32(e + 12);
      if (next < off) return damaged(at + "ends at " + num(next) + ", before its start " + num(off));
      size = next - off;
    } else if (version == 2) {
      a.key = U32(e);
      off = U32(e + 4);
      size = U32(e + 8);
    } else {
      a.key = uint64_t(U32(e)) | uint64_t(U32(e + 4)) << 32;
      off = U32(e + 8);
      size = U32(e + 12);
    }
    if (off < data_start)
      return damaged(at + "starts at " + num(off) + ", before the data (at " + num(data_start) + ")");
    if (off + size > uint64_t(length))
      return damaged(at + "runs to " + num(off + size) + ", past the end of the file (" + file_size + " bytes)");
    a.offset = uint32_t(off);
    a.size = uint32_t(size);
    end = std::max(end, off + size);
    r->table.push_back(a);
  }
  if (version == 1) {
    // With members, this entry has already served as the last one's end; with none, it alone can
    // carry end past the table.
    uint64_t closing = U32(raw.data() + n * 8 + 4);
    if (closing < end || (n > 0 && closing < r->table.back().offset))
      return damaged("offset " + num(28 + n * 8) + ": the closing entry " + num(closing) +
                     " lies before the end of the members (" + num(end) + ")");
    end = std::max(end, closing);
  }
  // Requires the furthest member end to meet the file's end exactly, so extra bytes after the last
  // member are refused too.
  if (end != uint64_t(length))
    return damaged("the members end at " + num(end) + ", the file has " + file_size + " bytes");
  // FindMember's binary search needs ascending keys. Sorting waits until here because version 1
  // sizes come from neighbours in file order; a stable sort keeps the first of equal keys in
  // front, where lower_bound finds it.
  if (!std::is_sorted(r->table.begin(), r->table.end(),
                      [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.key < b.key; }))
    std::stable_sort(r->table.begin(), r->table.end(),
                     [](const ArchiveEntry& a, const ArchiveEntry& b) { return a.key < b.key; });
  // Kind 1 has 32-bit keys and kind 2 has 64-bit keys; SearchSources picks CRC32 or CRC64 by it.
  r->kind = version == 3 ? 2 : 1;
  return ArchiveCheck::Ok;
}

namespace {

// A damaged archive ends the program; a missing one is not mounted.
bool LoadArchive(ArchiveRecord* r, const std::string& path) {
  platform::FileHandle f = platform::OpenFile(path, "rb");
  if (!f) return false;
  std::string why;
  if (ReadArchiveTable(f.get(), r, &why) != ArchiveCheck::Ok) {
    // The reason must be written first, as Damaged ends the process.
    ReportLoadFailure(r->base_name + ".arc (" + platform::Utf8ToCp932(path) + "): " + why);
    Damaged(*r);
  }
  r->path = path;
  return true;
}

bool SkippedFolder(const std::string& utf8) {
  if (utf8.empty() || utf8.back() == '.') return true;
  std::string lower = platform::SjisLower(platform::Utf8ToCp932(utf8));
  // "backup" counts anywhere in the name, the other two only as the whole name: "Old_Backup2" is
  // skipped, "mdb2" is scanned.
  return lower == "debuginfo" || lower == "mdb" || lower.find("backup") != std::string::npos;
}

bool SkippedFile(const std::string& utf8) {
  static const char* kSkip[] = {".lnk", ".exe", ".com", ".dll", ".log", ".sue",
                                ".vix", ".mdb", ".kvh", ".db",  ".bat"};
  std::string sjis = platform::Utf8ToCp932(utf8);
  std::string ext = platform::SjisLower(platform::SjisExtension(sjis));
  for (const char* s : kSkip)
    if (ext == s) return true;
  return false;
}

// The text inside every pair of square brackets of the folder path below
// the mounted folder, in order.
std::string BracketText(std::string_view sjis_rel_dir) {
  // For "\[ab]x\[c]" the result is "abc"; a "[" without a later "]" ends the search.
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t open = platform::SjisFind(sjis_rel_dir, '[', i);
    if (open == std::string_view::npos) break;
    size_t close = platform::SjisFind(sjis_rel_dir, ']', open + 1);
    if (close == std::string_view::npos) break;
    out += sjis_rel_dir.substr(open + 1, close - open - 1);
    i = close + 1;
  }
  return out;
}

// Adds the folder's files to the cache and index and recurses into subfolders. A file's key covers
// only the bracket text of its path and its own name: "\voice[ab_]\001.ogg" is found as
// "ab_001.ogg", and folder names outside brackets play no part.
void ScanFolder(ArchiveRecord* r, const std::string& dir, const std::string& rel_sjis) {
  std::vector<platform::DirEntry> list;
  if (!platform::ListFolder(dir, &list)) return;
  int dir_index = int(r->dirs.size());
  r->dirs.push_back(dir);
  std::string brackets = BracketText(rel_sjis);
  for (const platform::DirEntry& e : list) {
    if (e.hidden) continue;
    if (e.is_dir) {
      // A link could lead anywhere (even "/"): only the game's own folders.
      if (e.is_link || SkippedFolder(e.name)) continue;
      ScanFolder(r, dir + "/" + e.name, rel_sjis + "\\" + platform::Utf8ToCp932(e.name));
      continue;
    }
    if (SkippedFile(e.name)) continue;
    std::string sjis_name = platform::Utf8ToCp932(e.name);
    uint64_t key = Crc64String(platform::SjisLower(brackets + sjis_name));
    bool is_txt = platform::SjisLower(platform::SjisExtension(sjis_name)) == ".txt";
    // A duplicate is reported but still added; for .txt files the report is left out.
    if (auto dup = r->index.find(key); !is_txt && dup != r->index.end())
      for (uint32_t at : dup->second)
        ErrorBoxRetry(SJ("ファイル[ %s ]が[ %s ]と[ %s ]に存在します"), sjis_name.c_str(),
                      platform::Utf8ToCp932(r->dirs[size_t(r->cache[at].dir)]).c_str(),
                      platform::Utf8ToCp932(dir).c_str());
    if (r->cache.empty()) r->cache.reserve(1000);
    // Grows in steps of 1000 with 16 to spare: at 984 entries and capacity 1000 it asks for 2000.
    if (r->cache.size() + 16 >= r->cache.capacity()) r->cache.reserve(r->cache.capacity() + 1000);
    // Must come before the push_back below, while the cache size still equals the new entry's
    // position.
    r->index[key].push_back(uint32_t(r->cache.size()));
    r->cache.push_back(NameCacheEntry{key, e.name, dir_index});
    if (g_pump && std::this_thread::get_id() == g_main_thread) g_pump();
  }
}

// Looks below the base folder first, then below the current directory, whose result is made
// absolute so that the paths stored in the record do not depend on that directory later.
std::string FindFolder(std::string_view sjis_name) {
  std::vector<std::string> comps;
  if (!LooseComponents(sjis_name, &comps)) return {};
  if (!g_base.empty()) {
    std::string p = platform::ResolvePathNoCase(g_base, comps);
    if (!p.empty() && platform::IsDirectory(p)) return p;
  }
  std::string p = platform::ResolvePathNoCase(".", comps);
  if (!p.empty() && platform::IsDirectory(p)) return platform::AbsolutePath(p);
  return {};
}

std::string FindArchiveFile(std::string_view sjis_name) {
  std::string file = std::string(sjis_name) + ".arc";
  std::vector<std::string> comps;
  if (!LooseComponents(file, &comps)) return {};
  if (!g_base.empty()) {
    std::string p = platform::ResolvePathNoCase(g_base, comps);
    if (!p.empty() && platform::IsRegularFile(p)) return p;
  }
  std::string p = platform::ResolvePathNoCase(".", comps);
  if (!p.empty() && platform::IsRegularFile(p)) return p;
  return {};
}

// Fills a record from the archive or folder of its base name.
int LoadRecord(ArchiveRecord* r) {
  r->table.clear();
  r->cache.clear();
  r->index.clear();
  r->dirs.clear();
  r->emptied = false;
  std::string arc = FindArchiveFile(r->base_name);
  // An archive wins over a folder of the same name; LoadArchive has set kind, and the result is
  // what ArcOpen passes on.
  if (!arc.empty() && LoadArchive(r, arc)) return r->kind == 2 ? 2 : 1;
  std::memset(r->header, 0, sizeof r->header);
  std::string folder = FindFolder(r->base_name);
  if (folder.empty()) return -1;
  r->path = folder;
  r->kind = 0;
  ScanFolder(r, folder, "");
  return r->cache.empty() ? -1 : 0;
}

ArchiveRecord* FindSource(std::string_view sjis_name) {
  for (ArchiveRecord* r : g_sources)
    if (platform::SjisCompareNoCase(r->base_name, sjis_name) == 0) return r;
  return nullptr;
}

enum class Query { Open, Size, Time };

struct Found {
  std::string path;  // the file to open, or the archive
  int64_t offset = 0;
  int64_t size = -1;  // -1: the whole file
  bool member = false;
  bool loose = false;  // a loose file or folder entry (has a write time)
};

bool LooseFound(std::string_view sjis, Found* out) {
  std::string p = LoosePath(sjis);
  if (p.empty()) return false;
  out->path = p;
  out->loose = true;
  return true;
}

const ArchiveEntry* FindMember(const ArchiveRecord* r, uint64_t key) {
  auto it = std::lower_bound(r->table.begin(), r->table.end(), key,
                             [](const ArchiveEntry& e, uint64_t k) { return e.key < k; });
  return it != r->table.end() && it->key == key ? &*it : nullptr;
}

// Goes through the sources in mounting order and stops at the first hit. Only the base name
// counts, and each hash is computed once, when the first source that needs it comes up.
bool SearchSources(std::string_view sjis, Query q, bool sound, Found* out) {
  std::string key_text = ArchiveKeyText(sjis);
  bool have32 = false, have64 = false;
  uint32_t k32 = 0;
  uint64_t k64 = 0;
  const bool main_thread = std::this_thread::get_id() == g_main_thread;
  for (ArchiveRecord* r : g_sources) {
    // Reading a source again may scan a folder (pumping messages) or end in
    // a box: the main thread's work. Other threads pass an emptied source by.
    if (r->emptied) {
      if (!main_thread) continue;
      LoadRecord(r);
    }
    // The archive tables hold no write times, so a time query looks at folders only.
    if (q == Query::Time && r->kind != 0) continue;
    // A size query for a name without a sound extension passes by folders mounted as sound
    // sources.
    if (q == Query::Size && r->kind == 0 && r->sound_source && !sound) continue;
    if (r->kind == 0) {
      if (!have64) k64 = Crc64String(key_text), have64 = true;
      auto hit = r->index.find(k64);
      if (hit == r->index.end()) continue;
      for (uint32_t at : hit->second) {
        const NameCacheEntry& c = r->cache[at];
        std::string p = r->dirs[size_t(c.dir)] + "/" + c.name;
        // The index dates from the scan, so a file may be gone by now; the next one of that key is
        // tried.
        if (!platform::IsRegularFile(p)) continue;
        out->path = p;
        out->loose = true;
        return true;
      }
    } else {
      uint64_t key;
      if (r->kind == 1) {
        if (!have32) k32 = Crc32String(key_text), have32 = true;
        key = k32;
      } else {
        if (!have64) k64 = Crc64String(key_text), have64 = true;
        key = k64;
      }
      if (const ArchiveEntry* e = FindMember(r, key)) {
        out->path = r->path;
        out->offset = e->offset;
        out->size = e->size;
        out->member = true;
        return true;
      }
    }
  }
  return false;
}

// Names without a sound extension try loose files first, while sound names try the mounted sources
// first. For size and time queries a backslash does not stop the search.
bool Resolve(std::string_view sjis, Query q, Found* out) {
  bool sound = IsSoundName(sjis);
  bool slash = HasBackslash(sjis);
  if (!sound && LooseFound(sjis, out)) return true;
  // The sources match by base name alone, so opening "a\x.txt" would otherwise fall through to
  // some other "x.txt".
  if (q == Query::Open && slash) return false;
  if (SearchSources(sjis, q, sound, out)) return true;
  if (sound && !(q == Query::Open && slash) && LooseFound(sjis, out)) return true;
  return false;
}

// An archive member brings its own size; -1 stands for a whole file, whose length is asked here. A
// failed open or seek gives an empty stream.
ResourceStream OpenFound(const Found& f, const char* mode) {
  platform::FileHandle h = platform::OpenFile(f.path, mode);
  if (!h) return {};
  int64_t size = f.size;
  if (size < 0) size = platform::FileLength(h.get());
  if (f.offset && !platform::SeekFile(h.get(), f.offset)) return {};
  return ResourceStream(std::move(h), f.offset, size < 0 ? 0 : size);
}

}  // namespace

// --- streams --------------------------------------------------------------------

ResourceStream::ResourceStream(platform::FileHandle f, int64_t offset, int64_t size)
    : file_(std::move(f)), offset_(offset), size_(size), pos_(0) {}

// Clamping to the member's range keeps a read from running into the next member. The file must
// already stand at offset_ + pos_, as OpenFound and Seek leave it.
size_t ResourceStream::Read(void* buf, size_t n) {
  if (!file_ || pos_ >= size_) return 0;
  if (int64_t(n) > size_ - pos_) n = size_t(size_ - pos_);
  size_t got = std::fread(buf, 1, n, file_.get());
  pos_ += int64_t(got);
  return got;
}

bool ResourceStream::Seek(int64_t pos) {
  // The position size_ itself is allowed; Read then returns 0. For a member at offset 60, position
  // 10 is byte 70 of the archive.
  if (!file_ || pos < 0 || pos > size_) return false;
  if (!platform::SeekFile(file_.get(), offset_ + pos)) return false;
  pos_ = pos;
  return true;
}

bool ResourceStream::ReadAll(std::vector<uint8_t>* out) {
  if (!file_) return false;
  out->resize(size_t(size_ - pos_));
  return Read(out->data(), out->size()) == out->size();
}

// --- names and mounting ----------------------------------------------------------

std::string ArchiveKeyText(std::string_view sjis_name) {
  return platform::SjisLower(platform::SjisBaseName(sjis_name));
}

void SetBaseFolder(const std::string& utf8_path) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  g_base = utf8_path;
  while (g_base.size() > 1 && g_base.back() == '/') g_base.pop_back();
}

const std::string& GetBaseFolder() { return g_base; }

void SetFolderScanPump(int (*pump)()) { g_pump = pump; }
auto GetFolderScanPump() -> int (*)() { return g_pump; }

// Mounting a known name again reloads it in its old place, with the sound_source flag of the first
// call; a filled kind 1 archive is left as it is. A new record joins g_sources only if loading
// worked.
int ArcOpen(std::string_view sjis_name, bool sound_source) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  if (ArchiveRecord* r = FindSource(sjis_name)) {
    if (r->kind == 1 && !r->table.empty() && !r->emptied) return 1;
    ArcReset(sjis_name);
    return LoadRecord(r);
  }
  auto* r = new ArchiveRecord;
  r->base_name = std::string(sjis_name);
  r->sound_source = sound_source;
  int result = LoadRecord(r);
  if (result == -1) {
    delete r;
    return -1;
  }
  g_sources.push_back(r);
  return result;
}

// Empties the record but leaves it mounted, so it keeps its place in the search order; the next
// search on the main thread that reaches it fills it again.
ArchiveRecord* ArcReset(std::string_view sjis_name) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  ArchiveRecord* r = FindSource(sjis_name);
  if (!r) return nullptr;
  r->table.clear();
  r->table.shrink_to_fit();
  r->cache.clear();
  r->cache.shrink_to_fit();
  r->index.clear();
  r->dirs.clear();
  r->emptied = true;
  return r;
}

const std::vector<ArchiveRecord*>& MountedSources() { return g_sources; }

void UnmountAllForTests() {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  for (ArchiveRecord* r : g_sources) delete r;
  g_sources.clear();
  g_base.clear();
  platform::InvalidateFolderCache();
}

// --- queries ---------------------------------------------------------------------

ResourceStream TryOpenResource(std::string_view sjis_name, const char* mode) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  Found f;
  if (!Resolve(sjis_name, Query::Open, &f)) return {};
  return OpenFound(f, mode);
}

ResourceStream Ffopen(std::string_view sjis_name, const char* mode) {
  for (;;) {
    ResourceStream s = TryOpenResource(sjis_name, mode);
    // Only the main thread shows the box and tries again; other threads get the empty stream and
    // must test it.
    if (s || std::this_thread::get_id() != g_main_thread) return s;
    std::string path = ResolveFilePath(sjis_name);
    ReportLoadFailure(std::string(sjis_name) +
                      (path.empty() ? ": not found (no loose file and no mounted source holds it)"
                                    : " (" + platform::Utf8ToCp932(path) + "): cannot be opened"));
    ErrorBoxRetry(SJ("Ffopen : ファイル[%s]の読み込みで失敗しました"), std::string(sjis_name).c_str());
  }
}

bool FileExists(std::string_view sjis_name) { return !ResolveFilePath(sjis_name).empty(); }

std::string LooseFilePath(std::string_view sjis_name) { return LoosePath(sjis_name); }

std::string ResolveFilePath(std::string_view sjis_name) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  Found f;
  if (!Resolve(sjis_name, Query::Open, &f)) return {};
  // A file outside an archive must also open for reading; a member is taken on the strength of the
  // table, and its result is the archive's path.
  if (!f.member && !platform::OpenFile(f.path, "rb")) return {};
  return f.path;
}

// Returns 0 for a missing name as well as for an empty file.
uint32_t FileSizeByName(std::string_view sjis_name) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  Found f;
  if (!Resolve(sjis_name, Query::Size, &f)) return 0;
  if (f.member) return uint32_t(f.size);
  uint64_t size = 0;
  return platform::StatFile(f.path, &size, nullptr) ? uint32_t(size) : 0;
}

uint64_t GetFileWriteTime(std::string_view sjis_name) {
  std::lock_guard<std::recursive_mutex> lock(g_lock);
  Found f;
  // 0 also stands for a name found only in an archive.
  if (!Resolve(sjis_name, Query::Time, &f) || !f.loose) return 0;
  uint64_t t = 0;
  return platform::StatFile(f.path, nullptr, &t) ? t : 0;
}
