#include "runtime/resources/env.h"

#include <cstdlib>
#include <map>

#include "platform/text.h"

namespace {
std::map<std::string, std::string>& Values() {
  static std::map<std::string, std::string> v;
  return v;
}
}  // namespace

void SetEnvValue(const char* key, const std::string& value) { Values()[key] = value; }
void ClearEnvValues() { Values().clear(); }

int GetEnvInt(const char* key, int def) {
  auto it = Values().find(key);
  if (it == Values().end()) return def;
  return static_cast<int>(std::strtol(it->second.c_str(), nullptr, 10));
}

std::string GetEnvString(const char* key, const char* def) {
  auto it = Values().find(key);
  return it == Values().end() ? std::string(def) : it->second;
}
