// Text files for scripts: data files read through the file lookup (comma
// fields, lines, code lines; ";" and "//" start comments) and one text file
// the player names in a save dialog. Scripts hold a file as a nonzero id;
// ids count up from 1 and are never reused in a run, so a closed handle
// stays recognisable.
//
// C++ names spell the result suffix out: file_read$ -> file_read_s.
#pragma once
#include <string>

// The text save dialog belongs to the screen subsystem, which installs it
// here. It gets the default file name (CP932) and returns the chosen real
// path (UTF-8); empty means Cancel. Without a hook every call is a Cancel.
using TextSaveDialogHook = std::string (*)(const std::string& sjis_default_name);
void SetTextSaveDialogHook(TextSaveDialogHook hook);
TextSaveDialogHook GetTextSaveDialogHook();

// Closes every open text file; ids start again at 1 (shutdown and tests).
void CloseAllTextFiles();

namespace builtins {

int file_write_open(int argc);
int file_puts(int argc);
int file_open(int argc);
int file_close(int argc);
int file_read(int argc);
int file_read_s(int argc);
int file_read_line_s(int argc);
int file_read_code_line_s(int argc);

}  // namespace builtins
