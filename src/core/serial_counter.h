// SerialCounter: the last serial number a program gave, kept in a small file
// so that no two messages ever share a number, within a second, across days
// and across runs that work at the same time. Duplicate checkers drop a
// message whose number they have seen (news servers by Message-ID, FidoNet
// tossers by MSGID), so a repeat loses a message.
//
// The file holds the number as eight upper-case hexadecimal digits and a
// CR LF. It is read and rewritten under an exclusive lock on the file
// itself. When it cannot be opened, locked or rewritten, the failure is
// warned about once and the numbers go on from those given in this run.
//
// Runs from different start directories that write into one output
// directory meet in a second file there (ShareWith): each number is then
// above the last one recorded in either file, and recorded in both, so no
// two messages of runs that share either file get the same number. The
// own file is always locked first and the shared one second, and no run
// holds a shared file while it waits for an own one, so two runs never
// wait for each other in a circle.
#ifndef TARNMERE_CORE_SERIAL_COUNTER_H_
#define TARNMERE_CORE_SERIAL_COUNTER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/reporter.h"
#include "runtime/clock.h"
#include "runtime/file_system.h"

namespace tarnmere {

// The file's text for a number, and the number in a file's text (nullopt
// when the text is not eight hexadecimal digits, blanks and line ends aside).
std::string FormatSerialCounter(uint32_t number);
std::optional<uint32_t> ParseSerialCounter(std::string_view text);

// The clock's serial for a new message, which the counter then raises past
// any number already given: 0xF44000 + (Y*M*D*4 + W) * (h+m+s+4) + random,
// in 32-bit arithmetic (wrapping), with W the day of the week (Sunday 0).
uint32_t ClockSerialNumber(const LocalTime& t, uint32_t random_part);

class SerialCounter {
 public:
  // file_label names the file in warnings, e.g. "Message-ID file".
  SerialCounter(FileSystem& fs, Reporter& reporter, std::string path, std::string file_label);
  SerialCounter(const SerialCounter&) = delete;
  SerialCounter& operator=(const SerialCounter&) = delete;

  // The number for a new message: clock_number when it is above the last
  // number given (by any run, as the file tells, or by this one), otherwise
  // the last one plus one (modulo 2^32). The number is recorded before it
  // is returned.
  uint32_t Take(uint32_t clock_number);

  // Large feeds: numbers are reserved block_size at a time, so the files are
  // locked and rewritten once per block instead of once per number. The
  // first number of a block follows the rule of Take; the rest follow it
  // one by one whatever the clock says, and the files record the block's
  // last number, so runs that overlap still never share one. Numbers of a
  // block left unused at the end of a run are skipped, never given later.
  void SetBlockSize(uint32_t block_size) { block_size_ = block_size < 1 ? 1 : block_size; }

  // Also keep the numbers in shared_path (a name other than any own
  // file's). No warning while its directory is missing: the writer of that
  // directory reports that itself.
  void ShareWith(std::string shared_path) {
    // Locked twice by one run, the file would wait for itself.
    shared_path_ = shared_path == path_ ? "" : std::move(shared_path);
  }

  // With sync_each false the file is rewritten without fsync for every
  // number; Sync() then makes the last one durable. Other runs see every
  // number at once either way.
  void SetSyncEach(bool sync_each) { sync_each_ = sync_each; }
  bool Sync();
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<OutputFile> OpenLocked(const std::string& path, bool* created);
  std::optional<uint32_t> ReadLastGiven(const std::string& path, bool* warned);
  bool Record(OutputFile& file, uint32_t number);
  void WarnOnce(const std::string& text, bool* warned);

  FileSystem& fs_;
  Reporter& reporter_;
  const std::string path_;
  const std::string file_label_;
  std::string shared_path_;
  std::optional<uint32_t> last_given_;  // in this run
  uint32_t block_size_ = 1;
  uint32_t block_left_ = 0;  // numbers reserved after last_given_
  bool warned_ = false;
  bool warned_shared_ = false;
  bool sync_each_ = true;
  bool unsynced_ = false;  // a number was recorded since the last Sync
};

}  // namespace tarnmere

#endif
