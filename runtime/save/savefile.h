// The system file and the save files: the value serialiser both share (cells
// plus one object pool where each string and array is stored once), the save
// point that later writes go from, and the restore of a save into thread 0.
// Every field is written and read one by one, little-endian; a file is
// checked whole before anything of it is used.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/vm/value.h"

// ---- layout ------------------------------------------------------------------
inline constexpr char kSystemMagic[16] = "TavoroSysV1.100";
inline constexpr char kSaveMagic[16] = "TavoroSavV1.103";
constexpr int kSeenListCount = 10000;
constexpr size_t kSystemHeadSize = 40024;  // magic, N, P, seen list
constexpr size_t kEntrySize = 16;
constexpr size_t kFrameRecordSize = 168;
constexpr size_t kSaveBacklogSize = 40000;
constexpr size_t kCommentSize = 128;
constexpr size_t kSaveHeaderSize = 41952;
enum SaveHeaderOffset : size_t {
  kHdrComment = 16,
  kHdrFrame = 144,
  kHdrThumbWidth = 148,
  kHdrThumbHeight = 152,
  kHdrGlobals = 156,
  kHdrThreadGlobals = 160,
  kHdrStack = 164,
  kHdrPool = 168,
  kHdrSound = 172,
  kHdrTextWindow = 1948,
  kHdrBacklog = 1952,
};
constexpr int kMaxThumbSide = 4096;
constexpr int kMaxSaveFrames = 256;  // F + 1 records at most

// ---- the serialiser ---------------------------------------------------------------
// Writes cells and the objects they reach into entries and one pool. Objects
// are recognised by identity, so a shared string or array is stored once;
// the marks live in this side table, never in the objects.
class PoolWriter {
 public:
  // The bytes the cells' objects add to the pool (not yet stored ones only).
  size_t Measure(const std::vector<ValueCell>& cells);
  // Appends the cells' entries to entries and their new objects to pool.
  void Write(const std::vector<ValueCell>& cells, std::vector<uint8_t>* entries);
  const std::vector<uint8_t>& pool() const { return pool_; }

 private:
  int32_t Store(const ValueCell& c);
  int32_t StoreString(const StringObject* s);
  int32_t Find(const void* p) const;
  std::vector<uint8_t> pool_;
  std::unordered_map<const void*, int32_t> written_;  // object -> its pool offset
};

// Rebuilds cells from entries and a pool. Each pool offset becomes one object
// however often it is named; a bad offset, length or type refuses the set.
class PoolReader {
 public:
  explicit PoolReader(const uint8_t* pool, size_t size) : pool_(pool), size_(size) {}
  ~PoolReader();
  // One entry into a cell with the given scope; false (with why()) when bad.
  bool Load(const uint8_t* entry, int16_t scope, ValueCell* out);
  const std::string& why() const { return why_; }

 private:
  bool Object(int32_t off, int16_t type, ValueCell* out);
  bool Fail(std::string why);
  const uint8_t* pool_;
  size_t size_;
  size_t built_ = 0;  // pool bytes of the objects made so far
  struct Made {
    int16_t type;
    void* obj;
  };
  std::unordered_map<int32_t, Made> made_;  // by pool offset; each holds one reference
  std::string why_;
};

// A copy of a set of cells frozen for a later write: strings shared, arrays
// copied once each (a second cell sharing an array shares the copy).
class CellCloner {
 public:
  ValueCell Clone(const ValueCell& c);

 private:
  std::unordered_map<const ArrayObject*, ArrayObject*> copies_;
};

// ---- the save point ------------------------------------------------------------------
// The save header kept in memory: the fields of the next save, its backlog
// copy and the comment; the frame records and the three tables beside it.
struct SaveSnapshot {
  uint8_t header[kSaveHeaderSize] = {};
  std::vector<uint8_t> frames;  // (F + 1) records
  std::vector<ValueCell> globals, thread_globals, stack;
  bool exists = false;
};
SaveSnapshot& GetSnapshot();
void ReleaseSnapshotTables();  // cells released, tables emptied, no save point

// The current save comment (CP932, at most 127 bytes).
std::string GetSaveComment();
void SetSaveComment(std::string_view sjis);

// The thumbnail that goes into the next save: W x H pixels of 3 bytes (blue,
// green, red), rows top down; empty while W or H is 0.
struct Thumbnail {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bgr;
};
Thumbnail& GetThumbnail();
void FreeThumbnail();

// Takes the snapshot from thread 0 when saving and the save menu are on.
void TakeSavePoint();

// ---- files -------------------------------------------------------------------------------
// The snapshot as a save file's bytes.
std::vector<uint8_t> BuildSaveFile();
// Writes the snapshot to a real path, then the system file. False when the
// save file could not be written (the box has been shown).
bool WriteSaveFile(const std::string& utf8_path);

// A save file checked whole: every count, offset, length and name. The
// entries are rebuilt into cells; the caller owns them.
struct ParsedSave {
  const uint8_t* header = nullptr;  // kSaveHeaderSize bytes inside the file
  int32_t frame = 0, thumb_w = 0, thumb_h = 0;
  const uint8_t* thumbnail = nullptr;
  struct Frame {
    std::string script;  // empty: a frame without code
    int32_t pc, base, top, discard, line, decide, cancel, skip, resume, on_return;
  };
  std::vector<Frame> frames;
  std::vector<ValueCell> globals, thread_globals, stack;
  ParsedSave() = default;
  ParsedSave(const ParsedSave&) = delete;
  ParsedSave& operator=(const ParsedSave&) = delete;
  ~ParsedSave();
};
// False with the reason (offset and what) when the file is refused.
bool ParseSaveFile(const std::vector<uint8_t>& file, ParsedSave* out, std::string* why);
// True when the bytes start with the save magic.
bool HasSaveMagic(const std::vector<uint8_t>& head);
// True when the file reads and parses as a save; otherwise the reason goes to
// standard error and the debug log. A load is asked for only then, so a bad
// file never costs the running game.
bool SaveFileParses(const std::string& utf8_path);

// The pending load: the path LoadSaveFile reads next.
void SetPendingLoad(const std::string& utf8_path);
const std::string& GetPendingLoad();
// Restores the pending save into the freshly reset runtime: false when the
// file was refused (nothing of it is used; the box has been shown).
bool LoadSaveFile();
void RestoreSaveSoundState();
int GetSavedTextState();

// The system file: the eternal variables and the seen list.
std::vector<uint8_t> BuildSystemFile();
// Reads "savedata\tavoro_system.kss" into the eternal table and the seen list.
// True when the file was found and used; a file that does not parse is moved
// aside as ".bad" and the user is told once.
bool ReadSystemFile();
void WriteSystemFile();
uint32_t* SeenList();  // kSeenListCount keys
// The bytes of a system file: whole, only its seen list usable (it ends
// inside its entries or pool, or they are bad), or refused (short, foreign).
enum class SystemFileStatus { kWhole, kSeenListOnly, kRefused };
SystemFileStatus ParseSystemFile(const std::vector<uint8_t>& file, uint32_t* seen,
                                 std::vector<ValueCell>* eternals, std::string* why);

// Installs the reset, shutdown and run-loop steps of the save files.
void InstallSaveFileHooks();

// Tests: forget that the system file was read and the ".bad" notice given.
void ForgetSystemFileForTests();

namespace builtins {
void save_point(int argc, int discard);
}  // namespace builtins
