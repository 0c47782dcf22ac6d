// The one exception type for failures that no component handles: an
// input/output error on a file that was expected to work, memory exhaustion
// and the like. The program boundary turns it into the crash report.
#ifndef TARNMERE_RUNTIME_RUN_FAILURE_H_
#define TARNMERE_RUNTIME_RUN_FAILURE_H_

#include <stdexcept>
#include <string>

namespace tarnmere {

// Failure codes of the crash report.
enum FailureCode : int {
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kFileNotAssigned = 102,
  kFileNotOpen = 103,
  kFileNotOpenForInput = 104,
  kFileNotOpenForOutput = 105,
  kInvalidNumericFormat = 106,
  kHeapOverflow = 203,
};

class RunFailure : public std::runtime_error {
 public:
  // code: the failure code; os_error: errno when the failure came from the
  // operating system, 0 otherwise; what: names the file or operation.
  RunFailure(int code, int os_error, const std::string& what)
      : std::runtime_error(what), code_(code), os_error_(os_error) {}
  int code() const { return code_; }
  int os_error() const { return os_error_; }

 private:
  int code_;
  int os_error_;
};

}  // namespace tarnmere

#endif
