/*
 * Keeps one list of event handlers and turns a fired event into calls pushed onto threads' call
 * stacks. Firing takes the arguments off the current stack, gives every injected call its own
 * references to them, and releases the originals at the end. The injected frames wait until their
 * thread next executes code. The list order decides how calls stack up on a thread, and a global
 * lock suspends the removal of handlers.
 */
#include "runtime/vm/events.h"

#include <list>
#include <vector>

#include "runtime/debug/error.h"
#include "runtime/resources/hash.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/vm/builtins.h"
#include "runtime/vm/object.h"
#include "runtime/vm/thread.h"
#include "runtime/vm/value.h"

namespace {

std::list<EventHandler> g_handlers;  // head first
// While set, no handler leaves the list; adding and firing go on as usual.
bool g_lock = false;

// Takes the n event arguments off the current stack, first argument first.
std::vector<ValueCell> TakeArguments(int n) {
  std::vector<ValueCell> args;
  ScriptThread* t = CurrentThread();
  CallFrame& f = t->frames[t->depth];
  int avail = int(f.top - f.base);
  if (n > avail) {
    ScriptError("%s", SJ("イベントの引数がスタックにありません"));
    n = avail;
  }
  for (int k = 0; k < n; ++k) args.push_back(t->stack[f.top - 1 - uint32_t(k)]);
  // The top drops without releasing the cells: their references now belong to the returned vector,
  // and ReleaseArguments must give them back.
  f.top -= uint32_t(n < 0 ? 0 : n);
  return args;
}

void ReleaseArguments(std::vector<ValueCell>& args) {
  for (ValueCell& c : args) ReleaseValue(c);
}

// Injects a call of the handler on top of the owner's call stack.
void Inject(ScriptThread* owner, uint32_t handler, const std::vector<ValueCell>& args) {
  // The push helpers work on the current thread, so the owner is made current for the duration.
  ScriptThread* prev = SwitchScriptThread(owner);
  // The interrupted code expects no value from this call, so the handler's result is dropped on
  // return.
  owner->frames[owner->depth].discard = 1;
  PushFrame(owner);
  // Pushed last argument first so they keep the order they had when fired.
  for (auto it = args.rbegin(); it != args.rend(); ++it) {
    ValueCell c;
    CopyValueRef(c, *it);
    PushValue(c);
  }
  // The layout of an ordinary script call: for arguments a and b the cells are b, a, 2, and base
  // points just past the count. The argument instruction reads the count at base - 1 and a at base
  // - 2.
  PushInt(int32_t(args.size()));
  CallFrame& f = owner->frames[owner->depth];
  f.base = f.top;
  f.pc = handler;
  SwitchScriptThread(prev);
}

}  // namespace

uint32_t EventKey(std::string_view sjis_name) { return Crc32String(sjis_name); }

void SetEventLock(bool on) { g_lock = on; }

void MakeEventsPermanent() {
  for (EventHandler& h : g_handlers) h.permanent = true;
}

void ReleaseTemporaryEvents() {
  if (g_lock) return;
  g_handlers.remove_if([](const EventHandler& h) { return !h.permanent; });
}

void ReleaseThreadEvents(ScriptThread* t) {
  if (g_lock || !t) return;
  int32_t id = t->id;
  g_handlers.remove_if([id](const EventHandler& h) { return !h.permanent && h.owner == id; });
}

void ReleaseEventAll() {
  // The permanent marks go even under the lock; the handlers then stay for now, but a later
  // release can remove them.
  for (EventHandler& h : g_handlers) h.permanent = false;
  if (!g_lock) g_handlers.clear();
}

int EventHandlerCount() { return int(g_handlers.size()); }

void FireEvent(uint32_t key, int n, bool push_result) {
  std::vector<ValueCell> args = TakeArguments(n);
  // Pushed before any injection: if the current thread owns a handler, its current frame is
  // afterwards the handler's, and the 0 would land there.
  if (push_result) PushInt(0);
  // Later injections lie on top, so of two handlers on one thread the one further down the list
  // runs first.
  for (auto it = g_handlers.begin(); it != g_handlers.end();) {
    if (it->key != key) {
      ++it;
      continue;
    }
    if (ScriptThread* owner = FindScriptThread(it->owner)) {
      Inject(owner, it->handler, args);
      ++it;
    } else if (!g_lock && !it->permanent) {
      // Handlers of vanished threads are cleared out here, when their event next fires.
      it = g_handlers.erase(it);
    } else {
      ++it;
    }
  }
  ReleaseArguments(args);
}

void FireEventOnThread(uint32_t key, int32_t id, int n, bool push_result) {
  std::vector<ValueCell> args = TakeArguments(n);
  if (push_result) PushInt(0);
  // The registering owner is ignored: every handler of this key runs on the given thread. Walking
  // backwards puts the list's head on top, so it runs first.
  if (ScriptThread* t = FindScriptThread(id))
    for (auto it = g_handlers.rbegin(); it != g_handlers.rend(); ++it)
      if (it->key == key) Inject(t, it->handler, args);
  ReleaseArguments(args);
}

namespace builtins {

namespace {

int Register(int argc, bool at_head) {
  std::string_view name = ArgString(argc, 0, "");
  ValueCell* h = StackArg(1);
  uint32_t hash = (argc > 1 && h && !IsObjectType(h->type)) ? h->v.bits : 0;
  // The function is resolved to an address now, not at firing. Registering the same pair twice
  // adds two entries, and both are called.
  EventHandler e{CurrentThread()->id, false, EventKey(name), FindFunction(hash)};
  if (at_head) g_handlers.push_front(e);
  else g_handlers.push_back(e);
  PushInt(0);
  return 0;
}

}  // namespace

int event_hook(int argc) { return Register(argc, false); }
int event_hook_first(int argc) { return Register(argc, true); }

int event_release(int argc) {
  uint32_t key = EventKey(ArgString(argc, 0, ""));
  ValueCell* h = StackArg(1);
  uint32_t hash = (argc > 1 && h && !IsObjectType(h->type)) ? h->v.bits : 0;
  uint32_t address = FindFunction(hash);
  int32_t owner = CurrentThread()->id;
  if (!g_lock)
    g_handlers.remove_if([&](const EventHandler& e) {
      return !e.permanent && e.owner == owner && e.key == key && e.handler == address;
    });
  PushInt(0);
  return 0;
}

void do_event(int argc, int discard) {
  if (argc < 1) {
    ScriptError("%s", SJ("do_event : 引数が不足しています"));
    if (!discard) PushInt(0);
    return;
  }
  // The key is computed before the pop, which may free the name's text. The event's own arguments
  // are then on top, as FireEvent expects.
  uint32_t key = EventKey(CellText(*StackTop()));
  PopValue();
  FireEvent(key, argc - 1, discard == 0);
}

void do_event_single(int argc, int discard) {
  if (argc < 2) {
    ScriptError("%s", SJ("do_event_single : 引数が不足しています"));
    while (argc-- > 0) PopValue();
    if (!discard) PushInt(0);
    return;
  }
  ValueCell* idc = StackTop();
  // An id that is not an int counts as -1, which selects the current thread.
  int32_t id = idc->type == kTypeInt ? idc->v.i : -1;
  PopValue();
  if (id == -1) id = CurrentThread()->id;
  uint32_t key = EventKey(CellText(*StackTop()));
  PopValue();
  FireEventOnThread(key, id, argc - 2, discard == 0);
}

}  // namespace builtins
