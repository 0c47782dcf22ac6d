#include "core/crash_handler.h"

namespace tarnmere {

std::string CrashLogLine(const CrashFailure& failure) {
  return "Runtime Error " + std::to_string(failure.code) + " occured at $" + failure.location +
         " (" + failure.description + ")";
}

void CrashHandler::CloseLogWithFailureLine(const CrashFailure& failure) {
  // The log itself may be what failed; the report below still names it.
  try {
    run_.log.LogLine("! ", CrashLogLine(failure));
  } catch (...) {
  }
  // Closing flushes the lines logged before the failure; that must happen
  // even when the failure line could not be added.
  try {
    run_.log.CloseLog();
  } catch (...) {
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
