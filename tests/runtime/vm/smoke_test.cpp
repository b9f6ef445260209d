/*
 * Runs one small script end to end through the harness: 6 times 7 lands in a global, no boxes.
 */
#include "tests/support/vm_harness.h"

namespace vmtest {
namespace {

using Smoke = VmTest;

TEST_F(Smoke, EntryRunsAndStoresAGlobal) {
  AddScript("start", R"(
.entry main
main:
  int 6
  int 7
  mul.i
  set.i.p global int "@x@GLOBAL"
  ret
)");
  EXPECT_EQ(RunMain("start"), 5);
  EXPECT_EQ(GlobalInt("@x@GLOBAL"), 42);
  EXPECT_TRUE(BoxTexts().empty());
}

}  // namespace
}  // namespace vmtest
