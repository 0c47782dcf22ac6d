// Local wall-clock time as the gateway needs it: date with day of week and
// time of day to hundredths. Components receive a Clock so that tests can
// fix the time.
#ifndef TARNMERE_RUNTIME_CLOCK_H_
#define TARNMERE_RUNTIME_CLOCK_H_

#include <cstdint>

namespace tarnmere {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int weekday = 4;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  // Seconds since 1970, to compare with file times.
  virtual int64_t EpochSeconds() = 0;
};

// The process's local time (TZ applies).
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
  int64_t EpochSeconds() override;
};

// A clock that always tells the same time; used by tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(const LocalTime& t, int64_t epoch_seconds = 0)
      : time_(t), epoch_seconds_(epoch_seconds) {}
  LocalTime Now() override { return time_; }
  int64_t EpochSeconds() override { return epoch_seconds_; }
  void Set(const LocalTime& t) { time_ = t; }
  void SetEpochSeconds(int64_t s) { epoch_seconds_ = s; }

 private:
  LocalTime time_;
  int64_t epoch_seconds_;
};

}  // namespace tarnmere

#endif
