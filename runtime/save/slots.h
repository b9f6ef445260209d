// Save slots, thumbnails and the seen list: the builtins scripts build their
// own save and load screens from.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

constexpr int32_t kSlotLast = 10001;
constexpr int32_t kSlotQuickNext = 10002;  // the quick file the next quick save overwrites
constexpr int32_t kSlotQuickNewest = 10003;
constexpr int32_t kQuickRing = 8;

// The resource-style name of a slot's file ("savedata\tavoro_0001.sav").
std::string SlotFileName(int32_t slot);
// The same under the save root, as a real path.
std::string SlotPath(int32_t slot);
// "savedata\tavoro_quick%d.sav" of a ring index.
std::string QuickFileName(int32_t index);
// "QuickNum" taken into 0..7.
int32_t GetQuickNum();

// The load-pending flag: set by every load request, cleared by every save
// written through a builtin or a save command.
void SetLoadPending(bool on);
bool IsLoadPending();

// A load request for a real path: stored for the run loop, the interpreter
// asked to stop with the load result.
void RequestLoad(const std::string& utf8_path);

// A slot file's comment, and its time as "yy/mm/dd hh:mm:ss"; empty when the
// file is missing or foreign.
std::string SlotComment(int32_t slot);
std::string SlotTime(int32_t slot);

// The seen list: a name's key is the CRC-32 of the name cut at its first "."
// and lower-cased.
uint32_t SeenKey(std::string_view sjis_name);
int SeenRegister(std::string_view sjis_name);  // 0, or -1 when the list is full
bool SeenTest(std::string_view sjis_name);

namespace builtins {
int write_save(int argc);
int load_save(int argc);
int delete_save(int argc);
int copy_save(int argc);
int get_save_info(int argc);
int set_save_info(int argc);
int get_save_time(int argc);
int capture_thumbnail(int argc);
int copy_thumbnail(int argc);
int make_thumbnail(int argc);
int copy_current_thumbnail(int argc);
int get_current_time(int argc);
int get_current_info(int argc);
int save_as_dialog(int argc);
int load_as_dialog(int argc);
int seen_register(int argc);
int seen_test(int argc);
}  // namespace builtins
