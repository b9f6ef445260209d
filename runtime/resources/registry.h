// Registry settings of the game: the application key "Software\<global>\<local>"
// under the current user, values kept as REG_SZ text (integers as decimal
// text). No handle stays open; every accessor opens, works and closes.
#pragma once

enum class RegRootKey { CurrentUser, LocalMachine };

constexpr int kRegTextBuffer = 512;  // a stored text of 512 bytes or more counts as absent

// Copies the default, then the stored text when there is one, into the
// buffer (at most length - 1 bytes and a NUL). 0 when found, -1 otherwise.
int RegGetString(const char* global, const char* local, const char* name, const char* def,
                 char* buffer, int length);
// Creates the key when needed. 0 on success, -1 on failure.
int RegSetString(const char* global, const char* local, const char* name, const char* text);
int RegSetStringFlush(const char* global, const char* local, const char* name, const char* text);
int RegSetInt(const char* global, const char* local, const char* name, int value);
// The default when absent; text that is not a number reads as 0.
int RegGetInt(const char* global, const char* local, const char* name, int def);

// The same for any key path below a root.
int RegGetKeyString(RegRootKey root, const char* subkey, const char* name, const char* def,
                    char* buffer, int length);
int RegSetKeyString(RegRootKey root, const char* subkey, const char* name, const char* text,
                    bool flush);

// Deletes "Software\<global>\<local>" with its tree, then "Software\<global>"
// when nothing is left in it. 0 when the global key exists, -1 otherwise.
int RegDeleteAppKeys(const char* global, const char* local);
int RegDeleteAppKeysMachine(const char* global, const char* local);
// Deletes parent\subkey with all its subkeys; 1 on success, 0 at the first failure.
int RegDeleteTree(RegRootKey root, const char* parent, const char* subkey);

// The window's state at exit, filled by the window; an empty entry is skipped
// (no full screen, no position written, TOPMOST left as stored).
struct RegistryExitHooks {
  bool (*is_full_screen)() = nullptr;
  bool (*window_position)(int* left, int* top) = nullptr;
  int (*top_most)() = nullptr;
};
RegistryExitHooks& RegistryHooks();

// The writes of an orderly exit: the clean-exit flag, the window and game
// state, the system's MPEG players put back, and the whole key removed when
// the environment asks for it.
void SaveRegistryAtExit();

// Where the system keeps its MCI extension entries.
extern const char kMciExtensionsKey[];
