// Menu bars: a tree of popups and command items with checks and greying,
// shown in a strip above the main window's client area (the strip counts in
// the window's size as a menu bar does, so the client area keeps its size).
//
// A click on the strip, or Alt or F10 reaching the default window procedure,
// opens the menu: the window gets WM_INITMENU first, WM_MENUSELECT when a
// popup opens and when the menu closes (high word 0xFFFF, lparam 0), and a
// chosen item posts WM_COMMAND with its number. While the menu is open the
// game's window keeps its paint and timer messages but gets no input, as in
// the modal menu loop of a desktop window.
//
// The real backend draws with Dear ImGui; the headless one takes its choices
// from a queue that tests and the event script fill. Main thread only.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"

namespace platform {

using MenuId = uint32_t;  // 0 = none

// SC_ codes of WM_SYSCOMMAND that open the menu, and the MF_ bits of the
// WM_MENUSELECT wparam's high word.
constexpr uintptr_t SC_KEYMENU = 0xF100;
constexpr uintptr_t SC_MOUSEMENU = 0xF090;
constexpr uint32_t MF_GRAYED = 0x0001, MF_CHECKED = 0x0008, MF_POPUP = 0x0010,
                   MF_HILITE = 0x0080;
constexpr uint32_t kMenuClosed = 0xFFFF;  // the high word when the menu closes

constexpr int kMenuBarHeight = 20;  // one row of the bar

struct MenuItemDesc {
  enum class Kind { Command, Separator, Popup };
  Kind kind = Kind::Command;
  uint32_t id = 0;    // the command number of a Command
  std::string text;   // CP932; "&" before the mnemonic, "\t" before the key text
  bool right = false; // a bar popup placed, with what follows, at the bar's right end
  bool checked = false;
  bool grayed = false;
  std::vector<MenuItemDesc> items;  // of a Popup
};

MenuId CreateMenuBar(const std::vector<MenuItemDesc>& items);
void DestroyMenu(MenuId menu);
bool IsMenu(MenuId menu);

// By command number, as Windows does it: the first item with the number,
// depth first in order. False when there is none.
bool CheckMenuItem(MenuId menu, uint32_t id, bool checked);
bool EnableMenuItem(MenuId menu, uint32_t id, bool enabled);
bool DeleteMenuItem(MenuId menu, uint32_t id);
struct MenuItemState {
  bool exists = false, checked = false, grayed = false;
};
MenuItemState GetMenuItemState(MenuId menu, uint32_t id);
// The bar's entries as they stand (CP932 texts; popups with their items).
std::vector<MenuItemDesc> GetMenuItems(MenuId menu);

// Shows the menu's bar on the window, or none (0). The window keeps its outer
// size, so the client area shrinks or grows by the bar (WM_SIZE follows).
bool SetWindowMenu(WindowId window, MenuId menu);
MenuId GetWindowMenu(WindowId window);
// Height the window's bar takes above its client area: a row of
// kMenuBarHeight for each line the entries wrap into at the client width, or 0.
int WindowMenuHeight(WindowId window);
int MenuBarHeight(MenuId menu, int width);
// Redraws the bar after changes.
void DrawMenuBar(WindowId window);

// The menu loop; returns when it closes. From the keyboard the bar's entry
// `title` is highlighted first; from a press on the strip at (mouse_x,
// mouse_y) the entry there drops down (or, a command on the bar, is chosen).
// Alt with a bar entry's mnemonic letter (`mnemonic`, from the keyboard)
// drops that entry at once, or chooses it when it is a command.
enum class MenuEntry { Keyboard, Mouse };
void TrackWindowMenu(WindowId window, int title, MenuEntry how, int mouse_x = -1, int mouse_y = 0,
                     char mnemonic = 0);
// A bar entry of the menu has this mnemonic (compared in upper case).
bool MenuBarHasMnemonic(MenuId menu, char c);
bool IsMenuLoopRunning();

// ---- keyboard rules of an open menu (pure; the real loop feeds it) ---------------

enum class MenuKey { Left, Right, Up, Down, Enter, Escape, Alt };

struct MenuTracker {
  std::vector<MenuItemDesc> bar;
  int title = 0;           // highlighted bar entry
  bool dropped = false;    // its popup is open
  std::vector<int> rows;   // highlighted row of each open popup level (-1 none)
  uint32_t chosen = 0;     // the command chosen, once done
  bool done = false;

  void Start(int bar_title, bool drop);
  // Opened by Alt and a letter: the bar entry of that mnemonic drops (or is
  // chosen); without one the menu closes at once.
  void StartByMnemonic(char c);
  void Key(MenuKey k);
  // A typed character: the mnemonic of a bar entry or of an item of the
  // innermost open popup.
  void Char(char c);
  // The popup shown at each level (nullptr past the open ones).
  const MenuItemDesc* Popup(size_t level) const;
  void Choose(const MenuItemDesc& item);
  void Drop(int bar_title, bool highlight_first);
  // Highlights the row of that level; a submenu there opens (with its first
  // item highlighted when the keyboard opened it).
  void OpenSub(size_t level, int row, bool highlight_first = true);
};

// The text shown for a menu text: mnemonic marks gone ("&&" keeps one "&"),
// cut at the tab; the key text is what follows the tab. UTF-8.
std::string MenuLabel(std::string_view cp932);
std::string MenuKeyText(std::string_view cp932);
char MenuMnemonic(std::string_view cp932);  // upper case, 0 for none

// ---- headless ------------------------------------------------------------------

// The next headless menu loops choose these, one each (0: closed without a
// choice); an empty queue closes at once.
void QueueMenuChoice(uint32_t id);
void ClearMenuChoices();
int MenuLoopsRun();  // how many menu loops ran so far (either backend)

}  // namespace platform
