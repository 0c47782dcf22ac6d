#include "tofidonet/holmgate_flow.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <set>

#include "core/bytes.h"
#include "core/charsets.h"
#include "core/mime_words.h"
#include "core/parse.h"
#include "core/text.h"
#include "soup/soup_format.h"

namespace tarnmere {

namespace {

bool AtLeast(const std::string& s, size_t n) { return s.size() >= n; }

// What a journal's link names as the target of a pending packet: its final
// name is chosen only when it is published.
constexpr std::string_view kLinkTarget = "*.PKT";

// The AREAS line of an area left for a later run.
std::string AreasLine(const SoupArea& a) {
  std::string line = a.prefix;
  line.append("\t").append(a.area_name).append("\t");
  line.push_back(MessageTypeLetter(a.message_type));
  line.push_back(IndexTypeLetter(a.index_type));
  if (char kind = AreaKindLetter(a.area_kind)) line.push_back(kind);
  line.push_back('\n');
  return line;
}

}  // namespace

struct HolmgateFlow::AreaRun {
  const SoupArea* area = nullptr;
  std::string path;        // the area's message file
  uint64_t file_size = 0;
  uint64_t head_hash = 0;
  uint64_t done = 0;       // messages in packets that have appeared
  // For each packet held for the group commit, the messages converted
  // with it and every packet before it.
  std::vector<uint64_t> held;
  uint64_t count = 0;      // messages in the file
};

HolmgateFlow::HolmgateFlow(Run& run)
    : run_(run),
      journal_(run.fs(), run.StartDirectory(), kAreaJournalPrefix),
      serials_(run.fs(), run, run.StartDirectory() + std::string(kSerialStateFileName),
               "MSGID serial file"),
      writer_(run.fs(), run.rt().clock, run.rt().random, serials_, PacketWriterSettings{}) {
  // Made durable once per packet, before the packet may appear: a serial in
  // a packet that appeared is never given again, even after a power cut.
  serials_.SetSyncEach(false);
  // One locked update of the serial file per block of numbers, not per message.
  serials_.SetBlockSize(kSerialBlock);
}

void HolmgateFlow::Convert() {
  const GateConfig& cfg = run_.config;
  soup_dir_ = AddTrailingSeparator(cfg.SoupDir);
  inbound_dir_ = AddTrailingSeparator(cfg.InboundDir);
  writer_.SetSettings(PacketWriterSettings{cfg.PidText, cfg.GateNote, cfg.OriginText, PendingTag(),
                                           IsUtf8Charset(cfg.FidoCharset)});
  FileSystem& fs = run_.fs();

  if (!fs.IsDirectory(soup_dir_)) {
    run_.ClearStatusLine();
    run_.Warn("Could not scan directory " + cfg.SoupDir);
    return;
  }
  if (!RecoverJournals()) return;
  RemoveLeftoverTempPackets(fs, inbound_dir_);

  std::optional<std::string> areas_name = FindFileIgnoringCase(fs, soup_dir_, kAreasFileName);
  std::string areas_text;
  if (!areas_name || !fs.ReadWhole(soup_dir_ + *areas_name, &areas_text)) {
    run_.Fatal("Could not read \"areas\" file - aborting", 2);
  }
  const std::string areas_path = soup_dir_ + *areas_name;

  size_t beyond = 0;
  std::vector<std::string> left_over;
  std::vector<SoupArea> areas = ParseAreas(areas_text, &beyond, &left_over);
  for (size_t k = 0; k < beyond; ++k) {
    run_.console().WriteLine("Soup.ReadArea.AddArea: Too many areas " +
                             std::to_string(areas.size()));
  }

  std::vector<SoupArea> kept;
  bool stopped = false;
  for (size_t i = 0; i < areas.size(); ++i) {
    if (stopped) {
      kept.push_back(areas[i]);
      continue;
    }
    switch (ConvertArea(i + 1, areas.size(), areas[i])) {
      case AreaOutcome::kConverted:
      case AreaOutcome::kDropped:
        break;
      case AreaOutcome::kKept:
        kept.push_back(areas[i]);
        break;
      case AreaOutcome::kStop:
        kept.push_back(areas[i]);
        stopped = true;
        break;
    }
  }
  ForgetConvertedAreas();
  FinishAreas(kept, left_over, areas_path);
}

// A journal left by a killed run may name a group of packets that were
// whole and durable but had not all appeared yet: each one still pending is
// published, as the journal already counts its messages. One of an earlier
// version may name a single packet that was complete but had not yet
// appeared: when its temporary file is still there it never appeared (and
// is removed, its messages converted again); when it is gone it did, and
// its messages count as converted.
bool HolmgateFlow::RecoverJournals() {
  FileSystem& fs = run_.fs();
  std::set<std::string> recorded;
  for (const std::string& path : journal_.List()) {
    bool unreadable = false;
    std::optional<JournalRecord> r = journal_.Load(path, &unreadable);
    if (!r || (r->pending.empty() && r->links.empty())) continue;
    if (r->packet.rfind(soup_dir_, 0) != 0) {
      // another SOUP directory's run
      if (!r->pending.empty()) recorded.insert(r->pending);
      for (const PendingLink& l : r->links) recorded.insert(l.temp);
      continue;
    }
    if (!r->links.empty()) {
      // A killed run may have left the journal renamed but not yet durable:
      // made durable first, it cannot vanish in a power cut after its
      // packets appeared.
      fs.SyncDirectory(DirectoryOf(path));
      if (!PublishGroup(*r)) return false;
      r->links.clear();
      if (r->pending.empty()) {
        int error = 0;
        if (!journal_.Save(*r, &error)) {
          run_.Fatal("Could not write " + path + " - " + FailureReason(error), 2);
        }
        continue;
      }
    }
    const std::string pending = r->pending;
    const bool appeared = !fs.Exists(pending);
    if (appeared) r->messages = r->pending_offset;
    r->pending.clear();
    r->pending_offset = 0;
    int error = 0;
    if (!journal_.Save(*r, &error)) {
      run_.Fatal("Could not write " + path + " - " + FailureReason(error), 2);
    }
    // Only now: removed before the journal forgot it, a packet that never
    // appeared would look to a later run as if it had.
    if (!appeared && fs.Remove(pending)) fs.SyncDirectory(DirectoryOf(pending));
  }
  SweepUnrecordedPending(recorded);
  return true;
}

bool HolmgateFlow::PublishGroup(const JournalRecord& r) {
  FileSystem& fs = run_.fs();
  std::set<std::string> dirs;
  bool published = true;
  int error = 0;
  for (const PendingLink& l : r.links) {
    // The names a killed run gave may not be durable yet either: every
    // directory is synced before the journal forgets the group.
    dirs.insert(DirectoryOf(l.temp));
    if (!fs.Exists(l.temp)) continue;  // it appeared
    if (!writer_.PublishPending(l.temp, &error)) {
      published = false;
      break;
    }
  }
  for (const std::string& dir : dirs) fs.SyncDirectory(dir);
  if (published) return true;
  run_.ClearStatusLine();
  run_.Warn("Could not write a packet in " + run_.config.InboundDir + " - " +
            FailureReason(error));
  run_.SetKeptForLater();
  return false;
}

void HolmgateFlow::SweepUnrecordedPending(const std::set<std::string>& recorded) {
  FileSystem& fs = run_.fs();
  // A run stopped after a packet of ours was set to appear but before its
  // journal said so left it under a pending name that no journal records:
  // its messages are converted again, so it goes. One still being
  // published is locked by its run.
  for (const std::string& name : fs.Find(inbound_dir_, PendingPacketPattern(PendingTag()), nullptr)) {
    const std::string path = inbound_dir_ + name;
    if (recorded.count(path)) continue;
    std::unique_ptr<InputFile> file = fs.OpenRead(path);
    if (file && file->TryLock() && fs.Remove(path)) fs.SyncDirectory(inbound_dir_);
  }
}

std::string HolmgateFlow::PendingTag() {
  return EightHexDigits(static_cast<uint32_t>(Fnv64(run_.StartDirectory())));
}

std::optional<uint64_t> HolmgateFlow::HeadHash(const std::string& path) {
  std::unique_ptr<InputFile> in = run_.fs().OpenRead(path);
  if (!in) return std::nullopt;
  std::string head(kAreaHeadBytes, '\0');
  size_t got = 0;
  while (got < head.size()) {
    size_t n = in->Read(head.data() + got, head.size() - got);
    if (n == 0) break;
    got += n;
  }
  if (in->error() != 0) return std::nullopt;
  head.resize(got);
  return Fnv64(head);
}

HolmgateFlow::AreaOutcome HolmgateFlow::ConvertArea(size_t number, size_t count,
                                                    const SoupArea& area) {
  const GateConfig& cfg = run_.config;
  FileSystem& fs = run_.fs();
  Console& con = run_.console();

  con.Write(Displayable(std::to_string(number) + "/" + std::to_string(count) + ": " +
                        area.area_name + " : "));
  area_column_ = con.Column();

  // The prefix names a file that is read and then deleted: it must name
  // one inside the SOUP directory.
  if (!IsSafePrefix(area.prefix)) {
    run_.ClearStatusLine();
    run_.Warn(Displayable("Area " + area.area_name + " names the file \"" + area.prefix +
                          ".msg\" outside the SOUP directory - not converted"));
    return AreaOutcome::kKept;
  }

  AreaRun a;
  a.area = &area;
  const std::string file_name = area.prefix + std::string(kMessageFileExtension);
  std::optional<std::string> found = FindFileIgnoringCase(fs, soup_dir_, file_name);
  a.path = soup_dir_ + (found ? *found : file_name);
  const std::string journal_path = journal_.PathFor(a.path);
  bool unreadable = false;
  std::optional<JournalRecord> journal = journal_.Load(journal_path, &unreadable);

  FileInfo info;
  if (!found || !fs.Stat(a.path, &info)) {
    run_.ClearStatusLine();
    if (journal) {
      // Converted whole by a run that was stopped just after deleting it.
      journal_.Remove(a.path);
      return AreaOutcome::kConverted;
    }
    run_.Warn(Displayable("Could not read " + area.prefix + " soup package"));
    return found ? AreaOutcome::kKept : AreaOutcome::kDropped;
  }
  a.file_size = info.size;
  std::optional<uint64_t> head = HeadHash(a.path);
  if (head) a.head_hash = *head;
  if (journal && head && journal->packet == a.path && journal->packet_size == a.file_size &&
      journal->prefix_hash == a.head_hash) {
    a.done = journal->messages;
  } else if (journal) {
    journal_.Remove(a.path);  // about another file of that name
  }

  con.Status("Reading...");
  std::optional<uint64_t> counted = head ? CountMessages(fs, a.path, area.message_type)
                                         : std::nullopt;
  if (!counted) {
    run_.ClearStatusLine();
    run_.Warn(Displayable("Could not read " + area.prefix + " soup package"));
    return AreaOutcome::kKept;
  }
  a.count = *counted;
  if (run_.log.IsOpen()) {
    run_.log.LogLine(kSummaryCode,
                     Displayable(std::to_string(number) + "/" + std::to_string(count) + ": " +
                                 area.area_name + ": " + std::to_string(a.count)));
  }

  // Every message went into packets that appeared, but the file was not
  // deleted yet: no packet is made for it again.
  bool all_done = a.done >= a.count && a.done > 0;
  if (!all_done) {
    if (!StartPacket()) return AreaOutcome::kStop;

    // A large file shows how far it is read, on a terminal only: without
    // one, every figure would stand on a line of its own.
    std::function<void(double)> progress;
    if (con.terminal()) {
      progress = [&con](double percent) {
        char figure[16];
        snprintf(figure, sizeof figure, "%4.1f%%", percent);
        con.Write(figure);
        con.MoveToColumn(con.Column() - 5);
      };
    }
    SoupFileReader reader(fs, progress);
    if (!reader.Open(a.path, area.message_type)) {
      writer_.AbandonPacket();
      run_.ClearStatusLine();
      run_.Warn(Displayable("Could not read " + area.prefix + " soup package"));
      return AreaOutcome::kKept;
    }
    SoupMessage message;
    uint64_t j = 0;
    for (; j < a.done && reader.NextMessage(&message); ++j) {
    }
    while (reader.NextMessage(&message)) {
      ++j;
      if (!ConvertMessage(a, j, message)) {
        CommitBeforeStop(a);
        return AreaOutcome::kStop;
      }
      // The last two messages of an area always share the open packet.
      if (j + 1 < a.count &&
          writer_.PacketLength() > (uint64_t{cfg.MaxPktSize} - 1) * 1024) {
        if (!HoldPacket(a, j)) return AreaOutcome::kStop;
        if (!StartPacket()) {
          CommitBeforeStop(a);
          return AreaOutcome::kStop;
        }
      }
      run_.ReleaseTimeSlice();
    }
    if (reader.read_failed() || j < a.done) {
      // What was converted appears; the rest waits for a later run.
      run_.ClearStatusLine();
      run_.Warn(Displayable("Could not read " + area.prefix + " soup package - " +
                            FailureReason(reader.error())));
      if (j <= a.done) {
        writer_.AbandonPacket();
      } else if (!HoldPacket(a, j) || !CommitGroup(a)) {
        return AreaOutcome::kStop;
      }
      return AreaOutcome::kKept;
    }
    run_.MemoryCheckpoint();
    run_.ClearStatusLine();
    if (!HoldPacket(a, j) || !CommitGroup(a)) return AreaOutcome::kStop;
  } else {
    run_.ClearStatusLine();
  }

  if (!fs.Remove(a.path)) {
    run_.Warn(Displayable("Could not delete " + a.path + " - it stays for a later run"));
    return AreaOutcome::kKept;
  }
  converted_areas_.push_back(a.path);
  run_.ReleaseTimeSlice();
  return AreaOutcome::kConverted;
}

bool HolmgateFlow::StartPacket() {
  const GateConfig& cfg = run_.config;
  int error = 0;
  if (writer_.CreatePacket(inbound_dir_, cfg.GateAddress, cfg.OwnAddress, &error)) return true;
  StopWriting(error);
  return false;
}

void HolmgateFlow::StopWriting(int error) {
  writer_.AbandonPacket();
  run_.ClearStatusLine();
  run_.Warn("Could not write a packet in " + run_.config.InboundDir + " - " +
            FailureReason(error));
  run_.SetKeptForLater();
}

bool HolmgateFlow::HoldPacket(AreaRun& a, uint64_t messages_after) {
  int error = 0;
  if (!writer_.HoldPacket(&error)) {
    StopWriting(error);
    CommitBeforeStop(a);
    return false;
  }
  a.held.push_back(messages_after);
  if (writer_.HeldPackets() < kGroupPackets && writer_.HeldBytes() < kGroupBytes) return true;
  return CommitGroup(a);
}

bool HolmgateFlow::CommitGroup(AreaRun& a, bool warn) {
  if (writer_.HeldPackets() == 0) return true;
  JournalRecord record;
  record.packet = a.path;
  record.messages = a.held.back();
  record.prefix_hash = a.head_hash;
  record.packet_size = a.file_size;
  int journal_error = 0;
  bool recorded = false;
  auto record_group = [&](const std::vector<std::string>& pending_paths) {
    // A serial in a packet that appeared is never given again, even after
    // a power cut.
    if (!serials_.Sync()) {
      journal_error = EIO;
      return false;
    }
    for (const std::string& path : pending_paths) {
      record.links.push_back(PendingLink{path, std::string(kLinkTarget)});
    }
    recorded = journal_.Save(record, &journal_error);
    return recorded;
  };
  int error = 0;
  // The final names need no directory sync of their own: until the next
  // group's barrier (a sync of the whole file system) makes them durable,
  // the journal naming this group stays, and has a later run publish again
  // what a power cut took back. The last group's names are made durable
  // before the journal goes (ForgetConvertedAreas).
  std::vector<std::string> published;
  const bool all = writer_.CommitHeld(record_group, &published, &error, /*sync_dir=*/false);
  inbound_unsynced_ = true;
  if (all) {
    a.done = a.held.back();
    a.held.clear();
    return true;
  }
  if (recorded) {
    // A packet that could not get its name (its directory moved away, say)
    // is not left to a later run, which could not tell it from one that
    // appeared: the journal is taken back to the packets that did, and the
    // others go, their messages converted again.
    record.links.clear();
    record.messages = published.empty() ? a.done : a.held[published.size() - 1];
    int ignored = 0;
    if (journal_.Save(record, &ignored)) {
      writer_.AbandonHeld();
      a.done = record.messages;
    } else {
      run_.Warn("Could not write the journal of " + a.path);
      writer_.LeaveHeld();  // the journal names them: a later run publishes them
      a.done = a.held.back();
    }
  }
  a.held.clear();
  if (warn) {
    StopWriting(journal_error != 0 ? journal_error : error);
  } else {
    run_.SetKeptForLater();
  }
  return false;
}

void HolmgateFlow::CommitBeforeStop(AreaRun& a) { CommitGroup(a, /*warn=*/false); }

// Appended to the message's progress line, which it must not end.
void HolmgateFlow::Marker(const char* marker) { run_.console().Status(marker); }

void HolmgateFlow::SetDestination(PktMessage& record, const FidoAddress& address) {
  record.toZone = static_cast<int16_t>(address.zone);
  record.destNet = static_cast<uint16_t>(address.net);
  record.destNode = static_cast<uint16_t>(address.node);
  record.toPoint = static_cast<int16_t>(address.point);
}

const AreaEntry* HolmgateFlow::FindListServer(const PktMessage& record,
                                              const std::string& reply_to) const {
  if (run_.tables.lists().empty()) return nullptr;
  const std::string from = UpperCase(record.fromName);
  const std::string to = UpperCase(record.toName);
  const std::string reply = UpperCase(reply_to);
  for (const auto& e : run_.tables.lists()) {
    const std::string target = UpperCase(e->Target);
    if (from.find(target) != std::string::npos || to.find(target) != std::string::npos ||
        reply.find(target) != std::string::npos) {
      return e.get();
    }
  }
  return nullptr;
}

// With OneCcCopy, only the addressees that some user or list-server rule
// names get a message, the first of them as the main one.
void HolmgateFlow::CollectMatchingAddressees(FidoMessage& m) {
  std::vector<std::string> collected;
  for (const auto& u : run_.tables.users()) {
    const std::string name = UpperCase(u->Name);
    for (const std::string& r : m.recipients) {
      if (UpperCase(r).find(name) != std::string::npos) collected.push_back(r);
    }
  }
  for (const auto& l : run_.tables.lists()) {
    const std::string target = UpperCase(l->Target);
    for (const std::string& r : m.recipients) {
      if (UpperCase(r).find(target) != std::string::npos) collected.push_back(r);
    }
  }
  if (collected.empty()) return;
  if (collected.size() > kRecipientListMax) collected.resize(kRecipientListMax);
  m.record.toName =
      CutText(collected.front(), kUserNameMax, IsUtf8Charset(run_.config.FidoCharset));
  m.recipients = std::move(collected);
}

bool HolmgateFlow::WriteOne(const PktMessage& record) {
  int error = 0;
  if (writer_.WriteMessage(record, &error)) return true;
  StopWriting(error);
  return false;
}

bool HolmgateFlow::ConvertMessage(AreaRun& a, uint64_t j, SoupMessage& message) {
  const GateConfig& cfg = run_.config;
  Console& con = run_.console();
  ActivityLog& log = run_.log;

  if (con.terminal()) {
    con.MoveToColumn(area_column_);
    con.ClearToEndOfLine();
  } else {
    con.EndLineIfPending();
    con.MoveToColumn(area_column_);
  }
  con.Status("Msg " + std::to_string(j) + " of " + std::to_string(a.count) + ".");

  writer_.BeginMessage();
  // One FidoMessage for the run: its text line strings serve the next message.
  BuildFidoMessageTakingLines(message, cfg, &run_.charsets, &built_);
  FidoMessage& m = built_;
  PktMessage& rec = m.record;
  if (cfg.OneCcCopy) CollectMatchingAddressees(m);
  for (const std::string& warning : m.warnings) {
    std::string name = std::string("Message ").append(std::to_string(j)).append(" of ");
    name.append(a.area->area_name);
    size_t colon = message.message_id.find(':');
    if (colon != std::string::npos) {
      name.append(" ").append(TrimLeadingBlanks(message.message_id.substr(colon + 1)));
    }
    run_.ClearStatusLine();
    run_.Warn(Displayable(name.append(": ").append(warning)));
  }

  bool matched = false;
  if (const AreaEntry* list = FindListServer(rec, message.reply_to)) {
    rec.area = UpperCase(list->Area);
    Marker(" L");
    if (log.Logs(LogClass::kList)) {
      log.LogLine("L ", Displayable("Redirected " + list->Target + " to " + list->Area));
    }
    if (m.recipients.size() > 1) m.recipients.resize(1);
    matched = true;
  } else if (const UserEntry* user = run_.tables.FindUserByName(rec.toName)) {
    SetDestination(rec, user->Address);
    if (log.Logs(LogClass::kUser)) log.LogLine("M ", Displayable("Mail to " + user->Name));
    Marker(" M");
    matched = true;
  } else if (const AreaEntry* news = run_.tables.FindNewsByGroup(rec.area)) {
    rec.area = UpperCase(news->Area);
    if (log.Logs(LogClass::kRename)) {
      log.LogLine("R ", Displayable("Redirected " + news->Target + " to " + news->Area));
    }
    Marker(" R");
    matched = true;
  }
  if (!matched) {
    bool some_text = AtLeast(rec.fromName, 3) || AtLeast(rec.toName, 3) || AtLeast(rec.subject, 3);
    if (rec.area.size() < 2 && some_text && log.Logs(LogClass::kMail)) {
      log.LogLine("E ", Displayable("From " + rec.fromName + " to " + rec.toName));
    }
    if (rec.area.size() > 2 && (AtLeast(rec.fromName, 3) || AtLeast(rec.subject, 3)) &&
        log.Logs(LogClass::kNews)) {
      log.LogLine("N ", Displayable(rec.area));
    }
  }

  for (const std::string& line : m.text_lines) writer_.AppendBodyLine(line);
  const PktMessage& base = rec;  // the copies below leave it as it is

  if (!base.fromName.empty() || !base.toName.empty() || !base.subject.empty()) {
    if (!WriteOne(base)) return false;
  }

  // Carbon copies: one message per further addressee.
  for (size_t r = 1; r < m.recipients.size(); ++r) {
    PktMessage copy = base;
    copy.toName = CutText(TrimLeadingBlanks(m.recipients[r]), kUserNameMax,
                          IsUtf8Charset(cfg.FidoCharset));
    Marker(" C");
    bool copy_matched = false;
    if (const UserEntry* user = run_.tables.FindUserByName(copy.toName)) {
      SetDestination(copy, user->Address);
      if (log.Logs(LogClass::kUser)) log.LogLine("C ", Displayable("Mail to " + user->Name));
      Marker(" C");
      copy_matched = true;
    }
    if (!copy_matched && log.Logs(LogClass::kUser) &&
        (AtLeast(copy.fromName, 3) || AtLeast(copy.subject, 3))) {
      log.LogLine("C ", Displayable("From " + copy.fromName + " to " + copy.toName));
    }
    if (!WriteOne(copy)) return false;
  }

  // Crossposts: one message per further newsgroup.
  for (size_t g = 1; g < m.groups.size(); ++g) {
    if (m.groups[g].size() <= 1) continue;
    PktMessage copy = base;
    copy.area = Cut(UpperCase(m.groups[g]), kListEntryMax);
    Marker(" X");
    bool copy_matched = false;
    if (const AreaEntry* news = run_.tables.FindNewsByGroup(copy.area)) {
      copy.area = UpperCase(news->Area);
      if (log.Logs(LogClass::kRename)) {
        log.LogLine("R ", Displayable("Redirected " + news->Target + " to " + news->Area));
      }
      copy_matched = true;
    }
    bool some_text = AtLeast(copy.fromName, 3) || AtLeast(copy.subject, 3);
    if (!copy_matched && copy.area.size() > 2 && some_text && log.Logs(LogClass::kNews)) {
      log.LogLine("N ", Displayable(copy.area));
    }
    if (some_text || AtLeast(copy.toName, 3)) {
      if (!WriteOne(copy)) return false;
    }
  }
  return true;
}

// The journals of converted area files are kept until the packets'
// final names and the files' removal are durable: a journal removed first
// could outlive neither, and the area's messages would be converted again.
void HolmgateFlow::ForgetConvertedAreas() {
  FileSystem& fs = run_.fs();
  if (inbound_unsynced_) fs.SyncDirectory(inbound_dir_);
  inbound_unsynced_ = false;
  if (converted_areas_.empty()) return;
  fs.SyncDirectory(soup_dir_);
  for (const std::string& path : converted_areas_) journal_.Remove(path);
  converted_areas_.clear();
}

void HolmgateFlow::FinishAreas(const std::vector<SoupArea>& kept,
                               const std::vector<std::string>& left_over,
                               const std::string& areas_path) {
  FileSystem& fs = run_.fs();
  if (kept.empty() && left_over.empty()) {
    if (!fs.Remove(areas_path)) {
      run_.Warn("Could not delete " + areas_path);
      return;
    }
    fs.SyncDirectory(soup_dir_);
    return;
  }
  // Areas that were not converted stay listed, so that a later run
  // converts them.
  std::string text;
  for (const SoupArea& a : kept) text += AreasLine(a);
  for (const std::string& line : left_over) text.append(line).push_back('\n');
  const std::string temp = areas_path + ".tmp";
  int error = 0;
  if (!WriteTempFile(fs, temp, text, &error) || !fs.Rename(temp, areas_path)) {
    fs.Remove(temp);
    run_.Warn("Could not rewrite " + areas_path + " - " + FailureReason(error));
    return;
  }
  fs.SyncDirectory(soup_dir_);
}

}  // namespace tarnmere
