/*
 * Turns dialog templates written as text into descriptions the platform can run.
 * FindDialogTemplate picks a built-in source by name and hands it to ParseDialogTemplate, which
 * reads it line by line and gives control lines to ParseControl. The number helpers take the rest
 * of the line by reference and eat what they read, so the order of the calls is the order of the
 * fields. Parsing stops at the first bad line; after a true result DialogDescOf makes the
 * platform's description.
 */
#include "resources/dialogs/dialogs.h"

#include <charconv>

#include "platform/text.h"

namespace {

struct Entry {
  const char* name;
  const char* source;
};

// Each file holds its text inside a raw string literal so it needs no build step.
constexpr Entry kTemplates[] = {
    {"NAMECACHE",
#include "resources/dialogs/namecache.dlg"
    },
    {"LOADSAVE",
#include "resources/dialogs/loadsave.dlg"
    },
    {"VOICE_SETUP",
#include "resources/dialogs/voice_setup.dlg"
    },
    {"VOLUMECONFIG",
#include "resources/dialogs/volumeconfig.dlg"
    },
    {"SPEEDCONFIG",
#include "resources/dialogs/speedconfig.dlg"
    },
    {"SELFONT",
#include "resources/dialogs/selfont.dlg"
    },
    {"EXTRASETUP",
#include "resources/dialogs/extrasetup.dlg"
    },
    {"ABOUTDIALOG",
#include "resources/dialogs/aboutdialog.dlg"
    },
    {"ABOUTDIALOG_DEBUG",
#include "resources/dialogs/aboutdialog_debug.dlg"
    },
    {"USERSUPPORT",
#include "resources/dialogs/usersupport.dlg"
    },
    {"SCREENOPTION",
#include "resources/dialogs/screenoption.dlg"
    },
    {"ENTER_STRING",
#include "resources/dialogs/enter_string.dlg"
    },
    {"CONFIG_ALL",
#include "resources/dialogs/config_all.dlg"
    },
    {"SUB_SPEEDCONFIG",
#include "resources/dialogs/sub_speedconfig.dlg"
    },
    {"SUB_VOLUMECONFIG",
#include "resources/dialogs/sub_volumeconfig.dlg"
    },
    {"SUB_SCREENOPTION",
#include "resources/dialogs/sub_screenoption.dlg"
    },
    {"SUB_SELFONT",
#include "resources/dialogs/sub_selfont.dlg"
    },
};

constexpr int kMaxSide = 4096;

// Reads one decimal number from the front of rest and leaves rest at the blank or end after it: "
// 12 30" gives 12 and leaves " 30", while "12x" fails. A number too large for int fails through
// ec. *out is written before the range test, so it can hold a refused value after false.
bool ParseInt(std::string_view& rest, int* out, int lo, int hi) {
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  rest.remove_prefix(start);
  const char* end = rest.data() + rest.size();
  auto [ptr, ec] = std::from_chars(rest.data(), end, *out);
  if (ec != std::errc() || ptr == rest.data() || (ptr != end && *ptr != ' ')) return false;
  rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
  return *out >= lo && *out <= hi;
}

// KIND[,FLAG...]: the kind and the flags that follow it.
bool ParseKind(std::string_view token, platform::ControlDesc* out) {
  using K = platform::ControlKind;
  static constexpr struct {
    const char* name;
    K kind;
  } kKinds[] = {{"button", K::Button}, {"defbutton", K::Button}, {"static", K::Static},
                {"edit", K::Edit},     {"tabs", K::Tabs},          {"list", K::ReportList},
                {"paint", K::Paint},   {"check", K::Check},        {"radio", K::Radio},
                {"track", K::TrackBar}, {"combo", K::ComboBox},    {"group", K::Group},
                {"link", K::Link},     {"icon", K::Icon}};
  size_t comma = token.find(',');
  std::string_view kind = token.substr(0, comma);
  bool known = false;
  for (const auto& k : kKinds)
    if (kind == k.name) {
      out->kind = k.kind;
      // Both button names map to K::Button; only this flag tells the default one apart.
      out->is_default = kind == "defbutton";
      known = true;
    }
  if (!known) return false;
  // Each pass drops the text up to the last comma found and takes the next flag:
  // "edit,multiline,hidden" gives multiline, then hidden. A trailing comma leaves an empty flag,
  // which matches nothing and fails the line.
  while (comma != std::string_view::npos) {
    token.remove_prefix(comma + 1);
    comma = token.find(',');
    std::string_view flag = token.substr(0, comma);
    if (flag == "hidden") out->hidden = true;
    else if (flag == "center") out->centered = true;
    else if (flag == "group") out->group = true;
    else if (flag == "multiline") out->multiline = true;
    else return false;
  }
  return true;
}

bool ParseControl(std::string_view rest, platform::ControlDesc* out) {
  size_t space = rest.find(' ');
  std::string_view kind = rest.substr(0, space);
  rest.remove_prefix(space == std::string_view::npos ? rest.size() : space);
  if (!ParseKind(kind, out)) return false;
  if (!ParseInt(rest, &out->id, 0, 65535) || !ParseInt(rest, &out->x, 0, kMaxSide) ||
      !ParseInt(rest, &out->y, 0, kMaxSide) || !ParseInt(rest, &out->w, 1, kMaxSide) ||
      !ParseInt(rest, &out->h, 1, kMaxSide))
    return false;
  if (!rest.empty() && rest[0] != ' ') return false;
  // Only the one blank that separates the text is dropped; further blanks belong to the text.
  if (!rest.empty()) rest.remove_prefix(1);
  // "\n" in a text is a line break.
  std::string text;
  // The escape is replaced while the text is still UTF-8, where a backslash byte is a real
  // backslash. In CP932 the same byte can be the second half of a character, so this must come
  // before the conversion. A backslash before anything but n is kept.
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += rest[i];
    }
  }
  out->text = platform::Utf8ToCp932(text);
  return true;
}

// Like ParseInt with the range fixed at 1 to kMaxSide. Zero is refused, which lets
// ParseDialogTemplate read a client_width of 0 as not yet given.
bool ParseSide(std::string_view& rest, int* out) {
  size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) return false;
  rest.remove_prefix(start);
  const char* end = rest.data() + rest.size();
  auto [ptr, ec] = std::from_chars(rest.data(), end, *out);
  if (ec != std::errc() || ptr == rest.data() || (ptr != end && *ptr != ' ')) return false;
  rest.remove_prefix(static_cast<size_t>(ptr - rest.data()));
  return *out >= 1 && *out <= kMaxSide;
}

}  // namespace

bool ParseDialogTemplate(std::string_view src, DialogTemplate* out) {
  *out = {};
  // Flags mark what has been seen, not empty strings, so a caption with nothing after its key
  // still counts and a second one is refused.
  bool have_caption = false, have_size = false, have_text = false, have_style = false;
  while (!src.empty()) {
    size_t eol = src.find('\n');
    std::string_view line = src.substr(0, eol);
    src.remove_prefix(eol == std::string_view::npos ? src.size() : eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Lines are not trimmed on the left: a leading blank makes the key empty, and the line is
    // refused below even if a '#' follows.
    if (line.empty() || line[0] == '#') continue;

    size_t space = line.find(' ');
    std::string_view key = line.substr(0, space);
    std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    if (key == "caption" && !have_caption) {
      out->caption = platform::Utf8ToCp932(rest);
      have_caption = true;
    } else if (key == "text" && !have_text) {
      out->text = platform::Utf8ToCp932(rest);
      have_text = true;
    } else if (key == "client" && out->client_width == 0) {
      if (!ParseSide(rest, &out->client_width) || !ParseSide(rest, &out->client_height)) return false;
      if (rest.find_first_not_of(' ') != std::string_view::npos) return false;
    } else if (key == "style" && !have_style) {
      have_style = true;
      if (rest == "nocancel") out->cancelable = false;
      else return false;
    } else if (key == "control") {
      platform::ControlDesc c;
      if (!ParseControl(rest, &c)) return false;
      out->controls.push_back(std::move(c));
    } else if (key == "size" && !have_size) {
      if (!ParseSide(rest, &out->width) || !ParseSide(rest, &out->height)) return false;
      if (rest.find_first_not_of(' ') != std::string_view::npos) return false;
      have_size = true;
    } else {
      return false;  // unknown or repeated
    }
  }
  // Done after the loop because size and client may come in either order. With "size 300 200" and
  // no client line, the client area is 300 by 200 too.
  if (have_size && out->client_width == 0) {
    out->client_width = out->width;
    out->client_height = out->height;
  }
  return have_caption && have_size;
}

// The dialog gets the client size; the whole window size and the text line are not carried over
// from the template.
platform::DialogDesc DialogDescOf(const DialogTemplate& t) {
  platform::DialogDesc d;
  d.caption = t.caption;
  d.width = t.client_width;
  d.height = t.client_height;
  d.controls = t.controls;
  d.cancelable = t.cancelable;
  return d;
}

// The source is parsed afresh on each lookup. False covers both an unknown name and a source that
// does not parse.
bool FindDialogTemplate(std::string_view name, DialogTemplate* out) {
  for (const Entry& e : kTemplates)
    if (platform::SjisCompareNoCase(name, e.name) == 0) return ParseDialogTemplate(e.source, out);
  return false;
}
