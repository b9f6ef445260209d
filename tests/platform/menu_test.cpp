// Menu bars: the seven layouts as data, the item operations by command
// number, the keyboard rules of an open menu, the headless menu loop with
// its messages, the bar's place in the window's size, and the event script.
#include "platform/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "resources/menus/menus.h"

namespace {

using namespace platform;
using Kind = MenuItemDesc::Kind;

// Loads a layout by name; an unknown name is reported as a failure and gives an empty list, so
// callers that index into the result need a name that exists.
std::vector<MenuItemDesc> Layout(const char* name) {
  std::vector<MenuItemDesc> items;
  EXPECT_TRUE(FindMenuTemplate(name, &items)) << name;
  return items;
}

// Every command number of a tree, depth first.
void Ids(const std::vector<MenuItemDesc>& items, std::vector<uint32_t>* out) {
  // An entry comes before its children, and commands directly on the bar count too. Popups and
  // separators add no number of their own but popups are still descended into.
  for (const MenuItemDesc& it : items) {
    if (it.kind == Kind::Command) out->push_back(it.id);
    Ids(it.items, out);
  }
}
std::vector<uint32_t> Ids(const std::vector<MenuItemDesc>& items) {
  std::vector<uint32_t> out;
  Ids(items, &out);
  return out;
}

// Takes the top level only and turns the texts from CP932 into UTF-8 for comparison; " >" marks
// entries whose right flag is set.
std::vector<std::string> Titles(const std::vector<MenuItemDesc>& items) {
  std::vector<std::string> out;
  for (const MenuItemDesc& it : items) out.push_back(Cp932ToUtf8(it.text) + (it.right ? " >" : ""));
  return out;
}

// ---- the layouts ------------------------------------------------------------------

TEST(MenuLayouts, AllSevenParseWithTheirBars) {
  EXPECT_EQ(MenuTemplateNames().size(), 7u);
  for (const std::string& name : MenuTemplateNames()) EXPECT_FALSE(Layout(name.c_str()).empty()) << name;
  // The name is given in lower case here and in capitals below, so the lookup must ignore case.
  EXPECT_EQ(Titles(Layout("tavoro_main")),
            (std::vector<std::string>{"ファイル/設定(&F)", "画面設定(&S)", "オートプレイ(F6)",
                                      "既読スキップ(F7)", "強制スキップ(F8)", "前の選択に戻る(&P)",
                                      "ヘルプ(&H) >"}));
  EXPECT_EQ(Titles(Layout("TAVORO_MAIN_7WYND")),
            (std::vector<std::string>{"ファイル(&F)", "Qセーブ(&S)", "Qロード(&L)", "セーブ(F2)",
                                      "ロード(F3)", "オートプレイ(F6)", "既読スキップ(F7)",
                                      "強制スキップ(F8)", "コンフィグ(F9)...", "ヘルプ(&H) >"}));
  // The exact order matters as well as the set, because operations by number act on the first
  // match depth first.
  std::vector<MenuItemDesc> main = Layout("TAVORO_MAIN");
  EXPECT_EQ(Ids(main), (std::vector<uint32_t>{40009, 40011, 40010, 40012, 40007, 40039, 40005, 40006,
                                              40038, 40035, 40017, 40001, 40002, 40003, 40049, 40053,
                                              40052, 40040, 40034, 40014, 40013, 40008, 40047, 40028,
                                              40004, 40037}));
  EXPECT_EQ(Cp932ToUtf8(main[0].items[0].text), "セーブ(&S)\tF2");
  EXPECT_EQ(main[0].items[4].kind, Kind::Separator);
  // In TAVORO_MAIN, position 6 holds 40005; here 40040 has been put in before it.
  EXPECT_EQ(Ids(Layout("TAVORO_MAIN_EXTRAMENU"))[6], 40040u);  // after 40039
  EXPECT_EQ(Ids(Layout("TAVORO_MAIN_LUMA")),
            (std::vector<uint32_t>{40009, 40011, 40010, 40012, 40007, 40039, 40005, 40006, 40038,
                                   40035, 40017, 40001, 40002, 40003, 40049, 40053, 40052, 40040,
                                   40034, 40014, 40013, 40008, 40030, 40023, 40024, 40025, 40026,
                                   40018, 40019, 40020, 40021, 40022, 40028, 40004, 40037}));
  std::vector<uint32_t> obu = Ids(Layout("TAVORO_MAIN_OBU"));
  EXPECT_EQ(std::vector<uint32_t>(obu.end() - 4, obu.end()),
            (std::vector<uint32_t>{40042, 40004, 40041, 40037}));
  std::vector<uint32_t> vex = Ids(Layout("TAVORO_MAIN_VEX"));
  EXPECT_EQ(std::vector<uint32_t>(vex.begin(), vex.begin() + 9),
            (std::vector<uint32_t>{40009, 40010, 40014, 40030, 40007, 40039, 40040, 40017, 40001}));
  EXPECT_FALSE(FindMenuTemplate("TAVORO_MAIN_NONE", &main));
}

// Each text breaks one rule, and the message must name both the rule and its line. In the last
// case the fifth popup is the one refused, so four levels are accepted.
TEST(MenuLayouts, MalformedLayoutsAreRefusedWithTheLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"popup A\n item 0 x\nend\n", "line 2: a bad command number"},
      {"popup A\n item 70000 x\nend\n", "line 2: a bad command number"},
      {"popup A\n item 12x y\nend\n", "line 2: a bad command number"},
      {"popup A\n item 5\nend\n", "line 2: an item without text"},
      {"end\n", "line 1: end without a popup"},
      {"separator\n", "line 1: a separator on the bar"},
      {"popup A\n", "line 1: a popup without its end"},
      {"popup\nend\n", "line 1: a popup without text"},
      {"button 5 x\n", "line 1: unknown entry"},
      {"popup a\npopup b\npopup c\npopup d\npopup e\npopup f\n", "line 5: popups nested too deep"},
  };
  for (const Case& c : cases) {
    std::vector<MenuItemDesc> out;
    std::string error;
    EXPECT_FALSE(ParseMenuTemplate(c.text, &out, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(MenuTexts, LabelsKeysAndMnemonics) {
  // A tab separates the label from the key text. A single "&" marks the next letter as the
  // mnemonic, returned as a capital, and "&&" is a plain ampersand that marks nothing.
  std::string s = Utf8ToCp932("名前を付けてセーブ(&A)\tAlt+F2");
  EXPECT_EQ(MenuLabel(s), "名前を付けてセーブ(A)");
  EXPECT_EQ(MenuKeyText(s), "Alt+F2");
  EXPECT_EQ(MenuMnemonic(s), 'A');
  EXPECT_EQ(MenuLabel("Fish && &chips"), "Fish & chips");
  EXPECT_EQ(MenuMnemonic("Fish && &chips"), 'C');
  EXPECT_EQ(MenuMnemonic(Utf8ToCp932("オートプレイ(F6)")), 0);
  // A trail byte equal to "&" is part of its character (ｦ is single, 表 has 0x5C).
  EXPECT_EQ(MenuLabel(Utf8ToCp932("表示(&V)")), "表示(V)");
}

// ---- the model ----------------------------------------------------------------------

TEST(MenuModel, OperationsGoToTheFirstItemDepthFirst) {
  // This layout has 40009 twice, first in the file popup and again directly on the bar, which
  // shows which of the two an operation reaches.
  MenuId m = CreateMenuBar(Layout("TAVORO_MAIN_7WYND"));
  EXPECT_TRUE(EnableMenuItem(m, 40009, false));  // the popup's save, not the bar's
  std::vector<MenuItemDesc> items = GetMenuItems(m);
  EXPECT_TRUE(items[0].items[0].grayed);
  EXPECT_FALSE(items[3].grayed);
  EXPECT_TRUE(CheckMenuItem(m, 40053, true));  // inside the nested movie popup
  EXPECT_TRUE(GetMenuItemState(m, 40053).checked);
  EXPECT_TRUE(DeleteMenuItem(m, 40009));
  EXPECT_TRUE(GetMenuItemState(m, 40009).exists);  // the bar's copy is left
  EXPECT_FALSE(GetMenuItemState(m, 40009).grayed);
  // Each delete removes one item, so the second call takes the bar's copy and a third finds
  // nothing.
  EXPECT_TRUE(DeleteMenuItem(m, 40009));
  EXPECT_FALSE(GetMenuItemState(m, 40009).exists);
  EXPECT_FALSE(DeleteMenuItem(m, 40009));
  EXPECT_FALSE(CheckMenuItem(m, 12345, true));
  DestroyMenu(m);
  EXPECT_FALSE(IsMenu(m));
  // The id of a destroyed menu is refused, even for a number its layout contained.
  EXPECT_FALSE(EnableMenuItem(m, 40001, true));
}

TEST(MenuModel, TheBarWrapsWhereItNoLongerFits) {
  MenuId m = CreateMenuBar(Layout("TAVORO_MAIN_7WYND"));
  EXPECT_EQ(MenuBarHeight(m, 2000), kMenuBarHeight);
  EXPECT_EQ(MenuBarHeight(m, 640), 2 * kMenuBarHeight);
  // No entry fits in a width of 1, but each still gets a row of its own; the ten entries make ten
  // rows.
  EXPECT_EQ(MenuBarHeight(m, 1), 10 * kMenuBarHeight);  // one entry per row
  MenuId main = CreateMenuBar(Layout("TAVORO_MAIN"));
  EXPECT_EQ(MenuBarHeight(main, 700), kMenuBarHeight);
  EXPECT_EQ(MenuBarHeight(main, 640), 2 * kMenuBarHeight);
  DestroyMenu(m);
  DestroyMenu(main);
}

// ---- keyboard rules -------------------------------------------------------------------

TEST(MenuKeys, BarModeDropsAndWalksThePopups) {
  // The tracker holds the state of an open menu and needs no window, so the rules can be tried key
  // by key. title is the bar entry, rows the highlighted row of each open popup from the outside
  // in, and chosen the command once done is set.
  MenuTracker t;
  t.bar = Layout("TAVORO_MAIN");
  t.bar[0].items[1].grayed = true;  // 40011
  t.Start(0, false);
  EXPECT_FALSE(t.dropped);
  t.Key(MenuKey::Right);
  EXPECT_EQ(t.title, 1);
  t.Key(MenuKey::Left);
  // From title 1 the two steps go to 0 and then round to 6, the last entry.
  t.Key(MenuKey::Left);
  EXPECT_EQ(t.title, 6);  // wraps to Help
  t.Key(MenuKey::Right);
  t.Key(MenuKey::Down);
  ASSERT_TRUE(t.dropped);
  EXPECT_EQ(t.rows, (std::vector<int>{0}));
  t.Key(MenuKey::Up);
  // Row 14 is the popup's last one, so Up from row 0 wraps to the end.
  EXPECT_EQ(t.rows, (std::vector<int>{14}));  // wraps past the separators to 40001
  t.Key(MenuKey::Down);
  t.Key(MenuKey::Down);
  // From row 14, Down wraps to row 0 and then reaches row 1, the greyed 40011. The highlight may
  // rest on a greyed item, but Enter leaves the menu open.
  t.Key(MenuKey::Enter);  // a greyed item: nothing
  EXPECT_FALSE(t.done);
  t.Key(MenuKey::Down);
  t.Key(MenuKey::Down);
  // The three steps go to rows 2, 3 and 5, because row 4 is a separator.
  t.Key(MenuKey::Down);  // over the separator to 40007
  EXPECT_EQ(t.rows, (std::vector<int>{5}));
  t.Key(MenuKey::Enter);
  EXPECT_TRUE(t.done);
  EXPECT_EQ(t.chosen, 40007u);
}

TEST(MenuKeys, SubmenusEscapeAndMnemonics) {
  MenuTracker t;
  t.bar = Layout("TAVORO_MAIN");
  t.Start(0, false);
  t.Char('s');  // 画面設定(&S)
  ASSERT_TRUE(t.dropped);
  EXPECT_EQ(t.title, 1);
  // The same letter now means the open popup's own item, since a dropped popup takes letters
  // before the bar does. Row 3 is the submenu and 0 its first item.
  t.Char('s');  // ムービー設定(&S): opens with its first item
  EXPECT_EQ(t.rows, (std::vector<int>{3, 0}));
  ASSERT_NE(t.Popup(1), nullptr);
  // Escape closes one level at a time; the outer popup stays open with its row highlighted.
  t.Key(MenuKey::Escape);
  EXPECT_EQ(t.rows.size(), 1u);
  t.Key(MenuKey::Right);  // on the submenu row: opens it
  EXPECT_EQ(t.rows.size(), 2u);
  t.Key(MenuKey::Left);
  // Left has closed the submenu, so this Escape closes the popup and leaves the bar active at
  // title 1. Right then moves to title 2, which has no popup, and Enter chooses it directly.
  t.Key(MenuKey::Escape);
  EXPECT_FALSE(t.dropped);
  t.Key(MenuKey::Right);
  t.Key(MenuKey::Enter);  // a command on the bar
  EXPECT_TRUE(t.done);
  EXPECT_EQ(t.chosen, 40014u);

  MenuTracker u;
  u.bar = Layout("TAVORO_MAIN");
  u.Start(0, true);  // dropped at once, nothing highlighted
  // A row of -1 means that the popup is open without a highlight; a mnemonic still works there and
  // chooses the item at once.
  EXPECT_EQ(u.rows, (std::vector<int>{-1}));
  u.Char('x');
  EXPECT_EQ(u.chosen, 40001u);
  // Alt and a letter: that bar entry drops, or is chosen; no such entry closes.
  MenuTracker a;
  a.bar = Layout("TAVORO_MAIN");
  // The same tracker is started three times, so each start must clear what the last one left in
  // done and chosen.
  a.StartByMnemonic('s');
  EXPECT_TRUE(a.dropped);
  EXPECT_EQ(a.title, 1);
  EXPECT_EQ(a.rows, (std::vector<int>{0}));
  EXPECT_FALSE(a.done);
  a.StartByMnemonic('p');  // 前の選択に戻る(&P), a command on the bar
  EXPECT_TRUE(a.done);
  EXPECT_EQ(a.chosen, 40047u);
  a.StartByMnemonic('q');
  EXPECT_TRUE(a.done);
  // Done with 0 chosen means that the menu closed without a command, as it does after Escape on
  // the bar below.
  EXPECT_EQ(a.chosen, 0u);
  MenuTracker v;
  v.bar = Layout("TAVORO_MAIN");
  v.Start(2, false);
  v.Key(MenuKey::Escape);
  EXPECT_TRUE(v.done);
  EXPECT_EQ(v.chosen, 0u);
}

// ---- the loop in a window ------------------------------------------------------------

struct Seen {
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
};
// The window procedure is a plain function with no access to the fixture, so it records here;
// SetUp empties the list before each test.
std::vector<Seen> g_seen;

// Keeps the messages the tests compare and leaves out the rest, so that exact counts stay
// meaningful. Everything still goes on to DefaultWindowProc, so recording does not replace the
// normal handling.
intptr_t Record(WindowId w, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == WM_INITMENU || msg == WM_MENUSELECT || msg == WM_COMMAND || msg == WM_SIZE ||
      msg == WM_SYSCOMMAND)
    g_seen.push_back({msg, wparam, lparam});
  return DefaultWindowProc(w, msg, wparam, lparam);
}

// A headless window with the main menu bar, on the fake clock. The message queue and the queued
// menu choices outlive a window, so they are cleared before and after each test to keep one test's
// input out of the next.
class MenuWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetHeadless(true);
    UseFakeClock(true);
    ResetMessageQueueForTests();
    ClearMenuChoices();
    g_seen.clear();
    // The menu must exist before the window is created with it, and TearDown destroys them in the
    // opposite order.
    menu_ = CreateMenuBar(Layout("TAVORO_MAIN"));
    WindowDesc d;
    d.title = "menu";
    d.visible = true;
    d.proc = Record;
    d.menu = menu_;
    d.client_width = 800;  // the bar fits in one row
    d.client_height = 480;
    w_ = CreateMainWindow(d);
    ASSERT_NE(w_, 0u);
  }
  void TearDown() override {
    DestroyWindow(w_);
    DestroyMenu(menu_);
    ClearMenuChoices();
    ResetMessageQueueForTests();
  }
  // Runs until the queue is empty, so messages posted while another is being dispatched are
  // handled in the same call.
  void Pump() {
    Message m;
    while (PeekMessage(m)) DispatchMessage(m);
  }
  MenuId menu_ = 0;
  WindowId w_ = 0;
};

TEST_F(MenuWindow, AltAloneOpensTheMenuAndAChoicePostsItsCommand) {
  EXPECT_EQ(GetClientSize(w_).height, 480);
  EXPECT_EQ(WindowMenuHeight(w_), kMenuBarHeight);
  // The choice is queued before the keys, because the headless loop has no user to wait for and
  // takes its answer from this queue.
  QueueMenuChoice(40017);
  int loops = MenuLoopsRun();
  FeedMessage({WM_SYSKEYDOWN, VK_MENU, MakeKeyLparam(false, true, false, false), 0});
  FeedMessage({WM_SYSKEYUP, VK_MENU, MakeKeyLparam(false, false, true, true), 0});
  Pump();
  EXPECT_EQ(MenuLoopsRun(), loops + 1);
  ASSERT_EQ(g_seen.size(), 5u);
  EXPECT_EQ(g_seen[0].msg, WM_SYSCOMMAND);
  EXPECT_EQ(g_seen[0].wparam, SC_KEYMENU);
  EXPECT_EQ(g_seen[1].msg, WM_INITMENU);
  EXPECT_EQ(g_seen[1].wparam, menu_);
  EXPECT_EQ(g_seen[2].msg, WM_MENUSELECT);
  // The high half of wparam carries the flags: first a highlighted popup, then the value that
  // reports the menu closed.
  EXPECT_EQ(g_seen[2].wparam >> 16, uintptr_t(MF_POPUP | MF_HILITE));
  EXPECT_EQ(g_seen[3].msg, WM_MENUSELECT);
  EXPECT_EQ(g_seen[3].wparam >> 16, kMenuClosed);
  EXPECT_EQ(g_seen[3].lparam, 0);
  // The command comes after the closing message, so its handler runs with the menu already gone.
  EXPECT_EQ(g_seen[4].msg, WM_COMMAND);
  EXPECT_EQ(g_seen[4].wparam, 40017u);
}

TEST_F(MenuWindow, AltWithAnotherKeyAndGreyedChoicesOpenNothing) {
  FeedMessage({WM_SYSKEYDOWN, VK_MENU, MakeKeyLparam(false, true, false, false), 0});
  // A key pressed while Alt is down cancels the opening that Alt's release would cause, and X is
  // no mnemonic of the bar.
  FeedMessage({WM_SYSKEYDOWN, 'X', MakeKeyLparam(false, true, false, false), 0});
  FeedMessage({WM_SYSKEYUP, VK_MENU, MakeKeyLparam(false, false, true, true), 0});
  Pump();
  EXPECT_TRUE(g_seen.empty());
  // F10 opens it; a greyed item chosen closes it without a command.
  EnableMenuItem(menu_, 40017, false);
  QueueMenuChoice(40017);
  FeedMessage({WM_SYSKEYDOWN, VK_F10, 0, 0});
  FeedMessage({WM_SYSKEYUP, VK_F10, MakeKeyLparam(false, false, true, true), 0});
  Pump();
  ASSERT_FALSE(g_seen.empty());
  // The list is not empty, so the menu did open, but the last message recorded is not a command.
  EXPECT_NE(g_seen.back().msg, WM_COMMAND);
}

// No choice is queued here, so the menu opens and closes with nothing chosen. The letter travels
// in the lparam of the system command, in lower case although the key code is a capital.
TEST_F(MenuWindow, AltAndAMnemonicOfTheBarOpenTheMenu) {
  int loops = MenuLoopsRun();
  FeedMessage({WM_SYSKEYDOWN, VK_MENU, MakeKeyLparam(false, true, false, false), 0});
  FeedMessage({WM_SYSKEYDOWN, 'H', MakeKeyLparam(false, true, false, false), 0});  // ヘルプ(&H)
  FeedMessage({WM_SYSKEYUP, 'H', MakeKeyLparam(false, true, true, true), 0});
  FeedMessage({WM_SYSKEYUP, VK_MENU, MakeKeyLparam(false, false, true, true), 0});
  Pump();
  EXPECT_EQ(MenuLoopsRun(), loops + 1);  // once: Alt's release after the letter opens nothing
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].msg, WM_SYSCOMMAND);
  EXPECT_EQ(g_seen[0].wparam, SC_KEYMENU);
  EXPECT_EQ(g_seen[0].lparam, 'h');
  // A letter no bar entry has (Alt+X in the test above) opens nothing.
  EXPECT_TRUE(MenuBarHasMnemonic(menu_, 'f'));
  EXPECT_FALSE(MenuBarHasMnemonic(menu_, 'x'));
}

TEST_F(MenuWindow, TheEventScriptOpensTheMenu) {
  ASSERT_TRUE(LoadEventScript("10 menu 40013\n20 menu 0\n"));
  // Moves the fake clock past the event at 10 but not the one at 20; the sleep of 10 further down
  // reaches 25 and releases the second.
  SleepMs(15);
  Pump();
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen.back().msg, WM_COMMAND);
  EXPECT_EQ(g_seen.back().wparam, 40013u);
  g_seen.clear();
  SleepMs(10);
  Pump();
  // One fewer than the five of the Alt test, where a command followed.
  ASSERT_EQ(g_seen.size(), 4u);  // opened and closed, nothing chosen
  std::string error;
  EXPECT_FALSE(LoadEventScript("0 menu x\n", &error));
  EXPECT_EQ(error, "line 1: bad menu command");
}

// Covers both directions: changing the bar keeps the outer size and alters the client area, while
// setting the client size keeps that and lets the window grow round the bar.
TEST_F(MenuWindow, TheBarCountsInTheWindowSize) {
  Point origin = ClientToScreen(w_, {0, 0});
  EXPECT_EQ(origin.y - GetWindowPosition(w_).y, kMenuBarHeight);
  // Taken off, the client area grows into the strip; the outer size stays.
  ASSERT_TRUE(SetWindowMenu(w_, 0));
  EXPECT_EQ(GetClientSize(w_).height, 480 + kMenuBarHeight);
  ASSERT_FALSE(g_seen.empty());
  // Nothing is pumped here, so WM_SIZE must reach the window procedure during SetWindowMenu
  // itself.
  EXPECT_EQ(g_seen.back().msg, WM_SIZE);
  EXPECT_EQ(WindowMenuHeight(w_), 0);
  ASSERT_TRUE(SetWindowMenu(w_, menu_));
  EXPECT_EQ(GetClientSize(w_).height, 480);
  // A bar that wraps into two rows takes two rows.
  SetClientSize(w_, 300, 480);
  // The requested height is exact although the narrow bar now needs more rows.
  EXPECT_EQ(GetClientSize(w_).height, 480);
  EXPECT_GE(WindowMenuHeight(w_), 2 * kMenuBarHeight);
  // An id that names no menu is refused, unlike 0, which takes the bar off.
  EXPECT_FALSE(SetWindowMenu(w_, 999999));
}

// Files dropped before the window accepts them are discarded, not kept for later: the first
// message after accepting carries the second list. Its wparam is the key for fetching the names.
TEST_F(MenuWindow, DropsArriveOnlyWhileAccepted) {
  FeedDroppedFiles({"a.kvs"});
  Message m;
  EXPECT_FALSE(PeekMessage(m));
  DragAcceptFiles(w_, true);
  FeedDroppedFiles({"a.kvs", "b.txt"});
  ASSERT_TRUE(PeekMessage(m));
  EXPECT_EQ(m.msg, WM_DROPFILES);
  EXPECT_EQ(GetDroppedFiles(m.wparam), (std::vector<std::string>{"a.kvs", "b.txt"}));
}

}  // namespace
