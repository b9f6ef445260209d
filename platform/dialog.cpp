#include "platform/dialog.h"

#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <map>

#include "platform/clock.h"
#include "platform/gui.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"

namespace platform {

// ---- state ------------------------------------------------------------------------

DialogState::DialogState(const DialogDesc& desc) : caption_(desc.caption) {
  for (const ControlDesc& c : desc.controls) {
    ControlState s;
    s.desc = c;
    s.text = c.text;
    controls_.push_back(std::move(s));
  }
}

ControlState* DialogState::Find(int id) {
  for (ControlState& c : controls_)
    if (c.desc.id == id) return &c;
  return nullptr;
}
const ControlState* DialogState::Find(int id) const { return const_cast<DialogState*>(this)->Find(id); }

void DialogState::SetText(int id, std::string cp932) {
  if (ControlState* c = Find(id)) c->text = std::move(cp932);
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
void DialogState::SetValue(int id, int v) {
  ControlState* c = Find(id);
  if (!c) return;
  if (c->desc.kind == ControlKind::TrackBar) v = v < c->range_min ? c->range_min : v > c->range_max ? c->range_max : v;
  c->value = v;
}
int DialogState::Value(int id) const {
  const ControlState* c = Find(id);
  return c ? c->value : 0;
}
void DialogState::SetItems(int id, std::vector<std::string> items) {
  if (ControlState* c = Find(id)) {
    c->items = std::move(items);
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
  if (w <= 0 || h <= 0 || bgr.size() < size_t(w) * size_t(h) * 3) {
    c->image_w = c->image_h = 0;
    c->image.clear();
  } else {
    c->image_w = w;
    c->image_h = h;
    c->image = std::move(bgr);
  }
  c->image_serial = ++serial_;
}
void DialogState::End(int result) {
  ended_ = true;
  result_ = result;
}

namespace {

std::vector<DialogAction> g_actions;
std::vector<ShownDialog> g_shown;

// A button press: the handler's answer, or OK and Cancel ending the dialog.
void Press(DialogState& s, const DialogHandler& handler, int id) {
  handler(s, DialogEvent{DialogEventKind::Command, id, 0});
  if (!s.ended() && (id == kIdOk || id == kIdCancel)) s.End(id);
}

void Tick(DialogState& s, const DialogHandler& handler, int timer_ms) {
  if (timer_ms > 0 && !s.ended()) handler(s, DialogEvent{DialogEventKind::Timer, 0, 0});
}

int RunHeadless(const DialogDesc& desc, const DialogHandler& handler, int timer_ms) {
  DialogState s(desc);
  handler(s, DialogEvent{DialogEventKind::Init, 0, 0});
  Tick(s, handler, timer_ms);
  ShownDialog shown;
  shown.caption = s.caption();
  shown.states.push_back(s);
  std::vector<DialogAction> actions;
  actions.swap(g_actions);
  for (size_t k = 0; k < actions.size() && !s.ended(); ++k) {
    const DialogAction& a = actions[k];
    ControlState* c = s.Find(a.id);
    bool usable = c && c->enabled;
    switch (a.kind) {
      case DialogAction::Click:
        if (!usable) break;
        if (c->desc.kind == ControlKind::Check) c->value = !c->value;
        if (c->desc.kind == ControlKind::Radio) c->value = 1;
        Press(s, handler, a.id);
        break;
      case DialogAction::SetValue:
        if (!usable) break;
        s.SetValue(a.id, a.value);
        handler(s, DialogEvent{DialogEventKind::Command, a.id, s.Value(a.id)});
        break;
      case DialogAction::SelectTab:
        if (!usable) break;
        s.SetTab(a.id, a.value);
        handler(s, DialogEvent{DialogEventKind::TabChanged, a.id, s.Tab(a.id)});
        break;
      case DialogAction::SelectRow:
      case DialogAction::ActivateRow:
        if (!usable) break;
        s.Select(a.id, a.value);
        handler(s, DialogEvent{a.kind == DialogAction::SelectRow ? DialogEventKind::SelectionChanged
                                                                 : DialogEventKind::RowActivated,
                               a.id, s.Selection(a.id)});
        break;
      case DialogAction::RightClick: handler(s, DialogEvent{DialogEventKind::RightClick, 0, 0}); break;
      case DialogAction::Tick: break;
    }
    Tick(s, handler, timer_ms);
    shown.states.push_back(s);
  }
  if (!s.ended()) Press(s, handler, kIdCancel);
  shown.result = s.result();
  shown.states.push_back(s);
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
  std::map<int, Texture> textures;
  std::map<int, int> tabs;  // the tab ImGui shows, per tab control
};

std::string U(const std::string& cp932) {
  std::string s = Cp932ToUtf8(cp932);
  RequestGlyphs(s);
  return s;
}

SDL_Texture* ImageTexture(DrawCache& cache, const ControlState& c) {
  Texture& t = cache.textures[c.desc.id];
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

void DrawControl(DialogState& s, ControlState& c, const DialogHandler& handler, DrawCache& cache, float top) {
  const ControlDesc& d = c.desc;
  ImGui::PushID(d.id);
  ImGui::SetCursorPos(ImVec2(float(d.x), float(d.y) + top));
  ImVec2 size(float(d.w), float(d.h));
  ImGui::BeginDisabled(!c.enabled);
  std::string label = U(c.text) + "##c";
  switch (d.kind) {
    case ControlKind::Button:
      if (ImGui::Button(label.c_str(), size)) Press(s, handler, d.id);
      break;
    case ControlKind::Static:
      ImGui::PushTextWrapPos(float(d.x + d.w));
      ImGui::TextUnformatted(U(c.text).c_str());
      ImGui::PopTextWrapPos();
      break;
    case ControlKind::Edit: {
      std::string text = U(c.text);
      char buf[1024];
      std::snprintf(buf, sizeof buf, "%s", text.c_str());
      ImGui::SetNextItemWidth(size.x);
      bool multi = d.h > 28;
      bool changed = multi ? ImGui::InputTextMultiline("##e", buf, sizeof buf, size)
                           : ImGui::InputText("##e", buf, sizeof buf);
      if (changed) {
        c.text = Utf8ToCp932(buf);
        handler(s, DialogEvent{DialogEventKind::Command, d.id, 0});
      }
      break;
    }
    case ControlKind::Check: {
      bool v = c.value != 0;
      if (ImGui::Checkbox(label.c_str(), &v)) {
        c.value = v;
        Press(s, handler, d.id);
      }
      break;
    }
    case ControlKind::Radio:
      if (ImGui::RadioButton(label.c_str(), c.value != 0)) {
        c.value = 1;
        Press(s, handler, d.id);
      }
      break;
    case ControlKind::TrackBar: {
      int v = c.value;
      ImGui::SetNextItemWidth(size.x);
      if (ImGui::SliderInt("##t", &v, c.range_min, c.range_max)) {
        c.value = v;
        handler(s, DialogEvent{DialogEventKind::Command, d.id, v});
      }
      break;
    }
    case ControlKind::ComboBox: {
      ImGui::SetNextItemWidth(size.x);
      std::string preview = c.value >= 0 && c.value < int(c.items.size()) ? U(c.items[size_t(c.value)]) : "";
      if (ImGui::BeginCombo("##k", preview.c_str())) {
        for (size_t k = 0; k < c.items.size(); ++k)
          if (ImGui::Selectable(U(c.items[k]).c_str(), int(k) == c.value)) {
            c.value = int(k);
            handler(s, DialogEvent{DialogEventKind::Command, d.id, c.value});
          }
        ImGui::EndCombo();
      }
      break;
    }
    case ControlKind::Tabs:
      if (ImGui::BeginTabBar("##tabs")) {
        // A tab set by the program is forced once; only the user's choice is an event.
        auto seen = cache.tabs.try_emplace(d.id, -1).first;
        bool force = seen->second != c.tab;
        for (size_t k = 0; k < c.items.size(); ++k) {
          ImGuiTabItemFlags f = force && int(k) == c.tab ? ImGuiTabItemFlags_SetSelected : 0;
          if (ImGui::BeginTabItem((U(c.items[k]) + "##" + std::to_string(k)).c_str(), nullptr, f)) {
            if (!force && int(k) != c.tab) {
              c.tab = int(k);
              handler(s, DialogEvent{DialogEventKind::TabChanged, d.id, c.tab});
            }
            seen->second = c.tab;
            ImGui::EndTabItem();
          }
        }
        ImGui::EndTabBar();
      }
      break;
    case ControlKind::ReportList: {
      int n = int(c.columns.size());
      if (n == 0) break;
      ImGuiTableFlags flags = ImGuiTableFlags_Borders | ImGuiTableFlags_RowBg | ImGuiTableFlags_ScrollY |
                              ImGuiTableFlags_SizingFixedFit;
      if (ImGui::BeginTable("##list", n, flags, size)) {
        ImGui::TableSetupScrollFreeze(0, 1);
        for (const ListColumn& col : c.columns)
          ImGui::TableSetupColumn(U(col.title).c_str(), ImGuiTableColumnFlags_WidthFixed, float(col.width));
        ImGui::TableHeadersRow();
        for (size_t r = 0; r < c.rows.size(); ++r) {
          ImGui::TableNextRow();
          for (int k = 0; k < n; ++k) {
            ImGui::TableSetColumnIndex(k);
            std::string cell = k < int(c.rows[r].size()) ? U(c.rows[r][size_t(k)]) : "";
            if (k == 0) {
              ImGui::PushID(int(r));
              if (ImGui::Selectable((cell + "##r").c_str(), int(r) == c.selection,
                                    ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick)) {
                c.selection = int(r);
                if (ImGui::IsMouseDoubleClicked(0))
                  handler(s, DialogEvent{DialogEventKind::RowActivated, d.id, c.selection});
                else
                  handler(s, DialogEvent{DialogEventKind::SelectionChanged, d.id, c.selection});
              }
              ImGui::PopID();
            } else {
              ImGui::TextUnformatted(cell.c_str());
            }
          }
        }
        ImGui::EndTable();
      }
      break;
    }
    case ControlKind::Paint:
      if (SDL_Texture* t = ImageTexture(cache, c)) {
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

int RunInWindow(const DialogDesc& desc, const DialogHandler& handler, int timer_ms) {
  DialogState s(desc);
  handler(s, DialogEvent{DialogEventKind::Init, 0, 0});
  DrawCache cache;
  uint32_t last_tick = TimeGetTime();
  bool first = true;
  bool shown = RunModalLoop([&]() {
    const ImGuiIO& io = ImGui::GetIO();
    const float title = ImGui::GetFrameHeight();
    ImGui::SetNextWindowPos(ImVec2(io.DisplaySize.x / 2, io.DisplaySize.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(float(desc.width), float(desc.height) + title), ImGuiCond_Always);
    if (first) ImGui::SetNextWindowFocus();
    first = false;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin((U(s.caption()) + "###dialog").c_str(), nullptr, flags);
    ImGui::PopStyleVar();
    for (ControlState& c : const_cast<std::vector<ControlState>&>(s.controls())) {
      if (s.ended()) break;
      DrawControl(s, c, handler, cache, title);
    }
    if (!s.ended() && ImGui::IsWindowHovered(ImGuiHoveredFlags_RootAndChildWindows | ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseClicked(ImGuiMouseButton_Right))
      handler(s, DialogEvent{DialogEventKind::RightClick, 0, 0});
    if (!s.ended() && ImGui::IsKeyPressed(ImGuiKey_Escape)) Press(s, handler, kIdCancel);
    if (!s.ended() && (ImGui::IsKeyPressed(ImGuiKey_Enter) || ImGui::IsKeyPressed(ImGuiKey_KeyPadEnter)))
      for (const ControlState& c : s.controls())
        if (c.desc.kind == ControlKind::Button && c.desc.is_default && c.enabled) {
          Press(s, handler, c.desc.id);
          break;
        }
    ImGui::End();
    uint32_t now = TimeGetTime();
    if (!s.ended() && timer_ms > 0 && now - last_tick >= uint32_t(timer_ms)) {
      last_tick = now;
      handler(s, DialogEvent{DialogEventKind::Timer, 0, 0});
    }
    return !s.ended();
  });
  for (auto& [id, t] : cache.textures)
    if (t.tex) SDL_DestroyTexture(t.tex);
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
