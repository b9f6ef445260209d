/*
 * Holds each menu bar as a tree of items in one table keyed by handle, and finds items in it by
 * command number. TrackWindowMenu runs one menu loop at a time: it tells the window, then either
 * takes a queued choice or feeds keys and mouse events to a MenuTracker, and posts the chosen
 * command afterwards. The tracker holds just the state of the open menu, while layout, hit testing
 * and drawing are worked out afresh from it and from the item tree. Between loops the bar is
 * painted from a cached texture, which the functions that change a menu mark as outdated through
 * MenuChanged.
 */
#include "platform/menu.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>

#include "platform/gui.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace platform {

namespace {

using Kind = MenuItemDesc::Kind;

// A std::map keeps its elements in place, so a pointer from Items stays valid while other menus
// are created or destroyed.
std::map<MenuId, std::vector<MenuItemDesc>> g_menus;
// Starts at 1 because 0 means no menu; numbers of destroyed menus are not handed out again.
MenuId g_next_menu = 1;
std::deque<uint32_t> g_choices;
int g_loops = 0;
// Set for the whole of TrackWindowMenu, so a message handler that asks for a menu during the loop
// gets none.
bool g_in_loop = false;

// The static strip, drawn into a texture whenever it changes.
struct Strip {
  // The texture fits just this renderer, width and height; a change in one of them makes
  // PaintMenuStrip build a new one.
  SDL_Texture* texture = nullptr;
  SDL_Renderer* renderer = nullptr;
  MenuId menu = 0;
  int width = 0, height = 0;
  // Cleared only after a successful drawing, so a failed one is tried again at the next paint.
  bool dirty = true;
};
Strip g_strip;

// The pointer holds until that menu is destroyed; nullptr for an unknown handle, which the callers
// turn into false or an empty result.
std::vector<MenuItemDesc>* Items(MenuId menu) {
  auto it = g_menus.find(menu);
  return it == g_menus.end() ? nullptr : &it->second;
}

// Depth first in order, as a search by command goes.
MenuItemDesc* FindItem(std::vector<MenuItemDesc>& items, uint32_t id,
                       std::vector<MenuItemDesc>** owner = nullptr) {
  // Popups are searched but never matched themselves, so a popup's own id cannot be found, checked
  // or deleted. The result points into the vector that holds the item and is lost when that vector
  // changes.
  for (MenuItemDesc& it : items) {
    if (it.kind == Kind::Popup) {
      if (MenuItemDesc* found = FindItem(it.items, id, owner)) return found;
    } else if (it.kind == Kind::Command && it.id == id) {
      if (owner) *owner = &items;
      return &it;
    }
  }
  return nullptr;
}

// Touches the cache only when it shows this menu; for another one PaintMenuStrip notices the
// different handle and redraws anyway.
void MenuChanged(MenuId menu) {
  if (g_strip.menu == menu) g_strip.dirty = true;
}

// Greyed items count as selectable: they can be highlighted, and Choose is what refuses them.
bool IsSelectable(const MenuItemDesc& it) { return it.kind != Kind::Separator; }

// The next selectable row from `from` in direction dir, wrapping; -1 when none.
int NextRow(const std::vector<MenuItemDesc>& items, int from, int dir) {
  const int n = int(items.size());
  if (n == 0) return -1;
  // With no row yet, the start lies just outside the list, so with 3 rows the first step down
  // gives 0 and the first step up gives 3 - 1 = 2.
  int i = from < 0 ? (dir > 0 ? -1 : n) : from;
  for (int k = 0; k < n; ++k) {
    // Adding n again keeps the index positive: from row 0 upwards with n = 3, -1 % 3 is -1, plus 3
    // is 2. After n steps the search is back at its start, so a lone selectable row finds itself.
    i = ((i + dir) % n + n) % n;
    if (IsSelectable(items[size_t(i)])) return i;
  }
  return -1;
}

}  // namespace

// ---- menus -------------------------------------------------------------------------

MenuId CreateMenuBar(const std::vector<MenuItemDesc>& items) {
  MenuId id = g_next_menu++;
  g_menus[id] = items;
  return id;
}

void DestroyMenu(MenuId menu) {
  g_menus.erase(menu);
  MenuChanged(menu);
}

bool IsMenu(MenuId menu) { return Items(menu) != nullptr; }

bool CheckMenuItem(MenuId menu, uint32_t id, bool checked) {
  std::vector<MenuItemDesc>* items = Items(menu);
  MenuItemDesc* it = items ? FindItem(*items, id) : nullptr;
  if (!it) return false;
  it->checked = checked;
  MenuChanged(menu);
  return true;
}

bool EnableMenuItem(MenuId menu, uint32_t id, bool enabled) {
  std::vector<MenuItemDesc>* items = Items(menu);
  MenuItemDesc* it = items ? FindItem(*items, id) : nullptr;
  if (!it) return false;
  it->grayed = !enabled;
  MenuChanged(menu);
  return true;
}

bool DeleteMenuItem(MenuId menu, uint32_t id) {
  std::vector<MenuItemDesc>* items = Items(menu);
  std::vector<MenuItemDesc>* owner = nullptr;
  MenuItemDesc* it = items ? FindItem(*items, id, &owner) : nullptr;
  if (!it) return false;
  // The item's address less the start of its own vector is its index there, which is why FindItem
  // reports the owner as well.
  owner->erase(owner->begin() + (it - owner->data()));
  MenuChanged(menu);
  return true;
}

MenuItemState GetMenuItemState(MenuId menu, uint32_t id) {
  std::vector<MenuItemDesc>* items = Items(menu);
  MenuItemDesc* it = items ? FindItem(*items, id) : nullptr;
  if (!it) return {};
  return {true, it->checked, it->grayed};
}

std::vector<MenuItemDesc> GetMenuItems(MenuId menu) {
  std::vector<MenuItemDesc>* items = Items(menu);
  return items ? *items : std::vector<MenuItemDesc>{};
}

void DrawMenuBar(WindowId window) {
  // Marked first, so that the painting that follows finds the strip outdated and draws it anew.
  MenuChanged(GetWindowMenu(window));
  RelayOutMenuBar(window);
  if (IsRealWindow(window)) PresentWindow(window);
}

// ---- texts -------------------------------------------------------------------------

namespace {

// The label part (before the tab) without its mnemonic marks, CP932.
std::string LabelBytes(std::string_view cp932) {
  // Stays in CP932 because TextWidth counts cells by CP932 characters. "&Open\tF2" gives "Open",
  // "A&&B" gives "A&B", and a lone "&" at the end is dropped.
  std::string out;
  for (size_t i = 0; i < cp932.size();) {
    size_t n = SjisCharLen(cp932, i);
    if (n == 1 && cp932[i] == '\t') break;
    if (n == 1 && cp932[i] == '&') {
      if (i + 1 < cp932.size() && cp932[i + 1] == '&') out.push_back('&');
      i += (i + 1 < cp932.size() && cp932[i + 1] == '&') ? 2 : 1;
      continue;
    }
    out.append(cp932, i, n);
    i += n;
  }
  return out;
}

}  // namespace

std::string MenuLabel(std::string_view cp932) { return Cp932ToUtf8(LabelBytes(cp932)); }

std::string MenuKeyText(std::string_view cp932) {
  size_t tab = SjisFind(cp932, '\t');
  return tab == std::string_view::npos ? std::string() : Cp932ToUtf8(cp932.substr(tab + 1));
}

char MenuMnemonic(std::string_view cp932) {
  for (size_t i = 0; i < cp932.size();) {
    size_t n = SjisCharLen(cp932, i);
    if (n == 1 && cp932[i] == '\t') break;
    if (n == 1 && cp932[i] == '&' && i + 1 < cp932.size()) {
      // A doubled mark is a literal "&" and is skipped whole, so "A&&B&c" has the mnemonic C. The
      // first real mark decides, and a byte outside ASCII after it means none.
      if (cp932[i + 1] == '&') {
        i += 2;
        continue;
      }
      unsigned char c = static_cast<unsigned char>(cp932[i + 1]);
      return c < 0x80 ? static_cast<char>(std::toupper(c)) : 0;
    }
    i += n;
  }
  return 0;
}

// ---- keyboard rules ------------------------------------------------------------------

const MenuItemDesc* MenuTracker::Popup(size_t level) const {
  // rows has one entry for each open level, so its size limits the level. With title 1 and rows
  // {2, 0, -1}, level 0 is bar[1], level 1 its item 2, and level 2 item 0 of that. The pointer
  // leads into bar, which must not change while it is used.
  if (!dropped || level >= rows.size() || title < 0 || title >= int(bar.size())) return nullptr;
  const MenuItemDesc* p = &bar[size_t(title)];
  for (size_t k = 0; k < level; ++k) {
    int r = rows[k];
    if (r < 0 || r >= int(p->items.size())) return nullptr;
    p = &p->items[size_t(r)];
  }
  return p->kind == Kind::Popup ? p : nullptr;
}

void MenuTracker::Start(int bar_title, bool drop) {
  // An empty bar is finished at once, which keeps the later methods from indexing it or dividing
  // by its size.
  done = bar.empty();
  chosen = 0;
  dropped = false;
  rows.clear();
  // The inner max keeps the upper limit at 0 for an empty bar, since std::clamp is undefined when
  // the upper limit is below the lower one.
  title = std::clamp(bar_title, 0, std::max(int(bar.size()) - 1, 0));
  if (drop && !done) Drop(title, false);
}

void MenuTracker::StartByMnemonic(char c) {
  Start(0, false);
  Char(c);
  // Char has either dropped a popup, chosen a command, or found nothing it may use; in the last
  // case, a greyed command included, the menu closes with chosen still 0.
  if (!dropped) done = true;
}

// Needs a valid bar index. On a command entry it just moves the highlight and leaves nothing open,
// so dropped and a non-empty rows go together.
void MenuTracker::Drop(int bar_title, bool highlight_first) {
  title = bar_title;
  rows.clear();
  const MenuItemDesc& t = bar[size_t(title)];
  dropped = t.kind == Kind::Popup;
  if (dropped) rows.push_back(highlight_first ? NextRow(t.items, -1, 1) : -1);
}

void MenuTracker::OpenSub(size_t level, int row, bool highlight_first) {
  // Cuts off the levels below before setting the row. With rows {2, 0, 3}, moving level 0 to a
  // command in row 4 leaves {4}; a popup there adds a level, giving {4, 0} or {4, -1}.
  rows.resize(level + 1);
  rows[level] = row;
  const MenuItemDesc* p = Popup(level);
  if (!p || row < 0 || row >= int(p->items.size())) return;
  const MenuItemDesc& it = p->items[size_t(row)];
  if (it.kind == Kind::Popup) rows.push_back(highlight_first ? NextRow(it.items, -1, 1) : -1);
}

void MenuTracker::Choose(const MenuItemDesc& item) {
  // A greyed item, a popup or a separator changes nothing, so the menu stays open and callers need
  // not check first.
  if (item.grayed || item.kind != Kind::Command) return;
  chosen = item.id;
  done = true;
}

void MenuTracker::Key(MenuKey k) {
  if (done) return;
  const int n = int(bar.size());
  auto move_title = [&](int dir) {
    // Wraps both ways: with 4 entries, left from entry 0 gives (-1 + 4) % 4 = 3.
    int t = ((title + dir) % n + n) % n;
    if (dropped) Drop(t, true);
    else title = t;
  };
  const MenuItemDesc* popup = Popup(rows.empty() ? 0 : rows.size() - 1);
  // Points into rows, so it must not be used once Drop or OpenSub has changed that vector.
  int* row = rows.empty() ? nullptr : &rows.back();
  switch (k) {
    case MenuKey::Alt: done = true; break;
    case MenuKey::Escape:
      // One step out at a time: first the innermost submenu, then the popup with its bar entry
      // still highlighted, and last the menu itself.
      if (rows.size() > 1) rows.pop_back();
      else if (dropped) {
        dropped = false;
        rows.clear();
      } else {
        done = true;
      }
      break;
    case MenuKey::Left:
      if (rows.size() > 1) rows.pop_back();
      else move_title(-1);
      break;
    case MenuKey::Right:
      // A highlighted submenu opens; in any other case, even from deep inside submenus, the next
      // bar entry is taken.
      if (popup && row && *row >= 0 && popup->items[size_t(*row)].kind == Kind::Popup)
        OpenSub(rows.size() - 1, *row);
      else
        move_title(1);
      break;
    case MenuKey::Down:
    case MenuKey::Up: {
      int dir = k == MenuKey::Down ? 1 : -1;
      if (!dropped) {
        if (bar[size_t(title)].kind != Kind::Popup) break;
        Drop(title, false);
        // Drop leaves no row highlighted; from there Down picks the first selectable row and Up
        // the last.
        rows.back() = NextRow(bar[size_t(title)].items, -1, dir);
      } else if (popup && row) {
        *row = NextRow(popup->items, *row, dir);
      }
      break;
    }
    case MenuKey::Enter:
      if (!dropped) {
        if (bar[size_t(title)].kind == Kind::Popup) Drop(title, true);
        else Choose(bar[size_t(title)]);
      } else if (popup && row && *row >= 0) {
        const MenuItemDesc& it = popup->items[size_t(*row)];
        if (it.kind == Kind::Popup) OpenSub(rows.size() - 1, *row);
        else Choose(it);
      }
      break;
  }
}

void MenuTracker::Char(char c) {
  if (done) return;
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (!dropped) {
    // The first entry with the letter wins and ends the search, even when it is greyed and Choose
    // then ignores it.
    for (int i = 0; i < int(bar.size()); ++i) {
      if (MenuMnemonic(bar[size_t(i)].text) != c) continue;
      if (bar[size_t(i)].kind == Kind::Popup) Drop(i, true);
      else Choose(bar[size_t(i)]);
      return;
    }
    return;
  }
  // An open popup means at least one entry in rows, so the subtraction cannot wrap. Just the
  // innermost popup is searched, not its parents or the bar.
  const MenuItemDesc* popup = Popup(rows.size() - 1);
  if (!popup) return;
  for (int i = 0; i < int(popup->items.size()); ++i) {
    const MenuItemDesc& it = popup->items[size_t(i)];
    if (!IsSelectable(it) || MenuMnemonic(it.text) != c) continue;
    if (it.kind == Kind::Popup) OpenSub(rows.size() - 1, i);
    else Choose(it);
    return;
  }
}

// ---- drawing ------------------------------------------------------------------------

namespace {

constexpr float kCell = kMenuFontSize / 2;  // a half-width character of the menu face
constexpr float kTitlePad = 6.0f;
constexpr float kRowHeight = 20.0f;
constexpr float kSeparatorHeight = 7.0f;
constexpr float kCheckArea = 20.0f;
constexpr float kArrowArea = 16.0f;
constexpr float kKeyGap = 18.0f;

const ImU32 kBarBack = IM_COL32(240, 240, 240, 255);
const ImU32 kText = IM_COL32(0, 0, 0, 255);
const ImU32 kGreyText = IM_COL32(128, 128, 128, 255);
const ImU32 kTitleHot = IM_COL32(204, 232, 255, 255);
const ImU32 kTitleHotEdge = IM_COL32(153, 209, 255, 255);
const ImU32 kPopupBack = IM_COL32(242, 242, 242, 255);
const ImU32 kPopupEdge = IM_COL32(151, 151, 151, 255);
const ImU32 kRowHot = IM_COL32(145, 201, 247, 255);
const ImU32 kSeparator = IM_COL32(215, 215, 215, 255);

struct Box {
  float x0, y0, x1, y1;
  // The right and bottom edges are left out, so a point on the border of two touching boxes
  // belongs to one of them.
  bool Holds(ImVec2 p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
};

// Widths come from the face's cells (half-width characters one, double-byte
// ones two), so both backends lay the bar out alike.
float TextWidth(std::string_view cp932) {
  // Expects text without its "&" marks, as LabelBytes returns it, or they would be counted. Two
  // double-byte characters and three half-width ones make 7 cells.
  float cells = 0;
  for (size_t i = 0; i < cp932.size();) {
    size_t n = SjisCharLen(cp932, i);
    cells += n > 1 ? 2 : 1;
    i += n;
  }
  return cells * kCell;
}

// Like MenuKeyText but left in CP932, so that TextWidth can measure it.
std::string KeyBytes(std::string_view cp932) {
  size_t tab = SjisFind(cp932, '\t');
  return tab == std::string_view::npos ? std::string() : std::string(cp932.substr(tab + 1));
}

// Where the bar's entries lie: left to right, a new row where an entry no
// longer fits (as a narrow window's menu bar wraps); the entries from the
// first right-aligned popup on end at the right edge of their row.
std::vector<Box> LayOutBar(const std::vector<MenuItemDesc>& bar, float width) {
  std::vector<Box> boxes;
  float x = 0, y = 0;
  for (const MenuItemDesc& it : bar) {
    float w = TextWidth(LabelBytes(it.text)) + 2 * kTitlePad;
    // The x > 0 test leaves an entry wider than the whole bar at the start of its row instead of
    // adding empty rows. With widths 50, 60 and 40 in a bar of 120, the third would end at 150 and
    // starts the second row.
    if (x > 0 && x + w > width) {
      x = 0;
      y += kRowHeight;
    }
    boxes.push_back({x, y, x + w, y + kRowHeight});
    x += w;
  }
  size_t from = bar.size();
  for (size_t i = 0; i < bar.size(); ++i)
    if (bar[i].right) {
      from = i;
      break;
    }
  for (size_t i = from; i < bar.size(); ++i) {
    // The right-aligned run of each row ends at its right edge.
    size_t last = i;
    while (last + 1 < bar.size() && boxes[last + 1].y0 == boxes[i].y0) ++last;
    // The whole run moves by the gap behind its last entry: ending at 150 in a bar of 400, it
    // moves by 250. A run that already reaches past the edge stays put.
    float shift = width - boxes[last].x1;
    for (size_t k = i; k <= last && shift > 0; ++k) {
      boxes[k].x0 += shift;
      boxes[k].x1 += shift;
    }
    i = last;
  }
  return boxes;
}

float BarHeight(const std::vector<MenuItemDesc>& bar, float width) {
  // An empty bar still takes one row, and back() must not be called on an empty vector.
  if (bar.empty()) return float(kMenuBarHeight);
  return LayOutBar(bar, width).back().y1;
}

// rows has one box per item, separators included, so its indexes are those of popup.items and of
// the tracker's rows.
struct PopupLayout {
  Box box;
  std::vector<Box> rows;
};

PopupLayout LayOutPopup(const MenuItemDesc& popup, float x, float y, ImVec2 display) {
  float label_w = 0, key_w = 0;
  for (const MenuItemDesc& it : popup.items) {
    if (it.kind == Kind::Separator) continue;
    label_w = std::max(label_w, TextWidth(LabelBytes(it.text)));
    key_w = std::max(key_w, TextWidth(KeyBytes(it.text)));
  }
  // With labels of 60 and key texts of 36 this is 20 + 60 + 18 + 36 + 16 + 4 = 154, and without
  // key texts 100. The last 4 are a margin of 2 on each side.
  float w = kCheckArea + label_w + (key_w > 0 ? kKeyGap + key_w : 0) + kArrowArea + 4;
  float h = 4;
  for (const MenuItemDesc& it : popup.items) h += it.kind == Kind::Separator ? kSeparatorHeight : kRowHeight;
  // The limit to the display comes first and 0 last, so a popup larger than the display keeps its
  // left and top in view. A width of 154 wanted at 600 on a display of 640 moves to 486.
  x = std::max(0.0f, std::min(x, display.x - w));
  y = std::max(0.0f, std::min(y, display.y - h));
  PopupLayout l{{x, y, x + w, y + h}, {}};
  float ry = y + 2;
  for (const MenuItemDesc& it : popup.items) {
    float rh = it.kind == Kind::Separator ? kSeparatorHeight : kRowHeight;
    l.rows.push_back({x + 2, ry, x + w - 2, ry + rh});
    ry += rh;
  }
  return l;
}

void DrawCheck(ImDrawList* dl, ImVec2 c, ImU32 ink) {
  dl->AddLine(ImVec2(c.x - 5, c.y), ImVec2(c.x - 2, c.y + 3), ink, 2.0f);
  dl->AddLine(ImVec2(c.x - 2, c.y + 3), ImVec2(c.x + 5, c.y - 4), ink, 2.0f);
}

void Text(ImDrawList* dl, float x, const Box& b, ImU32 ink, const std::string& utf8) {
  ImFont* font = static_cast<ImFont*>(MenuFont());
  float y = b.y0 + (b.y1 - b.y0 - kMenuFontSize) / 2;
  dl->AddText(font, kMenuFontSize, ImVec2(x, y), ink, utf8.c_str());
}

// The boxes must come from LayOutBar for this same bar, as they are matched by index; hot is -1
// for no highlight.
void DrawBar(ImDrawList* dl, const std::vector<MenuItemDesc>& bar, const std::vector<Box>& boxes,
             float width, float height, int hot) {
  dl->AddRectFilled(ImVec2(0, 0), ImVec2(width, height), kBarBack);
  for (size_t i = 0; i < bar.size(); ++i) {
    const Box& b = boxes[i];
    if (int(i) == hot) {
      dl->AddRectFilled(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), kTitleHot);
      dl->AddRect(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), kTitleHotEdge);
    }
    Text(dl, b.x0 + kTitlePad, b, bar[i].grayed ? kGreyText : kText, MenuLabel(bar[i].text));
  }
}

void DrawPopup(ImDrawList* dl, const MenuItemDesc& popup, const PopupLayout& l, int hot) {
  const Box& b = l.box;
  // The shadow, back and edge go first because later shapes in the list cover earlier ones; each
  // row's highlight precedes its text for the same reason.
  dl->AddRectFilled(ImVec2(b.x0 + 3, b.y0 + 3), ImVec2(b.x1 + 3, b.y1 + 3), IM_COL32(0, 0, 0, 40));
  dl->AddRectFilled(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), kPopupBack);
  dl->AddRect(ImVec2(b.x0, b.y0), ImVec2(b.x1, b.y1), kPopupEdge);
  for (size_t i = 0; i < popup.items.size(); ++i) {
    const MenuItemDesc& it = popup.items[i];
    const Box& r = l.rows[i];
    if (it.kind == Kind::Separator) {
      float y = (r.y0 + r.y1) / 2;
      dl->AddLine(ImVec2(r.x0 + kCheckArea, y), ImVec2(r.x1 - 2, y), kSeparator);
      continue;
    }
    if (int(i) == hot) dl->AddRectFilled(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), kRowHot);
    ImU32 ink = it.grayed ? kGreyText : kText;
    if (it.checked) DrawCheck(dl, ImVec2(r.x0 + kCheckArea / 2, (r.y0 + r.y1) / 2), ink);
    Text(dl, r.x0 + kCheckArea, r, ink, MenuLabel(it.text));
    std::string key = KeyBytes(it.text);
    // Key texts end at a common right edge, just before the space kept for the submenu arrow.
    if (!key.empty()) Text(dl, r.x1 - kArrowArea - TextWidth(key), r, ink, Cp932ToUtf8(key));
    if (it.kind == Kind::Popup) {
      float cy = (r.y0 + r.y1) / 2, ax = r.x1 - kArrowArea / 2;
      dl->AddTriangleFilled(ImVec2(ax - 3, cy - 4), ImVec2(ax + 2, cy), ImVec2(ax - 3, cy + 4), ink);
    }
  }
}

// Goes through the submenus too, because the loop asks for glyphs once, before it is known which
// popups will open.
void RequestMenuGlyphs(const std::vector<MenuItemDesc>& items) {
  for (const MenuItemDesc& it : items) {
    RequestGlyphs(MenuLabel(it.text));
    RequestGlyphs(MenuKeyText(it.text));
    RequestMenuGlyphs(it.items);
  }
}

// ---- the loops -------------------------------------------------------------------

void SendMenuSelect(WindowId w, MenuId menu, bool open) {
  // The flags belong in the high word: an open menu gives 0x0090 << 16 = 0x00900000 and a closed
  // one 0xFFFF0000.
  uintptr_t flags = open ? (MF_POPUP | MF_HILITE) : kMenuClosed;
  SendMessage(w, WM_MENUSELECT, flags << 16, open ? intptr_t(menu) : 0);
}

// Takes the next queued choice; a choice of a missing or greyed item closes
// the menu without a command, as a click on a greyed item would.
uint32_t HeadlessChoice(MenuId menu) {
  if (g_choices.empty()) return 0;
  uint32_t id = g_choices.front();
  // Removed before it is checked, so each loop uses up one entry even when that entry cannot be
  // chosen.
  g_choices.pop_front();
  MenuItemState s = GetMenuItemState(menu, id);
  return s.exists && !s.grayed ? id : 0;
}

// The popups open now, each under its bar entry or beside its parent row.
std::vector<PopupLayout> LayOutOpenPopups(const MenuTracker& t, const std::vector<Box>& boxes,
                                          ImVec2 display) {
  std::vector<PopupLayout> layouts;
  for (size_t level = 0; const MenuItemDesc* p = t.Popup(level); ++level) {
    // A submenu overlaps its parent by 3 so that the mouse can cross without a gap. It starts 2
    // above the parent row, which cancels its own top margin: beside a row at 62 its box starts at
    // 60 and its first row at 62.
    float x = level == 0 ? boxes[size_t(t.title)].x0 : layouts.back().box.x1 - 3;
    float y = level == 0 ? boxes[size_t(t.title)].y1 : layouts.back().rows[size_t(t.rows[level - 1])].y0 - 2;
    layouts.push_back(LayOutPopup(*p, x, y, display));
  }
  return layouts;
}

// Both title and level at -1 mean outside the menu; a level without a row means a popup's margin
// or a separator.
struct Hit {
  int title = -1;
  int level = -1;
  int row = -1;  // a selectable row of that level
  const MenuItemDesc* popup = nullptr;
};

Hit HitTest(const MenuTracker& t, const std::vector<Box>& boxes,
            const std::vector<PopupLayout>& layouts, ImVec2 m) {
  Hit h;
  for (size_t i = 0; i < boxes.size(); ++i)
    if (boxes[i].Holds(m)) h.title = int(i);
  // From the innermost level outwards, because submenus are drawn over their parents and the
  // topmost one must win where they overlap.
  for (size_t level = layouts.size(); level-- > 0;) {
    if (!layouts[level].box.Holds(m)) continue;
    h.level = int(level);
    h.popup = t.Popup(level);
    for (size_t r = 0; r < layouts[level].rows.size(); ++r)
      if (layouts[level].rows[r].Holds(m) && h.popup && IsSelectable(h.popup->items[r])) h.row = int(r);
    break;
  }
  return h;
}

void MenuKeyFromScancode(MenuTracker& t, int sc) {
  switch (sc) {
    case SDL_SCANCODE_LEFT: t.Key(MenuKey::Left); return;
    case SDL_SCANCODE_RIGHT: t.Key(MenuKey::Right); return;
    case SDL_SCANCODE_UP: t.Key(MenuKey::Up); return;
    case SDL_SCANCODE_DOWN: t.Key(MenuKey::Down); return;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: t.Key(MenuKey::Enter); return;
    case SDL_SCANCODE_ESCAPE: t.Key(MenuKey::Escape); return;
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_F10: t.Key(MenuKey::Alt); return;
    default: break;
  }
  // SDL numbers the letters in sequence, then 1 to 9 and after them 0, which is why 0 has its own
  // case.
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) t.Char(char('A' + (sc - SDL_SCANCODE_A)));
  else if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) t.Char(char('1' + (sc - SDL_SCANCODE_1)));
  else if (sc == SDL_SCANCODE_0) t.Char('0');
}

bool IsMenuButton(int button) { return button == SDL_BUTTON_LEFT || button == SDL_BUTTON_RIGHT; }

// Hovering follows the mouse, a press outside closes, a press on a bar
// entry drops it down (or closes the open one), a release over a command
// chooses it.
void MenuMouse(MenuTracker& t, const GuiInputEvent& e, const std::vector<Box>& boxes, ImVec2 display) {
  // Laid out again for each event, since an earlier event of the same frame may have opened or
  // closed popups.
  std::vector<PopupLayout> layouts = LayOutOpenPopups(t, boxes, display);
  Hit h = HitTest(t, boxes, layouts, ImVec2{float(e.x), float(e.y)});
  switch (e.type) {
    case GuiInputEvent::Move:
      // Moving along the bar opens other popups only while one is already open; otherwise just the
      // highlight follows.
      if (h.title >= 0 && h.title != t.title) {
        if (t.dropped) t.Drop(h.title, false);
        else t.title = h.title;
      }
      // An outer level is touched only when its row changes, so a submenu stays open while the
      // mouse rests on its parent row. With rows {2, 0}, row 2 of level 0 keeps both levels and
      // row 4 closes the inner one.
      if (h.popup && h.row >= 0 &&
          (size_t(h.level) + 1 >= t.rows.size() || t.rows[size_t(h.level)] != h.row))
        t.OpenSub(size_t(h.level), h.row, false);
      break;
    case GuiInputEvent::ButtonDown:
      if (!IsMenuButton(e.code)) break;
      if (h.title >= 0) {
        // A press inside a popup matches no branch here, as the choice waits for the release. So a
        // press on the bar, a drag and a release over an item also choose it.
        if (t.dropped && h.title == t.title) t.done = true;
        else if (t.bar[size_t(h.title)].kind == Kind::Popup) t.Drop(h.title, false);
        else t.Choose(t.bar[size_t(h.title)]);
      } else if (h.level < 0) {
        t.done = true;
      }
      break;
    case GuiInputEvent::ButtonUp:
      if (IsMenuButton(e.code) && h.popup && h.row >= 0) t.Choose(h.popup->items[size_t(h.row)]);
      break;
    case GuiInputEvent::Key: break;
  }
}

uint32_t RealLoop(MenuId menu, int title, MenuEntry how, ImVec2 press, char mnemonic) {
  MenuTracker t;
  // A copy, so pointers into the tree hold even if the window changes or destroys the menu from a
  // message during the loop; such changes show when the menu is next opened.
  t.bar = GetMenuItems(menu);
  RequestMenuGlyphs(t.bar);
  if (mnemonic && how == MenuEntry::Keyboard) t.StartByMnemonic(mnemonic);
  else t.Start(title, false);
  bool first = true;
  auto frame = [&]() -> bool {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    std::vector<Box> boxes = LayOutBar(t.bar, display.x);
    // The press can be matched only here, in the first frame, because the entries' boxes depend on
    // the display width.
    if (first && how == MenuEntry::Mouse) {
      // Opened by a press on the strip: the entry under it.
      Hit h = HitTest(t, boxes, {}, press);
      if (h.title < 0) t.done = true;
      else if (t.bar[size_t(h.title)].kind == Kind::Popup) t.Drop(h.title, false);
      else t.Choose(t.bar[size_t(h.title)]);
    }
    first = false;
    for (const GuiInputEvent& e : GuiInputEvents()) {
      // Input left over after the menu is done is ignored, so a later event cannot replace the
      // choice.
      if (t.done) break;
      if (e.type == GuiInputEvent::Key) MenuKeyFromScancode(t, e.code);
      else MenuMouse(t, e, boxes, display);
    }
    // Drawn after the input, so the frame shows the state it leaves.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    DrawBar(dl, t.bar, boxes, display.x, boxes.empty() ? float(kMenuBarHeight) : boxes.back().y1,
            t.done ? -1 : t.title);
    if (!t.done) {
      std::vector<PopupLayout> layouts = LayOutOpenPopups(t, boxes, display);
      for (size_t level = 0; level < layouts.size(); ++level)
        DrawPopup(dl, *t.Popup(level), layouts[level], t.rows[level]);
    }
    return !t.done;
  };
  // When the modal loop itself reports failure, whatever the tracker chose is dropped.
  if (!RunModalLoop(frame)) return 0;
  return t.chosen;
}

}  // namespace

void TrackWindowMenu(WindowId w, int title, MenuEntry how, int mouse_x, int mouse_y, char mnemonic) {
  MenuId menu = GetWindowMenu(w);
  if (!IsMenu(menu) || g_in_loop) return;
  // Set before the first message, because SendMessage runs the window's handler, which could ask
  // for the menu again.
  g_in_loop = true;
  ++g_loops;
  // Sent before the loop copies the items, so checks and greying that the handler updates now are
  // what the user sees.
  SendMessage(w, WM_INITMENU, uintptr_t(menu), 0);
  SendMenuSelect(w, menu, true);
  uint32_t chosen = 0;
  // The handlers of the two messages above may have destroyed the window, and then no loop is run.
  if (IsWindow(w)) chosen = CanShowInWindow() ? RealLoop(menu, title, how, ImVec2(float(mouse_x), float(mouse_y)), mnemonic) : HeadlessChoice(menu);
  g_in_loop = false;
  // The loop flag is cleared before this return, or no menu could open again after a window died
  // during its loop.
  if (!IsWindow(w)) return;
  SendMenuSelect(w, menu, false);
  MenuChanged(menu);
  // Posted, not sent, so the command is handled after this call has returned. As 0 stands for no
  // choice, an item numbered 0 never produces a command.
  if (chosen) PostMessage(w, WM_COMMAND, chosen, 0);
}

bool IsMenuLoopRunning() { return g_in_loop; }

bool MenuBarHasMnemonic(MenuId menu, char c) {
  std::vector<MenuItemDesc>* items = Items(menu);
  // Entries without a mnemonic report 0, so a c of 0 would match them and has to be refused.
  if (!items || c == 0) return false;
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const MenuItemDesc& it : *items)
    if (MenuMnemonic(it.text) == c) return true;
  return false;
}

// ---- the static strip ---------------------------------------------------------------

void PaintMenuStrip(void* renderer_ptr, MenuId menu, int width, int height) {
  SDL_Renderer* renderer = static_cast<SDL_Renderer*>(renderer_ptr);
  std::vector<MenuItemDesc>* items = Items(menu);
  if (!items || width <= 0 || height <= 0) return;
  if (g_strip.renderer != renderer || g_strip.width != width || g_strip.height != height ||
      !g_strip.texture) {
    // SDL frees a renderer's textures along with it, so ReleaseMenuStrip has to run before the
    // renderer is destroyed, or this would free a dead texture.
    if (g_strip.texture) SDL_DestroyTexture(g_strip.texture);
    g_strip.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                        width, height);
    g_strip.renderer = renderer;
    g_strip.width = width;
    g_strip.height = height;
    // A new texture has no defined contents and must be drawn before it is copied.
    g_strip.dirty = true;
  }
  // When SDL could not create the texture nothing is painted, and the next paint tries again.
  if (!g_strip.texture) return;
  if (g_strip.menu != menu) {
    g_strip.menu = menu;
    g_strip.dirty = true;
  }
  if (g_strip.dirty) {
    RequestMenuGlyphs(*items);
    bool drawn = RenderGuiFrameToTexture(g_strip.texture, width, height, [&] {
      std::vector<Box> boxes = LayOutBar(*items, float(width));
      DrawBar(ImGui::GetForegroundDrawList(), *items, boxes, float(width), float(height), -1);
    });
    if (drawn) g_strip.dirty = false;
  }
  SDL_Rect dst{0, 0, width, height};
  SDL_RenderCopy(renderer, g_strip.texture, nullptr, &dst);
}

int MenuBarHeight(MenuId menu, int width) {
  std::vector<MenuItemDesc>* items = Items(menu);
  // Widths below 1 count as 1, which puts each entry on its own row; an unknown menu takes no
  // height.
  return items ? int(BarHeight(*items, float(std::max(width, 1)))) : 0;
}

void ReleaseMenuStrip() {
  if (g_strip.texture) SDL_DestroyTexture(g_strip.texture);
  // Back to the defaults, so a second call does nothing and the next PaintMenuStrip builds the
  // texture anew.
  g_strip = {};
}

// ---- headless --------------------------------------------------------------------

void QueueMenuChoice(uint32_t id) { g_choices.push_back(id); }
void ClearMenuChoices() { g_choices.clear(); }
// Counts each loop begun, also one whose window is destroyed before a choice, but not calls
// refused because a loop was running.
int MenuLoopsRun() { return g_loops; }

}  // namespace platform
