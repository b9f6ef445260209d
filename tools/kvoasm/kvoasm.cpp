// The test assembler; the language is described in kvoasm.h.
#include "tools/kvoasm/kvoasm.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>

#include "platform/text.h"
#include "runtime/resources/hash.h"

namespace kvoasm {
namespace {

// Errors unwind the whole assembly; only the first one is reported.
struct Error {
  // Source line, counted from 1, which Assemble puts in front of the message.
  int line;
  std::string message;
};

// Because it never returns, callers such as Named and NameHash can end in a Fail call without a
// return value after it.
[[noreturn]] void Fail(int line, std::string message) { throw Error{line, std::move(message)}; }

// ---- tokens -----------------------------------------------------------------

struct Token {
  // Keeps "5" apart from 5. A quoted token is also never taken for a label, an option or a
  // mnemonic, whatever characters it holds.
  bool quoted = false;
  std::string text;  // a word as written, or a string's CP932 bytes
};

std::string Show(const Token& t) { return t.quoted ? "\"" + t.text + "\"" : "'" + t.text + "'"; }

// Question marks are counted on both sides, because one written in the source is legal: "a?" has
// one before and one after and passes. A trail byte cannot upset the count, since Shift-JIS trail
// bytes start at 0x40, above '?'.
std::string ToCp932(const std::string& utf8, int line) {
  std::string out = platform::Utf8ToCp932(utf8);
  // The converter writes '?' for what it cannot map; a silent '?' in a test
  // script would hide a typo in the test.
  if (std::count(out.begin(), out.end(), '?') > std::count(utf8.begin(), utf8.end(), '?'))
    Fail(line, "text without a Shift-JIS form: \"" + utf8 + "\"");
  return out;
}

// '\r' counts as blank so that sources with CRLF line ends work; Parse cuts at '\n' and leaves the
// '\r' on the line.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Gives -1 for a character that is no hex digit, which the \x escape turns into an error.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits one line into words and strings. A ';' outside a string ends the line, while inside a
// string it is ordinary text.
std::vector<Token> Tokenize(std::string_view s, int line) {
  std::vector<Token> toks;
  size_t i = 0;
  while (i < s.size()) {
    if (IsBlank(s[i])) {
      ++i;
      continue;
    }
    if (s[i] == ';') break;
    if (s[i] != '"') {
      size_t start = i;
      while (i < s.size() && !IsBlank(s[i]) && s[i] != ';') {
        // A quote inside a word is an error, so an option value cannot be a string: key="x" stops
        // here.
        if (s[i] == '"') Fail(line, "unexpected '\"' in '" + std::string(s.substr(start, i - start)) + "'");
        ++i;
      }
      toks.push_back({false, std::string(s.substr(start, i - start))});
      continue;
    }
    // A string: text runs are converted, \xNN bytes go in unchanged.
    ++i;
    // bytes holds finished output and text holds the UTF-8 run not yet converted. Converting whole
    // runs keeps multibyte characters in one piece.
    std::string bytes, text;
    bool closed = false;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      if (c != '\\') {
        text += c;
        continue;
      }
      // A backslash as the last character leaves closed false, so the line is reported as an
      // unterminated string.
      if (i == s.size()) break;
      char e = s[i++];
      switch (e) {
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'x': {
          int hi = i < s.size() ? HexDigit(s[i]) : -1;
          int lo = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
          if (hi < 0 || lo < 0) Fail(line, "\\x needs two hex digits");
          // The pending run must be converted and appended before the raw byte to keep the order.
          // For "ab\x81c" the output is the converted "ab", then 0x81, then the converted "c". The
          // raw byte never passes through the converter.
          bytes += ToCp932(text, line);
          text.clear();
          bytes += static_cast<char>(hi * 16 + lo);
          i += 2;
          break;
        }
        default: Fail(line, std::string("unknown escape \\") + e);
      }
    }
    if (!closed) Fail(line, "unterminated string");
    // Two strings written with no blank between them are refused, but a comment may follow the
    // closing quote directly.
    if (i < s.size() && !IsBlank(s[i]) && s[i] != ';') Fail(line, "missing blank after a string");
    // Converts what came after the last \x escape, or the whole string if there was none.
    bytes += ToCp932(text, line);
    toks.push_back({true, bytes});
  }
  return toks;
}

// ---- numbers ----------------------------------------------------------------

constexpr int64_t kMin8 = -0x80, kMax8 = 0xFF;
// Each range joins the signed and the unsigned reading of its width, so -1 and 0xFFFF are both
// accepted for 16 bits and give the same bytes.
constexpr int64_t kMin16 = -0x8000, kMax16 = 0xFFFF;
constexpr int64_t kMin32 = -0x80000000LL, kMax32 = 0xFFFFFFFFLL;

// Looks no further than the first digit after an optional sign. 12ab therefore counts as numeric
// and ends as a bad number in Int, not as a name; IsName refuses a leading digit, so the two never
// overlap.
bool LooksNumeric(const Token& t) {
  if (t.quoted) return false;
  size_t i = !t.text.empty() && (t.text[0] == '-' || t.text[0] == '+') ? 1 : 0;
  return i < t.text.size() && std::isdigit(static_cast<unsigned char>(t.text[i]));
}

// Reads a decimal or 0x number with an optional sign and checks it against lo and hi. The text in
// what names the expected operand in the error message.
int64_t Int(const Token& t, int64_t lo, int64_t hi, int line, const char* what) {
  if (!LooksNumeric(t)) Fail(line, std::string("expected ") + what + ", got " + Show(t));
  std::string_view w = t.text;
  // The sign is taken off by hand because it stands before the 0x prefix, and from_chars takes no
  // sign into an unsigned value that way. -0x10 becomes 10 in base 16, then -16.
  bool neg = w[0] == '-';
  if (w[0] == '-' || w[0] == '+') w.remove_prefix(1);
  int base = 10;
  if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
    base = 16;
    w.remove_prefix(2);
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v, base);
  if (ec == std::errc() && end != w.data() + w.size()) Fail(line, "bad number " + Show(t));
  // Holding the magnitude to INT64_MAX keeps the cast and the negation below from overflowing.
  if (ec != std::errc() || v > static_cast<uint64_t>(INT64_MAX)) Fail(line, "number out of range: " + t.text);
  int64_t x = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  if (x < lo || x > hi) Fail(line, "number out of range: " + t.text);
  return x;
}

// Parses as double and narrows at the end, so that values too large for a float can be caught
// first. Hex is refused: for 0x10 the parse stops at the x, leaving text over.
float Float(const Token& t, int line) {
  std::string_view w = t.text;
  // from_chars does not accept a leading plus sign, so it is dropped here.
  if (!t.quoted && !w.empty() && w[0] == '+') w.remove_prefix(1);
  double d = 0;
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), d);
  if (t.quoted || w.empty() || ec == std::errc::invalid_argument || end != w.data() + w.size())
    Fail(line, "expected a float, got " + Show(t));
  // The isfinite test lets a written inf through, which from_chars accepts, while a finite value
  // such as 1e39 is an error.
  if (ec == std::errc::result_out_of_range || (std::isfinite(d) && std::fabs(d) > FLT_MAX))
    Fail(line, "number out of range: " + t.text);
  return static_cast<float>(d);
}

// Labels may hold '.', '$' and '@' after the first character, but must start with a letter or an
// underscore.
bool IsName(std::string_view w) {
  if (w.empty() || !(std::isalpha(static_cast<unsigned char>(w[0])) || w[0] == '_')) return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == '@';
  });
}

// A builtin's name: an identifier with its result-type suffix.
bool IsBuiltinName(std::string_view w) {
  // Cuts at the first suffix character; without one, n is npos and the stem is the whole word.
  size_t n = w.find_first_of("$%#");
  std::string_view stem = w.substr(0, n);
  if (stem.empty() || std::isdigit(static_cast<unsigned char>(stem[0]))) return false;
  if (!std::all_of(stem.begin(), stem.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    return false;
  // Only suffix characters may follow the stem: name$ passes and name$x does not.
  return n == std::string_view::npos || w.find_first_not_of("$%#", n) == std::string_view::npos;
}

// ---- program ----------------------------------------------------------------

// A label or a raw number, resolved after the last line.
struct Ref {
  // An empty label can serve as the mark for a number because IsName refuses empty names.
  std::string label;  // empty: value is the number itself
  int64_t value = 0;
  // Kept because an undefined label is found in Link, long after its line was parsed.
  int line = 0;
};

// Records a label reference whose four bytes are still zero in the code; Link overwrites them once
// all labels are known.
struct Fixup {
  size_t at;  // an i32 in the code, counted from at + 4
  Ref target;
};

struct Func {
  uint32_t hash;
  Ref offset;
};

// Everything collected while parsing. Optional fields left unset get a default or a computed value
// in Link, and Once uses them to detect a second directive.
struct Program {
  std::vector<uint8_t> code;
  // Offsets count from the start of the code, not of the output file. The transparent comparison
  // lets LabelOffset search with a string_view.
  std::map<std::string, int64_t, std::less<>> labels;
  std::vector<Fixup> fixups;
  std::optional<std::vector<uint8_t>> magic;
  std::optional<Ref> entry;
  std::optional<uint32_t> lines, nfuncs, codesize;
  std::vector<Func> funcs;
  std::optional<int64_t> truncate;
  // Lets Link name the right line when the length turns out to be too large.
  int truncate_line = 0;
};

// The cast keeps the low 8 bits, so wider writers pass shifted values unmasked. They emit the low
// byte first: Put16 of 0x1234 gives 34 12.
void Put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  Put8(v, x);
  Put8(v, x >> 8);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x);
  Put16(v, x >> 16);
}
void PutF32(std::vector<uint8_t>& v, float f) {
  uint32_t u;
  // Copies the float's bit pattern without converting its value; 1.0 is stored as 00 00 80 3F.
  std::memcpy(&u, &f, 4);
  Put32(v, u);
}

// A number yields an empty label with the value set; a name yields the label with value 0. Whether
// the label exists is not checked here, as it may be defined further down.
Ref ParseRef(const Token& t, int line) {
  if (LooksNumeric(t)) return {"", Int(t, kMin32, kMax32, line, "a label"), line};
  if (t.quoted || !IsName(t.text)) Fail(line, "expected a label, got " + Show(t));
  return {t.text, 0, line};
}

// A raw number comes back as written; a label gives its code offset. Call it for labels only after
// parsing is done, or a forward reference fails as undefined.
int64_t Resolve(const Program& p, const Ref& r) {
  if (r.label.empty()) return r.value;
  auto it = p.labels.find(r.label);
  if (it == p.labels.end()) Fail(r.line, "undefined label '" + r.label + "'");
  return it->second;
}

// A raw number goes out unchanged, as the relative offset itself. A label writes 0 for now and
// leaves a fixup.
void EmitRel(Program& p, const Token& t, int line) {
  Ref r = ParseRef(t, line);
  // Must run before Put32, since code.size() is then the position of the four bytes to patch.
  if (!r.label.empty()) p.fixups.push_back({p.code.size(), r});
  Put32(p.code, static_cast<uint32_t>(r.value));
}

// ---- operands ---------------------------------------------------------------

struct Args {
  std::vector<Token> pos;
  std::map<std::string, Token> opt;  // key=value words
};

// Sorts words into positional operands and options. The first '=' splits, so a=b=c is key a with
// value b=c, and options may stand anywhere among the operands.
Args SplitArgs(const std::vector<Token>& toks, size_t from, int line) {
  Args a;
  for (size_t i = from; i < toks.size(); ++i) {
    const Token& t = toks[i];
    size_t eq = t.quoted ? std::string::npos : t.text.find('=');
    if (eq == std::string::npos) {
      a.pos.push_back(t);
      continue;
    }
    std::string key = t.text.substr(0, eq);
    Token value{false, t.text.substr(eq + 1)};
    if (key.empty() || value.text.empty()) Fail(line, "bad option " + Show(t));
    // emplace leaves an existing key alone and reports it, which is how a repeated option is
    // noticed.
    if (!a.opt.emplace(key, value).second) Fail(line, "option '" + key + "' given twice");
  }
  return a;
}

// With an empty key list any option at all is an error.
void Allow(const Args& a, std::initializer_list<std::string_view> keys, const std::string& what, int line) {
  for (const auto& [key, value] : a.opt)
    if (std::find(keys.begin(), keys.end(), key) == keys.end())
      Fail(line, "unknown option '" + key + "' for " + what);
}

// Demands exactly n positional operands; the message for too many shows the first surplus one.
void Need(const Args& a, size_t n, const std::string& what, int line) {
  if (a.pos.size() < n) Fail(line, "missing operand for " + what);
  if (a.pos.size() > n) Fail(line, "unexpected " + Show(a.pos[n]) + " after " + what);
}

void NeedSome(const Args& a, const std::string& what, int line) {
  if (a.pos.empty()) Fail(line, "missing operand for " + what);
}

// A name from a short list (its index) or a raw number.
int Named(const Token& t, const std::vector<std::string_view>& names, int64_t max, const char* what,
          int line) {
  // max bounds raw numbers only, and may exceed the list, so values without a name can still be
  // written, such as scope 7.
  if (LooksNumeric(t)) return static_cast<int>(Int(t, 0, max, line, what));
  if (!t.quoted) {
    auto it = std::find(names.begin(), names.end(), t.text);
    if (it != names.end()) return static_cast<int>(it - names.begin());
  }
  Fail(line, std::string("unknown ") + what + " " + Show(t));
}

// The position is the encoded type number, so the order must not change. Each array type stands
// three places after its element type, which EmitVar relies on.
const std::vector<std::string_view> kTypeNames = {"int", "float", "str", "int[]", "float[]", "str[]"};

// Decorated names hash as their CP932 bytes.
uint32_t NameHash(const Token& t, bool allow_dash, const char* what, int line) {
  // Quoted names reach this point already converted by Tokenize, so the hash is taken over CP932
  // bytes.
  if (t.quoted) return Crc32String(t.text);
  if (LooksNumeric(t)) return static_cast<uint32_t>(Int(t, kMin32, kMax32, line, what));
  // Where allowed, a lone dash stands for hash 0.
  if (allow_dash && t.text == "-") return 0;
  Fail(line, std::string("expected ") + what + ", got " + Show(t));
}

// Writes a 16-bit length that counts the closing NUL, then the text and the NUL: "ab" becomes 03
// 00 61 62 00. The text can thus be at most 65534 bytes long.
void EmitString(Program& p, const Args& a, const std::string& what, int line) {
  Allow(a, {}, what, line);
  Need(a, 1, what, line);
  if (!a.pos[0].quoted) Fail(line, "expected a string, got " + Show(a.pos[0]));
  size_t n = a.pos[0].text.size() + 1;
  if (n > 0xFFFF) Fail(line, "string too long (" + std::to_string(n - 1) + " bytes)");
  Put16(p.code, static_cast<uint32_t>(n));
  p.code.insert(p.code.end(), a.pos[0].text.begin(), a.pos[0].text.end());
  Put8(p.code, 0);
}

// Numbers as bytes, strings as their bytes without a NUL.
void EmitByteList(Program& p, const std::vector<Token>& list, size_t from, int line) {
  // from lets str_raw skip its length operand, while .byte starts at 0.
  for (size_t i = from; i < list.size(); ++i) {
    if (list[i].quoted)
      p.code.insert(p.code.end(), list[i].text.begin(), list[i].text.end());
    else
      Put8(p.code, static_cast<uint32_t>(Int(list[i], kMin8, kMax8, line, "a byte")));
  }
}

void EmitVar(Program& p, const Args& a, bool element, const std::string& what, int line) {
  Allow(a, {"slot", "mod", "unary", "idx", "flags"}, what, line);
  // Checked ahead of Need so that the message can list the three operands.
  if (a.pos.size() < 3) Fail(line, "missing operand for " + what + " (SCOPE TYPE NAME)");
  Need(a, 3, what, line);
  int scope = Named(a.pos[0], {"eternal", "global", "thread", "local"}, 7, "scope", line);
  int type = Named(a.pos[1], kTypeNames, 7, "type", line);
  // Element forms carry the element type; accept the array's spelling.
  if (element && !LooksNumeric(a.pos[1]) && type >= 3) type -= 3;
  // Accepts the dash, unlike function names.
  uint32_t hash = NameHash(a.pos[2], true, "a variable name, hash or -", line);

  auto opt = [&](const char* key) -> const Token* {
    auto it = a.opt.find(key);
    return it == a.opt.end() ? nullptr : &it->second;
  };
  // Element forms assume one index and plain forms none, unless idx= says otherwise.
  int mod = 0, unary = 0, idx = element ? 1 : 0;
  int64_t slot = 0;
  if (auto t = opt("mod")) mod = Named(*t, {"none", "pre_inc", "pre_dec", "post_inc", "post_dec"}, 7, "mod", line);
  if (auto t = opt("unary")) unary = Named(*t, {"none", "neg", "not", "bnot"}, 3, "unary", line);
  if (auto t = opt("idx")) idx = static_cast<int>(Int(*t, 0, 3, line, "an index count"));
  if (auto t = opt("slot")) slot = Int(*t, kMin16, kMax16, line, "a slot");
  // Bits 0-2 hold mod, 3-4 unary, 5-7 scope, 8-10 type and 11-12 the index count. A local str is 3
  // << 5 | 2 << 8 = 0x260; its element form with one index is 0xA60.
  uint32_t flags = mod | unary << 3 | scope << 5 | type << 8 | idx << 11;
  // Replaces the whole computed word. The scope, type and other options must still be valid, but
  // no longer affect the output.
  if (auto t = opt("flags")) flags = static_cast<uint32_t>(Int(*t, kMin16, kMax16, line, "flags"));

  // The operand is 8 bytes: flags, hash, slot.
  Put16(p.code, flags);
  Put32(p.code, hash);
  Put16(p.code, static_cast<uint32_t>(slot));
}

// ---- instructions -----------------------------------------------------------

enum class Operand { kNone, kI32, kF32, kI16, kStr, kStrRaw, kVar, kElemVar, kCall, kBuiltin, kTypes, kLabel, kTable };

// name is only a view. For an Op made by FamilyOp it points into the caller's string, which must
// outlive it.
struct Op {
  std::string_view name;
  uint16_t code;
  Operand operand;
};

// str and str_raw share one opcode and differ in how the operand is written: the first computes
// the length, the second takes it from the source.
constexpr Op kOps[] = {
    {"int", 0x800, Operand::kI32},         {"str", 0x801, Operand::kStr},
    {"str_raw", 0x801, Operand::kStrRaw},  {"load", 0x802, Operand::kVar},
    {"float", 0x803, Operand::kF32},       {"call", 0x80f, Operand::kCall},
    {"callv", 0x810, Operand::kCall},      {"locals", 0x829, Operand::kTypes},
    {"ret", 0x82b, Operand::kNone},        {"jmp", 0x82c, Operand::kLabel},
    {"jt", 0x82d, Operand::kLabel},        {"jf", 0x82e, Operand::kLabel},
    {"pop", 0x82f, Operand::kNone},        {"switch", 0x830, Operand::kLabel},
    {"case_eq", 0x831, Operand::kLabel},   {"case_lt", 0x832, Operand::kLabel},
    {"case_gt", 0x833, Operand::kLabel},   {"bcall", 0x834, Operand::kBuiltin},
    {"bcallv", 0x835, Operand::kBuiltin},  {"args", 0x836, Operand::kTypes},
    {"loadelem", 0x837, Operand::kElemVar}, {"case_ge", 0x838, Operand::kLabel},
    {"case_le", 0x839, Operand::kLabel},   {"line", 0x83a, Operand::kI16},
    {"on_decide", 0x83b, Operand::kLabel}, {"on_skip", 0x83c, Operand::kLabel},
    {"on_cancel", 0x83d, Operand::kLabel}, {"ftoi", 0x83e, Operand::kNone},
    {"itof", 0x83f, Operand::kNone},       {"text", 0x840, Operand::kStr},
    {"message", 0x841, Operand::kNone},    {"textctl", 0x842, Operand::kStr},
    {"on_all", 0x843, Operand::kLabel},    {"clear_handlers", 0x844, Operand::kNone},
    {"resume_point", 0x845, Operand::kLabel}, {"resume", 0x846, Operand::kNone},
    {"on_return", 0x847, Operand::kLabel}, {"jtable", 0x850, Operand::kTable},
    {"not.i", 0x190, Operand::kNone},      {"not.f", 0x191, Operand::kNone},
    {"bnot.i", 0x198, Operand::kNone},     {"neg.i", 0x1a0, Operand::kNone},
    {"neg.f", 0x1a1, Operand::kNone},
};

// The position sets the opcode in steps of 8, so inserting or reordering names changes the code of
// those after them.
constexpr std::string_view kBinaryOps[] = {"mul", "div", "mod", "add", "sub", "shr", "shl", "le", "lt",
                                           "ge",  "gt",  "eq",  "ne",  "xor", "land", "lor", "band", "bor"};
// Also ordered by opcode. Here shl comes before shr, the reverse of the binary list.
constexpr std::string_view kAssignOps[] = {"set",    "mulset", "divset", "modset", "addset", "subset",
                                           "shlset", "shrset", "andset", "xorset", "orset"};
// The index is added to the operator's base code; six types fit in the step of 8.
constexpr std::string_view kSuffixTypes[] = {"i", "f", "s", "ai", "af", "as"};

// Taking the array by reference lets N be deduced, so the length cannot drift from the list.
// Returns -1 when nothing matches.
template <size_t N>
int IndexOf(const std::string_view (&list)[N], std::string_view s) {
  for (size_t i = 0; i < N; ++i)
    if (list[i] == s) return static_cast<int>(i);
  return -1;
}

// OP.T, ASG.T[.p] and eASG.T[.p].
std::optional<Op> FamilyOp(std::string_view name) {
  // Splits the name at its dots into operator, type and an optional p. nullopt means the name is
  // in no family, which Instruction reports as an unknown mnemonic.
  size_t d1 = name.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  std::string_view base = name.substr(0, d1), rest = name.substr(d1 + 1);
  size_t d2 = rest.find('.');
  std::string_view t = rest.substr(0, d2);
  bool pop = false;
  if (d2 != std::string_view::npos) {
    if (rest.substr(d2 + 1) != "p") return std::nullopt;
    pop = true;
  }
  int type = IndexOf(kSuffixTypes, t);
  if (type < 0) return std::nullopt;
  // add is entry 3 and f is type 1, so add.f becomes 0x100 + 24 + 1 = 0x119. Binary operators take
  // no .p and fall through to nullopt with one.
  if (int op = IndexOf(kBinaryOps, base); op >= 0 && !pop)
    return Op{name, static_cast<uint16_t>(0x100 + 8 * op + type), Operand::kNone};
  // The .p forms have their own base: addset.i.p is 0x210 + 8 * 4 + 0 = 0x230.
  if (int op = IndexOf(kAssignOps, base); op >= 0)
    return Op{name, static_cast<uint16_t>((pop ? 0x210 : 0x1b0) + 8 * op + type), Operand::kVar};
  // The leading e marks an element target and is dropped before the lookup: eset.s is 0x270 + 2 =
  // 0x272.
  if (base.size() > 1 && base[0] == 'e')
    if (int op = IndexOf(kAssignOps, base.substr(1)); op >= 0)
      return Op{name, static_cast<uint16_t>((pop ? 0x2d0 : 0x270) + 8 * op + type), Operand::kElemVar};
  return std::nullopt;
}

void Instruction(Program& p, const std::string& name, const Args& a, int line) {
  // Writes a bare opcode with no operand and no check that it exists; operand bytes can follow
  // through .byte, .word and the like.
  if (name == "op") {
    Allow(a, {}, name, line);
    Need(a, 1, name, line);
    Put16(p.code, static_cast<uint32_t>(Int(a.pos[0], kMin16, kMax16, line, "an opcode")));
    return;
  }
  std::optional<Op> op;
  for (const Op& o : kOps)
    if (o.name == name) op = o;
  // The fixed table comes first; it also holds dotted names such as not.i that no family contains.
  if (!op) op = FamilyOp(name);
  if (!op) Fail(line, "unknown mnemonic '" + name + "'");

  // The opcode goes out before the operand is checked. A later Fail leaves it behind in the code,
  // which does no harm because the whole assembly is dropped.
  Put16(p.code, op->code);
  switch (op->operand) {
    case Operand::kNone:
      Allow(a, {}, name, line);
      Need(a, 0, name, line);
      break;
    case Operand::kI32:
      Allow(a, {}, name, line);
      Need(a, 1, name, line);
      Put32(p.code, static_cast<uint32_t>(Int(a.pos[0], kMin32, kMax32, line, "a number")));
      break;
    case Operand::kI16:
      Allow(a, {}, name, line);
      Need(a, 1, name, line);
      Put16(p.code, static_cast<uint32_t>(Int(a.pos[0], kMin16, kMax16, line, "a number")));
      break;
    case Operand::kF32:
      Allow(a, {}, name, line);
      Need(a, 1, name, line);
      PutF32(p.code, Float(a.pos[0], line));
      break;
    case Operand::kStr:
      EmitString(p, a, name, line);
      break;
    case Operand::kStrRaw:
      Allow(a, {}, name, line);
      NeedSome(a, name, line);
      // The length is stored as written, not compared with the bytes that follow, and no NUL is
      // added, so the two may disagree on purpose.
      Put16(p.code, static_cast<uint32_t>(Int(a.pos[0], kMin16, kMax16, line, "a length")));
      EmitByteList(p, a.pos, 1, line);
      break;
    case Operand::kVar:
    case Operand::kElemVar:
      EmitVar(p, a, op->operand == Operand::kElemVar, name, line);
      break;
    // The source gives the name, then the count; the code holds hash, cache value, count. The
    // cache value is 0 unless cache= sets it.
    case Operand::kCall: {
      Allow(a, {"cache"}, name, line);
      Need(a, 2, name, line);
      uint32_t hash = NameHash(a.pos[0], false, "a function name string or hash", line);
      int64_t n = Int(a.pos[1], kMin16, kMax16, line, "an argument count");
      auto it = a.opt.find("cache");
      int64_t cache = it == a.opt.end() ? 0 : Int(it->second, kMin32, kMax32, line, "a cache value");
      Put32(p.code, hash);
      Put32(p.code, static_cast<uint32_t>(cache));
      Put16(p.code, static_cast<uint32_t>(n));
      break;
    }
    // Builtins use BuiltinHash, not the CRC used for other names. The name may be written bare or
    // quoted, and the quoted form skips the IsBuiltinName check.
    case Operand::kBuiltin: {
      Allow(a, {}, name, line);
      Need(a, 2, name, line);
      const Token& t = a.pos[0];
      uint32_t hash;
      if (t.quoted)
        hash = BuiltinHash(t.text);
      else if (LooksNumeric(t))
        hash = static_cast<uint32_t>(Int(t, kMin32, kMax32, line, "a builtin hash"));
      else if (IsBuiltinName(t.text))
        hash = BuiltinHash(t.text);
      else
        Fail(line, "expected a builtin name, got " + Show(t));
      Put32(p.code, hash);
      Put16(p.code, static_cast<uint32_t>(Int(a.pos[1], kMin16, kMax16, line, "an argument count")));
      break;
    }
    case Operand::kTypes:
      Allow(a, {}, name, line);
      // A 16-bit count, then one byte per type. No operands at all is valid and gives a count of
      // 0.
      Put16(p.code, static_cast<uint32_t>(a.pos.size()));
      for (const Token& t : a.pos) Put8(p.code, static_cast<uint32_t>(Named(t, kTypeNames, 0xFF, "type", line)));
      break;
    case Operand::kLabel:
      Allow(a, {}, name, line);
      Need(a, 1, name, line);
      EmitRel(p, a.pos[0], line);
      break;
    case Operand::kTable:
      Allow(a, {}, name, line);
      if (a.pos.size() > 0xFFFF) Fail(line, "too many jump table entries");
      Put16(p.code, static_cast<uint32_t>(a.pos.size()));
      // Each entry is relative to its own end, not to the table's. With the instruction at 0 and
      // two entries naming a label at 20, the entries lie at 4 and 8 and hold 12 and 8.
      for (const Token& t : a.pos) EmitRel(p, t, line);
      break;
  }
}

// ---- directives -------------------------------------------------------------

uint32_t Field32(const Args& a, const std::string& what, int line) {
  Allow(a, {}, what, line);
  Need(a, 1, what, line);
  // Keeps the low 32 bits, so -1 gives 0xFFFFFFFF.
  return static_cast<uint32_t>(Int(a.pos[0], kMin32, kMax32, line, "a number"));
}

// Must run before the field is assigned, as a set value is the sign of an earlier directive.
template <typename T>
void Once(const std::optional<T>& field, const std::string& what, int line) {
  if (field) Fail(line, what + " given twice");
}

// Data directives append to the code at the current position, so labels can point at them. The
// others only record settings for Link and may stand anywhere in the source.
void Directive(Program& p, const std::string& name, const Args& a, int line) {
  if (name == ".magic" || name == ".magic_raw") {
    // Both spellings fill the same field, so using one of each is also an error.
    Once(p.magic, ".magic", line);
    Allow(a, {}, name, line);
    std::vector<uint8_t> m;
    if (name == ".magic") {
      Need(a, 1, name, line);
      if (!a.pos[0].quoted) Fail(line, "expected a string, got " + Show(a.pos[0]));
      if (a.pos[0].text.size() > 16) Fail(line, "magic longer than 16 bytes");
      m.assign(a.pos[0].text.begin(), a.pos[0].text.end());
      // Shorter text is padded with zero bytes to 16, while .magic_raw wants all 16 bytes written
      // out.
      m.resize(16, 0);
    } else {
      Need(a, 16, name, line);
      for (const Token& t : a.pos) Put8(m, static_cast<uint32_t>(Int(t, kMin8, kMax8, line, "a byte")));
    }
    p.magic = m;
  } else if (name == ".entry") {
    Once(p.entry, name, line);
    Allow(a, {}, name, line);
    Need(a, 1, name, line);
    p.entry = ParseRef(a.pos[0], line);
  } else if (name == ".lines") {
    Once(p.lines, name, line);
    p.lines = Field32(a, name, line);
  } else if (name == ".nfuncs") {
    Once(p.nfuncs, name, line);
    p.nfuncs = Field32(a, name, line);
  } else if (name == ".codesize") {
    Once(p.codesize, name, line);
    p.codesize = Field32(a, name, line);
  } else if (name == ".func") {
    Allow(a, {}, name, line);
    Need(a, 2, name, line);
    // Table entries keep source order, and the target may be a label defined later.
    p.funcs.push_back({NameHash(a.pos[0], false, "a function name string or hash", line), ParseRef(a.pos[1], line)});
  } else if (name == ".truncate") {
    Once(p.truncate, name, line);
    Allow(a, {}, name, line);
    Need(a, 1, name, line);
    // Only the lower bound can be checked now; the file's length is known at the end of Link.
    p.truncate = Int(a.pos[0], 0, INT64_MAX, line, "a length");
    p.truncate_line = line;
  } else if (name == ".byte") {
    Allow(a, {}, name, line);
    NeedSome(a, name, line);
    EmitByteList(p, a.pos, 0, line);
  } else if (name == ".word" || name == ".dword") {
    Allow(a, {}, name, line);
    NeedSome(a, name, line);
    for (const Token& t : a.pos) {
      if (name == ".word")
        Put16(p.code, static_cast<uint32_t>(Int(t, kMin16, kMax16, line, "a number")));
      else
        Put32(p.code, static_cast<uint32_t>(Int(t, kMin32, kMax32, line, "a number")));
    }
  } else if (name == ".float") {
    Allow(a, {}, name, line);
    NeedSome(a, name, line);
    for (const Token& t : a.pos) PutF32(p.code, Float(t, line));
  } else {
    Fail(line, "unknown directive '" + name + "'");
  }
}

// ---- assembly ---------------------------------------------------------------

void Statement(Program& p, std::string_view text, int line) {
  std::vector<Token> toks = Tokenize(text, line);
  size_t i = 0;
  // Several labels may stand before one statement, all with the same offset. A lone ':' is no
  // label and is later rejected as a mnemonic.
  for (; i < toks.size() && !toks[i].quoted && toks[i].text.size() > 1 && toks[i].text.back() == ':'; ++i) {
    std::string label = toks[i].text.substr(0, toks[i].text.size() - 1);
    if (!IsName(label)) Fail(line, "bad label name '" + label + "'");
    // The label marks the next byte to be emitted, so it must be stored before the statement on
    // the same line runs.
    if (!p.labels.emplace(label, static_cast<int64_t>(p.code.size())).second)
      Fail(line, "duplicate label '" + label + "'");
  }
  // Blank lines, comment lines and lines with labels alone end here.
  if (i == toks.size()) return;
  if (toks[i].quoted) Fail(line, "expected a mnemonic, got " + Show(toks[i]));
  const std::string& name = toks[i].text;
  Args a = SplitArgs(toks, i + 1, line);
  if (name[0] == '.')
    Directive(p, name, a, line);
  else
    Instruction(p, name, a, line);
}

void Parse(Program& p, std::string_view source) {
  int line = 1;
  // The <= gives the text after the last newline its turn, even when it is empty; empty source is
  // one empty line.
  for (size_t start = 0; start <= source.size(); ++line) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    Statement(p, source.substr(start, end - start), line);
    start = end + 1;
  }
}

// Patches the code, then builds the file: 16 bytes of magic, entry, lines and function count, 8
// bytes per function, the code size and the code. With n functions the code starts at 32 + 8 * n.
std::vector<uint8_t> Link(Program& p) {
  for (const Fixup& f : p.fixups) {
    // Offsets count from the end of the four bytes. For a jmp at 0 its offset lies at 2, so a
    // label at 10 gives 10 - 6 = 4. A label further back gives a negative number, stored in two's
    // complement.
    int64_t rel = Resolve(p, f.target) - static_cast<int64_t>(f.at + 4);
    std::vector<uint8_t> le;
    Put32(le, static_cast<uint32_t>(rel));
    std::copy(le.begin(), le.end(), p.code.begin() + f.at);
  }
  std::vector<uint8_t> out;
  if (p.magic) {
    out = *p.magic;
  } else {
    std::string_view def = "TavoroObjV1.000";
    out.assign(def.begin(), def.end());
    // The default text has 15 characters, so one zero byte is added.
    out.resize(16, 0);
  }
  // Without .entry the field is all ones. A label here gives its plain code offset, not a relative
  // one.
  Put32(out, p.entry ? static_cast<uint32_t>(Resolve(p, *p.entry)) : 0xFFFFFFFFu);
  Put32(out, p.lines.value_or(0));
  // .nfuncs changes just the stored number; the loop below still writes each .func given.
  // .codesize works the same way for the code.
  Put32(out, p.nfuncs.value_or(static_cast<uint32_t>(p.funcs.size())));
  for (const Func& f : p.funcs) {
    Put32(out, f.hash);
    Put32(out, static_cast<uint32_t>(Resolve(p, f.offset)));
  }
  Put32(out, p.codesize.value_or(static_cast<uint32_t>(p.code.size())));
  out.insert(out.end(), p.code.begin(), p.code.end());
  // Comes last because the length covers the whole file, header included, and can cut into any
  // part of it. It can only shorten; a length past the end is an error.
  if (p.truncate) {
    if (*p.truncate > static_cast<int64_t>(out.size()))
      Fail(p.truncate_line, "cannot truncate to " + std::to_string(*p.truncate) + " bytes: the file has " +
                                std::to_string(out.size()));
    out.resize(static_cast<size_t>(*p.truncate));
  }
  return out;
}

}  // namespace

// Turns the first Error into a message with its line number and returns no bytes in that case.
// Exceptions of other types pass through.
Result Assemble(std::string_view source) {
  Program p;
  try {
    Parse(p, source);
    return {true, Link(p), ""};
  } catch (const Error& e) {
    return {false, {}, "line " + std::to_string(e.line) + ": " + e.message};
  }
}

// For callers that have no use for a Result: the same message arrives as a runtime_error.
std::vector<uint8_t> AssembleOrThrow(std::string_view source) {
  Result r = Assemble(source);
  if (!r.ok) throw std::runtime_error(r.error);
  // A member of a local is not moved on return by itself, so the move is spelled out to avoid
  // copying the bytes.
  return std::move(r.bytes);
}

// Assembles the source again and returns the label's offset within the code, without the file
// header. -1 stands both for an unknown label and for source that does not assemble.
int64_t LabelOffset(std::string_view source, std::string_view label) {
  Program p;
  try {
    Parse(p, source);
    // The bytes are dropped; the call is there so that link errors, such as an undefined label
    // elsewhere, give -1 too.
    Link(p);
  } catch (const Error&) {
    return -1;
  }
  auto it = p.labels.find(label);
  return it == p.labels.end() ? -1 : it->second;
}

}  // namespace kvoasm
