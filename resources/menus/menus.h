// The seven menu bars of the main window, kept as data: one small text file
// per bar in this folder, built into the program and looked up by resource
// name ("TAVORO_MAIN", "TAVORO_MAIN_LUMA", ...).
//
// A layout is UTF-8 text, one entry per line, indented freely ('#' starts a
// comment line):
//   popup TEXT         a popup, up to its "end"
//   popup-right TEXT   the same, placed with what follows at the bar's right end
//   item ID TEXT       a command (ID 1-65535); "\t" in TEXT stands for the tab
//   separator
//   end
// TEXT keeps "&" before a mnemonic.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/menu.h"

// False for a malformed layout, with the line and the reason in *error.
bool ParseMenuTemplate(std::string_view utf8, std::vector<platform::MenuItemDesc>* out,
                       std::string* error = nullptr);
// Names compare without regard to ASCII case; false when there is none.
bool FindMenuTemplate(std::string_view name, std::vector<platform::MenuItemDesc>* out);
// Every resource name, in a fixed order.
std::vector<std::string> MenuTemplateNames();
