// Run: the state of one program run and the operations every component
// shares: Warn, Fatal, ClearStatusLine, MemoryCheckpoint and the time-slice
// release. Created by the program's main, passed by reference.
#ifndef TARNMERE_CORE_RUN_H_
#define TARNMERE_CORE_RUN_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/activity_log.h"
#include "core/charsets.h"
#include "core/gate_config.h"
#include "core/identity.h"
#include "core/reporter.h"
#include "core/rule_tables.h"
#include "runtime/runtime.h"

namespace tarnmere {

// Thrown by Run::Fatal once the error is reported and the cleanup done; the
// program's main returns the status.
struct FatalExit {
  int status;
};

class Run : public Reporter {
 public:
  Run(const ProgramIdentity& id, Runtime& rt);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const ProgramIdentity& identity() const { return id_; }
  Runtime& rt() { return rt_; }
  Console& console() { return rt_.console; }
  FileSystem& fs() { return rt_.fs; }

  // Light red line with a bell, "? " log line; the run goes on.
  void Warn(std::string_view text) override;
  // Error line, "! " log line, log closed, marker deleted, StartDir made
  // current again; then throws FatalExit{status}.
  [[noreturn]] void Fatal(std::string_view text, int status);

  void ClearStatusLine() { rt_.console.ClearStatusLine(); }
  // Takes the allocator's figure of free memory into MemoryLowWater.
  void MemoryCheckpoint();
  // The checkpoints of the message conversions: StartMessageMemory once a
  // message of message_size bytes is read, MessageMemoryCheckpoint at each
  // point where it is held. Asking the allocator walks its free lists,
  // which costs more than converting a small message; the figure is lowest
  // while the largest message is held, so every checkpoint of a message
  // larger than all before it asks, and otherwise one checkpoint in
  // kMemorySampleInterval does.
  static constexpr uint32_t kMemorySampleInterval = 64;
  void StartMessageMemory(size_t message_size);
  void MessageMemoryCheckpoint();
  // StartDir once the banner has recorded it; before that, the directory
  // the run was started in, which is what the banner records.
  std::string StartDirectory();
  void ReleaseTimeSlice() {
    if (config.Multitasking) rt_.process.ReleaseTimeSlice();
  }
  // Deletes this run's marker; set by the run coordination.
  void SetMarkerCleanup(std::function<void()> cleanup) { delete_marker_ = std::move(cleanup); }
  void DeleteMarker() {
    if (delete_marker_) delete_marker_();
    delete_marker_ = nullptr;
  }

  // Some messages could not be written and wait for a later run: the run
  // ends normally, with status 4.
  void SetKeptForLater() { kept_for_later_ = true; }
  bool KeptForLater() const { return kept_for_later_; }

  GateConfig config;
  RuleTables tables;
  ActivityLog log;
  // The charset conversions of the run, kept open from message to message.
  CharsetConverter charsets;
  uint32_t MemoryAtStart = 0;
  uint32_t MemoryLowWater = 0;

 private:
  void ErrorLine(std::string_view text);

  const ProgramIdentity& id_;
  Runtime& rt_;
  std::function<void()> delete_marker_;
  bool kept_for_later_ = false;
  size_t largest_message_ = 0;
  bool largest_in_hand_ = false;
  uint32_t checkpoints_unasked_ = 0;
};

}  // namespace tarnmere

#endif
