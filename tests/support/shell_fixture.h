// A fresh shell for each test on top of the runtime's: settings, message
// queue and key state, hook chain, input, main window and menus, system
// commands, all back to their start.
#pragma once
#include "platform/menu.h"
#include "platform/window.h"
#include "runtime/resources/settings.h"
#include "runtime/save/syscmd.h"
#include "shell/input.h"
#include "shell/mainwnd.h"
#include "shell/window.h"
#include "tests/support/vm_harness.h"

namespace shelltest {

inline void ResetShell() {
  ResetSettingsForTests();
  platform::ResetMessageQueueForTests();
  platform::ClearMenuChoices();
  ClearWindowHooksForTests();
  ResetInputForTests();
  ResetMainWindowForTests();
  ClearSystemCommandState();
}

class ShellTest : public vmtest::VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ResetShell();
  }
  void TearDown() override {
    ResetShell();
    VmTest::TearDown();
  }
};

}  // namespace shelltest
