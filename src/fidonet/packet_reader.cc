#include "fidonet/packet_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/bytes.h"
#include "core/parse.h"
#include "core/text.h"

namespace tarnmere {

namespace {

constexpr size_t kSmallestBlock = 16;


// A kludge number: a decimal integer after any leading blanks, and nothing
// else; anything that is not exactly one such number, or does not fit the
// 16-bit field, reads 0.
int16_t KludgeNumber(std::string_view text) {
  // The configuration's number syntax, less its "$" hexadecimal form.
  if (text.find('$') != std::string_view::npos) return 0;
  std::optional<int32_t> value = ConvertNumber(text);
  if (!value || *value < std::numeric_limits<int16_t>::min() ||
      *value > std::numeric_limits<int16_t>::max()) {
    return 0;
  }
  return static_cast<int16_t>(*value);
}

// The characters from `from` up to the next ":" of line; empty when the line
// holds no ":" there.
std::string_view UpToColon(std::string_view line, size_t from) {
  size_t colon = line.find(':', from);
  if (colon == std::string_view::npos) return {};
  return line.substr(from, colon - from);
}

// The charset name of a CHRS, CHARSET or CODEPAGE kludge value: its first
// word; a bare code page number names the IBM code page.
std::string CharsetKludgeName(std::string_view value) {
  value = TrimBlanks(value);
  std::string_view name = value.substr(0, value.find(' '));
  if (!name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos) {
    return std::string("CP").append(name);
  }
  return std::string(name);
}

void InterpretKludge(std::string_view line, PktMessage* m) {
  if (line.empty() || line[0] != kKludgeMark) return;
  std::string_view keyword = line.substr(1);
  if (StartsWith(keyword, "FMPT")) {
    m->fromPoint = KludgeNumber(keyword.substr(4));
  } else if (StartsWith(keyword, "TOPT")) {
    m->toPoint = KludgeNumber(keyword.substr(4));
  } else if (StartsWith(keyword, "INTL ")) {
    m->toZone = KludgeNumber(UpToColon(keyword, 4));
  } else if (StartsWith(keyword, "MSGID:")) {
    m->fromZone = KludgeNumber(UpToColon(keyword, 6));
  } else if (StartsWith(keyword, "CHRS:")) {
    m->charset = CharsetKludgeName(keyword.substr(5));
  } else if (m->charset.empty() && StartsWith(keyword, "CHARSET:")) {
    m->charset = CharsetKludgeName(keyword.substr(8));
  } else if (m->charset.empty() && StartsWith(keyword, "CODEPAGE:")) {
    m->charset = CharsetKludgeName(keyword.substr(9));
  }
}

// Lines end with CR, and one LF right after the CR is skipped; a text holds
// no zero byte. Kludges count wherever they stand, the last one of a kind
// wins.
void ScanKludges(std::string_view text, PktMessage* m) {
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\r', i);
    if (end == std::string_view::npos) end = text.size();
    InterpretKludge(text.substr(i, std::min(end - i, kKludgeLineMax)), m);
    i = end;
    if (i < text.size()) ++i;
    if (i < text.size() && text[i] == '\n') ++i;
  }
}

}  // namespace

PacketReader::PacketReader(FileSystem& fs, size_t block_size)
    : fs_(fs), buffer_(std::max(block_size, kSmallestBlock), '\0') {}

void PacketReader::ResetReader() {
  file_.reset();
  header_ = PacketHeader();
  ClearMessage();
  end_ = PacketEnd::kNotEnded;
  pos_ = 0;
  data_end_ = 0;
  at_eof_ = false;
  base_ = 0;
  hash_started_ = false;
  hashed_ = 0;
  skipped_ = 0;
  text_too_long_ = false;
  read_error_ = false;
}

void PacketReader::ClearMessage() { message_.Clear(); }

bool PacketReader::OpenPacket(const std::string& path) {
  ResetReader();
  std::unique_ptr<InputFile> file = fs_.OpenRead(path);
  if (!file) return false;
  char bytes[kPacketHeaderSize];
  size_t got = 0;
  while (got < kPacketHeaderSize) {
    size_t n = file->Read(bytes + got, kPacketHeaderSize - got);
    if (n == 0) {
      if (file->error() != 0) end_ = PacketEnd::kReadError;
      break;
    }
    got += n;
  }
  // Too short to hold a header: not a packet we can judge, so it is left
  // for the caller to report and keep.
  std::optional<PacketHeader> header = DecodePacketHeader(std::string_view(bytes, got));
  if (!header) return false;
  header_ = *header;
  file_ = std::move(file);
  base_ = kPacketHeaderSize;
  std::memcpy(header_bytes_, bytes, kPacketHeaderSize);
  hashed_ = 0;
  ReadBlock();
  return true;
}

bool PacketReader::ClosePacket() {
  if (!file_) return false;
  file_.reset();
  return true;
}

void PacketReader::DropConsumed() {
  // A skim is followed by a fresh read from the start: no hash is needed.
  if (!skimming_ && pos_ > hashed_) PrefixHash();
  hashed_ = 0;
  base_ += pos_;
  size_t keep = Available();
  std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
  pos_ = 0;
  data_end_ = keep;
}

void PacketReader::SetHashKind(FingerprintKind kind) {
  if (hash_started_ && kind != hash_kind_) {
    throw std::logic_error("packet fingerprint changed after hashing began");
  }
  hash_kind_ = kind;
}

uint64_t PacketReader::PrefixHash() {
  // Each byte is hashed once, when it is asked for or leaves the buffer.
  const std::string_view fresh(buffer_.data() + hashed_, pos_ - hashed_);
  const std::string_view header(header_bytes_, kPacketHeaderSize);
  hashed_ = pos_;
  if (hash_kind_ == FingerprintKind::kFnv64) {
    hash_ = Fnv64(fresh, hash_started_ ? hash_ : Fnv64(header));
    hash_started_ = true;
    return hash_;
  }
  if (!hash_started_) {
    stripes_.Reset();
    stripes_.Update(header);
    hash_started_ = true;
  }
  stripes_.Update(fresh);
  return stripes_.Value();
}

bool PacketReader::SkipTo(uint64_t offset) {
  while (Position() < offset) {
    if (Available() == 0 && !ReadBlock()) {
      if (read_error_) end_ = PacketEnd::kReadError;
      return false;
    }
    pos_ += static_cast<size_t>(std::min<uint64_t>(Available(), offset - Position()));
  }
  return Position() == offset;
}

bool PacketReader::ReadBlock() {
  if (!file_ || at_eof_) return false;
  DropConsumed();
  size_t keep = data_end_;
  size_t got = file_->Read(buffer_.data() + keep, buffer_.size() - keep);
  if (got == 0) {
    at_eof_ = true;
    if (file_->error() != 0) read_error_ = true;
    return false;
  }
  data_end_ += got;
  return true;
}

bool PacketReader::Ensure(size_t n) {
  while (Available() < n) {
    if (!ReadBlock()) return false;
  }
  return true;
}

bool PacketReader::FindMessageStart() {
  for (;;) {
    if (!Ensure(2)) {
      // A lone 02 at the very end is the first byte of a cut message.
      bool cut = Available() == 1 && buffer_[pos_] == '\x02';
      end_ = cut ? PacketEnd::kTruncated : PacketEnd::kEndOfData;
      return false;
    }
    char first = buffer_[pos_];
    char second = buffer_[pos_ + 1];
    if (first == '\x02' && second == '\0') return true;
    if (first == '\0' && second == '\0') {
      end_ = PacketEnd::kEndMarker;
      return false;
    }
    ++pos_;
    ++skipped_;
  }
}

bool PacketReader::ReadUntil(std::string_view stops, size_t max, std::string* out) {
  for (;;) {
    if (Available() == 0 && !ReadBlock()) return false;
    std::string_view chunk(buffer_.data() + pos_, Available());
    size_t stop = FindFirstOf(chunk, stops);
    size_t run = stop == std::string_view::npos ? chunk.size() : stop;
    if (out->size() < max) out->append(chunk.substr(0, std::min(run, max - out->size())));
    pos_ += run;
    if (stop != std::string_view::npos) return true;
  }
}

bool PacketReader::ReadString(size_t max, std::string* out) {
  if (!ReadUntil(std::string_view("\0", 1), max, out)) return false;
  ++pos_;
  return true;
}

// The area line runs to the first CR; when the text ends before any CR the
// whole text is the area line.
bool PacketReader::ReadAreaLine() {
  pos_ += kAreaPrefix.size();
  if (!ReadUntil(std::string_view("\r\0", 2), kAreaNameMax, &message_.area)) return false;
  if (buffer_[pos_] == '\r') ++pos_;
  return true;
}

bool PacketReader::ReadMessage() {
  std::optional<PackedMessageHeader> packed =
      DecodePackedMessageHeader(std::string_view(buffer_.data() + pos_, Available()));
  pos_ += kPackedHeaderSize;
  message_.origNode = packed->origNode;
  message_.destNode = packed->destNode;
  message_.origNet = packed->origNet;
  message_.destNet = packed->destNet;
  message_.attribute = packed->attribute;
  message_.cost = packed->cost;

  // Skimming keeps nothing (a cap of 0): only the message bounds count.
  auto cap = [this](size_t max) { return skimming_ ? 0 : max; };
  if (!ReadString(cap(kDateTimeMax), &message_.dateTime) ||
      !ReadString(cap(kUserNameMax), &message_.toName) ||
      !ReadString(cap(kUserNameMax), &message_.fromName) ||
      !ReadString(cap(kSubjectMax), &message_.subject)) {
    return false;
  }
  Ensure(kAreaPrefix.size());
  if (StartsWith(std::string_view(buffer_.data() + pos_, Available()), kAreaPrefix) &&
      !ReadAreaLine()) {
    return false;
  }
  // The text is kept whole up to kMessageTextMax; the scan for the next
  // message starts after its zero byte either way.
  if (!ReadString(cap(kMessageTextMax + 1), &message_.text)) return false;
  if (skimming_) return true;
  if (message_.text.size() > kMessageTextMax) {
    text_too_long_ = true;
    message_.text.clear();
    message_.text.shrink_to_fit();
  }
  ScanKludges(message_.text, &message_);
  if (message_.toZone == 0) message_.toZone = message_.fromZone;
  return true;
}

bool PacketReader::SkimToEnd() {
  skimming_ = true;
  while (NextMessage()) {
  }
  skimming_ = false;
  return end_ != PacketEnd::kReadError;
}

bool PacketReader::NextMessage() {
  if (!file_ || end_ != PacketEnd::kNotEnded) return false;
  ClearMessage();
  text_too_long_ = false;
  if (!FindMessageStart() || !Ensure(kPackedHeaderSize) || !ReadMessage()) {
    ClearMessage();
    // Data that ran out because the file could not be read is no end.
    if (read_error_) end_ = PacketEnd::kReadError;
    else if (end_ == PacketEnd::kNotEnded) end_ = PacketEnd::kTruncated;
    return false;
  }
  return true;
}

}  // namespace tarnmere
