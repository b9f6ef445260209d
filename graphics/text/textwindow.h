// The text window: one rectangle of a page with its own FontRecord and pen,
// changed by text control records ("c0x%08x0x%08x", "n", "w", ...) that are
// executed here and logged, with the text that message layout draws, in the
// 40,000-byte backlog that save files keep. The backlog is walked by pages
// or screens and replayed into the window.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "graphics/text/render.h"

constexpr int kBacklogSize = 40000;
constexpr int kRecordBufferSize = 2048;
constexpr int kPageVoiceCount = 20;
constexpr int kVoiceNameSize = 260;

// Where the text window meets later subsystems; an empty entry is skipped.
struct TextHooks {
  // the voice slot (a "v" record): name, loop count, forced, male, no-play
  void (*start_voice)(const char* sjis_name, int loops, int forced, int male, int no_play) = nullptr;
  // the development error text of the current page
  void (*append_error_text)(const char* sjis_text) = nullptr;
  void (*reset_error_text)() = nullptr;
};
TextHooks& GetTextHooks();

// ---- records ------------------------------------------------------------------

// A record's numeric field k (at byte 1 + 10k); digits past the record's
// end, and bytes that are no hexadecimal digit, count as 0.
int32_t RecordField(std::string_view record, int k);
// "0x%08x" fields after the letter; the string (if any) is cut at a whole
// character to fit the record buffer.
std::string MakeRecord(char letter, std::initializer_list<int32_t> fields,
                       std::string_view tail = {});
// "v%01d%s" with the loop count clamped to 0..9.
std::string MakeVoiceRecord(int loops, std::string_view sjis_name);

void ExecTextRecord(std::string_view record, int from_script);

// ---- the window ---------------------------------------------------------------

FontRecord& TextWindowRecord();
int IsTextWindowShown();
// A save's flag put back (anything nonzero is 1).
void RestoreTextWindowShown(int shown);
int GetTextSpeedOverride();
void ResetMessageState();
// Installs this subsystem's hooks (the text opcodes, resets, the exit steps,
// the start-up cache builders, the per-thread font records).
void InstallTextHooks();

// ---- the backlog ----------------------------------------------------------------

uint8_t* GetBacklogBuffer();
void ReadBacklogBytes(uint8_t* out);  // kBacklogSize bytes
// Takes a save's backlog when it is well formed; otherwise empties it and
// returns false (with the reason on standard error and in the debug log).
bool RestoreBacklogBytes(const uint8_t* in, size_t n);
// Every entry from the newest back is complete: a length of 3 or more, its
// NUL in place, no NUL inside it. A record's letter may be any byte: the
// window logs whatever record it is given.
bool ValidateBacklog(const uint8_t* buf, std::string* why);
void AppendBacklogText(std::string_view text);
void AppendBacklogRecord(std::string_view record);
void ClearBacklog();

int IsBacklogPageStart(const uint8_t* buf, int32_t position);
int32_t BacklogPrevPage(int32_t position);
int32_t BacklogNextPage(int32_t position);
void SetBacklogPageMode(int screen_mode);  // 0 page mode, 1 screen mode

// Process state back to the start (tests).
void ResetTextStateForTests();

namespace builtins {
int console_set(int argc);
int console_color(int argc);
int console_font(int argc);
int console_locate(int argc);
int console_pos_set(int argc);
void console_cls(int argc, int discard);
void console_on(int argc, int discard);
void console_off(int argc, int discard);
void console_replay(int argc, int discard);
void console_replay_nowait(int argc, int discard);
int console_nowait_on(int argc);
int console_nowait_off(int argc);
int console_x(int argc);
int console_y(int argc);
int console_shown(int argc);
int backlog_screen_count(int argc);
int backlog_page_count(int argc);
int backlog_seek(int argc);
int backlog_prev_page(int argc);
int backlog_next_page(int argc);
int backlog_prev_screen(int argc);
int backlog_next_screen(int argc);
int backlog_cut(int argc);
}  // namespace builtins
