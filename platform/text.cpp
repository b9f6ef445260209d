#include "platform/text.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

namespace {

bool IsSjisTrail(unsigned char c) { return c >= 0x40 && c <= 0xFC; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Position just past the last separator that is a whole character (0 if none).
size_t BaseStart(std::string_view path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); i += SjisCharLen(path, i))
    if (IsSeparator(path[i])) start = i + 1;
  return start;
}

// Position of the last '.' of the base name, npos if none.
size_t ExtensionStart(std::string_view name) {
  size_t dot = std::string_view::npos;
  for (size_t i = BaseStart(name); i < name.size(); i += SjisCharLen(name, i))
    if (name[i] == '.') dot = i;
  return dot;
}

// ---- iconv ------------------------------------------------------------------

// One converter per thread and direction: iconv_t is not safe to share, and
// opening one per call costs more than the conversion of a short text.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts the whole input; on an invalid or unconvertible sequence writes
  // '?' and skips skip(rest) bytes of input.
  template <typename Skip>
  std::string Run(std::string_view in, Skip skip) {
    std::string out;
    if (!ok()) return std::string(in.size(), '?');
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // reset shift state
    out.resize(in.size() * 2 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    size_t used = 0;
    while (src_left > 0) {
      char* dst = out.data() + used;
      size_t dst_left = out.size() - used;
      size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      used = out.size() - dst_left;
      if (r != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
        continue;
      }
      // EILSEQ or EINVAL (truncated at the end): one '?' for the bad piece.
      if (used == out.size()) out.resize(out.size() * 2);
      out[used++] = '?';
      size_t n = skip(std::string_view(src, src_left));
      if (n == 0 || n > src_left) n = src_left;
      src += n;
      src_left -= n;
    }
    out.resize(used);
    return out;
  }

 private:
  iconv_t cd_;
};

// Bytes of the (possibly malformed) UTF-8 character at the start of s.
size_t Utf8Skip(std::string_view s) {
  unsigned char c = static_cast<unsigned char>(s[0]);
  size_t len = c < 0xC2 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 1;
  size_t n = 1;
  while (n < len && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

// ---- characters -------------------------------------------------------------

bool IsSjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

size_t SjisCharLen(std::string_view s, size_t i) {
  if (i + 1 < s.size() && IsSjisLead(static_cast<unsigned char>(s[i])) &&
      IsSjisTrail(static_cast<unsigned char>(s[i + 1])))
    return 2;
  return 1;
}

// ---- searches ---------------------------------------------------------------

size_t SjisFind(std::string_view s, char c, size_t from) {
  for (size_t i = from; i < s.size();) {
    size_t len = SjisCharLen(s, i);
    if (len == 1 && s[i] == c) return i;
    i += len;
  }
  return std::string_view::npos;
}

size_t SjisFindLast(std::string_view s, char c) {
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    size_t len = SjisCharLen(s, i);
    if (len == 1 && s[i] == c) found = i;
    i += len;
  }
  return found;
}

size_t SjisFindStr(std::string_view s, std::string_view needle, size_t from) {
  if (from > s.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  for (size_t i = from; i + needle.size() <= s.size(); i += SjisCharLen(s, i)) {
    if (s.compare(i, needle.size(), needle) != 0) continue;
    // The match must also end on a boundary (a needle ending in a lone lead
    // byte must not match the first half of a character).
    size_t end = i;
    while (end < i + needle.size()) end += SjisCharLen(s, end);
    if (end == i + needle.size()) return i;
  }
  return std::string_view::npos;
}

// ---- case -------------------------------------------------------------------

std::string SjisUpper(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); i += SjisCharLen(out, i)) out[i] = AsciiUpper(out[i]);
  return out;
}

std::string SjisLower(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); i += SjisCharLen(out, i)) out[i] = AsciiLower(out[i]);
  return out;
}

// Letters fold to lower case, as the C runtime's case-blind compares do; that
// decides the order of letters against "[\]^_`".
int SjisCompareNoCase(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t la = SjisCharLen(a, i), lb = SjisCharLen(b, j);
    unsigned char a0 = static_cast<unsigned char>(la == 1 ? AsciiLower(a[i]) : a[i]);
    unsigned char b0 = static_cast<unsigned char>(lb == 1 ? AsciiLower(b[j]) : b[j]);
    if (a0 != b0) return a0 < b0 ? -1 : 1;
    // Same first byte: a lone lead byte sorts before a whole character.
    if (la != lb) return la < lb ? -1 : 1;
    if (la == 2 && a[i + 1] != b[j + 1])
      return static_cast<unsigned char>(a[i + 1]) < static_cast<unsigned char>(b[j + 1]) ? -1 : 1;
    i += la;
    j += lb;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

// ---- paths ------------------------------------------------------------------

std::string_view SjisBaseName(std::string_view path) { return path.substr(BaseStart(path)); }

std::string_view SjisStripExtension(std::string_view name) {
  size_t dot = ExtensionStart(name);
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view SjisExtension(std::string_view name) {
  size_t dot = ExtensionStart(name);
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

size_t SjisCutLength(std::string_view s, size_t max_bytes) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len = SjisCharLen(s, i);
    if (i + len > max_bytes) break;
    i += len;
  }
  return i;
}

// ---- conversions ------------------------------------------------------------

std::string Cp932ToUtf8(std::string_view sjis) {
  if (IsAscii(sjis)) return std::string(sjis);  // CP932's ASCII half is ASCII
  thread_local Converter conv("UTF-8", "CP932");
  return conv.Run(sjis, [](std::string_view rest) { return SjisCharLen(rest, 0); });
}

std::string Utf8ToCp932(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  thread_local Converter conv("CP932", "UTF-8");
  return conv.Run(utf8, Utf8Skip);
}

std::string TextModeLineEnds(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

}  // namespace platform
