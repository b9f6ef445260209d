// Little-endian fields of the save formats, one at a time.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }
inline void SetU32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  size_t at = out.size();
  out.resize(at + 4);
  SetU32(out.data() + at, v);
}
inline void PutBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}
// A text NUL-padded into a fixed field, cut to size - 1 bytes.
inline void SetField(uint8_t* field, size_t size, std::string_view text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size() < size ? text.size() : size - 1);
}
// The text of a field up to its NUL; npos-free: a field without a NUL gives false.
inline bool FieldText(const uint8_t* field, size_t size, std::string_view* out) {
  const void* nul = std::memchr(field, 0, size);
  if (!nul) return false;
  *out = std::string_view(reinterpret_cast<const char*>(field),
                          size_t(static_cast<const uint8_t*>(nul) - field));
  return true;
}
