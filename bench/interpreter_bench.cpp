// The interpreter's inner loop against Lua 5.4 doing the same work: per
// iteration a local counter, a global accumulator, integer arithmetic, a
// script function call with two arguments and a call of a builtin that
// returns at once. Both run n iterations inside one call.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ui.h"
#include "runtime/resources/hash.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"
#include "tools/kvoasm/kvoasm.h"

namespace {

// sum = sum + add(i, 3) with add(a, b) = a + b * 2, then thread_is_exist(i).
// The first argument is pushed last (it sits just below the count).
std::string LoopSource(int64_t n) {
  return R"(
.entry main
.func "$add@GLOBAL" add

add:
  args int int
  load local int - slot=-2
  load local int - slot=-3
  int 2
  mul.i
  add.i
  ret

main:
  locals int
  int 0
  set.i.p global int "@sum@GLOBAL"
loop:
  load local int - slot=0
  int )" + std::to_string(n) + R"(
  lt.i
  jf done
  load global int "@sum@GLOBAL"
  int 3
  load local int - slot=0
  call "$add@GLOBAL" 2
  add.i
  set.i.p global int "@sum@GLOBAL"
  load local int - slot=0
  bcall thread_is_exist 1
  pop
  int 1
  addset.i.p local int - slot=0
  jmp loop
done:
  ret
)";
}

int64_t ExpectedSum(int64_t n) { return n * (n - 1) / 2 + 6 * n; }

std::vector<uint8_t> g_script;

bool SourceExists(std::string_view) { return true; }
uint64_t SourceTime(std::string_view) { return 1; }
bool SourceRead(std::string_view, std::vector<uint8_t>* out) {
  *out = g_script;
  return true;
}
const ObjectSource kSource{SourceExists, SourceTime, SourceRead};

void BM_Interpreter(benchmark::State& state) {
  const int64_t n = state.range(0);
  platform::SetHeadless(true);
  platform::ClearShownBoxes();
  platform::UseFakeClock(true);
  platform::SetFakeTime(1000);
  FreeAllScriptThreads();
  FreeAllObjects();
  VarTableInit(EternalTable());
  VarTableInit(GlobalTable());
  g_script = kvoasm::AssembleOrThrow(LoopSource(n));
  SetObjectSource(&kSource);
  const uint32_t sum_hash = Crc32String("@sum@GLOBAL");
  const int32_t want = int32_t(uint32_t(uint64_t(ExpectedSum(n))));
  for (auto _ : state) {
    SwitchScriptThread(CreateScriptThread(0));
    LoadObjectAndEnter("bench");
    int rc = RunInterpreter();
    ValueCell* sum = FindStaticVariable(sum_hash);
    if (rc != kExecEnd || !sum || sum->type != kTypeInt || sum->v.i != want || !platform::ShownBoxes().empty()) {
      state.SkipWithError("the script loop went wrong");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  FreeAllScriptThreads();
  FreeAllObjects();
  SetObjectSource(nullptr);
}
BENCHMARK(BM_Interpreter)->Arg(1000000)->Unit(benchmark::kMillisecond);

int LuaNop(lua_State* L) {
  lua_pushinteger(L, 0);
  return 1;
}

// add is a local function (an upvalue), sum and nop are globals.
const char kLuaLoop[] = R"(
local function add(a, b) return a + b * 2 end
function run(n)
  sum = 0
  local i = 0
  while i < n do
    sum = sum + add(i, 3)
    nop(i)
    i = i + 1
  end
  return sum
end
)";

void BM_Lua(benchmark::State& state) {
  const int64_t n = state.range(0);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "nop", LuaNop);
  if (luaL_dostring(L, kLuaLoop) != LUA_OK) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_getglobal(L, "run");
    lua_pushinteger(L, lua_Integer(n));
    if (lua_pcall(L, 1, 1, 0) != LUA_OK || lua_tointeger(L, -1) != ExpectedSum(n)) {
      state.SkipWithError("the Lua loop went wrong");
      break;
    }
    lua_pop(L, 1);
  }
  state.SetItemsProcessed(state.iterations() * n);
  lua_close(L);
}
BENCHMARK(BM_Lua)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
