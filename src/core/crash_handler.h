// The end of a run that failed with an error nothing handled. What was
// logged so far still reaches the activity log, followed by an "! " line
// naming the failure; the crash report goes to the console and the crash
// log; the run's marker is removed, since the run is over. The program then
// ends with kCrashStatus, so that the batch job that started it sees the
// failure.
#ifndef TARNMERE_CORE_CRASH_HANDLER_H_
#define TARNMERE_CORE_CRASH_HANDLER_H_

#include "core/run.h"
#include "runtime/crash_log.h"

namespace tarnmere {

class CrashHandler {
 public:
  CrashHandler(Run& run, CrashLog& crash_log) : run_(run), crash_log_(crash_log) {}
  CrashHandler(const CrashHandler&) = delete;
  CrashHandler& operator=(const CrashHandler&) = delete;

  // Never throws: a failure while reporting the failure is passed over.
  void HandleCrash(const CrashFailure& failure);

 private:
  void CloseLogWithFailureLine(const CrashFailure& failure);

  Run& run_;
  CrashLog& crash_log_;
};

// The "! " log line of a crashed run.
std::string CrashLogLine(const CrashFailure& failure);

}  // namespace tarnmere

#endif
