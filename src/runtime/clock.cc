/*
 * Reads the system clock: Now splits a single microsecond reading into local calendar fields, so
 * date and hundredths agree, and EpochSeconds gives whole seconds.
 */
#include "runtime/clock.h"

#include <sys/time.h>
#include <time.h>

namespace tarnmere {

LocalTime SystemClock::Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  time_t secs = tv.tv_sec;
  struct tm parts;
  localtime_r(&secs, &parts);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  // Division truncates, so 999999 microseconds give 99 and not 100.
  t.hundredths = static_cast<int>(tv.tv_usec / 10000);
  t.weekday = parts.tm_wday;
  return t;
}

int64_t SystemClock::EpochSeconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace tarnmere
