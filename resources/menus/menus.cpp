/*
 * Builds a tree of menu entries from a line-based layout, either given by the caller or found by
 * name among the built-in ones. ParseMenuTemplate keeps a stack of the lists still open: a popup
 * line pushes its own list, "end" pops it, and other entries go into the list on top. The first
 * bad line ends the parse, leaving the entries read so far in *out.
 */
#include "resources/menus/menus.h"

#include <charconv>

#include "platform/text.h"

namespace {

using platform::MenuItemDesc;
using Kind = MenuItemDesc::Kind;

struct Entry {
  const char* name;
  const char* source;
};

// Each file holds its text inside a raw string literal so it needs no build step.
constexpr Entry kTemplates[] = {
    {"TAVORO_MAIN",
#include "resources/menus/tavoro_main.menu"
    },
    {"TAVORO_MAIN_EXTRAMENU",
#include "resources/menus/tavoro_main_extramenu.menu"
    },
    {"TAVORO_MAIN_NOCONFIG",
#include "resources/menus/tavoro_main_noconfig.menu"
    },
    {"TAVORO_MAIN_LUMA",
#include "resources/menus/tavoro_main_luma.menu"
    },
    {"TAVORO_MAIN_OBU",
#include "resources/menus/tavoro_main_obu.menu"
    },
    {"TAVORO_MAIN_7WYND",
#include "resources/menus/tavoro_main_7wynd.menu"
    },
    {"TAVORO_MAIN_VEX",
#include "resources/menus/tavoro_main_vex.menu"
    },
};

// Counts popups without the bar. The stack also holds the bar, so a fourth nested popup is
// accepted at size 4 and a fifth is refused at size 5.
constexpr size_t kMaxDepth = 4;

std::string_view Trim(std::string_view s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// The text as the menu keeps it: CP932, "\t" made a tab.
std::string MenuText(std::string_view utf8) {
  std::string s;
  // The escape is handled in UTF-8 because a CP932 character can have the backslash byte as its
  // second half.
  for (size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\\' && i + 1 < utf8.size() && utf8[i + 1] == 't') {
      s.push_back('\t');
      ++i;
    } else {
      s.push_back(utf8[i]);
    }
  }
  return platform::Utf8ToCp932(s);
}

}  // namespace

bool ParseMenuTemplate(std::string_view src, std::vector<MenuItemDesc>* out, std::string* error) {
  out->clear();
  // The bottom entry is the bar itself, so a size of 1 means that no popup is open.
  std::vector<std::vector<MenuItemDesc>*> open{out};
  int number = 0;
  auto fail = [&](const char* why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (!src.empty()) {
    size_t eol = src.find('\n');
    std::string_view line = Trim(src.substr(0, eol));
    src.remove_prefix(eol == std::string_view::npos ? src.size() : eol + 1);
    // Blank and comment lines count too, so the number in an error matches the line in the source.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    size_t space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : Trim(line.substr(space + 1));
    if (key == "end") {
      if (open.size() == 1) return fail("end without a popup");
      open.pop_back();
    } else if (key == "separator") {
      if (open.size() == 1) return fail("a separator on the bar");
      MenuItemDesc sep;
      sep.kind = Kind::Separator;
      open.back()->push_back(std::move(sep));
    } else if (key == "popup" || key == "popup-right") {
      if (rest.empty()) return fail("a popup without text");
      if (open.size() > kMaxDepth) return fail("popups nested too deep");
      MenuItemDesc p;
      p.kind = Kind::Popup;
      p.text = MenuText(rest);
      p.right = key == "popup-right";
      open.back()->push_back(std::move(p));
      // This points into an element of the parent list, which would move if that list grew. It
      // cannot grow while the popup is open, since new entries go only to the top of the stack;
      // "end" drops the pointer before the parent gets its next entry.
      open.push_back(&open.back()->back().items);
    } else if (key == "item") {
      size_t gap = rest.find(' ');
      std::string_view num = rest.substr(0, gap);
      uint32_t id = 0;
      auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), id);
      // The whole word must be a number: "12a" stops early at ptr and fails. 70000 fits the 32-bit
      // id but is over 0xFFFF, so it fails as well.
      if (ec != std::errc() || ptr != num.data() + num.size() || id == 0 || id > 0xFFFF)
        return fail("a bad command number");
      std::string_view text = gap == std::string_view::npos ? "" : Trim(rest.substr(gap + 1));
      if (text.empty()) return fail("an item without text");
      MenuItemDesc it;
      it.id = id;
      it.text = MenuText(text);
      open.back()->push_back(std::move(it));
    } else {
      return fail("unknown entry");
    }
  }
  if (open.size() != 1) return fail("a popup without its end");
  return true;
}

// No error string is passed on, so a malformed layout and an unknown name both give a plain false.
bool FindMenuTemplate(std::string_view name, std::vector<MenuItemDesc>* out) {
  for (const Entry& e : kTemplates)
    if (platform::SjisCompareNoCase(name, e.name) == 0) return ParseMenuTemplate(e.source, out);
  return false;
}

std::vector<std::string> MenuTemplateNames() {
  std::vector<std::string> names;
  for (const Entry& e : kTemplates) names.push_back(e.name);
  return names;
}
