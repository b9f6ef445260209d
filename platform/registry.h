// The settings store in place of the Windows registry. Two trees, one for
// the user's keys and one for the machine's, both inside one store folder:
// $XDG_CONFIG_HOME/tavoro/registry (else ~/.config/tavoro/registry), with
// "user/" and "machine/" below it.
//
// A key path is CP932 text with "\" between components ("Software\A\B"); each
// component becomes one folder, its name folded to lower case (key names are
// compared without case) and percent-escaped where a byte is not a plain
// printable ASCII one, so an empty, "." or ".." component, or one that holds
// "/", can never step out of the store. A key's values live in one file in
// its folder, one line per value: escaped name TAB type TAB escaped data.
// The data keeps its exact bytes (CP932 text is never re-encoded). Every
// write replaces that file atomically.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum RegRoot { kRegCurrentUser = 0, kRegLocalMachine = 1 };
enum RegType : uint32_t { kRegNone = 0, kRegSz = 1, kRegBinary = 3, kRegDword = 4 };

struct RegValue {
  std::string name;  // as first written (names compare without ASCII case)
  uint32_t type = kRegNone;
  std::string data;  // raw bytes; a REG_SZ text holds its terminating NUL
};

// Tests point the store at a folder of their own; empty goes back to the
// user's configuration folder.
void SetRegistryRootForTests(const std::string& utf8_folder);
std::string RegistryRoot();  // the store folder in use

// The folder of a key (for tests and messages); empty when the path is not
// a key path at all (an empty path is the root of the tree).
std::string RegKeyFolder(RegRoot root, std::string_view sjis_path);

bool RegKeyExists(RegRoot root, std::string_view sjis_path);
bool RegCreateKey(RegRoot root, std::string_view sjis_path);  // with missing parents
// False when the key or the value does not exist.
bool RegQueryValue(RegRoot root, std::string_view sjis_path, std::string_view name, RegValue* out);
// Creates the key when needed; replaces a value of the same name (any case).
bool RegSetValue(RegRoot root, std::string_view sjis_path, std::string_view name, uint32_t type,
                 std::string_view data);
bool RegDeleteValue(RegRoot root, std::string_view sjis_path, std::string_view name);
// The names of the direct subkeys (as stored: lower case) and the values.
bool RegEnumSubkeys(RegRoot root, std::string_view sjis_path, std::vector<std::string>* names);
bool RegEnumValues(RegRoot root, std::string_view sjis_path, std::vector<RegValue>* values);
// Deletes a key that has no subkeys left (its values go with it).
bool RegDeleteKey(RegRoot root, std::string_view sjis_path);
// Every write is already on disk when it returns; true when the key exists.
bool RegFlushKey(RegRoot root, std::string_view sjis_path);
// Goes up with every value set or deleted, key deleted and store moved:
// a value kept in memory is stale once it has changed.
uint32_t RegChangeCount();

}  // namespace platform
