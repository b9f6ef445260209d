// The save root: the folder that holds "savedata" and the debug log.
#pragma once
#include <string>
#include <string_view>

void SetSaveRoot(std::string utf8_folder);  // empty: the current directory
const std::string& GetSaveRoot();
// A real path for a name below the save root ("savedata\\x.sav" style names use '\\').
std::string SavePath(std::string_view sjis_name);
