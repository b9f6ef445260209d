/*
 * Checks the clock in its two modes: a fake time that moves only when a test sets, advances or
 * sleeps it, and the real system clock. The mode is a switch shared by the whole process, so the
 * FakeClock fixture turns it on before each of its tests and off afterwards; the RealClock tests
 * rely on finding it off. Millisecond ticks are compared by unsigned subtraction, seconds and
 * calendar fields against the C library.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace platform {
namespace {

class FakeClock : public ::testing::Test {
 protected:
  void SetUp() override { UseFakeClock(true); }
  void TearDown() override { UseFakeClock(false); }
};

TEST_F(FakeClock, MovesOnlyWhenToldAndWraps) {
  SetFakeTime(1000);
  EXPECT_EQ(TimeGetTime(), 1000u);
  EXPECT_EQ(TimeGetTime(), 1000u);
  SleepMs(250);  // returns at once
  EXPECT_EQ(TimeGetTime(), 1250u);
  AdvanceFakeTime(5);
  EXPECT_EQ(TimeGetTime(), 1255u);

  // 0xFFFFFFF0 + 0x20 passes 2^32 and leaves 0x10; the unsigned difference 0x10 - 0xFFFFFFF0 is
  // 0x20 again.
  SetFakeTime(0xFFFFFFF0u);
  SleepMs(0x20);
  EXPECT_EQ(TimeGetTime(), 0x10u);
  EXPECT_EQ(TimeGetTime() - 0xFFFFFFF0u, 0x20u);  // elapsed time survives the wrap
}

TEST_F(FakeClock, LocalTimeAndSeconds) {
  const LocalTime t{2012, 2, 29, 23, 59, 58, 3};
  SetFakeLocalTime(t);
  LocalTime got = GetLocalTime();
  EXPECT_EQ(got.year, 2012);
  EXPECT_EQ(got.month, 2);
  EXPECT_EQ(got.day, 29);
  EXPECT_EQ(got.hour, 23);
  EXPECT_EQ(got.minute, 59);
  EXPECT_EQ(got.second, 58);
  EXPECT_EQ(got.weekday, 3);

  // The seconds are the same moment read as local time.
  std::time_t secs = static_cast<std::time_t>(UnixSeconds());
  std::tm* local = std::localtime(&secs);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->tm_year + 1900, 2012);
  EXPECT_EQ(local->tm_mon + 1, 2);
  EXPECT_EQ(local->tm_mday, 29);
  EXPECT_EQ(local->tm_hour, 23);
  EXPECT_EQ(local->tm_sec, 58);
  EXPECT_EQ(UnixSeconds(), static_cast<int64_t>(secs));  // and they stand still
}

TEST(RealClock, SleepAndElapsed) {
  uint32_t start = TimeGetTime();
  SleepMs(30);
  uint32_t elapsed = TimeGetTime() - start;
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 5000u);
  SleepMs(0);
}

TEST(RealClock, LocalTimeMatchesSystem) {
  // Read before the other two, so it is a lower bound for them; the 5 seconds allow for a slow
  // machine.
  std::time_t before = std::time(nullptr);
  LocalTime t = GetLocalTime();
  int64_t secs = UnixSeconds();
  EXPECT_GE(secs, static_cast<int64_t>(before));
  EXPECT_LE(secs, static_cast<int64_t>(before) + 5);

  std::tm* local = std::localtime(&before);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(t.year, local->tm_year + 1900);  // unless run across midnight
  EXPECT_EQ(t.month, local->tm_mon + 1);
  EXPECT_EQ(t.day, local->tm_mday);
  EXPECT_EQ(t.weekday, local->tm_wday);
}

}  // namespace
}  // namespace platform
