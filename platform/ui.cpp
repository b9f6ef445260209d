#include "platform/ui.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include <strings.h>

#include "platform/gui.h"
#include "platform/text.h"

namespace platform {

namespace {

// Boxes may come from the sound service thread as well as the main thread.
std::mutex g_mutex;
bool g_headless = false;
std::deque<BoxAnswer> g_answers;
std::vector<BoxRequest> g_shown;
std::string g_clipboard;  // CP932, used whenever SDL's clipboard is not there

bool Fits(BoxButtons buttons, BoxAnswer a) {
  switch (buttons) {
    case BoxButtons::Ok: return a == BoxAnswer::Ok;
    case BoxButtons::RetryCancel: return a == BoxAnswer::Retry || a == BoxAnswer::Cancel;
    case BoxButtons::YesNo: return a == BoxAnswer::Yes || a == BoxAnswer::No;
    case BoxButtons::OkCancel: return a == BoxAnswer::Ok || a == BoxAnswer::Cancel;
  }
  return false;
}

// What the box would answer when closed without a button: Cancel where there
// is one, No for Yes/No (the answer that changes nothing).
BoxAnswer ClosedAnswer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok: return BoxAnswer::Ok;
    case BoxButtons::YesNo: return BoxAnswer::No;
    case BoxButtons::RetryCancel:
    case BoxButtons::OkCancel: return BoxAnswer::Cancel;
  }
  return BoxAnswer::Cancel;
}

Uint32 IconFlags(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return SDL_MESSAGEBOX_ERROR;
    case BoxIcon::Warning: return SDL_MESSAGEBOX_WARNING;
    case BoxIcon::Question:  // SDL has no question icon
    case BoxIcon::Info: return SDL_MESSAGEBOX_INFORMATION;
    case BoxIcon::None: return 0;
  }
  return 0;
}

// Shows the box through SDL; nothing when SDL cannot show one (no display).
std::optional<BoxAnswer> ShowSdlBox(const BoxRequest& req) {
  struct Button {
    BoxAnswer answer;
    const char* label;
  };
  Button buttons[2];
  int count = 0;
  switch (req.buttons) {
    case BoxButtons::Ok: buttons[count++] = {BoxAnswer::Ok, "OK"}; break;
    case BoxButtons::RetryCancel:
      buttons[count++] = {BoxAnswer::Retry, "Retry"};
      buttons[count++] = {BoxAnswer::Cancel, "Cancel"};
      break;
    case BoxButtons::YesNo:
      buttons[count++] = {BoxAnswer::Yes, "Yes"};
      buttons[count++] = {BoxAnswer::No, "No"};
      break;
    case BoxButtons::OkCancel:
      buttons[count++] = {BoxAnswer::Ok, "OK"};
      buttons[count++] = {BoxAnswer::Cancel, "Cancel"};
      break;
  }

  SDL_MessageBoxButtonData data[2] = {};
  for (int i = 0; i < count; ++i) {
    data[i].buttonid = i;
    data[i].text = buttons[i].label;
    if (i == 0) data[i].flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
    if (buttons[i].answer == BoxAnswer::Cancel || req.buttons == BoxButtons::Ok)
      data[i].flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
  }

  std::string text = Cp932ToUtf8(req.text);
  std::string caption = Cp932ToUtf8(req.caption);
  SDL_MessageBoxData box{};
  box.flags = IconFlags(req.icon) | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
  box.window = nullptr;  // topmost cannot be asked of SDL; an ownerless box is shown on top
  box.title = caption.c_str();
  box.message = text.c_str();
  box.numbuttons = count;
  box.buttons = data;

  int id = -1;
  if (SDL_ShowMessageBox(&box, &id) != 0) return std::nullopt;
  if (id < 0 || id >= count) return ClosedAnswer(req.buttons);
  return buttons[id].answer;
}

constexpr int kHeadlessRetryLimit = 8;

// TAVORO_BOX_ANSWER names the answer every unqueued headless box takes when
// its buttons offer it ("cancel" makes any error box end an unattended run).
std::optional<BoxAnswer> EnvironmentAnswer(BoxButtons buttons) {
  const char* v = std::getenv("TAVORO_BOX_ANSWER");
  if (v == nullptr) return std::nullopt;
  static constexpr struct {
    const char* name;
    BoxAnswer answer;
  } kNames[] = {{"ok", BoxAnswer::Ok},   {"cancel", BoxAnswer::Cancel}, {"retry", BoxAnswer::Retry},
                {"yes", BoxAnswer::Yes}, {"no", BoxAnswer::No}};
  for (const auto& n : kNames)
    if (strcasecmp(v, n.name) == 0 && Fits(buttons, n.answer)) return n.answer;
  return std::nullopt;
}

BoxAnswer AnswerHeadless(const BoxRequest& req) {
  std::string line = "[box] " + Cp932ToUtf8(req.caption) + ": " + Cp932ToUtf8(req.text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);

  std::lock_guard lock(g_mutex);
  if (g_answers.empty()) {
    if (std::optional<BoxAnswer> a = EnvironmentAnswer(req.buttons)) return *a;
    // Nobody can press Cancel in an unattended run: a Retry/Cancel box that
    // keeps coming back unchanged gets Cancel instead of spinning for ever.
    static std::string last_text;
    static int repeats = 0;
    repeats = (req.buttons == BoxButtons::RetryCancel && req.text == last_text) ? repeats + 1 : 0;
    last_text = req.text;
    if (repeats >= kHeadlessRetryLimit) {
      repeats = 0;
      return BoxAnswer::Cancel;
    }
    return DefaultAnswer(req.buttons);
  }
  // A queued answer belongs to this box even when it does not fit, so the
  // script stays in step with the boxes.
  BoxAnswer a = g_answers.front();
  g_answers.pop_front();
  return Fits(req.buttons, a) ? a : DefaultAnswer(req.buttons);
}

bool UseSdlClipboard() { return !IsHeadless() && SDL_WasInit(SDL_INIT_VIDEO) != 0; }

}  // namespace

// ---- message boxes ----------------------------------------------------------

BoxAnswer DefaultAnswer(BoxButtons buttons) {
  switch (buttons) {
    case BoxButtons::Ok:
    case BoxButtons::OkCancel: return BoxAnswer::Ok;
    case BoxButtons::RetryCancel: return BoxAnswer::Retry;
    case BoxButtons::YesNo: return BoxAnswer::Yes;
  }
  return BoxAnswer::Ok;
}

BoxAnswer ShowMessageBox(const BoxRequest& req) {
  {
    std::lock_guard lock(g_mutex);
    g_shown.push_back(req);
  }
  if (!IsHeadless()) {
    // In the window when it is up, else a system box.
    if (std::optional<BoxAnswer> a = ShowWindowBox(req)) return *a;
    if (std::optional<BoxAnswer> a = ShowSdlBox(req)) return *a;
  }
  return AnswerHeadless(req);
}

bool IsHeadless() {
  {
    std::lock_guard lock(g_mutex);
    if (g_headless) return true;
  }
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  return driver != nullptr && std::strcmp(driver, "dummy") == 0;
}

void SetHeadless(bool on) {
  std::lock_guard lock(g_mutex);
  g_headless = on;
}

void QueueBoxAnswer(BoxAnswer a) {
  std::lock_guard lock(g_mutex);
  g_answers.push_back(a);
}

void ClearBoxAnswers() {
  std::lock_guard lock(g_mutex);
  g_answers.clear();
}

const std::vector<BoxRequest>& ShownBoxes() { return g_shown; }

void ClearShownBoxes() {
  std::lock_guard lock(g_mutex);
  g_shown.clear();
}

// ---- clipboard --------------------------------------------------------------

bool SetClipboard(const std::string& text) {
  if (UseSdlClipboard()) return SDL_SetClipboardText(Cp932ToUtf8(text).c_str()) == 0;
  std::lock_guard lock(g_mutex);
  g_clipboard = text;
  return true;
}

std::string GetClipboard() {
  if (UseSdlClipboard()) {
    char* utf8 = SDL_GetClipboardText();
    if (utf8 == nullptr) return {};
    std::string out = Utf8ToCp932(utf8);
    SDL_free(utf8);
    return out;
  }
  std::lock_guard lock(g_mutex);
  return g_clipboard;
}

}  // namespace platform
