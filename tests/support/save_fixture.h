// Save files and system files written from their layout, field by field, for
// tests: golden images and malformed cases. Independent of the runtime's own
// writer; every offset a test needs is returned, so it can break any field.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// An object pool; each call appends one object and returns its offset.
struct Pool {
  std::vector<uint8_t> bytes;
  int32_t String(const std::string& sjis);
  int32_t IntArray(int32_t d0, int32_t d1, int32_t d2, const std::vector<uint32_t>& words);
  int32_t FloatArray(int32_t d0, int32_t d1, int32_t d2, const std::vector<float>& values);
  // Elements: a new string (appended after the array, in order), an offset
  // of an object already stored (ref), or none (-1).
  struct Element {
    std::optional<std::string> text;
    int32_t ref = -1;
  };
  int32_t StringArray(int32_t d0, int32_t d1, int32_t d2, const std::vector<Element>& elements);
  void Put32(uint32_t v);
};

struct Entry {
  uint32_t hash = 0;
  int32_t type = 0;
  uint32_t word2 = 0;  // scope, or the pool offset
  uint32_t word3 = 0;  // the number's bits, or 0
};
Entry IntEntry(uint32_t hash, int32_t scope, int32_t v);
Entry FloatEntry(uint32_t hash, int32_t scope, float v);
Entry ObjectEntry(uint32_t hash, int32_t type, int32_t offset);

std::vector<uint8_t> SystemFile(const std::vector<uint32_t>& seen, const std::vector<Entry>& eternals,
                                const Pool& pool);

struct FrameRecord {
  std::string script;
  int32_t pc = 0, base = 0, top = 0, discard = 0, line = 0;
  int32_t decide = 0, cancel = 0, skip = 0, resume = 0, on_return = 0;
};

struct SaveSpec {
  std::string comment;  // CP932
  int32_t thumb_w = 0, thumb_h = 0;
  std::vector<uint8_t> thumbnail;  // thumb_w * thumb_h * 3
  std::vector<FrameRecord> frames;  // F + 1 of them
  std::vector<Entry> globals, thread_globals, stack;
  Pool pool;
  std::vector<uint8_t> sound;  // up to 1776 bytes
  int32_t text_window = 0;
  std::vector<uint8_t> backlog;  // up to 40000 bytes
};
// Where the parts of a built save start.
struct SaveLayout {
  size_t thumbnail, frames, globals, thread_globals, stack, pool, end;
};
std::vector<uint8_t> SaveFile(const SaveSpec& spec, SaveLayout* layout = nullptr);

// Little-endian stores into a built image, for malformed cases.
void Poke32(std::vector<uint8_t>& bytes, size_t at, uint32_t v);

}  // namespace fixtures
