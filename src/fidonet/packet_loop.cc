#include "fidonet/packet_loop.h"

#include <algorithm>
#include <optional>
#include <set>

#include "core/parse.h"
#include "core/text.h"
#include "fidonet/product_names.h"
#include "runtime/publish_file.h"
#include "runtime/run_failure.h"

namespace tarnmere {

namespace {

bool IsForGate(const PacketHeader& h, const FidoAddress& gate) {
  return h.qDestZone == gate.zone && h.destNet == gate.net && h.destNode == gate.node &&
         h.destPoint == gate.point;
}

// The record of a packet converted whole, fingerprinted by stripes.
JournalRecord DoneRecord(const ConvertedPacket& p, uint64_t messages) {
  JournalRecord record;
  record.packet = p.path;
  record.hash_kind = FingerprintKind::kStripes;
  record.state = JournalState::kDone;
  record.messages = messages;
  record.offset = p.offset;
  record.prefix_hash = p.hash;
  record.packet_size = p.size;
  return record;
}

// The packet's name, as the messages about it give it.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

PacketLoop::PacketLoop(Run& run, PacketReader& reader, MessageSink& sink)
    : run_(run), reader_(reader), sink_(sink), journal_(run.fs(), run.config.StartDir) {}

void PacketLoop::RunLoop() {
  const GateConfig& cfg = run_.config;
  bool ok = false;
  std::vector<std::string> names =
      run_.fs().Find(RemoveTrailingSeparator(cfg.OutboundDir), "*.PKT", &ok);
  if (!ok) {
    run_.ClearStatusLine();
    run_.Fatal("Could not scan directory " + cfg.OutboundDir, 2);
  }
  Recover();
  for (const std::string& name : names) {
    if (stopped_) break;
    ConvertPacket(name);
  }
  CloseSpan();
  run_.ClearStatusLine();
}

void PacketLoop::Recover() {
  std::vector<std::string> journals = journal_.List();
  if (journals.empty()) return;
  std::vector<std::string> our_dirs{RemoveTrailingSeparator(run_.config.OutboundDir)};
  for (const std::string& out : sink_.OutputFiles()) our_dirs.push_back(DirectoryOf(out));
  auto ours = [&](const std::string& path) {
    return std::find(our_dirs.begin(), our_dirs.end(), DirectoryOf(path)) != our_dirs.end();
  };
  std::vector<std::pair<std::string, JournalRecord>> records;
  for (const std::string& path : journals) {
    bool unreadable = false;
    std::optional<JournalRecord> record = journal_.Load(path, &unreadable);
    if (!record) {
      if (unreadable) run_.Warn("Journal " + path + " cannot be read - ignored");
      continue;
    }
    bool shared = ours(record->packet);
    for (const OutputMark& m : record->outputs) shared = shared || ours(m.path);
    // The run coordination keeps us apart only from runs that share our
    // directories; a journal of any other run is left alone.
    if (shared) records.emplace_back(path, std::move(*record));
  }
  // A journal that names packets as converted supersedes their own: those
  // marked where the output stood before them, and cutting back to them
  // would take away what the later journal counts as written. They go
  // first, for good, before anything is cut.
  std::set<std::string> superseded;
  for (const auto& [path, record] : records) {
    for (const ConvertedPacket& c : record.converted) {
      if (journal_.PathFor(c.path) != path) superseded.insert(journal_.PathFor(c.path));
    }
  }
  bool dropped = false;
  for (const auto& entry : records) {
    if (superseded.count(entry.first)) dropped = run_.fs().Remove(entry.first) || dropped;
  }
  if (dropped) run_.fs().SyncDirectory(DirectoryOf(*superseded.begin()));
  for (auto& [path, stored] : records) {
    if (superseded.count(path)) continue;
    std::optional<JournalRecord> record = std::move(stored);
    const bool had_converted = !record->converted.empty();
    SettleConverted(*record);
    // Before anything else: the links' files are durable and their
    // messages counted; the journal may go once the packet has.
    const bool had_links = !record->links.empty();
    if (had_links && !SettleLinks(*record)) continue;
    const bool packet_gone = !run_.fs().Exists(record->packet);
    if (record->outputs.empty() && !had_links && !had_converted && !packet_gone) continue;
    uint64_t cut = 0;
    std::string failed;
    int error = 0;
    if (!journal_.CutBack(record->outputs, &cut, &failed, &error)) {
      throw RunFailure(kDiskWriteError, error, "cut back " + failed);
    }
    if (cut > 0) {
      run_.Warn("Cut " + std::to_string(cut) + " bytes of unfinished messages from the output of " +
                record->packet);
    }
    if (packet_gone) {
      // Removed or renamed once converted; a packet removed by hand before
      // its conversion ended is the operator's choice.
      if (record->state == JournalState::kConverting) {
        run_.Warn(record->packet + " was removed before its conversion ended");
      }
      run_.fs().Remove(path);
      continue;
    }
    // The outputs now end where the journal says; the packet part stays
    // for whichever run converts the packet.
    record->outputs.clear();
    if (!journal_.Save(*record, &error)) {
      throw RunFailure(kDiskWriteError, error, "journal " + path);
    }
  }
}

bool PacketLoop::ReadyToConvert(const std::string& name, const FileInfo& info, bool fresh) {
  Console& con = run_.console();
  if (info.size < kPacketHeaderSize) {
    if (fresh) return false;  // its writer has not got past the header yet
    run_.Warn(name + " is shorter than a packet header; kept as " + KeepAsBad(name));
    return false;
  }
  if (!reader_.LockPacket()) {
    run_.ClearStatusLine();
    con.WriteLine(name + " is locked by another program - left for a later run");
    return false;
  }
  if (!fresh) return true;
  // A fresh packet is converted only when it is complete: after its last
  // whole message stands the packet end.
  reader_.SkimToEnd();
  if (reader_.ReadFailed()) return false;
  if (reader_.end() != PacketEnd::kEndMarker) {
    run_.ClearStatusLine();
    con.WriteLine(name + " is still being written - left for a later run");
    return false;
  }
  return reader_.OpenPacket(run_.config.OutboundDir + name) && reader_.LockPacket();
}

void PacketLoop::ConvertPacket(const std::string& name) {
  const GateConfig& cfg = run_.config;
  const std::string path = cfg.OutboundDir + name;
  Console& con = run_.console();
  FileInfo info;
  reader_.ResetReader();
  if (!run_.fs().Stat(path, &info) || !info.regular) {
    run_.Warn("Problem with " + name);
    return;
  }
  // Within the grace time either way: a writer on another machine may run
  // a little ahead of our clock.
  const int64_t age = run_.rt().clock.EpochSeconds() - info.modified;
  const bool fresh = age > -kPacketGraceSeconds && age < kPacketGraceSeconds;
  const bool opened = info.size >= kPacketHeaderSize && reader_.OpenPacket(path);
  if (!opened && (info.size >= kPacketHeaderSize || reader_.ReadFailed())) {
    run_.Warn("Problem with " + name);
    return;
  }
  if (opened) {
    run_.ClearStatusLine();
    con.Write(name + " => " + FormatDestination(reader_.header()));
    if (!IsForGate(reader_.header(), cfg.GateAddress)) {
      reader_.ClosePacket();
      return;
    }
  }
  // A read error anywhere leaves the packet where it is, for a later run.
  auto problem = [&]() {
    reader_.ClosePacket();
    run_.Warn("Problem with " + name);
  };

  bool unreadable = false;
  std::optional<JournalRecord> record = journal_.Load(journal_.PathFor(path), &unreadable);
  if (unreadable) run_.Warn("Journal of " + name + " cannot be read - ignored");
  // The packet is recognised by the fingerprint its journal was made with.
  reader_.SetHashKind(record ? record->hash_kind : FingerprintKind::kStripes);
  if (record && record->state != JournalState::kConverting) {
    if (FinishEarlier(name, *record, info.size)) return;
    if (reader_.ReadFailed()) return problem();
    journal_.Remove(path);  // a new packet under the old name
    record.reset();
    if (!reader_.OpenPacket(path)) return problem();
    reader_.SetHashKind(FingerprintKind::kStripes);
  }
  // A packet an earlier run converted part of was complete then.
  if (!ReadyToConvert(name, info, fresh && !record)) {
    if (reader_.ReadFailed()) return problem();
    reader_.ClosePacket();
    return;
  }
  run_.ClearStatusLine();
  con.WriteLine(name + " is for gate from " + FormatOrigin(reader_.header()) +
                " PKT created by " + std::string(ProductName(reader_.header().productCodeLow)));
  JournalRecord current;
  current.packet = path;
  current.hash_kind = reader_.hash_kind();
  if (record) SettlePending(*record);
  if (record && ResumeAfter(*record)) {
    current = *record;
    con.WriteLine(name + ": " + std::to_string(current.messages) +
                  " messages were converted by an earlier run; carrying on after them");
  } else if (record) {
    if (reader_.ReadFailed()) return problem();
    run_.Warn(name + " changed since an earlier run converted part of it; converting it again");
    if (!reader_.OpenPacket(path) || !reader_.LockPacket()) return problem();
  }
  ConvertMessages(name, current);
}

bool PacketLoop::FinishEarlier(const std::string& name, const JournalRecord& record,
                               uint64_t size) {
  if (size != record.packet_size || !reader_.SkipTo(record.offset) ||
      reader_.PrefixHash() != record.prefix_hash) {
    return false;
  }
  reader_.ClosePacket();
  run_.ClearStatusLine();
  const std::string path = run_.config.OutboundDir + name;
  if (record.state == JournalState::kDamaged) {
    std::string bad = KeepAsBad(name);
    if (bad.empty()) {
      run_.Warn(name + " is damaged and was converted by an earlier run; it is skipped");
      return true;
    }
    run_.console().WriteLine(name + " was converted by an earlier run and is now kept as " + bad);
  } else if (run_.fs().Remove(path)) {
    run_.fs().SyncDirectory(RemoveTrailingSeparator(run_.config.OutboundDir));
    run_.console().WriteLine(name + " was converted by an earlier run and is now removed");
  } else {
    run_.Warn(name + " was converted by an earlier run and still cannot be deleted");
    return true;
  }
  journal_.Remove(path);
  return true;
}

bool PacketLoop::ResumeAfter(const JournalRecord& record) {
  return reader_.SkipTo(record.offset) && reader_.PrefixHash() == record.prefix_hash;
}

void PacketLoop::SettlePending(JournalRecord& record) {
  if (record.pending.empty()) return;
  if (run_.fs().Exists(record.pending)) {
    ++record.messages;
    record.offset = record.pending_offset;
    record.prefix_hash = record.pending_hash;
  } else {
    sink_.AbandonPending(record.pending);
  }
  record.pending.clear();
}

bool PacketLoop::Checkpoint(JournalRecord& record) {
  record.converted.clear();
  for (const SpanPacket& p : span_) {
    if (p.packet.path != record.packet) record.converted.push_back(p.packet);
  }
  int error = 0;
  do {
    if (!sink_.MakeDurable(&error)) {
      StopConverting("the output cannot be made durable (" + FailureReason(error) + ")");
      return false;
    }
    record.outputs = journal_.Marks(sink_.OutputFiles());
    record.links = sink_.StagedLinks();
    if (!journal_.Save(record, &error)) {
      StopForJournal(error);
      return false;
    }
    if (record.links.empty()) break;
    if (!sink_.CommitStaged(&error)) {
      StopConverting("the output cannot be completed (" + FailureReason(error) + ")");
      TakeBackUncommitted(record);
      return false;
    }
  } while (!sink_.StagedLinks().empty());
  // Durable: the next save need not name them.
  record.links.clear();
  staged_marks_.clear();
  messages_since_commit_ = 0;
  bytes_since_commit_ = 0;
  FinishSpan(record);
  return true;
}

// The journal names every staged job as done once moved; with the moves
// stopped midway (the spool directory removed or renamed, say), a later run
// would find the rest neither under its temporary nor its final name and
// could not tell them from jobs the UUCP package has already sent.
void PacketLoop::TakeBackUncommitted(JournalRecord& record) {
  const size_t left = sink_.StagedCount();
  if (left == 0 || left > staged_marks_.size()) return;
  const StagedMark first = staged_marks_[staged_marks_.size() - left];
  sink_.DropStaged();
  staged_marks_.clear();
  record.messages = first.messages;
  record.offset = first.offset;
  record.prefix_hash = first.prefix_hash;
  // Taken back at the packet's end, the record must no longer say the
  // packet is converted: a later run would remove it.
  record.state = JournalState::kConverting;
  record.packet_size = 0;
  record.links.clear();
  int error = 0;
  if (!journal_.Save(record, &error)) StopForJournal(error);
}

bool PacketLoop::SettleLinks(JournalRecord& record) {
  if (!sink_.AdoptLinks(record.links)) return false;
  int error = 0;
  // Recorded already; only a link staged again under a new name needs the
  // barrier and the record before it is made.
  while (!sink_.StagedLinks().empty()) {
    if (!sink_.CommitStaged(&error)) throw RunFailure(kDiskWriteError, error, "complete the output");
    if (sink_.StagedLinks().empty()) break;
    if (!sink_.MakeDurable(&error)) throw RunFailure(kDiskWriteError, error, "sync the output");
    record.links = sink_.StagedLinks();
    if (!journal_.Save(record, &error)) {
      throw RunFailure(kDiskWriteError, error, "journal " + journal_.PathFor(record.packet));
    }
  }
  record.links.clear();
  return true;
}

// The run goes on past a packet whose journal stays: what later packets
// append belongs to them, so the journal must no longer cut the outputs back
// to its marks. Everything up to the marks is durable already.
void PacketLoop::LeaveBehind(JournalRecord& record) {
  record.outputs.clear();
  int error = 0;
  if (!journal_.Save(record, &error)) {
    StopForJournal(error);
  }
}

void PacketLoop::StopForJournal(int error) {
  StopConverting("the journal cannot be written in " + run_.config.StartDir + " (" +
                 FailureReason(error) + ")");
}

void PacketLoop::StopConverting(const std::string& reason) {
  if (!stopped_ && !reason.empty()) run_.Warn("Conversion stopped: " + reason);
  stopped_ = true;
  kept_for_later_ = true;
}

void PacketLoop::ConvertMessages(const std::string& name, JournalRecord& record) {
  const std::string path = run_.config.OutboundDir + name;
  record.state = JournalState::kConverting;
  record.offset = reader_.Position();
  record.prefix_hash = reader_.PrefixHash();
  // A sink without output files has nothing to cut back: until its first
  // checkpoint a stopped run leaves no more than leftovers of the sink's
  // own, and the packet is taken up where its last journal, if any, says.
  // Within a span the journal of the last checkpoint guards the output.
  if (span_.empty() && !sink_.OutputFiles().empty() && !Checkpoint(record)) {
    reader_.ClosePacket();
    return;
  }
  const uint64_t at_start = record.messages;
  for (;;) {
    if (!reader_.NextMessage()) break;
    if (reader_.TextTooLong()) {
      run_.Warn("Message " + std::to_string(record.messages + 1) + " of " + name +
                " has a text longer than " + std::to_string(kMessageTextMax / 1024) +
                " Ko and is not converted");
      record.damaged = true;
    } else {
      const StagedMark before{record.messages, record.offset, record.prefix_hash};
      if (!sink_.WriteMessage(reader_.message())) {
        StopConverting("");
        break;
      }
      while (staged_marks_.size() < sink_.StagedCount()) staged_marks_.push_back(before);
    }
    ++record.messages;
    ++messages_since_commit_;
    bytes_since_commit_ += reader_.Position() - record.offset;
    // Hashing is incremental: each byte of the packet is hashed once.
    record.offset = reader_.Position();
    record.prefix_hash = reader_.PrefixHash();
    if (CommitDueBySize() || sink_.CommitDue()) {
      if (!Checkpoint(record)) break;
    }
  }
  const bool read_failed = reader_.ReadFailed();
  if (read_failed || stopped_) {
    reader_.ClosePacket();
    // What was written is kept; the rest of the packet waits for a later
    // run, which starts after the last message recorded here.
    bool recorded = messages_since_commit_ == 0 || Checkpoint(record);
    if (recorded && record.messages == 0) {
      journal_.Remove(path);
    } else if (recorded && !stopped_) {
      LeaveBehind(record);
    }
    if (read_failed) {
      kept_for_later_ = true;
      run_.Warn("Problem with " + name);
    } else {
      const uint64_t converted = record.messages - at_start;
      run_.Warn(converted == 0 ? name + " is kept for a later run"
                               : std::to_string(converted) + " messages of " + name +
                                     " were converted; the rest is kept for a later run");
    }
    return;
  }
  if (reader_.SkippedBytes() > 0) {
    run_.Warn(name + ": " + std::to_string(reader_.SkippedBytes()) +
              " bytes between messages were skipped");
    record.damaged = true;
  }
  if (reader_.end() != PacketEnd::kEndMarker) {
    run_.Warn(name + (reader_.Truncated() ? " ends inside a message" : " has no packet end"));
    record.damaged = true;
  }
  GiveUp(name, record);
}

// The packet is converted: record that, then remove it (or keep it as
// .BAD); the journal goes once the packet has gone.
void PacketLoop::GiveUp(const std::string& name, JournalRecord& record) {
  const std::string path = run_.config.OutboundDir + name;
  record.state = record.damaged ? JournalState::kDamaged : JournalState::kDone;
  record.offset = reader_.Position();
  record.prefix_hash = reader_.PrefixHash();
  // The hash covers the whole file only when the reader has read all of
  // it; the size ties the record to exactly this file.
  FileInfo info;
  record.packet_size = run_.fs().Stat(path, &info) ? info.size : 0;
  reader_.ClosePacket();
  // Staged output is committed at the packet's end: the marks that take it
  // back belong to this packet. A packet named among converted ones is
  // fingerprinted by stripes.
  if (!record.damaged && sink_.StagedCount() == 0 &&
      record.hash_kind == FingerprintKind::kStripes) {
    SpanPacket done;
    done.packet = {path, record.packet_size, record.offset, record.prefix_hash};
    done.messages = record.messages;
    span_.push_back(std::move(done));
    if (CommitDueBySize()) CommitSpan();
    return;
  }
  if (!Checkpoint(record)) return;
  run_.ClearStatusLine();
  if (record.damaged) {
    std::string bad = KeepAsBad(name);
    if (bad.empty()) {
      run_.Warn(name + " cannot be renamed; it will not be converted again");
      LeaveBehind(record);
      return;
    }
    run_.Warn(name + ": its whole messages were converted and the packet is kept as " + bad);
  } else if (run_.fs().Remove(path)) {
    run_.fs().SyncDirectory(RemoveTrailingSeparator(run_.config.OutboundDir));
  } else {
    run_.Warn("Could not delete " + name + "; it will not be converted again");
    LeaveBehind(record);
    return;
  }
  journal_.Remove(path);
}

bool PacketLoop::CommitDueBySize() const {
  return messages_since_commit_ >= checkpoint_interval_ ||
         bytes_since_commit_ >= checkpoint_bytes_;
}

bool PacketLoop::CommitSpan() {
  auto open = std::find_if(span_.begin(), span_.end(),
                           [](const SpanPacket& p) { return !p.removed; });
  if (open == span_.end()) return true;
  JournalRecord record = DoneRecord(span_.back().packet, span_.back().messages);
  return Checkpoint(record);
}

void PacketLoop::FinishSpan(JournalRecord& saved) {
  saved.converted.clear();
  if (span_.empty()) return;
  FileSystem& fs = run_.fs();
  std::vector<std::string> superseded;
  std::optional<SpanPacket> own;
  bool removed = false;
  for (SpanPacket& p : span_) {
    const bool is_own = p.packet.path == saved.packet;
    if (!p.removed) {
      if (fs.Remove(p.packet.path)) {
        p.removed = removed = true;
      } else {
        run_.ClearStatusLine();
        run_.Warn("Could not delete " + BaseName(p.packet.path) +
                  "; it will not be converted again");
        if (is_own) {
          LeaveBehind(saved);
        } else {
          KeepConverted(DoneRecord(p.packet, p.messages));
        }
        continue;
      }
    }
    if (is_own) {
      own = p;
    } else {
      superseded.push_back(p.packet.path);
    }
  }
  // The removals are durable before the journals that would let a later
  // run take the packets for new ones go.
  if (removed) fs.SyncDirectory(RemoveTrailingSeparator(run_.config.OutboundDir));
  for (const std::string& packet : superseded) journal_.Remove(packet);
  span_.clear();
  // The saved journal now guards what comes after its packet.
  if (own) span_.push_back(*own);
}

void PacketLoop::CloseSpan() {
  if (!stopped_) CommitSpan();
  if (stopped_) return;  // its journal guards what the span wrote
  for (const SpanPacket& p : span_) {
    if (p.removed) journal_.Remove(p.packet.path);
  }
  span_.clear();
}

void PacketLoop::KeepConverted(const JournalRecord& done) {
  int error = 0;
  if (!journal_.Save(done, &error)) StopForJournal(error);
}

void PacketLoop::SettleConverted(JournalRecord& record) {
  bool removed = false;
  for (const ConvertedPacket& c : record.converted) {
    FileInfo info;
    if (!run_.fs().Stat(c.path, &info) || info.size != c.size) continue;
    reader_.ResetReader();
    bool same = reader_.OpenPacket(c.path);
    reader_.SetHashKind(FingerprintKind::kStripes);
    same = same && reader_.SkipTo(c.offset) && reader_.PrefixHash() == c.hash;
    reader_.ClosePacket();
    if (!same) continue;  // a new packet under the old name
    run_.ClearStatusLine();
    if (run_.fs().Remove(c.path)) {
      removed = true;
      run_.console().WriteLine(BaseName(c.path) +
                               " was converted by an earlier run and is now removed");
      continue;
    }
    run_.Warn(BaseName(c.path) + " was converted by an earlier run and still cannot be deleted");
    int error = 0;
    if (!journal_.Save(DoneRecord(c, 0), &error)) {
      throw RunFailure(kDiskWriteError, error, "journal " + journal_.PathFor(c.path));
    }
  }
  if (removed) run_.fs().SyncDirectory(RemoveTrailingSeparator(run_.config.OutboundDir));
  record.converted.clear();
}

std::string PacketLoop::KeepAsBad(const std::string& name) {
  FileSystem& fs = run_.fs();
  const std::string dir = run_.config.OutboundDir;
  const std::string stem = name.substr(0, name.size() - 4);
  // Stem.BAD, then Stem.BA1 to Stem.BA999 while taken; a .BAD kept earlier
  // is never replaced, even when one appears while this one is named.
  auto bad_name = [&stem](uint32_t attempt) {
    return attempt == 0 ? stem + ".BAD" : stem + ".BA" + std::to_string(attempt);
  };
  int error = 0;
  std::optional<std::string> bad = PublishFile(fs, dir, name, bad_name, 1000, &error);
  // Still under its old name, it would be taken for a new packet.
  if (!bad || fs.Exists(dir + name)) return "";
  return *bad;
}

void ConvertOutbound(Run& run, PacketReader& reader, MessageSink& sink,
                     uint64_t checkpoint_interval) {
  PacketLoop loop(run, reader, sink);
  loop.SetCheckpointInterval(checkpoint_interval);
  loop.RunLoop();
  if (loop.KeptForLater()) run.SetKeptForLater();
}

}  // namespace tarnmere
