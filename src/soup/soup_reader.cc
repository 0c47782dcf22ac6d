#include "soup/soup_reader.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <utility>

#include "core/text.h"

namespace tarnmere {

namespace {

constexpr size_t kSmallestBlock = 16;
// Mailbox and binary lines are handed on in pieces of this many bytes.
constexpr size_t kMailPieceLength = 252;
// A type m address list may go on over this many lines after its "To:".
constexpr uint64_t kAddressContinuationLines = 15;
// A joined address field stays below this length.
constexpr size_t kJoinedFieldLimit = 254;
// Line strings kept for reuse: the lines of a message of a few hundred
// kilobytes.
constexpr size_t kSpareLinesMax = 4096;

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when line begins with upper_prefix once its ASCII letters are upper-cased.
bool StartsWithUpper(std::string_view line, std::string_view upper_prefix) {
  if (line.size() < upper_prefix.size()) return false;
  for (size_t i = 0; i < upper_prefix.size(); ++i) {
    if (AsciiUpper(line[i]) != upper_prefix[i]) return false;
  }
  return true;
}

bool EndsWithComma(const std::string& text) { return !text.empty() && text.back() == ','; }

void Capture(std::string* field, std::string_view line) { *field = Cut(line, kSoupLineMax); }

// Cc and Bc lines of mailbox and binary files gather: the first is taken
// whole, each further one adds its text after the header name.
void Join(std::string* field, std::string_view line) {
  if (field->empty()) {
    Capture(field, line);
    return;
  }
  std::string joined = *field;
  joined.append(",").append(line.substr(3));
  Capture(field, joined);
}

// An address-list continuation put into Cc or Bc: the header name goes first
// when the field does not hold it yet.
void AppendToList(std::string* field, std::string_view name, std::string_view text) {
  std::string joined;
  if (UpperCase(*field).find(name) == std::string::npos) joined.append(name).append(" ");
  joined.append(*field).append(text);
  Capture(field, joined);
}

bool StartsWithBytes(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() && memcmp(line.data(), prefix.data(), prefix.size()) == 0;
}

// The field of the header lines that every type recognises, or nullptr.
// It runs for every line: the first byte picks the one name worth comparing
// (no two of the names share one).
std::string* CommonField(SoupMessage* m, std::string_view line) {
  if (line.empty()) return nullptr;
  switch (line[0]) {
    case 'F': return StartsWithBytes(line, "From:") ? &m->from : nullptr;
    case 'T': return StartsWithBytes(line, "To:") ? &m->to : nullptr;
    case 'S': return StartsWithBytes(line, "Subject:") ? &m->subject : nullptr;
    case 'D': return StartsWithBytes(line, "Date:") ? &m->date : nullptr;
    case 'O': return StartsWithBytes(line, "Organization:") ? &m->organization : nullptr;
    case 'R':
    case 'r': return StartsWithUpper(line, "REPLY-TO:") ? &m->reply_to : nullptr;
    case 'M':
    case 'm': return StartsWithUpper(line, "MESSAGE-ID:") ? &m->message_id : nullptr;
    default: return nullptr;
  }
}

// The line up to the last place where two zero bytes follow one another,
// the first of them kept; nullopt when there is none.
std::optional<size_t> LastZeroPair(std::string_view line) {
  std::optional<size_t> found;
  // Every line of a mailbox file is looked at: most hold no zero byte.
  if (memchr(line.data(), '\0', line.size()) == nullptr) return found;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    if (line[i] == '\0' && line[i + 1] == '\0') found = i;
  }
  return found;
}

std::optional<size_t> LastMmdfSeparator(std::string_view line) {
  std::optional<size_t> found;
  if (memchr(line.data(), '\x01', line.size()) == nullptr) return found;
  for (size_t i = 0; i + 3 < line.size(); ++i) {
    if (line.substr(i, 4) == "\x01\x01\x01\x01") found = i;
  }
  return found;
}

}  // namespace

// Reads one message file block by block, cuts it into lines by the rules
// of its type and gathers the lines into messages. Counting runs the same
// rules without keeping the lines.
class SoupMessageSplitter {
 public:
  SoupMessageSplitter(FileSystem& fs, std::function<void(double)> progress, size_t block_size,
                      size_t message_cap, bool keep_lines)
      : fs_(fs),
        progress_(std::move(progress)),
        block_size_(std::max(block_size, kSmallestBlock)),
        message_cap_(std::max<size_t>(message_cap, 1)),
        keep_lines_(keep_lines) {}

  bool Open(const std::string& path, SoupMessageType type) {
    Reset();
    type_ = type;
    skipping_ = type == SoupMessageType::kMailbox;
    file_ = fs_.OpenRead(path);
    if (!file_) return false;
    size_ = file_->Size();
    buffer_.resize(block_size_);
    return true;
  }

  bool Next(SoupMessage* message) {
    while (true) {
      if (failed_) return false;
      if (!ready_.empty()) {
        HandOver(&ready_.front(), message);
        ready_.pop_front();
        return true;
      }
      if (finished_) {
        if (!has_current_) return false;
        has_current_ = false;
        HandOver(&current_, message);
        return true;
      }
      ReadOneLine();
    }
  }

  std::optional<uint64_t> Count() {
    while (!finished_ && !failed_) {
      if (!PassOverSmallBinaryMessage()) ReadOneLine();
    }
    if (failed_) return std::nullopt;
    return started_;
  }

  bool failed() const { return failed_; }
  int error() const { return error_; }
  uint64_t position() const { return block_start_ + pos_; }

 private:
  void Reset() {
    file_.reset();
    size_ = 0;
    block_start_ = 0;
    pos_ = 0;
    len_ = 0;
    skipping_ = false;
    at_end_ = false;
    failed_ = false;
    error_ = 0;
    finished_ = false;
    line_.clear();
    piece_start_ = piece_end_ = 0;
    read_ = std::string_view();
    line_cut_ = false;
    line_number_ = 0;
    to_line_ = 0;
    message_left_ = 0;
    new_message_ = false;
    in_header_ = false;
    current_ = SoupMessage();
    has_current_ = false;
    cost_ = 0;
    full_ = false;
    ready_.clear();
    started_ = 0;
  }

  // Reads the next line and hands it to the type's rules; at the end of the
  // file (or on a read error) marks the reading finished.
  void ReadOneLine() {
    if (!file_ || type_ == SoupMessageType::kIgnored) {
      ReadThrough();
      finished_ = true;
      return;
    }
    bool final = false;
    std::string_view line;
    const bool read = NextLine(&line, &final);
    if (read) HandleLine(line, final);
    piece_start_ = piece_end_ = 0;  // the line is done with
    if (!read) finished_ = true;
  }

  void ReadThrough() {
    while (file_ && Refill()) pos_ = len_;
  }

  // The caller's message is usually the one handed to it before: its line
  // strings are kept for the lines still to come, so that a line costs no
  // allocation once the first messages have been read. The caller may give
  // back more strings than it took (holmgate's text lines come and go with
  // them): a fixed number is kept, so that memory does not grow with the
  // feed, and one without room of its own is no use.
  void HandOver(SoupMessage* done, SoupMessage* message) {
    static const size_t kNoRoom = std::string().capacity();
    for (std::string& line : message->lines) {
      if (spare_.size() >= kSpareLinesMax) break;
      if (line.capacity() > kNoRoom) spare_.push_back(std::move(line));
    }
    message->lines.clear();
    std::swap(*message, *done);
    // The emptied list keeps its room for a message still to start.
    if (done->lines.capacity() > spare_list_.capacity()) spare_list_.swap(done->lines);
  }

  // ---- Blocks and lines ----

  // Reads the next block once the current one is used up; false at the end
  // of the file or on a read error.
  bool Refill() {
    if (at_end_ || failed_) return false;
    // The part of the line being read that lies in this block is kept
    // before the block is replaced.
    line_.append(buffer_.data() + piece_start_, piece_end_ - piece_start_);
    piece_start_ = piece_end_ = 0;
    if (progress_ && size_ > kSoupProgressThreshold) {
      progress_(static_cast<double>(position()) / static_cast<double>(size_) * 100.0);
    }
    block_start_ += len_;
    pos_ = 0;
    len_ = file_->Read(buffer_.data(), buffer_.size());
    if (len_ == 0) {
      at_end_ = true;
      if (file_->error() != 0) {
        failed_ = true;
        error_ = file_->error();
      }
      return false;
    }
    if (skipping_) SkipMailboxStart();
    return true;
  }

  // A mailbox file's first byte is passed over, and so is what follows up
  // to the first "F" within the first block: the envelope line of the first
  // message, which would otherwise start an empty message of its own. The
  // block counts from the start of the file, however the reads fall.
  void SkipMailboxStart() {
    for (; pos_ < len_; ++pos_) {
      uint64_t offset = block_start_ + pos_;
      if (offset >= block_size_ || (offset > 0 && buffer_[pos_] == 'F')) {
        skipping_ = false;
        return;
      }
    }
  }

  // True while unread bytes are in the buffer, reading the next block when
  // needed; false at the end of the file or on a read error.
  bool Available() {
    while (pos_ == len_) {
      if (!Refill()) return false;
    }
    return true;
  }
  bool AtEnd() { return !Available(); }

  size_t PieceLength() const {
    switch (type_) {
      case SoupMessageType::kMailbox:
      case SoupMessageType::kBinaryMail:
      case SoupMessageType::kBinaryNews:
        return kMailPieceLength;
      default:
        return kNewsLinePieceLength;
    }
  }

  bool IsLineEnd(char c) const {
    return c == '\n' || (c == '\r' && type_ == SoupMessageType::kMailbox);
  }

  // The next line or piece of a line, without its line end, in *line
  // (valid until the next read); *final tells whether it is the last one of
  // the file. False when no line is left or the file cannot be read on.
  //
  // The line is seen where it lies in the read block; only the part of one
  // that crosses into the next block is gathered in line_ (by Refill).
  bool NextLine(std::string_view* line, bool* final) {
    line_.clear();
    piece_start_ = piece_end_ = pos_;
    line_cut_ = false;
    const size_t limit = PieceLength();
    if (IsBinary() && !EnterBinaryMessage()) return false;
    while (true) {
      // A binary message ends where its length says, line end or not.
      if (IsBinary() && message_left_ == 0) {
        *final = AtEnd();
        *line = LineRead();
        return !failed_;
      }
      if (!Available()) {
        if (failed_ || LineLength() == 0) return false;
        *final = true;
        *line = LineRead();
        return true;
      }
      char c = buffer_[pos_];
      if (IsLineEnd(c)) {
        ++pos_;
        Consumed(1);
        // CR LF in a mailbox file is one line end, not two.
        if (c == '\r' && !AtEnd() && buffer_[pos_] == '\n') ++pos_;
        *final = AtEnd();
        *line = LineRead();
        return !failed_;
      }
      if (LineLength() == limit) {
        *final = false;
        line_cut_ = true;
        *line = LineRead();
        return true;
      }
      size_t stop = std::min(len_, pos_ + (limit - LineLength()));
      if (IsBinary()) stop = static_cast<size_t>(std::min<uint64_t>(stop, pos_ + message_left_));
      const std::string_view window(buffer_.data() + pos_, stop - pos_);
      const size_t found = type_ == SoupMessageType::kMailbox ? FindFirstOf(window, "\r\n")
                                                                : window.find('\n');
      TakeBytes(found == std::string_view::npos ? stop : pos_ + found);
    }
  }

  size_t LineLength() const { return line_.size() + (piece_end_ - piece_start_); }

  // Takes buffer_[pos_, end) into the line being read.
  void TakeBytes(size_t end) {
    if (piece_start_ == piece_end_) piece_start_ = pos_;
    piece_end_ = end;
    Consumed(end - pos_);
    pos_ = end;
  }

  std::string_view LineRead() {
    const std::string_view piece(buffer_.data() + piece_start_, piece_end_ - piece_start_);
    if (line_.empty()) {
      read_ = piece;
    } else {
      line_.append(piece);
      piece_start_ = piece_end_;
      read_ = line_;
    }
    return read_;
  }

  bool IsBinary() const {
    return type_ == SoupMessageType::kBinaryMail || type_ == SoupMessageType::kBinaryNews;
  }

  void Consumed(size_t n) {
    if (IsBinary()) message_left_ -= std::min<uint64_t>(n, message_left_);
  }

  // Binary files are framed by length: each message is its 4-byte length,
  // most significant byte first, and that many bytes. At the end of a
  // message the next length is read (across blocks if need be), and the
  // first line after it starts a new message. False at the end of the
  // file; a length cut short by the end of the file frames nothing.
  bool EnterBinaryMessage() {
    while (message_left_ == 0) {
      uint32_t length = 0;
      for (int i = 0; i < 4; ++i) {
        if (!Available()) return false;
        length = (length << 8) | static_cast<unsigned char>(buffer_[pos_++]);
      }
      message_left_ = length;
      new_message_ = true;
    }
    return true;
  }

  // Counting passes over a binary message whose cost cannot reach the cap
  // without cutting it into lines: each line takes at least one of its
  // bytes, so it is one message, whatever its lines say. False when the
  // next message is to be read line by line.
  bool PassOverSmallBinaryMessage() {
    if (!file_ || !IsBinary() || message_left_ != 0) return false;
    if (!EnterBinaryMessage()) {
      finished_ = true;
      return true;
    }
    const uint64_t length = message_left_;
    if (length + (length + 1) * kSoupStoredLineOverhead >= message_cap_) return false;
    // A length with no byte after it before the end of the file frames nothing.
    if (!Available()) {
      finished_ = true;
      return true;
    }
    StartMessage();
    new_message_ = false;
    while (message_left_ > 0 && Available()) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(len_ - pos_, message_left_));
      pos_ += n;
      message_left_ -= n;
    }
    return true;
  }

  // ---- Messages ----

  void StartMessage() {
    if (has_current_ && keep_lines_) ready_.push_back(std::move(current_));
    current_ = SoupMessage();
    current_.lines.swap(spare_list_);
    if (type_ == SoupMessageType::kMailbox || type_ == SoupMessageType::kMmdf) {
      current_.newsgroups = "Mail";
    }
    has_current_ = true;
    cost_ = 0;
    full_ = false;
    ++started_;
  }

  // Hands on a message that reached the size cap and goes on in a new one
  // with the same header fields.
  void ContinueMessage() {
    SoupMessage next;
    next.from = current_.from;
    next.newsgroups = current_.newsgroups;
    next.to = current_.to;
    next.message_id = current_.message_id;
    next.cc = current_.cc;
    next.bc = current_.bc;
    next.reply_to = current_.reply_to;
    next.date = current_.date;
    next.organization = current_.organization;
    next.subject = current_.subject;
    next.continues_previous = true;
    next.lines.swap(spare_list_);
    if (keep_lines_) ready_.push_back(std::move(current_));
    current_ = std::move(next);
    cost_ = 0;
    full_ = false;
    ++started_;
  }

  void StoreLine(std::string_view line, bool final) {
    if (!has_current_) return;  // before the first message of the file
    if (full_) ContinueMessage();
    if (keep_lines_) {
      // What is stored runs to the end of a piece the limit cut: the next
      // stored line goes on with it.
      if (line_cut_ && line.data() + line.size() == read_.data() + read_.size()) {
        current_.cut_lines.push_back(current_.lines.size());
      }
      if (spare_.empty()) {
        current_.lines.emplace_back(line);
      } else {
        current_.lines.push_back(std::move(spare_.back()));
        spare_.pop_back();
        current_.lines.back().assign(line);
      }
    }
    current_.holds_last_line_of_file = final;
    cost_ += line.size() + kSoupStoredLineOverhead;
    if (cost_ >= message_cap_) full_ = true;
  }

  // Header fields decide nothing about where a message ends, except the
  // address lists of type m: counting passes over them.
  void TakeField(std::string* field, std::string_view line) {
    if (keep_lines_ || type_ == SoupMessageType::kMailbox) Capture(field, line);
  }
  void JoinField(std::string* field, std::string_view line) {
    if (keep_lines_ || type_ == SoupMessageType::kMailbox) Join(field, line);
  }

  void HandleLine(std::string_view line, bool final) {
    switch (type_) {
      case SoupMessageType::kNewsBatch: NewsLine(line, final); break;
      case SoupMessageType::kMailbox: MailboxLine(line, final); break;
      case SoupMessageType::kMmdf: MmdfLine(line, final); break;
      case SoupMessageType::kBinaryMail:
      case SoupMessageType::kBinaryNews: BinaryLine(line, final); break;
      case SoupMessageType::kIgnored: break;
    }
  }

  void NewsLine(std::string_view line, bool final) {
    if (StartsWith(line, "#! rnews ")) {
      StartMessage();
      return;
    }
    if (!has_current_) return;
    std::string* field = CommonField(&current_, line);
    if (field == nullptr && StartsWith(line, "Newsgroups:")) field = &current_.newsgroups;
    if (field != nullptr) {
      TakeField(field, line);
    } else {
      StoreLine(line, final);
    }
  }

  // Lines that continue the address list of a "To:" line ending in ","
  // shortly before; true when the line went into To, Cc or Bc. Otherwise
  // *line may have lost its leading blanks and goes on as an ordinary line.
  bool ContinueAddressList(std::string_view* line) {
    if (to_line_ == 0 || line_number_ >= to_line_ + kAddressContinuationLines ||
        !EndsWithComma(current_.to)) {
      return false;
    }
    *line = TrimLeadingBlanks(*line);
    if (current_.to.size() + line->size() < kJoinedFieldLimit) {
      current_.to.append(*line);
      return true;
    }
    if (current_.cc.size() + line->size() < kJoinedFieldLimit) {
      AppendToList(&current_.cc, "CC:", *line);
      return true;
    }
    if (EndsWithComma(current_.cc) && current_.bc.size() + line->size() < kJoinedFieldLimit) {
      AppendToList(&current_.bc, "BC:", *line);
      return true;
    }
    // No room left in the fields: the address stays in the text rather than
    // being lost.
    return false;
  }

  void MailboxLine(std::string_view line, bool final) {
    ++line_number_;
    if (has_current_ && ContinueAddressList(&line)) return;
    // Two zero bytes end a message: the rest of the line is noise.
    std::optional<size_t> zero_pair = LastZeroPair(line);
    if (zero_pair) line = line.substr(0, *zero_pair + 1);
    if (!has_current_ || StartsWith(line, "From ")) StartMessage();
    if (std::string* field = CommonField(&current_, line)) {
      Capture(field, line);
      if (field == &current_.to) to_line_ = line_number_;
    } else if (StartsWithUpper(line, "CC:")) {
      Join(&current_.cc, line);
    } else if (StartsWithUpper(line, "BC:")) {
      Join(&current_.bc, line);
    } else {
      StoreLine(line, final);
    }
    if (zero_pair) StartMessage();
  }

  void MmdfLine(std::string_view line, bool final) {
    // Four 0x01 bytes end the current message; the line keeps the first of
    // them. Bytes after the separator (a writer that puts the next message's
    // first header line right after it) begin the next message.
    std::string_view rest;
    std::optional<size_t> separator = LastMmdfSeparator(line);
    if (separator) {
      rest = line.substr(*separator + 4);
      line = line.substr(0, *separator + 1);
    }
    if (StartsWith(line, "From ")) StartMessage();
    if (has_current_) {
      std::string* field = CommonField(&current_, line);
      if (field == nullptr && StartsWithUpper(line, "CC:")) field = &current_.cc;
      if (field == nullptr && StartsWithUpper(line, "BC:")) field = &current_.bc;
      if (field != nullptr) {
        TakeField(field, line);
      } else {
        StoreLine(line, final && rest.empty());
      }
    }
    if (separator) {
      StartMessage();
      if (!rest.empty()) MmdfLine(rest, final);
    }
  }

  void BinaryLine(std::string_view line, bool final) {
    if (new_message_ || !has_current_) {
      StartMessage();
      new_message_ = false;
      in_header_ = true;
    }
    // Header fields are taken from the header only: a body line such as
    // "From: ..." of a forwarded mail is text.
    if (in_header_ && line.empty()) in_header_ = false;
    if (!in_header_) {
      StoreLine(line, final);
      return;
    }
    if (StartsWith(line, "From:")) {
      TakeField(&current_.from, line);
      return;
    }
    std::string* field = CommonField(&current_, line);
    if (field == nullptr && StartsWith(line, "Newsgroups:")) field = &current_.newsgroups;
    if (field != nullptr) {
      TakeField(field, line);
    } else if (StartsWithUpper(line, "CC:")) {
      JoinField(&current_.cc, line);
    } else if (StartsWithUpper(line, "BC:")) {
      JoinField(&current_.bc, line);
    } else {
      StoreLine(line, final);
    }
  }

  FileSystem& fs_;
  std::function<void(double)> progress_;
  const size_t block_size_;
  const size_t message_cap_;
  const bool keep_lines_;

  std::unique_ptr<InputFile> file_;
  SoupMessageType type_ = SoupMessageType::kNewsBatch;
  uint64_t size_ = 0;
  std::string buffer_;
  uint64_t block_start_ = 0;  // file offset of buffer_[0]
  size_t pos_ = 0;
  size_t len_ = 0;
  bool skipping_ = false;  // type m: still passing over the first envelope
  bool at_end_ = false;
  bool failed_ = false;
  int error_ = 0;
  bool finished_ = false;
  // The line being read: what crossed from an earlier block, then
  // buffer_[piece_start_, piece_end_).
  std::string line_;
  size_t piece_start_ = 0;
  size_t piece_end_ = 0;
  std::string_view read_;  // the last line read
  bool line_cut_ = false;  // read_ stopped at the piece length, not at a line end

  uint64_t line_number_ = 0;  // type m: lines handed on so far
  uint64_t to_line_ = 0;      // type m: number of the last "To:" line, 0 for none
  uint64_t message_left_ = 0;  // types b and B: bytes of the message not yet read
  bool new_message_ = false;   // a length was read; its first line starts a message
  bool in_header_ = false;     // before the empty line that ends the header

  SoupMessage current_;
  bool has_current_ = false;
  size_t cost_ = 0;     // of the lines stored in current_
  bool full_ = false;   // current_ reached the cap; the next stored line continues it
  std::deque<SoupMessage> ready_;
  std::vector<std::string> spare_;  // line strings of messages handed on
  std::vector<std::string> spare_list_;  // an empty line list with room
  uint64_t started_ = 0;
};

SoupFileReader::SoupFileReader(FileSystem& fs, std::function<void(double)> progress,
                               size_t block_size, size_t message_cap)
    : splitter_(std::make_unique<SoupMessageSplitter>(fs, std::move(progress), block_size,
                                                      message_cap, /*keep_lines=*/true)) {}

SoupFileReader::~SoupFileReader() = default;
SoupFileReader::SoupFileReader(SoupFileReader&&) noexcept = default;
SoupFileReader& SoupFileReader::operator=(SoupFileReader&&) noexcept = default;

bool SoupFileReader::Open(const std::string& path, SoupMessageType type) {
  return splitter_->Open(path, type);
}

bool SoupFileReader::NextMessage(SoupMessage* message) { return splitter_->Next(message); }

bool SoupFileReader::read_failed() const { return splitter_->failed(); }

int SoupFileReader::error() const { return splitter_->error(); }

uint64_t SoupFileReader::position() const { return splitter_->position(); }

std::optional<uint64_t> CountMessages(FileSystem& fs, const std::string& path,
                                      SoupMessageType type, size_t block_size,
                                      size_t message_cap) {
  SoupMessageSplitter splitter(fs, {}, block_size, message_cap, /*keep_lines=*/false);
  if (!splitter.Open(path, type)) return std::nullopt;
  return splitter.Count();
}

// ---- AREAS ----

std::optional<SoupArea> ParseAreaLine(std::string_view line) {
  line = line.substr(0, std::min(line.find('\r'), line.find('\n')));
  std::string text;
  for (char c : line) {
    if (text.size() >= kSoupLineMax) break;
    if (c == '\t') {
      text.append("   ");
    } else {
      text.push_back(c);
    }
  }
  text.resize(std::min(text.size(), kSoupLineMax));
  if (text.empty()) return std::nullopt;

  std::string_view rest = text;
  auto next_field = [&rest]() {
    std::string_view field = rest.substr(0, rest.find(' '));
    rest = TrimLeadingBlanks(rest.substr(field.size()));
    return field;
  };
  SoupArea area;
  area.prefix = Cut(next_field(), kSoupPrefixMax);
  area.area_name = Cut(next_field(), kSoupAreaNameMax);
  std::string_view encoding = next_field();
  auto letter = [encoding](size_t i) { return i < encoding.size() ? encoding[i] : '\0'; };
  area.message_type = MessageTypeFromLetter(letter(0));
  area.index_type = IndexTypeFromLetter(letter(1));
  area.area_kind = AreaKindFromLetter(letter(2));
  return area;
}

std::vector<SoupArea> ParseAreas(std::string_view text, size_t* beyond_capacity,
                                 std::vector<std::string>* left_over) {
  std::vector<SoupArea> areas;
  if (beyond_capacity != nullptr) *beyond_capacity = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = FindFirstOf(text, "\r\n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(i, end - i);
    i = end + 1;
    if (raw.empty()) continue;
    if (areas.size() >= kMaxAreas) {
      if (beyond_capacity != nullptr) ++*beyond_capacity;
      if (left_over != nullptr) left_over->emplace_back(raw);
      continue;
    }
    if (std::optional<SoupArea> area = ParseAreaLine(raw)) areas.push_back(std::move(*area));
  }
  return areas;
}

// ---- File names ----

bool IsSafePrefix(std::string_view prefix) {
  return !prefix.empty() && prefix != "." && prefix != ".." &&
         prefix.find('/') == std::string_view::npos &&
         prefix.find('\0') == std::string_view::npos;
}

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

std::string JoinPath(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  return path.append(name);
}

}  // namespace

std::optional<std::string> FindFileIgnoringCase(FileSystem& fs, const std::string& dir,
                                                std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  if (fs.Exists(JoinPath(dir, name))) return std::string(name);
  bool ok = false;
  std::optional<std::string> found;
  for (const std::string& entry : fs.Find(dir, "*", &ok)) {
    if (!EqualIgnoringCase(entry, name)) continue;
    if (found) return std::nullopt;  // two names differ only in case: neither is meant more
    found = entry;
  }
  return found;
}

}  // namespace tarnmere
