// The activity log: a text file shared by all programs, to which each run
// appends a run line and one time-stamped line per logged event. Lines end
// with CR LF and go through a 16,383-byte buffer.
#ifndef TARNMERE_CORE_ACTIVITY_LOG_H_
#define TARNMERE_CORE_ACTIVITY_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/identity.h"
#include "runtime/clock.h"
#include "runtime/file_system.h"

namespace tarnmere {

// Event classes and their bits in the D line's mask.
enum class LogClass : uint16_t {
  kUser = 1,      // "M " (and "C " in Holmgate)
  kList = 2,      // "L "
  kRename = 4,    // "R "
  kMail = 8,      // "E "
  kNews = 16,     // "N "
  kBlocked = 32,  // "B "
};

inline constexpr uint16_t kLogAllClasses = 128;
inline constexpr size_t kLogBufferSize = 16383;
// The summary code: the byte 0xFE followed by a blank.
inline constexpr std::string_view kSummaryCode = "\xFE ";

class ActivityLog {
 public:
  // The buffer is allocated here, at program start, and kept to the end.
  ActivityLog(FileSystem& fs, Clock& clock, const ProgramIdentity& id)
      : fs_(fs), clock_(clock), id_(id) {
    buffer_.reserve(kLogBufferSize);
  }
  ~ActivityLog();
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Opens (or creates, with the header line) the log and writes the run
  // line. A log that cannot be opened leaves the run without a log.
  void OpenLog(const std::string& log_file, uint16_t classes);
  // One event line when the log is open; nothing otherwise.
  void LogLine(std::string_view code, std::string_view text);
  void CloseLog();
  // Writes the buffer out now (the crash path).
  void Flush();

  bool IsOpen() const { return open_; }
  bool Logs(LogClass c) const { return open_ && (switches_ & static_cast<uint16_t>(c)) != 0; }

 private:
  void WriteBuffered(std::string_view bytes);

  FileSystem& fs_;
  Clock& clock_;
  const ProgramIdentity& id_;
  std::unique_ptr<OutputFile> file_;
  std::string buffer_;
  bool open_ = false;
  uint16_t switches_ = 0;
};

}  // namespace tarnmere

#endif
