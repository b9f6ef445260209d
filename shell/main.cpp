// tavoro: runs a game folder. Until the window and the screen exist, it runs
// the start script headless and reports what the run did.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/memory.h"
#include "runtime/resources/random.h"
#include "runtime/save/reset.h"
#include "runtime/vm/events.h"
#include "runtime/vm/interp.h"
#include "runtime/resources/filelookup.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  InstallOutOfMemoryHandler();
  SeedRandom(uint32_t(platform::UnixSeconds()));
  SetBaseFolder(platform::AbsolutePath(folder));

  ResetRuntime();
  ScriptObject* start = ReadObjectFile("start");
  std::printf("loaded %s: %u functions, %u bytes of code\n", start->name, start->function_count,
              start->code_size);

  // "$init@GLOBAL" runs to its end first; what it leaves survives every reset.
  CurrentFrame()->pc = FindFunction(Crc32String("$init@GLOBAL"));
  SetEventLock(true);
  int r = RunInterpreter();
  SetEventLock(false);
  MakeEventsPermanent();
  std::printf("$init@GLOBAL finished (%d)\n", r);

  // One run of the entry function with the start event (not loaded, "", no text window).
  ResetRuntime();
  LoadObjectAndEnter("start");
  PushInt(0);       // text-window flag
  PushString("");   // the second argument is always empty
  PushInt(0);       // loaded flag, on top as the first argument
  FireEvent(EventKey(kStartEventName), 3, false);
  uint32_t t0 = platform::TimeGetTime();
  r = RunInterpreter();
  std::printf("entry finished (%d) after %u ms\n", r, platform::TimeGetTime() - t0);

  for (const ValueCell& c : GlobalTable().cells) {
    if (c.type == kTypeInt) std::printf("global %08X = %d\n", c.hash, c.v.i);
    else if (c.type == kTypeString)
      std::printf("global %08X = \"%s\"\n", c.hash, platform::Cp932ToUtf8(CellText(c)).c_str());
  }
  // The orderly end: files written, everything released in order.
  ExecOut();
  FreeAllObjects();
  return 0;
}
