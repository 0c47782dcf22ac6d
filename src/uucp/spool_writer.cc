#include "uucp/spool_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>

#include "core/bytes.h"
#include "core/mail_address.h"
#include "core/mime_words.h"
#include "core/text.h"

namespace tarnmere {

namespace {

constexpr size_t kAddressMax = 254;
constexpr size_t kLocalPartMax = 64;
constexpr size_t kLabelMax = 63;
constexpr size_t kSystemNameMax = 30;
constexpr size_t kDataSystemNameMax = 7;
// Names a job can have: "4m"/"4n" and four characters of 0-9A-Z.
constexpr uint32_t kJobNames = 36 * 36 * 36 * 36;
// Message-ID numbers reserved at a time in block mode.
constexpr uint32_t kMessageIdBlock = 1024;


bool AsciiAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool LocalPartChar(char c) {
  return AsciiAlnum(c) || c == '.' || c == '_' || c == '+' || c == '-' || c == '=';
}
bool HostNameChar(char c) { return AsciiAlnum(c) || c == '-'; }

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The addresses of a Cc or Bcc value: the entries between commas, blanks
// around them dropped, empty ones skipped.
std::vector<std::string_view> ListEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  for (std::string_view entry : Split(list, ',')) {
    entry = TrimBlanks(entry);
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

std::string_view LocalPartOf(std::string_view address) {
  return address.substr(0, address.find('@'));
}
std::string_view DomainOf(std::string_view address) {
  size_t at = address.find('@');
  return at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
}

std::string TwoHexDigits(int value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  int v = std::clamp(value, 0, 255);
  return {kHex[v >> 4], kHex[v & 15]};
}

std::string TimeOfDay(const LocalTime& t) {
  return TwoDigits(t.hour).append(":").append(TwoDigits(t.minute)).append(":").append(
      TwoDigits(t.second));
}

// The execute text of a job moved to another name: its F and I lines end
// with the sequence of the job name.
std::string ResequencedExecuteText(std::string_view text, std::string_view sequence) {
  std::string out;
  std::vector<std::string_view> lines = Split(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line(lines[i]);
    if ((line.starts_with("F ") || line.starts_with("I ")) && line.size() >= 2 + sequence.size()) {
      line.replace(line.size() - sequence.size(), sequence.size(), sequence);
    }
    out.append(line);
    if (i + 1 < lines.size()) out += '\n';
  }
  return out;
}

}  // namespace

// The four characters of a job name after "4m" or "4n" as a number of
// base 36 (0-9, then A-Z); nullopt when job_id is no job name.
std::optional<uint32_t> JobSequenceValue(std::string_view job_id) {
  if (job_id.size() != 6 || job_id[0] != '4' || (job_id[1] != 'm' && job_id[1] != 'n')) {
    return std::nullopt;
  }
  uint32_t value = 0;
  for (char c : job_id.substr(2)) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'Z') {
      digit = static_cast<uint32_t>(c - 'A') + 10;
    } else {
      return std::nullopt;
    }
    value = value * 36 + digit;
  }
  return value;
}

bool IsJobFileName(std::string_view name) {
  if (name.size() != 10 || !JobSequenceValue(name.substr(0, 6))) return false;
  std::string_view extension = name.substr(6);
  return extension == ".XQT" || extension == ".DAT" || extension == ".tmp";
}

bool SafeForExecuteFile(std::string_view address) {
  if (address.size() > kAddressMax) return false;
  size_t at = address.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = address.substr(0, at);
  if (local.empty() || local.size() > kLocalPartMax || local.front() == '-' ||
      !std::all_of(local.begin(), local.end(), LocalPartChar)) {
    return false;
  }
  std::vector<std::string_view> labels = Split(address.substr(at + 1), '.');
  return std::all_of(labels.begin(), labels.end(), IsHostLabel);
}

std::string SafeSender(std::string_view sender) {
  if (SafeForExecuteFile(sender)) return std::string(sender);

  std::string local;
  for (char c : LocalPartOf(sender)) local += LocalPartChar(c) ? c : '_';
  if (!local.empty() && local.front() == '-') local.front() = '_';
  local = Cut(local, kLocalPartMax);
  if (local.empty()) local = "unknown";

  // What follows the host name (a comment, a second "@", shell words) is
  // not part of the address.
  std::string_view domain = DomainOf(sender);
  size_t end = 0;
  while (end < domain.size() && (HostNameChar(domain[end]) || domain[end] == '.')) ++end;
  std::vector<std::string> labels;
  for (std::string_view label : Split(domain.substr(0, end), '.')) {
    std::string kept = Cut(label, kLabelMax);
    kept.erase(0, kept.find_first_not_of('-'));
    kept.erase(kept.find_last_not_of('-') + 1);
    if (!kept.empty()) labels.push_back(std::move(kept));
  }
  // Keep the last labels, which name the system, within the address limit.
  const size_t budget = kAddressMax - local.size() - 1;
  size_t first = labels.size();
  size_t length = 0;
  while (first > 0 && length + labels[first - 1].size() + (length ? 1 : 0) <= budget) {
    length += labels[first - 1].size() + (length ? 1 : 0);
    --first;
  }
  std::string host;
  for (size_t i = first; i < labels.size(); ++i) {
    if (!host.empty()) host += '.';
    host += labels[i];
  }
  if (host.empty()) host = SpoolWriter::kFallbackDomain;
  return local.append("@").append(host);
}

std::string SpoolSystemName(std::string_view safe_sender) {
  std::string_view domain = DomainOf(safe_sender);
  size_t last = domain.rfind('.');
  if (last == std::string_view::npos || last == 0) return Cut(domain, kSystemNameMax);
  size_t before = domain.rfind('.', last - 1);
  size_t start = before == std::string_view::npos ? 0 : before + 1;
  return Cut(domain.substr(start, last - start), kSystemNameMax);
}

std::string SpoolSenderPath(std::string_view safe_sender) {
  std::vector<std::string_view> labels = Split(DomainOf(safe_sender), '.');
  std::string path;
  for (size_t i = labels.size(); i > 2; --i) path.append(labels[i - 3]).append("!");
  return path.append(LocalPartOf(safe_sender));
}

std::string JobSequence(const LocalTime& t) {
  return TwoHexDigits(t.hundredths).append(TwoHexDigits(t.second));
}

std::string NextJobSequence(std::string_view sequence) {
  std::string next(sequence);
  for (size_t i = next.size(); i > 0; --i) {
    char& c = next[i - 1];
    if (c == 'Z') {
      c = '0';  // and carry
      continue;
    }
    if (c == '9') {
      c = 'A';
    } else if ((c >= '0' && c < '9') || (c >= 'A' && c < 'Z')) {
      ++c;
    } else {
      c = '0';  // not a character of a job name
    }
    break;
  }
  return next;
}

std::string SpoolDateLine(const LocalTime& t) {
  return std::string("Date: ")
      .append(TwoDigits(t.day))
      .append(" ")
      .append(MonthAbbreviation(t.month))
      .append(" ")
      .append(TwoDigits(((t.year % 100) + 100) % 100))
      .append(" ")
      .append(TimeOfDay(t));
}

std::string CtimeDate(const LocalTime& t) {
  std::string day = std::to_string(t.day);
  if (day.size() < 2) day.insert(0, " ");
  return std::string(DayAbbreviation(t.weekday))
      .append(" ")
      .append(MonthAbbreviation(t.month))
      .append(" ")
      .append(day)
      .append(" ")
      .append(TimeOfDay(t))
      .append(" ")
      .append(std::to_string(t.year));
}

std::string MessageIdentifier(const LocalTime& t, uint32_t random, uint32_t number) {
  int yy = t.year <= 2000 ? t.year - 1900 : t.year - 2000;
  return std::to_string(random)
      .append(TwoHexDigits(t.second))
      .append(std::to_string(t.hundredths))
      .append("_")
      .append(std::to_string(yy))
      .append(std::to_string(t.month))
      .append(std::to_string(t.day))
      .append(std::to_string(t.hour))
      .append(std::to_string(t.minute))
      .append(".")
      .append(EightHexDigits(number));
}

SpoolWriter::SpoolWriter(FileSystem& fs, Clock& clock, Random& random, Reporter& reporter,
                         std::string message_id_state_path)
    : fs_(fs), clock_(clock), random_(random),
      message_ids_(fs, reporter, message_id_state_path, "Message-ID file") {
  const uint64_t hash = Fnv64(message_id_state_path);
  staged_list_name_ = std::string(kStagedListPrefix)
                          .append(EightHexDigits(static_cast<uint32_t>(hash >> 32)))
                          .append(EightHexDigits(static_cast<uint32_t>(hash)));
}

// Staged jobs stay: once recorded they are a later run's to finish, and
// otherwise they are leftovers for its sweep.
SpoolWriter::~SpoolWriter() { Abandon(); }

void SpoolWriter::ResetSpool() {
  Abandon();
  headers_ = SpoolHeaders();
  extra_lines_.clear();
  body_.clear();
  safe_sender_.clear();
  job_id_.clear();
}

void SpoolWriter::SetSpoolDir(std::string_view path) {
  spool_dir_ = path;
  swept_temps_ = TakenJobNames();
  swept_executes_ = TakenJobNames();
  spool_listed_ = false;
  if (!spool_dir_.empty() && spool_dir_.back() != '/') spool_dir_ += '/';
  message_ids_.ShareWith(Path(kSpoolMessageIdFileName));
}

void SpoolWriter::SetSpoolMailerId(std::string_view text) { mailer_id_ = Cut(text, kMailerIdMax); }

void SpoolWriter::BeginJob(const SpoolHeaders& values) {
  Abandon();
  headers_ = values;
  safe_sender_ = SafeSender(values.Sender);
  begin_time_ = clock_.Now();
  headers_.DateLine = SpoolDateLine(begin_time_);
  uint32_t random = random_.Next(static_cast<uint32_t>(std::max(begin_time_.day, 0)));
  // The time part of the identifier is there for a reader; uniqueness comes
  // from the number, so no floor from the clock is needed.
  uint32_t number = message_ids_.Take(0);
  headers_.MessageIdLine = std::string("Message-ID: <")
                               .append(MessageIdentifier(begin_time_, random, number))
                               .append("@")
                               .append(DomainOf(safe_sender_))
                               .append(">");
  extra_lines_.clear();
  body_.clear();
}

void SpoolWriter::AddHeaderLine(std::string_view text) {
  extra_lines_.push_back(Cut(text, kHeaderValueMax));
}

bool SpoolWriter::WriteJob() {
  Abandon();
  body_.clear();
  last_error_ = 0;
  if (!IsNews() && !AddressesSafe()) {
    last_error_ = EINVAL;
    return false;
  }
  const std::string start = std::string(IsNews() ? "4n" : "4m").append(JobSequence(clock_.Now()));
  std::string candidate = start;
  if (start == last_start_id_) {
    candidate = last_taken_id_.substr(0, 2).append(NextJobSequence(last_taken_id_.substr(2)));
  }
  job_start_id_ = start;
  return ReserveName(candidate);
}

void SpoolWriter::WriteBodyLine(std::string_view text) {
  if (!data_) return;
  body_.append(text);
  body_ += '\n';
}

bool SpoolWriter::FinishJob() {
  if (!data_) {
    if (last_error_ == 0) last_error_ = EBADF;
    return false;
  }
  const std::string stem = Path(job_id_);
  if (!WriteJobFiles(*data_, stem, DataFileText(), ExecuteFileText())) {
    Abandon();
    return false;
  }
  staged_.push_back({stem, std::move(data_)});
  last_start_id_ = job_start_id_;
  last_taken_id_ = job_id_;
  if (block_mode_) return true;
  // One job alone: its files were synced as they were written.
  while (!staged_.empty()) {
    if (!CommitStaged()) {
      DropStaged();
      return false;
    }
  }
  return true;
}

bool SpoolWriter::WriteJobFiles(OutputFile& data, const std::string& stem,
                                std::string_view data_text, std::string_view execute_text) {
  if (!data.Append(data_text) || (!block_mode_ && !data.Sync())) {
    last_error_ = data.error();
    return false;
  }
  const std::string temp = stem + ".tmp";
  int error = 0;
  std::unique_ptr<OutputFile> execute = fs_.CreateExclusive(temp, &error);
  if (!execute) {
    last_error_ = error;
    return false;
  }
  if (!execute->Append(execute_text) || (!block_mode_ && !execute->Sync()) ||
      !execute->Close()) {
    last_error_ = execute->error();
    execute.reset();
    // A temporary file that cannot be removed keeps its data file beside
    // it, so that neither is ever left alone: a pair for a later sweep.
    if (!fs_.Remove(temp) && fs_.Exists(temp)) keep_data_file_ = true;
    return false;
  }
  return true;
}

void SpoolWriter::SetBlockMode(bool on) {
  block_mode_ = on;
  // The numbers of a block are made durable by its barrier, before any of
  // its jobs can be seen.
  message_ids_.SetSyncEach(!on);
  message_ids_.SetBlockSize(on ? kMessageIdBlock : 1);
}

std::vector<std::pair<std::string, std::string>> SpoolWriter::StagedLinks() const {
  std::vector<std::pair<std::string, std::string>> links;
  for (const StagedJob& job : staged_) links.emplace_back(job.stem + ".tmp", job.stem + ".XQT");
  return links;
}

bool SpoolWriter::WriteStagedList() {
  std::string names;
  for (const StagedJob& job : staged_) names.append(job.stem.substr(job.stem.size() - 6)) += '\n';
  const std::string path = Path(staged_list_name_);
  fs_.Remove(path);
  int error = 0;
  std::unique_ptr<OutputFile> list = fs_.CreateExclusive(path, &error);
  if (!list || !list->Append(names) || !list->Close()) {
    last_error_ = list ? list->error() : error;
    return false;
  }
  return true;
}

std::set<std::string> SpoolWriter::OthersStagedJobs() {
  std::set<std::string> jobs;
  bool ok = false;
  for (const std::string& name :
       fs_.Find(SpoolDirOrDot(), std::string(kStagedListPrefix) + "*", &ok)) {
    std::string text;
    if (name == staged_list_name_ || !fs_.ReadWhole(Path(name), &text)) continue;
    for (std::string_view line : Split(text, '\n')) {
      if (!line.empty()) jobs.insert(std::string(line));
    }
  }
  return jobs;
}

bool SpoolWriter::MakeStagedDurable() {
  // Made durable by the barrier with the jobs it names.
  if (!staged_.empty() && !WriteStagedList()) return false;
  int error = 0;
  if (!fs_.SyncFileSystem(SpoolDirOrDot(), &error)) {
    last_error_ = error;
    return false;
  }
  if (!message_ids_.Sync()) {
    last_error_ = EIO;
    return false;
  }
  return true;
}

bool SpoolWriter::CommitStaged() {
  // The caller has recorded the names these files were written again under.
  for (StagedJob& old : superseded_) {
    fs_.Remove(old.stem + ".tmp");
    fs_.Remove(old.stem + ".DAT");
  }
  superseded_.clear();
  std::vector<StagedJob> moved;
  std::vector<StagedJob> left;
  bool ok = true;
  for (StagedJob& job : staged_) {
    int error = 0;
    if (!ok) {
      left.push_back(std::move(job));
    } else if (fs_.RenameNoReplace(job.stem + ".tmp", job.stem + ".XQT", &error)) {
      moved.push_back(std::move(job));
    } else if (error == EEXIST) {
      // Taken since this job reserved it, by a program that does not create
      // the data file first.
      ok = Restage(job);
      left.push_back(std::move(job));
    } else {
      last_error_ = error;
      ok = false;
      left.push_back(std::move(job));
    }
  }
  staged_ = std::move(left);
  // Also the list a stopped run of this start directory left; it goes
  // with the same sync as the moves.
  if (staged_.empty()) fs_.Remove(Path(staged_list_name_));
  if (!moved.empty()) fs_.SyncDirectory(SpoolDirOrDot());
  // Durable now; closing only releases the locks.
  for (StagedJob& job : moved) job.data->Close();
  return ok;
}

bool SpoolWriter::Restage(StagedJob& job) {
  std::string data_text;
  std::string execute_text;
  if (!fs_.ReadWhole(job.stem + ".DAT", &data_text) ||
      !fs_.ReadWhole(job.stem + ".tmp", &execute_text)) {
    last_error_ = EIO;
    return false;
  }
  const std::string old_id = job.stem.substr(job.stem.size() - 6);
  std::unique_ptr<OutputFile> held = std::move(data_);
  const std::string held_id = job_id_;
  bool ok = ReserveName(old_id.substr(0, 2).append(NextJobSequence(old_id.substr(2))));
  if (ok) {
    const std::string stem = Path(job_id_);
    ok = WriteJobFiles(*data_, stem,
                       data_text, ResequencedExecuteText(execute_text, job_id_.substr(2)));
    if (ok) {
      superseded_.push_back(std::move(job));
      job = StagedJob{stem, std::move(data_)};
    } else {
      Abandon();
    }
  }
  data_ = std::move(held);
  if (!ok) job_id_ = held_id;
  return ok;
}

SpoolWriter::Adoption SpoolWriter::AdoptStaged(const std::string& temp,
                                               const std::string& execute_file) {
  if (!fs_.Exists(temp)) return Adoption::kComplete;
  const std::string stem = execute_file.substr(0, execute_file.size() - 4);
  std::unique_ptr<OutputFile> data = fs_.OpenExisting(stem + ".DAT");
  if (!data) {
    fs_.Remove(temp);
    fs_.SyncDirectory(DirectoryOf(temp));
    return Adoption::kLost;
  }
  if (!data->LockExclusive(false)) return Adoption::kBusy;
  staged_.push_back({stem, std::move(data)});
  return Adoption::kStaged;
}

void SpoolWriter::DropStaged() {
  for (std::vector<StagedJob>* jobs : {&staged_, &superseded_}) {
    // Removed while still locked, as Abandon does.
    for (StagedJob& job : *jobs) {
      fs_.Remove(job.stem + ".tmp");
      fs_.Remove(job.stem + ".DAT");
    }
    jobs->clear();
  }
  fs_.Remove(Path(staged_list_name_));
}

bool SpoolWriter::AddressesSafe() const {
  if (!SafeForExecuteFile(headers_.Recipient)) return false;
  for (const std::string* list : {&headers_.Bcc, &headers_.Cc}) {
    for (std::string_view entry : ListEntries(*list)) {
      if (!SafeForExecuteFile(entry)) return false;
    }
  }
  return true;
}

std::optional<uint32_t> TakenJobNames::Index(std::string_view job_id) {
  const std::optional<uint32_t> value = JobSequenceValue(job_id);
  if (!value) return std::nullopt;
  return (job_id[1] == 'n' ? kPerKind : 0) + *value;
}

bool TakenJobNames::Contains(std::string_view job_id) const {
  const std::optional<uint32_t> i = Index(job_id);
  return i && !bits_.empty() && (bits_[*i / 64] >> (*i % 64) & 1) != 0;
}

void TakenJobNames::Insert(std::string_view job_id) {
  const std::optional<uint32_t> i = Index(job_id);
  if (!i) return;
  if (bits_.empty()) bits_.assign((2 * kPerKind + 63) / 64, 0);
  bits_[*i / 64] |= uint64_t{1} << (*i % 64);
}

void TakenJobNames::Erase(std::string_view job_id) {
  const std::optional<uint32_t> i = Index(job_id);
  if (i && !bits_.empty()) bits_[*i / 64] &= ~(uint64_t{1} << (*i % 64));
}

std::optional<uint32_t> TakenJobNames::FirstFree(uint32_t from, uint32_t to) const {
  for (uint32_t at = from; at < to;) {
    const uint32_t in_word = at % 64;
    const uint64_t free_bits = ~bits_[at / 64] >> in_word;
    if (free_bits != 0) {
      const uint32_t found = at + static_cast<uint32_t>(std::countr_zero(free_bits));
      return found < to ? std::optional<uint32_t>(found) : std::nullopt;
    }
    at += 64 - in_word;
  }
  return std::nullopt;
}

std::optional<std::string> TakenJobNames::NextFree(std::string_view job_id) const {
  const std::optional<uint32_t> start = Index(job_id);
  if (!start || !Contains(job_id)) return std::string(job_id);
  // From the name to the end of its kind, then from the kind's first name.
  const uint32_t first = *start >= kPerKind ? kPerKind : 0;
  std::optional<uint32_t> found = FirstFree(*start, first + kPerKind);
  if (!found) found = FirstFree(first, *start);
  if (!found) return std::nullopt;
  uint32_t value = *found - first;
  char digits[4];
  for (int d = 3; d >= 0; --d) {
    const uint32_t digit = value % 36;
    digits[d] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
    value /= 36;
  }
  return std::string(job_id.substr(0, 2)).append(digits, 4);
}

std::string SpoolWriter::Path(std::string_view name) const {
  return std::string(spool_dir_).append(name);
}

// Never matches what the UUCP package looks for (*.XQT, *.DAT), and is this
// job's own: no other writer can hold the job name while this one does.
std::string SpoolWriter::TempName() const { return job_id_ + ".tmp"; }

// The data file is created exclusively, so only the other two files of a
// name are asked about. A temporary execute file is removed before its data
// file wherever a job is taken back (by its writer, a sweep or the settling
// of a journal), so while runs are live none is left without its data file:
// one that is was there when this writer's sweep listed the directory, and
// is in swept_temps_. An execute file that appears after the listing was
// put in place by a writer holding its data file, which the exclusive
// creation meets; one whose data file its reader took first makes the
// no-replace rename fail, and the job moves to another name. So once the
// directory is listed, the listing answers for both. Before a sweep, each
// name is asked about.
bool SpoolWriter::MayBeFree(const std::string& job_id) {
  if (taken_.Contains(job_id) || swept_temps_.Contains(job_id)) return false;
  if (spool_listed_) return !swept_executes_.Contains(job_id);
  return !fs_.Exists(Path(job_id + ".XQT")) && !fs_.Exists(Path(job_id + ".tmp"));
}

bool SpoolWriter::ReserveName(std::string job_id) {
  for (uint32_t tried = 0; tried < kJobNames; ++tried) {
    // Names this writer took are passed over without asking the file
    // system: a run of many jobs in a few seconds runs into them again and
    // again, as the clock's sequence starts among them.
    std::optional<std::string> untaken = taken_.NextFree(job_id);
    if (!untaken) break;
    job_id = std::move(*untaken);
    if (MayBeFree(job_id)) {
      int error = 0;
      const std::string data_path = Path(job_id + ".DAT");
      std::unique_ptr<OutputFile> file = fs_.CreateExclusive(data_path, &error);
      // Locked at once and still there: a sweep that came in between has
      // taken the fresh file for a leftover, and the name is passed over.
      // Nothing renames or links a data file, so a file with a name still
      // has this one.
      if (file && file->LockExclusive(false)) {
        if (file->HasName()) {
          data_ = std::move(file);
          taken_.Insert(job_id);
          job_id_ = std::move(job_id);
          return true;
        }
      } else if (file && file->error() != EWOULDBLOCK) {
        // Without locks no run could tell a live job from a leftover.
        last_error_ = file->error();
        file.reset();
        fs_.Remove(data_path);
        return false;
      }
      if (!file && error != EEXIST) {
        last_error_ = error;
        return false;
      }
    }
    job_id = job_id.substr(0, 2).append(NextJobSequence(job_id.substr(2)));
  }
  last_error_ = EEXIST;
  return false;
}

void SpoolWriter::Abandon() {
  if (!data_) return;
  // Removed while still locked, so that no sweep takes it for a leftover
  // of a dead run in between.
  if (!keep_data_file_) fs_.Remove(Path(job_id_ + ".DAT"));
  keep_data_file_ = false;
  data_.reset();
  taken_.Erase(job_id_);
}

std::vector<std::string> SpoolWriter::SweepLeftovers(const std::set<std::string>& own_pending) {
  std::vector<std::string> removed;
  std::set<std::string> keep = OthersStagedJobs();
  keep.insert(own_pending.begin(), own_pending.end());
  bool ok = false;
  std::set<std::string> stems;
  for (const std::string& name : fs_.Find(spool_dir_.empty() ? "." : spool_dir_, "4*", &ok)) {
    if (!IsJobFileName(name)) continue;
    if (name.ends_with(".XQT")) {
      swept_executes_.Insert(name.substr(0, 6));
    } else {
      stems.insert(name.substr(0, 6));
      if (name.ends_with(".tmp")) swept_temps_.Insert(name.substr(0, 6));
    }
  }
  spool_listed_ = ok;
  auto remove = [&](const std::string& name) {
    if (fs_.Remove(Path(name))) removed.push_back(name);
  };
  for (const std::string& stem : stems) {
    if (keep.count(stem)) continue;
    const std::string data_path = Path(stem + ".DAT");
    const std::string temp = stem + ".tmp";
    bool created = false;
    std::unique_ptr<OutputFile> held = fs_.OpenExisting(data_path);
    if (!held) {
      if (fs_.Exists(Path(stem + ".XQT"))) {
        // A job the UUCP package has begun to take: only the second name
        // of its execute file is left over.
        if (fs_.Exists(Path(temp))) remove(temp);
        continue;
      }
      // Holding the data file's lock is what owns a job name; a temporary
      // file alone is claimed the way a writer claims a name.
      held = fs_.CreateExclusive(data_path);
      created = held != nullptr;
    }
    if (!held) continue;
    if (!held->LockExclusive(false)) {
      // Another sweep holds it and deals with it; what this one made for
      // the claim goes either way.
      if (created) fs_.Remove(data_path);
      continue;
    }
    if (!held->IsStillAt(data_path)) continue;
    if (fs_.Exists(Path(temp))) remove(temp);
    if (created) {
      fs_.Remove(data_path);
    } else if (!fs_.Exists(Path(stem + ".XQT"))) {
      remove(stem + ".DAT");
    }
  }
  if (!removed.empty()) fs_.SyncDirectory(spool_dir_.empty() ? "." : spool_dir_);
  return removed;
}

std::string SpoolWriter::ExecuteFileText() const {
  const std::string system = SpoolSystemName(safe_sender_);
  const std::string data_name = std::string("D.").append(Cut(system, kDataSystemNameMax));
  const std::string sequence = job_id_.substr(2);
  const std::string comment = std::string("# FidoNet gateway job, Wuucp ").append(kVersion);
  std::string out;
  auto line = [&out](std::string_view text) {
    out.append(text);
    out += '\n';
  };
  if (IsNews()) {
    line(comment);
    line(std::string("U news ").append(system));
    line(std::string("F ").append(data_name).append("N").append(sequence));
    line(std::string("I ").append(data_name).append("N").append(sequence));
    line("C rnews");
    return out;
  }
  line(std::string("#-f ").append(safe_sender_));
  line(comment);
  line(std::string("U ").append(SpoolSenderPath(safe_sender_)).append(" ").append(system));
  line(std::string("F ").append(data_name).append("M").append(sequence));
  line(std::string("I ").append(data_name).append("M").append(sequence));
  std::string command = std::string("C rmail ").append(headers_.Recipient);
  for (const std::string* list : {&headers_.Bcc, &headers_.Cc}) {
    for (std::string_view entry : ListEntries(*list)) command.append(" ").append(entry);
  }
  line(command);
  return out;
}

std::string SpoolWriter::DataFileText() const {
  const std::string system = SpoolSystemName(safe_sender_);
  std::string out;
  auto header = [&out](std::string_view name, std::string_view value) {
    out.append(name).append(BlankControls(Cut(value, kHeaderValueMax)));
    out += '\n';
  };
  // Encoded fields are folded already and hold no control byte.
  const bool mime = !headers_.Charset.empty();
  auto from = [&] {
    if (!mime || headers_.SenderName.empty()) return header("From: ", headers_.Sender);
    out.append(NamedAddressField("From: ", CutWholeCharacters(headers_.SenderName, kHeaderValueMax),
                                 BlankControls(Cut(headers_.Sender, kHeaderValueMax)),
                                 headers_.Charset)) += '\n';
  };
  auto subject = [&] {
    if (!mime) return header("Subject: ", headers_.Subject);
    out.append(EncodedHeaderField("Subject: ", CutWholeCharacters(headers_.Subject, kHeaderValueMax),
                                  HeaderTextKind::kText, headers_.Charset)) += '\n';
  };
  auto extra_lines = [&] {
    for (const std::string& text : extra_lines_) out.append(BlankControls(text)) += '\n';
  };
  if (IsNews()) {
    out.append("Path: ").append(system).append("!").append(LocalPartOf(safe_sender_)) += '\n';
    from();
    out.append(headers_.DateLine) += '\n';
    header("Newsgroups: ", headers_.Newsgroups);
    subject();
    out.append(headers_.MessageIdLine) += '\n';
    header("Organization: ", headers_.Organization);
    extra_lines();
    out += '\n';
    out += body_;
    // rnews reads exactly this many bytes after the line as the article.
    return std::string("#! rnews ").append(std::to_string(out.size())).append("\n").append(out);
  }
  out.append("From ")
      .append(SpoolSenderPath(safe_sender_))
      .append(" ")
      .append(CtimeDate(begin_time_))
      .append(" remote from ")
      .append(system) += '\n';
  from();
  out.append(headers_.DateLine) += '\n';
  subject();
  out.append(headers_.MessageIdLine) += '\n';
  header("Organization: ", headers_.Organization);
  if (!headers_.ReplyTo.empty()) header("Reply-To: ", headers_.ReplyTo);
  if (!headers_.Cc.empty()) header("CC: ", headers_.Cc);
  extra_lines();
  header("To: ", headers_.Recipient);
  out += "\n\n";
  out += body_;
  return out;
}

}  // namespace tarnmere
