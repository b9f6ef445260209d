/*
 * Builds archives in memory and writes test files to scratch folders. BuildArchive turns each
 * member name into a key, sorts by key, and only then assigns offsets, so table and data share one
 * order. Most damage is applied to the finished bytes at the end, while a wrong magic and a
 * reversed table are chosen on the way. Requests a given version or member list cannot express
 * throw instead of yielding an undamaged archive.
 */
#include "tests/support/archive_builder.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/text.h"
#include "runtime/resources/hash.h"

namespace fixtures {
namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// Overwrites bytes that already exist; the caller must pass an offset with four bytes behind it.
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + size_t(k)] = uint8_t(v >> (8 * k));
}

}  // namespace

// Lowered here by its own loop rather than the runtime's helper, so a fault
// in that helper shows up as a member that is not found.
std::string KeyText(std::string_view utf8_name) {
  std::string s = platform::Utf8ToCp932(utf8_name);
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    // For the pair 0x83 0x41 the second byte equals 'A' and must not become 0x61. A lead byte at
    // the very end has no trail; it falls through and stays unchanged, being outside A-Z.
    if (lead && i + 1 < s.size()) {
      ++i;  // the trail byte stays as it is
      continue;
    }
    if (c >= 'A' && c <= 'Z') s[i] = char(c + ('a' - 'A'));
  }
  return s;
}

uint64_t MemberKey(int version, std::string_view utf8_name) {
  std::string text = KeyText(utf8_name);
  return version == 3 ? Crc64String(text) : Crc32String(text);
}

std::vector<uint8_t> BuildArchive(int version, const std::vector<Member>& members, Damage damage) {
  if (version < 1 || version > 3) throw std::invalid_argument("archive version 1-3");
  struct Row {
    uint64_t key;
    const Member* m;
  };
  std::vector<Row> rows;
  for (const Member& m : members) rows.push_back({MemberKey(version, m.name), &m});
  // Stable, so members with equal keys keep the caller's order.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  if (damage == Damage::Unsorted) std::reverse(rows.begin(), rows.end());

  const size_t entry = version == 1 ? 8 : version == 2 ? 12 : 16;
  // Version 1 stores no sizes: a member ends where the next offset begins, so the last one needs
  // an extra entry behind it.
  const size_t entries = rows.size() + (version == 1 ? 1 : 0);
  // Two members give 28 + 3 x 8 = 52 in version 1 and 28 + 2 x 16 = 60 in version 3. Offsets count
  // from the start of the file.
  const size_t data_start = 28 + entries * entry;

  std::vector<uint8_t> out;
  char magic[16] = {};
  std::string text = damage == Damage::UnknownMagic ? "TavoroArcV4.000"
                                                     : "TavoroArcV" + std::to_string(version) + ".000";
  std::copy(text.begin(), text.end(), magic);
  out.insert(out.end(), magic, magic + 16);
  Put32(out, uint32_t(rows.size()));
  Put32(out, 0);  // two words the runtime does not read
  Put32(out, 0);

  std::vector<uint32_t> offsets;
  uint32_t at = uint32_t(data_start);
  for (const Row& r : rows) {
    offsets.push_back(at);
    at += uint32_t(r.m->bytes.size());
  }
  for (size_t k = 0; k < rows.size(); ++k) {
    const Row& r = rows[k];
    if (version == 3) {
      Put32(out, uint32_t(r.key));
      Put32(out, uint32_t(r.key >> 32));
    } else {
      Put32(out, uint32_t(r.key));
    }
    Put32(out, offsets[k]);
    if (version != 1) Put32(out, uint32_t(r.m->bytes.size()));
  }
  if (version == 1) {
    Put32(out, 0);   // the closing entry: only its offset counts
    Put32(out, at);  // the end of the last member
  }
  for (const Row& r : rows) out.insert(out.end(), r.m->bytes.begin(), r.m->bytes.end());

  switch (damage) {
    case Damage::None:
    case Damage::Unsorted:
    case Damage::UnknownMagic:
      break;
    case Damage::LengthPlusOne:
      out.push_back(0);
      break;
    case Damage::LengthMinusOne:
      // Without member bytes the removed byte would come from the table, which is a different kind
      // of damage.
      if (out.size() == data_start) throw std::invalid_argument("LengthMinusOne needs member bytes");
      out.pop_back();
      break;
    case Damage::ShortHeader:
      out.resize(20);
      break;
    case Damage::ShortTable:
      if (entries == 0) throw std::invalid_argument("ShortTable needs a table");
      // Cuts the last entry in half: 4, 6 or 8 bytes are missing for versions 1, 2 and 3.
      out.resize(data_start - entry / 2);
      break;
    case Damage::OffsetsOutOfOrder:
      if (version != 1 || rows.size() < 2) throw std::invalid_argument("OffsetsOutOfOrder: version 1, two members");
      // Entries are 8 bytes with the offset in the second half, so these are the offsets of rows 0
      // and 1. The member bytes stay where they are.
      Set32(out, 28 + 4, offsets[1]);
      Set32(out, 28 + 8 + 4, offsets[0]);
      break;
  }
  return out;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  static const uint64_t run = (uint64_t(std::random_device{}()) << 32) | std::random_device{}();
  std::filesystem::path root = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = root / ("tavoro-fx-" + std::to_string(run) + "-" + std::to_string(counter++));
    // False means the folder already exists, so the loop tries the next number; other errors
    // throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace fixtures
