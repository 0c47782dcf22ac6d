// The start-up and shut-down sequence that the three programs share: the
// banner, the display choice, the configuration, the run coordination and
// the log, the program's main flow, and the memory report.
#ifndef TARNMERE_CORE_RUN_SEQUENCE_H_
#define TARNMERE_CORE_RUN_SEQUENCE_H_

#include <functional>
#include <optional>
#include <string>

#include "core/run.h"

namespace tarnmere {

using MainFlow = std::function<void(Run&)>;

// Coordination of concurrent runs: called between reading the
// configuration and opening the log when Multitasking is set.
using Coordination = std::function<void(Run&)>;

class RunSequence {
 public:
  RunSequence(Run& run, MainFlow flow, Coordination coordination)
      : run_(run), flow_(std::move(flow)), coordination_(std::move(coordination)) {}

  // Runs the whole sequence; returns the exit status. Fatal errors come
  // back as their status; anything else escapes to the caller.
  int Execute(const std::optional<std::string>& config_file);

  void ShowBanner();
  void MemoryReport();

 private:
  Run& run_;
  MainFlow flow_;
  Coordination coordination_;
};

// The line the banner writes into its version line.
inline constexpr const char* kHostLine = "Running under Linux";

}  // namespace tarnmere

#endif
