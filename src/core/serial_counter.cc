#include "core/serial_counter.h"

#include <algorithm>

#include "core/text.h"

namespace tarnmere {

std::string FormatSerialCounter(uint32_t number) { return EightHexDigits(number) + "\r\n"; }

std::optional<uint32_t> ParseSerialCounter(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.size() != 8) return std::nullopt;
  uint32_t number = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return std::nullopt;
    number = (number << 4) | static_cast<uint32_t>(digit);
  }
  return number;
}

uint32_t ClockSerialNumber(const LocalTime& t, uint32_t random_part) {
  auto u = [](int v) { return static_cast<uint32_t>(v); };
  uint32_t p = (u(t.year) * u(t.month) * u(t.day) * 4u + u(t.weekday)) *
               (u(t.hour) + u(t.minute) + u(t.second) + 4u);
  return 0xF44000u + p + random_part;
}

SerialCounter::SerialCounter(FileSystem& fs, Reporter& reporter, std::string path,
                             std::string file_label)
    : fs_(fs), reporter_(reporter), path_(std::move(path)), file_label_(std::move(file_label)) {}

uint32_t SerialCounter::Take(uint32_t clock_number) {
  if (block_left_ > 0) {
    --block_left_;
    last_given_ = *last_given_ + 1;
    return *last_given_;
  }
  bool created = false;
  std::unique_ptr<OutputFile> file = OpenLocked(path_, &created);
  std::optional<uint32_t> last = last_given_;
  if (file) {
    if (std::optional<uint32_t> recorded = ReadLastGiven(path_, &warned_)) last = recorded;
  }
  uint32_t number = (last && clock_number <= *last) ? *last + 1 : clock_number;

  bool shared_created = false;
  std::unique_ptr<OutputFile> shared;
  if (!shared_path_.empty()) {
    shared = OpenLocked(shared_path_, &shared_created);
    if (shared) {
      std::optional<uint32_t> recorded = ReadLastGiven(shared_path_, &warned_shared_);
      if (recorded && number <= *recorded) number = *recorded + 1;
    }
  }

  last_given_ = number;
  unsynced_ = !sync_each_;
  // A block never wraps past the largest number: the next one starts anew.
  block_left_ = std::min(block_size_ - 1, UINT32_MAX - number);
  const uint32_t recorded = number + block_left_;
  if (!file || !Record(*file, recorded)) {
    WarnOnce("Could not update " + file_label_ + " " + path_, &warned_);
  }
  if (created) fs_.SyncDirectory(DirectoryOf(path_));
  if (!shared_path_.empty()) {
    const bool shared_recorded = shared && Record(*shared, recorded);
    if (!shared_recorded && fs_.IsDirectory(DirectoryOf(shared_path_))) {
      WarnOnce("Could not update " + file_label_ + " " + shared_path_, &warned_shared_);
    }
    if (shared_created) fs_.SyncDirectory(DirectoryOf(shared_path_));
  }
  return number;
}

std::unique_ptr<OutputFile> SerialCounter::OpenLocked(const std::string& path, bool* created) {
  std::unique_ptr<OutputFile> file = fs_.OpenExisting(path);
  if (!file) {
    // Made here, but written like every other copy: through a handle that
    // writes from the start of the file. The new file's own handle appends,
    // and another run may lock and write it first; an appended number would
    // then be cut away and the one before it given again.
    *created = fs_.CreateExclusive(path) != nullptr;
    file = fs_.OpenExisting(path);
  }
  if (file && !file->LockExclusive(true)) file.reset();
  return file;
}

std::optional<uint32_t> SerialCounter::ReadLastGiven(const std::string& path, bool* warned) {
  std::string text;
  if (!fs_.ReadWhole(path, &text)) return std::nullopt;
  std::optional<uint32_t> number = ParseSerialCounter(text);
  // An empty file was just created by a run that has not written it yet.
  if (!number && !text.empty()) WarnOnce(file_label_ + " " + path + " is damaged", warned);
  return number;
}

bool SerialCounter::Record(OutputFile& file, uint32_t number) {
  // The text always has the same length, so it is overwritten in place; a
  // truncate first would cost a journal commit per number on ext4.
  const std::string text = FormatSerialCounter(number);
  return file.Append(text) && (file.Size() <= text.size() || file.Truncate(text.size())) &&
         (!sync_each_ || file.Sync()) && file.Close();
}

bool SerialCounter::Sync() {
  if (!unsynced_) return true;
  bool synced = true;
  for (const std::string* path : {&path_, static_cast<const std::string*>(&shared_path_)}) {
    if (path->empty()) continue;
    std::unique_ptr<OutputFile> file = fs_.OpenExisting(*path);
    synced = (!file || (file->Sync() && file->Close())) && synced;
  }
  unsynced_ = !synced;
  return synced;
}

void SerialCounter::WarnOnce(const std::string& text, bool* warned) {
  if (*warned) return;
  *warned = true;
  reporter_.Warn(text);
}

}  // namespace tarnmere
