// Allocation with its 32 spare bytes and the ordered end when the heap
// refuses; the lead-byte test and the system probes.
#include "runtime/resources/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <new>
#include <thread>

#include "platform/sys.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "platform/window.h"
#include "shell/window.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;  // the sanitizer's heap aborts instead of refusing
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(Memory, SjisLeadBytes) {
  for (int c : {0x81, 0x9F, 0xE0, 0xFC}) EXPECT_EQ(IsSjisLeadByte(uint8_t(c)), 1) << std::hex << c;
  for (int c : {0x00, 0x5C, 0x80, 0xA0, 0xDF, 0xFD, 0xFF})
    EXPECT_EQ(IsSjisLeadByte(uint8_t(c)), 0) << std::hex << c;
}

TEST(Memory, BlocksCarryThirtyTwoSpareBytes) {
  // The sanitizer build checks every write below against the block's real size.
  auto* p = static_cast<unsigned char*>(MemAlloc(0));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xA5, 32);
  p = static_cast<unsigned char*>(MemRealloc(p, 10));
  for (int k = 0; k < 32; ++k) EXPECT_EQ(p[k], 0xA5) << k;  // kept across the resize
  std::memset(p, 0x5A, 42);
  p = static_cast<unsigned char*>(MemRealloc(p, 1000));
  EXPECT_EQ(p[41], 0x5A);
  std::memset(p, 0, 1032);
  std::free(p);
}

// The refusal is shown in an ownerless error box, then the program ends with
// -1; an exit handler reports the box on standard error for the parent.
void PrintLastBox() {
  const auto& boxes = platform::ShownBoxes();
  if (boxes.empty()) return;
  const platform::BoxRequest& b = boxes.back();
  std::fprintf(stderr, "caption=%s icon=%d buttons=%d text=%s\n", b.caption.c_str(), int(b.icon),
               int(b.buttons), platform::Cp932ToUtf8(b.text).c_str());
}

void SayWhichThreadEnds() {
  std::fprintf(stderr, "ended on the %s thread\n", platform::IsMainThread() ? "main" : "worker");
}

void Refuse(void* (*attempt)()) {
  platform::SetHeadless(true);
  platform::ClearShownBoxes();
  platform::AddExitHandler(PrintLastBox);
  attempt();
  std::fprintf(stderr, "returned\n");
}

const std::string kBox = "icon=" + std::to_string(int(platform::BoxIcon::Error)) +
                         " buttons=" + std::to_string(int(platform::BoxButtons::Ok)) +
                         " text=メモリ容量が不足しています。処理を中断します。";

TEST(MemoryDeathTest, RefusedAllocationEndsTheProgram) {
  EXPECT_EXIT(Refuse([]() -> void* { return MemAlloc(SIZE_MAX); }), ::testing::ExitedWithCode(255),
              "caption=malloc " + kBox);
  EXPECT_EXIT(Refuse([]() -> void* { return MemAlloc(SIZE_MAX - 31); }),
              ::testing::ExitedWithCode(255), "caption=malloc " + kBox);
  EXPECT_EXIT(Refuse([]() -> void* { return MemRealloc(MemAlloc(8), SIZE_MAX); }),
              ::testing::ExitedWithCode(255), "caption=realloc " + kBox);
  if (kSanitized) GTEST_SKIP() << "the sanitizer's heap does not return null";
  // Sizes the heap itself refuses (more than the address space).
  EXPECT_EXIT(Refuse([]() -> void* { return MemAlloc(size_t(1) << 62); }),
              ::testing::ExitedWithCode(255), "caption=malloc " + kBox);
  EXPECT_EXIT(Refuse([]() -> void* { return MemRealloc(MemAlloc(8), size_t(1) << 62); }),
              ::testing::ExitedWithCode(255), "caption=realloc " + kBox);
  EXPECT_EXIT(Refuse([]() -> void* {
                InstallOutOfMemoryHandler();
                return ::operator new(size_t(1) << 62);
              }),
              ::testing::ExitedWithCode(255), "caption=malloc " + kBox);
}

// A worker never opens the box: the main thread's next pump shows it and
// ends the program; a main thread that is waiting for the worker leaves the
// worker to end it, without a box.
TEST(MemoryDeathTest, AWorkersRefusalIsEndedByTheMainThread) {
  EXPECT_EXIT(
      {
        platform::SetHeadless(true);
        platform::AddExitHandler(PrintLastBox);
        platform::AddExitHandler(SayWhichThreadEnds);
        std::thread worker([] { MemAlloc(SIZE_MAX); });
        worker.detach();
        for (;;) {
          PumpMessages();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      ::testing::ExitedWithCode(255), "worker thread; handing over.*ended on the main thread.*caption=malloc " + kBox);
  EXPECT_EXIT(
      {
        platform::SetHeadless(true);
        platform::ClearShownBoxes();
        platform::AddExitHandler(PrintLastBox);
        platform::AddExitHandler(SayWhichThreadEnds);
        SetWorkerHandOverTimeoutForTests(50);
        std::thread([] { MemRealloc(nullptr, SIZE_MAX); }).join();
        std::fprintf(stderr, "returned\n");
      },
      ::testing::ExitedWithCode(255), "did not answer; ending the program\nended on the worker thread\n$");
}

TEST(Memory, Probes) {
  EXPECT_GE(GetProcessorCount(), 1);
  EXPECT_EQ(GetProcessorCount(), GetProcessorCount());
  EXPECT_GT(GetFreePhysMemory(), 0u);
  EXPECT_EQ(IsWinNT(), 1);
  int mmx = HasMMX();
  EXPECT_TRUE(mmx == 0 || mmx == 1);
  EXPECT_EQ(HasMMX(), mmx);
  EXPECT_EQ(ReturnZero(), 0);
}

}  // namespace
