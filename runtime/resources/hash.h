// Name hashes: the standard CRC-32 (reflected 0xEDB88320, all-ones initial
// value and final XOR). Functions, variables, builtins and events are named
// in compiled scripts only by these values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace detail {
constexpr uint32_t Crc32Table(uint32_t i) {
  uint32_t c = i;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  return c;
}
}  // namespace detail

constexpr uint32_t Crc32Update(uint32_t crc, std::string_view bytes) {
  crc = ~crc;
  for (unsigned char b : bytes) crc = detail::Crc32Table((crc ^ b) & 0xFF) ^ (crc >> 8);
  return ~crc;
}

constexpr uint32_t Crc32String(std::string_view bytes) { return Crc32Update(0, bytes); }

// "$" + name + "@TAVORO_INTER", as the compiler hashes a builtin's name.
constexpr uint32_t BuiltinHash(std::string_view name) {
  uint32_t c = Crc32Update(0, "$");
  c = Crc32Update(c, name);
  return Crc32Update(c, "@TAVORO_INTER");
}

static_assert(Crc32String("123456789") == 0xCBF43926u);

// The 64-bit name hash of version-3 archives and loose-folder keys: a
// right-shifting table CRC with 0x85E1C3D753D46D27 (not CRC-64/XZ).
namespace detail {
constexpr uint64_t Crc64Table(uint64_t i) {
  uint64_t c = i;
  for (int k = 0; k < 8; ++k) c = (c & 1) ? (c ^ 0x85E1C3D753D46D27ull) >> 1 : c >> 1;
  return c;
}
}  // namespace detail

constexpr uint64_t Crc64String(std::string_view bytes) {
  uint64_t r = ~0ull;
  for (unsigned char b : bytes) r = detail::Crc64Table((r ^ b) & 0xFF) ^ (r >> 8);
  return ~r;
}

// The 64-bit FNV-1a hash (offset basis 0xCBF29CE484222325, prime
// 0x100000001B3): the seed of the image key.
constexpr uint64_t Fnv1a64(std::string_view bytes) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  return h;
}

static_assert(Fnv1a64("a") == 0xAF63DC4C8601EC8Cull);
