// The instruction set: constants, variables, control flow, calls, operators
// and assignments, executed for the current thread until its turn ends.
#include <bit>
#include <climits>
#include <cstring>
#include <iterator>

#include "platform/text.h"
#include "runtime/debug/error.h"
#include "runtime/resources/sjis_literal.h"
#include "runtime/save/readmark.h"
#include "runtime/vm/builtins.h"
#include "runtime/vm/interp.h"
#include "runtime/vm/object.h"
#include "runtime/vm/opcodes.h"
#include "runtime/vm/thread.h"

namespace {

// Code is little-endian, as the host: a word is one load.
static_assert(std::endian::native == std::endian::little);
inline uint16_t Rd16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int16_t RdI16(const uint8_t* p) { return int16_t(Rd16(p)); }
inline uint32_t Rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Wr16(uint8_t* p, int16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint16_t(v) >> 8);
}
inline void Wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

ScriptThread* T() { return CurrentThread(); }
CallFrame* F() { return CurrentFrame(); }
ValueCell& Cell(uint32_t i) { return CurrentThread()->stack[i]; }

// Reports are out of line so the hot paths around them stay small.
[[gnu::cold, gnu::noinline]] void OutsideCode(CallFrame* f) {
  ScriptError(SJ("コード[%08X]がスクリプトの外にあります"), f->pc);
  f->pc = 0;
}
[[gnu::cold, gnu::noinline]] void StackEmpty() { ScriptError("%s", SJ("スタックが空です")); }

// Operand bytes at the pc; the pc moves past them. Null (after a report, and
// with the frame set to return) when they run past the script's code.
uint8_t* Operand(uint32_t n) {
  CallFrame* f = F();
  uint8_t* p = CodeAt(f->pc, n);
  if (!p) {
    OutsideCode(f);
    return nullptr;
  }
  f->pc += n;
  return p;
}

// A jump target: the offset counts from the end of its own operand.
bool JumpOperand(uint32_t* target) {
  uint8_t* p = Operand(4);
  if (!p) return false;
  *target = F()->pc + Rd32(p);
  return true;
}

bool TopAvailable(int n) {
  CallFrame* f = F();
  if (int64_t(f->top) - int64_t(f->base) >= n) return true;
  StackEmpty();
  return false;
}

// StackArg(k) without the call, once TopAvailable(k + 1) has held (a frame's
// base is never below 1, so the cell is never the reserved cell 0).
ValueCell& TopCell(int k) {
  ScriptThread* t = T();
  return t->stack[t->frames[t->depth].top - 1 - uint32_t(k)];
}

// --- value helpers -------------------------------------------------------------

bool Truth(const ValueCell& c) {
  switch (c.type) {
    case kTypeFloat: return BitsToFloat(c.v.bits) != 0.0f;
    case kTypeString: return c.v.str && c.v.str->length > 1;
    case kTypeInt: return c.v.i != 0;
    default: return c.v.raw != 0;
  }
}

int32_t AsInt(const ValueCell& c) { return IsObjectType(c.type) ? 0 : c.v.i; }
float AsFloat(const ValueCell& c) {
  if (c.type == kTypeInt) return float(c.v.i);
  if (c.type == kTypeFloat) return BitsToFloat(c.v.bits);
  return 0.0f;
}

void SetInt(ValueCell& c, int32_t v) {
  ReleaseValue(c);
  c.type = kTypeInt;
  c.scope = kScopeLocal;
  c.v.raw = uint32_t(v);  // the int in the low half, the rest zero
}
void SetFloat(ValueCell& c, float v) {
  ReleaseValue(c);
  c.type = kTypeFloat;
  c.scope = kScopeLocal;
  c.v.raw = 0;
  c.v.bits = FloatToBits(v);
}

int32_t WrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t WrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }
int32_t WrapMul(int32_t a, int32_t b) { return int32_t(uint32_t(a) * uint32_t(b)); }
int32_t IntDiv(int32_t a, int32_t b) {
  if (b == 0) return WrapMul(a, 10000);
  if (a == INT32_MIN && b == -1) return INT32_MIN;
  return a / b;
}
int32_t IntRem(int32_t a, int32_t b) {
  if (b == 0 || (a == INT32_MIN && b == -1)) return 0;
  return a % b;
}
int32_t Shl(int32_t a, int32_t b) { return int32_t(uint32_t(a) << (uint32_t(b) & 31)); }
int32_t Shr(int32_t a, int32_t b) { return a >> (uint32_t(b) & 31); }
float FloatDiv(float a, float b) { return b == 0.0f ? a / 0.00001f : a / b; }

void PushNeutral(int type) {
  ValueCell c{0, int16_t(type), kScopeLocal, {0}};
  if (type < kTypeInt || type > kTypeStringArray) c.type = kTypeInt;
  InitVariableValue(c);
  PushValue(c);
}

void TypeMismatch() {
  ScriptError("%s", SJ("発見した変数のタイプが違うエラー\nスタックに積まれて居ないのに参照したんではないか？"));
}

void MissingArray() { ScriptError("%s", SJ("Array : イニシャライズされていない配列を参照しました")); }

struct VarOperand {
  uint16_t flags;
  uint32_t hash;
  int16_t slot;
  uint8_t* slot_ptr;
  int mod() const { return flags & 7; }
  int unary() const { return (flags >> 3) & 3; }
  int scope() const { return (flags >> 5) & 7; }
  int type() const { return (flags >> 8) & 7; }
  int nidx() const { return (flags >> 11) & 3; }
  ValueCell Key(int type) const { return ValueCell{hash, int16_t(type), int16_t(scope()), {0}}; }
};

bool ReadVar(VarOperand* v) {
  uint8_t* p = Operand(8);
  if (!p) return false;
  v->flags = Rd16(p);
  v->hash = Rd32(p + 2);
  v->slot = RdI16(p + 6);
  v->slot_ptr = p + 6;
  return true;
}

// Finds a variable through the operand's cache slot, writing a new index back.
ValueCell* Lookup(VarOperand& v, int /*type: lookups go by scope and hash*/) {
  int16_t slot = v.slot;
  ValueCell* c = FindVariableIn(v.scope(), v.hash, &slot);
  if (slot != v.slot) {
    Wr16(v.slot_ptr, slot);
    v.slot = slot;
  }
  return c;
}

ValueCell* Store(VarOperand& v, const ValueCell& value) {
  int16_t slot = v.slot;
  ValueCell* c = StoreVariable(value, &slot);
  if (slot != v.slot) {
    Wr16(v.slot_ptr, slot);
    v.slot = slot;
  }
  return c;
}

ValueCell* LookupOrCreate(VarOperand& v, int type) {
  if (ValueCell* c = Lookup(v, type)) return c;
  if (v.scope() == kScopeLocal) return nullptr;
  ValueCell fresh = v.Key(type);
  InitVariableValue(fresh);
  ValueCell* c = Store(v, fresh);
  if (!c) ReleaseValue(fresh);  // a scope without a table
  return c;
}

int32_t ApplyIntModifier(int32_t* var, int mod) {
  int32_t old = *var;
  switch (mod) {
    case 1: return *var = WrapAdd(old, 1);
    case 2: return *var = WrapSub(old, 1);
    case 3: *var = WrapAdd(old, 1); return old;
    case 4: *var = WrapSub(old, 1); return old;
    default: return old;
  }
}

float ApplyFloatModifier(uint32_t* bits, int mod) {
  float old = BitsToFloat(*bits);
  float now = old;
  switch (mod) {
    case 1: case 3: now = old + 1.0f; break;
    case 2: case 4: now = old - 1.0f; break;
    default: break;
  }
  *bits = FloatToBits(now);
  return (mod == 3 || mod == 4) ? old : now;
}

int32_t ApplyIntUnary(int32_t v, int unary) {
  switch (unary) {
    case 1: return WrapSub(0, v);
    case 2: return v == 0 ? 1 : 0;
    case 3: return ~v;
    default: return v;
  }
}

void PushTagged(int32_t i_or_bits, int type, uint32_t hash) {
  ValueCell c{hash, int16_t(type == kTypeFloat ? kTypeFloat : kTypeInt), kScopeLocal, {0}};
  c.v.raw = 0;  // the whole payload, as PushInt and PushFloat leave it
  c.v.i = i_or_bits;
  PushValue(c);
}

// --- opcodes --------------------------------------------------------------------

void OpLoad() {
  VarOperand v;
  if (!ReadVar(&v)) return;
  int type = v.type();
  ValueCell* c = LookupOrCreate(v, type > kTypeStringArray ? kTypeInt : type);
  if (!c) {
    PushNeutral(type);
    return;
  }
  bool ok = type == kTypeFloat ? (c->type == kTypeInt || c->type == kTypeFloat) : c->type == type;
  if (!ok) {
    TypeMismatch();
    PushNeutral(type);
    return;
  }
  if (type == kTypeInt) {
    int32_t r = ApplyIntModifier(&c->v.i, v.mod());
    PushTagged(ApplyIntUnary(r, v.unary()), kTypeInt, v.hash);
  } else if (type == kTypeFloat) {
    uint32_t bits;
    if (c->type == kTypeFloat) bits = FloatToBits(ApplyFloatModifier(&c->v.bits, v.mod()));
    else bits = c->v.bits;  // an int variable read as float keeps its raw bits
    if (v.unary() == 1) bits ^= 0x80000000u;
    PushTagged(int32_t(bits), kTypeFloat, v.hash);
  } else {
    ValueCell copy;
    CopyValueRef(copy, *c);
    copy.hash = v.hash;
    copy.scope = kScopeLocal;
    PushValue(copy);
  }
}

// The array a variable operand names, created (after a report) when missing.
ArrayObject* ArrayFor(VarOperand& v, int array_type) {
  ValueCell* c = Lookup(v, array_type);
  if (!c) {
    MissingArray();
    if (v.scope() == kScopeLocal) return nullptr;
    ValueCell fresh = v.Key(array_type);
    InitVariableValue(fresh);
    c = Store(v, fresh);
    if (!c) {
      ReleaseValue(fresh);  // a scope without a table
      return nullptr;
    }
  }
  if (c->type != array_type || !c->v.arr) {
    TypeMismatch();
    return nullptr;
  }
  return c->v.arr;
}

void DropIndices(int n) {
  for (int k = 0; k < n; ++k) PopRawInt();
}

void OpLoadElement() {
  VarOperand v;
  if (!ReadVar(&v)) return;
  int elem = v.type();
  if (elem > kTypeString) elem -= 3;
  if (elem < kTypeInt || elem > kTypeString) elem = kTypeInt;
  int nidx = v.nidx() ? v.nidx() : 1;
  ArrayObject* a = ArrayFor(v, elem + 3);
  if (!a) {
    DropIndices(nidx);
    PushNeutral(elem);
    return;
  }
  int32_t pos = ArrayElementIndex(a, nidx);
  if (pos < 0) {
    PushNeutral(elem);
    return;
  }
  if (elem == kTypeString) {
    StringObject* s = ArrayStrings(a)[pos];
    ValueCell c{v.hash, kTypeString, kScopeLocal, {0}};
    if (s) {
      ++s->refs;
      c.v.str = s;
    } else {
      c.v.str = NewString("");
    }
    PushValue(c);
    return;
  }
  uint32_t* w = &ArrayWords(a)[pos];
  if (elem == kTypeInt) {
    int32_t x = int32_t(*w);
    int32_t r = ApplyIntModifier(&x, v.mod());
    *w = uint32_t(x);
    PushTagged(ApplyIntUnary(r, v.unary()), kTypeInt, v.hash);
  } else {
    uint32_t bits = FloatToBits(ApplyFloatModifier(w, v.mod()));
    if (v.unary() == 1) bits ^= 0x80000000u;
    PushTagged(int32_t(bits), kTypeFloat, v.hash);
  }
}

void OpCall(bool discard) {
  uint8_t* p = Operand(10);
  if (!p) return;
  uint32_t hash = Rd32(p);
  int n = RdI16(p + 8);
  ScriptThread* t = T();
  CallFrame* f = F();
  int avail = int(f->top - f->base);
  if (n < 0 || n > avail) {
    ScriptError("%s", SJ("関数呼び出しの引数がスタックにありません"));
    n = n < 0 ? 0 : avail;
  }
  PushInt(n);
  f->discard = discard ? 1 : 0;
  PushFrame(t);
  t->frames[t->depth - 1].top -= uint32_t(n + 1);
  uint32_t target = Rd32(p + 4);
  if (target == 0 || !CodeAt(target, 2)) {
    target = FindFunction(hash);
    Wr32(p + 4, target);
  }
  F()->pc = target;
}

void OpLocals() {
  uint8_t* p = Operand(2);
  if (!p) return;
  uint16_t n = Rd16(p);
  uint8_t* types = Operand(n);
  if (!types) return;
  for (uint16_t k = 0; k < n; ++k) PushNeutral(types[k]);
}

// Returns from the current frame. from_opcode: the pc stands past a return
// opcode (a frame with pc 0 returns without one).
void OpReturn(bool from_opcode) {
  for (;;) {
    ScriptThread* t = T();
    CallFrame* f = F();
    if (f->on_return) {
      f->pc = f->on_return;
      f->on_return = 0;
      return;
    }
    if (t->depth == 0) {
      switch (t->state) {
        case kThreadRunning: t->state = kThreadEndRequested; break;
        case kThreadOnReturn: t->state = kThreadDone; break;
        case kThreadExitFunction: t->state = kThreadTerminated; break;
        default:
          if (from_opcode) f->pc -= 2;  // repeats at the next turn
          break;
      }
      SetExecState(kExecEndTurn);
      return;
    }
    uint32_t end = f->top;
    --t->depth;
    CallFrame* c = F();
    if (end > c->top) {
      if (!c->discard) {
        for (uint32_t k = c->top; k + 1 < end; ++k) ReleaseValue(Cell(k));
        Cell(c->top) = Cell(end - 1);
        ++c->top;
      } else {
        for (uint32_t k = c->top; k < end; ++k) ReleaseValue(Cell(k));
      }
    } else if (!c->discard) {
      PushInt(0);
    }
    if (c->pc != 0) return;
    from_opcode = false;
  }
}

void OpJump(int op) {
  uint32_t target;
  if (!JumpOperand(&target)) return;
  if (op == kOpJump) {
    F()->pc = target;
    return;
  }
  if (!TopAvailable(1)) return;
  bool truth = Truth(TopCell(0));
  PopValue();
  if (truth == (op == kOpJumpTrue)) F()->pc = target;
}

constexpr uint32_t kSwitchSubjectHash = kSwitchSubject;

void OpSwitch() {
  uint32_t target;
  if (!JumpOperand(&target)) return;
  if (!TopAvailable(1)) return;
  ValueCell v = *StackTop();
  v.hash = kSwitchSubjectHash;
  v.scope = kScopeThread;
  StoreVariable(v, nullptr);  // takes over the stack's reference
  --F()->top;
  F()->pc = target;
}

// Compares the switch subject with the case value on top: <0, 0, >0, or
// 2 when the two cannot be ordered.
int CompareCase(const ValueCell& s, const ValueCell& c) {
  if (s.type == kTypeString && c.type == kTypeString)
    return platform::SjisCompareNoCase(CellText(s), CellText(c));
  if ((s.type == kTypeFloat || c.type == kTypeFloat) && !IsObjectType(s.type) &&
      !IsObjectType(c.type)) {
    float a = AsFloat(s), b = AsFloat(c);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  if (s.type == kTypeInt && c.type == kTypeInt) return s.v.i < c.v.i ? -1 : s.v.i > c.v.i ? 1 : 0;
  return s.v.raw == c.v.raw && s.type == c.type ? 0 : 2;
}

void OpCase(int op) {
  uint32_t target;
  if (!JumpOperand(&target)) return;
  if (!TopAvailable(1)) return;
  ValueCell key{kSwitchSubjectHash, kTypeInt, kScopeThread, {0}};
  ValueCell* s = FindVariable(key, nullptr);
  ValueCell subject = s ? *s : ValueCell{0, kTypeInt, kScopeThread, {0}};
  int cmp = CompareCase(subject, *StackTop());
  bool hit = false;
  switch (op) {
    case kOpCaseEq: hit = cmp == 0; break;
    case kOpCaseLt: hit = cmp == -1; break;
    case kOpCaseGt: hit = cmp == 1; break;
    case kOpCaseGe: hit = cmp == 0 || cmp == 1; break;
    case kOpCaseLe: hit = cmp == 0 || cmp == -1; break;
  }
  if (!hit) F()->pc = target;
}

void OpArgs() {
  uint8_t* p = Operand(2);
  if (!p) return;
  uint16_t n = Rd16(p);
  uint8_t* types = Operand(n);
  if (!types) return;
  CallFrame* f = F();
  int32_t count = 0;
  if (f->base >= 2 && Cell(f->base - 1).type == kTypeInt) count = Cell(f->base - 1).v.i;
  // A count beyond the cells below the base (a count cell overwritten
  // through slot -1) counts only the cells there, above the dummy cell 0.
  int32_t room = f->base >= 2 ? int32_t(f->base) - 2 : 0;
  if (count > room) count = room;
  if (count < n) {
    ScriptError("%s", SJ("関数のパラメータが不足しています。"));
    for (int k = n - 1; k >= 0; --k) PushNeutral(types[k]);
    PushInt(n);
    f = F();
    f->base = f->top;
    return;
  }
  for (int k = 0; k < n; ++k) {
    uint32_t at = f->base - 2 - uint32_t(k);
    if (Cell(at).type != types[k])
      ScriptError(SJ("関数のパラメータが(%d個中、%d番目)間違っています。"), int(n), k + 1);
  }
}

// The script's upper-case name (with ".KVO") anywhere in the filter text,
// starting on a whole character.
bool FilterHolds(const std::string& filter, const char* name) {
  return platform::SjisFindStr(filter, name) != std::string::npos;
}

void OpLine() {
  uint8_t* p = Operand(2);
  if (!p) return;
  int16_t line = RdI16(p);
  ScriptThread* t = T();
  CallFrame* f = F();
  f->line = line;
  ScriptObject* obj = nullptr;
  if (t->id == 0) {
    if (f->read_mark_state == 0) {
      obj = FindObjectByAddress(f->pc);
      f->read_mark = obj ? obj->read_mark : nullptr;
      f->read_mark_state = f->read_mark ? 1 : -1;
    }
    if (f->read_mark_state < 0) {
      if (t->depth == 0) SetLineRead(false);
    } else {
      // A line outside the bitmap (negative ones too) reads as unread.
      SetLineRead(TestAndSetReadMark(f->read_mark, line));
    }
  }
  const std::string& filter = GetReadFilter();
  if (!filter.empty()) {
    if (!obj) obj = FindObjectByAddress(f->pc);
    if (obj && FilterHolds(filter, obj->name)) SetLineRead(true);
  }
  if (Hooks().debugger_line_check) Hooks().debugger_line_check(line);
}

void ClearWait(CallFrame* f) {
  f->wait_kind = kWaitNone;
  f->wait_deadline = 0;
  f->frame_mark = 0;
}

void OpHandler(int op) {
  uint32_t target;
  if (!JumpOperand(&target)) return;
  ScriptThread* t = T();
  CallFrame* f = F();
  auto take = [&](uint32_t* handler, uint32_t* pending) {
    if (!*pending) return;
    f->pc = target;
    *handler = 0;
    ClearWait(f);
    *pending = 0;
  };
  switch (op) {
    case kOpOnDecide: f->decide_handler = target; take(&f->decide_handler, &t->pending_decide); break;
    case kOpOnCancel: f->cancel_handler = target; take(&f->cancel_handler, &t->pending_cancel); break;
    case kOpOnSkip: f->skip_handler = target; take(&f->skip_handler, &t->pending_skip); break;
    case kOpOnAll:
      f->decide_handler = f->cancel_handler = f->skip_handler = target;
      take(&f->decide_handler, &t->pending_decide);
      take(&f->skip_handler, &t->pending_skip);
      take(&f->cancel_handler, &t->pending_cancel);
      break;
  }
}

void OpResume() {
  ScriptThread* t = T();
  for (int k = t->depth; k >= 0; --k) {
    CallFrame& f = t->frames[k];
    if (f.resume > f.pc) {
      f.pc = f.resume;
      f.resume = 0;
      ClearWait(&f);
      return;
    }
  }
}

void OpJumpTable() {
  uint8_t* p = Operand(2);
  if (!p) return;
  uint16_t n = Rd16(p);
  uint8_t* table = Operand(uint32_t(n) * 4);
  if (!table || !TopAvailable(1)) return;
  int32_t v = PopRawInt();
  if (n == 0) return;
  uint32_t sel = (v < 0 || v >= n) ? n - 1u : uint32_t(v);
  uint32_t entry_end = F()->pc - (uint32_t(n) - sel - 1) * 4;
  F()->pc = entry_end + Rd32(table + sel * 4);
}

// --- operators ------------------------------------------------------------------

// Inline: the dispatch loop folds it for each operator it runs directly.
inline int32_t IntOperation(int oper, int32_t a, int32_t b) {
  switch (oper) {
    case kOperMul: return WrapMul(a, b);
    case kOperDiv: return IntDiv(a, b);
    case kOperRem: return IntRem(a, b);
    case kOperAdd: return WrapAdd(a, b);
    case kOperSub: return WrapSub(a, b);
    case kOperShr: return Shr(a, b);
    case kOperShl: return Shl(a, b);
    case kOperLe: return a <= b;
    case kOperLt: return a < b;
    case kOperGe: return a >= b ? -1 : 0;
    case kOperGt: return a > b;
    case kOperEq: return a == b;
    case kOperNe: return a != b;
    case kOperXor: return a ^ b;
    case kOperLAnd: return a != 0 && b != 0;
    case kOperLOr: return a != 0 || b != 0;
    case kOperAnd: return a & b;
    case kOperOr: return a | b;
  }
  return 0;
}

void BinaryInt(int oper) {
  if (!TopAvailable(2)) return;
  int32_t x = IntOperation(oper, AsInt(TopCell(1)), AsInt(TopCell(0)));
  PopValue();
  SetInt(TopCell(0), x);
}

void BinaryFloat(int oper) {
  if (!TopAvailable(2)) return;
  float a = AsFloat(*StackArg(1)), b = AsFloat(*StackArg(0));
  PopValue();
  ValueCell& l = *StackTop();
  switch (oper) {
    case kOperMul: SetFloat(l, a * b); break;
    case kOperDiv: SetFloat(l, FloatDiv(a, b)); break;
    case kOperAdd: SetFloat(l, a + b); break;
    case kOperSub: SetFloat(l, a - b); break;
    case kOperLe: SetInt(l, a <= b); break;
    case kOperLt: SetInt(l, a < b ? -1 : 0); break;
    case kOperGe: SetInt(l, a >= b ? -1 : 0); break;
    case kOperGt: SetInt(l, a > b); break;
    case kOperEq: SetInt(l, a == b); break;
    case kOperNe: SetInt(l, a != b); break;
  }
}

void BinaryString(int oper) {
  if (!TopAvailable(2)) return;
  ValueCell& r = *StackArg(0);
  ValueCell& l = *StackArg(1);
  if (oper == kOperAdd) {
    std::string joined(CellText(l));
    joined += CellText(r);
    StringObject* s = NewString(joined);
    PopValue();
    ValueCell& top = *StackTop();
    ReleaseValue(top);
    top.type = kTypeString;
    top.scope = kScopeLocal;
    top.v.raw = 0;
    top.v.str = s;
    return;
  }
  int c = platform::SjisCompareNoCase(CellText(l), CellText(r));
  int32_t x = 0;
  switch (oper) {
    case kOperLe: x = c <= 0; break;
    case kOperLt: x = c < 0; break;
    case kOperGe: x = c >= 0; break;
    case kOperGt: x = c > 0; break;
    case kOperEq: x = c == 0; break;
    case kOperNe: x = c != 0; break;
  }
  PopValue();
  SetInt(*StackTop(), x);
}

void BinaryArray(int oper) {
  if (!TopAvailable(2)) return;
  ValueCell& r = *StackArg(0);
  ValueCell& l = *StackArg(1);
  bool same = l.type == r.type && l.v.raw == r.v.raw;
  PopValue();
  SetInt(*StackTop(), oper == kOperEq ? same : !same);
}

void Unary(int op) {
  if (!TopAvailable(1)) return;
  ValueCell& c = *StackTop();
  switch (op) {
    case kOpNot: SetInt(c, AsInt(c) == 0 ? 1 : 0); break;
    case kOpBitNot: SetInt(c, ~AsInt(c)); break;
    case kOpNegInt: SetInt(c, WrapSub(0, AsInt(c))); break;
    case kOpNegFloat: SetFloat(c, -AsFloat(c)); break;
    default: break;
  }
}

void Convert(int op) {
  if (!TopAvailable(1)) return;
  ValueCell& c = *StackTop();
  if (IsObjectType(c.type)) {
    SetInt(c, 0);
    return;
  }
  if (op == kOpFloatToInt) {
    int32_t v = FloatToIntSafe(BitsToFloat(c.v.bits));
    c.type = kTypeInt;
    c.v.raw = 0;
    c.v.i = v;
  } else {
    float v = float(c.v.i);
    c.type = kTypeFloat;
    c.v.raw = 0;
    c.v.bits = FloatToBits(v);
  }
}

// --- assignments ------------------------------------------------------------------

inline int32_t CompoundInt(int asg, int32_t a, int32_t b, bool* keep_var) {
  *keep_var = false;
  switch (asg) {
    case kAsgMul: return WrapMul(a, b);
    case kAsgDiv: return IntDiv(a, b);
    case kAsgRem:
      if (b == 0) {
        *keep_var = true;
        return 0;
      }
      return IntRem(a, b);
    case kAsgAdd: return WrapAdd(a, b);
    case kAsgSub: return WrapSub(a, b);
    case kAsgShl: return Shl(a, b);
    case kAsgShr: return Shr(a, b);
    case kAsgAnd: return a & b;
    case kAsgXor: return a ^ b;
    case kAsgOr: return a | b;
  }
  return a;
}

float CompoundFloat(int asg, float a, float b, bool element) {
  switch (asg) {
    case kAsgMul: return a * b;
    case kAsgDiv:
      if (b == 0.0f) return element ? a * 10000.0f : a / 0.00001f;
      return a / b;
    case kAsgAdd: return a + b;
    case kAsgSub: return a - b;
  }
  return a;
}

void FinishAssign(bool pop) {
  if (pop) PopValue();
}

void AssignVariable(int asg, int type, bool pop) {
  VarOperand v;
  if (!ReadVar(&v)) return;
  if (!TopAvailable(1)) return;
  ValueCell& top = TopCell(0);
  if (asg == kAsgSet) {
    if (type == kTypeInt && top.type == kTypeFloat) SetInt(top, FloatToIntSafe(BitsToFloat(top.v.bits)));
    else if (type == kTypeFloat && top.type == kTypeInt) SetFloat(top, float(top.v.i));
    ValueCell value = top;
    value.hash = v.hash;
    value.scope = int16_t(v.scope());
    if (IsObjectType(value.type)) AddRef(value);
    if (!Store(v, value)) ReleaseValue(value);
    FinishAssign(pop);
    return;
  }
  ValueCell* var = Lookup(v, top.type);
  if (!var) {
    if (v.scope() == kScopeLocal) {
      FinishAssign(pop);
      return;
    }
    ValueCell fresh = v.Key(top.type);
    InitVariableValue(fresh);
    var = Store(v, fresh);
    if (!var) {
      ReleaseValue(fresh);  // a scope without a table
      FinishAssign(pop);
      return;
    }
  }
  ValueCell& right = TopCell(0);
  if (type == kTypeString) {
    if (var->type != kTypeString) {
      TypeMismatch();
      FinishAssign(pop);
      return;
    }
    std::string joined(CellText(*var));
    joined += CellText(right);
    StringObject* s = NewString(joined);
    ReleaseString(var->v.str);
    var->v.str = s;
    if (var == &right) {  // a local slot naming the operand's own cell
      FinishAssign(pop);
      return;
    }
    ReleaseValue(right);
    right.type = kTypeString;
    right.scope = kScopeLocal;
    right.v.str = s;
    ++s->refs;
    FinishAssign(pop);
    return;
  }
  if (IsObjectType(var->type)) {
    TypeMismatch();
    FinishAssign(pop);
    return;
  }
  if (type == kTypeInt) {
    bool keep = false;
    int32_t r = CompoundInt(asg, var->v.i, AsInt(right), &keep);
    if (!keep) var->v.i = r;
    SetInt(right, r);
  } else {
    float r = CompoundFloat(asg, BitsToFloat(var->v.bits), AsFloat(right), false);
    var->v.bits = FloatToBits(r);
    SetFloat(right, r);
  }
  FinishAssign(pop);
}

void AssignElement(int asg, int elem, bool pop) {
  VarOperand v;
  if (!ReadVar(&v)) return;
  int nidx = v.nidx() ? v.nidx() : 1;
  ArrayObject* a = ArrayFor(v, elem + 3);
  if (!a) {
    DropIndices(nidx);
    FinishAssign(pop);
    return;
  }
  int32_t pos = ArrayElementIndex(a, nidx);
  if (pos < 0 || !TopAvailable(1)) {
    FinishAssign(pop);
    return;
  }
  ValueCell& right = *StackTop();
  if (elem == kTypeString) {
    StringObject** e = &ArrayStrings(a)[pos];
    if (asg == kAsgSet) {
      StringObject* s = right.type == kTypeString && right.v.str ? right.v.str : nullptr;
      if (s) ++s->refs;
      else s = NewString("");
      ReleaseString(*e);
      *e = s;
    } else {
      std::string joined(*e ? StringView(*e) : std::string_view());
      joined += CellText(right);
      StringObject* s = NewString(joined);
      ReleaseString(*e);
      *e = s;
      ReleaseValue(right);
      right.type = kTypeString;
      right.scope = kScopeLocal;
      right.v.str = s;
      ++s->refs;
    }
    FinishAssign(pop);
    return;
  }
  uint32_t* w = &ArrayWords(a)[pos];
  if (asg == kAsgSet) {
    *w = IsObjectType(right.type) ? 0 : right.v.bits;  // the raw 32 bits, unconverted
  } else if (elem == kTypeInt) {
    bool keep = false;
    int32_t x = CompoundInt(asg, int32_t(*w), AsInt(right), &keep);
    *w = uint32_t(asg == kAsgRem && keep ? 0 : x);
    if (asg == kAsgMul) SetInt(right, x);  // the one element form that leaves its result
  } else {
    float x = CompoundFloat(asg, BitsToFloat(*w), AsFloat(right), true);
    *w = FloatToBits(x);
  }
  FinishAssign(pop);
}

// One instruction through the checked handlers; the pc stands past its
// opcode. Every operand read is checked against the code here.
void ExecuteChecked(uint16_t op) {
  CallFrame* f = F();
  switch (op) {
    case kOpPushInt:
      if (uint8_t* q = Operand(4)) PushInt(int32_t(Rd32(q)));
      break;
    case kOpPushFloat:
      if (uint8_t* q = Operand(4)) PushFloat(Rd32(q));
      break;
    case kOpPushString: {
      uint8_t* q = Operand(2);
      if (!q) break;
      uint16_t n = Rd16(q);
      uint8_t* bytes = Operand(n);
      if (!bytes) break;
      // The text ends at its NUL; a missing NUL is supplied.
      size_t len = 0;
      while (len < n && bytes[len]) ++len;
      PushString(std::string_view(reinterpret_cast<const char*>(bytes), len));
      break;
    }
    case kOpLoad: OpLoad(); break;
    case kOpLoadElement: OpLoadElement(); break;
    case kOpCall: OpCall(false); break;
    case kOpCallDiscard: OpCall(true); break;
    case kOpLocals: OpLocals(); break;
    case kOpReturn: OpReturn(true); break;
    case kOpJump:
    case kOpJumpTrue:
    case kOpJumpFalse: OpJump(op); break;
    case kOpPop:
      if (TopAvailable(1)) PopValue();
      break;
    case kOpSwitch: OpSwitch(); break;
    case kOpCaseEq:
    case kOpCaseLt:
    case kOpCaseGt:
    case kOpCaseGe:
    case kOpCaseLe: OpCase(op); break;
    case kOpBuiltin: CallBuiltin(0); break;
    case kOpBuiltinDiscard: CallBuiltin(1); break;
    case kOpArgs: OpArgs(); break;
    case kOpLine: OpLine(); break;
    case kOpOnDecide:
    case kOpOnSkip:
    case kOpOnCancel:
    case kOpOnAll: OpHandler(op); break;
    case kOpClearHandlers: f->decide_handler = f->cancel_handler = f->skip_handler = 0; break;
    case kOpResumePoint: {
      uint32_t target;
      if (JumpOperand(&target)) F()->resume = target;
      break;
    }
    case kOpResume: OpResume(); break;
    case kOpOnReturn: {
      uint32_t target;
      if (JumpOperand(&target)) {
        F()->on_return = target;
        ClearWait(F());
      }
      break;
    }
    case kOpJumpTable: OpJumpTable(); break;
    case kOpFloatToInt:
    case kOpIntToFloat: Convert(op); break;
    case kOpTextAppend:
    case kOpMessage:
    case kOpTextControl:
      if (Hooks().text_opcode) {
        Hooks().text_opcode(op);
      } else {
        ScriptError("%s", SJ("message : not built yet"));
        if (op != kOpMessage)
          if (uint8_t* q = Operand(2)) Operand(Rd16(q));
      }
      break;
    case kOpNot:
    case kOpBitNot:
    case kOpNegInt:
    case kOpNegFloat: Unary(op); break;
    case kOpNotNop:
    case kOpNop1a8:
    case kOpNop1a9: break;
    default: {
      if (op >= kOpBinaryFirst && op <= kOpBinaryLast) {
        int oper = (op - kOpBinaryFirst) / 8, type = (op - kOpBinaryFirst) % 8;
        if (BinaryExists(oper, type)) {
          if (type == kTypeInt) BinaryInt(oper);
          else if (type == kTypeFloat) BinaryFloat(oper);
          else if (type == kTypeString) BinaryString(oper);
          else BinaryArray(oper);
          break;
        }
      } else {
        int asg = 0, type = 0;
        bool element = false, pop = false;
        if (DecodeAssign(op, &asg, &type, &element, &pop)) {
          if (element) AssignElement(asg, type, pop);
          else AssignVariable(asg, type, pop);
          break;
        }
      }
      ScriptError(SJ("コード[%04X]は定義されていません"), op);
      break;
    }
  }
}

// --- the dispatch loop -------------------------------------------------------------
//
// The loop keeps the current frame, its pc, base and top, the stack's cells
// and the code window in locals. The frequent instructions
// run inline on those when their common case holds; everything else,
// including every case that would report, runs through the checked handlers
// above, which work on the globals. An inline path decides before it changes
// anything, so handing over to the checked handler is always exact. The pc
// and the top live in the locals while the loop runs inline and are written
// to the frame before anything runs out of line; after that the locals are
// read again, since it may have switched frames or threads, grown the stack,
// loaded code or ended the turn.

// The opcode and the longest fixed operand (a call's 10 bytes): a pc this far
// inside the code window has every fixed operand of its instruction there.
constexpr uint32_t kLongestFixed = 12;

// What runs an opcode word: its inline path, or the checked handler.
enum FastKind : uint8_t {
  kFastNone,
  kFastPushInt,
  kFastLoad,
  kFastCall,
  kFastCallDiscard,
  kFastArgs,
  kFastReturn,
  kFastJump,
  kFastJumpTrue,
  kFastJumpFalse,
  kFastPop,
  kFastBuiltin,
  kFastAssignInt,                                     // + operator: int variable assignments
  kFastIntBinary = kFastAssignInt + int(kAsgOr) + 1,  // + operator: int binary operators
  kFastKinds = kFastIntBinary + int(kOperOr) + 1,
};
constexpr uint8_t AssignKind(int asg) { return uint8_t(kFastAssignInt + asg); }
constexpr uint8_t IntKind(int oper) { return uint8_t(kFastIntBinary + oper); }

constexpr uint8_t FastKindOf(uint16_t op) {
  switch (op) {
    case kOpPushInt: return kFastPushInt;
    case kOpLoad: return kFastLoad;
    case kOpCall: return kFastCall;
    case kOpCallDiscard: return kFastCallDiscard;
    case kOpArgs: return kFastArgs;
    case kOpReturn: return kFastReturn;
    case kOpJump: return kFastJump;
    case kOpJumpTrue: return kFastJumpTrue;
    case kOpJumpFalse: return kFastJumpFalse;
    case kOpPop: return kFastPop;
    case kOpBuiltin:
    case kOpBuiltinDiscard: return kFastBuiltin;
    default: break;
  }
  if (op >= kOpBinaryFirst && op <= kOpBinaryLast) {
    int oper = (op - kOpBinaryFirst) / 8, type = (op - kOpBinaryFirst) % 8;
    return type == kTypeInt && BinaryExists(oper, type) ? IntKind(oper) : uint8_t(kFastNone);
  }
  int asg = 0, type = 0;
  bool element = false, pop = false;
  if (DecodeAssign(op, &asg, &type, &element, &pop) && !element && type == kTypeInt)
    return AssignKind(asg);
  return kFastNone;
}

// A cell copied field by field, in the pieces the inline paths write (hash,
// type and scope, payload): a load that spans several recent stores would
// have to wait for them.
[[gnu::always_inline]] inline void CopyCell(ValueCell& dst, const ValueCell& src) {
  dst.hash = src.hash;
  dst.type = src.type;
  dst.scope = src.scope;
  dst.v.raw = src.v.raw;
}

// The loop's registers. Inline paths run only while the top is below the
// growth point (ReloadCode), so a cell below the top is always a stack cell.
struct Regs {
  CallFrame* f;        // the current thread's current frame
  uint32_t off;        // f's pc (as an offset into the code window), top and
  uint32_t top;        // base while the loop runs inline
  uint32_t base;
  ValueCell* stack;    // the current thread's stack cells
  uint32_t grow_at;    // a push reaching this top grows the stack
  uint32_t code_base;  // the code window
  uint32_t code_fast;  // offsets below it hold kLongestFixed bytes; 0: none
  uint8_t* code;
};

void ReloadStack(Regs& r) {
  ScriptThread* t = CurrentThread();
  r.stack = t->stack.data();
  // The growth rule: a cell index i needs i + 8 < cells.
  size_t cells = t->stack.size();
  r.grow_at = uint32_t(cells > 8 ? cells - 8 : 0);
}

bool g_inline_paths = true;

void ReloadCode(Regs& r) {
  uint32_t pc = r.code_base + r.off;
  uint32_t size = g_code_window.size;
  r.code_base = g_code_window.base;
  r.off = pc - r.code_base;
  r.code_fast =
      g_inline_paths && size >= kLongestFixed && r.top < r.grow_at ? size - kLongestFixed + 1 : 0;
  r.code = g_code_window.data;
}

void ReloadFrame(Regs& r) {
  ScriptThread* t = CurrentThread();
  r.f = &t->frames[t->depth];
  r.off = r.f->pc - r.code_base;
  r.top = r.f->top;
  r.base = r.f->base;
}

void Reload(Regs& r) {
  ReloadFrame(r);
  ReloadStack(r);
  ReloadCode(r);
}

// The pc the offset stands for.
[[gnu::always_inline]] inline uint32_t Pc(const Regs& r) { return r.code_base + r.off; }

// The frame as the checked handlers and everything out of line read it.
[[gnu::always_inline]] inline void Sync(Regs& r, uint32_t pc) {
  r.f->pc = pc;
  r.f->top = r.top;
}

// TopAvailable without the report.
[[gnu::always_inline]] inline bool Holds(const Regs& r, int n) {
  return int64_t(r.top) - int64_t(r.base) >= n;
}

// The top cell was written: raise the top and keep the stack's growth rule.
[[gnu::always_inline]] inline void Pushed(Regs& r) {
  if (++r.top >= r.grow_at) [[unlikely]] {
    EnsureStackCell(CurrentThread(), r.top);
    ReloadStack(r);
  }
}

// The cell as PushInt leaves it: the int in the low half of the payload, the
// rest zero, and the hash as it was.
[[gnu::always_inline]] inline void PushIntCell(Regs& r, int32_t v) {
  ValueCell& c = r.stack[r.top];
  c.type = kTypeInt;
  c.scope = kScopeLocal;
  c.v.raw = uint32_t(v);
  Pushed(r);
}

// PopValue once Holds(r, 1) is known.
[[gnu::always_inline]] inline void Popped(Regs& r) {
  --r.top;
  ReleaseValue(r.stack[r.top]);
}

// A local slot's cell index when the cell lies below the top (and so is a
// stack cell); false leaves it to the checked path, which reports.
[[gnu::always_inline]] inline bool LocalIndex(const Regs& r, int16_t slot, size_t* index) {
  int64_t i = int64_t(r.base) + slot;
  if (i < 0 || i >= int64_t(r.top)) [[unlikely]] return false;
  *index = size_t(i);
  return true;
}

// The variable an operand names when its cache slot hits (locals: the slot
// inside the frame's live cells); null leaves the lookup to the checked path.
[[gnu::always_inline]] inline ValueCell* CachedVariable(const Regs& r, int scope, uint32_t hash,
                                                        int16_t slot) {
  if (scope == kScopeLocal) {
    size_t i;
    return LocalIndex(r, slot, &i) ? &r.stack[i] : nullptr;
  }
  if (scope == kScopeGlobal) return CachedTableCell(g_global_vars, hash, slot);
  if (scope == kScopeEternal) return CachedTableCell(g_eternal_vars, hash, slot);
  return nullptr;
}

inline int FlagsScope(uint16_t flags) { return (flags >> 5) & 7; }
inline int FlagsType(uint16_t flags) { return (flags >> 8) & 7; }

// Each inline path gets its operands at q (inside the window) with r.off at
// its opcode, and moves r.off on. False: nothing changed, the checked handler
// runs the instruction.

[[gnu::always_inline]] inline void PushIntFast(Regs& r, const uint8_t* q) {
  r.off += 6;
  PushIntCell(r, int32_t(Rd32(q)));
}

[[gnu::always_inline]] inline bool LoadIntFast(Regs& r, const uint8_t* q) {
  uint16_t flags = Rd16(q);
  uint32_t hash = Rd32(q + 2);
  int16_t slot = RdI16(q + 6);
  ValueCell* c;
  int32_t v;
  // A local int read as it is (no modifier, no unary operator) goes first.
  constexpr uint16_t kPlainLocalInt = kTypeInt << 8 | kScopeLocal << 5;
  if ((flags & 0x7ff) == kPlainLocalInt) {
    size_t i;
    if (!LocalIndex(r, slot, &i) || r.stack[i].type != kTypeInt) [[unlikely]] return false;
    v = r.stack[i].v.i;
  } else {
    if (FlagsType(flags) != kTypeInt) [[unlikely]] return false;
    c = CachedVariable(r, FlagsScope(flags), hash, slot);
    if (!c || c->type != kTypeInt) [[unlikely]] return false;
    v = c->v.i;
    if (flags & 0x1f) v = ApplyIntUnary(ApplyIntModifier(&c->v.i, flags & 7), (flags >> 3) & 3);
  }
  r.off += 10;
  ValueCell& top = r.stack[r.top];
  top.hash = hash;
  top.type = kTypeInt;
  top.scope = kScopeLocal;
  top.v.raw = uint32_t(v);  // the int in the low half, the rest zero
  Pushed(r);
  return true;
}

// The opcode of the instruction whose operands are at q.
inline uint16_t OpcodeBefore(const uint8_t* q) { return Rd16(q - 2); }

template <int asg>
[[gnu::always_inline]] inline bool AssignIntFast(Regs& r, const uint8_t* q) {
  // The pop family drops the assigned value.
  bool pop = OpcodeBefore(q) >= kOpAssignVarPop;
  if (!Holds(r, 1)) [[unlikely]] return false;
  uint16_t flags = Rd16(q);
  uint32_t hash = Rd32(q + 2);
  int scope = FlagsScope(flags);
  ValueCell* var = CachedVariable(r, scope, hash, RdI16(q + 6));
  if (!var) [[unlikely]] return false;
  ValueCell& top = r.stack[r.top - 1];
  if constexpr (asg == kAsgSet) {
    if (top.type == kTypeFloat) [[unlikely]] SetInt(top, FloatToIntSafe(BitsToFloat(top.v.bits)));
    ValueCell value;
    CopyCell(value, top);
    value.hash = hash;
    value.scope = int16_t(scope);
    if (IsObjectType(value.type)) [[unlikely]] AddRef(top);  // the same object
    ValueCell old;
    CopyCell(old, *var);
    CopyCell(*var, value);
    ReleaseValue(old);
  } else {
    if (IsObjectType(var->type)) [[unlikely]] return false;
    bool keep = false;
    int32_t x = CompoundInt(asg, var->v.i, AsInt(top), &keep);
    if (!keep) var->v.i = x;
    SetInt(top, x);
  }
  r.off += 10;
  if (pop) Popped(r);
  return true;
}

template <int oper>
[[gnu::always_inline]] inline bool IntBinaryFast(Regs& r) {
  if (!Holds(r, 2)) [[unlikely]] return false;
  ValueCell* right = &r.stack[r.top - 1];
  int32_t x = IntOperation(oper, AsInt(right[-1]), AsInt(right[0]));
  Popped(r);
  SetInt(right[-1], x);
  r.off += 2;
  return true;
}

[[gnu::always_inline]] inline void JumpFast(Regs& r, const uint8_t* q) { r.off += 6 + Rd32(q); }

[[gnu::always_inline]] inline bool JumpIfFast(Regs& r, const uint8_t* q, bool when) {
  if (!Holds(r, 1)) [[unlikely]] return false;
  bool truth = Truth(r.stack[r.top - 1]);
  Popped(r);
  r.off += 6;
  if (truth == when) r.off += Rd32(q);
  return true;
}

[[gnu::always_inline]] inline bool PopFast(Regs& r) {
  if (!Holds(r, 1)) [[unlikely]] return false;
  Popped(r);
  r.off += 2;
  return true;
}

[[gnu::always_inline]] inline bool ArgsFast(Regs& r, const uint8_t* q) {
  uint16_t n = Rd16(q);
  const uint8_t* types = CodeAt(Pc(r) + 4, n);
  if (!types) [[unlikely]] return false;
  int32_t count = 0;
  if (r.base >= 2 && r.stack[r.base - 1].type == kTypeInt) count = r.stack[r.base - 1].v.i;
  int32_t room = r.base >= 2 ? int32_t(r.base) - 2 : 0;
  if (count > room) count = room;
  if (count < n) [[unlikely]] return false;
  for (int k = 0; k < n; ++k)
    if (r.stack[r.base - 2 - uint32_t(k)].type != types[k]) [[unlikely]] return false;
  r.off += 4 + uint32_t(n);
  return true;
}

// What the loop does after a call, a return or a builtin: go on inline,
// read the locals again (something ran out of line), or run the checked
// handler (nothing ran yet).
enum class Step { kDone, kReload, kChecked };

[[gnu::always_inline]] inline Step CallFast(Regs& r, uint8_t* q, bool discard) {
  int n = RdI16(q + 8);
  int avail = int(r.top - r.base);
  if (n < 0 || n > avail) [[unlikely]] return Step::kChecked;
  PushIntCell(r, n);
  // The caller's pc is the return address; the new frame starts from it too.
  Sync(r, Pc(r) + 12);
  r.f->discard = discard ? 1 : 0;
  PushFrame(CurrentThread());
  r.f->top -= uint32_t(n + 1);  // the caller's cells end below the arguments
  ++r.f;                        // the frame PushFrame filled
  r.base = r.top;
  uint32_t target = Rd32(q + 4);
  if (target != 0 && CodeAt(target, 2)) [[likely]] {
    r.off = target - r.code_base;
    return Step::kDone;
  }
  target = FindFunction(Rd32(q));
  Wr32(q + 4, target);
  r.f->pc = target;
  return Step::kReload;
}

// A return to a caller that goes on: no return handler, not the thread's
// first frame, the caller's top with its result below the growth point. The
// rest take OpReturn.
[[gnu::always_inline]] inline Step ReturnFast(Regs& r) {
  ScriptThread* t = CurrentThread();
  if (r.f->on_return || t->depth == 0) [[unlikely]] return Step::kChecked;
  CallFrame* caller = r.f - 1;
  if (caller->top + 1 >= r.grow_at) [[unlikely]] return Step::kChecked;
  Sync(r, Pc(r) + 2);
  uint32_t end = r.top;
  --t->depth;
  r.f = caller;
  r.off = caller->pc - r.code_base;
  r.top = caller->top;
  r.base = caller->base;
  bool discard = r.f->discard;
  if (end > r.top) {
    if (!discard) {
      for (uint32_t k = r.top; k + 1 < end; ++k) ReleaseValue(r.stack[k]);
      CopyCell(r.stack[r.top], r.stack[end - 1]);
      ++r.top;
    } else {
      for (uint32_t k = r.top; k < end; ++k) ReleaseValue(r.stack[k]);
    }
  } else if (!discard) {
    PushIntCell(r, 0);
  }
  if (r.f->pc != 0) [[likely]] return Step::kDone;
  // The caller returns at once too.
  Sync(r, 0);
  OpReturn(false);
  return Step::kReload;
}

// Builtin entries by call site, in front of FindBuiltin: a slot holds the
// instruction's address, its hash and the entry found for that hash.
struct BuiltinSite {
  uint32_t pc;
  uint32_t hash;
  const BuiltinEntry* entry;
};
BuiltinSite g_builtin_sites[256];

[[gnu::noinline]] const BuiltinEntry* FillBuiltinSite(BuiltinSite& s, uint32_t pc, uint32_t hash) {
  s = BuiltinSite{pc, hash, FindBuiltin(hash)};
  return s.entry;
}

[[gnu::always_inline]] inline const BuiltinEntry* SiteBuiltin(uint32_t pc, uint32_t hash) {
  BuiltinSite& s = g_builtin_sites[(pc >> 1) & 255];
  if (s.pc == pc && s.hash == hash && s.entry) [[likely]] return s.entry;
  return FillBuiltinSite(s, pc, hash);
}

// A stack handler called straight; direct handlers, missing ones and a count
// beyond the frame take CallBuiltin. The usual end (no wait, one result, the
// same thread and frame) runs inline, any other through FinishStackBuiltin.
[[gnu::always_inline]] inline Step BuiltinFast(Regs& r, const uint8_t* q) {
  int discard = OpcodeBefore(q) == kOpBuiltinDiscard;
  uint32_t hash = Rd32(q);
  int n = RdI16(q + 4);
  uint32_t pc = Pc(r);
  const BuiltinEntry* e = SiteBuiltin(pc, hash);
  if (!e || e->direct || !e->stack || n < 0 || n > int(r.top - r.base)) [[unlikely]]
    return Step::kChecked;
  Sync(r, pc + 8);
  ScriptThread* t = CurrentThread();
  uint32_t before = r.top, base = before - uint32_t(n);
  int rc = e->stack(n);
  CallFrame* f = &t->frames[t->depth];
  if (rc != 0 || f != r.f || f->top != before + 1 || CurrentThread() != t) [[unlikely]] {
    FinishStackBuiltin(t, e, rc, base, before, discard);
    return Step::kReload;
  }
  // DropBuiltinArgs(base, before + 1, discard).
  ValueCell* cells = t->stack.data();
  uint32_t keep = discard ? before + 1 : before;
  for (uint32_t k = base; k < keep; ++k) ReleaseValue(cells[k]);
  if (discard) {
    f->top = base;
  } else {
    CopyCell(cells[base], cells[before]);
    f->top = base + 1;
  }
  return Step::kReload;
}

}  // namespace

void RunThreadTurn() {
  SetExecState(kExecRun);
  if (F()->pc == 0) {
    OpReturn(false);
    if (GetExecState() != kExecRun) return;
  }

  // Direct-threaded dispatch (labels as values): every opcode word leads
  // straight to its inline path.
  static const void* const kKindLabels[] = {
      &&checked, &&push_int, &&load, &&call, &&call_discard, &&args, &&ret, &&jump,
      &&jump_true, &&jump_false, &&pop, &&builtin,
      // AssignKind, in operator order
      &&set_int, &&mul_set_int, &&div_set_int, &&rem_set_int, &&add_set_int, &&sub_set_int,
      &&shl_set_int, &&shr_set_int, &&and_set_int, &&xor_set_int, &&or_set_int,
      // IntKind, in operator order
      &&mul_int, &&div_int, &&rem_int, &&add_int, &&sub_int, &&shr_int, &&shl_int, &&le_int,
      &&lt_int, &&ge_int, &&gt_int, &&eq_int, &&ne_int, &&xor_int, &&land_int, &&lor_int,
      &&and_int, &&or_int};
  static_assert(std::size(kKindLabels) == kFastKinds);
  static const void* labels[65536];
  if (!labels[0])
    for (uint32_t op = 0; op < 65536; ++op) labels[op] = kKindLabels[FastKindOf(uint16_t(op))];

  Regs r{};
  Reload(r);
  uint8_t* q = nullptr;
  Step step = Step::kDone;
  // The exec state changes only out of line, so it is checked after each
  // step that left the inline paths.
next:
  if (r.off >= r.code_fast) [[unlikely]] goto slow;
  q = r.code + r.off + 2;
  goto* labels[OpcodeBefore(q)];

push_int:
  PushIntFast(r, q);
  goto next;
load:
  if (LoadIntFast(r, q)) goto next;
  goto checked;
call:
  step = CallFast(r, q, false);
  goto after_call;
call_discard:
  step = CallFast(r, q, true);
  goto after_call;
args:
  if (ArgsFast(r, q)) goto next;
  goto checked;
ret:
  step = ReturnFast(r);
  goto after_call;
jump:
  JumpFast(r, q);
  goto next;
jump_true:
  if (JumpIfFast(r, q, true)) goto next;
  goto checked;
jump_false:
  if (JumpIfFast(r, q, false)) goto next;
  goto checked;
pop:
  if (PopFast(r)) goto next;
  goto checked;
builtin:
  step = BuiltinFast(r, q);
  goto after_call;

set_int:
  if (AssignIntFast<kAsgSet>(r, q)) goto next;
  goto checked;
mul_set_int:
  if (AssignIntFast<kAsgMul>(r, q)) goto next;
  goto checked;
div_set_int:
  if (AssignIntFast<kAsgDiv>(r, q)) goto next;
  goto checked;
rem_set_int:
  if (AssignIntFast<kAsgRem>(r, q)) goto next;
  goto checked;
add_set_int:
  if (AssignIntFast<kAsgAdd>(r, q)) goto next;
  goto checked;
sub_set_int:
  if (AssignIntFast<kAsgSub>(r, q)) goto next;
  goto checked;
shl_set_int:
  if (AssignIntFast<kAsgShl>(r, q)) goto next;
  goto checked;
shr_set_int:
  if (AssignIntFast<kAsgShr>(r, q)) goto next;
  goto checked;
and_set_int:
  if (AssignIntFast<kAsgAnd>(r, q)) goto next;
  goto checked;
xor_set_int:
  if (AssignIntFast<kAsgXor>(r, q)) goto next;
  goto checked;
or_set_int:
  if (AssignIntFast<kAsgOr>(r, q)) goto next;
  goto checked;

mul_int:
  if (IntBinaryFast<kOperMul>(r)) goto next;
  goto checked;
div_int:
  if (IntBinaryFast<kOperDiv>(r)) goto next;
  goto checked;
rem_int:
  if (IntBinaryFast<kOperRem>(r)) goto next;
  goto checked;
add_int:
  if (IntBinaryFast<kOperAdd>(r)) goto next;
  goto checked;
sub_int:
  if (IntBinaryFast<kOperSub>(r)) goto next;
  goto checked;
shr_int:
  if (IntBinaryFast<kOperShr>(r)) goto next;
  goto checked;
shl_int:
  if (IntBinaryFast<kOperShl>(r)) goto next;
  goto checked;
le_int:
  if (IntBinaryFast<kOperLe>(r)) goto next;
  goto checked;
lt_int:
  if (IntBinaryFast<kOperLt>(r)) goto next;
  goto checked;
ge_int:
  if (IntBinaryFast<kOperGe>(r)) goto next;
  goto checked;
gt_int:
  if (IntBinaryFast<kOperGt>(r)) goto next;
  goto checked;
eq_int:
  if (IntBinaryFast<kOperEq>(r)) goto next;
  goto checked;
ne_int:
  if (IntBinaryFast<kOperNe>(r)) goto next;
  goto checked;
xor_int:
  if (IntBinaryFast<kOperXor>(r)) goto next;
  goto checked;
land_int:
  if (IntBinaryFast<kOperLAnd>(r)) goto next;
  goto checked;
lor_int:
  if (IntBinaryFast<kOperLOr>(r)) goto next;
  goto checked;
and_int:
  if (IntBinaryFast<kOperAnd>(r)) goto next;
  goto checked;
or_int:
  if (IntBinaryFast<kOperOr>(r)) goto next;
  goto checked;

after_call:
  if (step == Step::kDone) goto next;
  if (step == Step::kReload) goto reload;
  // fall through: the checked handler
checked:
  Sync(r, Pc(r) + 2);
  ExecuteChecked(OpcodeBefore(q));
  goto reload;

slow:
  // A return at pc 0, another script's window, the last bytes of one, or
  // code outside every script.
  Sync(r, Pc(r));
  if (r.f->pc == 0) {
    OpReturn(false);
  } else if (const uint8_t* p = CodeAt(r.f->pc, 2)) {
    ReloadCode(r);
    if (r.off < r.code_fast) goto next;
    r.f->pc += 2;
    ExecuteChecked(Rd16(p));
  } else {
    OutsideCode(r.f);
  }
reload:
  if (GetExecState() != kExecRun) return;
  Reload(r);
  goto next;
}

void SetInlinePathsForTests(bool on) { g_inline_paths = on; }

int16_t ReadCodeWord() {
  uint8_t* p = Operand(2);
  return p ? RdI16(p) : 0;
}
