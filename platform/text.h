// Shift-JIS (CP932) text helpers and the conversions at the system's edges.
// Inside the engine all text is CP932 bytes; every search goes character by
// character because trail bytes (0x40-0xFC) include '\\', '|' and '['.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

bool IsSjisLead(unsigned char c);           // 0x81-0x9F, 0xE0-0xFC

// Length in bytes of the character starting at s[i]: 2 for a lead byte with a
// trail byte 0x40-0xFC after it, else 1 (a lone lead byte at the end or before
// a control character stands alone; at or past the end too, so loops move).
size_t SjisCharLen(std::string_view s, size_t i);

// First / last position of an ASCII byte as a whole character; npos if none.
// `from` must be on a character boundary.
size_t SjisFind(std::string_view s, char c, size_t from = 0);
size_t SjisFindLast(std::string_view s, char c);
// First position of a substring starting on a character boundary; npos if none.
size_t SjisFindStr(std::string_view s, std::string_view needle, size_t from = 0);

// ASCII-only case folding that leaves double-byte characters whole.
std::string SjisUpper(std::string_view s);
std::string SjisLower(std::string_view s);
// Case-insensitive comparison of code page 932 (letters folded to lower case,
// double-byte characters compared whole, unsigned bytes): <0, 0, >0.
int SjisCompareNoCase(std::string_view a, std::string_view b);

// Path pieces on "\" (and "/") found as whole characters.
std::string_view SjisBaseName(std::string_view path);        // after the last separator
// The extension is the last ".ext" after the last separator.
std::string_view SjisStripExtension(std::string_view name);   // without the last ".ext"
std::string_view SjisExtension(std::string_view name);        // ".ext" or ""

// The longest prefix of at most max_bytes that does not split a character.
size_t SjisCutLength(std::string_view s, size_t max_bytes);

// The line ends of a file written in text mode: every LF becomes CR LF (no
// trail byte is 0x0A, so bytes are safe here).
std::string TextModeLineEnds(std::string_view text);

// Conversions at the edges. Invalid input bytes become '?'.
std::string Cp932ToUtf8(std::string_view sjis);
std::string Utf8ToCp932(std::string_view utf8);

}  // namespace platform
