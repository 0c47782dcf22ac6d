#include "fidonet/packet_writer.h"

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>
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
  if (line.size() < kOpeningLineMax) {
    out->append(line);
  } else {
    out->append(CutText(line, kOpeningLineMax - 1, utf8));
  }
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
  void PartText(const PktMessage& record, std::string_view part, const LocalTime& now,
                std::string* out);
  bool Append(std::string_view bytes, int* error);
  bool WriteGathered(int* error);
  void Abandon();
  std::string PendingName(const std::string& temp) const;
  // Publishes dir/name under the next packet name.
  std::optional<std::string> Publish(const std::string& in_dir, const std::string& name,
                                     bool sync_dir, int* error);
  void AbandonHeld();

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
  // The packed text of the part being written, kept for the next one.
  std::string part_text;

  // Finished packets waiting for CommitHeld, open and locked, under their
  // temporary names (pending names once CommitHeld has moved them).
  struct Held {
    std::unique_ptr<OutputFile> file;
    std::string dir;
    std::string name;
  };
  std::vector<Held> held;
  uint64_t held_bytes = 0;
  // Temporary names given in this run: a journal may still name the
  // pending form of one already published, which must not come back as
  // another packet's.
  std::unordered_set<std::string> used_temp_names;
};

bool PacketWriter::Impl::CreateTempFile(int* error) {
  const uint32_t start = random.Next(100000000);
  for (uint32_t attempt = 0; attempt < kTempNameTries; ++attempt) {
    std::string name = std::string(kTempPrefix)
                           .append(PadNumber((start + attempt) % 100000000, kTempDigits))
                           .append(kTempSuffix);
    if (used_temp_names.count(name)) continue;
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
    used_temp_names.insert(name);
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

void PacketWriter::Impl::PartText(const PktMessage& record, std::string_view part,
                                  const LocalTime& now, std::string* text) {
  const std::string from = ShortAddress(static_cast<uint16_t>(record.fromZone), record.origNet,
                                        record.origNode, static_cast<uint16_t>(record.fromPoint));
  std::string& out = *text;
  out.clear();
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
  if (memchr(out.data(), '\0', out.size()) != nullptr) std::replace(out.begin(), out.end(), '\0', ' ');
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

std::string PacketWriter::Impl::PendingName(const std::string& temp) const {
  std::string pending = temp.substr(0, temp.size() - kTempSuffix.size());
  if (!settings.pending_tag.empty()) pending.append(".").append(settings.pending_tag);
  return pending.append(kPendingSuffix);
}

std::optional<std::string> PacketWriter::Impl::Publish(const std::string& in_dir,
                                                       const std::string& name, bool sync_dir,
                                                       int* error) {
  uint32_t base = PacketNumberForTime(clock.Now());
  if (last_name_value) base = std::max(base, *last_name_value + 1);
  uint32_t used = base;
  auto names = [base, &used](uint32_t attempt) {
    used = base + attempt;
    return PacketFileName(used);
  };
  std::optional<std::string> published =
      PublishFile(fs, in_dir, name, names, kPacketNameTries, error, sync_dir);
  if (published) last_name_value = used;
  return published;
}

void PacketWriter::Impl::AbandonHeld() {
  // Removed while still locked, as an abandoned open packet is.
  for (Held& h : held) fs.Remove(PathInDirectory(h.dir, h.name));
  held.clear();
  held_bytes = 0;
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

PacketWriter::~PacketWriter() {
  AbandonPacket();
  impl_->AbandonHeld();
}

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
  if (line.size() <= kBodyLineMax) {
    impl_->AppendLine(line);
    return;
  }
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

  packed.text.swap(w.part_text);
  auto write_part = [&](std::string_view part) {
    const LocalTime now = w.clock.Now();
    packed.dateTime = FidoDateText(now);
    w.PartText(record, part, now, &packed.text);
    const size_t before = w.gathered.size();
    AppendPackedMessage(packed, &w.gathered);
    w.length += w.gathered.size() - before;
    return w.gathered.size() < Impl::kWriteBytes || w.WriteGathered(error);
  };
  bool ok = true;
  for (const std::string& part : w.parts) {
    if (!(ok = write_part(part))) break;
  }
  if (ok) ok = write_part(w.text);
  packed.text.swap(w.part_text);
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
    std::string pending = w.PendingName(w.temp_name);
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
  // The lock is held until the packet has its name, so that no sweep takes
  // it for a leftover in between.
  std::optional<std::string> name = w.Publish(w.dir, w.temp_name, /*sync_dir=*/true, error);
  if (!name) {
    // The hook may have recorded the temporary path as about to appear: the
    // caller takes that back before the packet goes (AbandonPacket).
    if (!w.before_publish) w.Abandon();
    return std::nullopt;
  }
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

bool PacketWriter::HoldPacket(int* error) {
  Impl& w = *impl_;
  if (!w.file) {
    *error = EBADF;
    return false;
  }
  static constexpr char kPacketEnd[2] = {0, 0};
  if (!w.Append(std::string_view(kPacketEnd, 2), error) || !w.WriteGathered(error)) {
    w.Abandon();
    return false;
  }
  w.held.push_back(Impl::Held{std::move(w.file), w.dir, w.temp_name});
  w.held_bytes += w.length;
  w.temp_name.clear();
  w.length = 0;
  return true;
}

size_t PacketWriter::HeldPackets() const { return impl_->held.size(); }

uint64_t PacketWriter::HeldBytes() const { return impl_->held_bytes; }

bool PacketWriter::CommitHeld(const RecordHeld& record, std::vector<std::string>* published,
                              int* error, bool sync_dir) {
  Impl& w = *impl_;
  published->clear();
  std::vector<std::string> pending_paths;
  std::vector<std::string> dirs;
  // Out of the leftover sweep's way first; nothing takes a pending packet
  // that no caller recorded for one that appeared, so the names need not
  // be durable before the barrier that makes the packets durable.
  for (Impl::Held& h : w.held) {
    std::string pending = w.PendingName(h.name);
    if (!w.fs.RenameNoReplace(PathInDirectory(h.dir, h.name), PathInDirectory(h.dir, pending),
                              error)) {
      w.AbandonHeld();
      return false;
    }
    h.name = std::move(pending);
    pending_paths.push_back(PathInDirectory(h.dir, h.name));
    if (std::find(dirs.begin(), dirs.end(), h.dir) == dirs.end()) dirs.push_back(h.dir);
  }
  // One barrier makes every packet and its pending name durable.
  for (const std::string& dir : dirs) {
    if (!w.fs.SyncFileSystem(dir, error)) {
      if (*error == 0) *error = EIO;
      w.AbandonHeld();
      return false;
    }
  }
  if (!pending_paths.empty() && !record(pending_paths)) {
    *error = EIO;
    w.AbandonHeld();
    return false;
  }
  size_t done = 0;
  for (; done < w.held.size(); ++done) {
    Impl::Held& h = w.held[done];
    std::optional<std::string> name = w.Publish(h.dir, h.name, /*sync_dir=*/false, error);
    if (!name) break;
    published->push_back(PathInDirectory(h.dir, *name));
    h.file->Close();
  }
  const bool all = done == w.held.size();
  if (sync_dir || !all) {
    for (const std::string& dir : dirs) w.fs.SyncDirectory(dir);
  }
  // The rest stay held, under their pending names, for the caller to take
  // back its record first.
  w.held.erase(w.held.begin(), w.held.begin() + static_cast<std::ptrdiff_t>(done));
  if (all) w.held_bytes = 0;
  return all;
}

void PacketWriter::AbandonHeld() { impl_->AbandonHeld(); }

void PacketWriter::LeaveHeld() {
  Impl& w = *impl_;
  for (Impl::Held& h : w.held) h.file->Close();
  w.held.clear();
  w.held_bytes = 0;
}

std::optional<std::string> PacketWriter::PublishPending(const std::string& pending_path,
                                                        int* error) {
  Impl& w = *impl_;
  std::unique_ptr<InputFile> file = w.fs.OpenRead(pending_path);
  if (!file || !file->TryLock()) {
    *error = file ? EBUSY : ENOENT;
    return std::nullopt;
  }
  const std::string dir = DirectoryOf(pending_path);
  const std::string name = pending_path.substr(pending_path.rfind('/') + 1);
  std::optional<std::string> published = w.Publish(dir, name, /*sync_dir=*/false, error);
  if (!published) return std::nullopt;
  return PathInDirectory(dir, *published);
}

}  // namespace tarnmere
