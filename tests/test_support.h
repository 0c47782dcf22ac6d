// Shared test fixtures: a scratch directory and a runtime over fakes (a
// console that captures bytes, a fixed clock, a seeded random generator, a
// process with a settable environment and memory figure) on the real file
// system.
#ifndef TARNMERE_TESTS_TEST_SUPPORT_H_
#define TARNMERE_TESTS_TEST_SUPPORT_H_

#include <map>
#include <memory>
#include <string>

#include "core/identity.h"
#include "core/run.h"
#include "runtime/runtime.h"

namespace tarnmere::testing {

// A fresh directory under /tmp, removed with its content at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const;
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
  void MakeDir(const std::string& name) const;

 private:
  std::string path_;
};

class FakeProcess : public Process {
 public:
  std::string ProgramPath() override { return "/usr/local/bin/test"; }
  std::optional<std::string> GetEnv(const std::string& name) override {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  void ReleaseTimeSlice() override { ++yields; }
  void SleepMilliseconds(int ms) override { slept_ms += ms; }
  int Pid() override { return 4242; }
  uint32_t FreeMemory() override {
    ++free_memory_asked;
    return free_memory;
  }
  uint32_t LargestFreeBlock() override { return free_memory; }

  std::map<std::string, std::string> env;
  uint32_t free_memory = 1u << 30;
  int free_memory_asked = 0;
  int yields = 0;
  int slept_ms = 0;
};

inline LocalTime MakeTime(int year, int month, int day, int weekday, int hour, int minute,
                          int second, int hundredths = 0) {
  LocalTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.weekday = weekday;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.hundredths = hundredths;
  return t;
}

// Wednesday 16 December 2026, 09:05:07.42.
inline LocalTime TestTime() { return MakeTime(2026, 12, 16, 3, 9, 5, 7, 42); }

// A runtime whose console writes into sink.text (not a terminal unless
// asked).
struct FakeRuntime {
  explicit FakeRuntime(bool terminal = false) : console(sink, terminal) {}
  StringSink sink;
  Console console;
  LinuxFileSystem fs;
  FixedClock clock{TestTime()};
  SeededRandom random{1};
  FakeProcess process;
  Runtime rt{console, fs, clock, random, process};
};

// A configuration with every setting the three programs need, directories
// relative to the scratch directory.
inline std::string CompleteConfig() {
  return "; test site\r\n"
         "F 2:280/1\r\n"
         "G 2:280/2\r\n"
         "I gate@example.org\r\n"
         "P in\r\n"
         "O out\r\n"
         "S soup\r\n"
         "A spool\r\n";
}

}  // namespace tarnmere::testing

#endif
