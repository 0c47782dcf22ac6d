/*
 * Builds a mail or news message from header lines and a body, appends it to a message file and
 * lists that file in an index beside it. BeginReply resets headers and body and draws the date and
 * Message-ID; the caller then fills them in, and WriteReply formats and stores the message.
 * Normally WriteReply syncs each message before listing its file. With SetDeferredSync(true)
 * messages gather in memory per file, and SyncWritten makes them durable: message files first,
 * then the indexes, then the Message-ID state. A failed append is cut back to the size before it.
 */
#include "soup/reply_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/mail_address.h"
#include "core/mime_words.h"
#include "core/text.h"
#include "runtime/run_failure.h"

namespace tarnmere {

namespace {

// Cuts a file back after a failed append. A file that cannot be cut back
// holds half a message that the transport would send; the run must stop.
void CutBack(OutputFile& file, uint64_t size, const std::string& path) {
  if (!file.Truncate(size)) throw RunFailure(kDiskWriteError, file.error(), "truncate " + path);
  file.Sync();
}

}  // namespace

std::string MakeDateLine(const LocalTime& t) {
  std::string line = "Date: ";
  line.append(DayAbbreviation(t.weekday)).append(", ");
  line += TwoDigits(t.day);
  line.append(" ").append(MonthAbbreviation(t.month)).append(" ");
  line += std::to_string(t.year);
  line += ' ' + TwoDigits(t.hour) + ':' + TwoDigits(t.minute) + ':' + TwoDigits(t.second);
  line += kLineEnd;
  return line;
}

uint32_t ClockMessageNumber(const LocalTime& t, uint32_t r) { return ClockSerialNumber(t, r); }

std::string_view SenderDomain(std::string_view from_line) {
  size_t at = from_line.find('@');
  if (at == std::string_view::npos) return ReplyWriter::kPlaceholderDomain;
  std::string_view rest = from_line.substr(at + 1);
  return rest.substr(0, rest.find_first_of(" >"));
}

// Tries the sender's domain, then own_domain, and falls back to the placeholder when IsHostName
// accepts neither. The result may point into either argument, so both must outlive it.
std::string_view MessageIdDomain(std::string_view from_line, std::string_view own_domain) {
  if (from_line.find('@') != std::string_view::npos) {
    std::string_view domain = SenderDomain(from_line);
    if (IsHostName(domain)) return domain;
  }
  return IsHostName(own_domain) ? own_domain : ReplyWriter::kPlaceholderDomain;
}

ReplyWriter::ReplyWriter(FileSystem& fs, Clock& clock, Random& random, Reporter& reporter,
                         std::string message_id_state_path)
    : fs_(fs), clock_(clock), random_(random),
      message_ids_(fs, reporter, std::move(message_id_state_path), "Message-ID file") {}

// BeginReply copies the id into the Message-ID stem, so an id set after it reaches the X-Mailer
// line but not that message's Message-ID.
void ReplyWriter::SetMailerId(std::string_view mailer_id) {
  mailer_id_ = BlankControls(Cut(mailer_id, kMailerIdMax));
}

void ReplyWriter::SetOwnDomain(std::string_view domain) { own_domain_ = domain; }

void ReplyWriter::BeginReply() {
  headers.FromLine = kFromBare;
  headers.ToLine = kToBare;
  headers.CcLine = kCcBare;
  headers.BccLine = kBccBare;
  headers.NewsgroupsLine = kNewsgroupsBare;
  headers.ReplyToLine = kReplyToBare;
  headers.OrganizationLine = kOrganizationBare;
  headers.SubjectLine = kSubjectBare;
  headers.Charset.clear();
  headers.FromName.clear();

  LocalTime now = clock_.Now();
  date_line_ = MakeDateLine(now);
  // Next returns a number below its bound: at second 37 r is 0 to 36, at second 0 it is 0. The max
  // keeps a negative second from becoming a huge unsigned bound.
  uint32_t r = random_.Next(static_cast<uint32_t>(std::max(now.second, 0)));
  uint32_t number = message_ids_.Take(ClockMessageNumber(now, r));
  // Left without the @ and domain: those depend on the From line, which the caller sets after this
  // call, so MessageIdLine adds them.
  message_id_stem_ = "Message-ID: <" + EightHexDigits(number) + mailer_id_;
  body_.clear();
}

void ReplyWriter::AppendReplyBody(std::string_view text) { body_.append(text); }

namespace {

// What follows the header name of a line made of it and a value.
std::string_view Value(std::string_view line, std::string_view bare) {
  return line.substr(std::min(line.size(), bare.size()));
}

}  // namespace

std::string ReplyWriter::HeaderBlock(ReplyKind kind) const {
  std::string out;
  auto line = [&out](std::string_view text) {
    out += BlankControls(Cut(text, kHeaderLineMax));
    out += kLineEnd;
  };
  // An encoded field is folded already and holds no control byte.
  auto encoded = [&out](const std::string& field) {
    out += field;
    out += kLineEnd;
  };
  // Leaves out an optional header whose line still holds just the bare name BeginReply gave it.
  auto unless_bare = [&line](const std::string& text, std::string_view bare) {
    if (text != bare) line(text);
  };
  if (!headers.Charset.empty() && !headers.FromName.empty()) {
    encoded(NamedAddressField(kFromBare, CutWholeCharacters(headers.FromName, kHeaderLineMax),
                              BlankControls(Cut(Value(headers.FromLine, kFromBare), kHeaderLineMax)),
                              headers.Charset));
  } else {
    line(headers.FromLine);
  }
  switch (kind) {
    case ReplyKind::kNewsBatch:
    case ReplyKind::kNewsBinary:
      unless_bare(headers.NewsgroupsLine, kNewsgroupsBare);
      break;
    case ReplyKind::kMailMbox:
    case ReplyKind::kMailBinary:
      line(headers.ToLine);
      break;
    case ReplyKind::kMailMmdf:
      unless_bare(headers.ToLine, kToBare);
      unless_bare(headers.CcLine, kCcBare);
      unless_bare(headers.BccLine, kBccBare);
      break;
  }
  out += MessageIdLine();
  out += date_line_;
  unless_bare(headers.OrganizationLine, kOrganizationBare);
  if (!headers.Charset.empty()) {
    encoded(EncodedHeaderField(kSubjectBare,
                               CutWholeCharacters(Value(headers.SubjectLine, kSubjectBare),
                                                  kHeaderLineMax),
                               HeaderTextKind::kText, headers.Charset));
  } else {
    line(headers.SubjectLine);
  }
  // ReplyToText returns no line end, unlike MessageIdLine and XMailerLine, so one is added here.
  out += ReplyToText();
  out += kLineEnd;
  out += XMailerLine(kind);
  if (!headers.Charset.empty()) {
    out.append("MIME-Version: 1.0") += kLineEnd;
    out.append("Content-Type: text/plain; charset=").append(BlankControls(headers.Charset)) += kLineEnd;
    out.append("Content-Transfer-Encoding: 8bit") += kLineEnd;
  }
  return out;
}

std::string ReplyWriter::MessageIdLine() const {
  // Cut and blanked like the From line in HeaderBlock. The string must stay alive while the view
  // that MessageIdDomain returns is in use.
  std::string from = BlankControls(Cut(headers.FromLine, kHeaderLineMax));
  return BlankControls(message_id_stem_ + "@" + std::string(MessageIdDomain(from, own_domain_)) +
                    ">") +
         kLineEnd;
}

// With no Reply-To of its own, the message repeats whatever follows the header name in the From
// line, so answers go to the sender.
std::string ReplyWriter::ReplyToText() const {
  if (headers.ReplyToLine != kReplyToBare) return BlankControls(Cut(headers.ReplyToLine, kHeaderLineMax));
  std::string from = BlankControls(Cut(headers.FromLine, kHeaderLineMax));
  return std::string(kReplyToBare) + from.substr(std::min(from.size(), kFromBare.size()));
}

std::string ReplyWriter::XMailerLine(ReplyKind kind) const {
  switch (kind) {
    case ReplyKind::kNewsBatch:
    case ReplyKind::kMailMbox:
      return "X-Mailer: WSoup " + std::string(kVersion) + kLineEnd;
    case ReplyKind::kMailMmdf:
      return "X-Mailer: WSoup " + std::string(kVersion) + "/" + mailer_id_ + kLineEnd;
    case ReplyKind::kMailBinary:
    case ReplyKind::kNewsBinary:
      break;
  }
  return "X-Mailer: WS" + std::string(kVersion) + "/" + mailer_id_ + kLineEnd;
}

bool ReplyWriter::WriteReply(const std::string& path, ReplyKind kind) {
  last_error_ = 0;
  if (deferred_sync_) return GatherReply(path, kind);
  // Asked before OpenAppend, which creates a missing file; asked afterwards, it could not tell
  // that a new directory entry needs syncing.
  const bool existed = fs_.Exists(path);
  std::unique_ptr<OutputFile> file = fs_.OpenAppend(path, /*create=*/true, &last_error_);
  if (!file) return false;
  // The lock keeps another run from appending between our write and a cut-back.
  if (!file->LockExclusive(true)) {
    last_error_ = file->error();
    return false;
  }
  // Read under the lock. A size taken earlier could leave out another run's message, and a
  // cut-back would then remove that message.
  const uint64_t size_before = file->Size();
  // An empty file left by a failed first write holds no message yet.
  std::string out;
  AppendMessage(out, kind, size_before > 0);
  if (!file->Append(out) || !file->Sync()) {
    last_error_ = file->error();
    CutBack(*file, size_before, path);
    return false;
  }
  if (!existed) fs_.SyncDirectory(DirectoryOf(path));
  // The index names the file only once the message in it is durable.
  bool listed;
  try {
    listed = ListInReplies(path, kind);
  } catch (const RunFailure&) {
    CutBack(*file, size_before, path);  // the rerun after the crash writes it again
    throw;
  }
  if (!listed) {
    CutBack(*file, size_before, path);
    return false;
  }
  file->Close();  // the data is synced; nothing is left for close to report
  return true;
}

void ReplyWriter::AppendMessage(std::string& out, ReplyKind kind, bool file_has_messages) const {
  std::string head = HeaderBlock(kind);
  out += MessagePrefix(kind, head.size() + body_.size(), file_has_messages);
  out += head;
  if (kind == ReplyKind::kMailMbox) {
    out += EscapeMboxBody(body_);
  } else {
    out += body_;
  }
}

// True here can mean gathered rather than stored: a message may sit in memory until the buffer
// reaches kBlockWriteBytes or SyncWritten runs. Whether it became durable is known only from
// SyncWritten.
bool ReplyWriter::GatherReply(const std::string& path, ReplyKind kind) {
  if (block_error_ != 0) {
    last_error_ = block_error_;
    return false;
  }
  BlockFile* block_file = OpenForBlock(path, kind);
  if (!block_file) return false;
  // Counts bytes in the file and in memory: in a new file the first message sees 0 + 0, while a
  // second sees, say, 0 + 700 and is not treated as the first.
  AppendMessage(block_file->gathered, kind,
                block_file->written + block_file->gathered.size() > 0);
  return block_file->gathered.size() < kBlockWriteBytes || WriteGathered(*block_file);
}

ReplyWriter::BlockFile* ReplyWriter::OpenForBlock(const std::string& path, ReplyKind kind) {
  BlockFile* block_file = nullptr;
  for (BlockFile& known : block_files_) {
    if (known.path == path) block_file = &known;
  }
  if (block_file && block_file->file) return block_file;
  if (!block_file) {
    // Kept across blocks: its buffer is reused, not allocated anew.
    block_files_.push_back(BlockFile{path, nullptr, 0, {}, false});
    block_file = &block_files_.back();
    block_file->gathered.reserve(kBlockWriteBytes + kBlockWriteBytes / 4);
  }
  block_file->created = !fs_.Exists(path);
  std::unique_ptr<OutputFile> file = fs_.OpenAppend(path, /*create=*/true, &last_error_);
  if (!file) return nullptr;
  // Held until the block is synced: no other run appends between our
  // pieces or between a piece and its cut-back.
  if (!file->LockExclusive(true)) {
    last_error_ = file->error();
    return nullptr;
  }
  // The index is synced after the file it names (SyncWritten).
  if (!ListInReplies(path, kind)) return nullptr;
  // Serves both as the size a failed append is cut back to and, when above 0, as the sign that the
  // file holds messages. The handle is stored last, so an earlier failure leaves the entry closed
  // and the next call opens it again.
  block_file->written = file->Size();
  block_file->file = std::move(file);
  return block_file;
}

bool ReplyWriter::WriteGathered(BlockFile& block_file) {
  if (block_file.gathered.empty()) return true;
  if (!block_file.file->Append(block_file.gathered)) {
    const int error = block_file.file->error();
    CutBack(*block_file.file, block_file.written, block_file.path);
    block_file.gathered.clear();
    // A 0 in block_error_ means no failure, so EIO stands in when the file reports no error.
    return FailBlock(error != 0 ? error : EIO);
  }
  block_file.written += block_file.gathered.size();
  block_file.gathered.clear();
  // The disk works on this piece while the next one is converted.
  block_file.file->StartWriteBack();
  return true;
}

// Once block_error_ is set, GatherReply refuses further messages and SyncWritten reports the error
// instead of success, since a lost piece may hold several messages already accepted.
bool ReplyWriter::FailBlock(int error) {
  block_error_ = error;
  last_error_ = error;
  return false;
}

bool ReplyWriter::ListInReplies(const std::string& path, ReplyKind kind) {
  // Beside the message file (npos + 1 keeps no directory for a bare name).
  const std::string index = path.substr(0, path.rfind('/') + 1) + std::string(kRepliesFileName);
  const bool existed = fs_.Exists(index);
  std::unique_ptr<OutputFile> file = fs_.OpenAppend(index, /*create=*/true, &last_error_);
  if (!file) return false;
  // The index is read and extended under one lock; otherwise two runs could both find the entry
  // missing and add it twice.
  if (!file->LockExclusive(true)) {
    last_error_ = file->error();
    return false;
  }
  std::string text;
  if (!fs_.ReadWhole(index, &text)) {
    // Open a moment ago: the index, or its directory, went since.
    last_error_ = fs_.Exists(index) ? EIO : ENOENT;
    return false;
  }
  std::string addition = RepliesAddition(text, RepliesEntry(path, kind));
  if (addition.empty()) return true;
  const uint64_t size_before = file->Size();
  if (!file->Append(addition) || !SyncNowOrLater(*file, index)) {
    last_error_ = file->error();
    CutBack(*file, size_before, index);
    return false;
  }
  if (!existed) fs_.SyncDirectory(DirectoryOf(index));
  return true;
}

bool ReplyWriter::SyncNowOrLater(OutputFile& file, const std::string& path) {
  if (!deferred_sync_) return file.Sync();
  for (const Unsynced& u : unsynced_) {
    // One pending handle per index is enough, as its sync covers later appends to the same file
    // too. If the path now names another file, that file needs a handle of its own.
    if (u.path == path && u.file->IsStillAt(path)) return true;
  }
  // A handle without the append lock, so that other runs can go on
  // appending until the sync.
  std::unique_ptr<OutputFile> handle = fs_.OpenExisting(path);
  if (!handle) return file.Sync();
  unsynced_.push_back({path, std::move(handle)});
  return true;
}

void ReplyWriter::SetDeferredSync(bool deferred) {
  deferred_sync_ = deferred;
  message_ids_.SetSyncEach(!deferred);
  message_ids_.SetBlockSize(deferred ? kMessageIdBlock : 1);
}

bool ReplyWriter::SyncWritten(int* error) {
  bool synced = block_error_ == 0;
  // The remaining pieces of all files are written before the first sync; after a failure no more
  // are written.
  for (BlockFile& block_file : block_files_) {
    if (synced && block_file.file && !WriteGathered(block_file)) synced = false;
  }
  // Runs to the end even after a failure: each open file must be closed, or its lock would go on
  // blocking other runs. Text still gathered is dropped.
  for (BlockFile& block_file : block_files_) {
    if (!block_file.file) continue;
    if (synced && !block_file.file->Sync()) synced = FailBlock(block_file.file->error());
    block_file.file->Close();  // releases the lock
    block_file.file.reset();
    block_file.gathered.clear();
    if (synced && block_file.created) fs_.SyncDirectory(DirectoryOf(block_file.path));
  }
  if (!synced) {
    *error = block_error_;
    return false;
  }
  // The indexes after the message files they name.
  for (Unsynced& u : unsynced_) {
    if (!u.file->Sync() || !u.file->Close()) {
      *error = u.file->error();
      return false;
    }
  }
  unsynced_.clear();
  // Deferral turned off the sync after each number, so the state is synced here; this step runs
  // only while deferral is still on.
  if (deferred_sync_ && !message_ids_.Sync()) {
    *error = EIO;
    return false;
  }
  return true;
}

}  // namespace tarnmere
