// Modal dialogs built from templates: controls by id at fixed client
// positions (buttons, statics, edits, tabs, report lists, painted areas,
// checks, radios, track bars, drop-downs), driven by one handler that gets
// the init, command, tab, selection, right-click and timer events and ends
// the dialog with a result. The real backend draws it with Dear ImGui over
// the main window in a modal loop that keeps the window painted; headless,
// a responder applies the actions a test queued (one timer tick after each,
// on no clock at all), records every state it showed, prints one line on
// standard error and cancels once its actions are used up.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;

enum class ControlKind { Button, Static, Edit, Tabs, ReportList, Paint, Check, Radio, TrackBar, ComboBox };

struct ControlDesc {
  ControlKind kind = ControlKind::Static;
  int id = 0;
  int x = 0, y = 0, w = 0, h = 0;  // client pixels
  std::string text;                // CP932
  bool is_default = false;         // the button Enter presses
};

struct DialogDesc {
  std::string caption;  // CP932
  int width = 0, height = 0;  // the client area
  std::vector<ControlDesc> controls;
};

struct ListColumn {
  std::string title;  // CP932
  int width = 0;
};

// One control's live state; which fields count depends on the kind.
struct ControlState {
  ControlDesc desc;
  bool enabled = true;
  std::string text;                        // CP932: label, static or edit text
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

class DialogState {
 public:
  explicit DialogState(const DialogDesc& desc);
  const std::string& caption() const { return caption_; }
  void SetCaption(std::string cp932) { caption_ = std::move(cp932); }
  // Every accessor takes a control id; an unknown id is ignored (or reads empty).
  ControlState* Find(int id);
  const ControlState* Find(int id) const;
  void SetText(int id, std::string cp932);
  std::string Text(int id) const;
  void Enable(int id, bool on);
  bool IsEnabled(int id) const;
  void SetValue(int id, int v);
  int Value(int id) const;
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

 private:
  std::string caption_;
  std::vector<ControlState> controls_;
  bool ended_ = false;
  int result_ = 0;
  uint64_t serial_ = 0;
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
struct DialogEvent {
  DialogEventKind kind = DialogEventKind::Init;
  int id = 0;
  int value = 0;
};
using DialogHandler = std::function<void(DialogState&, const DialogEvent&)>;

// Runs the dialog until the handler ends it; returns the result. Buttons
// without a handler's answer end it themselves: kIdOk and kIdCancel give
// their ids when the handler leaves them alone.
int RunDialog(const DialogDesc& desc, const DialogHandler& handler, int timer_ms);

// ---- headless responder -------------------------------------------------------
struct DialogAction {
  enum Kind { Click, SelectTab, SelectRow, ActivateRow, RightClick, SetValue, Tick } kind = Tick;
  int id = 0;
  int value = 0;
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
