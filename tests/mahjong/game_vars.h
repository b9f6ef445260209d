// The mahjong game's script variables as a game declares them, and calls of
// the mahjong builtins as a script makes them: arguments on the value stack,
// the first on top, one int result.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "runtime/vm/value.h"

namespace mjtest {

struct GameVariable {
  const char* name;
  int d1, d2;  // 0, 0: an int; else an int array of d1 x d2
};
// Every variable the engine exchanges, in the order of the exchange.
std::span<const GameVariable> GameVariables();

ValueCell* DeclareVar(std::string_view name, int type, int d0, int d1, int d2, int16_t scope);
ValueCell* DeclareIntVar(std::string_view name, int32_t value);
ArrayObject* DeclareArrayVar(std::string_view name, int d0, int d1, int d2);

// Declares every game variable as a new game would hold it: zeros, and
// both dora lists empty (-1). Creates the main thread the builtins run on.
void DeclareFreshGame(int players);

ValueCell* VarCell(std::string_view name);
int32_t VarInt(std::string_view name);
void SetVarInt(std::string_view name, int32_t v);
int32_t VarElem(std::string_view name, int k);
void SetVarElem(std::string_view name, int k, int32_t v);
// A whole array variable's first values (the rest untouched).
void SetVarArray(std::string_view name, std::initializer_list<int32_t> values, int first = 0);

// A wall laid out by hand for a game of four: these ids at positions 0 on,
// nothing drawn, the listed positions reserved.
void LayWall(const std::vector<int32_t>& ids, const std::vector<int>& reserved = {});

// Calls a builtin of the dispatcher's table by name, the way a script does.
int32_t CallMahjong(std::string_view builtin, std::initializer_list<int32_t> args = {});
int32_t CallMahjong(std::string_view builtin, const std::vector<int32_t>& args);

}  // namespace mjtest
