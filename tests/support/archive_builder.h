// Fixture builders for the file lookup: ".arc" archives of versions 1-3 from
// {name, bytes} lists, with switches that damage them in one known way, and
// a scratch folder that removes itself.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace fixtures {

struct Member {
  std::string name;  // UTF-8, no folder part; stored under its CP932 key
  std::vector<uint8_t> bytes;
  Member(std::string n, std::vector<uint8_t> b) : name(std::move(n)), bytes(std::move(b)) {}
  Member(std::string n, std::string_view text) : name(std::move(n)), bytes(text.begin(), text.end()) {}
};

enum class Damage {
  None,
  LengthPlusOne,      // one byte more than the farthest member's end
  LengthMinusOne,     // one byte less (the last member must not be empty)
  ShortHeader,        // cut inside the 28-byte header
  ShortTable,         // cut inside the table
  UnknownMagic,       // "TavoroArcV4.000"
  OffsetsOutOfOrder,  // version 1: the first two offsets swapped (two members at least)
  Unsorted,           // table in descending key order (data laid out to match)
};

// The key text of a member name: CP932, single-byte A-Z lowered, double-byte
// characters whole (their trail bytes may equal upper-case letter codes).
std::string KeyText(std::string_view utf8_name);
// The member key as the archive stores it: CRC-32 (versions 1, 2) or CRC-64 (3).
uint64_t MemberKey(int version, std::string_view utf8_name);

// Header, table (sorted ascending by key), then the members' bytes in table
// order. Version 1 gets its closing entry.
std::vector<uint8_t> BuildArchive(int version, const std::vector<Member>& members,
                                  Damage damage = Damage::None);

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
void WriteText(const std::filesystem::path& path, std::string_view text);
// UTF-8 form of a path for the runtime's real-path calls.
inline std::string Utf8(const std::filesystem::path& p) { return p.string(); }

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / std::string(rel); }

 private:
  std::filesystem::path path_;
};

}  // namespace fixtures
