// Message boxes and the clipboard. The real backend shows boxes through SDL;
// the headless one (SDL_VIDEODRIVER=dummy, or tests) prints the text on
// standard error and answers from a script of answers, else the default
// (an unanswered Retry/Cancel box shown unchanged nine times in a row gets
// Cancel, so an unattended run cannot spin for ever). TAVORO_BOX_ANSWER=ok,
// cancel, retry, yes or no gives every unqueued headless box that answer when
// its buttons offer it (cancel: an error box ends the run with -1).
#pragma once
#include <string>
#include <vector>

namespace platform {

enum class BoxButtons { Ok, RetryCancel, YesNo, OkCancel };
enum class BoxIcon { None, Error, Warning, Question, Info };
enum class BoxAnswer { Ok, Cancel, Retry, Yes, No };

struct BoxRequest {
  std::string text;     // CP932
  std::string caption;  // CP932
  BoxButtons buttons = BoxButtons::Ok;
  BoxIcon icon = BoxIcon::None;
  bool topmost = false;
};

BoxAnswer ShowMessageBox(const BoxRequest& req);
BoxAnswer DefaultAnswer(BoxButtons buttons);  // Ok, Retry, Yes, Ok

// Headless control. Headless mode is on when SDL_VIDEODRIVER is "dummy" or
// when a test turns it on.
bool IsHeadless();
void SetHeadless(bool on);
// Next headless boxes take these, one each, in order; an answer that does not
// fit a box's buttons is used up and that box gets its default.
void QueueBoxAnswer(BoxAnswer a);
void ClearBoxAnswers();
const std::vector<BoxRequest>& ShownBoxes();  // every box shown so far
void ClearShownBoxes();

// Clipboard text (CP932). Headless, or before SDL's video is initialised,
// it is kept in memory.
bool SetClipboard(const std::string& text);
std::string GetClipboard();

}  // namespace platform
