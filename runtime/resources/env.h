// The environment file ("tavoro.env"): NAME VALUE lines parsed once at
// start-up into a list in file order; every subsystem reads its keys through
// GetEnvInt / GetEnvString with its own default.
#pragma once
#include <string>
#include <string_view>

constexpr int kEnvMaxLines = 400;    // comment and empty lines count
constexpr int kEnvLineBuffer = 512;  // a longer line continues as the next line
constexpr int kEnvValueWindow = 100; // VALUE must start this close after NAME

// Parses the file (opened through the file lookup in text mode, so it may lie
// loose or in an archive) and appends its entries to the list. Returns 0.
int LoadEnvFile(std::string_view sjis_name);
// Frees the list; registered as an exit handler on the first parse.
void FreeEnvList();

// Lookups take the first entry whose NAME equals the key exactly (case
// matters). Values given through SetEnvValue come before the file's entries.
int GetEnvInt(const char* key, int def);
std::string GetEnvString(const char* key, const char* def);
// Copies at most length bytes and always ends with a NUL at length - 1.
char* GetEnvString(const char* key, char* buffer, int length, const char* def);

// Values given before or beside the environment file (tests, start-up
// overrides); a key set here hides the file's entries of that name.
// ClearEnvValues drops these values only, not the parsed file.
void SetEnvValue(const char* key, const std::string& value);
void ClearEnvValues();

// The runtime library's text-to-integer rule (leading blanks, sign and
// digits; 0 when there are none; clamped to int, as strtol does), for
// settings and for numbers that scripts read from text.
int TextToInt(std::string_view s);
