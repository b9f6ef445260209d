// The millisecond clock (32 bits, wrapping like the multimedia timer), sleeps
// and local time. Tests switch to a fake clock that only moves when told.
#pragma once
#include <cstdint>

namespace platform {

uint32_t TimeGetTime();
void SleepMs(uint32_t ms);
// Sleeps in real time even under the fake clock: for threads that wait on
// another thread, whose clock only the test moves.
void SleepRealMs(uint32_t ms);

struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // year e.g. 2012, month 1-12, weekday 0 = Sunday
};
LocalTime GetLocalTime();
// A FILETIME-like count (100 ns units since 1601, UTC) as local time.
LocalTime FileTimeToLocalTime(uint64_t file_time);
int64_t UnixSeconds();

// Fake clock: once enabled, TimeGetTime returns the set value, SleepMs
// advances it instead of sleeping, GetLocalTime returns the set time and
// UnixSeconds that time read as local time. The fake time starts at 0 and the
// fake local time at 2000-01-01 00:00:00 (a Saturday).
void UseFakeClock(bool on);
bool IsFakeClock();
void SetFakeTime(uint32_t ms);
void AdvanceFakeTime(uint32_t ms);
void SetFakeLocalTime(const LocalTime& t);

}  // namespace platform
