/*
 * Gives the program its milliseconds, sleeps and local time, either from the system or from values
 * a test sets. TimeGetTime, SleepMs, GetLocalTime and UnixSeconds test the g_fake flag at each
 * call, so a switch takes effect at once. The fake milliseconds and the fake local time are
 * separate: sleeping or advancing moves the first and leaves the second as it was set.
 */
#include "platform/clock.h"

#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

std::atomic<bool> g_fake{false};
std::atomic<uint32_t> g_fake_ms{0};
std::mutex g_fake_local_mutex;
// A fixed default keeps runs with the fake clock reproducible.
LocalTime g_fake_local{2000, 1, 1, 0, 0, 0, 6};

LocalTime FakeLocal() {
  std::lock_guard lock(g_fake_local_mutex);
  return g_fake_local;
}

}  // namespace

uint32_t TimeGetTime() {
  if (g_fake.load(std::memory_order_acquire)) return g_fake_ms.load();
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps after 49.7 days, as callers expect
}

void SleepMs(uint32_t ms) {
  if (g_fake.load(std::memory_order_acquire)) {
    g_fake_ms.fetch_add(ms);
    return;
  }
  SleepRealMs(ms);
}

void SleepRealMs(uint32_t ms) {
  if (ms == 0) {
    sched_yield();  // a zero sleep gives up the rest of the time slice
    return;
  }
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  // An absolute deadline keeps signals from stretching the sleep.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec until{now.tv_sec + req.tv_sec, now.tv_nsec + req.tv_nsec};
  // Two parts below a second need one carry at most: 0.7 s plus 0.5 s becomes 1 s and 200,000,000
  // ns. Without it clock_nanosleep would refuse the deadline and return at once.
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

LocalTime GetLocalTime() {
  if (g_fake.load(std::memory_order_acquire)) return FakeLocal();
  time_t now = time(nullptr);
  tm t{};
  localtime_r(&now, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday};
}

LocalTime FileTimeToLocalTime(uint64_t file_time) {
  constexpr uint64_t kEpochDiff = 116444736000000000ull;
  // Counts up to the start of 1970 become second 0, since the unsigned difference would wrap below
  // it.
  time_t secs = file_time > kEpochDiff ? time_t((file_time - kEpochDiff) / 10000000u) : 0;
  tm t{};
  localtime_r(&secs, &t);
  return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_wday};
}

int64_t UnixSeconds() {
  if (g_fake.load(std::memory_order_acquire)) {
    LocalTime l = FakeLocal();
    tm t{};
    t.tm_year = l.year - 1900;
    t.tm_mon = l.month - 1;
    t.tm_mday = l.day;
    t.tm_hour = l.hour;
    t.tm_min = l.minute;
    t.tm_sec = l.second;
    // -1 lets mktime work out whether daylight saving applies.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t));
  }
  return static_cast<int64_t>(time(nullptr));
}

bool IsFakeClock() { return g_fake.load(std::memory_order_acquire); }

// The release store pairs with the acquire loads of the flag: a thread that sees the fake clock on
// also sees a time set before the switch.
void UseFakeClock(bool on) { g_fake.store(on, std::memory_order_release); }
void SetFakeTime(uint32_t ms) { g_fake_ms.store(ms); }
void AdvanceFakeTime(uint32_t ms) { g_fake_ms.fetch_add(ms); }

void SetFakeLocalTime(const LocalTime& t) {
  std::lock_guard lock(g_fake_local_mutex);
  g_fake_local = t;
}

}  // namespace platform
