// Loaded compiled scripts and the code address space. Every script gets its
// own range of 32-bit code addresses, never reused in a run, so frames,
// caches and handlers hold plain 32-bit addresses that a sorted table maps
// back to their script.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct ReadMarkRecord;

struct FunctionEntry {
  uint32_t hash;
  uint32_t offset;
};

struct ScriptObject {
  char name[128] = {};     // file part + ".kvo", upper-cased
  uint64_t file_time = 0;  // 0 for an archive member
  uint32_t name_hash = 0;
  uint32_t function_count = 0;
  uint32_t code_size = 0;
  int32_t entry = -1;
  uint32_t line_count = 0;
  ReadMarkRecord* read_mark = nullptr;
  std::vector<FunctionEntry> functions;
  uint32_t code_base = 0;  // first code address of the current code
  std::vector<uint8_t>* code = nullptr;  // owned by the code space; kept writable
};

// The bytes of a ".kvo" file parsed into a record's fields. Every count and
// offset is checked against the data. Returns false with a reason.
bool ParseObjectFile(const std::vector<uint8_t>& file, ScriptObject* out,
                     std::vector<uint8_t>* code, std::string* why);

// Registers freshly parsed code for a record: a new address range.
void AttachCode(ScriptObject* obj, std::vector<uint8_t> code);
void SetNextCodeBaseForTests(uint32_t base);

// Where compiled files come from: the file lookup, or a test's own source.
struct ObjectSource {
  bool (*exists)(std::string_view sjis_name);
  uint64_t (*time)(std::string_view sjis_name);
  bool (*read)(std::string_view sjis_name, std::vector<uint8_t>* out);
};
ObjectSource DefaultObjectSource();
void SetObjectSource(const ObjectSource* source);  // null: the file lookup

// Loads (or finds, when unchanged) a script by name; never returns null. A
// name too long to load is reported and gives an empty record without entry
// (IsUnloadable) that no list holds.
ScriptObject* ReadObjectFile(std::string_view sjis_name);
bool IsUnloadable(const ScriptObject* o);
void LoadObjectAndEnter(std::string_view sjis_name);

uint32_t FindFunction(uint32_t hash);
ScriptObject* FindObjectByAddress(uint32_t address);
ScriptObject* FindCurrentObject();
ScriptObject* FirstObject();  // newest first; next through ObjectsInOrder
const std::vector<ScriptObject*>& LoadedObjects();  // newest first
void FreeAllObjects();

// Code access: a pointer to n bytes at an address, or null when the bytes
// are not all inside one script's code.
uint8_t* CodeAtSlow(uint32_t address, uint32_t n);
// The script range found last, checked inline: the interpreter reads code at
// every instruction. Empty (size 0) whenever the ranges change.
struct CodeWindow {
  uint32_t base = 0;
  uint32_t size = 0;
  uint8_t* data = nullptr;
};
extern CodeWindow g_code_window;
inline uint8_t* CodeAt(uint32_t address, uint32_t n) {
  uint32_t off = address - g_code_window.base;
  if (off < g_code_window.size && n <= g_code_window.size - off) [[likely]]
    return g_code_window.data + off;
  return CodeAtSlow(address, n);
}

// The normalised stored name for a requested one ("dir\\a.txt" -> "A.KVO").
std::string ObjectNameFor(std::string_view sjis_name);

// Builtins of this module (they receive the count and the discard flag).
void call(int argc, int discard);
void load_library(int argc, int discard);
void call_sub(int argc, int discard);
void call_sub_str(int argc, int discard);
void exec(int argc, int discard);
void exec_func(int argc, int discard);

// Development runs refresh a compiled file before it is loaded.
void SetLoadObjectHook(void (*hook)(const std::string&));
auto GetLoadObjectHook() -> void (*)(const std::string&);
