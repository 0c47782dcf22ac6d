/*
 * Collects log lines in memory and appends them to the file when the buffer would overflow and
 * when a log is opened or closed. A failed write or close drops the file and throws RunFailure,
 * after which LogLine and CloseLog do nothing. LogLine doesn't check the class switches itself;
 * Logs answers for them.
 */
#include "core/activity_log.h"

#include "core/text.h"
#include "runtime/run_failure.h"

namespace tarnmere {

namespace {

std::string HeaderLine(const ProgramIdentity& id) {
  return "Tarnmere  V " + id.version + " " + id.build + " " +
         "FidoNet <-> Internet gateway, Tarnmere developers, " + kPlatformLogText;
}

std::string RunLine(const ProgramIdentity& id, const LocalTime& t) {
  return "----------  " + TwoDigits(t.day) + " " + std::string(MonthAbbreviation(t.month)) + " " +
         PadNumber(t.year, 4) + " " + id.name + " V" + " " + id.version + " " + id.build + " ";
}

}  // namespace

ActivityLog::~ActivityLog() {
  // A crash or an exception may leave the log open; what was logged must
  // still reach the file.
  if (open_) {
    try {
      CloseLog();
    } catch (...) {
    }
  }
}

void ActivityLog::OpenLog(const std::string& log_file, uint16_t classes) {
  // Bit 128 turns every class on: 129 becomes 0xFFFF, while 9 stays user and mail.
  switches_ = (classes & kLogAllClasses) ? 0xFFFF : classes;
  buffer_.clear();
  // Asked before the open, which may create the file; only a new file gets the header line.
  bool existed = fs_.Exists(log_file);
  file_ = fs_.OpenAppend(log_file, !existed);
  if (!file_) return;
  open_ = true;
  if (!existed) WriteBuffered(HeaderLine(id_) + "\r\n\r\n");
  WriteBuffered(RunLine(id_, clock_.Now()) + "\r\n");
  Flush();
}

void ActivityLog::LogLine(std::string_view code, std::string_view text) {
  if (!open_) return;
  LocalTime t = clock_.Now();
  std::string line(code);
  line += TwoDigits(t.hour) + ":" + TwoDigits(t.minute) + ":" + TwoDigits(t.second) + "  ";
  line += text;
  line += "\r\n";
  WriteBuffered(line);
}

void ActivityLog::WriteBuffered(std::string_view bytes) {
  // With 16,300 bytes held, a 100-byte line would make 16,400, so the buffer goes out first and
  // the line stays whole.
  if (buffer_.size() + bytes.size() > kLogBufferSize) Flush();
  buffer_.append(bytes);
}

void ActivityLog::Flush() {
  if (!file_ || buffer_.empty()) return;
  bool written = file_->Append(buffer_);
  buffer_.clear();
  if (!written) {
    // Read before reset destroys the file object; with open_ false the destructor won't try again.
    int err = file_->error();
    open_ = false;
    file_.reset();
    throw RunFailure(kDiskWriteError, err, "activity log");
  }
}

void ActivityLog::CloseLog() {
  if (!open_) return;
  Flush();
  open_ = false;
  bool ok = file_->Close();
  int err = file_->error();
  file_.reset();
  if (!ok) throw RunFailure(kDiskWriteError, err, "activity log");
}

}  // namespace tarnmere
