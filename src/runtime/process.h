// What a run needs of its process: the program's path, the environment,
// giving up the processor, pausing, and the memory figures of the memory
// report.
#ifndef TARNMERE_RUNTIME_PROCESS_H_
#define TARNMERE_RUNTIME_PROCESS_H_

#include <cstdint>
#include <optional>
#include <string>

namespace tarnmere {

class Process {
 public:
  virtual ~Process() = default;
  virtual std::string ProgramPath() = 0;
  virtual std::optional<std::string> GetEnv(const std::string& name) = 0;
  virtual void ReleaseTimeSlice() = 0;
  virtual void SleepMilliseconds(int ms) = 0;
  virtual int Pid() = 0;
  // Free memory as the memory report and the table limits see it: a fixed
  // budget less what the heap holds now. Never negative.
  virtual uint32_t FreeMemory() = 0;
  virtual uint32_t LargestFreeBlock() = 0;
};

class LinuxProcess : public Process {
 public:
  std::string ProgramPath() override;
  std::optional<std::string> GetEnv(const std::string& name) override;
  void ReleaseTimeSlice() override;
  void SleepMilliseconds(int ms) override;
  int Pid() override;
  uint32_t FreeMemory() override;
  uint32_t LargestFreeBlock() override;

 private:
  int64_t last_release_ns_ = 0;
};

}  // namespace tarnmere

#endif
