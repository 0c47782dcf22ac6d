/*
 * Reports errors, ends a run early and samples free memory. Warnings and fatal errors share one
 * console path; a fatal one then logs, cleans up and throws, so it never returns to its caller.
 */
#include "core/run.h"

#include "core/parse.h"

namespace tarnmere {

// tables is built before rt_, so its callbacks capture the parameter rt, whose object must outlive
// this one.
Run::Run(const ProgramIdentity& id, Runtime& rt)
    : tables([&rt](std::string_view line) { rt.console.WriteLine(line); },
             [&rt] { return rt.process.FreeMemory(); }),
      log(rt.fs, rt.clock, id),
      id_(id),
      rt_(rt) {}

void Run::ErrorLine(std::string_view text) {
  Console& c = rt_.console;
  // A pending status text is replaced, as by any permanent line.
  if (c.Column() > 1) c.ClearStatusLine();
  c.SetColors(Color::kLightRed, Color::kBlack);
  c.ClearToEndOfLine();
  c.Bell();
  c.WriteLine(text);
}

void Run::Warn(std::string_view text) {
  ErrorLine(text);
  log.LogLine("? ", text);
  rt_.console.ResetColors();
}

void Run::Fatal(std::string_view text, int status) {
  ErrorLine(text);
  rt_.console.ResetColors();
  if (log.IsOpen()) {
    log.LogLine("! ", text);
    log.CloseLog();
  }
  // Follows the closing of the log, so that a run waiting for this marker finds the log finished.
  if (config.Multitasking) DeleteMarker();
  if (!config.StartDir.empty()) rt_.fs.SetCurrentDir(RemoveTrailingSeparator(config.StartDir));
  throw FatalExit{status};
}

std::string Run::StartDirectory() {
  if (!config.StartDir.empty()) return config.StartDir;
  return AddTrailingSeparator(rt_.fs.CurrentDir());
}

void Run::MemoryCheckpoint() {
  uint32_t free = rt_.process.FreeMemory();
  if (free < MemoryLowWater) MemoryLowWater = free;
}

void Run::StartMessageMemory(size_t message_size) {
  largest_in_hand_ = message_size > largest_message_;
  if (largest_in_hand_) largest_message_ = message_size;
}

void Run::MessageMemoryCheckpoint() {
  // With message sizes 10, 30 and 20, the first two ask at each checkpoint; the third only adds to
  // the count, which carries over between messages.
  if (!largest_in_hand_ && ++checkpoints_unasked_ < kMemorySampleInterval) return;
  checkpoints_unasked_ = 0;
  MemoryCheckpoint();
}

}  // namespace tarnmere
