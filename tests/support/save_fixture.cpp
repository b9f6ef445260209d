/*
 * Builds system and save images by appending little-endian fields to one byte vector. A Pool is
 * filled first: its builders return byte offsets, which ObjectEntry stores in an Entry, so that
 * same pool must go into the image. Both writers put the counts and the pool's size near the front
 * and its raw bytes last. SaveFile can also report where the variable parts start, for Poke32 to
 * overwrite words there.
 */
#include "tests/support/save_fixture.h"

#include <cstring>

namespace fixtures {

namespace {

void Put(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// Fills exactly size bytes: short text is padded with zeros, longer text is cut and then has no
// closing zero.
void PutText(std::vector<uint8_t>& out, const std::string& s, size_t size) {
  size_t at = out.size();
  out.resize(at + size, 0);
  std::memcpy(out.data() + at, s.data(), s.size() < size ? s.size() : size);
}

void PutEntries(std::vector<uint8_t>& out, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    Put(out, e.hash);
    Put(out, uint32_t(e.type));
    Put(out, e.word2);
    Put(out, e.word3);
  }
}

}  // namespace

void Pool::Put32(uint32_t v) { Put(bytes, v); }

// The stored length counts the closing zero: "ab" stores 3 and takes 12 + 3 = 15 bytes. Nothing is
// aligned, so the next object may start at an odd offset.
int32_t Pool::String(const std::string& s) {
  int32_t off = int32_t(bytes.size());
  Put32(0);  // count
  Put32(0);  // mark
  Put32(uint32_t(s.size() + 1));
  bytes.insert(bytes.end(), s.begin(), s.end());
  bytes.push_back(0);
  return off;
}

// The dimensions are not compared with the number of words, so the two can disagree.
int32_t Pool::IntArray(int32_t d0, int32_t d1, int32_t d2, const std::vector<uint32_t>& words) {
  int32_t off = int32_t(bytes.size());
  Put32(0);
  Put32(0);
  Put32(uint32_t(d0));
  Put32(uint32_t(d1));
  Put32(uint32_t(d2));
  for (uint32_t w : words) Put32(w);
  Put32(0);  // padding
  return off;
}

int32_t Pool::FloatArray(int32_t d0, int32_t d1, int32_t d2, const std::vector<float>& values) {
  std::vector<uint32_t> words;
  for (float f : values) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    words.push_back(w);
  }
  return IntArray(d0, d1, d2, words);
}

int32_t Pool::StringArray(int32_t d0, int32_t d1, int32_t d2, const std::vector<Element>& elements) {
  int32_t off = int32_t(bytes.size());
  Put32(0);
  Put32(0);
  Put32(uint32_t(d0));
  Put32(uint32_t(d1));
  Put32(uint32_t(d2));
  Put32(0);  // the ignored word
  // The slots are reserved before any string is appended, and kept as an index because String()
  // may reallocate bytes. With two elements in an empty pool the slots fill 24..31 and the first
  // new string lands at 32.
  size_t slots = bytes.size();
  bytes.resize(slots + elements.size() * 4);
  for (size_t k = 0; k < elements.size(); ++k) {
    int32_t e = elements[k].text ? String(*elements[k].text) : elements[k].ref;
    for (int b = 0; b < 4; ++b) bytes[slots + k * 4 + size_t(b)] = uint8_t(uint32_t(e) >> (8 * b));
  }
  return off;
}

Entry IntEntry(uint32_t hash, int32_t scope, int32_t v) { return Entry{hash, 0, uint32_t(scope), uint32_t(v)}; }
Entry FloatEntry(uint32_t hash, int32_t scope, float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  return Entry{hash, 1, uint32_t(scope), w};
}
Entry ObjectEntry(uint32_t hash, int32_t type, int32_t offset) { return Entry{hash, type, uint32_t(offset), 0}; }

std::vector<uint8_t> SystemFile(const std::vector<uint32_t>& seen, const std::vector<Entry>& eternals,
                                const Pool& pool) {
  std::vector<uint8_t> out;
  PutText(out, "TavoroSysV1.100", 16);
  Put(out, uint32_t(eternals.size()));
  Put(out, uint32_t(pool.bytes.size()));
  // The table has 10000 words whatever the size of seen: missing ones are 0, further ones are
  // dropped.
  for (size_t k = 0; k < 10000; ++k) Put(out, k < seen.size() ? seen[k] : 0);
  PutEntries(out, eternals);
  out.insert(out.end(), pool.bytes.begin(), pool.bytes.end());
  return out;
}

std::vector<uint8_t> SaveFile(const SaveSpec& s, SaveLayout* layout) {
  std::vector<uint8_t> out;
  PutText(out, "TavoroSavV1.103", 16);
  PutText(out, s.comment, 128);
  // Stores one less than the number of frames, so an empty list gives 0xFFFFFFFF.
  Put(out, uint32_t(int32_t(s.frames.size()) - 1));
  Put(out, uint32_t(s.thumb_w));
  Put(out, uint32_t(s.thumb_h));
  Put(out, uint32_t(s.globals.size()));
  Put(out, uint32_t(s.thread_globals.size()));
  Put(out, uint32_t(s.stack.size()));
  Put(out, uint32_t(s.pool.bytes.size()));
  size_t sound = out.size();
  out.resize(sound + 1776, 0);
  // The empty check matters because data() of an empty vector may be null, which memcpy must not
  // get.
  if (!s.sound.empty()) std::memcpy(out.data() + sound, s.sound.data(), s.sound.size() < 1776 ? s.sound.size() : 1776);
  Put(out, uint32_t(s.text_window));
  size_t backlog = out.size();
  out.resize(backlog + 40000, 0);
  if (!s.backlog.empty())
    std::memcpy(out.data() + backlog, s.backlog.data(), s.backlog.size() < 40000 ? s.backlog.size() : 40000);
  SaveLayout l{};
  // What precedes is of fixed size, so this is 16 + 128 + 28 + 1776 + 4 + 40000 = 41952.
  l.thumbnail = out.size();
  out.insert(out.end(), s.thumbnail.begin(), s.thumbnail.end());
  l.frames = out.size();
  for (const FrameRecord& f : s.frames) {
    PutText(out, f.script, 128);
    for (int32_t v : {f.pc, f.base, f.top, f.discard, f.line, f.decide, f.cancel, f.skip, f.resume, f.on_return})
      Put(out, uint32_t(v));
  }
  l.globals = out.size();
  PutEntries(out, s.globals);
  l.thread_globals = out.size();
  PutEntries(out, s.thread_globals);
  l.stack = out.size();
  PutEntries(out, s.stack);
  l.pool = out.size();
  out.insert(out.end(), s.pool.bytes.begin(), s.pool.bytes.end());
  l.end = out.size();
  if (layout) *layout = l;
  return out;
}

// The four bytes from at must already exist; the vector is not grown.
void Poke32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = uint8_t(v >> (8 * k));
}

}  // namespace fixtures
