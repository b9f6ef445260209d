#include "graphics/image/image_builtins.h"

#include <string>

#include "graphics/image/image.h"
#include "runtime/vm/builtin_args.h"

namespace builtins {

int pic_is_exist(int argc) {
  BuiltinArgs a{"pic_is_exist", argc};
  std::string name = a.Text(0);
  std::string file;
  PushInt(!a.bad && ResolveImageFile(name, &file) == 0 ? 1 : 0);
  return 0;
}

}  // namespace builtins

// An entry without a handler is not built yet and says so when called.
static const NamedBuiltin kTable[] = {
    // image lookup
    {"pic_is_exist", builtins::pic_is_exist, nullptr},
};

std::span<const NamedBuiltin> ImageBuiltinTable() { return kTable; }
