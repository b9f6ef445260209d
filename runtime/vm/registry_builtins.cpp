#include "runtime/vm/registry_builtins.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtin_args.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

namespace {

// reg_read$ reads through a buffer of this size.
constexpr int kRegReadBuffer = 2048;

using Args = BuiltinArgs;

int ResultInt(int32_t v) {
  PushInt(v);
  return 0;
}

int ResultText(std::string_view s) {
  PushString(s);
  return 0;
}

// --- registry ------------------------------------------------------------------

// A script that could rewrite these could make the system start a program
// of its choosing or write captures anywhere.
bool IsProtectedValue(std::string_view value_name) {
  return platform::SjisCompareNoCase(value_name, "Editor") == 0 ||
         platform::SjisCompareNoCase(value_name, "CapFolder") == 0;
}

bool RefuseWrite(const char* builtin, const std::string& value_name) {
  if (!IsProtectedValue(value_name)) return false;
  ScriptError(SJ("%s : 値[%s]はスクリプトから書き換えられません"), builtin, value_name.c_str());
  return true;
}

// --- variables by name ---------------------------------------------------------

// As compiled scripts name variables: without "@" after the first character
// the name belongs to the group GLOBAL.
std::string Decorate(std::string_view name) {
  std::string out(name);
  size_t from = platform::SjisCharLen(name, 0);
  if (platform::SjisFind(name, '@', from < name.size() ? from : name.size()) == std::string_view::npos)
    out += "@GLOBAL";
  return out;
}

enum class Missing { Report, Silent };

// The variable the first argument names in any scope but the local one;
// null after the report (or silently) when there is none.
ValueCell* Lookup(Args& a, Missing missing, std::string* decorated) {
  std::string name = a.Text(0);
  if (a.bad) return nullptr;
  *decorated = Decorate(name);
  ValueCell* v = FindVariableAnyScope(Crc32String(*decorated));
  if (!v && missing == Missing::Report)
    ScriptError(SJ("%s : 変数[ %s ]は存在しません"), a.name, decorated->c_str());
  return v;
}

int GetInt(const char* builtin, int argc, Missing missing) {
  Args a{builtin, argc};
  std::string decorated;
  ValueCell* v = Lookup(a, missing, &decorated);
  if (!v) return ResultInt(0);
  // A float gives its bits, as its payload word; a string or an array would
  // give an address, which means nothing to a script.
  if (v->type == kTypeInt || v->type == kTypeFloat) return ResultInt(int32_t(v->v.bits));
  return ResultInt(0);
}

int GetText(const char* builtin, int argc, Missing missing) {
  Args a{builtin, argc};
  std::string decorated;
  ValueCell* v = Lookup(a, missing, &decorated);
  if (!v) return ResultText("");
  if (v->type != kTypeString) {
    if (missing == Missing::Report)
      ScriptError(SJ("%s : 変数[ %s ]は文字列ではありません"), builtin, decorated.c_str());
    return ResultText("");
  }
  return ResultText(CellText(*v));
}

}  // namespace

namespace builtins {

int reg_write(int argc) {
  Args a{"reg_write", argc};
  std::string name = a.Text(0);
  int32_t value = a.Int(1);
  if (a.bad || RefuseWrite(a.name, name)) return ResultInt(0);
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), name.c_str(), value);
  return ResultInt(0);
}

int reg_write_string(int argc) {
  Args a{"reg_write_string", argc};
  std::string name = a.Text(0);
  std::string text = a.Text(1);
  if (a.bad || RefuseWrite(a.name, name)) return ResultInt(0);
  RegSetString(GetRegGlobalKey(), GetRegLocalKey(), name.c_str(), text.c_str());
  return ResultInt(0);
}

int reg_read(int argc) {
  Args a{"reg_read", argc};
  std::string name = a.Text(0);
  int32_t def = argc >= 2 ? a.Int(1) : 0;
  if (a.bad) return ResultInt(def);
  return ResultInt(RegGetInt(GetRegGlobalKey(), GetRegLocalKey(), name.c_str(), def));
}

int reg_read_s(int argc) {
  Args a{"reg_read$", argc};
  std::string name = a.Text(0);
  std::string def = argc >= 2 ? a.Text(1) : std::string();
  if (a.bad) return ResultText(def);
  char buffer[kRegReadBuffer];
  RegGetString(GetRegGlobalKey(), GetRegLocalKey(), name.c_str(), def.c_str(), buffer, sizeof buffer);
  return ResultText(buffer);
}

int get_variable(int argc) { return GetInt("get_variable", argc, Missing::Report); }
int get_variable_silent(int argc) { return GetInt("get_variable_silent", argc, Missing::Silent); }
int get_variable_s(int argc) { return GetText("get_variable$", argc, Missing::Report); }
int get_variable_silent_s(int argc) { return GetText("get_variable_silent$", argc, Missing::Silent); }

int set_variable(int argc) {
  Args a{"set_variable", argc};
  std::string name = a.Text(0);
  ValueCell* value = a.At(1);
  if (a.bad) return ResultInt(0);
  std::string decorated = Decorate(name);
  int scope;
  switch (name.empty() ? 0 : name[0]) {
    case '#': scope = kScopeEternal; break;
    case '@': scope = kScopeGlobal; break;
    case '%': scope = kScopeThread; break;
    case '_':
      ScriptError(SJ("set_variable : [ %s ]ローカル変数は設定できません"), decorated.c_str());
      return ResultInt(0);
    default:
      ScriptError(SJ("set_variable : [ %s ]変数名が間違っています"), decorated.c_str());
      return ResultInt(0);
  }
  if (scope == kScopeThread && !CurrentThread()) return ResultInt(0);

  uint32_t hash = Crc32String(decorated);
  ValueCell* cell = FindVariableIn(scope, hash, nullptr);
  if (!cell) {
    ValueCell fresh{};
    fresh.hash = hash;
    fresh.type = value->type;
    fresh.scope = int16_t(scope);
    InitVariableValue(fresh);
    cell = StoreVariable(fresh, nullptr);
    if (!cell) return ResultInt(0);
  }
  // Only ints and strings are stored; any other value leaves the variable as it was.
  if (value->type != kTypeInt && value->type != kTypeString) return ResultInt(0);
  if (cell->type != value->type) {
    // The name's type suffix says the payload's kind; another kind would be misread.
    ScriptError(SJ("set_variable : 変数[ %s ]の型が違います"), decorated.c_str());
    return ResultInt(0);
  }
  if (value->type == kTypeInt) {
    cell->v.raw = 0;
    cell->v.i = value->v.i;
  } else {
    ValueCell old = *cell;
    cell->v.str = value->v.str ? value->v.str : NewString("");
    if (value->v.str) AddRef(*cell);
    ReleaseValue(old);
  }
  return ResultInt(0);
}

}  // namespace builtins
