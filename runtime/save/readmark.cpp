#include "runtime/save/readmark.h"

#include <cstring>
#include <memory>

#include "platform/text.h"

namespace {
std::vector<std::unique_ptr<ReadMarkRecord>> g_records;  // newest first
// Unlinked records stay alive: frames of old code may still cache them.
std::vector<std::unique_ptr<ReadMarkRecord>> g_retired;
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
    g_retired.push_back(std::move(*it));
    g_records.erase(it);
    break;
  }
  if (lines == 0) return nullptr;
  auto r = std::make_unique<ReadMarkRecord>();
  std::strncpy(r->name, name, sizeof r->name - 1);
  r->lines = lines;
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
