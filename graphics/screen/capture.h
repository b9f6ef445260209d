// Screen capture: the displayed picture saved as a 24-bit BMP file named
// after the window title and the time, through a save dialog; and the save
// dialog of the text-file builtins. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

// The visible part of the display page as a BMP file (rows bottom-up, each
// padded to four bytes, two zero bytes after the last); empty without a
// 24-bit display page.
std::vector<uint8_t> FrontPageBmp();
// 0 when written, 1 without a 24-bit display page or when the file cannot
// be created.
int WriteFrontPageBmp(const std::string& utf8_path);

// "<base>(YY年MM月DD日 hh時mm分ss秒).bmp" (CP932) with every folder
// separator of the base replaced, so the name names a file and nothing else.
std::string CaptureFileName(std::string_view sjis_base, const platform::LocalTime& t);
// Where captures go: the stored "CapFolder" (by default "savedata" in the
// current folder) when it exists and may be written, else the user's
// pictures folder, else the save root.
std::string CaptureFolder();

// The capture command: 0 when a file was written, -1 otherwise.
int CaptureScreen();

// The text-file builtins' save dialog: the chosen real path, empty when
// cancelled or when the path lies outside the save root and the user's
// documents.
std::string TextSaveDialog(const std::string& sjis_default_name);

// The menu's capture command and the text files' save dialog.
void InstallCaptureHooks();
