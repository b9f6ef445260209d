/*
 * Gives scripts their numeric, time, string and array functions. A builtin reads its arguments
 * through BuiltinArgs, which sets `bad` when one cannot be used, and finishes by pushing exactly
 * one result and returning 0. Failed calls push a neutral value too (0, an empty text, or a 1 x 1
 * x 1 array), so the script's stack stays balanced whatever the arguments were. Text positions and
 * lengths count Shift-JIS characters, not bytes; CharCount and CharOffset convert between the two.
 * The functions keep no state of their own and depend on the shared script clock, the random
 * generator and the local time.
 */
#include "runtime/vm/library_builtins.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/env.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/random.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/value.h"

namespace {

// Largest array the creators make; the elements alone take 8 bytes each here.
constexpr int64_t kMaxArrayElements = int64_t(16) * 1024 * 1024;

using Args = BuiltinArgs;

int ResultInt(int32_t v) {
  PushInt(v);
  return 0;
}

int ResultFloat(float v) {
  PushFloatValue(v);
  return 0;
}

int ResultText(std::string_view s) {
  PushString(s);
  return 0;
}

// Nothing here keeps the pointer after the push, so the array belongs to the script's value from
// then on.
int ResultArray(int type, ArrayObject* a) {
  ValueCell c{};
  c.type = int16_t(type);
  c.scope = kScopeLocal;
  c.v.arr = a;
  PushValue(c);
  return 0;
}

// Stands in for the result after an error, so the script still receives an array of the type it
// expected.
int DefaultArray(int type) { return ResultArray(type, NewArray(type, 1, 1, 1)); }

// --- Shift-JIS characters ---------------------------------------------------------

size_t CharCount(std::string_view s) {
  // Advances by whole characters, so a double-byte character counts once. The text has to be
  // walked from its start, because a trail byte can look like a character of its own.
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += platform::SjisCharLen(s, i)) ++n;
  return n;
}

// Byte offset of character k (the end when s has fewer).
size_t CharOffset(std::string_view s, size_t from, size_t k) {
  // A k larger than the rest of the text simply stops at the end, which lets callers pass huge
  // unsigned counts unchecked.
  size_t i = from;
  for (; k > 0 && i < s.size(); --k) i += platform::SjisCharLen(s, i);
  return i;
}

// The character at s[i] as one value (lead byte high), 0 at the end.
uint32_t NextChar(std::string_view s, size_t& i, bool fold) {
  // The 0 for a finished text ranks below every other character value, so "ab" sorts before "abc".
  if (i >= s.size()) return 0;
  size_t n = platform::SjisCharLen(s, i);
  uint32_t c = static_cast<unsigned char>(s[i]);
  // The bytes 82 A0 become 0x82A0. Reading the second byte relies on SjisCharLen answering 2 only
  // where that byte exists. Folding touches single-byte A to Z alone; full-width letters keep
  // their case.
  if (n == 2) c = c << 8 | static_cast<unsigned char>(s[i + 1]);
  else if (fold && c >= 'A' && c <= 'Z') c += 'a' - 'A';
  i += n;
  return c;
}

// Whole characters compared by value, so a double-byte character sorts after
// every single-byte one (half-width kana included): -1, 0, 1.
int CompareText(std::string_view a, std::string_view b, bool fold) {
  size_t i = 0, j = 0;
  for (;;) {
    uint32_t ca = NextChar(a, i, fold), cb = NextChar(b, j, fold);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

bool IsAsciiChar(std::string_view s, size_t i, size_t len, char c) { return len == 1 && s[i] == c; }

// "*" takes as many characters of the other side as make both rests equally
// long (at least none, so it never moves before the other side's position);
// "?" on either side takes one character.
bool WildMatch(std::string_view a_in, std::string_view b_in) {
  // Lower-casing both sides first makes the match ignore case. The length of a "*" is settled when
  // it is met and there is no backtracking, so the counts ra and rb must stay exact at each step.
  const std::string a = platform::SjisLower(a_in), b = platform::SjisLower(b_in);
  size_t i = 0, j = 0;
  size_t ra = CharCount(a), rb = CharCount(b);  // characters left on each side
  while (i < a.size() && j < b.size()) {
    size_t la = platform::SjisCharLen(a, i), lb = platform::SjisCharLen(b, j);
    if (IsAsciiChar(a, i, la, '*')) {
      // ra still counts the "*" itself, hence the + 1. For "a*c" against "abbc", after the "a" ra
      // is 2 and rb is 3, so take is 2: "bb" is skipped and "c" faces "c". The test before the
      // subtraction keeps the unsigned difference from wrapping when the other side is already
      // short enough.
      size_t take = rb + 1 > ra ? rb + 1 - ra : 0;
      i += la;
      --ra;
      j = CharOffset(b, j, take);
      rb -= take;
      continue;
    }
    if (IsAsciiChar(b, j, lb, '*')) {
      size_t take = ra + 1 > rb ? ra + 1 - rb : 0;
      j += lb;
      --rb;
      i = CharOffset(a, i, take);
      ra -= take;
      continue;
    }
    bool any = IsAsciiChar(a, i, la, '?') || IsAsciiChar(b, j, lb, '?');
    // A single-byte and a double-byte character differ in length and so compare unequal. With "?"
    // a double-byte character still counts as one.
    if (!any && a.compare(i, la, b, j, lb) != 0) break;
    i += la;
    j += lb;
    --ra;
    --rb;
  }
  // Both sides must be used up; a rest on either one means no match.
  return i >= a.size() && j >= b.size();
}

std::string_view SplitField(std::string_view s, int32_t n) {
  // Fields count from 0, and each round drops one field with its comma. Quotes do not protect a
  // comma: the text is cut there all the same.
  while (n >= 1) {
    size_t comma = platform::SjisFind(s, ',');
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
    --n;
  }
  // n is left above 0 when the commas ran out and is below 0 when the script passed a negative
  // index; both give an empty field.
  if (n != 0) return {};
  // The last field has no comma after it, and substr then takes the whole rest. Trimming and
  // unquoting by single bytes cannot split a character, since Shift-JIS trail bytes start at 0x40.
  // Field 1 of `a, "b" ,c` comes out as b, without blanks or quotes.
  std::string_view f = s.substr(0, platform::SjisFind(s, ','));
  while (!f.empty() && static_cast<unsigned char>(f.front()) <= 0x20) f.remove_prefix(1);
  while (!f.empty() && static_cast<unsigned char>(f.back()) <= 0x20) f.remove_suffix(1);
  if (f.size() >= 2 && f.front() == '"' && f.back() == '"') f = f.substr(1, f.size() - 2);
  return f;
}

// --- arrays ---------------------------------------------------------------------------

int CreateArray(const char* name, int type, int argc) {
  if (argc < 1 || argc > 3) {
    ScriptError(SJ("%s : 配列の大きさは1から3個で指定してください"), name);
    return DefaultArray(type);
  }
  Args a{name, argc};
  // Sizes not given stay 1. The sizes 4 and 5 land in dim[1] and dim[2], making {1, 4, 5}.
  int32_t dim[3] = {1, 1, 1};
  // One size is the inner dimension, two are middle and inner.
  for (int k = 0; k < argc; ++k) dim[3 - argc + k] = a.Int(k);
  if (a.bad) return DefaultArray(type);
  // The limit is tested after every factor, so before a multiplication count is at most 2^24 and
  // the size below 2^31. The product stays under 2^55 and cannot overflow 64 bits.
  int64_t count = 1;
  for (int32_t d : dim) {
    if (d < 1) {
      if (type == kTypeIntArray) ScriptError("%s", SJ("配列数は1以上を指定してください。"));
      else ScriptError(SJ("%s : 配列数(%d)は1以上を指定してください。"), name, int(d));
      return DefaultArray(type);
    }
    count *= d;
    if (count > kMaxArrayElements) {
      ScriptError(SJ("%s : 配列が大きすぎます(%d x %d x %d、上限%lld要素)"), name, int(dim[0]),
                  int(dim[1]), int(dim[2]), static_cast<long long>(kMaxArrayElements));
      return DefaultArray(type);
    }
  }
  return ResultArray(type, NewArray(type, dim[0], dim[1], dim[2]));
}

int CopyArray(const char* name, int type, int argc) {
  Args a{name, argc};
  ArrayObject* src = a.Array(0, type);
  if (!src) return DefaultArray(type);
  int64_t count = int64_t(src->dim[0]) * src->dim[1] * src->dim[2];
  // Each size is tested on its own because two negative ones would multiply to a plausible
  // positive count. The match with src->count matters as the copy below runs over exactly that
  // many elements.
  if (src->dim[0] < 1 || src->dim[1] < 1 || src->dim[2] < 1 || count != src->count) {
    ScriptError("%s", SJ("配列が初期化されていません。"));
    return DefaultArray(type);
  }
  ArrayObject* dst = NewArray(type, src->dim[0], src->dim[1], src->dim[2]);
  if (type == kTypeStringArray) {
    StringObject** from = ArrayStrings(src);
    StringObject** to = ArrayStrings(dst);
    // Each element gets a string of its own, so later edits stay apart.
    for (int64_t k = 0; k < count; ++k) {
      if (!from[k]) continue;  // keeps the fresh empty string
      // The new array already holds an empty string in this slot; it has to be released before the
      // pointer is overwritten, or it would leak.
      ReleaseString(to[k]);
      to[k] = NewString(StringView(from[k]));
    }
  } else {
    // Integer and float elements are plain 4-byte words, so a byte copy is complete.
    std::memcpy(ArrayWords(dst), ArrayWords(src), size_t(count) * 4);
  }
  return ResultArray(type, dst);
}

int Trig(const char* name, int argc, double (*fn)(double)) {
  Args a{name, argc};
  // Scripts give degrees; the factor below is pi / 180, turning 90 into about 1.5708. The work is
  // done in double and rounded to float once, at the end.
  float deg = a.Float(0);
  if (a.bad) return ResultFloat(0.0f);
  return ResultFloat(float(fn(double(deg) * 0.017453292519444445)));
}

int Extreme(const char* name, int argc, bool want_max) {
  Args a{name, argc};
  // The first argument seeds the comparison, so a list of negative numbers still has the right
  // maximum. Without arguments the result is 0.
  int32_t best = argc > 0 ? a.Int(0) : 0;
  for (int k = 1; k < argc; ++k) {
    int32_t v = a.Int(k);
    if (want_max ? v > best : v < best) best = v;
  }
  return ResultInt(a.bad ? 0 : best);
}

std::string TwoDigits(int a, int b, int c, char sep) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", a, sep, b, sep, c);
  return buf;
}

}  // namespace

namespace builtins {

// --- numbers and time ---------------------------------------------------------------

int rand(int argc) {
  Args a{"rand", argc};
  int32_t n = a.Int(0);
  if (a.bad) return ResultInt(0);
  // Zero has to be caught before the remainder, which would divide by it. For a negative n the
  // sign of the divisor has no effect: a draw of 20 with n = -6 gives 2.
  if (n == 0) {
    ScriptError("%s", SJ("乱数の種に０が指定されました。"));
    return ResultInt(0);
  }
  // The draw is never negative, so a negative n still gives 0 .. |n| - 1.
  return ResultInt(int32_t(Rand()) % n);
}

int rand_float(int) {
  // A draw equal to the divisor would give exactly 1.0, so it is thrown away and drawn again.
  int r;
  do r = Rand();
  while (r == 32767);
  return ResultFloat(float(double(r) / 32767.0));
}

// The unsigned clock is handed out as a signed number, so its upper half reads as negative.
// timer_progress casts back and subtracts unsigned, which undoes this.
int timer(int) { return ResultInt(int32_t(GetScriptTime())); }

int timer_progress(int argc) {
  Args a{"timer_progress", argc};
  int32_t start = a.Int(0), duration = a.Int(1), value = a.Int(2);
  if (a.bad) return ResultInt(0);
  // A duration of zero or less counts as finished. This also keeps the division below away from
  // zero.
  if (duration <= 0) return ResultInt(value);
  // The distance on the wrapping clock, either way round; 64 bits keep
  // value * d from overflowing.
  int64_t d = int32_t(GetScriptTime() - uint32_t(start));
  if (d < 0) d = -d;
  if (d > duration) d = duration;
  // Rises linearly from 0 to value and stays there. With start 1000, duration 500, value 200 and
  // the clock at 1100, d is 100 and the result 40.
  return ResultInt(int32_t(int64_t(value) * d / duration));
}

int max(int argc) { return Extreme("max", argc, true); }
int min(int argc) { return Extreme("min", argc, false); }

int abs(int argc) {
  Args a{"abs", argc};
  int32_t n = a.Int(0);
  if (a.bad) return ResultInt(0);
  // INT32_MIN has no positive counterpart and negating it would overflow, so it comes back
  // unchanged.
  return ResultInt(n < 0 && n != INT32_MIN ? -n : n);
}

int sin_f(int argc) { return Trig("sin%", argc, [](double r) { return std::sin(r); }); }
int cos_f(int argc) { return Trig("cos%", argc, [](double r) { return std::cos(r); }); }
int tan_f(int argc) { return Trig("tan%", argc, [](double r) { return std::tan(r); }); }

// --- strings -------------------------------------------------------------------------

int strmid_s(int argc) {
  Args a{"strmid$", argc};
  std::string_view s = a.Str(0);
  uint32_t start = uint32_t(a.Int(1)), count = uint32_t(a.Int(2));
  if (a.bad) return ResultText("");
  // Compared unsigned: a negative start is past the end, a negative count
  // takes the rest.
  size_t len = CharCount(s);
  if (start >= len) return ResultText("");
  size_t from = CharOffset(s, 0, start);
  // start is below len here, so len - start cannot wrap, whereas start + count could. Positions
  // count from 0: start 1 and count 2 of "abcd" give "bc".
  if (count >= len - start) return ResultText(s.substr(from));
  return ResultText(s.substr(from, CharOffset(s, from, count) - from));
}

int strleft_s(int argc) {
  Args a{"strleft$", argc};
  std::string_view s = a.Str(0);
  // A negative count turns into a huge unsigned one, and the whole text is returned.
  uint32_t n = uint32_t(a.Int(1));
  if (a.bad) return ResultText("");
  return ResultText(s.substr(0, CharOffset(s, 0, n)));
}

int strright_s(int argc) {
  Args a{"strright$", argc};
  std::string_view s = a.Str(0);
  uint32_t n = uint32_t(a.Int(1));
  if (a.bad) return ResultText("");
  size_t len = CharCount(s);
  // Returning early for a large or negative n keeps len - n from wrapping.
  if (n >= len) return ResultText(s);
  return ResultText(s.substr(CharOffset(s, 0, len - n)));
}

// Both compare the second argument with the first: strcmp("a", "b") > 0.
int strcmp(int argc) {
  Args a{"strcmp", argc};
  std::string_view x = a.Str(0), y = a.Str(1);
  return ResultInt(a.bad ? 0 : CompareText(y, x, false));
}

int stricmp(int argc) {
  Args a{"stricmp", argc};
  std::string_view x = a.Str(0), y = a.Str(1);
  return ResultInt(a.bad ? 0 : CompareText(y, x, true));
}

int strlen(int argc) {
  Args a{"strlen", argc};
  std::string_view s = a.Str(0);
  return ResultInt(a.bad ? 0 : int32_t(CharCount(s)));
}

int itoa_s(int argc) {
  Args a{"itoa$", argc};
  int32_t n = a.Int(0);
  if (a.bad) return ResultText("");
  return ResultText(std::to_string(n));
}

int atoi(int argc) {
  Args a{"atoi", argc};
  std::string_view s = a.Str(0);
  return ResultInt(a.bad ? 0 : TextToInt(s));
}

int strlwr_s(int argc) {
  Args a{"strlwr$", argc};
  std::string_view s = a.Str(0);
  return ResultText(a.bad ? std::string() : platform::SjisLower(s));
}

int strupr_s(int argc) {
  Args a{"strupr$", argc};
  std::string_view s = a.Str(0);
  return ResultText(a.bad ? std::string() : platform::SjisUpper(s));
}

int strstr(int argc) {
  Args a{"strstr", argc};
  std::string_view s = a.Str(0), sub = a.Str(1);
  if (a.bad) return ResultInt(-1);
  // Case folding keeps every byte length, so the offset fits the original too.
  const std::string hay = platform::SjisUpper(s);
  // The search runs in bytes and the hit is turned into a character index from 0. In "あbc" the
  // text "C" is found at byte 3, and the three bytes before it are two characters, so the result
  // is 2.
  size_t at = platform::SjisFindStr(hay, platform::SjisUpper(sub));
  if (at == std::string_view::npos) return ResultInt(-1);
  return ResultInt(int32_t(CharCount(std::string_view(hay).substr(0, at))));
}

int strmatch(int argc) {
  Args a{"strmatch", argc};
  std::string_view x = a.Str(0), y = a.Str(1);
  // A match is reported as -1, not 1; a mismatch or a bad argument gives 0.
  return ResultInt(!a.bad && WildMatch(x, y) ? -1 : 0);
}

int num_strsplit(int argc) {
  Args a{"num_strsplit", argc};
  std::string_view s = a.Str(0);
  if (a.bad) return ResultInt(0);
  // One more than the number of commas, so an empty text has one field. The valid indexes for
  // strsplit$ run from 0 to this number minus 1.
  int32_t n = 1;
  for (size_t i = platform::SjisFind(s, ','); i != std::string_view::npos;
       i = platform::SjisFind(s, ',', i + 1))
    ++n;
  return ResultInt(n);
}

int strsplit_s(int argc) {
  Args a{"strsplit$", argc};
  std::string_view s = a.Str(0);
  int32_t n = a.Int(1);
  if (a.bad) return ResultText("");
  return ResultText(SplitField(s, n));
}

int crc32str(int argc) {
  Args a{"crc32str", argc};
  std::string_view s = a.Str(0);
  if (a.bad) return ResultInt(0);
  // Lower-casing first gives names that differ only in case the same hash. The 32 bits are kept as
  // they are, so the script may see a negative number.
  return ResultInt(int32_t(Crc32String(platform::SjisLower(s))));
}

int strdate_s(int) {
  platform::LocalTime t = platform::GetLocalTime();
  // The century is dropped; the order is year, month, day.
  return ResultText(TwoDigits(t.year % 100, t.month, t.day, '/'));
}

int strtime_s(int) {
  platform::LocalTime t = platform::GetLocalTime();
  return ResultText(TwoDigits(t.hour, t.minute, t.second, ':'));
}

// --- arrays ------------------------------------------------------------------------------

int dim_create_ia(int argc) { return CreateArray("dim_create#", kTypeIntArray, argc); }
int dim_create_fa(int argc) { return CreateArray("dim_create%#", kTypeFloatArray, argc); }
int dim_create_sa(int argc) { return CreateArray("dim_create$#", kTypeStringArray, argc); }

// A fresh default array: assigning it to a variable releases the old one.
int dim_release_ia(int) { return DefaultArray(kTypeIntArray); }
int dim_release_fa(int) { return DefaultArray(kTypeFloatArray); }
int dim_release_sa(int) { return DefaultArray(kTypeStringArray); }

int dim_copy_ia(int argc) { return CopyArray("dim_copy#", kTypeIntArray, argc); }
int dim_copy_fa(int argc) { return CopyArray("dim_copy%#", kTypeFloatArray, argc); }
int dim_copy_sa(int argc) { return CopyArray("dim_copy$#", kTypeStringArray, argc); }

}  // namespace builtins
