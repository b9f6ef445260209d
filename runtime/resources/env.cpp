#include "runtime/resources/env.h"

#include <climits>
#include <cstring>
#include <map>
#include <vector>

#include "platform/sys.h"
#include "platform/text.h"
#include "runtime/resources/filelookup.h"

namespace {

struct EnvEntry {
  std::string name;
  std::string value;
};

std::vector<EnvEntry> g_entries;  // file order; the first of a name wins
bool g_exit_handler_added = false;

std::map<std::string, std::string>& Overrides() {
  static std::map<std::string, std::string> v;
  return v;
}

// Reads a resource the way a Windows text-mode stream does: CR LF comes out
// as LF (a lone CR stays) and Ctrl-Z ends the text.
class TextReader {
 public:
  explicit TextReader(ResourceStream* s) : s_(s) {}

  int Get() {
    if (ended_) return -1;
    int c = Raw();
    if (c == 0x1A) c = -1;
    if (c == '\r') {
      int n = Raw();
      if (n == '\n') return '\n';
      pushed_ = n;
    }
    if (c < 0) ended_ = true;
    return c;
  }

 private:
  int Raw() {
    if (pushed_ != -2) {
      int c = pushed_;
      pushed_ = -2;
      return c;
    }
    if (pos_ == len_) {
      len_ = s_->Read(buf_, sizeof buf_);
      pos_ = 0;
      if (len_ == 0) return -1;
    }
    return buf_[pos_++];
  }

  ResourceStream* s_;
  unsigned char buf_[4096];
  size_t pos_ = 0, len_ = 0;
  int pushed_ = -2;  // -2: nothing pushed back
  bool ended_ = false;
};

// One line as fgets reads it into a zeroed buffer: up to and including the
// newline, at most kEnvLineBuffer - 1 bytes. False at the end of the text.
bool ReadLine(TextReader* r, unsigned char (&buf)[kEnvLineBuffer]) {
  std::memset(buf, 0, sizeof buf);
  int n = 0;
  while (n < kEnvLineBuffer - 1) {
    int c = r->Get();
    if (c < 0) break;
    buf[n++] = static_cast<unsigned char>(c);
    if (c == '\n') break;
  }
  return n > 0;
}

void ParseLine(unsigned char (&buf)[kEnvLineBuffer]) {
  if (buf[0] <= 0x20 || buf[0] == '/') return;
  for (unsigned char& c : buf)
    if (c <= 0x20) c = 0;
  const char* text = reinterpret_cast<const char*>(buf);
  size_t name_end = std::strlen(text);  // < kEnvLineBuffer: the last byte is always NUL
  size_t v = name_end + 1;
  while (v < size_t(kEnvLineBuffer) && v - name_end < size_t(kEnvValueWindow) && buf[v] == 0) ++v;
  if (v >= size_t(kEnvLineBuffer) || v - name_end >= size_t(kEnvValueWindow)) return;
  EnvEntry e;
  e.name.assign(text, name_end);
  e.value.assign(text + v);
  // "|" spells a blank; found as whole characters so a trail byte 0x7C stays.
  for (size_t i = 0; i < e.value.size(); i += platform::SjisCharLen(e.value, i))
    if (e.value[i] == '|') e.value[i] = ' ';
  g_entries.push_back(std::move(e));
}

const std::string* Find(const char* key) {
  auto it = Overrides().find(key);
  if (it != Overrides().end()) return &it->second;
  for (const EnvEntry& e : g_entries)
    if (e.name == key) return &e.value;
  return nullptr;
}

}  // namespace

int LoadEnvFile(std::string_view sjis_name) {
  if (!g_exit_handler_added) {
    g_exit_handler_added = true;
    platform::AddExitHandler(FreeEnvList);
  }
  ResourceStream s = Ffopen(sjis_name, "rt");
  if (!s) return 0;
  TextReader reader(&s);
  unsigned char buf[kEnvLineBuffer];
  for (int line = 0; line < kEnvMaxLines; ++line) {
    if (!ReadLine(&reader, buf)) break;
    if (std::memcmp(buf, "[EOF]", 5) == 0) break;
    ParseLine(buf);
  }
  return 0;
}

void FreeEnvList() {
  g_entries.clear();
  g_entries.shrink_to_fit();
}

void SetEnvValue(const char* key, const std::string& value) { Overrides()[key] = value; }
void ClearEnvValues() { Overrides().clear(); }

int TextToInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 1LL + INT_MAX) v = 1LL + INT_MAX;  // saturate; the clamp below decides
  }
  if (neg) v = -v;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

int GetEnvInt(const char* key, int def) {
  const std::string* v = Find(key);
  return v ? TextToInt(*v) : def;
}

std::string GetEnvString(const char* key, const char* def) {
  const std::string* v = Find(key);
  return v ? *v : std::string(def ? def : "");
}

char* GetEnvString(const char* key, char* buffer, int length, const char* def) {
  if (length <= 0) return buffer;
  const std::string* v = Find(key);
  const char* src = v ? v->c_str() : (def ? def : "");
  std::strncpy(buffer, src, size_t(length));
  buffer[length - 1] = 0;
  return buffer;
}
