// The dispatcher's table is made of every subsystem's builtins; a new
// subsystem adds its table here.
#include "graphics/image/image_builtins.h"
#include "graphics/page/page_builtins.h"
#include "graphics/screen/screen_builtins.h"
#include "graphics/sprite/sprite_builtins.h"
#include "graphics/text/text_builtins.h"
#include "mahjong/mahjong_builtins.h"
#include "runtime/debug/debug_builtins.h"
#include "runtime/save/save_builtins.h"
#include "runtime/vm/builtins.h"
#include "shell/shell_builtins.h"
#include "sound/builtins/sound_builtins.h"
#include "sound/movie/movie_builtins.h"

// Replaces whatever the caller's vector held with the twelve tables listed here. The spans only
// refer to their entries and do not own them, so each table must stay alive and in place for as
// long as the dispatcher reads through this vector.
void GatherBuiltinTables(std::vector<std::span<const NamedBuiltin>>& tables) {
  tables = {CoreBuiltinTable(),  DebugBuiltinTable(),  SaveBuiltinTable(),
            ShellBuiltinTable(), PageBuiltinTable(),   ImageBuiltinTable(),
            SpriteBuiltinTable(), ScreenBuiltinTable(), TextBuiltinTable(),
            SoundBuiltinTable(), MovieBuiltinTable(),  MahjongBuiltinTable()};
}
