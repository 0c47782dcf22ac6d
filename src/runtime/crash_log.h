// The crash report of a run that failed with an error nothing handled: an
// input/output error on a file that was expected to work, memory
// exhaustion, an unexpected exception. The report goes to the console and
// is appended to "Errors.elg" in the current directory, so that the
// operator of an unattended gateway can see afterwards what happened.
//
// How failures become codes, locations and class/remedy/locus values is
// described in crash_log.md beside this file.
#ifndef TARNMERE_RUNTIME_CRASH_LOG_H_
#define TARNMERE_RUNTIME_CRASH_LOG_H_

#include <exception>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/console.h"
#include "runtime/file_system.h"
#include "runtime/process.h"

namespace tarnmere {

// Code for an exception that is neither an input/output failure nor memory
// exhaustion; it has no text of its own in the table.
inline constexpr int kUnhandledException = 217;

// One failure as the report shows it.
struct CrashFailure {
  int code = 0;
  std::string location;  // "SSSS:OOOO", upper-case hex
  // Extended error information; 0 writes no line.
  int error_class = 0;
  int remedy = 0;
  int locus = 0;
  // What failed, in words (file, operation, system error text); for the
  // activity log's "! " line.
  std::string description;
};

// Turns the exception that ended the run into its report values.
CrashFailure DescribeFailure(std::exception_ptr failure);

// The failure code for an operating-system error number; fallback (100 or
// 101 for a read or a write) when no code fits better.
int FailureCodeForOsError(int os_error, int fallback);

// The report texts; ClassText, RemedyText and LocusText are empty for
// values without a text.
std::string_view ErrorText(int code);
std::string_view ClassText(int value);
std::string_view RemedyText(int value);
std::string_view LocusText(int value);

// "SSSS:OOOO" from a failure kind and the text naming the failing
// operation: equal operations give equal locations.
std::string FailureLocation(int kind, std::string_view operation);

class CrashLog {
 public:
  static constexpr const char* kFileName = "Errors.elg";
  static constexpr const char* kComponentLine =
      "Tarnmere CrashLog 1.00 - run failure reports of the Tarnmere gateway, "
      "by the Tarnmere developers";

  CrashLog(FileSystem& fs, Clock& clock, Console& console, Process& process)
      : fs_(fs), clock_(clock), console_(console), process_(process) {}
  CrashLog(const CrashLog&) = delete;
  CrashLog& operator=(const CrashLog&) = delete;

  // Appends the report to Errors.elg (created with its component line
  // when missing) and writes its failure lines to the console. A crash log
  // that cannot be written is passed over: the console still shows the
  // failure.
  void Report(const CrashFailure& failure);

 private:
  void AppendToFile(std::string_view report);

  FileSystem& fs_;
  Clock& clock_;
  Console& console_;
  Process& process_;
};

// The lines of one report in the file, each ending with CR LF.
std::string ReportText(const CrashFailure& failure, const LocalTime& when,
                       std::string_view program_path);

}  // namespace tarnmere

#endif
