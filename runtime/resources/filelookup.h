// Archives, loose data folders and the lookup of resources by name. One
// resolver answers every query; an opened resource is a stream bounded to
// its bytes, so what the size query says and what the stream reads agree.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "platform/fs.h"

struct NameCacheEntry {
  uint64_t key;
  std::string name;  // UTF-8, as found on disk
  int dir;           // index into the record's directory strings
};

struct ArchiveEntry {
  uint64_t key;  // 32-bit keys in the low half for versions 1 and 2
  uint32_t offset;
  uint32_t size;
};

struct ArchiveRecord {
  std::string path;       // the archive file, or the folder (real UTF-8 paths)
  std::string base_name;  // as ArcOpen received it (CP932)
  uint8_t header[28] = {};
  std::vector<ArchiveEntry> table;
  std::vector<NameCacheEntry> cache;
  // Cache positions by key, each list in cache order (lookups take the first that opens).
  std::unordered_map<uint64_t, std::vector<uint32_t>> index;
  std::vector<std::string> dirs;  // real paths of the scanned directories
  bool sound_source = false;
  int kind = 0;  // 0 loose folder, 1 version 1 or 2 archive, 2 version 3 archive
  bool emptied = false;  // ArcReset cleared it; read again on its next use
};

// A resource opened for reading: positions count from its first byte and
// reads stop at its end.
class ResourceStream {
 public:
  ResourceStream() = default;
  ResourceStream(platform::FileHandle f, int64_t offset, int64_t size);
  bool IsOpen() const { return file_ != nullptr; }
  explicit operator bool() const { return IsOpen(); }
  size_t Read(void* buf, size_t n);
  bool Seek(int64_t pos);  // absolute within the resource
  int64_t Tell() const { return pos_; }
  // The position in the file that holds the resource (a loose file or an archive).
  int64_t FileOffset() const { return offset_ + pos_; }
  int64_t Size() const { return size_; }
  bool AtEnd() const { return pos_ >= size_; }
  bool ReadAll(std::vector<uint8_t>* out);

 private:
  platform::FileHandle file_{nullptr, std::fclose};
  int64_t offset_ = 0, size_ = 0, pos_ = 0;
};

// Reads and checks an archive's header and table from an open file (every
// member inside the file after the table, version-1 offsets ascending, the
// length exactly the farthest member's end; an unsorted table is sorted).
// A damaged one gives the reason in English, with the offset.
enum class ArchiveCheck { Ok, Damaged };
ArchiveCheck ReadArchiveTable(std::FILE* f, ArchiveRecord* r, std::string* why = nullptr);

// Keys: the file name with extension, folder dropped, ASCII letters lowered.
std::string ArchiveKeyText(std::string_view sjis_name);

void SetBaseFolder(const std::string& utf8_path);  // empty: no loose files
const std::string& GetBaseFolder();

// 1 version 1 or 2 archive, 2 version 3 archive, 0 folder with files, -1 nothing.
int ArcOpen(std::string_view sjis_base_name, bool sound_source);
ArchiveRecord* ArcReset(std::string_view sjis_base_name);
const std::vector<ArchiveRecord*>& MountedSources();
void UnmountAllForTests();

// Opens a resource; a name that is not found shows the retry box on the main
// thread (Cancel ends the program) and fails plainly on any other thread.
ResourceStream Ffopen(std::string_view sjis_name, const char* mode = "rb");
// The same lookup without the box: an empty stream when not found.
ResourceStream TryOpenResource(std::string_view sjis_name, const char* mode = "rb");
bool FileExists(std::string_view sjis_name);
std::string ResolveFilePath(std::string_view sjis_name);  // empty when not found
// The real path of a loose file under the base folder, never through the
// archives; empty when there is none or the name could leave the folder.
std::string LooseFilePath(std::string_view sjis_name);
uint32_t FileSizeByName(std::string_view sjis_name);
uint64_t GetFileWriteTime(std::string_view sjis_name);

// Lets the folder scan keep the window alive.
void SetFolderScanPump(int (*pump)());
auto GetFolderScanPump() -> int (*)();
