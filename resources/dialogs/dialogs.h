// Dialog templates kept as data: small text files in this folder, built into
// the program and looked up by resource name.
//
// A template is UTF-8 text of one item per line ('#' starts a comment line):
//   caption TEXT    the title
//   size W H        the whole window in pixels, caption included (1-4096)
//   text TEXT       one static line, centred
//   client W H      the client area of a dialog with controls (1-4096)
//   style nocancel  Escape and the responder's end press no Cancel
//   control KIND[,FLAG...] ID X Y W H [TEXT]
//                   a control at client pixels; KIND one of button defbutton
//                   static edit tabs list paint check radio track combo
//                   group link icon; FLAG one of hidden (shown later by the
//                   dialog code), center (each text line centred), group (a
//                   radio that starts a new group), multiline (edits); ID
//                   0-65535 (the dialog code finds controls by it); "\n" in
//                   TEXT is a line break
// Each item but control appears once; caption and size are required.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog.h"

struct DialogTemplate {
  std::string caption;  // CP932
  std::string text;     // CP932
  int width = 0, height = 0;
  int client_width = 0, client_height = 0;  // the size when client is absent
  bool cancelable = true;
  std::vector<platform::ControlDesc> controls;
};

// The template as a dialog the platform runs.
platform::DialogDesc DialogDescOf(const DialogTemplate& t);

// False for a malformed template (out is then unspecified).
bool ParseDialogTemplate(std::string_view utf8, DialogTemplate* out);
// Resource names compare without regard to ASCII case; false when there is
// no such template.
bool FindDialogTemplate(std::string_view name, DialogTemplate* out);
