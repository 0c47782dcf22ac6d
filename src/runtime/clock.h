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
};

// The process's local time (TZ applies).
class SystemClock : public Clock {
 public:
  LocalTime Now() override;
};

// A clock that always tells the same time; used by tests.
class FixedClock : public Clock {
 public:
  explicit FixedClock(const LocalTime& t) : time_(t) {}
  LocalTime Now() override { return time_; }
  void Set(const LocalTime& t) { time_ = t; }

 private:
  LocalTime time_;
};

}  // namespace tarnmere

#endif
