// The shell's builtins for the scripts: development run and client size,
// the missing-file report switches, click suppression, the wallpaper,
// dropped files, web addresses, archives mounted by name, the sound and
// speed dialogs, a line of text typed by the player, the fast-mode
// preference and the system locale.
#pragma once
#include <string>
#include <string_view>

constexpr size_t kEnterStringBytes = 2047;
constexpr size_t kArchiveNameBytes = 259;

// The value last given to drag_accept_files (0 at start); 2 also restarts
// the engine after a dropped source compiled.
int GetDropAccept();

// The modal text entry "ENTER_STRING": the prompt and the preset text in,
// the text typed out (at most 2,047 bytes). It closes only through OK.
std::string EnterString(std::string_view sjis_prompt, std::string_view sjis_preset);

// The source that archive_open and archive_release name: the file name
// without folder and extension; empty for "", ".", ".." or a name over 259
// bytes.
std::string ArchiveSourceName(std::string_view sjis_arg);

void ResetSystemBuiltinsForTests();

namespace builtins {
int is_develop_mode(int argc);
int client_width(int argc);
int client_height(int argc);
int is_report_no_voice(int argc);
int is_report_no_pic(int argc);
int is_log_no_voice(int argc);
int is_log_no_pic(int argc);
int ignore_input(int argc);
int set_wallpaper(int argc);
int drag_accept_files(int argc);
int get_drag_filename_s(int argc);
int open_url(int argc);
int stub_zero(int argc);
int archive_open(int argc);
int archive_release(int argc);
int volume_setup_dialog(int argc);
int speed_setup_dialog(int argc);
int dialog_input_s(int argc);
int set_fast_mode_flag(int argc);
int get_system_default_lcid(int argc);
}  // namespace builtins
