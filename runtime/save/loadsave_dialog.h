// The built-in load/save dialog "LOADSAVE": ten pages of ten slots (and, when
// loading, the auto and quick saves), the selected slot's texts and thumbnail.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int32_t kLoadSaveAutoQuickPage = 1101;

// One row of a page: the slot it stands for (-1 for none) and its five cells.
struct LoadSaveRow {
  int32_t slot = -1;
  std::string cells[5];  // No, title, comment, date, NEW (CP932)
};
std::vector<LoadSaveRow> LoadSaveRows(int32_t page, int32_t new_slot);

// Shows the dialog: load (1) or save (0); the chosen slot or -1.
int32_t LoadSaveDialog(int mode, int32_t new_slot);

namespace builtins {
int loadsave_dialog(int argc);
}  // namespace builtins
