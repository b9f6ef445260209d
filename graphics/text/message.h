// Message layout: the text opcodes. 0x840 appends literal text to the
// pending text, 0x841 (message) lays out and draws one line of it in the
// text window under the Japanese line-breaking rules and fires LINE_DRAWN
// (the instruction then runs again for the next line), 0x842 builds a text
// control record from values on the stack.
#pragma once
#include <cstdint>
#include <string_view>

constexpr int kPendingTextSize = 1024;

void TextAppend();
void TextControl();
// One line; returns true when it rewound the instruction (of length L).
bool Message(uint32_t length);
void TextOpcode(uint16_t op);

// Pending text (tests and the replay).
bool HasPendingText();
void SetPendingText(std::string_view sjis_text);
std::string_view PendingText();
void FreePendingText();

// "GYOUTOUKINSOKU" / "GYOUMATUKINSOKU", read on first use.
bool IsLineStartForbidden(std::string_view sjis_char);
bool IsLineEndForbidden(std::string_view sjis_char);
void ResetKinsokuForTests();

namespace builtins {
int console_x_abs(int argc);
int console_y_abs(int argc);
int console_font_size(int argc);
int console_newline_once(int argc);
int get_last_line_s(int argc);
int get_last_msg_s(int argc);
int backlog_suspend(int argc);
int backlog_resume(int argc);
int backlog_clear(int argc);
int page_voice_count(int argc);
int page_voice_name_s(int argc);
int page_voice_name2_s(int argc);
int page_voice_value(int argc);
int page_voice_value2(int argc);
int voice_next_alt(int argc);
int set_voice_skip(int argc);
}  // namespace builtins
