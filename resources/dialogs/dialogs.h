// Dialog templates kept as data: small text files in this folder, built into
// the program and looked up by resource name.
//
// A template is UTF-8 text of one item per line ('#' starts a comment line):
//   caption TEXT    the title
//   size W H        the whole window in pixels, caption included (1-4096)
//   text TEXT       one static line, centred
// Each item appears once; caption and size are required.
#pragma once
#include <string>
#include <string_view>

struct DialogTemplate {
  std::string caption;  // CP932
  std::string text;     // CP932
  int width = 0, height = 0;
};

// False for a malformed template (out is then unspecified).
bool ParseDialogTemplate(std::string_view utf8, DialogTemplate* out);
// Resource names compare without regard to ASCII case; false when there is
// no such template.
bool FindDialogTemplate(std::string_view name, DialogTemplate* out);
