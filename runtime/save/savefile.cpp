#include "runtime/debug/error.h"
#include "runtime/save/save_internal.h"

namespace {
bool g_save_point = false;
bool NotBuilt(const char* what) {
  ScriptWarning("%s : not built yet", what);
  return false;
}
}  // namespace

bool HasSavePoint() { return g_save_point; }
void ClearSavePointFlag() { g_save_point = false; }
bool LoadByFileDialog() { return NotBuilt("load by file dialog"); }
void SaveByFileDialog() { NotBuilt("save by file dialog"); }
bool QuickLoad() { return NotBuilt("quick load"); }
void QuickSave() { NotBuilt("quick save"); }
