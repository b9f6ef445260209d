// Opcode numbers of compiled code.
#pragma once
#include <cstdint>

#include "runtime/resources/hash.h"

enum Opcode : uint16_t {
  kOpPushInt = 0x800,
  kOpPushString = 0x801,
  kOpLoad = 0x802,
  kOpPushFloat = 0x803,
  kOpCall = 0x80f,
  kOpCallDiscard = 0x810,
  kOpLocals = 0x829,
  kOpReturn = 0x82b,
  kOpJump = 0x82c,
  kOpJumpTrue = 0x82d,
  kOpJumpFalse = 0x82e,
  kOpPop = 0x82f,
  kOpSwitch = 0x830,
  kOpCaseEq = 0x831,
  kOpCaseLt = 0x832,
  kOpCaseGt = 0x833,
  kOpBuiltin = 0x834,
  kOpBuiltinDiscard = 0x835,
  kOpArgs = 0x836,
  kOpLoadElement = 0x837,
  kOpCaseGe = 0x838,
  kOpCaseLe = 0x839,
  kOpLine = 0x83a,
  kOpOnDecide = 0x83b,
  kOpOnSkip = 0x83c,
  kOpOnCancel = 0x83d,
  kOpFloatToInt = 0x83e,
  kOpIntToFloat = 0x83f,
  kOpTextAppend = 0x840,
  kOpMessage = 0x841,
  kOpTextControl = 0x842,
  kOpOnAll = 0x843,
  kOpClearHandlers = 0x844,
  kOpResumePoint = 0x845,
  kOpResume = 0x846,
  kOpOnReturn = 0x847,
  kOpJumpTable = 0x850,

  kOpNot = 0x190,
  kOpNotNop = 0x191,
  kOpBitNot = 0x198,
  kOpNegInt = 0x1a0,
  kOpNegFloat = 0x1a1,
  kOpNop1a8 = 0x1a8,
  kOpNop1a9 = 0x1a9,
};

// Binary operators: 0x100 + 8 * operator + operand type.
enum BinaryOperator {
  kOperMul, kOperDiv, kOperRem, kOperAdd, kOperSub, kOperShr, kOperShl, kOperLe, kOperLt,
  kOperGe, kOperGt, kOperEq, kOperNe, kOperXor, kOperLAnd, kOperLOr, kOperAnd, kOperOr,
};
constexpr uint16_t kOpBinaryFirst = 0x100, kOpBinaryLast = 0x18f;

// Assignments: variables 0x1b0 (keep) / 0x210 (pop), elements 0x270 / 0x2d0,
// each + 8 * operator + type.
enum AssignOperator {
  kAsgSet, kAsgMul, kAsgDiv, kAsgRem, kAsgAdd, kAsgSub, kAsgShl, kAsgShr, kAsgAnd, kAsgXor, kAsgOr,
};
constexpr uint16_t kOpAssignVar = 0x1b0, kOpAssignVarPop = 0x210;
constexpr uint16_t kOpAssignElem = 0x270, kOpAssignElemPop = 0x2d0;

// Whether a binary operator exists for an operand type.
constexpr bool BinaryExists(int oper, int type) {
  switch (type) {
    case 0: return true;
    case 1: return oper == kOperMul || oper == kOperDiv || oper == kOperAdd || oper == kOperSub ||
                   (oper >= kOperLe && oper <= kOperNe);
    case 2: return oper == kOperAdd || (oper >= kOperLe && oper <= kOperNe);
    case 3: case 4: case 5: return oper == kOperEq || oper == kOperNe;
    default: return false;
  }
}

// Whether an assignment form exists (var: types 0-5; element: types 0-2).
constexpr bool AssignExists(int asg, int type, bool element) {
  if (element && type > 2) return false;
  if (asg == kAsgSet) return type <= 5;
  switch (type) {
    case 0: return asg <= kAsgOr;
    case 1: return asg == kAsgMul || asg == kAsgDiv || asg == kAsgAdd || asg == kAsgSub;
    case 2: return asg == kAsgAdd;
    default: return false;
  }
}

// The thread-global variable that holds the subject of the innermost switch.
constexpr uint32_t kSwitchSubject = Crc32String("%$switch_subject@TAVORO_SYSTEM");

// Operand layout of an instruction, for checking code once at load.
struct OperandShape {
  int fixed;          // bytes of fixed operands (-1: not an instruction)
  bool counted;       // a u16 count follows, then count bytes (or entries)
  int entry_bytes;    // bytes per counted entry (1 for strings, 4 for jump tables)
  int jump_at;        // offset of an i32 jump operand, -1 none
  int cache_at;       // offset of a u32 call-address cache, -1 none
};

constexpr OperandShape ShapeOf(uint16_t op) {
  switch (op) {
    case kOpPushInt: case kOpPushFloat: return {4, false, 0, -1, -1};
    case kOpPushString: case kOpTextAppend: case kOpTextControl:
    case kOpLocals: case kOpArgs: return {2, true, 1, -1, -1};
    case kOpLoad: case kOpLoadElement: return {8, false, 0, -1, -1};
    case kOpCall: case kOpCallDiscard: return {10, false, 0, -1, 4};
    case kOpBuiltin: case kOpBuiltinDiscard: return {6, false, 0, -1, -1};
    case kOpLine: return {2, false, 0, -1, -1};
    case kOpJumpTable: return {2, true, 4, -1, -1};
    case kOpJump: case kOpJumpTrue: case kOpJumpFalse: case kOpSwitch: case kOpCaseEq:
    case kOpCaseLt: case kOpCaseGt: case kOpCaseGe: case kOpCaseLe: case kOpOnDecide:
    case kOpOnSkip: case kOpOnCancel: case kOpOnAll: case kOpResumePoint: case kOpOnReturn:
      return {4, false, 0, 0, -1};
    default: break;
  }
  return {0, false, 0, -1, -1};
}

// The assignment family a word belongs to, or false when it names no
// assignment (such words run as undefined opcodes without operands).
constexpr bool DecodeAssign(uint16_t op, int* asg, int* type, bool* element, bool* pop) {
  if (op < kOpAssignVar || op >= kOpAssignElemPop + 11 * 8) return false;
  const uint16_t bases[4] = {kOpAssignVar, kOpAssignVarPop, kOpAssignElem, kOpAssignElemPop};
  int family = op >= kOpAssignElemPop ? 3 : op >= kOpAssignElem ? 2 : op >= kOpAssignVarPop ? 1 : 0;
  int rel = op - bases[family];
  if (rel >= 11 * 8) return false;
  *asg = rel / 8;
  *type = rel % 8;
  *element = family >= 2;
  *pop = (family & 1) != 0;
  return AssignExists(*asg, *type, *element);
}

constexpr OperandShape ShapeOfInstruction(uint16_t op) {
  int asg = 0, type = 0;
  bool element = false, pop = false;
  if (DecodeAssign(op, &asg, &type, &element, &pop)) return {8, false, 0, -1, -1};
  return ShapeOf(op);
}
