/*
 * Runs dialogs described as data and returns the result each one ended with. RunDialog leads to a
 * DialogState, which holds the controls and pages; the handler gets an Init event and then further
 * events, either from a Dear ImGui window drawn again each frame (RunInWindow) or from the queued
 * DialogActions (RunHeadless). Both ways change a control's state before they call the handler,
 * and both use Press, so OK and Cancel behave alike. The handler works on the same DialogState and
 * can end the dialog with End. The action queue and the record of shown dialogs are globals shared
 * between runs.
 */
#include "platform/dialog.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/clock.h"
#include "platform/gui.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"

namespace platform {

// ---- state ------------------------------------------------------------------------

DialogState::DialogState(const DialogDesc& desc) : caption_(desc.caption), cancelable_(desc.cancelable) {
  for (const ControlDesc& c : desc.controls) {
    ControlState s;
    s.desc = c;
    s.text = c.text;
    s.visible = !c.hidden;
    controls_.push_back(std::move(s));
  }
}

// Searches in template order; where ids repeat, the first control wins. The pointer holds until a
// control is removed.
ControlState* DialogState::Find(int id) {
  for (ControlState& c : controls_)
    if (c.desc.id == id) return &c;
  return nullptr;
}
const ControlState* DialogState::Find(int id) const { return const_cast<DialogState*>(this)->Find(id); }

void DialogState::SetText(int id, std::string cp932) {
  ControlState* c = Find(id);
  if (!c) return;
  // Only an edit has a limit: its text is cut to the length SjisCutLength gives for max_bytes,
  // while other kinds take the text whole.
  if (c->desc.kind == ControlKind::Edit) cp932.resize(SjisCutLength(cp932, c->max_bytes));
  c->text = std::move(cp932);
}
std::string DialogState::Text(int id) const {
  const ControlState* c = Find(id);
  return c ? c->text : std::string();
}
void DialogState::Enable(int id, bool on) {
  if (ControlState* c = Find(id)) c->enabled = on;
}
bool DialogState::IsEnabled(int id) const {
  const ControlState* c = Find(id);
  return c && c->enabled;
}
void DialogState::Show(int id, bool on) {
  if (ControlState* c = Find(id)) c->visible = on;
}
bool DialogState::IsVisible(int id) const {
  const ControlState* c = Find(id);
  return c && c->visible;
}
// Erasing shifts the later controls down, so pointers and indices taken before this call no longer
// name the same controls.
void DialogState::Remove(int id) {
  for (size_t k = 0; k < controls_.size(); ++k)
    if (controls_[k].desc.id == id) {
      // The group of the radios after it keeps its start.
      if (controls_[k].desc.group && k + 1 < controls_.size() && controls_[k + 1].desc.kind == ControlKind::Radio)
        controls_[k + 1].desc.group = true;
      controls_.erase(controls_.begin() + std::ptrdiff_t(k));
      return;
    }
}

// Walks back from a radio to the first of its group: it stops at a control with the group mark, or
// where the control before is no radio. With radios at 3, 4 and 5 and the mark on 3, index 5 gives
// 3.
int DialogState::RadioGroupStart(size_t index) const {
  size_t k = index;
  while (k > 0 && !controls_[k].desc.group && controls_[k - 1].desc.kind == ControlKind::Radio) --k;
  return int(k);
}

// A track bar's value is clamped to its range. A radio set to anything but 0 becomes 1 and the
// rest of its group 0; setting 0 clears that radio alone. For other kinds the value is stored as
// given.
void DialogState::SetValue(int id, int v) {
  ControlState* c = Find(id);
  if (!c) return;
  if (c->desc.kind == ControlKind::TrackBar) v = v < c->range_min ? c->range_min : v > c->range_max ? c->range_max : v;
  if (c->desc.kind == ControlKind::Radio && v) {
    size_t index = size_t(c - controls_.data());
    for (size_t k = size_t(RadioGroupStart(index)); k < controls_.size(); ++k) {
      // The group's first radio may carry the mark itself, so the test begins after the chosen
      // one: choosing 4 among 3, 4 and 5 clears all three and stops at the next mark or other kind
      // of control.
      if (k > index && (controls_[k].desc.kind != ControlKind::Radio || controls_[k].desc.group)) break;
      controls_[k].value = 0;
    }
    v = 1;
  }
  c->value = v;
}
int DialogState::Value(int id) const {
  const ControlState* c = Find(id);
  return c ? c->value : 0;
}
void DialogState::SetRange(int id, int lo, int hi) {
  ControlState* c = Find(id);
  if (!c || hi < lo) return;
  c->range_min = lo;
  c->range_max = hi;
  // Setting the value again brings a track bar into the new range: 80 becomes 50 when the range
  // shrinks to 0 ... 50.
  SetValue(id, c->value);
}
void DialogState::SetLimit(int id, size_t max_bytes) {
  ControlState* c = Find(id);
  if (!c) return;
  c->max_bytes = max_bytes;
  c->text.resize(SjisCutLength(c->text, max_bytes));
}
void DialogState::SetItems(int id, std::vector<std::string> items) {
  if (ControlState* c = Find(id)) {
    c->items = std::move(items);
    // A tab past the new end goes back to the first; SetTab, by contrast, ignores a tab that does
    // not exist.
    if (c->tab >= int(c->items.size())) c->tab = 0;
  }
}
void DialogState::SetTab(int id, int tab) {
  ControlState* c = Find(id);
  if (c && tab >= 0 && tab < int(c->items.size())) c->tab = tab;
}
int DialogState::Tab(int id) const {
  const ControlState* c = Find(id);
  return c ? c->tab : 0;
}
void DialogState::SetColumns(int id, std::vector<ListColumn> columns) {
  if (ControlState* c = Find(id)) c->columns = std::move(columns);
}
void DialogState::SetRows(int id, std::vector<std::vector<std::string>> rows) {
  if (ControlState* c = Find(id)) {
    c->rows = std::move(rows);
    c->selection = -1;
  }
}
// A row outside the list clears the selection (-1) instead of being ignored.
void DialogState::Select(int id, int row) {
  ControlState* c = Find(id);
  if (c) c->selection = row >= 0 && row < int(c->rows.size()) ? row : -1;
}
int DialogState::Selection(int id) const {
  const ControlState* c = Find(id);
  return c ? c->selection : -1;
}
void DialogState::SetImage(int id, int w, int h, std::vector<uint8_t> bgr) {
  ControlState* c = Find(id);
  if (!c) return;
  // Three bytes a pixel, rows without padding: 10 x 4 needs 120 bytes. Fewer, or an empty size,
  // leaves the control without an image.
  if (w <= 0 || h <= 0 || bgr.size() < size_t(w) * size_t(h) * 3) {
    c->image_w = c->image_h = 0;
    c->image.clear();
  } else {
    c->image_w = w;
    c->image_h = h;
    c->image = std::move(bgr);
  }
  // A new serial, also for a cleared image, tells ImageTexture that its texture is out of date.
  c->image_serial = ++serial_;
}
void DialogState::End(int result) {
  ended_ = true;
  result_ = result;
}

// The page is a DialogState of its own, with its origin in the dialog's coordinates. The index
// returned stays valid when other pages go, because DestroyPage marks a page and erases nothing.
int DialogState::AddPage(const DialogDesc& desc, int x, int y) {
  DialogState page(desc);
  page.origin_x_ = x;
  page.origin_y_ = y;
  pages_.push_back(std::move(page));
  return int(pages_.size()) - 1;
}
void DialogState::ShowPage(int k, bool on) {
  if (k >= 0 && k < PageCount()) pages_[size_t(k)].shown_ = on;
}
bool DialogState::IsPageShown(int k) const {
  return k >= 0 && k < PageCount() && pages_[size_t(k)].shown_ && !pages_[size_t(k)].destroyed_;
}
void DialogState::MovePage(int k, int x, int y) {
  if (k < 0 || k >= PageCount()) return;
  pages_[size_t(k)].origin_x_ = x;
  pages_[size_t(k)].origin_y_ = y;
}
void DialogState::DestroyPage(int k) {
  if (k >= 0 && k < PageCount()) pages_[size_t(k)].destroyed_ = true;
}
bool DialogState::IsPageDestroyed(int k) const {
  return k < 0 || k >= PageCount() || pages_[size_t(k)].destroyed_;
}
// The command is recorded in sent_ even when no handler is set. It goes to the handler directly
// and not through Press, so an id sent this way does not end the dialog by itself.
void DialogState::SendToPage(int k, int id) {
  if (IsPageDestroyed(k)) return;
  sent_.push_back(Sent{k, id});
  if (handler_ && *handler_) (*handler_)(*this, DialogEvent{DialogEventKind::Command, id, 0, k});
}

namespace {

// Report lists draw at this share of the dialog's face (16 px to 13.6 px).
constexpr float kListFontScale = 0.85f;

std::vector<DialogAction> g_actions;
std::vector<ShownDialog> g_shown;

// The dialog or one of its pages.
DialogState* Owner(DialogState& s, int page) {
  if (page < 0) return &s;
  return s.IsPageDestroyed(page) ? nullptr : &s.Page(page);
}

// A button press: the handler's answer, or OK and Cancel ending the dialog
// (a page's buttons end nothing).
void Press(DialogState& s, const DialogHandler& handler, int id, int page = -1) {
  // The handler comes first: if it calls End, its own result stands, and only an OK or Cancel it
  // leaves open gets the button's id as the result.
  handler(s, DialogEvent{DialogEventKind::Command, id, 0, page});
  if (page < 0 && !s.ended() && (id == kIdOk || id == kIdCancel)) s.End(id);
}

// The first enabled button marked default. Without one the answer is kIdOk, which ends the dialog
// through Press even if no control has that id.
int DefaultButton(const DialogState& s) {
  for (const ControlState& c : s.controls())
    if (c.desc.kind == ControlKind::Button && c.desc.is_default && c.enabled) return c.desc.id;
  return kIdOk;
}

// Escape, the close box and the responder's end.
void PressCancel(DialogState& s, const DialogHandler& handler) {
  if (s.cancelable()) Press(s, handler, kIdCancel);
}

// A click as the control's kind takes it.
void ClickControl(DialogState& s, DialogState& owner, ControlState& c, const DialogHandler& handler, int page) {
  if (c.desc.kind == ControlKind::Check) c.value = !c.value;
  if (c.desc.kind == ControlKind::Radio) owner.SetValue(c.desc.id, 1);
  Press(s, handler, c.desc.id, page);
}

void Tick(DialogState& s, const DialogHandler& handler, int timer_ms) {
  if (timer_ms > 0 && !s.ended()) handler(s, DialogEvent{DialogEventKind::Timer, 0, 0});
}

// Does what a user could: an action on a control that is missing, disabled or hidden is dropped.
// The event carries the value as the state took it, so 150 on a track bar of 0 ... 100 is reported
// as 100, and a row outside the list as -1.
void Apply(DialogState& s, const DialogHandler& handler, const DialogAction& a) {
  DialogState* owner = Owner(s, a.page);
  ControlState* c = owner ? owner->Find(a.id) : nullptr;
  bool usable = c && c->enabled && c->visible;
  using K = DialogEventKind;
  switch (a.kind) {
    case DialogAction::Click:
      if (usable) ClickControl(s, *owner, *c, handler, a.page);
      break;
    case DialogAction::SetValue:
      if (!usable) break;
      owner->SetValue(a.id, a.value);
      handler(s, DialogEvent{K::Command, a.id, owner->Value(a.id), a.page});
      break;
    case DialogAction::Type:
      if (!usable || c->desc.kind != ControlKind::Edit) break;
      owner->SetText(a.id, a.text);
      handler(s, DialogEvent{K::Command, a.id, 0, a.page});
      break;
    case DialogAction::SelectTab:
      if (!usable) break;
      owner->SetTab(a.id, a.value);
      handler(s, DialogEvent{K::TabChanged, a.id, owner->Tab(a.id), a.page});
      break;
    case DialogAction::SelectRow:
    case DialogAction::ActivateRow:
      if (!usable) break;
      owner->Select(a.id, a.value);
      handler(s, DialogEvent{a.kind == DialogAction::SelectRow ? K::SelectionChanged : K::RowActivated, a.id,
                             owner->Selection(a.id), a.page});
      break;
    case DialogAction::RightClick: handler(s, DialogEvent{K::RightClick, 0, 0, a.page}); break;
    case DialogAction::Tick: break;
  }
}

// Plays the dialog without a window and records a copy of the state after Init, after each action
// and at the end. Three actions that leave the dialog open make five copies and, with a timer,
// four Timer events.
int RunHeadless(const DialogDesc& desc, const DialogHandler& handler, int timer_ms) {
  DialogState s(desc);
  s.SetHandler(&handler);
  handler(s, DialogEvent{DialogEventKind::Init, 0, 0});
  Tick(s, handler, timer_ms);
  ShownDialog shown;
  shown.caption = s.caption();
  shown.states.push_back(s);
  std::vector<DialogAction> actions;
  // Swapped out after Init, so actions queued during Init still belong to this dialog, and those
  // queued later wait for the next one. Actions left over when the dialog ends are dropped.
  actions.swap(g_actions);
  for (size_t k = 0; k < actions.size() && !s.ended(); ++k) {
    Apply(s, handler, actions[k]);
    Tick(s, handler, timer_ms);
    shown.states.push_back(s);
  }
  // Still open with the queue used up: try Cancel, then the default button, then end it
  // regardless, so that no run waits for a user.
  if (!s.ended()) PressCancel(s, handler);
  if (!s.ended()) Press(s, handler, DefaultButton(s));
  if (!s.ended()) s.End(kIdCancel);  // a handler that refuses every way out
  shown.result = s.result();
  shown.states.push_back(s);
  // The copies are kept after this call, when the handler they point to may be gone, so the
  // pointer is cleared.
  for (DialogState& st : shown.states) st.SetHandler(nullptr);
  std::fprintf(stderr, "tavoro: dialog [%s] -> %d\n", Cp932ToUtf8(s.caption()).c_str(), s.result());
  g_shown.push_back(std::move(shown));
  return s.result();
}

// ---- drawn with Dear ImGui ---------------------------------------------------------

struct Texture {
  SDL_Texture* tex = nullptr;
  uint64_t serial = 0;
};
struct DrawCache {
  std::map<std::pair<int, int>, Texture> textures;  // by page and control id
  std::map<std::pair<int, int>, int> tabs;           // the tab ImGui shows, per tab control
};

std::string U(const std::string& cp932) {
  std::string s = Cp932ToUtf8(cp932);
  RequestGlyphs(s);
  return s;
}

// Returns the cached texture while the serial still matches, else destroys it and makes one from
// the image. The test asks for a texture as well, so a creation that failed is tried again on the
// next frame. On null the caller draws an empty frame instead.
SDL_Texture* ImageTexture(DrawCache& cache, const ControlState& c, int page) {
  Texture& t = cache.textures[{page, c.desc.id}];
  if (t.serial == c.image_serial && t.tex) return t.tex;
  if (t.tex) SDL_DestroyTexture(t.tex);
  t.tex = nullptr;
  t.serial = c.image_serial;
  if (!c.image_w) return nullptr;
  SDL_Renderer* r = static_cast<SDL_Renderer*>(NativeSdlRenderer(MainWindowId()));
  if (!r) return nullptr;
  t.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_BGR24, SDL_TEXTUREACCESS_STATIC, c.image_w, c.image_h);
  if (t.tex) SDL_UpdateTexture(t.tex, nullptr, c.image.data(), c.image_w * 3);
  return t.tex;
}

// Lines broken at '\n' and where they outgrow the width.
std::vector<std::string> WrapLines(const std::string& utf8, float width) {
  std::vector<std::string> lines;
  ImFont* font = ImGui::GetFont();
  float size = ImGui::GetFontSize();
  size_t start = 0;
  // The <= and the do loop give empty lines their place: an empty text makes one line, and a text
  // ending in a line break gets an empty last one.
  while (start <= utf8.size()) {
    size_t nl = utf8.find('\n', start);
    std::string line = utf8.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    const char* p = line.c_str();
    const char* e = p + line.size();
    do {
      const char* cut = font->CalcWordWrapPositionA(size / font->FontSize, p, e, width);
      // When not even one character fits, cut equals p and the loop would not advance. The step
      // after this one completes the character by passing its continuation bytes.
      if (cut == p && p < e) cut = p + 1;  // at least one byte a line
      while (cut < e && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
      lines.emplace_back(p, cut);
      p = cut;
      while (p < e && *p == ' ') ++p;
    } while (p < e);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

// The label cut at a whole character to the width.
std::string FitLabel(std::string utf8, float width) {
  while (!utf8.empty() && ImGui::CalcTextSize(utf8.c_str()).x > width) {
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a three-byte
    // character goes as a whole.
    size_t end = utf8.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    utf8.resize(end);
  }
  return utf8;
}

void DrawText(const ControlState& c, ImVec2 size, ImU32 colour) {
  ImVec2 origin = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), true);
  float y = origin.y;
  for (const std::string& line : WrapLines(U(c.text), size.x)) {
    ImVec2 t = ImGui::CalcTextSize(line.c_str());
    float x = c.desc.centered ? origin.x + (size.x - t.x) / 2 : origin.x;
    dl->AddText(ImVec2(x, y), colour, line.c_str());
    y += ImGui::GetTextLineHeight();
  }
  dl->PopClipRect();
  // Drawing through the draw list does not move ImGui's cursor, so Dummy reserves the control's
  // rectangle as an item.
  ImGui::Dummy(size);
}

void DrawProgramIcon(ImVec2 size) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  float side = std::min(size.x, size.y);
  dl->AddRectFilled(p, ImVec2(p.x + side, p.y + side), IM_COL32(30, 80, 170, 255), side / 6);
  const char* mark = "T";
  ImVec2 t = ImGui::CalcTextSize(mark);
  dl->AddText(ImVec2(p.x + (side - t.x) / 2, p.y + (side - t.y) / 2), IM_COL32(255, 255, 255, 255), mark);
  ImGui::Dummy(size);
}

void DrawGroup(const ControlState& c, ImVec2 size) {
  ImVec2 p = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  std::string text = U(c.text);
  float half = ImGui::GetTextLineHeight() / 2;
  ImU32 line = IM_COL32(160, 160, 160, 255);
  ImVec2 t = ImGui::CalcTextSize(text.c_str());
  // The top line is broken for the title: it stops at 6, the text starts at 10 and the line goes
  // on at 14 plus the text's width, which leaves 4 pixels clear on each side.
  float gap = text.empty() ? 0 : t.x + 8;
  dl->AddLine(ImVec2(p.x, p.y + half), ImVec2(p.x + 6, p.y + half), line);
  dl->AddLine(ImVec2(p.x + 6 + gap, p.y + half), ImVec2(p.x + size.x, p.y + half), line);
  dl->AddLine(ImVec2(p.x + size.x, p.y + half), ImVec2(p.x + size.x, p.y + size.y), line);
  dl->AddLine(ImVec2(p.x + size.x, p.y + size.y), ImVec2(p.x, p.y + size.y), line);
  dl->AddLine(ImVec2(p.x, p.y + size.y), ImVec2(p.x, p.y + half), line);
  if (!text.empty()) dl->AddText(ImVec2(p.x + 10, p.y), ImGui::GetColorU32(ImGuiCol_Text), text.c_str());
}

// The input method's window goes beside the edit that has the focus.
void PlaceInputMethod() {
  // These give the rectangle of the last item submitted, so the call must come right after the
  // edit.
  ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  SDL_Rect r{int(a.x), int(a.y), int(b.x - a.x), int(b.y - a.y)};
  SDL_SetTextInputRect(&r);
}

// Every press since the last frame counts, however quickly the key came up again.
bool KeyPressed(SDL_Scancode key) {
  for (const GuiInputEvent& e : GuiInputEvents())
    if (e.type == GuiInputEvent::Key && e.code == int(key)) return true;
  return false;
}

// The edit that takes the keyboard when the dialog opens.
struct EditFocus {
  // True until the first enabled edit is drawn; page and id then name that edit until it becomes
  // active, and an id of -1 means its text has been selected.
  bool pending = true;
  int page = -1, id = -1;
};

// Draws one frame. ImGui reports input while a control is drawn, so drawing and handling are one
// pass: the change goes into the control of owner, the event to the handler with top and the page
// number. RunInWindow makes a new one each frame, so multiline_active speaks of that frame only.
struct Drawer {
  DialogState& top;
  const DialogHandler& handler;
  DrawCache& cache;
  EditFocus& focus;
  bool multiline_active = false;  // Enter is a line break there

  void Control(DialogState& owner, ControlState& c, int page, float ox, float oy) {
    const ControlDesc& d = c.desc;
    ImGui::PushID(d.id);
    ImGui::SetCursorPos(ImVec2(ox + float(d.x), oy + float(d.y)));
    ImVec2 size(float(d.w), float(d.h));
    ImGui::BeginDisabled(!c.enabled);
    std::string label = U(c.text);
    // A box's or radio's label ends at its control: longer, it would cover
    // the neighbour and take its clicks.
    if (d.kind == ControlKind::Check || d.kind == ControlKind::Radio)
      label = FitLabel(label, size.x - ImGui::GetFrameHeight() - ImGui::GetStyle().ItemInnerSpacing.x);
    label += "##c";
    using K = DialogEventKind;
    switch (d.kind) {
      case ControlKind::Button:
        if (ImGui::Button(label.c_str(), size)) Press(top, handler, d.id, page);
        break;
      case ControlKind::Static: DrawText(c, size, ImGui::GetColorU32(ImGuiCol_Text)); break;
      case ControlKind::Link: {
        ImVec2 p = ImGui::GetCursorScreenPos();
        DrawLinkLabel(c.text, size.x);
        // Back to the label's corner, so that the invisible button lies over the label and takes
        // the click. A link without text gets no button.
        ImGui::SetCursorScreenPos(p);
        if (!c.text.empty() && ImGui::InvisibleButton("##link", size)) Press(top, handler, d.id, page);
        break;
      }
      case ControlKind::Group: DrawGroup(c, size); break;
      case ControlKind::Icon: DrawProgramIcon(size); break;
      case ControlKind::Edit: {
        std::string text = U(c.text);
        // Room for the longest text the edit takes, three UTF-8 bytes a CP932 byte at most.
        std::vector<char> buf(c.max_bytes * 3 + 1, '\0');
        std::snprintf(buf.data(), buf.size(), "%s", text.c_str());
        ImGui::SetNextItemWidth(size.x);
        // The first edit has the keyboard when the dialog opens, its text
        // selected (typing replaces it).
        ImGuiInputTextFlags flags = 0;
        if (focus.pending && c.enabled) {
          ImGui::SetKeyboardFocusHere();
          focus.pending = false;
          focus.page = page;
          focus.id = d.id;
        }
        // SetKeyboardFocusHere takes effect a frame later, so the flag is given until the edit
        // reports itself active.
        if (focus.id == d.id && focus.page == page) flags |= ImGuiInputTextFlags_AutoSelectAll;
        bool changed = d.multiline ? ImGui::InputTextMultiline("##e", buf.data(), buf.size(), size, flags)
                                   : ImGui::InputText("##e", buf.data(), buf.size(), flags);
        if (ImGui::IsItemActive()) {
          PlaceInputMethod();
          multiline_active = multiline_active || d.multiline;
          if (focus.id == d.id && focus.page == page) focus.id = -1;  // selected once, as it took the keyboard
        }
        if (changed) {
          // SetText cuts the typed text to max_bytes, and the handler is called after it, so it
          // reads what the state kept.
          owner.SetText(d.id, Utf8ToCp932(buf.data()));
          handler(top, DialogEvent{K::Command, d.id, 0, page});
        }
        break;
      }
      case ControlKind::Check: {
        bool v = c.value != 0;
        if (ImGui::Checkbox(label.c_str(), &v)) {
          c.value = v;
          Press(top, handler, d.id, page);
        }
        break;
      }
      case ControlKind::Radio:
        if (ImGui::RadioButton(label.c_str(), c.value != 0)) ClickControl(top, owner, c, handler, page);
        break;
      case ControlKind::TrackBar: {
        int v = c.value;
        ImGui::SetNextItemWidth(size.x);
        if (ImGui::SliderInt("##t", &v, c.range_min, c.range_max, "")) {
          c.value = v;
          handler(top, DialogEvent{K::Command, d.id, v, page});
        }
        break;
      }
      case ControlKind::ComboBox: {
        ImGui::SetNextItemWidth(size.x);
        // A value outside the items means that nothing is chosen, shown as an empty box.
        std::string preview = c.value >= 0 && c.value < int(c.items.size()) ? U(c.items[size_t(c.value)]) : "";
        if (ImGui::BeginCombo("##k", preview.c_str())) {
          for (size_t k = 0; k < c.items.size(); ++k) {
            ImGui::PushID(int(k));
            if (ImGui::Selectable(U(c.items[k]).c_str(), int(k) == c.value)) {
              c.value = int(k);
              handler(top, DialogEvent{K::Command, d.id, c.value, page});
            }
            ImGui::PopID();
          }
          // Escape closes the open list, however quickly the key came up again.
          if (KeyPressed(SDL_SCANCODE_ESCAPE)) ImGui::CloseCurrentPopup();
          ImGui::EndCombo();
        }
        break;
      }
      case ControlKind::Tabs: {
        // The panel under the tabs; the pages drawn on it are the handler's.
        ImVec2 p = ImGui::GetCursorScreenPos();
        float bar = ImGui::GetFrameHeight();
        ImGui::GetWindowDrawList()->AddRect(ImVec2(p.x, p.y + bar), ImVec2(p.x + size.x, p.y + size.y),
                                            IM_COL32(160, 160, 160, 255));
        if (ImGui::BeginTabBar("##tabs")) {
          // A tab set by the program is forced once; only the user's choice is an event.
          auto seen = cache.tabs.try_emplace({page, d.id}, -1).first;
          // In a forced frame ImGui may still report the tab it showed before, so chosen is
          // ignored then. If the program sets tab 2 while 0 is shown, this frame selects 2 without
          // an event and records it as seen. A new entry starts at -1, so a tab bar's first frame
          // is forced too.
          bool force = seen->second != c.tab;
          int chosen = -1;
          for (size_t k = 0; k < c.items.size(); ++k) {
            ImGuiTabItemFlags f = force && int(k) == c.tab ? ImGuiTabItemFlags_SetSelected : 0;
            if (ImGui::BeginTabItem((U(c.items[k]) + "##" + std::to_string(k)).c_str(), nullptr, f)) {
              chosen = int(k);
              ImGui::EndTabItem();
            }
          }
          ImGui::EndTabBar();
          if (!force && chosen >= 0 && chosen != c.tab) {
            c.tab = chosen;
            handler(top, DialogEvent{K::TabChanged, d.id, c.tab, page});
          }
          seen->second = c.tab;
        }
        break;
      }
      case ControlKind::ReportList: List(c, page, size); break;
      case ControlKind::Paint:
        if (SDL_Texture* t = ImageTexture(cache, c, page)) {
          ImGui::Image(static_cast<ImTextureID>(t), ImVec2(float(c.image_w), float(c.image_h)));
        } else {
          ImVec2 p = ImGui::GetCursorScreenPos();
          ImGui::GetWindowDrawList()->AddRect(p, ImVec2(p.x + size.x, p.y + size.y), IM_COL32(128, 128, 128, 255));
        }
        break;
    }
    ImGui::EndDisabled();
    ImGui::PopID();
  }

  void List(ControlState& c, int page, ImVec2 size) {
    int n = int(c.columns.size());
    if (n == 0) return;
    ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                            ImGuiTableFlags_SizingFixedFit;
    // A column's width counts its padding, as a list view's does, and the
    // rows use a smaller face than the dialog's, so that a list made for a
    // list view's font (a date and time in 120 pixels) shows its texts whole.
    constexpr float kPad = 3.0f;
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(kPad, 1.0f));
    ImGui::SetWindowFontScale(kListFontScale);
    const bool open = ImGui::BeginTable("##list", n, flags, size);
    if (!open) {
      // The scale and the style are undone on this way out too, or they would stay in force for
      // the controls drawn next.
      ImGui::SetWindowFontScale(1.0f);
      ImGui::PopStyleVar();
      return;
    }
    ImGui::TableSetupScrollFreeze(0, 1);
    // The padding ImGui adds on both sides comes off first: a width of 120 gives 114 plus twice 3.
    // A narrow column keeps at least 1.
    for (const ListColumn& col : c.columns)
      ImGui::TableSetupColumn(U(col.title).c_str(), ImGuiTableColumnFlags_WidthFixed,
                              std::max(1.0f, float(col.width) - 2 * kPad));
    ImGui::TableHeadersRow();
    for (size_t r = 0; r < c.rows.size(); ++r) {
      ImGui::TableNextRow();
      for (int k = 0; k < n; ++k) {
        ImGui::TableSetColumnIndex(k);
        std::string cell = k < int(c.rows[r].size()) ? U(c.rows[r][size_t(k)]) : "";
        // Only the first column has a clickable item; it spans the row, so the other cells are
        // plain text. A row with fewer cells than columns is filled up with blanks.
        if (k != 0) {
          ImGui::TextUnformatted(cell.c_str());
          continue;
        }
        ImGui::PushID(int(r));
        if (ImGui::Selectable((cell + "##r").c_str(), int(r) == c.selection,
                              ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
          c.selection = int(r);
          DialogEventKind kind = ImGui::IsMouseDoubleClicked(0) ? DialogEventKind::RowActivated
                                                                : DialogEventKind::SelectionChanged;
          handler(top, DialogEvent{kind, c.desc.id, c.selection, page});
        }
        ImGui::PopID();
      }
    }
    ImGui::EndTable();
    ImGui::SetWindowFontScale(1.0f);
    ImGui::PopStyleVar();
  }

  // The controls of the dialog (page -1) or of a page, in template order
  // (a control later in the template lies on top of an earlier one).
  void Controls(DialogState& owner, int page, float ox, float oy) {
    std::vector<ControlState>& controls = owner.controls();
    // The size and ended() are read anew at each step, because a handler called from Control may
    // remove controls or end the dialog. Once it has ended, the remaining controls are not drawn
    // and so send no events.
    for (size_t k = 0; k < controls.size() && !top.ended(); ++k)
      if (controls[k].visible) Control(owner, controls[k], page, ox, oy);
  }

  void All(float title) {
    // Control positions count from below the title bar, while ImGui's cursor counts from the
    // window's top, hence the offset.
    Controls(top, -1, 0, title);
    for (int k = 0; k < top.PageCount() && !top.ended(); ++k) {
      if (!top.IsPageShown(k)) continue;
      DialogState& p = top.Page(k);
      // A scope for each page keeps its controls apart from those of the dialog or another page
      // that have the same id.
      ImGui::PushID(1000000 + k);
      Controls(p, k, float(p.origin_x()), float(p.origin_y()) + title);
      ImGui::PopID();
    }
  }
};

// Draws the dialog from inside RunModalLoop until it has ended; the lambda draws one frame and
// returns whether to go on. What must outlast a frame, such as the textures, the tabs seen and the
// edit focus, lives outside the lambda.
int RunInWindow(const DialogDesc& desc, const DialogHandler& handler, int timer_ms) {
  DialogState s(desc);
  s.SetHandler(&handler);
  handler(s, DialogEvent{DialogEventKind::Init, 0, 0});
  DrawCache cache;
  uint32_t last_tick = TimeGetTime();
  bool first = true, focused = false;
  // A drop-down's list open at the end of the last frame: Escape and Enter
  // are its own (the list closes, or takes the entry), not the dialog's.
  bool list_open = false;
  EditFocus focus;
  bool shown = RunModalLoop([&]() {
    const ImGuiIO& io = ImGui::GetIO();
    const float title = ImGui::GetFrameHeight();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(float(desc.width), float(desc.height) + title), ImGuiCond_Always);
    // Modal: a click beside the dialog leaves the keyboard with it (a
    // drop-down's list, a window of its own, may have it meanwhile).
    if (first || (!focused && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))) ImGui::SetNextWindowFocus();
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoScrollWithMouse;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // ImGui takes the window's identity from ### on, so a caption that changes does not make a new
    // window.
    ImGui::Begin((U(s.caption()) + "###dialog").c_str(), nullptr, flags);
    ImGui::PopStyleVar();
    focused = ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows);
    Drawer drawer{s, handler, cache, focus};
    drawer.All(title);
    if (!s.ended() && ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Right))
      handler(s, DialogEvent{DialogEventKind::RightClick, 0, 0});
    // The first frame takes no keys, as its events may hold the press that opened the dialog.
    // list_open is the last frame's answer: an Escape that closed the list in this frame would
    // otherwise cancel the dialog as well.
    bool keys = !first && !list_open;
    if (keys && !s.ended() && KeyPressed(SDL_SCANCODE_ESCAPE)) PressCancel(s, handler);
    if (keys && !s.ended() && !drawer.multiline_active &&
        (KeyPressed(SDL_SCANCODE_RETURN) || KeyPressed(SDL_SCANCODE_KP_ENTER)))
      Press(s, handler, DefaultButton(s));
    list_open = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId);
    ImGui::End();
    first = false;
    uint32_t now = TimeGetTime();
    // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 is 32 ms.
    // A late frame sends one Timer event, not one for each interval missed.
    if (!s.ended() && timer_ms > 0 && now - last_tick >= uint32_t(timer_ms)) {
      last_tick = now;
      handler(s, DialogEvent{DialogEventKind::Timer, 0, 0});
    }
    return !s.ended();
  });
  for (auto& [id, t] : cache.textures)
    if (t.tex) SDL_DestroyTexture(t.tex);
  // The dialog could not be shown in the window: RunHeadless starts over with a state of its own,
  // beginning with Init, and takes the queued actions.
  if (!shown) return RunHeadless(desc, handler, timer_ms);
  return s.result();
}

}  // namespace

int RunDialog(const DialogDesc& desc, const DialogHandler& handler, int timer_ms) {
  if (IsHeadless() || !CanShowInWindow()) return RunHeadless(desc, handler, timer_ms);
  return RunInWindow(desc, handler, timer_ms);
}

void QueueDialogActions(std::vector<DialogAction> actions) {
  g_actions.insert(g_actions.end(), actions.begin(), actions.end());
}
void ClearDialogActions() { g_actions.clear(); }
const std::vector<ShownDialog>& ShownDialogs() { return g_shown; }
void ClearShownDialogs() { g_shown.clear(); }

}  // namespace platform
