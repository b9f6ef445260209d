// System commands between script steps: the queue and its refusals, the
// events they fire, system modes with their interrupt, and the save flags.
#include "runtime/save/syscmd.h"

#include <functional>

#include "platform/registry.h"
#include "runtime/resources/registry.h"
#include "runtime/resources/settings.h"
#include "runtime/save/reset.h"
#include "runtime/save/save_hooks.h"
#include "runtime/vm/events.h"
#include "tests/support/archive_builder.h"
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

bool g_input_disabled = false;

class SysCmd : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    platform::SetRegistryRootForTests((dir_ / "registry").string());
    ClearSystemCommandState();
    ClearSaveState();
    g_input_disabled = false;
    GetSaveHooks() = SaveHooks{};
    GetSaveHooks().is_input_disabled = [] { return g_input_disabled; };
    InstallSystemCommandHooks();
  }
  void TearDown() override {
    GetSaveHooks() = SaveHooks{};
    ClearSystemCommandState();
    platform::SetRegistryRootForTests("");
    VmTest::TearDown();
  }
  fixtures::TempDir dir_;
};

// A script whose handlers count the events they receive in globals; main
// waits so the scheduler runs passes, and ends when @stop is set.
const char* kScript = R"(
.entry main
.func "$load@GLOBAL" load
.func "$save@GLOBAL" save
.func "$intr@GLOBAL" intr
.func "$wide@GLOBAL" wide
load:
  load global int "@loads@GLOBAL"
  int 1
  add.i
  set.i.p global int "@loads@GLOBAL"
  bcallv system_mode_begin 0
  ret
save:
  load global int "@saves@GLOBAL"
  int 1
  add.i
  set.i.p global int "@saves@GLOBAL"
  ret
intr:
  load global int "@intr@GLOBAL"
  int 1
  add.i
  set.i.p global int "@intr@GLOBAL"
  ret
wide:
  args int
  load local int - slot=-2
  set.i.p global int "@wide@GLOBAL"
  ret
main:
  int {$load@GLOBAL}
  str "LOADMENU"
  bcallv event_hook 2
  int {$save@GLOBAL}
  str "SAVEMENU"
  bcallv event_hook 2
  int {$intr@GLOBAL}
  str "SYSTEM_INTERRUPT"
  bcallv event_hook 2
  int {$wide@GLOBAL}
  str "WIDEMODECHANGE"
  bcallv event_hook 2
loop:
  int 1
  bcallv wait 1
  load global int "@stop@GLOBAL"
  jf loop
  ret
)";

// Runs passes; every pass takes the next scripted action first.
std::vector<std::function<void()>> g_steps;
size_t g_step = 0;

void RunWithSteps(std::vector<std::function<void()>> steps) {
  g_steps = std::move(steps);
  g_step = 0;
  Hooks().pump_messages = [] {
    if (g_step < g_steps.size()) g_steps[g_step++]();
    else StoreVariable(ValueCell{Hash("@stop@GLOBAL"), kTypeInt, kScopeGlobal, {1}}, nullptr);
    platform::AdvanceFakeTime(2);
    return 0;
  };
  AddScript("s", Fill(kScript));
  RunMain("s");
}

TEST_F(SysCmd, MenuCommandsFireTheirEventsAndTheSameScreenIsRefused) {
  RunWithSteps({
      [] {
        ASSERT_EQ(CanQueueSystemCommand(kCmdLoadMenu), 1);
        QueueSystemCommand(kCmdLoadMenu);
      },
      [] {},  // LOADMENU runs and opens a system mode with code 1
      [] {
        EXPECT_EQ(GetSystemCommandState().mode, kCmdLoadMenu);
        // The load screen is open: the same key is dropped.
        EXPECT_EQ(CanQueueSystemCommand(kCmdLoadMenu), 0);
        // The save key is taken, marks the interrupt and waits.
        ASSERT_EQ(CanQueueSystemCommand(kCmdSaveMenu), 1);
        QueueSystemCommand(kCmdSaveMenu);
      },
      [] {},
      [] {
        EXPECT_EQ(GetSystemCommandState().pending, kCmdSaveMenu);
        PushInt(0);  // system_mode_end as the load screen's script would call it
        builtins::system_mode_end(0);
        PopValue();
      },
      [] {},
      [] {},
  });
  EXPECT_EQ(GlobalInt("@loads@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@intr@GLOBAL"), 1);
  EXPECT_EQ(GlobalInt("@saves@GLOBAL"), 1);
  EXPECT_EQ(GetSystemCommandState().pending, 0);
  EXPECT_EQ(GetSystemMode(), kCmdSaveMenu);
}

TEST_F(SysCmd, WideModeChangePassesTheStoredMode) {
  RegSetInt(GetRegGlobalKey(), GetRegLocalKey(), "WideMode", 2);
  RunWithSteps({[] { QueueSystemCommand(kCmdWideModeChange); }, [] {}, [] {}});
  EXPECT_EQ(GlobalInt("@wide@GLOBAL"), 2);
}

TEST_F(SysCmd, DisabledInputKeepsOnlyTheScreenCommands) {
  g_input_disabled = true;
  for (int code : {1, 3, 5, 6, 91, 96, 97, 98, 99}) {
    QueueSystemCommand(code);
    EXPECT_EQ(GetSystemCommandState().pending, 0) << code;
  }
  for (int code : {92, 93, 94, 95}) {
    QueueSystemCommand(code);
    EXPECT_EQ(GetSystemCommandState().pending, code);
  }
  g_input_disabled = false;
  QueueSystemCommand(kCmdConfigMenu);
  EXPECT_EQ(GetSystemCommandState().pending, kCmdConfigMenu);
  ClearSystemCommand();
  EXPECT_EQ(GetSystemCommandState().pending, 0);
  EXPECT_FALSE(GetSystemCommandState().interrupt);
}

TEST_F(SysCmd, SystemModeWithoutCommandAndTheKeptRegions) {
  static ClickRegion* freed = nullptr;
  GetSaveHooks().release_regions = [](ClickRegion* r) { freed = r; };
  SwitchScriptThread(CreateScriptThread(0));
  ScriptThread* t = CurrentThread();
  auto* mine = reinterpret_cast<ClickRegion*>(0x1000);
  auto* screen = reinterpret_cast<ClickRegion*>(0x2000);
  t->regions = mine;
  builtins::system_mode_begin(0);
  PopValue();
  EXPECT_EQ(GetSystemCommandState().mode, kSystemModeWithoutCommand);
  EXPECT_EQ(t->regions, nullptr);
  t->regions = screen;  // the screen's own regions
  builtins::system_mode_end(0);
  PopValue();
  EXPECT_EQ(freed, screen);
  EXPECT_EQ(t->regions, mine);
  EXPECT_EQ(GetSystemCommandState().mode, 0);
  t->regions = nullptr;
}

TEST_F(SysCmd, SaveFlagsAnswerAsTheirBuiltinsSay) {
  SwitchScriptThread(CreateScriptThread(0));
  auto call = [](int (*fn)(int)) {
    fn(0);
    int v = StackTop()->v.i;
    PopValue();
    return v;
  };
  EXPECT_EQ(call(builtins::is_save_menu_disabled), 1);
  EXPECT_EQ(call(builtins::save_menu_enable), 0);
  EXPECT_EQ(call(builtins::is_save_menu_disabled), 0);
  EXPECT_EQ(call(builtins::save_menu_disable), 1);
  EXPECT_EQ(call(builtins::save_menu_disable), 0);
  EXPECT_EQ(call(builtins::save_enable), 0);
  EXPECT_EQ(call(builtins::save_disable), 1);
  EXPECT_EQ(call(builtins::save_disable), 0);
  EXPECT_FALSE(IsSaveAvailable());  // no save point
}

TEST_F(SysCmd, TheResetClearsCommandsAndSaveState) {
  QueueSystemCommand(kCmdConfigMenu);
  CanQueueSystemCommand(kCmdConfigMenu);
  SetSaveMenuEnabled(true);
  SetSavingEnabled(true);
  GetResetHooks().clear_system_commands();
  GetResetHooks().clear_save_state();
  EXPECT_EQ(GetSystemCommandState().pending, 0);
  EXPECT_FALSE(GetSystemCommandState().interrupt);
  EXPECT_FALSE(IsSaveMenuEnabled());
  EXPECT_FALSE(IsSavingEnabled());
}

// A system screen's kept regions belong to the run they were taken from: the
// reset frees them, and an end of a mode afterwards gives nothing back.
TEST_F(SysCmd, TheResetFreesTheRegionsASystemModeKept) {
  static ClickRegion* freed = nullptr;
  freed = nullptr;
  GetSaveHooks().release_regions = [](ClickRegion* r) { freed = r; };
  SwitchScriptThread(CreateScriptThread(0));
  auto* mine = reinterpret_cast<ClickRegion*>(0x1000);
  CurrentThread()->regions = mine;
  builtins::system_mode_begin(0);
  PopValue();
  GetResetHooks().clear_system_commands();
  EXPECT_EQ(freed, mine);
  EXPECT_EQ(GetSystemCommandState().mode, 0);
  freed = nullptr;
  builtins::system_mode_end(0);
  PopValue();
  EXPECT_EQ(CurrentThread()->regions, nullptr);
  EXPECT_EQ(freed, nullptr);
}

}  // namespace
}  // namespace vmtest
