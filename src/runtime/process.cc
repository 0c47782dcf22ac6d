#include "runtime/process.h"

#include <malloc.h>
#include <sched.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace tarnmere {

namespace {
// The memory budget the report measures against. The figure only feeds the
// memory report, so a fixed budget keeps it independent of other processes.
constexpr uint64_t kMemoryBudget = 1u << 30;
}  // namespace

std::string LinuxProcess::ProgramPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::optional<std::string> LinuxProcess::GetEnv(const std::string& name) {
  const char* v = getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The scheduler preempts us anyway; a yield per message would only hand
// the processor away thousands of times a second. One per scheduling
// period keeps the courtesy at a fraction of the cost (the coarse clock is
// read without a system call).
void LinuxProcess::ReleaseTimeSlice() {
  constexpr int64_t kPeriodNs = 10'000'000;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  const int64_t ns = static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  if (ns - last_release_ns_ < kPeriodNs) return;
  last_release_ns_ = ns;
  sched_yield();
}

void LinuxProcess::SleepMilliseconds(int ms) {
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

int LinuxProcess::Pid() { return static_cast<int>(getpid()); }

uint32_t LinuxProcess::FreeMemory() {
  struct mallinfo2 info = mallinfo2();
  uint64_t used = info.uordblks + info.hblkhd;
  if (used >= kMemoryBudget) return 0;
  return static_cast<uint32_t>(kMemoryBudget - used);
}

uint32_t LinuxProcess::LargestFreeBlock() { return FreeMemory(); }

}  // namespace tarnmere
