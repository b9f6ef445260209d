// Modal dialogs built from templates: controls by id at fixed client
// positions (buttons, statics, edits, tabs, report lists, painted areas,
// checks, radios, track bars, drop-downs, group boxes, links, icons), driven
// by one handler that gets the init, command, tab, selection, right-click
// and timer events and ends the dialog with a result. A dialog may carry
// pages: child dialogs at an origin inside it (the pages of a tab control),
// shown or hidden by the handler, whose controls report to the same handler
// with the page's index. The real backend draws it with Dear ImGui over the
// main window in a modal loop that keeps the window painted; headless, a
// responder applies the actions a test queued (one timer tick after each, on
// no clock at all), records every state it showed, prints one line on
// standard error and, once its actions are used up, cancels (or presses the
// default button of a dialog that cannot be cancelled).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

enum class ControlKind {
  Button, Static, Edit, Tabs, ReportList, Paint, Check, Radio, TrackBar, ComboBox,
  Group,  // a frame with its caption at the top left
  Link,   // a static whose text is an address: blue, underlined, a click is a command
  Icon,   // the program's icon
};

struct ControlDesc {
  ControlKind kind = ControlKind::Static;
  int id = 0;
  int x = 0, y = 0, w = 0, h = 0;  // client pixels
  std::string text;                // CP932
  bool is_default = false;         // the button Enter presses
  bool hidden = false;             // not shown until the handler shows it
  bool centered = false;           // statics and links: each line centred
  bool group = false;              // a radio that starts a new group
  bool multiline = false;          // edits
};

struct DialogDesc {
  std::string caption;  // CP932
  int width = 0, height = 0;  // the client area
  std::vector<ControlDesc> controls;
  // False: Escape and the responder's end press no Cancel; the dialog ends
  // only through its handler or its default button.
  bool cancelable = true;
};

struct ListColumn {
  std::string title;  // CP932
  int width = 0;
};

// One control's live state; which fields count depends on the kind.
struct ControlState {
  ControlDesc desc;
  bool enabled = true;
  bool visible = true;
  std::string text;                        // CP932: label, static or edit text
  size_t max_bytes = 1023;                 // edit: the longest text it takes
  int value = 0;                           // check 0/1, radio 0/1, track position, combo index
  int range_min = 0, range_max = 100;      // track bar
  std::vector<std::string> items;          // tab labels, combo items
  int tab = 0;                             // selected tab
  std::vector<ListColumn> columns;         // report list
  std::vector<std::vector<std::string>> rows;
  int selection = -1;                      // selected row, -1 none
  int image_w = 0, image_h = 0;            // painted area: 3 bytes a pixel (blue, green, red)
  std::vector<uint8_t> image;
  uint64_t image_serial = 0;               // changes with every new image
};

struct DialogEvent;
class DialogState;
using DialogHandler = std::function<void(DialogState&, const DialogEvent&)>;

class DialogState {
 public:
  explicit DialogState(const DialogDesc& desc);
  const std::string& caption() const { return caption_; }
  bool cancelable() const { return cancelable_; }
  void SetCaption(std::string cp932) { caption_ = std::move(cp932); }
  // Every accessor takes a control id; an unknown id is ignored (or reads empty).
  ControlState* Find(int id);
  const ControlState* Find(int id) const;
  void SetText(int id, std::string cp932);
  std::string Text(int id) const;
  void Enable(int id, bool on);
  bool IsEnabled(int id) const;
  void Show(int id, bool on);
  bool IsVisible(int id) const;
  // Destroys the control: its id finds nothing from now on.
  void Remove(int id);
  // Checking a radio clears the others of its group (the radios that follow
  // one another in the template, a radio marked group starting a new one).
  void SetValue(int id, int v);
  int Value(int id) const;
  void SetRange(int id, int lo, int hi);  // track bar; the position is kept inside
  void SetLimit(int id, size_t max_bytes);  // edit; a longer text is cut at a whole character
  void SetItems(int id, std::vector<std::string> cp932);
  void SetTab(int id, int tab);
  int Tab(int id) const;
  void SetColumns(int id, std::vector<ListColumn> columns);
  void SetRows(int id, std::vector<std::vector<std::string>> rows);
  void Select(int id, int row);
  int Selection(int id) const;
  void SetImage(int id, int w, int h, std::vector<uint8_t> bgr);  // w or h 0 clears
  void End(int result);
  bool ended() const { return ended_; }
  int result() const { return result_; }
  const std::vector<ControlState>& controls() const { return controls_; }
  std::vector<ControlState>& controls() { return controls_; }

  // ---- pages ----
  // A child dialog with its client origin at (x, y) of this one, shown at
  // first; its index (0, 1, ...) comes back in the events of its controls.
  int AddPage(const DialogDesc& desc, int x, int y);
  int PageCount() const { return int(pages_.size()); }
  DialogState& Page(int k) { return pages_.at(size_t(k)); }
  const DialogState& Page(int k) const { return pages_.at(size_t(k)); }
  void ShowPage(int k, bool on);
  bool IsPageShown(int k) const;
  void MovePage(int k, int x, int y);
  // A destroyed page is no longer drawn nor sent anything.
  void DestroyPage(int k);
  bool IsPageDestroyed(int k) const;
  int origin_x() const { return origin_x_; }
  int origin_y() const { return origin_y_; }
  // Sends a command to a page now (the handler runs with that page's index)
  // and records it; nothing for a destroyed page.
  void SendToPage(int k, int id);
  struct Sent {
    int page = 0, id = 0;
  };
  const std::vector<Sent>& sent() const { return sent_; }
  // The runner's handler, which SendToPage calls.
  void SetHandler(const DialogHandler* handler) { handler_ = handler; }

 private:
  int RadioGroupStart(size_t index) const;
  std::string caption_;
  bool cancelable_ = true;
  std::vector<ControlState> controls_;
  bool ended_ = false;
  int result_ = 0;
  uint64_t serial_ = 0;
  std::vector<DialogState> pages_;
  int origin_x_ = 0, origin_y_ = 0;
  bool shown_ = true, destroyed_ = false;
  std::vector<Sent> sent_;
  const DialogHandler* handler_ = nullptr;
};

enum class DialogEventKind {
  Init,             // before the first frame
  Command,          // a button, check, radio, track bar or drop-down changed (id)
  TabChanged,       // id, value = the new tab (already selected)
  SelectionChanged, // id, value = the new row (already selected)
  RowActivated,     // id, value = the row double-clicked or entered
  RightClick,       // anywhere in the dialog
  Timer,            // every timer_ms while the dialog is up
};
// A track bar reports a Command at every position it passes while dragged.
struct DialogEvent {
  DialogEventKind kind = DialogEventKind::Init;
  int id = 0;
  int value = 0;
  int page = -1;  // the page whose control it was; -1 the dialog itself
};

// Runs the dialog until the handler ends it; returns the result. Buttons
// without a handler's answer end it themselves: kIdOk and kIdCancel give
// their ids when the handler leaves them alone.
int RunDialog(const DialogDesc& desc, const DialogHandler& handler, int timer_ms);

// ---- headless responder -------------------------------------------------------
// An action on a control of the dialog, or of its page `page`; Type puts
// the text into an edit as typed (cut to its limit) and reports it.
struct DialogAction {
  enum Kind { Click, SelectTab, SelectRow, ActivateRow, RightClick, SetValue, Type, Tick } kind = Tick;
  int id = 0;
  int value = 0;
  int page = -1;
  std::string text = {};  // CP932
};
// The actions the next headless dialog applies, in order.
void QueueDialogActions(std::vector<DialogAction> actions);
void ClearDialogActions();
struct ShownDialog {
  std::string caption;              // CP932
  std::vector<DialogState> states;  // after init and after each action
  int result = 0;
};
const std::vector<ShownDialog>& ShownDialogs();
void ClearShownDialogs();

}  // namespace platform
