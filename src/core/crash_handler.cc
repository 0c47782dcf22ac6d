#include "core/crash_handler.h"

namespace tarnmere {

std::string CrashLogLine(const CrashFailure& failure) {
  return "Runtime Error " + std::to_string(failure.code) + " occured at $" + failure.location +
         " (" + failure.description + ")";
}

void CrashHandler::CloseLogWithFailureLine(const CrashFailure& failure) {
  try {
    run_.log.LogLine("! ", CrashLogLine(failure));
    run_.log.CloseLog();
  } catch (...) {
    // The log itself may be what failed; the report below still names it.
  }
}

void CrashHandler::HandleCrash(const CrashFailure& failure) {
  CloseLogWithFailureLine(failure);
  try {
    crash_log_.Report(failure);
  } catch (...) {
  }
  try {
    run_.DeleteMarker();
  } catch (...) {
  }
}

}  // namespace tarnmere
