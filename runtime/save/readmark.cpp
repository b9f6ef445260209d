/*
 * Remembers across runs which script lines have been reached. LoadReadMark fills the list from
 * disk, AttachReadMark finds or makes a script's record, TestAndSetReadMark works on its bits, and
 * SaveReadMark writes the list back. Load before attaching: loaded records go in front and would
 * hide attached ones of the same name. The pointers handed out belong to this code and die with
 * FreeAllReadMarks.
 */
#include "runtime/save/readmark.h"

#include <cstring>
#include <memory>

#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/debug/savepath.h"
#include "runtime/resources/env.h"

namespace {
std::vector<std::unique_ptr<ReadMarkRecord>> g_records;  // newest first
// Unlinked records stay alive: frames of old code may still cache them.
std::vector<std::unique_ptr<ReadMarkRecord>> g_retired;
bool g_loaded = false;

// Record head: 128 bytes of name, the bitmap size, the line count and 12 zero bytes, 128 + 4 + 4 +
// 12 = 148.
constexpr size_t kHead = 148;
const char kFile[] = "savedata\\tavoro_readmark.kss";

uint32_t U32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}
}

ReadMarkRecord* FindReadMark(const char* name) {
  for (auto& r : g_records)
    if (platform::SjisCompareNoCase(r->name, name) == 0) return r.get();
  return nullptr;
}

ReadMarkRecord* AttachReadMark(const char* name, uint32_t lines) {
  for (auto it = g_records.begin(); it != g_records.end(); ++it) {
    if (platform::SjisCompareNoCase((*it)->name, name) != 0) continue;
    if (lines != 0 && (*it)->lines == lines) return it->get();
    // A changed line count means the old bits no longer fit the script's lines, so marking starts
    // afresh. The erase below invalidates the iterator, hence the break.
    g_retired.push_back(std::move(*it));
    g_records.erase(it);
    break;
  }
  if (lines == 0) return nullptr;
  auto r = std::make_unique<ReadMarkRecord>();
  std::strncpy(r->name, name, sizeof r->name - 1);
  r->lines = lines;
  // 100 lines give 13 + 16 = 29 bytes, all clear.
  r->bits.assign((size_t(lines) + 7) / 8 + 16, 0);
  g_records.insert(g_records.begin(), std::move(r));
  return g_records.front().get();
}

bool TestAndSetReadMark(ReadMarkRecord* r, int32_t line) {
  if (!r || line < 0) return false;
  size_t byte = size_t(line) / 8;
  if (byte >= r->bits.size()) return false;
  uint8_t bit = uint8_t(1u << (line % 8));
  bool was = (r->bits[byte] & bit) != 0;
  r->bits[byte] |= bit;
  return was;
}

void FreeAllReadMarks() {
  g_records.clear();
  g_retired.clear();
}

void LoadReadMark() {
  if (g_loaded) return;
  // Set before the read, so a missing file is not tried again at the next reset.
  g_loaded = true;
  std::vector<uint8_t> file;
  if (!platform::ReadWholeFile(SavePath(kFile), &file, nullptr)) return;
  size_t pos = 0;
  while (file.size() - pos >= kHead) {
    const uint8_t* h = file.data() + pos;
    uint32_t bytes = U32(h + 128);
    uint32_t lines = U32(h + 132);
    // pos never passes the end of the file, so these unsigned subtractions cannot wrap.
    if (file.size() - pos - kHead < bytes) break;  // a record cut short ends the load
    auto r = std::make_unique<ReadMarkRecord>();
    std::memcpy(r->name, h, 127);
    r->name[127] = '\0';
    r->lines = lines;
    r->bits.assign(h + kHead, h + kHead + bytes);
    g_records.insert(g_records.begin(), std::move(r));
    pos += kHead + bytes;
  }
}

void SaveReadMark() {
  if (g_records.empty() || GetEnvInt("LOADSAVEDISABLE", 0) == 1) return;
  std::vector<uint8_t> out;
  for (const auto& r : g_records) {
    out.insert(out.end(), r->name, r->name + 128);
    Put32(out, uint32_t(r->bits.size()));
    Put32(out, r->lines);
    out.insert(out.end(), 12, 0);
    out.insert(out.end(), r->bits.begin(), r->bits.end());
  }
  platform::MakeFolders(SavePath("savedata"));
  platform::WriteFileAtomic(SavePath(kFile), out.data(), out.size());
  FreeAllReadMarks();
}

void ForgetReadMarkLoadForTests() { g_loaded = false; }
