/*
 * Decides whether a text may be opened and in which form, then hands it to the desktop. LinkTarget
 * tries the text as a web address first and then as a relative path, and an empty result means
 * refusal at each stage. Texts come in as CP932 and leave as UTF-8, so the path is split by whole
 * characters, not bytes.
 */
#include "shell/links.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shell/msgbox.h"

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && platform::SjisCompareNoCase(s.substr(0, prefix.size()), prefix) == 0;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// host[:port], an IPv6 host in brackets; user information is not taken.
bool IsAuthority(std::string_view a) {
  if (a.empty() || a.find('@') != std::string_view::npos) return false;
  std::string_view host = a, port;
  if (a[0] == '[') {
    size_t close = a.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    for (char c : a.substr(1, close - 1))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) return false;
    host = a.substr(0, close + 1);
    port = a.substr(close + 1);
    if (!port.empty() && port[0] != ':') return false;
  } else {
    size_t colon = a.find(':');
    host = a.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : a.substr(colon);
    if (host.empty() || host.front() == '-' || host.front() == '.') return false;
    for (char c : host)
      if (!IsHostChar(c)) return false;
  }
  // The port still carries its colon here: ":8080" is checked as "8080", and a lone ":" passes as
  // an empty port.
  if (!port.empty()) {
    port.remove_prefix(1);
    if (port.size() > 5) return false;
    for (char c : port)
      if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string WebAddressTarget(std::string_view sjis) {
  // Counts the incoming bytes; percent-encoding can make the result longer than this.
  if (sjis.size() > kMaxOpenedAddress) return {};
  size_t scheme = StartsWithNoCase(sjis, "http://") ? 7 : StartsWithNoCase(sjis, "https://") ? 8 : 0;
  if (!scheme) return {};
  std::string_view rest = sjis.substr(scheme);
  size_t end = rest.find_first_of("/?#");
  if (!IsAuthority(rest.substr(0, end))) return {};
  std::string utf8 = platform::Cp932ToUtf8(sjis);
  std::string out;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : utf8) {
    // Blanks, controls and the characters no address holds as they are.
    if (c <= 0x20 || c == 0x7F || std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos)
      return {};
    if (c >= 0x80) {
      // Byte 0xE3 becomes "%E3". A '%' already in the text is copied as it is, so existing escapes
      // are not encoded twice.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string LinkTarget(std::string_view sjis) {
  if (std::string web = WebAddressTarget(sjis); !web.empty()) return web;
  if (sjis.empty() || sjis.size() > kMaxOpenedAddress) return {};
  std::vector<std::string> parts;
  std::string part;
  // Runs one step past the end, which acts as a last separator and stores the final part:
  // "doc\a.html" gives "doc" and "a.html". A leading, doubled or trailing separator makes an empty
  // part and is refused, which also rules out absolute paths.
  for (size_t i = 0; i <= sjis.size();) {
    // The second byte of a CP932 character can equal a backslash, so only one-byte characters
    // count as separators.
    size_t n = i < sjis.size() ? platform::SjisCharLen(sjis, i) : 1;
    if (i == sjis.size() || (n == 1 && (sjis[i] == '\\' || sjis[i] == '/'))) {
      if (part.empty() || part == "." || part == ".." || part.find(':') != std::string::npos) return {};
      parts.push_back(platform::Cp932ToUtf8(part));
      part.clear();
      i += 1;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(sjis[i]);
    if (n == 1 && c < 0x20) return {};
    part.append(sjis.substr(i, n));
    i += n;
  }
  std::string path = platform::ResolvePathNoCase(platform::CurrentDirectory(), parts);
  return !path.empty() && platform::IsRegularFile(path) ? path : std::string();
}

bool OpenLink(std::string_view sjis) {
  // Runs before the check, so full screen is left even when the text is then refused.
  CallUiHook();
  std::string target = LinkTarget(sjis);
  if (target.empty()) {
    std::fprintf(stderr, "tavoro: not opened: %s is neither a web address nor a document of the game\n",
                 platform::Cp932ToUtf8(sjis).c_str());
    return false;
  }
  return platform::OpenInDesktop(target);
}
