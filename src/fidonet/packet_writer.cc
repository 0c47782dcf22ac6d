#include "fidonet/packet_writer.h"

#include <errno.h>

#include <algorithm>
#include <utility>

#include "core/mime_words.h"
#include "core/serial_counter.h"
#include "core/text.h"
#include "runtime/publish_file.h"

namespace tarnmere {

namespace {

// A name the FidoNet software never takes for a packet (not "*.pkt").
constexpr std::string_view kTempPrefix = "TMPkt";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kPendingSuffix = ".pnd";
constexpr int kTempDigits = 8;
constexpr uint32_t kTempNameTries = 100;
constexpr uint32_t kPacketNameTries = 1000;

constexpr char kCr = '\r';
// Opening lines and the origin line, their CR included.
constexpr size_t kOpeningLineMax = 80;
constexpr size_t kBodyLineMax = 255;
constexpr size_t kPidTextMax = 40;
constexpr size_t kGateNoteMax = 60;
constexpr size_t kOriginTextMax = 59;
constexpr size_t kFromNameKept = 34;
constexpr std::string_view kTearSequence = "\r--- \r";

constexpr uint16_t kBaud = 9600;
constexpr uint16_t kPacketType = 2;
constexpr uint8_t kProductCodeLow = 0xFE;
constexpr uint8_t kRevisionMajor = 0;
constexpr uint8_t kRevisionMinor = 43;
constexpr uint16_t kCapWord = 0x0001;
constexpr uint16_t kCapWordCopy = 0x0100;
constexpr uint16_t kPrivate = 0x0001;
constexpr uint16_t kDefaultCost = 5;

uint32_t PacketNumberForTime(const LocalTime& t) {
  auto byte = [](int v) { return static_cast<uint32_t>(v) & 0xFFu; };
  uint32_t value = byte(t.hour) | byte(t.minute) << 8 | byte(t.second) << 16 |
                   byte(t.hundredths) << 24;
  return value + 1;
}

std::string PacketFileName(uint32_t value) { return EightHexDigits(value).append(".PKT"); }

std::string Number(int16_t value) { return std::to_string(static_cast<uint16_t>(value)); }

// zone ":" net "/" node, then "." point only when the point is not 0.
std::string ShortAddress(uint16_t zone, uint16_t net, uint16_t node, uint16_t point) {
  std::string out = std::to_string(zone).append(":").append(std::to_string(net));
  out.append("/").append(std::to_string(node));
  if (point != 0) out.append(".").append(std::to_string(point));
  return out;
}

// A line cut so that its CR still ends it within kOpeningLineMax bytes.
void AddOpeningLine(std::string* out, bool utf8, std::string_view line) {
  out->append(CutText(line, kOpeningLineMax - 1, utf8));
  out->push_back(kCr);
}

// A zero byte would end a string of the packed message early.
std::string WithoutZeros(std::string text) {
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

// "A" to "Z", then "AA", "AB" ... "ZZ", "AAA" and so on.
std::string PartLetter(size_t index) {
  std::string letters;
  for (size_t n = index + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

bool IsTempPacketName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size()) return false;
  if (!StartsWith(name, kTempPrefix) || name.substr(name.size() - kTempSuffix.size()) != kTempSuffix)
    return false;
  std::string_view digits = name.substr(kTempPrefix.size(), kTempDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

PacketHeader NewPacketHeader(const FidoAddress& origin, const FidoAddress& destination,
                             const LocalTime& t) {
  PacketHeader h;
  h.origNode = origin.node;
  h.destNode = destination.node;
  h.year = static_cast<uint16_t>(t.year);
  h.month = static_cast<uint16_t>(t.month - 1);
  h.day = static_cast<uint16_t>(t.day);
  h.hour = static_cast<uint16_t>(t.hour);
  h.minute = static_cast<uint16_t>(t.minute);
  h.second = static_cast<uint16_t>(t.second);
  h.baud = kBaud;
  h.packetType = kPacketType;
  h.origNet = origin.net;
  h.destNet = destination.net;
  h.productCodeLow = kProductCodeLow;
  h.revisionMajor = kRevisionMajor;
  h.password.fill(' ');
  h.qOrigZone = origin.zone;
  h.qDestZone = destination.zone;
  h.auxNet = 0;
  h.capWordCopy = kCapWordCopy;
  h.productCodeHigh = 0;
  h.revisionMinor = kRevisionMinor;
  h.capWord = kCapWord;
  h.origZone = origin.zone;
  h.destZone = destination.zone;
  h.origPoint = origin.point;
  h.destPoint = destination.point;
  h.productData = 0;
  return h;
}

}  // namespace

std::string PacketNameForTime(const LocalTime& t) {
  return EightHexDigits(PacketNumberForTime(t));
}

uint32_t ClockSerial(const LocalTime& t, Random& random) {
  return ClockSerialNumber(t, random.Next(static_cast<uint32_t>(std::max(t.second, 0))));
}

std::string FidoDateText(const LocalTime& t) {
  std::string out = TwoDigits(t.day);
  out.append(" ").append(MonthAbbreviation(t.month)).append(" ").append(TwoDigits(t.year % 100));
  out.append("  ").append(TwoDigits(t.hour)).append(":").append(TwoDigits(t.minute));
  out.append(":").append(TwoDigits(t.second));
  return out;
}

std::string PendingPacketPattern(const std::string& tag) {
  return std::string(kTempPrefix).append("*.").append(tag).append(kPendingSuffix);
}

size_t RemoveLeftoverTempPackets(FileSystem& fs, const std::string& dir) {
  bool ok = false;
  size_t removed = 0;
  std::string pattern = std::string(kTempPrefix).append("*").append(kTempSuffix);
  for (const std::string& name : fs.Find(dir, pattern, &ok)) {
    if (!IsTempPacketName(name)) continue;  // Find ignores letter case
    const std::string path = PathInDirectory(dir, name);
    std::unique_ptr<InputFile> file = fs.OpenRead(path);
    // A run still writing it holds its lock.
    if (!file || !file->TryLock()) continue;
    if (fs.Remove(path)) ++removed;
  }
  return removed;
}

struct PacketWriter::Impl {
  Impl(FileSystem& fs, Clock& clock, Random& random, SerialCounter& serials,
       PacketWriterSettings settings)
      : fs(fs), clock(clock), random(random), serials(serials) {
    SetSettings(std::move(settings));
  }
  void SetSettings(PacketWriterSettings s) {
    settings = std::move(s);
    settings.pid_text = CutText(settings.pid_text, kPidTextMax, settings.utf8_text);
    settings.gate_note = CutText(settings.gate_note, kGateNoteMax, settings.utf8_text);
    settings.origin_text = CutText(settings.origin_text, kOriginTextMax, settings.utf8_text);
  }

  bool CreateTempFile(int* error);
  void AppendLine(std::string_view line);
  void ClosePart();
  std::string PartText(const PktMessage& record, std::string_view part, const LocalTime& now);
  bool Append(std::string_view bytes, int* error);
  bool WriteGathered(int* error);
  void Abandon();

  FileSystem& fs;
  Clock& clock;
  Random& random;
  SerialCounter& serials;
  PacketWriterSettings settings;

  // The open packet.
  std::unique_ptr<OutputFile> file;
  std::string dir;
  std::string temp_name;
  PacketHeader header;
  uint64_t length = 0;  // written and gathered
  // Bytes of whole messages not yet written: a packet goes to its file in
  // a few large writes instead of one per message.
  std::string gathered;
  static constexpr size_t kWriteBytes = 256 * 1024;
  // The last packet name value used in this run; names never go back.
  std::optional<uint32_t> last_name_value;
  BeforePublish before_publish;

  // The text: finished parts, then the part being filled.
  std::vector<std::string> parts;
  std::string text;
};

bool PacketWriter::Impl::CreateTempFile(int* error) {
  const uint32_t start = random.Next(100000000);
  for (uint32_t attempt = 0; attempt < kTempNameTries; ++attempt) {
    std::string name = std::string(kTempPrefix)
                           .append(PadNumber((start + attempt) % 100000000, kTempDigits))
                           .append(kTempSuffix);
    const std::string path = PathInDirectory(dir, name);
    int create_error = 0;
    std::unique_ptr<OutputFile> created = fs.CreateExclusive(path, &create_error);
    if (!created) {
      if (create_error == EEXIST) continue;
      *error = create_error != 0 ? create_error : EIO;
      return false;
    }
    // A sweep of another run may have taken it for a leftover between the
    // create and the lock; then it is gone or about to go.
    if (!created->LockExclusive(false) || !created->IsStillAt(path)) continue;
    file = std::move(created);
    temp_name = std::move(name);
    return true;
  }
  *error = EEXIST;
  return false;
}

void PacketWriter::Impl::AppendLine(std::string_view line) {
  if (text.size() + line.size() > kPartTextMax) ClosePart();
  text.append(line);
  text.push_back(kCr);
}

void PacketWriter::Impl::ClosePart() {
  text.append(">>>> Message truncated (").append(PartLetter(parts.size())).append(") <<<< \r");
  parts.push_back(std::move(text));
  text.clear();
  AppendLine(" ");
  AppendLine(std::string(" >>>> Continued (").append(PartLetter(parts.size())).append(") <<<< "));
  AppendLine(" ");
}

std::string PacketWriter::Impl::PartText(const PktMessage& record, std::string_view part,
                                         const LocalTime& now) {
  const std::string from = ShortAddress(static_cast<uint16_t>(record.fromZone), record.origNet,
                                        record.origNode, static_cast<uint16_t>(record.fromPoint));
  std::string out;
  auto opening = [&](std::string_view line) { AddOpeningLine(&out, settings.utf8_text, line); };
  if (!record.area.empty()) opening(std::string(kAreaPrefix).append(record.area));
  if (record.fromPoint != 0) opening(std::string("\x01" "FMPT ").append(Number(record.fromPoint)));
  if (record.toPoint != 0) opening(std::string("\x01" "TOPT ").append(Number(record.toPoint)));
  const uint32_t serial = serials.Take(ClockSerial(now, random));
  opening("\x01MSGID: " + from + " " + EightHexDigits(serial));
  opening("\x01PID: " + settings.pid_text);
  opening(std::string("\x01REPLYTO ")
              .append(ShortAddress(header.qOrigZone, header.origNet, header.origNode,
                                   header.origPoint)));
  if (!settings.gate_note.empty()) opening("\x01" + settings.gate_note);
  out.append(part);
  out.append(kTearSequence);
  if (!settings.origin_text.empty() && record.area.size() > 1) {
    opening(" * Origin: " + settings.origin_text + " (" + from + ")");
  }
  return WithoutZeros(std::move(out));
}

bool PacketWriter::Impl::Append(std::string_view bytes, int* error) {
  gathered.append(bytes);
  length += bytes.size();
  return gathered.size() < kWriteBytes || WriteGathered(error);
}

bool PacketWriter::Impl::WriteGathered(int* error) {
  const bool written = file->Append(gathered);
  gathered.clear();
  if (!written) *error = file->error() ? file->error() : EIO;
  return written;
}

void PacketWriter::Impl::Abandon() {
  if (!file) return;
  // Removed while still locked, so no sweep of another run meets it half.
  fs.Remove(PathInDirectory(dir, temp_name));
  file.reset();
  temp_name.clear();
  gathered.clear();
  length = 0;
}

PacketWriter::PacketWriter(FileSystem& fs, Clock& clock, Random& random, SerialCounter& serials,
                           PacketWriterSettings settings)
    : impl_(std::make_unique<Impl>(fs, clock, random, serials, std::move(settings))) {}

PacketWriter::~PacketWriter() { AbandonPacket(); }

bool PacketWriter::CreatePacket(const std::string& dir, const FidoAddress& origin,
                                const FidoAddress& destination, int* error) {
  Impl& w = *impl_;
  w.Abandon();
  w.dir = dir;
  if (!w.CreateTempFile(error)) return false;
  w.header = NewPacketHeader(origin, destination, w.clock.Now());
  if (!w.Append(EncodePacketHeader(w.header), error)) {
    w.Abandon();
    return false;
  }
  return true;
}

void PacketWriter::BeginMessage() {
  impl_->parts.clear();
  impl_->text.clear();
}

void PacketWriter::AppendBodyLine(std::string_view line) {
  // A longer line goes in pieces rather than losing its end.
  const bool utf8 = impl_->settings.utf8_text;
  do {
    std::string piece = CutText(line, kBodyLineMax, utf8);
    if (piece.empty() && !line.empty()) piece = std::string(line.substr(0, 1));
    impl_->AppendLine(piece);
    line.remove_prefix(piece.size());
  } while (!line.empty());
}

bool PacketWriter::WriteMessage(const PktMessage& record, int* error) {
  Impl& w = *impl_;
  if (!w.file) {
    *error = EBADF;
    return false;
  }
  PktMessage packed;
  packed.origNode = record.origNode;
  packed.destNode = record.destNode;
  packed.origNet = record.origNet;
  packed.destNet = record.destNet;
  packed.attribute = record.attribute | (record.area.empty() ? kPrivate : 0);
  packed.cost = record.cost != 0 ? record.cost : kDefaultCost;
  const bool utf8 = w.settings.utf8_text;
  packed.toName =
      record.toName.empty() ? "All" : WithoutZeros(CutText(record.toName, kUserNameMax, utf8));
  packed.fromName = record.fromName.size() < 2
                        ? "Sysop"
                        : WithoutZeros(CutText(record.fromName, kFromNameKept, utf8));
  packed.subject = WithoutZeros(CutText(record.subject, kSubjectMax, utf8));

  auto write_part = [&](std::string_view part) {
    const LocalTime now = w.clock.Now();
    packed.dateTime = FidoDateText(now);
    packed.text = w.PartText(record, part, now);
    return w.Append(EncodePackedMessage(packed), error);
  };
  bool ok = true;
  for (const std::string& part : w.parts) {
    if (!(ok = write_part(part))) break;
  }
  if (ok) ok = write_part(w.text);
  if (ok) return true;
  // A failed write leaves the file's end unknown: the packet, none of whose
  // messages was delivered yet, is abandoned.
  w.Abandon();
  return false;
}

uint64_t PacketWriter::PacketLength() const { return impl_->length; }

std::optional<std::string> PacketWriter::FinishPacket(int* error) {
  Impl& w = *impl_;
  if (!w.file) {
    *error = EBADF;
    return std::nullopt;
  }
  static constexpr char kPacketEnd[2] = {0, 0};
  bool ended = w.Append(std::string_view(kPacketEnd, 2), error) && w.WriteGathered(error);
  if (ended && !w.file->Sync()) {
    *error = w.file->error() ? w.file->error() : EIO;
    ended = false;
  }
  if (!ended) {
    w.Abandon();
    return std::nullopt;
  }
  if (w.before_publish) {
    // A packet about to appear is first moved out of the leftover sweep's
    // way ("TMPkt*.pnd"): once its caller records it, only that caller may
    // decide it never appeared and remove it.
    std::string pending = w.temp_name.substr(0, w.temp_name.size() - kTempSuffix.size());
    if (!w.settings.pending_tag.empty()) pending.append(".").append(w.settings.pending_tag);
    pending.append(kPendingSuffix);
    if (!w.fs.RenameNoReplace(PathInDirectory(w.dir, w.temp_name),
                              PathInDirectory(w.dir, pending), error)) {
      w.Abandon();
      return std::nullopt;
    }
    w.temp_name = pending;
    w.fs.SyncDirectory(w.dir);
    if (!w.before_publish(PathInDirectory(w.dir, w.temp_name))) {
      *error = EIO;
      w.Abandon();
      return std::nullopt;
    }
  }
  uint32_t base = PacketNumberForTime(w.clock.Now());
  if (w.last_name_value) base = std::max(base, *w.last_name_value + 1);
  uint32_t used = base;
  auto names = [base, &used](uint32_t attempt) {
    used = base + attempt;
    return PacketFileName(used);
  };
  // The lock is held until the packet has its name, so that no sweep takes
  // it for a leftover in between.
  std::optional<std::string> name = PublishFile(w.fs, w.dir, w.temp_name, names,
                                                kPacketNameTries, error);
  if (!name) {
    // The hook may have recorded the temporary path as about to appear: the
    // caller takes that back before the packet goes (AbandonPacket).
    if (!w.before_publish) w.Abandon();
    return std::nullopt;
  }
  w.last_name_value = used;
  w.file->Close();
  w.file.reset();
  w.temp_name.clear();
  w.length = 0;
  return PathInDirectory(w.dir, *name);
}

void PacketWriter::AbandonPacket() { impl_->Abandon(); }

void PacketWriter::SetSettings(PacketWriterSettings settings) {
  impl_->SetSettings(std::move(settings));
}

void PacketWriter::LeavePacket() {
  Impl& w = *impl_;
  if (w.file) w.file->Close();
  w.file.reset();
  w.temp_name.clear();
  w.length = 0;
}

void PacketWriter::SetBeforePublish(BeforePublish hook) { impl_->before_publish = std::move(hook); }

}  // namespace tarnmere
