// tavoro: runs a game folder. Until the window and the screen exist, it runs
// the start script headless and reports what the run did.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/random.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/loose_source.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  InstallOutOfMemoryHandler();
  SeedRandom(uint32_t(platform::UnixSeconds()));
  SetLooseObjectFolder(folder);
  SetObjectSource(LooseObjectSource);

  VarTableInit(EternalTable());
  VarTableInit(GlobalTable());
  SwitchScriptThread(CreateScriptThread(0));
  ScriptObject* start = ReadObjectFile("start");
  std::printf("loaded %s: %u functions, %u bytes of code\n", start->name, start->function_count,
              start->code_size);

  // "$init@GLOBAL" runs to its end first, then the entry function.
  CallFrame* f = CurrentFrame();
  f->pc = FindFunction(Crc32String("$init@GLOBAL"));
  int r = RunInterpreter();
  std::printf("$init@GLOBAL finished (%d)\n", r);

  SwitchScriptThread(CreateScriptThread(0));
  LoadObjectAndEnter("start");
  uint32_t t0 = platform::TimeGetTime();
  r = RunInterpreter();
  std::printf("entry finished (%d) after %u ms\n", r, platform::TimeGetTime() - t0);

  for (const ValueCell& c : GlobalTable().cells) {
    if (c.type == kTypeInt) std::printf("global %08X = %d\n", c.hash, c.v.i);
    else if (c.type == kTypeString)
      std::printf("global %08X = \"%s\"\n", c.hash, platform::Cp932ToUtf8(CellText(c)).c_str());
  }
  return 0;
}
