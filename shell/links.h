// What the shell hands to the desktop to open: the links of the about and
// support dialogs, the help file and the scripts' web addresses. Only a web
// address (http or https, with a host and nothing that could end or bend the
// address) or a document inside the game folder is ever opened.
#pragma once
#include <string>
#include <string_view>

constexpr size_t kMaxOpenedAddress = 2047;

// The web address as the desktop gets it (UTF-8, characters beyond ASCII
// percent-encoded), or empty when the text is no web address to open.
std::string WebAddressTarget(std::string_view sjis);
// A web address, or else the path of an existing document of the game
// folder (the current directory) named relative to it; empty for neither.
std::string LinkTarget(std::string_view sjis);

// Leaves full screen (the UI hook), then opens the target. False when the
// text is refused or nothing could start; a failed open is not reported to
// the player.
bool OpenLink(std::string_view sjis);
